// Sheet geometry, page order and the placement of pages in cells.
#include "layout.h"

#include "error.h"
#include "geometry.h"
#include "hard_limits.h"
#include "plan.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{

struct size2 {
    double w, h;
};

// A grid for n pages on a landscape sheet: at least as many columns as
// rows; {0, 0} for a count that has none.
size2 landscape_grid(int n)
{
    struct grid {
        int n, cols, rows;
    };
    static constexpr grid grids[] = {{2, 2, 1}, {3, 3, 1}, {4, 2, 2},  {6, 3, 2},
                                     {8, 4, 2}, {9, 3, 3}, {12, 4, 3}, {16, 4, 4}};
    for (const grid &g : grids)
        if (g.n == n)
            return {static_cast<double>(g.cols), static_cast<double>(g.rows)};
    return {0, 0};
}

// The size of a page's box as it is shown, its rotation applied.
size2 shown_size(const pageinfo &page)
{
    double w = page.box[2] - page.box[0];
    double h = page.box[3] - page.box[1];
    bool turned = page.rotate == 90 || page.rotate == 270;
    return turned ? size2{h, w} : size2{w, h};
}

// The size of one cell of a cols x rows grid on a sheet.
size2 cell_size(size2 sheet, int cols, int rows, double margin, double gutter)
{
    return {(sheet.w - 2 * margin - (cols - 1) * gutter) / cols,
            (sheet.h - 2 * margin - (rows - 1) * gutter) / rows};
}

// The scale at which a page of the given size fits a cell.
double fit_scale(size2 page, size2 cell)
{
    return std::min(cell.w / page.w, cell.h / page.h);
}

// A length for a message: at most two decimals, no trailing zeros, a full
// stop whatever the locale.
std::string fmt_length(double x)
{
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
    std::string s(text, r.ec == std::errc() ? r.ptr : text);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// The selection with the last page put in for 0, each page checked
// against the document; a page it lacks is quoted as written.
std::vector<page_range> document_ranges(const std::vector<page_range> &selection,
                                        int64_t page_count)
{
    std::vector<page_range> ranges = selection;
    for (page_range &r : ranges) {
        if (r.from < 0)
            continue; // a blank cell
        r.from = r.from ? r.from : page_count;
        r.to = r.to ? r.to : page_count;
        for (const auto &[page, text] : {std::pair{r.from, r.from_text}, {r.to, r.to_text}})
            if (page < 1 || page > page_count)
                fail(error_kind::options,
                     "pages: page %s does not exist (the document has %lld page%s)", text.c_str(),
                     static_cast<long long>(page_count), page_count == 1 ? "" : "s");
    }
    return ranges;
}

// The page indexes the selection names against the document's page count,
// in order, repeats kept; an error naming a page the document lacks.
std::vector<int64_t> select_pages(const std::vector<page_range> &selection, int64_t page_count)
{
    std::vector<int64_t> pages;
    for (const page_range &r : document_ranges(selection, page_count)) {
        if (r.from < 0) {
            pages.push_back(-1); // a blank cell
            continue;
        }
        for (int64_t p = r.from;; p += r.from <= r.to ? 1 : -1) {
            pages.push_back(p - 1);
            if (p == r.to)
                break;
        }
    }
    return pages;
}

} // namespace

bool has_grid(int n)
{
    return landscape_grid(n).w != 0;
}

int64_t selected_count(const std::vector<page_range> &selection, int64_t page_count)
{
    int64_t count = 0;
    for (const page_range &r : document_ranges(selection, page_count))
        count = std::min(count + (r.from < 0 ? 1 : std::abs(r.to - r.from) + 1), INT64_MAX / 2);
    return count;
}

// The least an output writes is about 100 bytes a sheet, 20 for each
// object number a sheet takes (n + 2) and 30 a cell: within the cell and
// sheet limits it stays below the largest output, so the plans that pass
// them are refused for their size only by what their pages hold, when the
// output is built.
static_assert(max_sheets * (100 + 20 * 2) + max_cells * (30 + 20) <= int64_t{max_buffer_size});

void check_plan(int64_t cells, int n)
{
    int64_t sheets = (cells + n - 1) / n;
    if (cells > max_cells)
        fail(error_kind::limit, "pages selects %lld pages, more than the limit of %lld",
             static_cast<long long>(cells), static_cast<long long>(max_cells));
    if (sheets > max_sheets)
        fail(error_kind::limit,
             "pages and pages_per_sheet give %lld sheets, more than the limit of %lld",
             static_cast<long long>(sheets), static_cast<long long>(max_sheets));
}

