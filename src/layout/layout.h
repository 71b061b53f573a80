// The layout: the sheet's size and grid, the order of the pages in the
// cells, and the placement of a page in its cell, from a request whose
// settings are checked (settings.h makes it from the caller's).
#pragma once

#include "geometry.h"
#include "read/doc.h"

#include <string>
#include <vector>

// The edge a printer flips a sheet on when it prints both sides.
enum class duplex_flip {
    none, // both sides printed as they are
    long_edge,
    short_edge,
};

enum class orientation {
    as_given, // the paper as it is, the grid of n wider than high
    automatic,
    portrait,
    landscape,
};

// One item of a page selection: pages from..to, counted from 1, 0 standing
// for the last page; -1 to -1 for a blank cell.
struct page_range {
    int64_t from, to;
    std::string from_text, to_text; // the numbers as written, for messages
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
    int signature = 0; // pages per signature of a booklet; 0: one signature of every page
    duplex_flip duplex = duplex_flip::none;
    double creep = 0;
    bool marks = false;
    bool rotate_to_fit = false;
    bool actual_size = false;
};

// One cell of a side and what it shows.
struct placement {
    int64_t page = -1;  // an index into doc.pages; -1: a blank
    rect cell;          // where the cell lies on the sheet
    int turn = 0;       // the page's turn in its cell: 0, 90, 180 or 270 degrees anticlockwise
    double shift_x = 0; // the page moved by this much after it is fitted (creep)
    double shift_y = 0;
    bool clipped = false; // the page drawn only within clip
    rect clip;
};

// A line of a crop mark, from (x0, y0) to (x1, y1).
struct mark_line {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One side of a sheet (one page of the output): a placement for each cell,
// blanks included, and the crop marks drawn around its pages.
struct side {
    std::vector<placement> placements;
    std::vector<mark_line> marks;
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
    int64_t sheet_count = 0;  // sides written, one output page each
    int64_t paper_sheets = 0; // sheets of paper: sides two to a sheet when printed both sides
    bool actual_size = false;
    int64_t shrunk_pages = 0; // placements smaller than their page at actual size
    // The plan: each side's placements and marks.
    std::vector<side> sides;
    // The page of each cell, side after side (cell j of side s at s * n + j):
    // an index into doc.pages, or -1 for a cell left blank.
    std::vector<int64_t> cell_pages;
};

// The layout for d's pages; an error naming the setting when the request
// does not fit the document.
sheet_layout make_layout(const doc &d, const layout_request &r);
// Whether n pages per sheet have a grid (2, 3, 4, 6, 8, 9, 12 or 16).
bool has_grid(int n);

// Cell j of a side of the grid, where it lies on the sheet.
rect grid_cell(const sheet_layout &layout, int j);
// The scale at which page fits a cell of layout, turned by turn degrees.
double page_scale(const sheet_layout &layout, const pageinfo &page, int turn);
// The placement of page where at places it; false when the page's box
// leaves no finite scale above 0.
bool place_page(const sheet_layout &layout, const placement &at, const pageinfo &page,
                cell_place &place);
// The placement of page in cell j of a sheet; false when the page's box
// leaves no finite scale above 0.
bool place_cell(const sheet_layout &layout, int j, const pageinfo &page, cell_place &place);
// The placement of page as the plan places it at cell `at` of the output
// (cell j of side s at s * n + j).
bool place_planned(const sheet_layout &layout, int64_t at, const pageinfo &page, cell_place &place);

// The number of pages a selection names on a document of page_count pages,
// counted without listing them; an error naming a page the document lacks,
// quoted as written.
int64_t selected_count(const std::vector<page_range> &selection, int64_t page_count);
// An error naming the settings when `cells` cells, n to a sheet, pass the
// limits of cells or sheets (hard_limits.h).
void check_plan(int64_t cells, int n);
