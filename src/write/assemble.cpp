// SPDX-License-Identifier: Apache-2.0
// The output file, from its header to its trailer.
#include "assemble.h"

#include "carry.h"
#include "codec/deflate.h"
#include "error.h"
#include "extras.h"
#include "forms.h"
#include "numbering.h"
#include "sheets.h"

#include <algorithm>
#include <cstdio>

namespace
{

std::string num_text(int64_t v)
{
    return std::to_string(v);
}

// Objects an object stream holds at most: a viewer reads a whole stream to
// reach one of them.
constexpr size_t objects_per_stream = 500;

// Where an object held by an object stream stands: the stream's number
// and its index there; stream 0 for the others.
struct member_place {
    int64_t stream = 0;
    int64_t index = 0;
};

// Header (PDF 1.5 where object streams follow), catalog and page tree root.
void write_head(const sheet_layout &layout, const carry_map &map, const std::string &catalog_more,
                bool object_streams, file_image &image, std::vector<int64_t> &offsets)
{
    image.put({object_streams ? "%PDF-1.5\n" : "%PDF-1.4\n", "%\xE2\xE3\xCF\xD3\n"});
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
        kids += num_text(sheet_page_num(layout, s)) + " 0 R";
    }
    image.put({"2 0 obj\n<< /Type /Pages /Count ", num_text(layout.sheet_count), " /Kids [", kids,
               "]>>\nendobj\n"});
}

std::string compressed(std::string_view data, deflate_speed speed = deflate_speed::normal)
{
    std::string out(zlib_bound(data.size()), '\0');
    out.resize(zlib_compress(as_bytes(data),
                             {reinterpret_cast<unsigned char *>(out.data()), out.size()}, speed));
    return out;
}

// The packed objects in object streams numbered from first_num on,
// compressed; members records where each object went.
void write_object_streams(const packed_objects &packed, int64_t first_num, file_image &image,
                          std::vector<int64_t> &offsets, std::vector<member_place> &members)
{
    for (size_t start = 0; start < packed.nums.size(); start += objects_per_stream) {
        size_t end = std::min(start + objects_per_stream, packed.nums.size());
        int64_t num = first_num + static_cast<int64_t>(start / objects_per_stream);
        std::string header, body;
        for (size_t i = start; i < end; i++) {
            size_t from = i ? packed.ends[i - 1] : 0;
            header +=
                num_text(packed.nums[i]) + " " + num_text(static_cast<int64_t>(body.size())) + " ";
            body.append(packed.texts, from, packed.ends[i] - from);
            body += '\n';
            members[static_cast<size_t>(packed.nums[i])] = {num, static_cast<int64_t>(i - start)};
        }
        // Many small objects: time matters more here than a few percent of
        // their size.
        std::string data = compressed(header + body, deflate_speed::fastest);
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
        image.put({num_text(num), " 0 obj\n<< /Type /ObjStm /N ",
                   num_text(static_cast<int64_t>(end - start)), " /First ",
                   num_text(static_cast<int64_t>(header.size())), " /Filter /FlateDecode /Length ",
                   num_text(static_cast<int64_t>(data.size())), " >>\nstream\n", data,
                   "\nendstream\nendobj\n"});
    }
}

// Cross-reference stream (the last object) and the end of the file, for a
// file with object streams.
void write_xref_stream(file_image &image, std::vector<int64_t> &offsets,
                       const std::vector<member_place> &members, int64_t info)
{
    int64_t size = static_cast<int64_t>(offsets.size());
    int64_t xref = static_cast<int64_t>(image.size());
    offsets.back() = xref;
    // Each entry: its type in one byte, an offset or a stream's number in
    // as few bytes as the largest needs, an index or generation in two.
    int width = 1;
    while (width < 8 && (std::max(xref, size) >> (8 * width)) != 0)
        width++;
    std::string rows;
    rows.reserve(static_cast<size_t>(size) * static_cast<size_t>(width + 3));
    auto row = [&](int type, int64_t field, int64_t index) {
        rows += static_cast<char>(type);
        for (int k = width - 1; k >= 0; k--)
            rows += static_cast<char>(field >> (8 * k) & 0xFF);
        rows += static_cast<char>(index >> 8 & 0xFF);
        rows += static_cast<char>(index & 0xFF);
    };
    for (int64_t i = 0; i < size; i++) {
        size_t k = static_cast<size_t>(i);
        if (i > 0 && offsets[k] >= 0)
            row(1, offsets[k], 0);
        else if (members[k].stream > 0)
            row(2, members[k].stream, members[k].index);
        else
            row(0, 0, 65535);
    }
    std::string data = compressed(rows);
    image.put(
        {num_text(size - 1), " 0 obj\n<< /Type /XRef /Size ", num_text(size), " /W [1 ",
         num_text(width), " 2] /Root 1 0 R", info > 0 ? " /Info " + num_text(info) + " 0 R" : "",
         " /Filter /FlateDecode /Length ", num_text(static_cast<int64_t>(data.size())),
         " >>\nstream\n", data, "\nendstream\nendobj\nstartxref\n", num_text(xref), "\n%%EOF\n"});
}

} // namespace

void write_xref_table(file_image &image, const std::vector<int64_t> &offsets, int64_t info)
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

buffer assemble(const doc &d, const sheet_layout &layout, const sheet_settings &settings)
{
    file_image image;
    assemble_into(image, d, layout, settings);
    return image.take();
}

void assemble_into(file_image &image, const doc &d, const sheet_layout &layout,
                   const sheet_settings &settings)
{
    // Object numbers: catalog 1, page tree 2, then per sheet its page, its
    // forms and its content stream, then the carried objects, then what the
    // options call adds beyond page content.
    extras_plan plan = plan_extras(d, layout, settings.extras);
    carry_map carry = collect_carried(d, after_sheets_num(layout), layout.cell_pages, plan.roots,
                                      settings.valid_names);
    int64_t carried_end = carry.first_num + static_cast<int64_t>(carry.old_num.size());
    number_extras(d, layout, carry, plan, carried_end);
    // Links, outline items and the information go into object streams,
    // numbered after them, and the cross-reference stream after those.
    int64_t extras_end = carried_end + plan.count;
    int64_t packed_total = packed_count(plan);
    int64_t streams =
        (packed_total + static_cast<int64_t>(objects_per_stream) - 1) / objects_per_stream;
    std::vector<int64_t> offsets(
        static_cast<size_t>(extras_end + (packed_total > 0 ? streams + 1 : 0)), -1);
    write_head(layout, carry, catalog_extras(plan), packed_total > 0, image, offsets);
    buffer content;
    shown_forms shown;
    for (int64_t s = 0; s < layout.sheet_count; s++)
        if (!write_sheet(d, layout, s, image, offsets, carry, content, shown, settings,
                         plan.sheets[static_cast<size_t>(s)]))
            fail(error_kind::damaged, "failed to build output (damaged page tree or content)");
    write_carried_objects(d, carry, image, offsets);
    packed_objects packed;
    write_extras(d, layout, carry, plan, image, offsets, packed);
    if (packed.nums.empty()) {
        write_xref_table(image, offsets, plan.info);
        return;
    }
    std::vector<member_place> members(offsets.size());
    write_object_streams(packed, extras_end, image, offsets, members);
    write_xref_stream(image, offsets, members, plan.info);
}
