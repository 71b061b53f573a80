// The layout: option checks, the sheet's size and grid, the order of the
// pages in the cells, and the placement of a page in its cell.
#pragma once

#include "brisel.h"
#include "read/doc.h"

#include <string>
#include <vector>

// The settings of the creation functions.
struct nup_options {
    int n = 4;
    int order = 0;        // 0: rows left to right, 1: right to left
    int page_size = -1;   // -1: the first page's size; 0 A4, 1 Letter, 2 A3
    int border_width = 0; // 0: no frames
};

enum class orientation {
    as_given, // the paper as it is, the grid of n wider than high
    automatic,
    portrait,
    landscape,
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
    std::string pages; // the selection; empty: every page once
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

// Where a page goes in its cell: the form's scale and translation, and the
// frame around it.
struct cell_place {
    double scale = 0;
    double tx = 0;
    double ty = 0;
    double frame_x = 0;
    double frame_y = 0;
    double frame_w = 0;
    double frame_h = 0;
};

// The request of the creation functions, their settings checked with their
// messages.
layout_request creation_request(const nup_options &o);
// The request of brisel_nup's settings, checked: an error naming the setting
// and what it accepts when one is bad.
layout_request options_request(const brisel_options &o);

// The layout for d's pages; an error naming the setting when the request
// does not fit the document.
sheet_layout make_layout(const doc &d, const layout_request &r);
// The creation functions' layout: creation_request, then make_layout.
sheet_layout make_layout(const doc &d, const nup_options &o);

// The placement of page in cell j of a sheet; false when the page's box
// leaves no finite scale above 0.
bool place_cell(const sheet_layout &layout, int j, const pageinfo &page, cell_place &place);

// A length: a number of 0 or more with an optional unit pt (the default),
// mm, cm or in, in points; false when text is none.
bool parse_length(std::string_view text, double &points);
// A paper: a name (A5, A4, A3, B5, B4, Letter, Legal, Tabloid, in any case)
// or WIDTHxHEIGHT with an optional unit, in points; false when text is none.
bool parse_paper(std::string_view text, double &w, double &h);
// The page indexes a selection names (such as "1-5,8,10-", "z-1"; pages
// counted from 1, z the last), in order, repeats kept; an error naming the
// selection when it is malformed, names a page the document lacks or
// selects none.
std::vector<int64_t> select_pages(std::string_view selection, int64_t page_count);
// The number of pages a selection names on a document of page_count pages,
// counted without listing them; the errors of select_pages.
int64_t selected_count(std::string_view selection, int64_t page_count);
// An error naming the settings when `cells` cells, n to a sheet, pass the
// limits of cells, sheets or the output's size (hard_limits.h).
void check_plan(int64_t cells, int n);
// An error when the selection is malformed, whatever the document.
void check_selection(std::string_view selection);
