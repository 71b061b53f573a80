// The output file image.
#include "assemble.h"

#include "carry.h"
#include "error.h"
#include "extras.h"
#include "forms.h"
#include "sheets.h"

#include <cstdio>

namespace
{

std::string num_text(int64_t v)
{
    return std::to_string(v);
}

// Header, catalog and page tree root.
void write_head(const sheet_layout &layout, const carry_map &map, const std::string &catalog_more,
                file_image &image, std::vector<int64_t> &offsets)
{
    image.put({"%PDF-1.4\n", "%\xE2\xE3\xCF\xD3\n"});
    offsets[1] = static_cast<int64_t>(image.size());
    std::string oc;
    if (!map.oc_properties.empty())
        oc = " /OCProperties " + map.oc_properties;
    image.put({"1 0 obj\n<< /Type /Catalog /Pages 2 0 R", oc, catalog_more, " >>\nendobj\n"});
    offsets[2] = static_cast<int64_t>(image.size());
    std::string kids;
    for (int64_t s = 0; s < layout.sheet_count; s++) {
        if (s > 0)
            kids += ' ';
        kids += num_text(3 + s * (layout.n + 2)) + " 0 R";
    }
    image.put({"2 0 obj\n<< /Type /Pages /Count ", num_text(layout.sheet_count), " /Kids [", kids,
               "]>>\nendobj\n"});
}

// Cross-reference table and trailer.
void write_tail(file_image &image, const std::vector<int64_t> &offsets, int64_t info)
{
    int64_t xref = static_cast<int64_t>(image.size());
    int64_t size = static_cast<int64_t>(offsets.size());
    std::string table = "xref\n0 " + num_text(size) + "\n0000000000 65535 f \n";
    table.reserve(table.size() + 20 * static_cast<size_t>(size));
    char entry[32];
    for (int64_t i = 1; i < size; i++) {
        int64_t at = offsets[static_cast<size_t>(i)];
        if (at >= 0)
            snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(at));
        else
            snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        table += entry;
    }
    image.put({table, "trailer\n<< /Size ", num_text(size), " /Root 1 0 R",
               info > 0 ? " /Info " + num_text(info) + " 0 R" : "", " >>\nstartxref ",
               num_text(xref), "\n%%EOF\n"});
}

} // namespace

buffer assemble(const doc &d, const sheet_layout &layout, const sheet_settings &settings)
{
    return assemble_image(d, layout, settings).flatten();
}

file_image assemble_image(const doc &d, const sheet_layout &layout, const sheet_settings &settings)
{
    // Object numbers: catalog 1, page tree 2, then per sheet its page, its
    // forms and its content stream, then the carried objects, then what the
    // options call adds beyond page content.
    extras_plan plan = plan_extras(d, layout, settings.extras);
    carry_map carry = collect_carried(d, 3 + layout.sheet_count * (layout.n + 2), plan.roots);
    int64_t carried_end = carry.first_num + static_cast<int64_t>(carry.old_num.size());
    number_extras(d, layout, carry, plan, carried_end);
    std::vector<int64_t> offsets(static_cast<size_t>(carried_end + plan.count), -1);
    file_image image;
    image.reserve_more(1u << 20);
    write_head(layout, carry, catalog_extras(plan), image, offsets);
    buffer content;
    shown_forms shown;
    for (int64_t s = 0; s < layout.sheet_count; s++) {
        const sheet_extras *extras = static_cast<size_t>(s) < plan.sheets.size()
                                         ? &plan.sheets[static_cast<size_t>(s)]
                                         : nullptr;
        if (!write_sheet(d, layout, s, image, offsets, carry, content, shown, settings, extras))
            fail("failed to build output (damaged page tree or content)");
    }
    write_carried_objects(d, carry, image, offsets);
    write_extras(d, layout, carry, plan, image, offsets);
    write_tail(image, offsets, plan.info);
    return image;
}
