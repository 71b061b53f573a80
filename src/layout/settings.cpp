// SPDX-License-Identifier: Apache-2.0
// The callers' settings read and checked: lengths, paper names and page
// selections as texts, into the layout's request.
#include "settings.h"

#include "error.h"
#include "hard_limits.h"

#include <algorithm>

namespace
{

// Drops only spaces and tabs, so a line break inside a setting stays and makes the later parse
// refuse it. The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Compares byte by byte and folds only A to Z, so the outcome does not depend on the locale; bytes
// outside ASCII must match exactly.
bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        // In ASCII a small letter lies 32 above its capital: 'M' is 77 and 'm' is 109.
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
                // Each digit after the point counts a tenth of the one before: "12.75" goes 12,
                // then 12 + 7 * 0.1, then + 5 * 0.01.
                weight /= 10;
                whole += (c - '0') * weight;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // A sign, a blank, a letter or a second point ends the number and stays in s, where
            // the caller reads it as a unit: "1.2.3" leaves ".3", which is no unit.
            break;
        }
    }
    // "5." and ".5" pass, but ".", an empty text and "-3" have no digit before the scan stops.
    // That is how negative lengths are refused; s and value are left as they were.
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
    // An inch is 72 pt and 25.4 mm, so 12.7mm comes to 36 pt.
    if (equal_folded(unit, "mm"))
        return 72 / 25.4;
    if (equal_folded(unit, "cm"))
        return 72 / 2.54;
    if (equal_folded(unit, "in"))
        return 72;
    // No real unit is worth 0, so callers test for it before they multiply.
    return 0;
}

// One page number of a selection: digits (0 is no page), or z for the last
// page, given as 0.
bool take_page(std::string_view &s, int64_t &page)
{
    // The blanks before the number are dropped from s even when no page is found, which the text
    // kept for messages has to allow for.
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
    // The cap is applied at every digit, not once at the end: value never passes 2^53, so value *
    // 10 + 9 stays near 9 * 10^16 and cannot overflow an int64_t however many digits are written.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        value = std::min(past_any, value * 10 + (s[i] - '0'));
    // A written 0 must be refused here, since 0 in a page_range already stands for the last page.
    if (i == 0 || value == 0)
        return false;
    page = value;
    s.remove_prefix(i);
    return true;
}

// Never returns, so the parser needs no return after calling it. The whole selection is quoted,
// not just the faulty item, with its length given because a string_view need not end in a null.
[[noreturn]] void bad_selection(std::string_view selection)
{
    fail(error_kind::options,
         "pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is the last "
         "page, z-1 every page in reverse) (got '%.*s')",
         static_cast<int>(selection.size()), selection.data());
}

} // namespace

// Reads a number, then takes everything left as the unit, so "12 mm" passes and "12mm 3" does not.
// points is written only on success; 0 is a valid length.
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

// Tries the named sizes first, then WIDTHxHEIGHT. w and h are written only on success, so a
// caller's defaults survive a refusal.
bool parse_paper(std::string_view text, double &w, double &h)
{
    struct paper {
        const char *name;
        double w, h;
    };
    static constexpr paper papers[] = {
        {"A6", 297.64, 419.53},   {"A5", 419.53, 595.28},   {"A4", 595.28, 841.89},
        {"A3", 841.89, 1190.55},  {"A2", 1190.55, 1683.78}, {"A1", 1683.78, 2383.94},
        {"A0", 2383.94, 3370.39}, {"B5", 498.9, 708.66},    {"B4", 708.66, 1000.63},
        {"B3", 1000.63, 1417.32}, {"Letter", 612, 792},     {"Legal", 612, 1008},
        {"Tabloid", 792, 1224},   {"Ledger", 1224, 792},    {"Executive", 522, 756},
    };
    std::string_view s = trimmed(text);
    // "a4paper", "letterpaper": the names as LaTeX spells them.
    std::string_view name = s;
    // The length must be over 5 so that "paper" alone is not cut to an empty name. Only name is
    // shortened; the split at the x below works on the full text.
    if (name.size() > 5 && equal_folded(name.substr(name.size() - 5), "paper"))
        name.remove_suffix(5);
    for (const paper &p : papers)
        if (equal_folded(name, p.name)) {
            w = p.w;
            h = p.h;
            return true;
        }
    // No unit contains an x, so the first one always parts width from height.
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    std::string_view first = trimmed(s.substr(0, x)), second = trimmed(s.substr(x + 1));
    double a, b;
    if (!take_number(first, a) || !take_number(second, b))
        return false;
    // A unit written once, after the height, serves both.
    double unit_b = unit_points(second);
    // "210x297mm" leaves nothing after 210, so mm serves both. It does not work the other way: in
    // "210mmx297" the height has no unit and is read as points.
    double unit_a = trimmed(first).empty() ? unit_b : unit_points(first);
    // Unlike a margin, a paper side may not be 0. Written as !(a > 0), the test would refuse a NaN
    // as well.
    if (unit_a == 0 || unit_b == 0 || !(a > 0) || !(b > 0))
        return false;
    w = a * unit_a;
    h = b * unit_b;
    return true;
}

