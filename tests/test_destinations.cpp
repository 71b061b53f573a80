// SPDX-License-Identifier: Apache-2.0
// Where links and outline items lead: explicit destinations of every view,
// named ones in the name tree and in /Dests, actions kept or followed, and
// the links of a page with their areas.
#include "load_helpers.h"
#include "write/annotations.h"
#include "write/destinations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// Pages 3, 4 and 5, page 4 listed again at the end; the name tree 40 (a
// kid that leads back to the root among its nodes, /Limits that do not
// hold the kid's names, and a name defined twice), the /Dests dictionary 50,
// and the objects extra.
std::string destinations_pdf(const std::vector<std::pair<long, std::string>> &extra = {})
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 40 0 R >> /Dests 50 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 4 /Kids [3 0 R 4 0 R 5 0 R 4 0 R] >>");
    for (long page : {3, 4, 5})
        b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.obj(40, "<< /Kids [41 0 R 42 0 R] >>");
    b.obj(41, "<< /Limits [(a) (b)] /Names [(a) [5 0 R /Fit] (b) 43 0 R (both) [5 0 R /Fit]] >>");
    b.obj(42, "<< /Limits [(zz) (zz)] /Kids [44 0 R 40 0 R << /Names [<64> [4 0 R /FitB]] >>] "
              ">>");
    b.obj(43, "<< /D [4 0 R /FitH 700] >>");
    b.obj(44, "<< /Names [(c) [3 0 R /XYZ 10 20 null] (a) [3 0 R /Fit]] >>");
    b.obj(50, "<< /old [5 0 R /FitV 30] /both [3 0 R /Fit] /#6Fld2 << /D [3 0 R /FitBV 5] >> >>");
    for (auto &[num, text] : extra)
        b.obj(num, text);
    return b.build();
}

struct want {
    target_kind kind;
    int64_t page = -1;
    view_kind view = view_kind::unknown;
    std::vector<std::pair<bool, double>> args = {}; // (given, number) for each
};

void expect_target(const link_target &got, const want &w)
{
    EXPECT_EQ(got.kind, w.kind);
    if (w.kind != target_kind::internal)
        return;
    EXPECT_EQ(got.dest.page, w.page);
    EXPECT_EQ(got.dest.view, w.view);
    for (size_t i = 0; i < 4; i++) {
        bool given = i < w.args.size() && w.args[i].first;
        EXPECT_EQ(got.dest.given[i], given) << "argument " << i;
        if (given) {
            EXPECT_DOUBLE_EQ(got.dest.args[i], w.args[i].second) << "argument " << i;
        }
    }
}

} // namespace

