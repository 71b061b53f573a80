// Option checks, sheet geometry, page order and the placement of pages in
// cells.
#include "layout.h"

#include "brisel.h"
#include "error.h"
#include "geometry.h"
#include "plan.h"

#include <algorithm>
#include <charconv>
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

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The number at the start of s, digits with at most one point; false when
// there is none. s moves past it.
bool take_number(std::string_view &s, double &value)
{
    size_t i = 0;
    bool digit = false, point = false;
    double whole = 0, weight = 1;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            if (point) {
                weight /= 10;
                whole += (c - '0') * weight;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digit)
        return false;
    value = whole;
    s.remove_prefix(i);
    return true;
}

// Points per unit, for "pt", "mm", "cm", "in" in any case (and none, which
// is pt); 0 for anything else.
double unit_points(std::string_view unit)
{
    unit = trimmed(unit);
    if (unit.empty() || equal_folded(unit, "pt"))
        return 1;
    if (equal_folded(unit, "mm"))
        return 72 / 25.4;
    if (equal_folded(unit, "cm"))
        return 72 / 2.54;
    if (equal_folded(unit, "in"))
        return 72;
    return 0;
}

// One page number of a selection: digits (0 is no page), or z for the last
// page, given as 0.
bool take_page(std::string_view &s, int64_t &page)
{
    s = trimmed(s);
    if (!s.empty() && (s[0] == 'z' || s[0] == 'Z')) {
        page = 0;
        s.remove_prefix(1);
        return true;
    }
    size_t i = 0;
    int64_t value = 0;
    // Digits beyond any page count stop counting: such a page never exists.
    constexpr int64_t past_any = int64_t{1} << 53;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        value = std::min(past_any, value * 10 + (s[i] - '0'));
    if (i == 0 || value == 0)
        return false;
    page = value;
    s.remove_prefix(i);
    return true;
}

[[noreturn]] void bad_selection(std::string_view selection)
{
    fail("pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is the last "
         "page, z-1 every page in reverse) (got '%.*s')",
         static_cast<int>(selection.size()), selection.data());
}

} // namespace

bool parse_length(std::string_view text, double &points)
{
    std::string_view s = trimmed(text);
    double value;
    if (!take_number(s, value))
        return false;
    double unit = unit_points(s);
    if (unit == 0)
        return false;
    points = value * unit;
    return true;
}

bool parse_paper(std::string_view text, double &w, double &h)
{
    struct paper {
        const char *name;
        double w, h;
    };
    static constexpr paper papers[] = {
        {"A5", 419.53, 595.28}, {"A4", 595.28, 841.89},  {"A3", 841.89, 1190.55},
        {"B5", 498.9, 708.66},  {"B4", 708.66, 1000.63}, {"Letter", 612, 792},
        {"Legal", 612, 1008},   {"Tabloid", 792, 1224},
    };
    std::string_view s = trimmed(text);
    for (const paper &p : papers)
        if (equal_folded(s, p.name)) {
            w = p.w;
            h = p.h;
            return true;
        }
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    std::string_view first = trimmed(s.substr(0, x)), second = trimmed(s.substr(x + 1));
    double a, b;
    if (!take_number(first, a) || !take_number(second, b))
        return false;
    // A unit written once, after the height, serves both.
    double unit_b = unit_points(second);
    double unit_a = trimmed(first).empty() ? unit_b : unit_points(first);
    if (unit_a == 0 || unit_b == 0 || !(a > 0) || !(b > 0))
        return false;
    w = a * unit_a;
    h = b * unit_b;
    return true;
}

