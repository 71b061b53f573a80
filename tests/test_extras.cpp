// SPDX-License-Identifier: Apache-2.0
// What the options call writes beyond page content, read back from its
// output: links on the sheets leading to their targets' cells, the outline
// retargeted, the document information, and annotations' appearances
// drawn where pdftoppm draws them on the input; each left out by its
// setting. Every output passes qpdf's check.
#include "brisel.h"
#include "load_helpers.h"
#include "picture.h"
#include "write/annotations.h"
#include "write/destinations.h"
#include "write/docinfo.h"
#include "write/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using setter = std::function<void(brisel_options &)>;

// A document of pages 3, 4, ... (each [0 0 200 300] unless its entries
// give a box), page k's content stream object 60 + k; the objects given,
// the catalog's entries and the trailer's.
struct page_text {
    std::string entries; // more of the page dictionary: /Annots, /Rotate...
    std::string content;
};

std::string document(const std::vector<page_text> &pages,
                     const std::vector<std::pair<long, std::string>> &objects = {},
                     const std::string &catalog = "", const std::string &trailer = "")
{
    pdf_builder b;
    b.catalog_extra = catalog;
    std::vector<std::string> page_texts;
    for (size_t k = 0; k < pages.size(); k++) {
        std::string entries = pages[k].entries;
        if (entries.find("/MediaBox") == std::string::npos)
            entries += " /MediaBox [0 0 200 300]";
        page_texts.push_back("/Contents " + std::to_string(60 + k) + " 0 R " + entries);
    }
    b.page_skeleton(page_texts);
    for (size_t k = 0; k < pages.size(); k++)
        b.stream(static_cast<long>(60 + k), "<< >>", pages[k].content);
    for (const auto &[num, text] : objects) {
        size_t stream = text.find(">>\nstream\n");
        if (stream == std::string::npos)
            b.obj(num, text);
        else
            b.stream(num, text.substr(0, stream + 2),
                     text.substr(stream + 10, text.size() - stream - 10));
    }
    b.trailer_extra = "/Root 1 0 R " + trailer;
    return b.build();
}

// The output of the options call on pdf, and the output loaded.
struct output {
    std::string pdf;
    loaded_doc doc;
};

output nup_of(const std::string &pdf, const setter &set)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    brisel_options o;
    brisel_options_init(&o);
    set(o);
    output out;
    EXPECT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 1)
        << brisel_last_error();
    out.pdf = read_file(dir.file("out.pdf"));
    int checked = qpdf_check_status(out.pdf);
    EXPECT_TRUE(checked == 0 || checked == -1) << "qpdf --check exits with " << checked;
    out.doc = load_text(out.pdf);
    EXPECT_TRUE(out.doc.ok()) << out.doc.error;
    return out;
}

// Two cells side by side at the pages' size: 200 x 300 pages at scale 1,
// cell 0 at x 0 and cell 1 at x 200 of a sheet of 400 x 300.
void two_across(brisel_options &o)
{
    o.columns = 2;
    o.rows = 1;
    o.paper = "400x300";
    o.orientation = BRISEL_LANDSCAPE;
}

// A link of an output: its sheet (0 first) and what the library reads of
// it there.
struct sheet_link {
    int64_t sheet = 0;
    page_link link;
};

std::vector<sheet_link> links_of(const output &out)
{
    std::vector<sheet_link> links;
    if (!out.doc.ok())
        return links;
    destination_lookup lookup = make_destination_lookup(out.doc.d);
    for (size_t s = 0; s < out.doc.d.pages.size(); s++)
        for (const annotation &a : page_annotations(out.doc.d, out.doc.d.pages[s])) {
            sheet_link l{static_cast<int64_t>(s), {}};
            EXPECT_TRUE(link_of(lookup, a, l.link)) << "an annotation that is no link";
            links.push_back(l);
        }
    return links;
}

void expect_rect(const rect &got, const rect &want, double within = 0.001)
{
    EXPECT_NEAR(got.x0, want.x0, within);
    EXPECT_NEAR(got.y0, want.y0, within);
    EXPECT_NEAR(got.x1, want.x1, within);
    EXPECT_NEAR(got.y1, want.y1, within);
}

// An internal destination's view and numbers as a rectangle (FitR) or a
// point (XYZ, its zoom left to the viewer).
void expect_fit_r(const destination &d, const rect &want)
{
    EXPECT_EQ(d.view, view_kind::fit_r);
    expect_rect({d.args[0], d.args[1], d.args[2], d.args[3]}, want);
}

void expect_xyz(const destination &d, double x, double y)
{
    EXPECT_EQ(d.view, view_kind::xyz);
    EXPECT_NEAR(d.args[0], x, 0.001);
    EXPECT_NEAR(d.args[1], y, 0.001);
    EXPECT_FALSE(d.given[2]) << "the zoom is the viewer's";
}

} // namespace

// A link on page 2 of four pages, two to a sheet at scale 1, leading by
// each kind of destination: to page 3 or 4 on the second sheet, as the
// point or the area the input names there, else the whole of the target's
// cell; actions
// that leave the document kept as they were; links that lead nowhere left
// out.
TEST(ExtrasLinks, EachKindOfDestinationLeadsToItsTargetsCell)
{
    const rect cell3{0, 0, 200, 300}, cell4{200, 0, 400, 300};
    enum class want { fit_r, xyz, uri, launch, remote, none };
    struct {
        const char *entries; // of the link on page 2
        want w;
        rect frame = {};       // fit_r: the target's cell
        point at = {};         // xyz: the point on the sheet
        const char *text = ""; // uri: the URI; launch, remote: the file
    } cases[] = {
        {"/Dest [5 0 R /XYZ 30 250 2]", want::xyz, {}, {30, 250}},
        {"/Dest [6 0 R /XYZ 30 250 null]", want::xyz, {}, {230, 250}},
        // A coordinate not given is the page's edge; a point off the page
        // is kept on it, in its cell.
        {"/Dest [6 0 R /XYZ null 250 null]", want::xyz, {}, {200, 250}},
        {"/Dest [6 0 R /XYZ 30 null null]", want::xyz, {}, {230, 300}},
        {"/Dest [6 0 R /XYZ -50 900 null]", want::xyz, {}, {200, 300}},
        {"/Dest [6 0 R /XYZ null null 3]", want::fit_r, cell4},
        {"/Dest [6 0 R /Fit]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitH 100]", want::xyz, {}, {200, 100}},
        {"/Dest [6 0 R /FitH null]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitV 50]", want::xyz, {}, {250, 300}},
        {"/Dest [5 0 R /FitR 10 10 50 50]", want::fit_r, {10, 10, 50, 50}},
        {"/Dest [5 0 R /FitR 150 250 350 10]", want::fit_r, {150, 10, 200, 250}},
        {"/Dest [5 0 R /FitR 300 10 350 50]", want::fit_r, cell3},
        {"/Dest [6 0 R /FitB]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitBH 10]", want::xyz, {}, {200, 10}},
        {"/Dest [6 0 R /FitBV 10]", want::xyz, {}, {210, 300}},
        {"/Dest 40 0 R", want::fit_r, cell3},
        // A page index, as damaged files give it.
        {"/Dest [3 /XYZ 10 20 null]", want::xyz, {}, {210, 20}},
        // Named: in the /Names tree (a string) and in the catalog's /Dests
        // (a name), the latter as a dictionary with /D.
        {"/Dest (tree name)", want::xyz, {}, {210, 100}},
        {"/Dest /old", want::xyz, {}, {0, 30}},
        {"/A << /S /GoTo /D [6 0 R /Fit] >>", want::fit_r, cell4},
        {"/A << /S /GoTo /D (tree name) >>", want::xyz, {}, {210, 100}},
        {"/A 41 0 R", want::uri, {}, {}, "http://example.org/"},
        {"/A << /S /URI /URI (http://example.org/a\\(b\\)) >>",
         want::uri,
         {},
         {},
         "http://example.org/a(b)"},
        {"/A << /S /Launch /F (program) >>", want::launch, {}, {}, "program"},
        {"/A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>", want::remote, {}, {}, "other.pdf"},
        {"/A << /S /JavaScript /JS (app.alert\\(1\\)) >>", want::none},
        // The page after the link's, page 3.
        {"/A << /S /Named /N /NextPage >>", want::fit_r, cell3},
        {"/A << /S /Named /N /Print >>", want::none},
        {"/Dest [99 0 R /Fit]", want::none},
        {"/Dest (no such name)", want::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        std::string pdf =
            document({{"", ""},
                      {"/Annots [<< /Type /Annot /Subtype /Link /Rect [50 40 10 20] " +
                           std::string(c.entries) + " >>]",
                       ""},
                      {"", ""},
                      {"", ""}},
                     {{40, "[5 0 R /Fit]"},
                      {41, "<< /S /URI /URI (http://example.org/) >>"},
                      {42, "<< /Names [(tree name) [6 0 R /XYZ 10 100 0]] >>"},
                      {43, "<< /old << /D [5 0 R /FitH 30] >> >>"}},
                     "/Names << /Dests 42 0 R >> /Dests 43 0 R");
        output out = nup_of(pdf, two_across);
        std::vector<sheet_link> links = links_of(out);
        if (c.w == want::none) {
            EXPECT_TRUE(links.empty());
            continue;
        }
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].sheet, 0);
        expect_rect(links[0].link.area, {210, 20, 250, 40});
        const link_target &t = links[0].link.target;
        switch (c.w) {
        case want::fit_r:
        case want::xyz:
            ASSERT_EQ(t.kind, target_kind::internal);
            EXPECT_EQ(t.dest.page, 1) << "the second sheet";
            if (c.w == want::fit_r)
                expect_fit_r(t.dest, c.frame);
            else
                expect_xyz(t.dest, c.at.x, c.at.y);
            break;
        case want::uri:
            ASSERT_EQ(t.kind, target_kind::uri);
            EXPECT_EQ(string_bytes(dict_get(t.action, "URI")), c.text);
            break;
        case want::launch:
            ASSERT_EQ(t.kind, target_kind::launch);
            EXPECT_EQ(string_bytes(dict_get(t.action, "F")), c.text);
            break;
        case want::remote:
            // The other document's page index is its own.
            ASSERT_EQ(t.kind, target_kind::remote);
            EXPECT_EQ(string_bytes(dict_get(t.action, "F")), c.text);
            EXPECT_EQ(text_of(dict_get(t.action, "D")), "[0 /Fit]");
            break;
        case want::none:
            break;
        }
    }
}

