// SPDX-License-Identifier: Apache-2.0
// The reading of annotations, links and outlines on the real documents of
// ../shared/corpus: what the manifest says each document has, the outline
// qpdf reads, and the manual whose links and outline the issue counts.
#include "corpus.h"
#include "error.h"
#include "layout/geometry.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "picture.h"
#include "write/annotations.h"
#include "write/destinations.h"
#include "write/outline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct reading {
    std::string error;
    int64_t annotations = 0;
    int64_t links = 0; // those that lead somewhere
    int64_t internal_links = 0;
    int64_t uri_links = 0;
    int64_t remote_links = 0;
    int64_t outline_items = 0;
    int64_t outline_internal = 0;
};

// The annotations, links and outline of the document in file, opened with
// the empty password.
reading read_document(const std::string &file)
{
    reading r;
    std::string bytes = read_file(file);
    doc d;
    try {
        load_document(d, as_bytes(bytes), file.c_str(), {true, ""});
    } catch (const error &e) {
        r.error = e.message;
        return r;
    }
    destination_lookup lookup = make_destination_lookup(d);
    for (const pageinfo &page : d.pages)
        for (const annotation &a : page_annotations(d, page)) {
            r.annotations++;
            page_link link;
            if (!link_of(lookup, a, link) || link.target.kind == target_kind::none)
                continue;
            r.links++;
            r.internal_links += link.target.kind == target_kind::internal;
            r.uri_links += link.target.kind == target_kind::uri;
            r.remote_links += link.target.kind == target_kind::remote;
        }
    outline o = read_outline(lookup);
    r.outline_items = static_cast<int64_t>(o.items.size());
    for (const outline_item &item : o.items)
        r.outline_internal += item.target.kind == target_kind::internal;
    return r;
}

bool tagged(const manifest_row &row, const std::string &feature)
{
    return ("," + row.features + ",").find("," + feature + ",") != std::string::npos;
}

// The items of the outline that qpdf's JSON lists (each has one "title"),
// or -1 when qpdf gives none.
int64_t qpdf_outline_items(const std::string &json)
{
    if (json.find("\"outlines\"") == std::string::npos)
        return -1;
    int64_t n = 0;
    for (size_t at = json.find("\"title\": "); at != std::string::npos;
         at = json.find("\"title\": ", at + 1))
        n++;
    return n;
}

} // namespace

// Every document that opens without a password has annotations, links
// that lead somewhere, and an outline exactly where the manifest says it
// has them; its outline has as many items as qpdf reads.
TEST(CorpusReading, AnnotationsLinksAndOutlinesWhereTheManifestHasThem)
{
    std::vector<manifest_row> rows = read_manifest();
    if (rows.empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir << " (no MANIFEST.tsv there)";
    bool qpdf = tool_present("qpdf");
    temp_dir dir;
    std::vector<std::string> commands;
    for (size_t i = 0; i < rows.size(); i++)
        commands.push_back("qpdf --json=2 --json-key=outlines " +
                           shell_quoted(corpus_dir + "/" + rows[i].file) + " >" +
                           shell_quoted(dir.file(std::to_string(i))) + " 2>/dev/null");
    if (qpdf)
        run_all(commands);
    int read = 0, compared = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const manifest_row &row = rows[i];
        if (row.junk() || row.catalog_lost() || refused_document_of(row.file))
            continue;
        SCOPED_TRACE(row.file);
        reading r = read_document(corpus_dir + "/" + row.file);
        if (r.error.find("a password is needed") != std::string::npos)
            continue;
        ASSERT_EQ(r.error, "");
        read++;
        EXPECT_EQ(r.annotations > 0, tagged(row, "annotations")) << r.annotations;
        EXPECT_EQ(r.links > 0, tagged(row, "links")) << r.links;
        EXPECT_EQ(r.outline_items > 0, tagged(row, "outlines")) << r.outline_items;
        int64_t qpdf_items = qpdf ? qpdf_outline_items(read_file(dir.file(std::to_string(i)))) : -1;
        if (qpdf_items >= 0) {
            EXPECT_EQ(r.outline_items, qpdf_items);
            compared++;
        }
    }
    EXPECT_GT(read, 100);
    if (qpdf) {
        EXPECT_GT(compared, 100);
    }
}

