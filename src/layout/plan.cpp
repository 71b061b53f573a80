// The plan of a run: which page each cell of each side shows, and how.
#include "plan.h"

#include "geometry.h"

#include <algorithm>

namespace
{

// The padded page counts of a booklet's signatures, first to last.
std::vector<int64_t> signature_sizes(int64_t count, int signature)
{
    int64_t whole = signature > 0 ? signature : (count + 3) / 4 * 4;
    std::vector<int64_t> sizes;
    for (int64_t left = count; left > 0; left -= whole)
        sizes.push_back(std::min(whole, (left + 3) / 4 * 4));
    return sizes;
}

// The creep of the sheets of a booklet: for each side, how far its pages
// move toward the fold.
std::vector<double> creep_of_sides(int64_t count, int signature, double creep)
{
    std::vector<double> shifts;
    for (int64_t size : signature_sizes(count, signature)) {
        int64_t sheets = size / 4;
        for (int64_t i = 0; i < sheets; i++) {
            double shift = sheets > 1 ? creep * static_cast<double>(i) / (sheets - 1) : 0;
            shifts.push_back(shift); // front
            shifts.push_back(shift); // back
        }
    }
    return shifts;
}

rect mirrored(const rect &r, double w, double h)
{
    return {w - r.x1, h - r.y1, w - r.x0, h - r.y0};
}

// How far a crop mark may run from (x, y) in direction (dx, dy) before it
// meets the sheet's edge or a page other than its own: at most `reach`.
double free_run(double x, double y, int dx, int dy, double reach, double w, double h,
                const std::vector<rect> &pages, size_t own)
{
    // Half the line's width: a page nearer than that to the line is under it.
    constexpr double half_line = 0.125;
    double run = reach;
    if (dx < 0)
        run = std::min(run, x);
    if (dx > 0)
        run = std::min(run, w - x);
    if (dy < 0)
        run = std::min(run, y);
    if (dy > 0)
        run = std::min(run, h - y);
    for (size_t k = 0; k < pages.size(); k++) {
        if (k == own)
            continue;
        const rect &p = pages[k];
        if (dx != 0) {
            if (y < p.y0 - half_line || y > p.y1 + half_line)
                continue;
            if (dx < 0 && p.x0 < x)
                run = std::min(run, std::max(0.0, x - p.x1));
            if (dx > 0 && p.x1 > x)
                run = std::min(run, std::max(0.0, p.x0 - x));
        } else {
            if (x < p.x0 - half_line || x > p.x1 + half_line)
                continue;
            if (dy < 0 && p.y0 < y)
                run = std::min(run, std::max(0.0, y - p.y1));
            if (dy > 0 && p.y1 > y)
                run = std::min(run, std::max(0.0, p.y0 - y));
        }
    }
    return run;
}

// The crop marks of one side: at each corner of each page shown, two lines
// that continue its edges outward from 3 pt to 15 pt beyond the corner, cut
// where the sheet's edge or another page comes nearer.
std::vector<mark_line> side_marks(const doc &d, const sheet_layout &layout, const side &s)
{
    constexpr double gap = 3, reach = 15;
    std::vector<rect> pages;
    for (const placement &at : s.placements) {
        cell_place place;
        if (at.page < 0 || !place_page(layout, at, d.pages[static_cast<size_t>(at.page)], place))
            continue;
        rect shown{place.frame_x, place.frame_y, place.frame_x + place.frame_w,
                   place.frame_y + place.frame_h};
        if (place.clipped)
            shown = {std::max(shown.x0, place.clip.x0), std::max(shown.y0, place.clip.y0),
                     std::min(shown.x1, place.clip.x1), std::min(shown.y1, place.clip.y1)};
        if (shown.x1 > shown.x0 && shown.y1 > shown.y0)
            pages.push_back(shown);
    }
    std::vector<mark_line> marks;
    for (size_t k = 0; k < pages.size(); k++) {
        const rect &p = pages[k];
        for (double x : {p.x0, p.x1})
            for (double y : {p.y0, p.y1}) {
                int out_x = x == p.x0 ? -1 : 1;
                int out_y = y == p.y0 ? -1 : 1;
                double run =
                    free_run(x, y, out_x, 0, reach, layout.sheet_w, layout.sheet_h, pages, k);
                if (run > gap)
                    marks.push_back({x + out_x * gap, y, x + out_x * run, y});
                run = free_run(x, y, 0, out_y, reach, layout.sheet_w, layout.sheet_h, pages, k);
                if (run > gap)
                    marks.push_back({x, y + out_y * gap, x, y + out_y * run});
            }
    }
    return marks;
}

} // namespace

