// Beyond page content: annotations drawn, links, the outline, information.
#include "extras.h"

#include "error.h"
#include "markup.h"
#include "read/value.h"

#include <algorithm>
#include <unordered_map>

namespace
{

std::string matrix_text(const matrix &m)
{
    return fmt_num(m.a) + " " + fmt_num(m.b) + " " + fmt_num(m.c) + " " + fmt_num(m.d) + " " +
           fmt_num(m.e) + " " + fmt_num(m.f);
}

std::string rect_text(const rect &r)
{
    return "[" + fmt_num(r.x0) + " " + fmt_num(r.y0) + " " + fmt_num(r.x1) + " " + fmt_num(r.y1) +
           "]";
}

// Where a and b overlap; x1 <= x0 or y1 <= y0 when they do not.
rect overlap(const rect &a, const rect &b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int64_t sheet_page_num(const sheet_layout &layout, int64_t sheet)
{
    return 3 + sheet * (layout.n + 2);
}

// The first cell of the output that shows each page object.
std::unordered_map<int64_t, int64_t> first_cells(const doc &d, const sheet_layout &layout)
{
    std::unordered_map<int64_t, int64_t> first;
    for (size_t i = 0; i < layout.cell_pages.size(); i++)
        if (layout.cell_pages[i] >= 0)
            first.try_emplace(d.pages[static_cast<size_t>(layout.cell_pages[i])].num,
                              static_cast<int64_t>(i));
    return first;
}

// Where a target leads in the output, as the entry that says so: " /Dest
// [...]" for a page shown (the view of its first cell: the point or the
// area the input gives, else the whole cell), " /A ..." for an action kept;
// empty when it leads nowhere in the output.
std::string target_entry(const doc &d, const sheet_layout &layout, const carry_map &map,
                         const std::unordered_map<int64_t, int64_t> &first,
                         const link_target &target)
{
    if (target.kind == target_kind::internal) {
        const destination &dest = target.dest;
        if (dest.page < 0 || dest.page >= static_cast<int64_t>(d.pages.size()))
            return {};
        auto at = first.find(d.pages[static_cast<size_t>(dest.page)].num);
        if (at == first.end())
            return {};
        int64_t cell = at->second;
        const pageinfo &page =
            d.pages[static_cast<size_t>(layout.cell_pages[static_cast<size_t>(cell)])];
        cell_place place;
        if (!place_planned(layout, cell, page, place))
            return {};
        std::string sheet = std::to_string(sheet_page_num(layout, cell / layout.n)) + " 0 R";
        matrix to_sheet = page_to_sheet(page, place);
        rect box{page.box[0], page.box[1], page.box[2], page.box[3]};
        auto fit_r = [&](const rect &r) {
            return " /Dest [" + sheet + " /FitR " + fmt_num(r.x0) + " " + fmt_num(r.y0) + " " +
                   fmt_num(r.x1) + " " + fmt_num(r.y1) + "]";
        };
        // The upper left corner of the view the input names, its missing
        // coordinate that of the page's box, kept within the box so that it
        // stays in the cell; the zoom is the viewer's.
        auto xyz = [&](double left, double top) {
            point p = apply(to_sheet,
                            {std::clamp(left, box.x0, box.x1), std::clamp(top, box.y0, box.y1)});
            return " /Dest [" + sheet + " /XYZ " + fmt_num(p.x) + " " + fmt_num(p.y) + " null]";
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
        return {};
    if (target.action_num > 0) {
        int64_t num = carried_num(map, target.action_num);
        return num < 0 ? std::string() : " /A " + std::to_string(num) + " 0 R";
    }
    const value &a = target.action;
    return " /A " + carried_value(slice(a.text, a.start, a.end), map, target.strings);
}

// What an action kept needs carried: its object, or what it refers to.
void carry_target(const link_target &target, carry_roots &roots)
{
    if (target.kind == target_kind::internal || target.kind == target_kind::none)
        return;
    if (target.action_num > 0)
        roots.objects.push_back(target.action_num);
    else
        roots.texts.push_back(slice(target.action.text, target.action.start, target.action.end));
}

} // namespace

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
    // the appearances made for its fields made once.
    struct page_read {
        std::vector<annotation> annotations;
        std::vector<int64_t> made; // per annotation: its made appearance, or -1
    };
    std::unordered_map<int64_t, page_read> read;
    for (size_t i = 0; i < layout.cell_pages.size(); i++) {
        if (layout.cell_pages[i] < 0 || (!settings.annotations && !settings.links))
            continue;
        const pageinfo &page = d.pages[static_cast<size_t>(layout.cell_pages[i])];
        auto [at, added] = read.try_emplace(page.num);
        page_read &r = at->second;
        if (added) {
            r.annotations = page_annotations(d, page);
            for (annotation &a : r.annotations) {
                made_appearance made;
                bool making = settings.annotations && shown(a, settings.view) &&
                              (make_field_appearance(d, page, form, a, made) ||
                               make_markup_appearance(d, page, a, made));
                r.made.push_back(making ? static_cast<int64_t>(plan.made.size()) : -1);
                // Links show through the sheet's own; any other shown with
                // nothing to draw is missed.
                if (settings.annotations && shown(a, settings.view) && !making &&
                    a.appearance <= 0 && a.subtype != "Link")
                    warn("a %s annotation on page %lld left out: it has no appearance that can "
                         "be drawn",
                         a.subtype.empty() ? "nameless" : a.subtype.c_str(),
                         static_cast<long long>(layout.cell_pages[i] + 1));
                if (making) {
                    if (made.resources.kind == value_kind::dict)
                        plan.roots.texts.push_back(
                            slice(made.resources.text, made.resources.start, made.resources.end));
                    plan.made.push_back(std::move(made));
                }
            }
        }
        cell_place place;
        if (r.annotations.empty() || !place_planned(layout, static_cast<int64_t>(i), page, place))
            continue;
        int64_t sheet = static_cast<int64_t>(i / static_cast<size_t>(layout.n));
        matrix to_sheet = page_to_sheet(page, place);
        rect box{page.box[0], page.box[1], page.box[2], page.box[3]};
        for (size_t k = 0; k < r.annotations.size(); k++) {
            const annotation &a = r.annotations[k];
            bool making = r.made[k] >= 0;
            if (making || (settings.annotations && drawn(a, settings.view))) {
                plan.drawings.push_back({sheet, to_sheet, box, a.placement,
                                         making ? 0 : a.appearance, r.made[k], a.optional_content,
                                         place.clipped, place.clip});
                if (!making) {
                    plan.roots.objects.push_back(a.appearance);
                    plan.roots.forms.push_back(a.appearance);
                }
                if (a.optional_content > 0)
                    plan.roots.objects.push_back(a.optional_content);
            }
            // A link is followed only where a screen shows it.
            page_link link;
            if (settings.links && shown(a, annotation_view::screen) &&
                link_of(lookup, a, link, layout.cell_pages[i]) &&
                link.target.kind != target_kind::none) {
                // Cut to the page's box, as its drawing is, so that it does
                // not reach over the next cell; quadrilaterals go with a cut.
                rect area = overlap(link.area, box);
                if (area.x1 <= area.x0 || area.y1 <= area.y0)
                    continue;
                bool cut = area.x0 != link.area.x0 || area.y0 != link.area.y0 ||
                           area.x1 != link.area.x1 || area.y1 != link.area.y1;
                rect on_sheet = bounds(to_sheet, area);
                if (place.clipped) {
                    // Where the page is cut on its sheet, so is its link.
                    rect shown = overlap(on_sheet, place.clip);
                    if (shown.x1 <= shown.x0 || shown.y1 <= shown.y0)
                        continue;
                    cut = cut || shown.x0 != on_sheet.x0 || shown.y0 != on_sheet.y0 ||
                          shown.x1 != on_sheet.x1 || shown.y1 != on_sheet.y1;
                    on_sheet = shown;
                }
                cell_link placed{sheet, on_sheet, {}, link.target, {}, {}};
                for (auto [key, look] :
                     {std::pair{"Border", &a.border}, std::pair{"BS", &a.border_style},
                      std::pair{"C", &a.colour}, std::pair{"H", &a.highlight}}) {
                    value v = resolve(d, *look);
                    if (v.kind != value_kind::none && v.kind != value_kind::null)
                        placed.looks.emplace_back(key, v);
                }
                for (size_t q = 0; !cut && q + 1 < link.quad_points.size(); q += 2) {
                    point p = apply(to_sheet, {link.quad_points[q], link.quad_points[q + 1]});
                    placed.quad_points.push_back(p.x);
                    placed.quad_points.push_back(p.y);
                }
                carry_target(link.target, plan.roots);
                plan.links.push_back(std::move(placed));
            }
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
    for (cell_link &link : plan.links)
        link.entry = target_entry(d, layout, map, plan.first_cell, link.target);
    std::erase_if(plan.links, [](const cell_link &link) { return link.entry.empty(); });
    plan.sheets.assign(static_cast<size_t>(layout.sheet_count), {});
    plan.first_num = first_num;
    int64_t next = first_num + static_cast<int64_t>(plan.made.size());
    std::vector<int> named(static_cast<size_t>(layout.sheet_count), 0);
    std::vector<int> oc_named(static_cast<size_t>(layout.sheet_count), 0);
    for (const cell_drawing &c : plan.drawings) {
        int64_t num = c.made >= 0 ? first_num + c.made : carried_num(map, c.appearance);
        if (num < 0)
            continue;
        sheet_extras &s = plan.sheets[static_cast<size_t>(c.sheet)];
        std::string name = "/A" + std::to_string(named[static_cast<size_t>(c.sheet)]++);
        s.xobjects += " " + name + " " + std::to_string(num) + " 0 R";
        // Drawn only where its optional content is shown, as the viewer
        // would show it.
        std::string begin, end;
        if (int64_t oc = c.optional_content > 0 ? carried_num(map, c.optional_content) : -1;
            oc >= 0) {
            std::string oc_name = "/OC" + std::to_string(oc_named[static_cast<size_t>(c.sheet)]++);
            s.properties += " " + oc_name + " " + std::to_string(oc) + " 0 R";
            begin = "/OC " + oc_name + " BDC ";
            end = " EMC";
        }
        // Clipped to the page's box, as the page's own drawing is.
        if (c.cut)
            begin += "q " + fmt_num(c.cut_area.x0) + " " + fmt_num(c.cut_area.y0) + " " +
                     fmt_num(c.cut_area.x1 - c.cut_area.x0) + " " +
                     fmt_num(c.cut_area.y1 - c.cut_area.y0) + " re W n ";
        if (c.cut)
            end = " Q" + end;
        s.drawing += begin + "q " + matrix_text(c.to_sheet) + " cm " + fmt_num(c.clip.x0) + " " +
                     fmt_num(c.clip.y0) + " " + fmt_num(c.clip.x1 - c.clip.x0) + " " +
                     fmt_num(c.clip.y1 - c.clip.y0) + " re W n " + matrix_text(c.placement) +
                     " cm " + name + " Do Q" + end + "\n";
    }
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
    int64_t num = plan.first_num;
    for (const made_appearance &made : plan.made) {
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
        image.put({std::to_string(num++), " 0 obj\n"});
        std::string resources;
        if (made.resources.kind == value_kind::dict)
            resources =
                " /Resources " +
                carried_value(slice(made.resources.text, made.resources.start, made.resources.end),
                              map, made.strings);
        else if (!made.own_resources.empty())
            resources = " /Resources " + made.own_resources;
        image.put({"<< /Type /XObject /Subtype /Form /BBox ", rect_text(made.bbox), resources,
                   " /Length ", std::to_string(made.content.size()), " >>\nstream\n", made.content,
                   "\nendstream\nendobj\n"});
    }
    for (const cell_link &link : plan.links) {
        int64_t link_num = num++;
        std::string quads;
        if (!link.quad_points.empty()) {
            quads = " /QuadPoints [";
            for (size_t k = 0; k < link.quad_points.size(); k++)
                quads += (k ? " " : "") + fmt_num(link.quad_points[k]);
            quads += "]";
        }
        // Shown as the input shows it, with its border, colour and
        // highlighting, or their defaults where it gives none.
        std::string looks;
        for (const auto &[key, v] : link.looks)
            looks += std::string(" /") + std::string(key) + " " +
                     carried_value(slice(v.text, v.start, v.end), map);
        packed.add(link_num, {"<< /Type /Annot /Subtype /Link /Rect ", rect_text(link.area), looks,
                              quads, link.entry, " >>"});
    }
    if (plan.outline_root > 0) {
        const outline &tree = plan.tree;
        auto item_num = [&](int32_t i) { return plan.outline_root + 1 + i; };
        auto ref = [](int64_t n) { return std::to_string(n) + " 0 R"; };
        auto ends = [&](const std::vector<int32_t> &children) {
            return children.empty() ? std::string()
                                    : " /First " + ref(item_num(children.front())) + " /Last " +
                                          ref(item_num(children.back()));
        };
        packed.add(plan.outline_root,
                   {"<< /Type /Outlines", ends(tree.top),
                    tree.count ? " /Count " + std::to_string(tree.count) : "", " >>"});
        for (size_t i = 0; i < tree.items.size(); i++) {
            const outline_item &item = tree.items[i];
            std::string links;
            if (item.prev >= 0)
                links += " /Prev " + ref(item_num(item.prev));
            if (item.next >= 0)
                links += " /Next " + ref(item_num(item.next));
            std::string looks;
            if (item.count != 0)
                looks += " /Count " + std::to_string(item.count);
            if (item.has_color)
                looks += " /C [" + fmt_num(item.color[0]) + " " + fmt_num(item.color[1]) + " " +
                         fmt_num(item.color[2]) + "]";
            if (item.style != 0)
                looks += " /F " + std::to_string(item.style);
            packed.add(item_num(static_cast<int32_t>(i)),
                       {"<< /Title ", literal_string(text_string_1x(item.title)), " /Parent ",
                        ref(item.parent < 0 ? plan.outline_root : item_num(item.parent)), links,
                        ends(item.children), looks,
                        target_entry(d, layout, map, plan.first_cell, item.target), " >>"});
        }
    }
    if (plan.info > 0) {
        const document_info &i = plan.info_values;
        std::string entries;
        for (auto [key, text] :
             {std::pair{"Title", &i.title}, std::pair{"Author", &i.author},
              std::pair{"Subject", &i.subject}, std::pair{"Keywords", &i.keywords},
              std::pair{"Creator", &i.creator}, std::pair{"CreationDate", &i.creation_date},
              std::pair{"ModDate", &i.mod_date}})
            if (!text->empty())
                entries += std::string(" /") + key + " " + literal_string(text_string_1x(*text));
        packed.add(plan.info, {"<<", entries, " /Producer (brisel " BRISEL_VERSION ") >>"});
    }
}
