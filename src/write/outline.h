// The document outline: its items with their titles, nesting, state, looks
// and destinations.
#pragma once

#include "buffer.h"
#include "carry.h"
#include "destinations.h"
#include "layout/layout.h"
#include "read/doc.h"

#include <string>
#include <unordered_map>
#include <vector>

struct outline_item {
    // /Title's bytes, decrypted (PDFDocEncoding, or UTF-16BE with its byte
    // order mark, left as it is).
    std::string title;
    bool open = false; // /Count above 0: its children shown
    // The /Count to write for the tree as read: the items shown below it
    // when it is open (those below its open children included), the
    // negative of that when it is closed, 0 without children.
    int64_t count = 0;
    bool has_color = false;
    double color[3] = {}; // /C, RGB
    int64_t style = 0;    // /F: 1 italic, 2 bold
    link_target target;   // from /Dest or /A
    int32_t parent = -1;  // the parent's index; -1 for an item at the top
    // The siblings before and after it, known when read so that writing the
    // outline takes one step an item; -1 for none.
    int32_t prev = -1, next = -1;
    std::vector<int32_t> children;
};

struct outline {
    // Each item before its children, siblings in order: the tree as the
    // chains of /First and /Next give it, a chain cut where it meets an
    // item again, with max_outline_depth levels and max_outline_items
    // items at most.
    std::vector<outline_item> items;
    std::vector<int32_t> top;
    int64_t count = 0;     // the root's /Count: the items shown at all levels
    std::string page_mode; // the catalog's /PageMode (UseOutlines, ...); empty when none
};

// The outline of the catalog's /Outlines; empty when it has none.
outline read_outline(const destination_lookup &l);
// Writes tree into packed: its root numbered root, its items after it in
// order, each leading where its target leads in the output (first: the
// first cell that shows each page object).
void write_outline(const doc &d, const sheet_layout &layout, const carry_map &map,
                   const std::unordered_map<int64_t, int64_t> &first, const outline &tree,
                   int64_t root, packed_objects &packed);