// The 1,158-page manual of the issue: 9,274 links, every internal one (all
// named) resolved, and 517 outline items, each leading to its page.
TEST(CorpusReading, TheManualsLinksAndOutline)
{
    std::string file = corpus_dir + "/xrefstm-objstm-pdftex-octave-manual-1158p.pdf";
    if (read_manifest().empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir << " (no MANIFEST.tsv there)";
    reading r = read_document(file);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.annotations, 9274);
    EXPECT_EQ(r.links, 9274);
    EXPECT_EQ(r.internal_links, 9121);
    EXPECT_EQ(r.uri_links, 151);
    EXPECT_EQ(r.remote_links, 2);
    EXPECT_EQ(r.outline_items, 517);
    EXPECT_EQ(r.outline_internal, 517);
}

namespace
{

// The page's default user space into the page as a viewer shows it: turned
// by its rotation, its box's lower left corner at the origin.
matrix shown_page(const pageinfo &page)
{
    matrix turn = page_form_matrix(page);
    rect box = bounds(turn, {page.box[0], page.box[1], page.box[2], page.box[3]});
    return multiply(turn, {1, 0, 0, 1, -box.x0, -box.y0});
}

bool holds(const std::vector<rect> &areas, double x, double y)
{
    for (const rect &r : areas)
        if (x >= r.x0 - 2 && x <= r.x1 + 2 && y >= r.y0 - 2 && y <= r.y1 + 2)
            return true;
    return false;
}

} // namespace

// On each page with appearances to draw, what pdftoppm draws for the
// annotations (the page with them beside the page without) lies where the
// appearances are placed; only where poppler makes an appearance of its own
// for an annotation shown without one does it draw elsewhere, within that
// annotation's /Rect.
TEST(CorpusReading, AppearancesDrawWhereTheyArePlaced)
{
    if (read_manifest().empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir << " (no MANIFEST.tsv there)";
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    temp_dir dir;
    // Empty fields have empty appearances: some pages show nothing of them.
    int pages_checked = 0, inside = 0;
    for (const manifest_row &row : read_manifest()) {
        if (!tagged(row, "annotations"))
            continue;
        SCOPED_TRACE(row.file);
        std::string path = corpus_dir + "/" + row.file;
        std::string bytes = read_file(path);
        doc d;
        try {
            load_document(d, as_bytes(bytes), path.c_str(), {true, ""});
        } catch (const error &) {
            continue;
        }
        for (size_t i = 0; i < d.pages.size() && i < 20; i++) {
            matrix as_shown = shown_page(d.pages[i]);
            std::vector<rect> placed, own;
            for (const annotation &a : page_annotations(d, d.pages[i])) {
                if (drawn(a, annotation_view::screen))
                    placed.push_back(bounds(multiply(a.to_page, as_shown), a.bbox));
                else if (shown(a, annotation_view::screen) && a.has_rect)
                    own.push_back(bounds(as_shown, a.area));
            }
            if (placed.empty())
                continue;
            SCOPED_TRACE("page " + std::to_string(i + 1));
            picture with, without;
            int page = static_cast<int>(i + 1);
            ASSERT_TRUE(render_page(path, page, "", dir.file("with"), with));
            ASSERT_TRUE(render_page(path, page, "-hide-annotations", dir.file("without"), without));
            ASSERT_EQ(with.rgb.size(), without.rgb.size());
            int outside = 0;
            for (int y = 0; y < with.h; y++)
                for (int x = 0; x < with.w; x++) {
                    if (std::equal(with.at(x, y), with.at(x, y) + 3, without.at(x, y)))
                        continue;
                    double px = x + 0.5, py = with.h - y - 0.5;
                    if (holds(placed, px, py))
                        inside++;
                    else if (!holds(own, px, py))
                        outside++;
                }
            EXPECT_EQ(outside, 0);
            pages_checked++;
        }
    }
    EXPECT_GT(pages_checked, 5);
    EXPECT_GT(inside, 1000);
}