sheet_layout make_layout(const doc &d, const layout_request &r)
{
    if (d.pages.empty())
        fail(error_kind::damaged, "document has no pages");
    // The plan is checked from the selection's arithmetic before any list
    // of cells is made.
    int64_t page_count = static_cast<int64_t>(d.pages.size());
    int64_t cells = r.pages.empty() ? page_count : selected_count(r.pages, page_count);
    if (r.booklet)
        check_plan((cells + 3) / 4 * 4, 2);
    else
        check_plan(cells, r.cols > 0 ? r.cols * r.rows : r.n);
    std::vector<int64_t> pages;
    if (r.pages.empty()) {
        pages.resize(d.pages.size());
        for (size_t i = 0; i < pages.size(); i++)
            pages[i] = static_cast<int64_t>(i);
    } else {
        pages = select_pages(r.pages, static_cast<int64_t>(d.pages.size()));
    }
    auto shown_page = std::find_if(pages.begin(), pages.end(), [](int64_t p) { return p >= 0; });
    if (shown_page == pages.end())
        fail(error_kind::options, "pages: the selection holds only blank cells");
    const pageinfo &first = d.pages[static_cast<size_t>(*shown_page)];
    size2 sheet{r.paper_w, r.paper_h};
    if (!(sheet.w > 0)) {
        if (!doc_find(d, first.num))
            fail(error_kind::damaged, "first page object missing");
        // The sheet takes the size of the first page's box, whatever its
        // lower-left corner.
        sheet = shown_size(first);
        if (!(sheet.w > 0) || !(sheet.h > 0))
            fail(error_kind::damaged, "first page has a degenerate box");
    }

    orientation turn = r.booklet ? orientation::landscape : r.paper_orientation;
    auto oriented = [&](bool landscape) {
        bool wide = sheet.w > sheet.h;
        return wide == landscape || sheet.w == sheet.h ? sheet : size2{sheet.h, sheet.w};
    };
    auto grid_for = [&](bool landscape) {
        if (r.booklet)
            return size2{2, 1};
        if (r.cols > 0)
            return size2{static_cast<double>(r.cols), static_cast<double>(r.rows)};
        size2 g = landscape_grid(r.n);
        return landscape ? g : size2{g.h, g.w};
    };
    size2 grid{0, 0};
    if (turn == orientation::as_given) {
        grid = grid_for(true);
    } else if (turn == orientation::automatic) {
        // The orientation in which the first page is drawn largest;
        // portrait on a tie.
        size2 page = shown_size(first);
        size2 portrait_grid = grid_for(false), landscape_grid = grid_for(true);
        double portrait_scale =
            fit_scale(page, cell_size(oriented(false), static_cast<int>(portrait_grid.w),
                                      static_cast<int>(portrait_grid.h), r.margin, r.gutter));
        double landscape_scale =
            fit_scale(page, cell_size(oriented(true), static_cast<int>(landscape_grid.w),
                                      static_cast<int>(landscape_grid.h), r.margin, r.gutter));
        bool landscape = landscape_scale > portrait_scale;
        sheet = oriented(landscape);
        grid = landscape ? landscape_grid : portrait_grid;
    } else {
        bool landscape = turn == orientation::landscape;
        sheet = oriented(landscape);
        grid = grid_for(landscape);
    }

    sheet_layout layout;
    layout.cols = static_cast<int32_t>(grid.w);
    layout.rows = static_cast<int32_t>(grid.h);
    layout.n = layout.cols * layout.rows;
    layout.order = r.right_to_left ? 1 : 0;
    layout.columns_first = r.columns_first;
    layout.bottom_to_top = r.bottom_to_top;
    layout.border_width = r.border;
    layout.margin = r.margin;
    layout.gutter = r.gutter;
    layout.sheet_w = sheet.w;
    layout.sheet_h = sheet.h;
    size2 cell = cell_size(sheet, layout.cols, layout.rows, r.margin, r.gutter);
    if (!(cell.w > 0) || !(cell.h > 0))
        fail(error_kind::options,
             "margin and gutter leave no room for the cells (a sheet of %s x %s pt, %d x %d "
             "cells)",
             fmt_length(sheet.w).c_str(), fmt_length(sheet.h).c_str(), layout.cols, layout.rows);
    if (r.border_fits_cells && r.border >= std::min(cell.w, cell.h))
        fail(error_kind::options, "border must be narrower than the cells, %s pt here (got %s)",
             fmt_length(std::min(cell.w, cell.h)).c_str(), fmt_length(r.border).c_str());
    layout.actual_size = r.actual_size;
    make_plan(d, layout, r, pages);
    return layout;
}

