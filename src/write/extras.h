// Beyond page content, for the options call: annotations' appearances drawn
// over their pages, links on the sheets, the outline, the document's
// information. Planned before the carried objects are collected (they carry
// what these draw and name), numbered after them, written last.
#pragma once

#include "annotations.h"
#include "buffer.h"
#include "carry.h"
#include "destinations.h"
#include "docinfo.h"
#include "fields.h"
#include "layout/geometry.h"
#include "layout/layout.h"
#include "outline.h"
#include "read/doc.h"
#include "sheet_extras.h"

#include <string>
#include <unordered_map>
#include <vector>

// An annotation's appearance drawn in a cell: into the sheet's space by
// to_sheet, clipped to the page's box, placed by placement.
struct cell_drawing {
    int64_t sheet = 0;
    matrix to_sheet;
    rect clip;
    matrix placement;
    int64_t appearance = 0;        // the input's object, or
    int64_t made = -1;             // the made appearance of this index
    int64_t optional_content = -1; // the input's /OC object, or -1
    bool cut = false;              // drawn only within cut, in the sheet's space, as the
    rect cut_area;                 // page is (a booklet's half under creep)
};

// A link of a cell, its area in the sheet's space.
struct cell_link {
    int64_t sheet = 0;
    rect area;
    std::vector<double> quad_points;
    link_target target;
    // How the input shows it: its /Border, /BS, /C and /H, by key.
    std::vector<std::pair<std::string_view, value>> looks;
    std::string entry; // where it leads, set by number_extras: " /Dest [...]" or " /A ..."
};

struct extras_plan {
    extras_settings settings;
    carry_roots roots; // what the carried objects must hold for these
    std::vector<cell_drawing> drawings;
    std::vector<made_appearance> made; // form fields' appearances made from their values
    std::vector<cell_link> links;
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