namespace
{

// One item of a selection: pages from..to, 0 standing for the last page,
// -1 for a blank cell.
struct page_range {
    int64_t from, to;
};

std::vector<page_range> parse_selection(std::string_view selection)
{
    std::vector<page_range> ranges;
    std::string_view rest = selection;
    for (;;) {
        size_t comma = rest.find(',');
        std::string_view s = trimmed(rest.substr(0, comma));
        page_range r;
        if (s == "{}" || s == "_") {
            r.from = r.to = -1; // a blank cell
        } else if (!s.empty() && s[0] == '-')
            r.from = 1; // "-5": from the first page
        else if (!take_page(s, r.from))
            bad_selection(selection);
        s = trimmed(s);
        if (r.from < 0) {
        } else if (s.empty()) {
            r.to = r.from;
        } else if (s[0] == '-') {
            s.remove_prefix(1);
            if (trimmed(s).empty())
                r.to = 0; // "10-": to the last page
            else if (!take_page(s, r.to) || !trimmed(s).empty())
                bad_selection(selection);
        } else {
            bad_selection(selection);
        }
        ranges.push_back(r);
        if (comma == std::string_view::npos)
            return ranges;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace

void check_selection(std::string_view selection)
{
    parse_selection(selection);
}

std::vector<int64_t> select_pages(std::string_view selection, int64_t page_count)
{
    std::vector<int64_t> pages;
    for (page_range r : parse_selection(selection)) {
        if (r.from < 0) {
            pages.push_back(-1);
            continue;
        }
        int64_t from = r.from ? r.from : page_count;
        int64_t to = r.to ? r.to : page_count;
        for (int64_t page : {from, to})
            if (page < 1 || page > page_count)
                fail("pages: page %lld does not exist (the document has %lld page%s)",
                     static_cast<long long>(page), static_cast<long long>(page_count),
                     page_count == 1 ? "" : "s");
        for (int64_t p = from;; p += from <= to ? 1 : -1) {
            pages.push_back(p - 1);
            if (p == to)
                break;
        }
    }
    return pages;
}

layout_request creation_request(const nup_options &o)
{
    static constexpr double papers[][2] = {{595.28, 841.89}, {612, 792}, {841.89, 1190.55}};
    if (o.n != 2 && o.n != 4 && o.n != 6 && o.n != 9 && o.n != 16)
        fail("n must be 2, 4, 6, 9 or 16 (got %d)", o.n);
    if (o.order != 0 && o.order != 1)
        fail("order must be 0 (left-to-right) or 1 (right-to-left) (got %d)", o.order);
    if (o.border_width < 0)
        fail("border_width must be >= 0 (got %d)", o.border_width);
    if (o.page_size > 2)
        fail("page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got %d)", o.page_size);
    layout_request r;
    r.n = o.n;
    r.right_to_left = o.order == 1;
    r.border = o.border_width;
    if (o.page_size >= 0) {
        r.paper_w = papers[o.page_size][0];
        r.paper_h = papers[o.page_size][1];
    }
    return r;
}

layout_request options_request(const brisel_options &o)
{
    layout_request r;
    auto flag = [](const char *name, int value) {
        if (value != 0 && value != 1)
            fail("%s must be 0 or 1 (got %d)", name, value);
        return value == 1;
    };
    auto length = [](const char *name, const char *text) {
        double points = 0;
        if (text && *text && !parse_length(text, points))
            fail("%s must be a length of 0 or more: a number with an optional unit pt, mm, cm "
                 "or in, such as 18, 0.5in or 12.7mm (got '%s')",
                 name, text);
        return points;
    };
    if (o.pages_per_sheet != 0 && landscape_grid(o.pages_per_sheet).w == 0)
        fail("pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 (got "
             "%d)",
             o.pages_per_sheet);
    bool grid = o.columns != 0 || o.rows != 0;
    if (grid && (o.columns < 1 || o.columns > 16 || o.rows < 1 || o.rows > 16))
        fail("columns and rows must both be 1 to 16, or both 0 to use pages_per_sheet (got %d x "
             "%d)",
             o.columns, o.rows);
    if (grid && o.pages_per_sheet != 0 && o.pages_per_sheet != o.columns * o.rows)
        fail("pages_per_sheet %d does not match the grid of %d x %d", o.pages_per_sheet, o.columns,
             o.rows);
    if (o.orientation < BRISEL_AUTO || o.orientation > BRISEL_LANDSCAPE)
        fail("orientation must be BRISEL_AUTO (0), BRISEL_PORTRAIT (1) or BRISEL_LANDSCAPE (2) "
             "(got %d)",
             o.orientation);
    r.n = o.pages_per_sheet ? o.pages_per_sheet : 4;
    r.cols = grid ? o.columns : 0;
    r.rows = grid ? o.rows : 0;
    r.paper_orientation = o.orientation == BRISEL_PORTRAIT    ? orientation::portrait
                          : o.orientation == BRISEL_LANDSCAPE ? orientation::landscape
                                                              : orientation::automatic;
    r.columns_first = flag("columns_first", o.columns_first);
    r.right_to_left = flag("right_to_left", o.right_to_left);
    r.bottom_to_top = flag("bottom_to_top", o.bottom_to_top);
    r.booklet = flag("booklet", o.booklet);
    if (o.signature != 0 && (o.signature < 4 || o.signature > 256 || o.signature % 4 != 0))
        fail(error_kind::options,
             "signature must be a multiple of 4 from 4 to 256, or 0 for none (got %d)",
             o.signature);
    r.signature = o.signature;
    r.booklet = r.booklet || r.signature > 0;
    if (r.booklet && (o.pages_per_sheet != 0 || grid || o.orientation != BRISEL_AUTO))
        fail(error_kind::options, "booklet places two pages on each side of a landscape sheet: "
                                  "leave pages_per_sheet, columns, rows and orientation unset");
    if (r.booklet && (r.columns_first || r.bottom_to_top))
        fail(error_kind::options, "booklet places its pages in the order they are folded: leave "
                                  "columns_first and bottom_to_top unset");
    if (o.duplex < BRISEL_DUPLEX_NONE || o.duplex > BRISEL_DUPLEX_SHORT)
        fail(error_kind::options,
             "duplex must be BRISEL_DUPLEX_NONE (0), BRISEL_DUPLEX_LONG (1) or "
             "BRISEL_DUPLEX_SHORT (2) (got %d)",
             o.duplex);
    r.duplex = o.duplex;
    r.creep = length("creep", o.creep);
    if (r.creep > 0 && !r.booklet)
        fail(error_kind::options,
             "creep moves the pages of a booklet toward its fold: set booklet or signature too");
    r.marks = flag("marks", o.marks);
    r.rotate_to_fit = flag("rotate_to_fit", o.rotate_to_fit);
    if (o.scale != BRISEL_SCALE_FIT && o.scale != BRISEL_SCALE_ACTUAL)
        fail(error_kind::options,
             "scale must be BRISEL_SCALE_FIT (0) or BRISEL_SCALE_ACTUAL (1) (got %d)", o.scale);
    r.actual_size = o.scale == BRISEL_SCALE_ACTUAL;
    if (o.paper && *o.paper && !parse_paper(o.paper, r.paper_w, r.paper_h))
        fail("paper must be A5, A4, A3, B5, B4, Letter, Legal, Tabloid or WIDTHxHEIGHT with an "
             "optional unit pt, mm, cm or in, such as 210x297mm (got '%s')",
             o.paper);
    r.margin = length("margin", o.margin);
    r.gutter = length("gutter", o.gutter);
    r.border = length("border", o.border);
    r.border_fits_cells = true;
    if (o.pages && *o.pages) {
        check_selection(o.pages);
        r.pages = o.pages;
    }
    return r;
}

sheet_layout make_layout(const doc &d, const layout_request &r)
{
    if (d.pages.empty())
        fail("document has no pages");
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
            fail("first page object missing");
        // The sheet takes the size of the first page's box, whatever its
        // lower-left corner.
        sheet = shown_size(first);
        if (!(sheet.w > 0) || !(sheet.h > 0))
            fail("first page has a degenerate box");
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
        fail("margin and gutter leave no room for the cells (a sheet of %s x %s pt, %d x %d "
             "cells)",
             fmt_length(sheet.w).c_str(), fmt_length(sheet.h).c_str(), layout.cols, layout.rows);
    if (r.border_fits_cells && r.border >= std::min(cell.w, cell.h))
        fail("border must be narrower than the cells, %s pt here (got %s)",
             fmt_length(std::min(cell.w, cell.h)).c_str(), fmt_length(r.border).c_str());
    layout.actual_size = r.actual_size;
    make_plan(d, layout, r, pages);
    return layout;
}

sheet_layout make_layout(const doc &d, const nup_options &o)
{
    return make_layout(d, creation_request(o));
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
