// SPDX-License-Identifier: Apache-2.0
// Annotations drawn over their pages: their appearances, or those made for
// form fields and markup, placed in the cells that show the pages.
#pragma once

#include "annotations.h"
#include "buffer.h"
#include "carry.h"
#include "fields.h"
#include "layout/geometry.h"
#include "read/doc.h"
#include "sheet_extras.h"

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

// A page's annotations, read once however many cells show it.
struct page_read {
    std::vector<annotation> annotations;
    std::vector<int64_t> made; // per annotation: its made appearance, or -1
};

// Reads the annotations of page (the page_number-th of the input) into r
// (its storage reused) and, where annotations are drawn, makes the
// appearances of its fields and markup into made, with the resources they
// need carried into roots; an annotation shown with nothing to draw is
// warned of.
void read_page_for_cells(const doc &d, const pageinfo &page, int64_t page_number,
                         const form_defaults &form, const extras_settings &settings,
                         std::vector<made_appearance> &made, carry_roots &roots, page_read &r);
// Adds the drawing of annotation a (its made appearance made, or -1) in
// the cell of sheet that shows its page at place, when it is drawn, and
// what it needs carried.
void plan_drawing(const annotation &a, int64_t made, const extras_settings &settings, int64_t sheet,
                  const pageinfo &page, const cell_place &place,
                  std::vector<cell_drawing> &drawings, carry_roots &roots);
// Writes the drawings into their sheets' additions, the made appearances
// numbered from first_num on; a drawing whose appearance is not carried
// is left out.
void draw_on_sheets(const std::vector<cell_drawing> &drawings, const carry_map &map,
                    int64_t first_num, std::vector<sheet_extras> &sheets);
// Writes the made appearances into image, numbered from first_num on.
void write_made_appearances(const std::vector<made_appearance> &made, const carry_map &map,
                            int64_t first_num, file_image &image, std::vector<int64_t> &offsets);
