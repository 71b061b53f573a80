// Option checks, sheet geometry, page order and the placement of pages in
// cells.
#include "layout.h"

#include "brisel.h"
#include "error.h"
#include "hard_limits.h"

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

// The order of the pages of a saddle-stitched booklet of `count` pages,
// two to a side, sides in the order they are printed on both sides of
// their sheets: -1 stands for a blank page of the padding to a multiple of
// four.
std::vector<int64_t> booklet_order(const std::vector<int64_t> &pages)
{
    int64_t count = static_cast<int64_t>(pages.size());
    int64_t padded = (count + 3) / 4 * 4;
    auto page = [&](int64_t number) { return number <= count ? pages[number - 1] : -1; };
    std::vector<int64_t> order;
    for (int64_t sheet = 0; sheet < padded / 4; sheet++) {
        // Front: the last page still unplaced on the left, the first on the
        // right; back: the next two, the other way round.
        order.push_back(page(padded - 2 * sheet));
        order.push_back(page(1 + 2 * sheet));
        order.push_back(page(2 + 2 * sheet));
        order.push_back(page(padded - 1 - 2 * sheet));
    }
    return order;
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
// and their numbers as written.
struct page_range {
    int64_t from, to;
    std::string_view from_text, to_text;
};

std::vector<page_range> parse_selection(std::string_view selection)
{
    std::vector<page_range> ranges;
    std::string_view rest = selection;
    for (;;) {
        size_t comma = rest.find(',');
        std::string_view s = trimmed(rest.substr(0, comma));
        page_range r;
        // The text a page number takes, from before take_page to after it.
        auto taken = [](std::string_view before, std::string_view after) {
            before = trimmed(before);
            return before.substr(0, before.size() - after.size());
        };
        if (!s.empty() && s[0] == '-') {
            r.from = 1; // "-5": from the first page
            r.from_text = "1";
        } else {
            std::string_view before = s;
            if (!take_page(s, r.from))
                bad_selection(selection);
            r.from_text = taken(before, s);
        }
        s = trimmed(s);
        if (s.empty()) {
            r.to = r.from;
            r.to_text = r.from_text;
        } else if (s[0] == '-') {
            s.remove_prefix(1);
            std::string_view before = s;
            if (trimmed(s).empty())
                r.to = 0; // "10-": to the last page
            else if (!take_page(s, r.to) || !trimmed(s).empty())
                bad_selection(selection);
            r.to_text = taken(before, s);
        } else {
            bad_selection(selection);
        }
        ranges.push_back(r);
        if (comma == std::string_view::npos)
            return ranges;
        rest.remove_prefix(comma + 1);
    }
}

// The selection's ranges with the last page put in for z, each page
// checked against the document; a page it lacks is quoted as written.
std::vector<page_range> document_ranges(std::string_view selection, int64_t page_count)
{
    std::vector<page_range> ranges = parse_selection(selection);
    for (page_range &r : ranges) {
        r.from = r.from ? r.from : page_count;
        r.to = r.to ? r.to : page_count;
        for (auto [page, text] : {std::pair{r.from, r.from_text}, std::pair{r.to, r.to_text}})
            if (page < 1 || page > page_count)
                fail("pages: page %.*s does not exist (the document has %lld page%s)",
                     static_cast<int>(text.size()), text.data(), static_cast<long long>(page_count),
                     page_count == 1 ? "" : "s");
    }
    return ranges;
}

} // namespace

void check_selection(std::string_view selection)
{
    parse_selection(selection);
}

int64_t selected_count(std::string_view selection, int64_t page_count)
{
    int64_t count = 0;
    for (const page_range &r : document_ranges(selection, page_count))
        count = std::min(count + std::abs(r.to - r.from) + 1, INT64_MAX / 2);
    return count;
}

std::vector<int64_t> select_pages(std::string_view selection, int64_t page_count)
{
    std::vector<int64_t> pages;
    for (const page_range &r : document_ranges(selection, page_count))
        for (int64_t p = r.from;; p += r.from <= r.to ? 1 : -1) {
            pages.push_back(p - 1);
            if (p == r.to)
                break;
        }
    return pages;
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
    if (r.booklet && (o.pages_per_sheet != 0 || grid || o.orientation == BRISEL_PORTRAIT))
        fail("booklet places two pages on each side of a landscape sheet: leave "
             "pages_per_sheet, columns, rows and orientation unset");
    if (o.paper && *o.paper && !parse_paper(o.paper, r.paper_w, r.paper_h))
        fail("paper must be A5, A4, A3, B5, B4, Letter, Legal, Tabloid or WIDTHxHEIGHT with an "
             "optional unit pt, mm, cm or in, such as 210x297mm (got '%s')",
             o.paper);
    r.margin = length("margin", o.margin);
    r.gutter = length("gutter", o.gutter);
    r.border = length("border", o.border);
    r.border_fits_cells = true;
    // An empty selection names no page; only NULL stands for every page.
    if (o.pages) {
        check_selection(o.pages);
        r.pages = o.pages;
    }
    return r;
}

sheet_layout make_layout(const doc &d, const layout_request &r)
{
    if (d.pages.empty())
        fail("document has no pages");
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
    const pageinfo &first = d.pages[static_cast<size_t>(pages[0])];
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
    layout.cell_pages = r.booklet ? booklet_order(pages) : std::move(pages);
    layout.sheet_count = (static_cast<int64_t>(layout.cell_pages.size()) + layout.n - 1) / layout.n;
    return layout;
}

sheet_layout make_layout(const doc &d, const nup_options &o)
{
    return make_layout(d, creation_request(o));
}

bool place_cell(const sheet_layout &layout, int j, const pageinfo &page, cell_place &place)
{
    double cw =
        (layout.sheet_w - 2 * layout.margin - (layout.cols - 1) * layout.gutter) / layout.cols;
    double ch =
        (layout.sheet_h - 2 * layout.margin - (layout.rows - 1) * layout.gutter) / layout.rows;
    // Position of the cell in its row and column, counted in the order they
    // are filled, then turned into a column from the left and a row from the
    // bottom.
    int along = layout.columns_first ? j / layout.rows : j % layout.cols;
    int down = layout.columns_first ? j % layout.rows : j / layout.cols;
    int col = layout.order == 0 ? along : layout.cols - 1 - along;
    int row = layout.bottom_to_top ? down : layout.rows - 1 - down;
    const double *box = page.box;
    int64_t rotation = page.rotate;
    size2 shown = shown_size(page);
    double scale = fit_scale(shown, {cw, ch});
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    place.scale = scale;
    place.frame_w = shown.w * scale;
    place.frame_h = shown.h * scale;
    place.frame_x = 0.5 * (cw - place.frame_w) + (layout.margin + col * (cw + layout.gutter));
    place.frame_y = 0.5 * (ch - place.frame_h) + (layout.margin + row * (ch + layout.gutter));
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
