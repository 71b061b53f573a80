// The layout: the sheet's size and grid, the order of the pages in the
// cells, and the placement of a page in its cell, from a request whose
// settings are checked (settings.h makes it from the caller's).
#pragma once

#include "geometry.h"
#include "read/doc.h"

#include <string>
#include <vector>

enum class orientation {
    as_given, // the paper as it is, the grid of n wider than high
    automatic,
    portrait,
    landscape,
};

// One item of a page selection: pages from..to, counted from 1, 0 standing
// for the last page.
struct page_range {
    int64_t from, to;
};

// A layout asked for, its settings checked: what the creation functions and
// the options call both turn into.
struct layout_request {
    int n = 4;    // pages per sheet, arranged to suit the orientation, when cols is 0
    int cols = 0; // a grid of cols x rows
    int rows = 0;
    orientation paper_orientation = orientation::as_given;
    bool columns_first = false;
    bool right_to_left = false;
    bool bottom_to_top = false;
    bool booklet = false;
    double paper_w = 0; // 0: the first page's size
    double paper_h = 0;
    double margin = 0;
    double gutter = 0;
    double border = 0;
    // Borders as wide as the cells are refused (the creation functions keep
    // drawing them).
    bool border_fits_cells = false;
    std::vector<page_range> pages; // the selection; empty: every page once
};

struct sheet_layout {
    int32_t n = 0; // cells per sheet
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t order = 0; // 1: each row right to left
    bool columns_first = false;
    bool bottom_to_top = false;
    double border_width = 0;
    double margin = 0;
    double gutter = 0;
    double sheet_w = 0;
    double sheet_h = 0;
    int64_t sheet_count = 0;
    // The page of each cell, sheet after sheet: an index into doc.pages, or
    // -1 for a cell left blank.
    std::vector<int64_t> cell_pages;
};

// The layout for d's pages; an error naming the setting when the request
// does not fit the document.
sheet_layout make_layout(const doc &d, const layout_request &r);
// Whether n pages per sheet have a grid (2, 3, 4, 6, 8, 9, 12 or 16).
bool has_grid(int n);

// The placement of page in cell j of a sheet; false when the page's box
// leaves no finite scale above 0.
bool place_cell(const sheet_layout &layout, int j, const pageinfo &page, cell_place &place);
