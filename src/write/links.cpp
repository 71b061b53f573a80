// SPDX-License-Identifier: Apache-2.0
// Links on the sheets, and where links and outline items lead.
#include "links.h"

#include "numbering.h"
#include "read/value.h"

#include <algorithm>

namespace
{

// Where a and b overlap; x1 <= x0 or y1 <= y0 when they do not.
rect overlap(const rect &a, const rect &b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

} // namespace

void plan_link(const doc &d, const destination_lookup &lookup, const annotation &a,
               int64_t page_index, int64_t sheet, const pageinfo &page, const cell_place &place,
               cell_links &links, carry_roots &roots)
{
    // A link is followed only where a screen shows it.
    page_link link;
    if (!shown(a, annotation_view::screen) || !link_of(lookup, a, link, page_index) ||
        link.target.kind == target_kind::none)
        return;
    // Cut to the page's box, as its drawing is, so that it does not reach
    // over the next cell; quadrilaterals go with a cut.
    rect box{page.box[0], page.box[1], page.box[2], page.box[3]};
    rect area = overlap(link.area, box);
    if (area.x1 <= area.x0 || area.y1 <= area.y0)
        return;
    bool cut = area.x0 != link.area.x0 || area.y0 != link.area.y0 || area.x1 != link.area.x1 ||
               area.y1 != link.area.y1;
    matrix to_sheet = page_to_sheet(page, place);
    rect on_sheet = bounds(to_sheet, area);
    if (place.clipped) {
        // Where the page is cut on its sheet, so is its link.
        rect shown = overlap(on_sheet, place.clip);
        if (shown.x1 <= shown.x0 || shown.y1 <= shown.y0)
            return;
        cut = cut || shown.x0 != on_sheet.x0 || shown.y0 != on_sheet.y0 ||
              shown.x1 != on_sheet.x1 || shown.y1 != on_sheet.y1;
        on_sheet = shown;
    }
    cell_link &placed = links.emplace_back();
    placed.sheet = sheet;
    placed.area = on_sheet;
    placed.target = link.target;
    const value *looks[] = {&a.border, &a.border_style, &a.colour, &a.highlight};
    static_assert(std::size(looks) == std::size(link_look_keys));
    for (size_t k = 0; k < std::size(looks); k++) {
        value v = resolve(d, *looks[k]);
        if (v.kind != value_kind::none && v.kind != value_kind::null)
            placed.looks[k] = slice(v.text, v.start, v.end);
    }
    for (size_t q = 0; !cut && q + 1 < link.quad_points.size(); q += 2) {
        point p = apply(to_sheet, {link.quad_points[q], link.quad_points[q + 1]});
        placed.quad_points.push_back(p.x);
        placed.quad_points.push_back(p.y);
    }
    carry_target(link.target, roots);
}

void carry_target(const link_target &target, carry_roots &roots)
{
    if (target.kind == target_kind::internal || target.kind == target_kind::none)
        return;
    if (target.action_num > 0)
        roots.objects.push_back(target.action_num);
    else
        roots.texts.push_back(slice(target.action.text, target.action.start, target.action.end));
}

std::unordered_map<int64_t, int64_t> first_cells(const doc &d, const sheet_layout &layout)
{
    std::unordered_map<int64_t, int64_t> first;
    for (size_t i = 0; i < layout.cell_pages.size(); i++)
        if (layout.cell_pages[i] >= 0)
            first.try_emplace(d.pages[static_cast<size_t>(layout.cell_pages[i])].num,
                              static_cast<int64_t>(i));
    return first;
}

void append_target_entry(std::string &out, const doc &d, const sheet_layout &layout,
                         const carry_map &map, const std::unordered_map<int64_t, int64_t> &first,
                         const link_target &target)
{
    if (target.kind == target_kind::internal) {
        const destination &dest = target.dest;
        if (dest.page < 0 || dest.page >= static_cast<int64_t>(d.pages.size()))
            return;
        auto at = first.find(d.pages[static_cast<size_t>(dest.page)].num);
        if (at == first.end())
            return;
        int64_t cell = at->second;
        const pageinfo &page =
            d.pages[static_cast<size_t>(layout.cell_pages[static_cast<size_t>(cell)])];
        cell_place place;
        if (!place_planned(layout, cell, page, place))
            return;
        std::string &entry = out;
        entry += " /Dest [";
        entry += std::to_string(sheet_page_num(layout, cell / layout.n));
        entry += " 0 R";
        matrix to_sheet = page_to_sheet(page, place);
        rect box{page.box[0], page.box[1], page.box[2], page.box[3]};
        auto fit_r = [&](const rect &r) {
            entry += " /FitR";
            for (double x : {r.x0, r.y0, r.x1, r.y1}) {
                entry += ' ';
                append_num(entry, x);
            }
            entry += ']';
        };
        // The upper left corner of the view the input names, its missing
        // coordinate that of the page's box, kept within the box so that it
        // stays in the cell; the zoom is the viewer's.
        auto xyz = [&](double left, double top) {
            point p = apply(to_sheet,
                            {std::clamp(left, box.x0, box.x1), std::clamp(top, box.y0, box.y1)});
            entry += " /XYZ ";
            append_num(entry, p.x);
            entry += ' ';
            append_num(entry, p.y);
            entry += " null]";
        };
        const double *a = dest.args;
        const bool *given = dest.given;
        switch (dest.view) {
        case view_kind::xyz:
            if (given[0] || given[1])
                return xyz(given[0] ? a[0] : box.x0, given[1] ? a[1] : box.y1);
            break;
        case view_kind::fit_h:
        case view_kind::fit_bh:
            if (given[0])
                return xyz(box.x0, a[0]);
            break;
        case view_kind::fit_v:
        case view_kind::fit_bv:
            if (given[0])
                return xyz(a[0], box.y1);
            break;
        case view_kind::fit_r:
            if (given[0] && given[1] && given[2] && given[3]) {
                rect r = overlap({std::min(a[0], a[2]), std::min(a[1], a[3]), std::max(a[0], a[2]),
                                  std::max(a[1], a[3])},
                                 box);
                if (r.x1 > r.x0 && r.y1 > r.y0)
                    return fit_r(bounds(to_sheet, r));
            }
            break;
        default:
            break;
        }
        return fit_r({place.frame_x, place.frame_y, place.frame_x + place.frame_w,
                      place.frame_y + place.frame_h});
    }
    if (target.kind == target_kind::none)
        return;
    if (target.action_num > 0) {
        if (int64_t num = carried_num(map, target.action_num); num >= 0) {
            out += " /A ";
            out += std::to_string(num);
            out += " 0 R";
        }
        return;
    }
    const value &a = target.action;
    out += " /A ";
    out += carried_value(slice(a.text, a.start, a.end), map, target.strings);
}

void write_links(const cell_links &links, std::string_view entries, const carry_map &map,
                 int64_t first_num, packed_objects &packed)
{
    // The looks of a manual's links are a few values given over and over:
    // each distinct one is carried once.
    std::unordered_map<std::string_view, std::string> carried_looks;
    int64_t num = first_num;
    std::string &out = packed.texts;
    // A link takes about this much; grown once rather than by doubling.
    constexpr size_t link_text_size = 160;
    out.reserve(out.size() + links.size() * link_text_size);
    packed.nums.reserve(packed.nums.size() + links.size());
    packed.ends.reserve(packed.ends.size() + links.size());
    for (const cell_link &link : links) {
        out += "<< /Type /Annot /Subtype /Link /Rect ";
        append_rect(out, link.area);
        // Shown as the input shows it, with its border, colour and
        // highlighting, or their defaults where it gives none.
        for (size_t k = 0; k < std::size(link_look_keys); k++) {
            if (link.looks[k].empty())
                continue;
            auto [at, added] = carried_looks.try_emplace(as_text(link.looks[k]));
            if (added)
                at->second = carried_value(link.looks[k], map);
            out += " /";
            out += link_look_keys[k];
            out += ' ';
            out += at->second;
        }
        if (!link.quad_points.empty()) {
            out += " /QuadPoints [";
            for (size_t k = 0; k < link.quad_points.size(); k++) {
                if (k)
                    out += ' ';
                append_num(out, link.quad_points[k]);
            }
            out += ']';
        }
        out += entries.substr(link.entry_start, link.entry_end - link.entry_start);
        out += " >>";
        packed.add_appended(num++);
    }
}