std::vector<int64_t> booklet_order(const std::vector<int64_t> &pages, int signature)
{
    std::vector<int64_t> order;
    int64_t start = 0;
    for (int64_t padded : signature_sizes(static_cast<int64_t>(pages.size()), signature)) {
        int64_t count = std::min(padded, static_cast<int64_t>(pages.size()) - start);
        auto page = [&](int64_t number) {
            return number <= count ? pages[start + number - 1] : -1;
        };
        for (int64_t sheet = 0; sheet < padded / 4; sheet++) {
            // Front: the last page still unplaced on the left, the first on
            // the right; back: the next two, the other way round.
            order.push_back(page(padded - 2 * sheet));
            order.push_back(page(1 + 2 * sheet));
            order.push_back(page(2 + 2 * sheet));
            order.push_back(page(padded - 1 - 2 * sheet));
        }
        start += count;
    }
    return order;
}

void make_plan(const doc &d, sheet_layout &layout, const layout_request &r,
               std::vector<int64_t> pages)
{
    int64_t count = static_cast<int64_t>(pages.size());
    layout.cell_pages = r.booklet ? booklet_order(pages, r.signature) : std::move(pages);
    layout.sheet_count = (static_cast<int64_t>(layout.cell_pages.size()) + layout.n - 1) / layout.n;
    layout.paper_sheets = r.booklet || r.duplex != duplex_flip::none ? (layout.sheet_count + 1) / 2
                                                                     : layout.sheet_count;
    std::vector<double> creep;
    if (r.booklet && r.creep > 0)
        creep = creep_of_sides(count, r.signature, r.creep);
    bool landscape = layout.sheet_w > layout.sheet_h;
    bool turn_backs = (landscape && r.duplex == duplex_flip::long_edge) ||
                      (!landscape && r.duplex == duplex_flip::short_edge);
    layout.sides.resize(static_cast<size_t>(layout.sheet_count));
    for (size_t s = 0; s < layout.sides.size(); s++) {
        side &here = layout.sides[s];
        for (int j = 0; j < layout.n; j++) {
            size_t at = s * static_cast<size_t>(layout.n) + static_cast<size_t>(j);
            placement p;
            p.page = at < layout.cell_pages.size() ? layout.cell_pages[at] : -1;
            p.cell = grid_cell(layout, j);
            if (p.page >= 0 && r.rotate_to_fit) {
                // A page turned when its shape crosses the cell's and the
                // turn shows it larger; a square page keeps its way up.
                const pageinfo &page = d.pages[static_cast<size_t>(p.page)];
                if (page_scale(layout, page, 90) > page_scale(layout, page, 0))
                    p.turn = 90;
            }
            if (p.page >= 0 && layout.actual_size &&
                page_scale(layout, d.pages[static_cast<size_t>(p.page)], p.turn) < 1)
                layout.shrunk_pages++;
            if (!creep.empty()) {
                // Toward the fold, each page kept to its half of the sheet.
                double fold = 0.5 * layout.sheet_w;
                bool left = p.cell.x0 < fold;
                p.shift_x = (left ? 1 : -1) * creep[s];
                p.clipped = true;
                p.clip = left ? rect{0, 0, fold, layout.sheet_h}
                              : rect{fold, 0, layout.sheet_w, layout.sheet_h};
            }
            if (turn_backs && s % 2 == 1) {
                p.cell = mirrored(p.cell, layout.sheet_w, layout.sheet_h);
                p.clip = mirrored(p.clip, layout.sheet_w, layout.sheet_h);
                p.shift_x = -p.shift_x;
                p.shift_y = -p.shift_y;
                p.turn = (p.turn + 180) % 360;
            }
            here.placements.push_back(p);
        }
        if (r.marks)
            here.marks = side_marks(d, layout, here);
    }
}