TEST(Destinations, ExplicitNamedAndActions)
{
    const std::vector<std::pair<long, std::string>> extra = {
        {60, "<< /S /URI /URI (http://example.org/) >>"},
        {61, "[5 0 R /Fit]"},
        {62, "(c)"},
    };
    using k = target_kind;
    using v = view_kind;
    struct {
        const char *dict;
        want w;
    } cases[] = {
        // Every view, with its numbers; null and what is no number count as
        // not given.
        {"<< /Dest [4 0 R /XYZ 72 700.5 1.5] >>",
         {k::internal, 1, v::xyz, {{true, 72}, {true, 700.5}, {true, 1.5}}}},
        {"<< /Dest [4 0 R /XYZ null 700 (x)] >>",
         {k::internal, 1, v::xyz, {{false, 0}, {true, 700}, {false, 0}}}},
        {"<< /Dest [4 0 R /XYZ 10] >>", {k::internal, 1, v::xyz, {{true, 10}}}},
        {"<< /Dest [3 0 R /Fit] >>", {k::internal, 0, v::fit}},
        {"<< /Dest [3 0 R /FitH 500] >>", {k::internal, 0, v::fit_h, {{true, 500}}}},
        {"<< /Dest [3 0 R /FitV -5] >>", {k::internal, 0, v::fit_v, {{true, -5}}}},
        {"<< /Dest [5 0 R /FitR 10 20 30 40] >>",
         {k::internal, 2, v::fit_r, {{true, 10}, {true, 20}, {true, 30}, {true, 40}}}},
        {"<< /Dest [3 0 R /FitB] >>", {k::internal, 0, v::fit_b}},
        {"<< /Dest [3 0 R /FitBH 7] >>", {k::internal, 0, v::fit_bh, {{true, 7}}}},
        {"<< /Dest [3 0 R /FitBV 8] >>", {k::internal, 0, v::fit_bv, {{true, 8}}}},
        // Numbers beyond the view's own are not read.
        {"<< /Dest [3 0 R /Fit 1 2] >>", {k::internal, 0, v::fit}},
        {"<< /Dest [3 0 R /Zoom 2] >>", {k::internal, 0, v::unknown}},
        {"<< /Dest 61 0 R >>", {k::internal, 2, v::fit}},
        // A page index where the page belongs, as damaged files have it.
        {"<< /Dest [2 /Fit] >>", {k::internal, 2, v::fit}},
        {"<< /Dest [4 /Fit] >>", {k::none}},
        {"<< /Dest [-1 /Fit] >>", {k::none}},
        // No page: missing, a /Pages node, nothing.
        {"<< /Dest [99 0 R /Fit] >>", {k::none}},
        {"<< /Dest [2 0 R /Fit] >>", {k::none}},
        {"<< /Dest [] >>", {k::none}},
        {"<< >>", {k::none}},
        // Named: strings in the tree (the first definition wins; /Limits
        // are only hints; a kid leading back is read once), names in
        // /Dests, each looked up in the other too.
        {"<< /Dest (a) >>", {k::internal, 2, v::fit}},
        {"<< /Dest (b) >>", {k::internal, 1, v::fit_h, {{true, 700}}}},
        {"<< /Dest <63> >>", {k::internal, 0, v::xyz, {{true, 10}, {true, 20}, {false, 0}}}},
        {"<< /Dest 62 0 R >>", {k::internal, 0, v::xyz, {{true, 10}, {true, 20}, {false, 0}}}},
        {"<< /Dest (d) >>", {k::internal, 1, v::fit_b}},
        {"<< /Dest /old >>", {k::internal, 2, v::fit_v, {{true, 30}}}},
        {"<< /Dest /old2 >>", {k::internal, 0, v::fit_bv, {{true, 5}}}},
        {"<< /Dest /both >>", {k::internal, 0, v::fit}},
        {"<< /Dest (both) >>", {k::internal, 2, v::fit}},
        {"<< /Dest /a >>", {k::internal, 2, v::fit}},
        {"<< /Dest (old) >>", {k::internal, 2, v::fit_v, {{true, 30}}}},
        {"<< /Dest (nothing) >>", {k::none}},
        // Actions: GoTo followed; URI, Launch, GoToR kept; others dropped.
        {"<< /A << /S /GoTo /D [5 0 R /Fit] >> >>", {k::internal, 2, v::fit}},
        {"<< /A << /S /GoTo /D (b) >> >>", {k::internal, 1, v::fit_h, {{true, 700}}}},
        {"<< /A << /S /GoTo /D (nothing) >> >>", {k::none}},
        {"<< /A 60 0 R >>", {k::uri}},
        {"<< /A << /S /Launch /F (program) >> >>", {k::launch}},
        {"<< /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>", {k::remote}},
        {"<< /A << /S /JavaScript /JS (app.alert\\(1\\)) >> >>", {k::none}},
        {"<< /A << /S /Named /N /NextPage >> >>", {k::none}},
        {"<< /A (text) >>", {k::none}},
        // /Dest first; one that leads nowhere gives way to /A.
        {"<< /Dest [3 0 R /Fit] /A 60 0 R >>", {k::internal, 0, v::fit}},
        {"<< /Dest [99 0 R /Fit] /A 60 0 R >>", {k::uri}},
    };
    loaded_doc l = load_text(destinations_pdf(extra));
    ASSERT_TRUE(l.ok()) << l.error;
    destination_lookup lookup = make_destination_lookup(l.d);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        expect_target(target_of(lookup, read_value(as_bytes(c.dict), 0), {}), c.w);
    }
}

// A kept action is reported where it stands: its object, or its
// dictionary in place.
TEST(Destinations, KeptActionsAreReportedWhereTheyStand)
{
    loaded_doc l = load_text(destinations_pdf({{60, "<< /S /URI /URI (http://example.org/) >>"}}));
    ASSERT_TRUE(l.ok()) << l.error;
    destination_lookup lookup = make_destination_lookup(l.d);
    link_target indirect = target_of(lookup, read_value(as_bytes("<< /A 60 0 R >>"), 0), {});
    EXPECT_EQ(indirect.action_num, 60);
    EXPECT_EQ(string_bytes(dict_get(indirect.action, "URI")), "http://example.org/");
    std::string text = "<< /A << /S /URI /URI (http://example.com/) >> >>";
    link_target direct = target_of(lookup, read_value(as_bytes(text), 0), {});
    EXPECT_EQ(direct.action_num, -1);
    EXPECT_EQ(text_of(direct.action), "<< /S /URI /URI (http://example.com/) >>");
}