namespace
{

// Page 1 of an output as pdftoppm draws it.
bool render_output(const output &out, picture &shown, int page = 1, const std::string &options = "")
{
    temp_dir dir;
    write_file(dir.file("out.pdf"), out.pdf);
    return render_page(dir.file("out.pdf"), page, options, dir.file("p"), shown);
}

point centre(const rect &r)
{
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

// The corner of r nearest p.
point nearest_corner(const rect &r, point p)
{
    return {std::fabs(p.x - r.x0) < std::fabs(p.x - r.x1) ? r.x0 : r.x1,
            std::fabs(p.y - r.y0) < std::fabs(p.y - r.y1) ? r.y0 : r.y1};
}

} // namespace

// A link on a page of each rotation, its box away from the origin and
// cropped, shown in the last cell of a 2 x 2 grid on A4 with a margin and
// a gutter: its area on the sheet is where pdftoppm draws the red
// rectangle that the page draws under it, and its quadrilateral's corners
// are that rectangle's, the first at the blue mark the page draws at the
// quadrilateral's first corner, the second at the green one.
TEST(ExtrasLinks, TurnedPagesTurnTheirAreasAndQuadrilaterals)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    // Once as the pages come, once turned to fit their cells: pages turned
    // 90 or 270 degrees show landscape in the portrait cells.
    for (int rotate : {0, 90, 180, 270})
        for (bool fit : {false, true}) {
            SCOPED_TRACE("rotate " + std::to_string(rotate) + (fit ? ", rotated to fit" : ""));
            std::string pdf =
                document({{"", ""},
                          {"/MediaBox [100 200 400 600] /CropBox [120 230 380 580] /Rotate " +
                               std::to_string(rotate) +
                               " /Annots [<< /Subtype /Link /Rect [150 250 230 290] /QuadPoints "
                               "[150 290 230 "
                               "290 150 250 230 250] /Dest [3 0 R /Fit] >>]",
                           "1 0 0 rg 150 250 80 40 re f 0 0 1 rg 150 284 6 6 re f 0 1 0 rg 224 284 "
                           "6 6 re f"}});
            output out = nup_of(pdf, [fit](brisel_options &o) {
                o.columns = o.rows = 2;
                o.paper = "A4";
                o.margin = "20";
                o.gutter = "10";
                o.pages = "1,1,1,2";
                o.rotate_to_fit = fit;
            });
            std::vector<sheet_link> links = links_of(out);
            ASSERT_EQ(links.size(), 1u);
            picture sheet;
            ASSERT_TRUE(render_output(out, sheet));
            rect red = bounds_of_colour(sheet, 255, 0, 0);
            ASSERT_LT(red.x0, red.x1);
            expect_rect(links[0].link.area, red, 1);
            const std::vector<double> &q = links[0].link.quad_points;
            ASSERT_EQ(q.size(), 8u);
            point marks[] = {centre(bounds_of_colour(sheet, 0, 0, 255)),
                             centre(bounds_of_colour(sheet, 0, 255, 0))};
            for (size_t k = 0; k < 2; k++) {
                point corner = nearest_corner(red, marks[k]);
                EXPECT_NEAR(q[2 * k], corner.x, 1) << "point " << k + 1;
                EXPECT_NEAR(q[2 * k + 1], corner.y, 1) << "point " << k + 1;
            }
            for (size_t k = 0; k < 8; k += 2) {
                point corner = nearest_corner(red, {q[k], q[k + 1]});
                EXPECT_NEAR(q[k], corner.x, 1) << "point " << k / 2 + 1 << " is a corner";
                EXPECT_NEAR(q[k + 1], corner.y, 1) << "point " << k / 2 + 1 << " is a corner";
            }
            // Its target, page 1, in the first cell.
            ASSERT_EQ(links[0].link.target.kind, target_kind::internal);
            EXPECT_EQ(links[0].link.target.dest.page, 0);
        }
}