// Turns each item between commas into one page_range, in the order written: "1-5,8,10-,_" gives 1
// to 5, 8 to 8, 10 to 0 and -1 to -1. The page count is not known here, so ranges past the end or
// running backwards are kept as they are.
std::vector<page_range> parse_selection(std::string_view selection)
{
    std::vector<page_range> ranges;
    std::string_view rest = selection;
    for (;;) {
        size_t comma = rest.find(',');
        // With no comma left, the count is npos and the item is all of rest. An empty item, from
        // "1,,2", a trailing comma or an empty selection, finds no page below and is refused.
        std::string_view s = trimmed(rest.substr(0, comma));
        page_range r;
        // The text a page number takes, from before take_page to after it.
        auto taken = [](std::string_view before, std::string_view after) {
            // Works by lengths, so after must be the tail of before: from "5 -8" with " -8" left,
            // it keeps "5". Leading blanks go first because take_page drops them too.
            before = trimmed(before);
            return std::string(before.substr(0, before.size() - after.size()));
        };
        if (s == "{}" || s == "_") {
            r.from = r.to = -1; // a blank cell
        } else if (!s.empty() && s[0] == '-') {
            // The dash stays in s for the range branch below to read, so "-5" becomes 1 to 5 and
            // "-" alone becomes 1 to the last page.
            r.from = 1; // "-5": from the first page
            r.from_text = "1";
        } else {
            std::string_view before = s;
            if (!take_page(s, r.from))
                bad_selection(selection);
            r.from_text = taken(before, s);
        }
        s = trimmed(s);
        // A blank cell is complete already, but s still holds its "_" or "{}"; without this empty
        // branch it would end in bad_selection.
        if (r.from < 0) {
        } else if (s.empty()) {
            r.to = r.from;
            r.to_text = r.from_text;
        } else if (s[0] == '-') {
            s.remove_prefix(1);
            std::string_view before = s;
            if (trimmed(s).empty())
                r.to = 0; // "10-": to the last page
            else if (!take_page(s, r.to) || !trimmed(s).empty())
                bad_selection(selection);
            // For an open range such as "10-" both texts are empty, so to_text stays empty while
            // to is 0.
            r.to_text = taken(before, s);
        } else {
            bad_selection(selection);
        }
        ranges.push_back(std::move(r));
        if (comma == std::string_view::npos)
            return ranges;
        rest.remove_prefix(comma + 1);
    }
}

