// SPDX-License-Identifier: Apache-2.0
// Links on the sheets: the input's link annotations placed in the cells
// that show their pages, and where a link or an outline item leads in the
// output.
#pragma once

#include "annotations.h"
#include "buffer.h"
#include "carry.h"
#include "destinations.h"
#include "layout/geometry.h"
#include "layout/layout.h"
#include "read/doc.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The keys of how a link shows, in the order written: its border, border
// style, colour and highlighting.
constexpr std::string_view link_look_keys[] = {"Border", "BS", "C", "H"};

// A link of a cell, its area in the sheet's space.
struct cell_link {
    int64_t sheet = 0;
    rect area;
    std::vector<double> quad_points;
    link_target target;
    // How the input shows it: the values of link_look_keys, empty where it
    // gives none.
    bytes looks[std::size(link_look_keys)];
    // Where it leads, set once numbered: " /Dest [...]" or " /A ...", at
    // [entry_start, entry_end) of the plan's entries; empty when it leads
    // nowhere in the output.
    size_t entry_start = 0;
    size_t entry_end = 0;
};
// The links of the output, tens of thousands in a manual: held in chunks,
// so that they are not moved as they grow.
using cell_links = std::deque<cell_link>;

// Adds the link of annotation a, on the page of index page_index in
// d.pages, in the cell of sheet that shows it at place, when a screen shows
// it and it leads somewhere; its area cut to the page's box and to the
// cell's cut. What its action needs is carried.
void plan_link(const doc &d, const destination_lookup &lookup, const annotation &a,
               int64_t page_index, int64_t sheet, const pageinfo &page, const cell_place &place,
               cell_links &links, carry_roots &roots);
// What an action kept needs carried: its object, or what it refers to.
void carry_target(const link_target &target, carry_roots &roots);

// The first cell of the output that shows each page object.
std::unordered_map<int64_t, int64_t> first_cells(const doc &d, const sheet_layout &layout);
// Appends to out where a target leads in the output, as the entry that
// says so: " /Dest [...]" for a page shown (the view of its first cell: the
// point or the area the input gives, else the whole cell), " /A ..." for an
// action kept; nothing when it leads nowhere in the output.
void append_target_entry(std::string &out, const doc &d, const sheet_layout &layout,
                         const carry_map &map, const std::unordered_map<int64_t, int64_t> &first,
                         const link_target &target);
// Writes the links into packed, numbered from first_num on; entries holds
// where they lead.
void write_links(const cell_links &links, std::string_view entries, const carry_map &map,
                 int64_t first_num, packed_objects &packed);
