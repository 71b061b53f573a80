// SPDX-License-Identifier: Apache-2.0
// Beyond page content, for the options call: the plan of what drawings,
// links, outline and docinfo add (annotations' appearances drawn over their
// pages, links on the sheets, the outline, the document's information).
// Planned before the carried objects are collected (they carry what these
// draw and name), numbered after them, written last.
#pragma once

#include "buffer.h"
#include "carry.h"
#include "docinfo.h"
#include "drawings.h"
#include "fields.h"
#include "layout/layout.h"
#include "links.h"
#include "outline.h"
#include "read/doc.h"
#include "sheet_extras.h"

#include <string>
#include <unordered_map>
#include <vector>

struct extras_plan {
    extras_settings settings;
    carry_roots roots; // what the carried objects must hold for these
    std::vector<cell_drawing> drawings;
    std::vector<made_appearance> made; // form fields' appearances made from their values
    cell_links links;
    std::string link_entries; // where the links lead, one after another (set by number_extras)
    outline tree;
    document_info info_values;
    // Set by number_extras:
    std::vector<sheet_extras> sheets;
    int64_t first_num = 0; // the objects write_extras writes, numbered from here:
    int64_t count = 0;     // made appearances, links, outline items and root, information
    // The first cell of the output that shows each page object.
    std::unordered_map<int64_t, int64_t> first_cell;
    int64_t outline_root = -1;
    int64_t info = -1;
};

// Reads what the cells of layout show beyond their pages' content, and the
// roots it needs carried.
extras_plan plan_extras(const doc &d, const sheet_layout &layout, const extras_settings &settings);
// Numbers the plan's objects from first_num on, now that the carried
// objects have theirs, and writes the sheets' drawings; links that lead to
// no page of the output are left out.
void number_extras(const doc &d, const sheet_layout &layout, const carry_map &map,
                   extras_plan &plan, int64_t first_num);
// Of the plan's objects, those written into object streams: all but the
// made appearances.
inline int64_t packed_count(const extras_plan &plan)
{
    return plan.count - static_cast<int64_t>(plan.made.size());
}
// The catalog's entries the plan adds: /Outlines, /PageMode, /Lang.
std::string catalog_extras(const extras_plan &plan);
// Writes the plan's objects: made appearances into image, links, outline
// items and root, information into packed.
void write_extras(const doc &d, const sheet_layout &layout, const carry_map &map,
                  const extras_plan &plan, file_image &image, std::vector<int64_t> &offsets,
                  packed_objects &packed);
