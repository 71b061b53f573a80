// The plan of a run: its sides, each with a placement for every cell and
// the crop marks around its pages.
#pragma once

#include "layout.h"
#include "read/doc.h"

#include <vector>

// The pages of a booklet folded in signatures of `signature` pages (0: one
// signature of every page), in the order of their sides' two cells: each
// signature saddle-stitched on its own, the last padded to a multiple of
// four with blank pages (-1).
std::vector<int64_t> booklet_order(const std::vector<int64_t> &pages, int signature);

// Fills layout's sides, cell_pages, sheet_count and paper_sheets from the
// pages to place (indexes into d.pages, -1 for a blank) and its grid: the
// cells in their order, a booklet's signatures and their creep, the turns to
// fit and of the backs for duplex printing, the marks.
void make_plan(const doc &d, sheet_layout &layout, const layout_request &r,
               std::vector<int64_t> pages);