// A document without a name tree or /Dests, or with ones that are no
// dictionaries, still resolves explicit destinations; a very deep tree is
// read down to its limit without exhausting the stack.
TEST(Destinations, MissingOrHostileNameTrees)
{
    for (const char *catalog_extra :
         {"", "/Names 7 /Dests (x)", "/Names << /Dests [1 2] >>", "/Names << /Dests 1 0 R >>"}) {
        SCOPED_TRACE(catalog_extra);
        pdf_builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        loaded_doc l = load_text(b.build());
        ASSERT_TRUE(l.ok()) << l.error;
        destination_lookup lookup = make_destination_lookup(l.d);
        expect_target(target_of(lookup, read_value(as_bytes("<< /Dest (x) >>"), 0), {}),
                      {target_kind::none});
        expect_target(target_of(lookup, read_value(as_bytes("<< /Dest [3 0 R /Fit] >>"), 0), {}),
                      {target_kind::internal, 0, view_kind::fit});
    }
    // Kids nested 100,000 deep in place, a name at the top and one at the
    // bottom.
    std::string deep = "<< /Names [(top) [3 0 R /Fit]] /Kids [";
    for (int i = 0; i < 100000; i++)
        deep += "<< /Kids [";
    deep += "<< /Names [(bottom) [3 0 R /Fit]] >>";
    for (int i = 0; i < 100000; i++)
        deep += "] >>";
    deep += "] >>";
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 40 0 R >> >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(40, deep);
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    destination_lookup lookup = make_destination_lookup(l.d);
    EXPECT_EQ(lookup.tree_names.count("top"), 1u);
    EXPECT_EQ(lookup.tree_names.count("bottom"), 0u);
}

// A link annotation: its area, its quadrilaterals when they are whole, and
// where it leads; other annotations are no links.
TEST(Links, AreaQuadrilateralsAndTarget)
{
    struct {
        const char *annot;
        bool link;
        size_t quad_numbers;
        target_kind kind;
    } cases[] = {
        {"<< /Subtype /Link /Rect [30 40 10 20] /Dest [4 0 R /Fit] >>", true, 0,
         target_kind::internal},
        {"<< /Subtype /Link /Rect [30 40 10 20] /QuadPoints [10 40 30 40 10 20 30 20] /A << /S "
         "/URI /URI (u) >> >>",
         true, 8, target_kind::uri},
        {"<< /Subtype /Link /Rect [30 40 10 20] /QuadPoints [10 40 30 40 10 20 30 20 1 2 3 4 5 6 "
         "7 8] >>",
         true, 16, target_kind::none},
        {"<< /Subtype /Link /Rect [30 40 10 20] /QuadPoints [10 40 30 40 10 20 30] >>", true, 0,
         target_kind::none},
        {"<< /Subtype /Link /Rect [30 40 10 20] /QuadPoints [10 40 30 40 10 20 30 null] >>", true,
         0, target_kind::none},
        {"<< /Subtype /Link /Dest [4 0 R /Fit] >>", false, 0, target_kind::none},
        {"<< /Subtype /Square /Rect [30 40 10 20] /Dest [4 0 R /Fit] >>", false, 0,
         target_kind::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.annot);
        pdf_builder b;
        b.page_skeleton({"/Annots [" + std::string(c.annot) + "]", ""});
        loaded_doc l = load_text(b.build());
        ASSERT_TRUE(l.ok()) << l.error;
        destination_lookup lookup = make_destination_lookup(l.d);
        std::vector<annotation> annots = page_annotations(l.d, l.d.pages[0]);
        ASSERT_EQ(annots.size(), 1u);
        page_link link;
        ASSERT_EQ(link_of(lookup, annots[0], link), c.link);
        if (!c.link)
            continue;
        EXPECT_DOUBLE_EQ(link.area.x0, 10);
        EXPECT_DOUBLE_EQ(link.area.y0, 20);
        EXPECT_DOUBLE_EQ(link.area.x1, 30);
        EXPECT_DOUBLE_EQ(link.area.y1, 40);
        EXPECT_EQ(link.quad_points.size(), c.quad_numbers);
        if (c.quad_numbers) {
            EXPECT_DOUBLE_EQ(link.quad_points[1], 40);
        }
        EXPECT_EQ(link.target.kind, c.kind);
        if (c.kind == target_kind::internal) {
            EXPECT_EQ(link.target.dest.page, 1);
        }
    }
}