// Links a screen does not show (Hidden, NoView) are not there to be
// followed in the input, nor are they on the sheets; the other flags keep
// them.
TEST(ExtrasLinks, LinksNotShownAreLeftOut)
{
    struct {
        int flags;
        bool kept;
    } cases[] = {{0, true},  {4, true},   {1, true},      {8 + 16, true},
                 {2, false}, {32, false}, {32 + 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("/F " + std::to_string(c.flags));
        std::string pdf = document({{"/Annots [<< /Subtype /Link /F " + std::to_string(c.flags) +
                                         " /Rect [10 10 50 50] /Dest [4 0 R /Fit] >>]",
                                     ""},
                                    {"", ""}});
        output out = nup_of(pdf, two_across);
        EXPECT_EQ(links_of(out).size(), c.kept ? 1u : 0u);
    }
}

// Pages left out by the selection: links to them are left out, and so are
// their own links; links to the pages shown stay. A page shown in two
// cells gives each cell its links, and links to it lead to its first
// cell.
TEST(ExtrasLinks, SelectedPagesAndPagesShownTwice)
{
    // Page 1 links to pages 1, 2 and 3 and out; page 2 links to page 1.
    std::string pdf = document(
        {{"/Annots [<< /Subtype /Link /Rect [10 10 20 20] /Dest [3 0 R /XYZ 5 6 null] >> << "
          "/Subtype /Link /Rect [10 30 20 40] /Dest [4 0 R /Fit] >> << /Subtype /Link /Rect [10 "
          "50 20 60] /Dest [5 0 R /Fit] >> << /Subtype /Link /Rect [10 70 20 80] /A << /S /URI "
          "/URI (u) >> >>]",
          ""},
         {"/Annots [<< /Subtype /Link /Rect [10 10 20 20] /Dest [3 0 R /Fit] >>]", ""},
         {"", ""}});
    struct {
        const char *pages;
        // Each link: its sheet, its area's left edge, and the sheet and left
        // edge of its target's view (-1: leads out of the document).
        std::vector<std::vector<double>> links;
    } cases[] = {
        {"1-3", {{0, 10, 0, 5}, {0, 10, 0, 200}, {0, 10, 1, 0}, {0, 10, -1, 0}, {0, 210, 0, 0}}},
        {"1,3", {{0, 10, 0, 5}, {0, 10, 0, 200}, {0, 10, -1, 0}}},
        {"3,1", {{0, 210, 0, 205}, {0, 210, 0, 0}, {0, 210, -1, 0}}},
        {"2", {}},
        {"1,1,2",
         {{0, 10, 0, 5},
          {0, 10, 1, 0},
          {0, 10, -1, 0},
          {0, 210, 0, 5},
          {0, 210, 1, 0},
          {0, 210, -1, 0},
          {1, 10, 0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pages);
        output out = nup_of(pdf, [&](brisel_options &o) {
            two_across(o);
            o.pages = c.pages;
        });
        std::vector<sheet_link> links = links_of(out);
        ASSERT_EQ(links.size(), c.links.size());
        for (size_t k = 0; k < links.size(); k++) {
            SCOPED_TRACE("link " + std::to_string(k + 1));
            const std::vector<double> &w = c.links[k];
            EXPECT_EQ(links[k].sheet, w[0]);
            EXPECT_DOUBLE_EQ(links[k].link.area.x0, w[1]);
            const link_target &t = links[k].link.target;
            if (w[2] < 0) {
                EXPECT_EQ(t.kind, target_kind::uri);
                continue;
            }
            ASSERT_EQ(t.kind, target_kind::internal);
            EXPECT_EQ(t.dest.page, w[2]);
            EXPECT_DOUBLE_EQ(t.dest.args[0], w[3]);
        }
    }
}

// A link reaching out of its page's box is cut to it, so that it does not
// reach over the next cell; one wholly outside is left out. Its
// quadrilaterals go with the cut, the area standing for them.
TEST(ExtrasLinks, LinksAreCutToTheirPagesBox)
{
    struct {
        const char
            *entries; // of the link on page 1, the box [0 0 200 300] cropped to [0 0 180 300]
        bool kept;
        rect area;
        size_t quad_numbers;
    } cases[] = {
        {"/Rect [150 100 260 120]", true, {150, 100, 180, 120}, 0},
        {"/Rect [150 100 260 120] /QuadPoints [150 120 260 120 150 100 260 100]",
         true,
         {150, 100, 180, 120},
         0},
        {"/Rect [-10 -10 20 20]", true, {0, 0, 20, 20}, 0},
        {"/Rect [10 100 50 120] /QuadPoints [10 120 50 120 10 100 50 100]",
         true,
         {10, 100, 50, 120},
         8},
        {"/Rect [180 100 260 120]", false, {}, 0},
        {"/Rect [190 100 260 120]", false, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        std::string pdf = document({{"/CropBox [0 0 180 300] /Annots [<< /Subtype /Link " +
                                         std::string(c.entries) + " /Dest [4 0 R /Fit] >>]",
                                     ""},
                                    {"", ""}});
        output out = nup_of(pdf, two_across);
        std::vector<sheet_link> links = links_of(out);
        ASSERT_EQ(links.size(), c.kept ? 1u : 0u);
        if (!c.kept)
            continue;
        // The cropped page is centred in its cell: 10 to the right.
        rect want = c.area;
        want.x0 += 10;
        want.x1 += 10;
        expect_rect(links[0].link.area, want);
        EXPECT_EQ(links[0].link.quad_points.size(), c.quad_numbers);
    }
}

namespace
{

// An outline item as the output writes it, and where the library reads
// that it leads.
struct written_item {
    std::string title;
    int depth = 0;
    bool has_count = false;
    int64_t count = 0;
    std::vector<double> color; // /C
    int64_t style = 0;
    link_target target;
};

// The output's outline read item by item from its root, each before its
// children; problem names the first link between items (/Parent, /Prev,
// /Last) that does not match the chains of /First and /Next.
struct written_outline {
    int64_t root_count = 0;
    std::vector<written_item> items;
    std::string problem;
};

void read_items(const doc &d, const destination_lookup &lookup, int64_t parent, int depth,
                written_outline &out)
{
    value parent_dict = object_value(d, parent);
    int64_t prev = -1, num = object_number(dict_get(parent_dict, "First"));
    for (int guard = 0; num > 0 && guard < 100; guard++) {
        value item = object_value(d, num);
        if (object_number(dict_get(item, "Parent")) != parent ||
            object_number(dict_get(item, "Prev")) != prev)
            out.problem = "item " + std::to_string(num) + ": /Parent or /Prev";
        written_item w;
        w.title = string_bytes(dict_get(item, "Title"));
        w.depth = depth;
        value count = dict_get(item, "Count");
        w.has_count = is_integer_value(count);
        w.count = w.has_count ? static_cast<int64_t>(number_of(count)) : 0;
        array_each(dict_get(item, "C"), [&](const value &v) {
            w.color.push_back(number_of(v));
            return true;
        });
        value style = dict_get(item, "F");
        w.style = is_integer_value(style) ? static_cast<int64_t>(number_of(style)) : 0;
        w.target = target_of(lookup, item, {});
        out.items.push_back(w);
        read_items(d, lookup, num, depth + 1, out);
        prev = num;
        num = object_number(dict_get(item, "Next"));
    }
    if (object_number(dict_get(parent_dict, "Last")) != prev)
        out.problem = "item " + std::to_string(parent) + ": /Last";
}

written_outline outline_written(const output &out)
{
    written_outline w;
    if (!out.doc.ok())
        return w;
    const doc &d = out.doc.d;
    int64_t root = object_number(dict_get(object_value(d, d.root), "Outlines"));
    if (root <= 0)
        return w;
    w.root_count = static_cast<int64_t>(number_of(dict_get(object_value(d, root), "Count")));
    read_items(d, make_destination_lookup(d), root, 0, w);
    return w;
}

} // namespace

// A nested outline, open and closed items, colours and styles, through a
// selection that leaves page 3 out: each item in its place with its title,
// its /Count worked out anew (the input's root says 99), its looks, and its
// destination retargeted to its page's cell, or none where its page is
// left out; an action that leaves the document kept; /PageMode kept.
TEST(ExtrasOutline, NestedItemsKeepTheirPlacesLooksAndTargets)
{
    std::string pdf = document(
        {{"", ""}, {"", ""}, {"", ""}},
        {
            {10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 99 >>"},
            {11, "<< /Title (One) /Parent 10 0 R /Next 12 0 R /First 14 0 R /Last 14 0 R /Count 1 "
                 "/Dest [3 0 R /Fit] >>"},
            {14, "<< /Title (One.a) /Parent 11 0 R /Dest [4 0 R /XYZ 0 250 null] /C [0 0.5 1] /F "
                 "2 >>"},
            {12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /Next 13 0 R /First 15 0 R /Last 16 "
                 "0 R /Count -2 /A << /S /GoTo /D [4 0 R /Fit] >> >>"},
            {15, "<< /Title (Two.a) /Parent 12 0 R /Next 16 0 R /First 17 0 R /Last 17 0 R /Count "
                 "1 >>"},
            {17, "<< /Title (Two.a.i) /Parent 15 0 R /Dest [5 0 R /Fit] >>"},
            {16, "<< /Title <FEFF00540077006F002E0062> /Parent 12 0 R /Prev 15 0 R >>"},
            {13, "<< /Title (Three \\(3\\)) /Parent 10 0 R /Prev 12 0 R /A << /S /URI /URI "
                 "(http://example.org/) >> /C [1 0 0] /F 3 >>"},
        },
        "/Outlines 10 0 R /PageMode /UseOutlines");
    output out = nup_of(pdf, [](brisel_options &o) {
        two_across(o);
        o.pages = "1,2";
    });
    written_outline w = outline_written(out);
    EXPECT_EQ(w.problem, "");
    struct want {
        std::string title;
        int depth;
        bool has_count;
        int64_t count;
        std::vector<double> color;
        int64_t style;
        target_kind kind;
        double left; // of the view, internal targets
    } wants[] = {
        {"One", 0, true, 1, {}, 0, target_kind::internal, 0},
        {"One.a", 1, false, 0, {0, 0.5, 1}, 2, target_kind::internal, 200},
        {"Two", 0, true, -3, {}, 0, target_kind::internal, 200},
        {"Two.a", 1, true, 1, {}, 0, target_kind::none, 0},
        {"Two.a.i", 2, false, 0, {}, 0, target_kind::none, 0},
        {std::string("\xFE\xFF\0T\0w\0o\0.\0b", 12), 1, false, 0, {}, 0, target_kind::none, 0},
        {"Three (3)", 0, false, 0, {1, 0, 0}, 3, target_kind::uri, 0},
    };
    EXPECT_EQ(w.root_count, 4) << "One, One.a, Two, Three";
    ASSERT_EQ(w.items.size(), std::size(wants));
    for (size_t i = 0; i < w.items.size(); i++) {
        const written_item &got = w.items[i];
        const want &x = wants[i];
        SCOPED_TRACE(x.title);
        EXPECT_EQ(got.title, x.title);
        EXPECT_EQ(got.depth, x.depth);
        EXPECT_EQ(got.has_count, x.has_count);
        EXPECT_EQ(got.count, x.count);
        EXPECT_EQ(got.color, x.color);
        EXPECT_EQ(got.style, x.style);
        EXPECT_EQ(got.target.kind, x.kind);
        if (x.kind == target_kind::internal) {
            EXPECT_EQ(got.target.dest.page, 0);
            EXPECT_DOUBLE_EQ(got.target.dest.args[0], x.left);
        }
        if (x.kind == target_kind::uri) {
            EXPECT_EQ(string_bytes(dict_get(got.target.action, "URI")), "http://example.org/");
        }
    }
    EXPECT_NE(out.pdf.find("/PageMode /UseOutlines"), std::string::npos);
}

// The information of the document kept, its strings as they were whatever
// bytes they hold, brisel named as the producer, the catalog's /Lang kept;
// a document without information gets only the producer.
TEST(ExtrasInformation, EntriesKeptAndBriselTheProducer)
{
    const std::string title = "The (title) \\ of\r\nlines\n", subject("\xFE\xFF\0(\0)\0\\\0\r", 10);
    std::string info =
        "<< /Title (The \\(title\\) \\\\ of\\r\\nlines\\n) /Author (A. Author) /Subject "
        "<FEFF00280029005C000D> /Keywords (k1, k2) /Creator (Writer) /Producer "
        "(Someone) /CreationDate (D:20240102030405+01'00') /ModDate "
        "(D:20250101000000Z) /Custom (dropped) >>";
    struct {
        const char *what;
        std::string pdf;
        bool full;
    } cases[] = {
        {"information", document({{"", ""}}, {{30, info}}, "/Lang (de-CH)", "/Info 30 0 R"), true},
        {"none", document({{"", ""}}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        output out = nup_of(c.pdf, [](brisel_options &) {});
        ASSERT_TRUE(out.doc.ok());
        document_info got = read_document_info(out.doc.d);
        EXPECT_EQ(got.title, c.full ? title : "");
        EXPECT_EQ(got.author, c.full ? "A. Author" : "");
        EXPECT_EQ(got.subject, c.full ? subject : "");
        EXPECT_EQ(got.keywords, c.full ? "k1, k2" : "");
        EXPECT_EQ(got.creator, c.full ? "Writer" : "");
        EXPECT_EQ(got.creation_date, c.full ? "D:20240102030405+01'00'" : "");
        EXPECT_EQ(got.mod_date, c.full ? "D:20250101000000Z" : "");
        EXPECT_EQ(got.lang, c.full ? "de-CH" : "");
        value written = object_value(out.doc.d, out.doc.d.info);
        EXPECT_EQ(string_bytes(dict_get(written, "Producer")), "brisel " BRISEL_VERSION);
        EXPECT_EQ(dict_get(written, "Custom").kind, value_kind::none);
    }
}

namespace
{

// A form XObject drawing data in the box.
std::string form(const std::string &box, const std::string &data, const std::string &more = "")
{
    return "<< /Type /XObject /Subtype /Form /BBox " + box + " " + more + " >>\nstream\n" + data;
}

// The objects of the annotations' appearances and a font.
const std::vector<std::pair<long, std::string>> appearances = {
    {20, form("[0 0 10 10]", "1 0 0 rg 0 0 10 10 re f")},
    {21, form("[0 0 10 10]", "0 0 1 rg 0 0 10 10 re f")},
    {22, form("[0 0 80 20]", "0 0 1 rg BT /Helv 12 Tf 2 5 Td (Hi there) Tj ET",
              "/Resources << /Font << /Helv 30 0 R >> >>")},
    {23, form("[0 0 20 60]", "0 1 0 rg 0 0 20 60 re f 1 0 0 rg 0 50 20 10 re f",
              "/Matrix [0 1 -1 0 0 0]")},
    {24, form("[110 300 170 360]", "0 0 1 RG 3 w 115 305 m 165 355 l S")},
    {25, form("[0 0 80 10]", "/G gs 1 1 0 rg 0 0 80 10 re f",
              "/Resources << /ExtGState << /G << /BM /Multiply >> >> >>")},
    {26, form("[0 0 40 20]", "0 1 1 rg 0 0 40 20 re f 1 0 1 rg 0 0 10 20 re f")},
    {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
};

// A page away from the origin, turned by rotate, with an annotation of each
// kind that has an appearance, a hidden one and one not viewed, one that
// stays upright and one that reaches out of the page.
std::string annotated_page(int rotate)
{
    const std::string annots =
        "/Annots ["
        "<< /Subtype /Widget /FT /Btn /AS /On /AP << /N << /On 20 0 R /Off 21 0 R >> >> /Rect [110 "
        "460 130 480] /F 4 >> "
        "<< /Subtype /Widget /FT /Btn /AS /Off /AP << /N << /On 20 0 R /Off 21 0 R >> >> /Rect "
        "[140 460 160 480] >> "
        "<< /Subtype /FreeText /DA (/Helv 12 Tf) /Rect [110 420 190 440] /AP << /N 22 0 R >> >> "
        "<< /Subtype /Stamp /Rect [200 420 260 440] /AP << /N 23 0 R >> >> "
        "<< /Subtype /Ink /InkList [[115 305 165 355]] /Rect [110 300 170 360] /AP << /N 24 0 R "
        ">> >> "
        "<< /Subtype /Highlight /QuadPoints [110 400 190 400 110 390 190 390] /Rect [110 390 190 "
        "400] /AP << /N 25 0 R >> >> "
        "<< /Subtype /Square /F 2 /Rect [200 300 220 320] /AP << /N 20 0 R >> >> "
        "<< /Subtype /Square /F 32 /Rect [230 300 250 320] /AP << /N 20 0 R >> >> "
        "<< /Subtype /Square /F 16 /Rect [200 240 240 260] /AP << /N 26 0 R >> >> "
        "<< /Subtype /Square /Rect [280 470 320 490] /AP << /N 20 0 R >> >>]";
    return document(
        {{"/MediaBox [100 200 300 500] /Rotate " + std::to_string(rotate) + " " + annots,
          "0 0 1 rg 120 385 20 20 re f 0 g 250 210 40 10 re f"}},
        appearances);
}

// The first page of pdf as pdftoppm draws it, with its further options.
bool render_input(const std::string &pdf, picture &shown, const std::string &options = "")
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    return render_page(dir.file("in.pdf"), 1, options, dir.file("p"), shown);
}

// The pixels where two pictures of one size differ, those within skip
// (in the page's units, y up) left out.
int differing(const picture &a, const picture &b, const rect &skip = {})
{
    int n = 0;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            double cx = x + 0.5, cy = a.h - y - 0.5;
            if (cx > skip.x0 && cx < skip.x1 && cy > skip.y0 && cy < skip.y1)
                continue;
            n += !std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
        }
    return n;
}

// One cell the size of the page as shown, so that the sheet is the page.
void page_sized(brisel_options &o, int rotate)
{
    o.columns = o.rows = 1;
    o.paper = rotate % 180 ? "300x200" : "200x300";
}

} // namespace

// Each kind of annotation with an appearance (a widget in each of its
// states, free text with its font, a stamp whose /Matrix turns it, ink, a
// highlight that multiplies with the page under it), on a page of each
// rotation, one that stays upright (NoRotate) and one that reaches out of
// the page: the sheet of one page-sized cell is the picture pdftoppm draws
// of the page, pixel for pixel, so that the hidden and the unviewed stay
// undrawn there too. Left out, the annotations leave the page
// as pdftoppm draws it without them.
TEST(ExtrasAnnotations, EachKindDrawsAsPdftoppmDrawsThePage)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE("rotate " + std::to_string(rotate));
        std::string pdf = annotated_page(rotate);
        picture page, bare_page, sheet, bare_sheet;
        ASSERT_TRUE(render_input(pdf, page));
        ASSERT_TRUE(render_input(pdf, bare_page, "-hide-annotations"));
        ASSERT_GT(differing(page, bare_page), 2000) << "the annotations draw";
        output out = nup_of(pdf, [&](brisel_options &o) { page_sized(o, rotate); });
        ASSERT_TRUE(render_output(out, sheet));
        ASSERT_EQ(sheet.w, page.w);
        ASSERT_EQ(sheet.h, page.h);
        // poppler draws an upright annotation on a page turned 90 degrees a
        // pixel wider and higher: its two colours are compared by their
        // bounds.
        rect magenta = bounds_of_colour(page, 255, 0, 255),
             cyan = bounds_of_colour(page, 0, 255, 255);
        expect_rect(bounds_of_colour(sheet, 255, 0, 255), magenta, 1);
        expect_rect(bounds_of_colour(sheet, 0, 255, 255), cyan, 1);
        rect upright{std::min(magenta.x0, cyan.x0) - 1, std::min(magenta.y0, cyan.y0) - 1,
                     std::max(magenta.x1, cyan.x1) + 1, std::max(magenta.y1, cyan.y1) + 1};
        EXPECT_EQ(differing(sheet, page, upright), 0);
        output bare = nup_of(pdf, [&](brisel_options &o) {
            page_sized(o, rotate);
            o.no_annotations = 1;
        });
        ASSERT_TRUE(render_output(bare, bare_sheet));
        EXPECT_EQ(differing(bare_sheet, bare_page), 0);
    }
}

namespace
{

// The pixels of one pure colour.
int pixels_of_colour(const picture &p, int r, int g, int b)
{
    int n = 0;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            n += p.at(x, y)[0] == r && p.at(x, y)[1] == g && p.at(x, y)[2] == b;
    return n;
}

} // namespace

// A turned page shown in two cells of a 2 x 2 grid with a margin and a
// gutter, beside a blank page: each cell draws the page's annotations, in
// red, exactly over the black that the page draws at their rectangles (as
// the sheet without the annotations shows it), the one that reaches out of
// the page cut where the page is, not over the next cell.
TEST(ExtrasAnnotations, DrawnInEachCellOverWhereThePageDraws)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    std::string pdf = document(
        {{"/MediaBox [100 200 300 500] /Rotate 90 /Annots [<< /Subtype /Square /Rect [110 460 130 "
          "480] /AP << /N 20 0 R >> >> << /Subtype /Square /Rect [280 470 320 490] /AP << /N 20 "
          "0 R >> >>]",
          "0 g 110 460 20 20 re f 280 470 40 20 re f"},
         {"", ""}},
        appearances);
    // Once as the pages come, once turned to fit the portrait cells.
    for (bool fit : {false, true}) {
        SCOPED_TRACE(fit ? "rotated to fit" : "as they come");
        auto layout = [fit](brisel_options &o) {
            o.columns = o.rows = 2;
            o.paper = "A4";
            o.margin = "20";
            o.gutter = "10";
            o.pages = "1,2,1";
            o.rotate_to_fit = fit;
        };
        output out = nup_of(pdf, layout);
        output bare = nup_of(pdf, [&](brisel_options &o) {
            layout(o);
            o.no_annotations = 1;
        });
        picture sheet, bare_sheet;
        ASSERT_TRUE(render_output(out, sheet));
        ASSERT_TRUE(render_output(bare, bare_sheet));
        int black = pixels_of_colour(bare_sheet, 0, 0, 0);
        ASSERT_GT(black, 1000);
        EXPECT_EQ(pixels_of_colour(sheet, 0, 0, 0), 0);
        EXPECT_EQ(pixels_of_colour(sheet, 255, 0, 0), black);
        expect_rect(bounds_of_colour(sheet, 255, 0, 0), bounds_of_colour(bare_sheet, 0, 0, 0), 0);
        EXPECT_EQ(pixels_of_colour(bare_sheet, 255, 0, 0), 0);
    }
}

// The screen view draws what a screen shows, the print view what a printer
// prints, by the Print, NoView and Hidden flags; a pop-up is drawn in
// neither, even with an appearance of its own.
TEST(ExtrasAnnotations, ThePrintViewDrawsWhatIsPrinted)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        const char *colour; // its appearance's
        int flags;
        const char *subtype;
        int r, g, b;
        bool screen, print;
    } cases[] = {
        {"1 0 0", 4, "Square", 255, 0, 0, true, true},
        {"0 0 1", 0, "Square", 0, 0, 255, true, false},
        {"0 1 0", 32 + 4, "Square", 0, 255, 0, false, true},
        {"1 1 0", 2 + 4, "Square", 255, 255, 0, false, false},
        {"1 0 1", 4, "Popup", 255, 0, 255, false, false},
    };
    std::string annots;
    std::vector<std::pair<long, std::string>> objects;
    for (size_t i = 0; i < std::size(cases); i++) {
        long num = 20 + static_cast<long>(i);
        objects.push_back(
            {num, form("[0 0 10 10]", std::string(cases[i].colour) + " rg 0 0 10 10 re f")});
        annots += "<< /Subtype /" + std::string(cases[i].subtype) + " /F " +
                  std::to_string(cases[i].flags) + " /Rect [" + std::to_string(10 + 30 * i) +
                  " 10 " + std::to_string(30 + 30 * i) + " 30] /AP << /N " + std::to_string(num) +
                  " 0 R >> >> ";
    }
    std::string pdf = document({{"/Annots [" + annots + "]", ""}}, objects);
    for (bool print : {false, true}) {
        SCOPED_TRACE(print ? "print" : "screen");
        output out = nup_of(pdf, [&](brisel_options &o) {
            page_sized(o, 0);
            o.print_view = print;
        });
        picture sheet;
        ASSERT_TRUE(render_output(out, sheet));
        for (const auto &c : cases)
            EXPECT_EQ(pixels_of_colour(sheet, c.r, c.g, c.b),
                      (print ? c.print : c.screen) ? 400 : 0)
                << c.subtype << " /F " << c.flags;
    }
}

// An annotation in optional content is drawn only where its content is
// shown: in a group that is on, as pdftoppm draws the input; not in one
// that is off; always without /OC.
TEST(ExtrasAnnotations, OptionalContentShownAsTheInputShowsIt)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        const char *colour;
        const char *oc; // its /OC entry
        int r, g, b;
    } cases[] = {
        {"1 0 0", "/OC 30 0 R", 255, 0, 0},
        {"0 0 1", "/OC 31 0 R", 0, 0, 255},
        {"0 1 0", "", 0, 255, 0},
    };
    std::string annots;
    std::vector<std::pair<long, std::string>> objects = {{30, "<< /Type /OCG /Name (on) >>"},
                                                         {31, "<< /Type /OCG /Name (off) >>"}};
    for (size_t i = 0; i < std::size(cases); i++) {
        long num = 20 + static_cast<long>(i);
        objects.push_back(
            {num, form("[0 0 10 10]", std::string(cases[i].colour) + " rg 0 0 10 10 re f")});
        annots += "<< /Subtype /Square /F 4 " + std::string(cases[i].oc) + " /Rect [" +
                  std::to_string(10 + 30 * i) + " 10 " + std::to_string(30 + 30 * i) +
                  " 30] /AP << /N " + std::to_string(num) + " 0 R >> >> ";
    }
    std::string pdf =
        document({{"/Annots [" + annots + "]", ""}}, objects,
                 "/OCProperties << /OCGs [30 0 R 31 0 R] /D << /ON [30 0 R] /OFF [31 0 R] >> >>");
    picture input, sheet;
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    ASSERT_TRUE(render_page(dir.file("in.pdf"), 1, "", dir.file("i"), input));
    output out = nup_of(pdf, [](brisel_options &o) { page_sized(o, 0); });
    ASSERT_TRUE(render_output(out, sheet));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.oc);
        int shown = pixels_of_colour(input, c.r, c.g, c.b);
        EXPECT_EQ(shown, std::string(c.oc) == "/OC 31 0 R" ? 0 : 400) << "as pdftoppm draws it";
        EXPECT_EQ(pixels_of_colour(sheet, c.r, c.g, c.b), shown);
    }
}

