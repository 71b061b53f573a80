// Sheet pages and their content streams.
#include "sheets.h"

#include <utility>
#include <vector>

bool write_sheet(const doc &d, const sheet_layout &layout, int64_t s, file_image &image,
                 std::vector<int64_t> &offsets, const carry_map &map, buffer &content,
                 shown_forms &shown, const sheet_settings &settings, const sheet_extras &extras)
{
    int64_t page_num = 3 + s * (layout.n + 2);
    int64_t content_num = page_num + layout.n + 1;
    // The cells of this sheet that show a page, and their pages.
    std::vector<std::pair<int, const pageinfo *>> filled;
    for (int j = 0; j < layout.n; j++) {
        size_t at = static_cast<size_t>(s * layout.n + j);
        if (at >= layout.cell_pages.size())
            break;
        if (layout.cell_pages[at] >= 0)
            filled.push_back({j, &d.pages[static_cast<size_t>(layout.cell_pages[at])]});
    }

    // Pages first, each in the default graphics state; the frames after
    // them, so that no page inherits the border's line width.
    std::string draw, frames;
    for (auto [j, page] : filled) {
        cell_place p;
        if (!doc_find(d, page->num) || !place_cell(layout, j, *page, p))
            return false;
        draw += "q " + fmt_num(p.scale) + " 0 0 " + fmt_num(p.scale) + " " + fmt_num(p.tx) + " " +
                fmt_num(p.ty) + " cm /F" + std::to_string(j) + " Do Q\n";
        frames += fmt_num(p.frame_x) + " " + fmt_num(p.frame_y) + " " + fmt_num(p.frame_w) + " " +
                  fmt_num(p.frame_h) + " re S\n";
    }
    // Annotations over the pages, under the frames.
    std::string stream = draw + extras.drawing;
    if (layout.border_width > 0)
        stream += "0 0 0 RG " + fmt_num(layout.border_width) + " w\n" + frames;
    if (stream.empty())
        stream = "% blank sheet\n";

    // Each cell's form: its own, or the one that shows its page already.
    std::vector<std::pair<int64_t, int64_t>> cell_forms; // own number, first form of the page
    for (auto [j, page] : filled) {
        const double *b = page->box;
        auto at = shown.try_emplace(
            {page->num, page->res_num, page->rotate, b[0], b[1], b[2], b[3]}, page_num + 1 + j);
        cell_forms.push_back({page_num + 1 + j, at.first->second});
    }
    std::string forms;
    for (size_t k = 0; k < filled.size(); k++) {
        auto [own, first] = cell_forms[k];
        forms += "/F" + std::to_string(filled[k].first) + " " +
                 std::to_string(settings.form_per_cell ? own : first) + " 0 R ";
    }
    std::string annots, properties;
    if (!extras.xobjects.empty())
        forms += extras.xobjects.substr(1) + " ";
    if (!extras.properties.empty())
        properties = " /Properties <<" + extras.properties + " >>";
    for (int64_t num : extras.links)
        annots += (annots.empty() ? " /Annots [" : " ") + std::to_string(num) + " 0 R";
    if (!annots.empty())
        annots += "]";
    offsets[static_cast<size_t>(page_num)] = static_cast<int64_t>(image.size());
    image.put({std::to_string(page_num), " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ",
               fmt_num(layout.sheet_w), " ", fmt_num(layout.sheet_h), "] /Contents ",
               std::to_string(content_num), " 0 R /Resources << /XObject << ", forms, ">>",
               properties, " >>", annots, " >>\nendobj\n"});
    for (size_t k = 0; k < filled.size(); k++) {
        auto [own, first] = cell_forms[k];
        const pageinfo &page = *filled[k].second;
        if (own == first) {
            if (!write_page_form(d, page, own, image, offsets, map, content, settings.forms))
                return false;
        } else if (settings.form_per_cell) {
            write_form_drawing(page, own, first, image, offsets);
        }
    }
    offsets[static_cast<size_t>(content_num)] = static_cast<int64_t>(image.size());
    image.put({std::to_string(content_num), " 0 obj\n<< /Length ", std::to_string(stream.size()),
               " >>\nstream\n", stream, "endstream\nendobj\n"});
    return true;
}
