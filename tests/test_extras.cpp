// What the options call writes beyond page content, read back from its
// output: links on the sheets leading to their targets' cells, the outline
// retargeted, the document information, and annotations' appearances
// drawn where pdftoppm draws them on the input; each left out by its
// setting. Every output passes qpdf's check.
#include "annotations.h"
#include "brisel.h"
#include "destinations.h"
#include "docinfo.h"
#include "load_helpers.h"
#include "outline.h"
#include "picture.h"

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
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    std::string kids;
    for (size_t k = 0; k < pages.size(); k++)
        kids += std::to_string(3 + k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
    for (size_t k = 0; k < pages.size(); k++) {
        std::string entries = pages[k].entries;
        if (entries.find("/MediaBox") == std::string::npos)
            entries += " /MediaBox [0 0 200 300]";
        b.obj(static_cast<long>(3 + k), "<< /Type /Page /Parent 2 0 R /Contents " +
                                            std::to_string(60 + k) + " 0 R " + entries + " >>");
        b.stream(static_cast<long>(60 + k), "<< >>", pages[k].content);
    }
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
// whole of the target's cell or the point the input names there; actions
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
        {"/Dest [6 0 R /XYZ null 250 null]", want::fit_r, cell4},
        {"/Dest [6 0 R /Fit]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitH 100]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitV 50]", want::fit_r, cell4},
        {"/Dest [5 0 R /FitR 10 10 50 50]", want::fit_r, cell3},
        {"/Dest [6 0 R /FitB]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitBH 10]", want::fit_r, cell4},
        {"/Dest [6 0 R /FitBV 10]", want::fit_r, cell4},
        {"/Dest 40 0 R", want::fit_r, cell3},
        // A page index, as damaged files give it.
        {"/Dest [3 /XYZ 10 20 null]", want::xyz, {}, {210, 20}},
        // Named: in the /Names tree (a string) and in the catalog's /Dests
        // (a name), the latter as a dictionary with /D.
        {"/Dest (tree name)", want::xyz, {}, {210, 100}},
        {"/Dest /old", want::fit_r, cell3},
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
        {"/A << /S /Named /N /NextPage >>", want::none},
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
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE("rotate " + std::to_string(rotate));
        std::string pdf = document(
            {{"", ""},
             {"/MediaBox [100 200 400 600] /CropBox [120 230 380 580] /Rotate " +
                  std::to_string(rotate) +
                  " /Annots [<< /Subtype /Link /Rect [150 250 230 290] /QuadPoints [150 290 230 "
                  "290 150 250 230 250] /Dest [3 0 R /Fit] >>]",
              "1 0 0 rg 150 250 80 40 re f 0 0 1 rg 150 284 6 6 re f 0 1 0 rg 224 284 6 6 re f"}});
        output out = nup_of(pdf, [](brisel_options &o) {
            o.columns = o.rows = 2;
            o.paper = "A4";
            o.margin = "20";
            o.gutter = "10";
            o.pages = "1,1,1,2";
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
