// SPDX-License-Identifier: Apache-2.0
// Beyond page content: the plan that reads, numbers and writes the
// annotations drawn, the links, the outline and the information.
#include "extras.h"

#include <unordered_map>

// Runs everything beyond page content in three stages. Planning reads the input and gathers in
// plan.roots what must be carried; numbering, which needs the resulting carry_map, drops links
// that lead nowhere in the output and gives out object numbers; writing then produces the objects
// and the catalog's entries from the finished plan. The numbers run without gaps from first_num:
// made appearances, links, the outline's root and items, and the information. Writing relies on
// that same order, so the two must change together.
extras_plan plan_extras(const doc &d, const sheet_layout &layout, const extras_settings &settings)
{
    extras_plan plan;
    plan.settings = settings;
    if (settings.info)
        plan.info_values = read_document_info(d);
    if (!settings.annotations && !settings.links && !settings.outlines)
        return plan;
    destination_lookup lookup = make_destination_lookup(d);
    form_defaults form = read_form_defaults(d);
    // A page's annotations are read once, however many cells show it, and
    // the appearances made for its fields made once; they are kept until
    // the last cell that shows the page, so that only a few pages' are
    // held at a time, and their storage then serves the next page.
    std::unordered_map<int64_t, page_read> read;
    page_read spare;
    // Counted by the page's object number rather than its index, since entries of d.pages that
    // share an object also share what is read.
    std::unordered_map<int64_t, int64_t> cells_left;
    for (int64_t page : layout.cell_pages)
        if (page >= 0)
            cells_left[d.pages[static_cast<size_t>(page)].num]++;
    for (size_t i = 0; i < layout.cell_pages.size(); i++) {
        if (layout.cell_pages[i] < 0 || (!settings.annotations && !settings.links))
            continue;
        const pageinfo &page = d.pages[static_cast<size_t>(layout.cell_pages[i])];
        auto [at, added] = read.try_emplace(page.num);
        page_read &r = at->second;
        if (added) {
            // The vectors of a finished page are taken over, so their storage is used again.
            r = std::move(spare);
            read_page_for_cells(d, page, layout.cell_pages[i] + 1, form, settings, plan.made,
                                plan.roots, r);
        }
        cell_place place;
        if (!r.annotations.empty() && place_planned(layout, static_cast<int64_t>(i), page, place)) {
            // Cells fill the sheets in order: with 4 to a sheet, cell 9 is on sheet 9 / 4 = 2,
            // counted from 0.
            int64_t sheet = static_cast<int64_t>(i / static_cast<size_t>(layout.n));
            for (size_t k = 0; k < r.annotations.size(); k++) {
                const annotation &a = r.annotations[k];
                plan_drawing(a, r.made[k], settings, sheet, page, place, plan.drawings, plan.roots);
                if (settings.links)
                    plan_link(d, lookup, a, layout.cell_pages[i], sheet, page, place, plan.links,
                              plan.roots);
            }
        }
        // Counted down even when nothing was placed, or the page would be held to the end. A page
        // in three cells goes 2, 1, 0 and is released at the third; r is moved from before the
        // erase, which ends its life.
        if (--cells_left[page.num] == 0) {
            spare = std::move(r);
            read.erase(at);
        }
    }
    if (settings.outlines) {
        plan.tree = read_outline(lookup);
        for (const outline_item &item : plan.tree.items)
            carry_target(item.target, plan.roots);
    }
    return plan;
}

void number_extras(const doc &d, const sheet_layout &layout, const carry_map &map,
                   extras_plan &plan, int64_t first_num)
{
    // A link to a page the output does not show is left out.
    plan.first_cell = first_cells(d, layout);
    for (cell_link &link : plan.links) {
        // The links' entries share one string and are kept as offsets, which stay valid while it
        // grows.
        link.entry_start = plan.link_entries.size();
        append_target_entry(plan.link_entries, d, layout, map, plan.first_cell, link.target);
        link.entry_end = plan.link_entries.size();
    }
    // An empty range means that no target was written. Such links go before numbering, so that
    // they take no numbers; the string itself is untouched and the other offsets still hold.
    std::erase_if(plan.links,
                  [](const cell_link &link) { return link.entry_end == link.entry_start; });
    // One entry per sheet has to exist before the drawings and links below index into it.
    plan.sheets.assign(static_cast<size_t>(layout.sheet_count), {});
    plan.first_num = first_num;
    draw_on_sheets(plan.drawings, map, first_num, plan.sheets);
    // With first_num 200, 3 appearances, 2 links, 5 outline items and the information: links take
    // 203 and 204, the outline's root 205, its items 206 to 210, the information 211, and count is
    // 12.
    int64_t next = first_num + static_cast<int64_t>(plan.made.size());
    for (const cell_link &link : plan.links)
        plan.sheets[static_cast<size_t>(link.sheet)].links.push_back(next++);
    if (!plan.tree.items.empty()) {
        plan.outline_root = next;
        next += 1 + static_cast<int64_t>(plan.tree.items.size());
    }
    if (plan.settings.info)
        plan.info = next++;
    plan.count = next - first_num;
}

std::string catalog_extras(const extras_plan &plan)
{
    std::string out;
    if (plan.outline_root > 0) {
        out += " /Outlines " + std::to_string(plan.outline_root) + " 0 R";
        // Asked for only when the input did so and an outline is written, so that no empty panel
        // opens.
        if (plan.tree.page_mode == "UseOutlines")
            out += " /PageMode /UseOutlines";
    }
    if (plan.settings.info && !plan.info_values.lang.empty())
        out += " /Lang " + literal_string(plan.info_values.lang);
    return out;
}

void write_extras(const doc &d, const sheet_layout &layout, const carry_map &map,
                  const extras_plan &plan, file_image &image, std::vector<int64_t> &offsets,
                  packed_objects &packed)
{
    // These are streams and stand in image as objects of their own, with offsets; the dictionaries
    // after them go into packed.
    write_made_appearances(plan.made, map, plan.first_num, image, offsets);
    write_links(plan.links, plan.link_entries, map,
                plan.first_num + static_cast<int64_t>(plan.made.size()), packed);
    if (plan.outline_root > 0)
        write_outline(d, layout, map, plan.first_cell, plan.tree, plan.outline_root, packed);
    if (plan.info > 0)
        write_document_info(plan.info_values, plan.info, packed);
}