namespace
{

// The size of every cell of a layout.
size2 layout_cell(const sheet_layout &layout)
{
    return cell_size({layout.sheet_w, layout.sheet_h}, layout.cols, layout.rows, layout.margin,
                     layout.gutter);
}

} // namespace

rect grid_cell(const sheet_layout &layout, int j)
{
    auto [cw, ch] = layout_cell(layout);
    // Position of the cell in its row and column, counted in the order they
    // are filled, then turned into a column from the left and a row from the
    // bottom.
    int along = layout.columns_first ? j / layout.rows : j % layout.cols;
    int down = layout.columns_first ? j % layout.rows : j / layout.cols;
    int col = layout.order == 0 ? along : layout.cols - 1 - along;
    int row = layout.bottom_to_top ? down : layout.rows - 1 - down;
    double x = layout.margin + col * (cw + layout.gutter);
    double y = layout.margin + row * (ch + layout.gutter);
    return {x, y, x + cw, y + ch};
}

double page_scale(const sheet_layout &layout, const pageinfo &page, int turn)
{
    size2 shown = shown_size(page);
    if (turn == 90 || turn == 270)
        shown = {shown.h, shown.w};
    double scale = fit_scale(shown, layout_cell(layout));
    return layout.actual_size ? std::min(1.0, scale) : scale;
}

bool place_page(const sheet_layout &layout, const placement &at, const pageinfo &page,
                cell_place &place)
{
    // Every cell of a layout has the same size; the cell's own corner is
    // where it lies on its side.
    auto [cw, ch] = layout_cell(layout);
    const double *box = page.box;
    int64_t rotation = page.rotate;
    size2 shown = shown_size(page);
    if (at.turn == 90 || at.turn == 270)
        shown = {shown.h, shown.w};
    double scale = page_scale(layout, page, at.turn);
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    place.scale = scale;
    place.turn = at.turn;
    place.clipped = at.clipped;
    place.clip = at.clip;
    place.frame_w = shown.w * scale;
    place.frame_h = shown.h * scale;
    place.frame_x = 0.5 * (cw - place.frame_w) + at.cell.x0 + at.shift_x;
    place.frame_y = 0.5 * (ch - place.frame_h) + at.cell.y0 + at.shift_y;
    if (at.turn != 0) {
        // The turned page's box, drawn from the origin, moved onto the frame.
        place.tx = place.ty = 0;
        rect drawn = bounds(page_to_sheet(page, place), {box[0], box[1], box[2], box[3]});
        place.tx = place.frame_x - drawn.x0;
        place.ty = place.frame_y - drawn.y0;
        return true;
    }
    // The form matrix turns the box about the origin; these translations put
    // the turned box exactly onto the frame.
    double a = box[0] * scale;
    double b = box[1] * scale;
    switch (rotation) {
    case 90:
        place.tx = place.frame_x - b;
        place.ty = place.frame_y;
        break;
    case 180:
        place.tx = place.frame_x;
        place.ty = place.frame_y;
        break;
    case 270:
        place.tx = place.frame_x;
        place.ty = place.frame_y - a;
        break;
    default:
        place.tx = place.frame_x - a;
        place.ty = place.frame_y - b;
        break;
    }
    return true;
}

bool place_cell(const sheet_layout &layout, int j, const pageinfo &page, cell_place &place)
{
    placement at;
    at.cell = grid_cell(layout, j);
    return place_page(layout, at, page, place);
}

bool place_planned(const sheet_layout &layout, int64_t at, const pageinfo &page, cell_place &place)
{
    size_t s = static_cast<size_t>(at / layout.n);
    size_t j = static_cast<size_t>(at % layout.n);
    if (s >= layout.sides.size() || j >= layout.sides[s].placements.size())
        return false;
    return place_page(layout, layout.sides[s].placements[j], page, place);
}