// Checks the creation functions' few settings and leaves the rest of the request at its defaults,
// including border_fits_cells at false.
layout_request creation_request(const nup_options &o)
{
    // Indexed by page_size, so the order must stay A4, Letter, A3 as the message below names them.
    static constexpr double papers[][2] = {{595.28, 841.89}, {612, 792}, {841.89, 1190.55}};
    if (o.n != 2 && o.n != 4 && o.n != 6 && o.n != 9 && o.n != 16)
        fail(error_kind::options, "n must be 2, 4, 6, 9 or 16 (got %d)", o.n);
    if (o.order != 0 && o.order != 1)
        fail(error_kind::options, "order must be 0 (left-to-right) or 1 (right-to-left) (got %d)",
             o.order);
    if (o.border_width < 0)
        fail(error_kind::options, "border_width must be >= 0 (got %d)", o.border_width);
    // Only the upper end is refused: a negative page_size skips the table below and leaves the
    // paper at 0, which means the first page's size.
    if (o.page_size > 2)
        fail(error_kind::options, "page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got %d)",
             o.page_size);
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

// Checks run from top to bottom and the first failure is the one reported. Later ones lean on
// values set earlier, above all r.booklet, so their order matters.
layout_request options_request(const brisel_options &o)
{
    layout_request r;
    auto flag = [](const char *name, int value) {
        if (value != 0 && value != 1)
            fail(error_kind::options, "%s must be 0 or 1 (got %d)", name, value);
        return value == 1;
    };
    auto length = [](const char *name, const char *text) {
        double points = 0;
        // A null or empty text counts as unset and gives 0.
        if (text && *text && !parse_length(text, points))
            fail(error_kind::options,
                 "%s must be a length of 0 or more: a number with an optional unit pt, mm, cm "
                 "or in, such as 18, 0.5in or 12.7mm (got '%s')",
                 name, text);
        return points;
    };
    if (o.pages_per_sheet != 0 && !has_grid(o.pages_per_sheet))
        fail(error_kind::options,
             "pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 (got "
             "%d)",
             o.pages_per_sheet);
    // One of the two being set is enough to ask for a grid, so 3 columns with rows left at 0 is
    // refused below rather than ignored.
    bool grid = o.columns != 0 || o.rows != 0;
    if (grid && (o.columns < 1 || o.columns > 16 || o.rows < 1 || o.rows > 16))
        fail(error_kind::options,
             "columns and rows must both be 1 to 16, or both 0 to use pages_per_sheet (got %d x "
             "%d)",
             o.columns, o.rows);
    // Both sides are known to be 1 to 16 by now, so the product is at most 256 and cannot
    // overflow. 6 pages pass with 3 x 2 and fail with 2 x 2.
    if (grid && o.pages_per_sheet != 0 && o.pages_per_sheet != o.columns * o.rows)
        fail(error_kind::options, "pages_per_sheet %d does not match the grid of %d x %d",
             o.pages_per_sheet, o.columns, o.rows);
    if (o.orientation < BRISEL_AUTO || o.orientation > BRISEL_LANDSCAPE)
        fail(error_kind::options,
             "orientation must be BRISEL_AUTO (0), BRISEL_PORTRAIT (1) or BRISEL_LANDSCAPE (2) "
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
    // A folded sheet carries four pages, two on each side, and the plan divides a signature by 4
    // to count its sheets.
    if (o.signature != 0 && (o.signature < 4 || o.signature > 256 || o.signature % 4 != 0))
        fail(error_kind::options,
             "signature must be a multiple of 4 from 4 to 256, or 0 for none (got %d)",
             o.signature);
    r.signature = o.signature;
    // A signature alone asks for a booklet. This has to come before the booklet and creep checks
    // below, which read r.booklet.
    r.booklet = r.booklet || r.signature > 0;
    // Tests the caller's o.pages_per_sheet, not r.n, which already holds the default 4 when
    // nothing was set.
    if (r.booklet && (o.pages_per_sheet != 0 || grid || o.orientation != BRISEL_AUTO))
        fail(error_kind::options,
             "booklet places two pages on each side of a landscape sheet: leave "
             "pages_per_sheet, columns, rows and orientation unset");
    if (r.booklet && (r.columns_first || r.bottom_to_top))
        fail(error_kind::options, "booklet places its pages in the order they are folded: leave "
                                  "columns_first and bottom_to_top unset");
    if (o.duplex < BRISEL_DUPLEX_NONE || o.duplex > BRISEL_DUPLEX_SHORT)
        fail(error_kind::options,
             "duplex must be BRISEL_DUPLEX_NONE (0), BRISEL_DUPLEX_LONG (1) or "
             "BRISEL_DUPLEX_SHORT (2) (got %d)",
             o.duplex);
    r.duplex = o.duplex == BRISEL_DUPLEX_LONG    ? duplex_flip::long_edge
               : o.duplex == BRISEL_DUPLEX_SHORT ? duplex_flip::short_edge
                                                 : duplex_flip::none;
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
    // An unset paper leaves both sides at 0, so the sheet takes the first page's size.
    if (o.paper && *o.paper && !parse_paper(o.paper, r.paper_w, r.paper_h))
        fail(error_kind::options,
             "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive (also "
             "spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such as "
             "210x297mm (got '%s')",
             o.paper);
    r.margin = length("margin", o.margin);
    r.gutter = length("gutter", o.gutter);
    r.border = length("border", o.border);
    r.border_fits_cells = true;
    // An empty selection names no page; only NULL stands for every page.
    if (o.pages)
        r.pages = parse_selection(o.pages);
    // The thread count is only checked here; the request has no field for it.
    if (o.threads < 0 || o.threads > max_threads_setting)
        fail(error_kind::options, "threads must be 0 (as many as the cores) to %d (got %d)",
             max_threads_setting, o.threads);
    return r;
}

// Settings are checked before the document is looked at, so a bad setting is reported first. The
// inner call picks the overload that takes a layout_request.
sheet_layout make_layout(const doc &d, const nup_options &o)
{
    return make_layout(d, creation_request(o));
}