// Each setting leaves its part out and only that; the information stays.
// The creation functions keep none of it.
TEST(ExtrasSettings, EachLeavesItsPartOut)
{
    std::string pdf = document(
        {{"/Annots [<< /Subtype /Link /Rect [10 10 50 50] /Dest [4 0 R /Fit] >> << /Subtype "
          "/Square /Rect [100 100 120 120] /AP << /N 20 0 R >> >>]",
          ""},
         {"", ""}},
        {{20, form("[0 0 10 10]", "1 0 0 rg 0 0 10 10 re f")},
         {10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
         {11, "<< /Title (One) /Parent 10 0 R /Dest [3 0 R /Fit] >>"},
         {30, "<< /Title (T) >>"}},
        "/Outlines 10 0 R /PageMode /UseOutlines /Lang (en)", "/Info 30 0 R");
    bool pictures = tool_present("pdftoppm");
    struct {
        const char *what;
        setter set;
        bool links, outline, drawn;
    } cases[] = {
        {"defaults", [](brisel_options &) {}, true, true, true},
        {"no links", [](brisel_options &o) { o.no_links = 1; }, false, true, true},
        {"no outline", [](brisel_options &o) { o.no_outlines = 1; }, true, false, true},
        {"no annotations", [](brisel_options &o) { o.no_annotations = 1; }, true, true, false},
        {"none", [](brisel_options &o) { o.no_links = o.no_outlines = o.no_annotations = 1; },
         false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        output out = nup_of(pdf, [&](brisel_options &o) {
            two_across(o);
            c.set(o);
        });
        EXPECT_EQ(links_of(out).size(), c.links ? 1u : 0u);
        EXPECT_EQ(outline_written(out).items.size(), c.outline ? 1u : 0u);
        EXPECT_EQ(out.pdf.find("/PageMode") != std::string::npos, c.outline);
        EXPECT_EQ(read_document_info(out.doc.d).title, "T");
        EXPECT_EQ(read_document_info(out.doc.d).lang, "en");
        if (pictures) {
            picture sheet;
            ASSERT_TRUE(render_output(out, sheet));
            EXPECT_EQ(pixels_of_colour(sheet, 255, 0, 0), c.drawn ? 400 : 0);
        }
    }
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    ASSERT_EQ(brisel_create(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), 2, 0), 1)
        << brisel_last_error();
    std::string created = read_file(dir.file("out.pdf"));
    for (const char *key : {"/Annots", "/Outlines", "/PageMode", "/Info", "/Lang", "/Producer"})
        EXPECT_EQ(created.find(key), std::string::npos) << key;
}

// What the annotations, links and outline items of pages shown many times
// share is written once: an appearance, one made for a page shown again
// after another, and a link's action.
TEST(ExtrasSettings, WhatTheyShareIsWrittenOnce)
{
    const std::string link = "<< /Subtype /Link /Rect [10 10 50 50] /A 41 0 R >>",
                      square = "<< /Subtype /Square /Rect [100 100 120 120] /AP << /N 20 0 R >> >>",
                      made = "<< /Subtype /Square /Rect [150 150 190 190] /C [0 0 1] /BS << /W 7 "
                             ">> >>";
    std::string pdf =
        document({{"/Annots [" + link + " " + square + " " + made + "]", ""},
                  {"/Annots [" + link + " " + square + "]", ""}},
                 {{20, form("[0 0 10 10]", "% the shared appearance\n1 0 0 rg 0 0 10 10 re f")},
                  {41, "<< /S /URI /URI (http://example.org/shared) >>"},
                  {10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
                  {11, "<< /Title (One) /Parent 10 0 R /A 41 0 R >>"}},
                 "/Outlines 10 0 R");
    output out = nup_of(pdf, [](brisel_options &o) {
        two_across(o);
        o.pages = "1,2,1,2,2";
    });
    EXPECT_EQ(links_of(out).size(), 5u);
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = out.pdf.find(text); at != std::string::npos;
             at = out.pdf.find(text, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("% the shared appearance"), 1u);
    EXPECT_EQ(count("7 w\n"), 1u);
    EXPECT_EQ(count("(http://example.org/shared)"), 1u);
}

// An input that qpdf encrypts (objects in object streams and not): the
// output is plain, its information, outline titles, URIs and appearances
// decrypted, and its links find their named destinations by the
// encrypted strings' plain bytes.
TEST(ExtrasEncrypted, WhatIsKeptComesOutPlain)
{
    if (!tool_present("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    std::string plain = document(
        {{"/Annots [<< /Subtype /Link /Rect [10 10 50 30] /Dest (chapter two) >> << /Subtype "
          "/Link /Rect [10 40 50 60] /A << /S /URI /URI (http://example.org/in) >> >> << /Subtype "
          "/Link /Rect [10 70 50 90] /A 41 0 R >> << /Subtype /Square /Rect [100 100 120 120] /AP "
          "<< /N 20 0 R >> >>]",
          ""},
         {"", ""}},
        {{20, form("[0 0 10 10]", "1 0 0 rg 0 0 10 10 re f")},
         {41, "<< /S /URI /URI (http://example.org/object) >>"},
         {10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
         {11, "<< /Title 12 0 R /Parent 10 0 R /A << /S /GoTo /D (chapter two) >> >>"},
         {12, "<FEFF0032>"},
         {42, "<< /Names [(chapter two) [4 0 R /Fit]] >>"},
         {30, "<< /Title (The title) /Author (Ann) >>"}},
        "/Outlines 10 0 R /Names << /Dests 42 0 R >> /Lang (en-GB)", "/Info 30 0 R");
    temp_dir dir;
    write_file(dir.file("plain.pdf"), plain);
    for (const char *streams : {"disable", "generate"}) {
        SCOPED_TRACE(streams);
        std::string command = "qpdf --allow-weak-crypto --object-streams=" + std::string(streams) +
                              " --encrypt '' owner 256 -- " + shell_quoted(dir.file("plain.pdf")) +
                              " " + shell_quoted(dir.file("in.pdf")) + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string in = read_file(dir.file("in.pdf"));
        ASSERT_EQ(in.find("The title"), std::string::npos) << "the strings are encrypted";
        output out = nup_of(in, two_across);
        EXPECT_EQ(out.pdf.find("/Encrypt"), std::string::npos);
        document_info info = read_document_info(out.doc.d);
        EXPECT_EQ(info.title, "The title");
        EXPECT_EQ(info.author, "Ann");
        EXPECT_EQ(info.lang, "en-GB");
        written_outline w = outline_written(out);
        ASSERT_EQ(w.items.size(), 1u);
        EXPECT_EQ(w.items[0].title, std::string("\xFE\xFF\0"
                                                "2",
                                                4));
        EXPECT_EQ(w.items[0].target.kind, target_kind::internal);
        std::vector<sheet_link> links = links_of(out);
        ASSERT_EQ(links.size(), 3u);
        EXPECT_EQ(links[0].link.target.kind, target_kind::internal);
        EXPECT_DOUBLE_EQ(links[0].link.target.dest.args[0], 200) << "page 2's cell";
        ASSERT_EQ(links[1].link.target.kind, target_kind::uri);
        EXPECT_EQ(string_bytes(dict_get(links[1].link.target.action, "URI")),
                  "http://example.org/in");
        ASSERT_EQ(links[2].link.target.kind, target_kind::uri);
        EXPECT_EQ(string_bytes(dict_get(links[2].link.target.action, "URI")),
                  "http://example.org/object");
        if (tool_present("pdftoppm")) {
            picture sheet;
            ASSERT_TRUE(render_output(out, sheet));
            EXPECT_EQ(pixels_of_colour(sheet, 255, 0, 0), 400);
        }
    }
}

// A selection carries only what its pages reach: the resources of the
// pages left out (a form each here, and what it uses) are not written,
// and a link to a page left out is dropped.
TEST(ExtrasSettings, ASelectionCarriesOnlyWhatItsPagesReach)
{
    std::vector<page_text> pages;
    std::vector<std::pair<long, std::string>> objects;
    for (int k = 0; k < 3; k++) {
        std::string n = std::to_string(k + 1);
        std::string extra = k == 0 ? " /Annots [<< /Subtype /Link /Rect [0 0 50 50] /Dest [5 0 R "
                                     "/Fit] >>]"
                                   : "";
        pages.push_back(
            {"/Resources << /XObject << /X " + std::to_string(20 + k) + " 0 R >> >>" + extra,
             "/X Do"});
        objects.push_back({20 + k, form("[0 0 10 10]", "% page " + n + "'s form\n/G gs",
                                        "/Resources << /ExtGState << /G " + std::to_string(30 + k) +
                                            " 0 R >> >>")});
        objects.push_back(
            {30 + k, "<< /Type /ExtGState /CA 0.5 /Note (page " + n + "'s state) >>"});
    }
    std::string pdf = document(pages, objects);
    output out = nup_of(pdf, [](brisel_options &o) {
        two_across(o);
        o.pages = "1";
    });
    std::string text = with_object_streams_expanded(out.pdf);
    EXPECT_NE(text.find("% page 1's form"), std::string::npos);
    EXPECT_NE(text.find("(page 1's state)"), std::string::npos);
    for (const char *gone :
         {"% page 2's form", "(page 2's state)", "% page 3's form", "(page 3's state)"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_TRUE(links_of(out).empty()) << "its target is not shown";
}

namespace
{

// The text pdftotext finds in pdf.
std::string text_of_pdf(const std::string &pdf)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    std::string command = "pdftotext -q " + shell_quoted(dir.file("in.pdf")) + " " +
                          shell_quoted(dir.file("out.txt"));
    if (std::system(command.c_str()) != 0)
        return {};
    return read_file(dir.file("out.txt"));
}

} // namespace

// Appearances whose streams lack /Subtype /Form (and /Type /XObject),
// which viewers draw on the input's page: a filled text field's and a
// free-text comment's words are found in the sheet's text as in the
// page's, and the streams are written as forms.
TEST(ExtrasAnnotations, AppearancesWithoutTheirSubtypeAreDrawn)
{
    if (!tool_present("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    std::string pdf = document(
        {{"/Annots [<< /Subtype /Widget /FT /Tx /V (Filled value) /Rect [10 200 150 220] /AP << "
          "/N 20 0 R >> >> << /Subtype /FreeText /Rect [10 100 150 120] /AP << /N 21 0 R >> "
          ">>]",
          ""}},
        {{20, "<< /BBox [0 0 140 20] /Resources << /Font << /Helv 30 0 R >> >> >>\nstream\nBT "
              "/Helv 10 Tf 2 5 Td (Filled value) Tj ET"},
         {21, "<< /BBox [0 0 140 20] /Resources << /Font << /Helv 30 0 R >> >> >>\nstream\nBT "
              "/Helv 10 Tf 2 5 Td (Comment words) Tj ET"},
         {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    std::string page = text_of_pdf(pdf);
    for (const char *words : {"Filled value", "Comment words"})
        ASSERT_NE(page.find(words), std::string::npos) << words << " on the input's page";
    output out = nup_of(pdf, two_across);
    std::string sheet = text_of_pdf(out.pdf);
    for (const char *words : {"Filled value", "Comment words"})
        EXPECT_NE(sheet.find(words), std::string::npos) << words << " on the sheet";
}

// A PDF 2.0 input's UTF-8 text strings in the outline and the information
// come out as UTF-16BE, which the output's version knows, with the same
// characters: one beyond the first plane as a surrogate pair, a byte that
// starts no character as U+FFFD. Other strings stay as they were.
TEST(ExtrasInformation, Utf8StringsOfPdf20ComeOutAsUtf16)
{
    const std::string utf8 = "\xEF\xBB\xBF"
                             "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF",
                      utf16("\xFE\xFF\0A\0\xE9\x20\xAC\xD8\x3D\xDE\x00\xFF\xFD", 14);
    auto hex = [](const std::string &s) {
        std::string out = "<";
        for (unsigned char c : s) {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + ">";
    };
    std::string pdf =
        document({{"", ""}},
                 {{10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
                  {11, "<< /Title " + hex(utf8) + " /Parent 10 0 R /Dest [3 0 R /Fit] >>"},
                  {30, "<< /Title " + hex(utf8) + " /Author (Plain) >>"}},
                 "/Outlines 10 0 R", "/Info 30 0 R");
    pdf.replace(0, 8, "%PDF-2.0");
    output out = nup_of(pdf, [](brisel_options &) {});
    document_info got = read_document_info(out.doc.d);
    EXPECT_EQ(got.title, utf16);
    EXPECT_EQ(got.author, "Plain");
    written_outline w = outline_written(out);
    ASSERT_EQ(w.items.size(), 1u);
    EXPECT_EQ(w.items[0].title, utf16);
}

// Named actions lead to the cell of the page they name, on a 2-up of five
// pages: NextPage and PrevPage the pages after and before the link's in the
// document (on the same sheet or another), FirstPage and LastPage its ends;
// none beyond the ends, nor a NextPage of the outline, which stands on no
// page. An outline item's LastPage leads to the last page.
TEST(ExtrasLinks, NamedActionsLeadToThePagesTheyName)
{
    const rect left{0, 0, 200, 300}, right{200, 0, 400, 300};
    struct {
        int on; // the link's page, 0 first
        const char *named;
        int sheet; // of its target; -1: the link is left out
        rect cell;
    } cases[] = {
        {2, "NextPage", 1, right}, {3, "NextPage", 2, left},  {2, "PrevPage", 0, right},
        {1, "PrevPage", 0, left},  {2, "FirstPage", 0, left}, {2, "LastPage", 2, left},
        {4, "NextPage", -1, {}},   {0, "PrevPage", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.named) + " on page " + std::to_string(c.on + 1));
        std::vector<page_text> pages(5);
        pages[static_cast<size_t>(c.on)].entries =
            "/Annots [<< /Subtype /Link /Rect [10 20 50 40] /A << /S /Named /N /" +
            std::string(c.named) + " >> >>]";
        std::string pdf = document(
            pages,
            {{10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>"},
             {11,
              "<< /Title (Last) /Parent 10 0 R /Next 12 0 R /A << /S /Named /N /LastPage >> >>"},
             {12, "<< /Title (Next) /Parent 10 0 R /Prev 11 0 R /A << /S /Named /N /NextPage >> "
                  ">>"}},
            "/Outlines 10 0 R");
        output out = nup_of(pdf, two_across);
        std::vector<sheet_link> links = links_of(out);
        if (c.sheet < 0) {
            EXPECT_TRUE(links.empty());
        } else {
            ASSERT_EQ(links.size(), 1u);
            EXPECT_EQ(links[0].sheet, c.on / 2);
            const link_target &t = links[0].link.target;
            ASSERT_EQ(t.kind, target_kind::internal);
            EXPECT_EQ(t.dest.page, c.sheet);
            expect_fit_r(t.dest, c.cell);
        }
        written_outline w = outline_written(out);
        ASSERT_EQ(w.items.size(), 2u);
        ASSERT_EQ(w.items[0].target.kind, target_kind::internal);
        EXPECT_EQ(w.items[0].target.dest.page, 2);
        expect_fit_r(w.items[0].target.dest, left);
        EXPECT_EQ(w.items[1].target.kind, target_kind::none);
    }
}

namespace
{

// The bounds, in the page's units with y up, of the pixels that are not
// white, and how many they are.
std::pair<rect, int> drawn_bounds(const picture &p)
{
    rect out{1e9, 1e9, -1e9, -1e9};
    int n = 0;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const unsigned char *px = p.at(x, y);
            if (px[0] == 255 && px[1] == 255 && px[2] == 255)
                continue;
            n++;
            out = {std::min(out.x0, double(x)), std::min(out.y0, double(p.h - y - 1)),
                   std::max(out.x1, double(x + 1)), std::max(out.y1, double(p.h - y))};
        }
    return {out, n};
}

} // namespace

// Markup annotations without an appearance of their own are drawn as
// pdftoppm draws them on the input, on a page of each rotation: text
// markup from its quadrilaterals, shapes from /Rect, lines, polygons and
// ink from their points, with their colours and border widths, and the
// note icon upright at its size. Each covers the pixels pdftoppm covers
// (their bounds within a pixel or two: the curves and line ends are drawn
// alike but not the same). In the print view only those flagged Print.
TEST(ExtrasAnnotations, MarkupWithoutAppearancesDrawsAsPdftoppmDrawsIt)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    const char *kinds[] = {
        "/Subtype /Highlight /Rect [20 350 120 370] /QuadPoints [20 370 120 370 20 350 120 350] "
        "/C [1 0 0]",
        "/Subtype /Underline /Rect [20 300 120 320] /QuadPoints [20 320 120 320 20 300 120 300] "
        "/C [0 1 0]",
        "/Subtype /StrikeOut /Rect [20 250 120 270] /QuadPoints [20 270 120 270 20 250 120 250] "
        "/C [0 0 1]",
        "/Subtype /Squiggly /Rect [20 200 120 220] /QuadPoints [20 220 120 220 20 200 120 200] "
        "/C [1 0 1]",
        "/Subtype /Square /Rect [150 300 250 370] /C [0 1 1] /IC [1 1 0] /BS << /W 4 >>",
        "/Subtype /Circle /Rect [150 200 250 270] /C [1 0 0] /BS << /W 3 >>",
        "/Subtype /Circle /Rect [150 200 250 270] /IC [0 0 1] /Border [0 0 0]",
        "/Subtype /Line /Rect [270 300 390 380] /L [280 310 380 370] /C [0 0 1] /BS << /W 2 >>",
        "/Subtype /Polygon /Rect [270 200 390 280] /Vertices [280 210 380 210 330 270] /C [0 1 "
        "0] /IC [1 0 1]",
        "/Subtype /PolyLine /Rect [20 100 120 180] /Vertices [30 110 70 170 110 110] /C [1 0 0] "
        "/BS << /W 2 >>",
        "/Subtype /Ink /Rect [150 100 250 180] /InkList [[160 110 200 170 240 110] [160 170 240 "
        "170]] /C [0 0 1] /BS << /W 3 >>",
        "/Subtype /Text /Rect [300 100 320 120] /C [1 1 0]",
        "/Subtype /Text /Rect [300 100 320 120]",
    };
    for (int rotate : {0, 90, 180, 270})
        for (const char *kind : kinds) {
            SCOPED_TRACE(std::string(kind) + ", rotate " + std::to_string(rotate));
            std::string pdf =
                document({{"/MediaBox [0 0 400 400] /Rotate " + std::to_string(rotate) +
                               " /Annots [<< /Type /Annot " + kind + " /F 4 >>]",
                           ""}});
            picture page, sheet;
            ASSERT_TRUE(render_input(pdf, page));
            auto [want, want_count] = drawn_bounds(page);
            ASSERT_GT(want_count, 50) << "pdftoppm draws it";
            auto one_cell = [](brisel_options &o) {
                o.columns = o.rows = 1;
                o.paper = "400x400";
            };
            output out = nup_of(pdf, one_cell);
            ASSERT_TRUE(render_output(out, sheet));
            auto [got, got_count] = drawn_bounds(sheet);
            ASSERT_GT(got_count, want_count / 3);
            expect_rect(got, want, 2);
            if (rotate == 0) {
                // Not flagged Print: left out of the print view.
                std::string unprinted = pdf;
                unprinted.replace(unprinted.find(" /F 4 >>"), 8, " >>    ");
                output printed = nup_of(unprinted, [&](brisel_options &o) {
                    one_cell(o);
                    o.print_view = 1;
                });
                ASSERT_TRUE(render_output(printed, sheet));
                EXPECT_EQ(drawn_bounds(sheet).second, 0);
            }
        }
}

// An annotation shown with nothing that can be drawn for it is left out
// with a warning that names it; a link, which the sheet keeps as a link,
// and one drawn are not.
TEST(ExtrasAnnotations, OneLeftOutIsReported)
{
    std::string pdf = document(
        {{"", ""},
         {"/Annots [<< /Subtype /Caret /Rect [10 10 30 30] >> << /Subtype /Link /Rect [10 10 30 "
          "30] /Dest [3 0 R /Fit] >> << /Subtype /Square /Rect [50 50 60 60] /C [1 0 0] >>]",
          ""}});
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    brisel_options o;
    brisel_options_init(&o);
    two_across(o);
    ASSERT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 1)
        << brisel_last_error();
    ASSERT_EQ(brisel_warning_count(), 1u);
    EXPECT_STREQ(brisel_warning(0),
                 "a Caret annotation on page 2 left out: it has no appearance that can be drawn");
}
