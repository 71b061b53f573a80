// SPDX-License-Identifier: Apache-2.0
// Sheet pages and their content streams.
#include "sheets.h"

#include "layout/geometry.h"
#include "numbering.h"

#include <utility>
#include <vector>

// Builds the content stream first, then settles which form each cell draws, then writes the page,
// the forms and the stream. A page that cannot be placed fails before anything is put into image,
// but a failing form does so after the page object was written. The map shown must be carried from
// sheet to sheet, as its entries name forms already written.
bool write_sheet(const doc &d, const sheet_layout &layout, int64_t s, file_image &image,
                 std::vector<int64_t> &offsets, const carry_map &map, buffer &content,
                 shown_forms &shown, const sheet_settings &settings, const sheet_extras &extras)
{
    int64_t page_num = sheet_page_num(layout, s);
    int64_t content_num = sheet_content_num(layout, s);
    // The cells of this side that show a page, and their pages.
    const side &plan = layout.sides[static_cast<size_t>(s)];
    // Each page keeps its cell index, because form names and numbers go by cell and not by
    // position in this list. With n = 4, cell 2 of sheet 1 is /F2 and object 12, between page 9
    // and content stream 14, even if cell 1 is empty.
    std::vector<std::pair<int, const pageinfo *>> filled;
    for (size_t j = 0; j < plan.placements.size(); j++)
        if (plan.placements[j].page >= 0)
            filled.push_back(
                {static_cast<int>(j), &d.pages[static_cast<size_t>(plan.placements[j].page)]});

    // Pages first, each in the default graphics state; the frames after
    // them, so that no page inherits the border's line width.
    std::string draw, frames;
    for (auto [j, page] : filled) {
        cell_place p;
        if (!doc_find(d, page->num) ||
            !place_page(layout, plan.placements[static_cast<size_t>(j)], *page, p))
            return false;
        matrix m = cell_matrix(p);
        std::string clip;
        // The clip is set before the cell's matrix, so it is in sheet coordinates and can serve
        // the frame as well.
        if (p.clipped) {
            append_re(clip, p.clip);
            clip += " re W n ";
        }
        draw += "q ";
        draw += clip;
        append_matrix(draw, m);
        draw += " cm /F" + std::to_string(j) + " Do Q\n";
        // A frame is cut where its page is.
        std::string frame = fmt_num(p.frame_x) + " " + fmt_num(p.frame_y) + " " +
                            fmt_num(p.frame_w) + " " + fmt_num(p.frame_h) + " re S";
        // The frame is drawn outside the page's q and Q, so the matrix does not scale its line. A
        // clipped one gets its own pair, or its clip would also cut the frames that follow.
        frames += p.clipped ? "q " + clip + frame + " Q\n" : frame + "\n";
    }
    // Annotations over the pages, under the frames; the marks last, beside
    // the pages.
    std::string stream = draw + extras.drawing;
    if (layout.border_width > 0)
        stream += "0 0 0 RG " + fmt_num(layout.border_width) + " w\n" + frames;
    // The marks set color and width again, as the border's may still be in force.
    if (!plan.marks.empty()) {
        stream += "0 0 0 RG 0.25 w\n";
        for (const mark_line &line : plan.marks)
            stream += fmt_num(line.x0) + " " + fmt_num(line.y0) + " m " + fmt_num(line.x1) + " " +
                      fmt_num(line.y1) + " l S\n";
    }
    if (stream.empty())
        stream = "% blank sheet\n";

    // Each cell's form: its own, or the one that shows its page already.
    std::vector<std::pair<int64_t, int64_t>> cell_forms; // own number, first form of the page
    for (auto [j, page] : filled) {
        const double *b = page->box;
        // try_emplace leaves an existing entry alone, so this yields the first form's number
        // whether it was just entered or came from an earlier cell or sheet. A page in cells 0 and
        // 1 of sheet 0 gives the pairs 4, 4 and 5, 4.
        auto at =
            shown.try_emplace({page->num, page->res_num, page->rotate, b[0], b[1], b[2], b[3]},
                              cell_form_num(layout, s, j));
        cell_forms.push_back({cell_form_num(layout, s, j), at.first->second});
    }
    std::string forms;
    for (size_t k = 0; k < filled.size(); k++) {
        auto [own, first] = cell_forms[k];
        forms += "/F" + std::to_string(filled[k].first) + " " +
                 std::to_string(settings.form_per_cell ? own : first) + " 0 R ";
    }
    std::string annots, properties;
    // Each form entry ends with a space, so the leading one of xobjects is dropped.
    if (!extras.xobjects.empty())
        forms += extras.xobjects.substr(1) + " ";
    if (!extras.properties.empty())
        properties = " /Properties <<" + extras.properties + " >>";
    for (int64_t num : extras.links)
        annots += (annots.empty() ? " /Annots [" : " ") + std::to_string(num) + " 0 R";
    if (!annots.empty())
        annots += "]";
    // The offset is taken just before the put, while the size of image is still the place where
    // the object begins.
    offsets[static_cast<size_t>(page_num)] = static_cast<int64_t>(image.size());
    image.put({std::to_string(page_num), " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ",
               fmt_num(layout.sheet_w), " ", fmt_num(layout.sheet_h), "] /Contents ",
               std::to_string(content_num), " 0 R /Resources << /XObject << ", forms, ">>",
               properties, " >>", annots, " >>\nendobj\n"});
    for (size_t k = 0; k < filled.size(); k++) {
        auto [own, first] = cell_forms[k];
        const pageinfo &page = *filled[k].second;
        // The numbers are equal only in the cell that entered the page into shown, so the full
        // form is written once. A repeat gets a small form that draws the first, or none when
        // cells share forms.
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
