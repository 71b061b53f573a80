// SPDX-License-Identifier: Apache-2.0
// The annotations of a page: kinds, flags and the views that show them,
// the normal appearance chosen by /AS, and where it draws.
#include "load_helpers.h"
#include "write/annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// A one-page document whose page has the /Annots value annots (rotated by
// rotate), with appearance streams 20 (/BBox [0 0 10 10]), 21 (the same)
// and the objects extra.
std::string page_with(const std::string &annots,
                      const std::vector<std::pair<long, std::string>> &extra = {}, int rotate = 0)
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Rotate " +
                 std::to_string(rotate) + " /Annots " + annots + " >>");
    b.stream(20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "0 0 10 10 re f");
    b.stream(21, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "0 0 5 5 re f");
    for (auto &[num, text] : extra)
        b.obj(num, text);
    return b.build();
}

std::vector<annotation> annotations_of(const loaded_doc &l)
{
    EXPECT_TRUE(l.ok()) << l.error;
    return l.ok() ? page_annotations(l.d, l.d.pages[0]) : std::vector<annotation>{};
}

// The one annotation that the page lists as dict.
annotation only(const std::string &dict, const std::vector<std::pair<long, std::string>> &extra,
                loaded_doc &l)
{
    l = load_text(page_with("[" + dict + "]", extra));
    std::vector<annotation> annots = annotations_of(l);
    EXPECT_EQ(annots.size(), 1u) << dict;
    return annots.empty() ? annotation{} : annots[0];
}

void expect_matrix(const matrix &got, const matrix &want)
{
    EXPECT_DOUBLE_EQ(got.a, want.a);
    EXPECT_DOUBLE_EQ(got.b, want.b);
    EXPECT_DOUBLE_EQ(got.c, want.c);
    EXPECT_DOUBLE_EQ(got.d, want.d);
    EXPECT_DOUBLE_EQ(got.e, want.e);
    EXPECT_DOUBLE_EQ(got.f, want.f);
}

} // namespace

// Which annotations a viewer shows on screen and which it prints, by kind
// and flags.
TEST(Annotations, ShownOnScreenOrPrintedByTheirFlags)
{
    struct {
        const char *subtype;
        int flags;
        bool screen, print;
    } cases[] = {
        {"/Square", 0, true, false},
        {"/Square", 4, true, true},
        {"/Square", 2, false, false},        // Hidden
        {"/Square", 2 + 4, false, false},    // Hidden wins over Print
        {"/Square", 32, false, false},       // NoView, not printed
        {"/Square", 32 + 4, false, true},    // NoView, printed
        {"/Square", 8 + 16 + 4, true, true}, // NoZoom and NoRotate hide nothing
        {"/Popup", 4, false, false},         // its parent's appearance stands for it
        {"/Stamp", 1 + 4, true, true},       // Invisible is for unknown kinds only
        {"/Widget", 1, true, false},
        {"/Foo", 1 + 4, false, false},
        {"/Foo", 4, true, true},
        {nullptr, 1 + 4, false, false}, // no /Subtype: unknown
    };
    for (const auto &c : cases) {
        std::string dict = "<< /Type /Annot " +
                           (c.subtype ? "/Subtype " + std::string(c.subtype) : std::string()) +
                           " /F " + std::to_string(c.flags) +
                           " /Rect [10 10 20 20] /AP << /N 20 0 R >> >>";
        SCOPED_TRACE(dict);
        loaded_doc l;
        annotation a = only(dict, {}, l);
        EXPECT_EQ(shown(a, annotation_view::screen), c.screen);
        EXPECT_EQ(shown(a, annotation_view::print), c.print);
        EXPECT_EQ(drawn(a, annotation_view::screen), c.screen);
        EXPECT_EQ(drawn(a, annotation_view::print), c.print);
        EXPECT_EQ(a.flags, c.flags);
    }
}

// The normal appearance of each kind: /AP /N itself, or the state that /AS
// names in a dictionary of states (direct or an object of its own).
TEST(Annotations, NormalAppearanceOfEachKind)
{
    const std::vector<std::pair<long, std::string>> extra = {
        {30, "<< /Yes 20 0 R /Off 21 0 R >>"},
        {31, "<< /N 21 0 R >>"},
        {32, "/Yes"},
    };
    struct {
        const char *dict;
        int64_t appearance;
    } cases[] = {
        {"<< /Subtype /Widget /FT /Btn /AS /Yes /AP << /N << /Yes 20 0 R /Off 21 0 R >> >> >>", 20},
        {"<< /Subtype /Widget /FT /Btn /AS /Off /AP << /N << /Yes 20 0 R /Off 21 0 R >> >> >>", 21},
        // An unchecked box with no appearance for Off draws nothing.
        {"<< /Subtype /Widget /FT /Btn /AS /Off /AP << /N << /Yes 20 0 R >> >> >>", -1},
        {"<< /Subtype /Widget /AS /#59es /AP << /N << /Y#65s 20 0 R /Off 21 0 R >> >> >>", 20},
        {"<< /Subtype /Widget /AS /Yes /AP << /N 30 0 R >> >>", 20},
        {"<< /Subtype /Widget /AS 32 0 R /AP << /N 30 0 R >> >>", 20},
        // Without /AS, a dictionary of one state gives that one; of more,
        // none.
        {"<< /Subtype /Widget /AP << /N << /On 21 0 R >> >> >>", 21},
        {"<< /Subtype /Widget /AP << /N << /On 20 0 R /Off 21 0 R >> >> >>", -1},
        {"<< /Subtype /Widget /AS /Yes /AP << /N 20 0 R /D 21 0 R >> >>", 20},
        {"<< /Subtype /FreeText /DA (/Helv 12 Tf) /AP << /N 20 0 R >> >>", 20},
        {"<< /Subtype /Stamp /Name /Approved /AP 31 0 R >>", 21},
        {"<< /Subtype /Ink /InkList [[1 1 5 5]] /AP << /N 21 0 R >> >>", 21},
        {"<< /Subtype /Highlight /QuadPoints [10 20 20 20 10 10 20 10] /AP << /N 20 0 R >> >>", 20},
        {"<< /Subtype /Highlight /QuadPoints [10 20 20 20 10 10 20 10] >>", -1},
        {"<< /Subtype /Stamp /AP << /N 99 0 R >> >>", -1},           // missing
        {"<< /Subtype /Stamp /AP << /N 30 0 R >> >>", -1},           // states, none chosen
        {"<< /Subtype /Stamp /AP << /D 20 0 R /R 21 0 R >> >>", -1}, // no normal appearance
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        loaded_doc l;
        std::string dict = std::string(c.dict);
        dict.insert(dict.size() - 2, "/Rect [10 10 20 20] ");
        annotation a = only(dict, extra, l);
        EXPECT_EQ(a.appearance, c.appearance);
    }
}

// Appearances that cannot be placed are not drawn; a /Matrix that is no
// matrix counts as none.
TEST(Annotations, DegenerateAppearancesAreNotDrawn)
{
    struct {
        const char *rect; // the /Rect entry
        const char *form; // the appearance stream's dictionary
        bool drawn;
    } cases[] = {
        {"/Rect [10 10 20 20]", "<< /BBox [0 0 10 10] >>", true},
        {"/Rect [20 20 10 10]", "<< /BBox [10 10 0 0] >>", true},
        {"", "<< /BBox [0 0 10 10] >>", false},
        {"/Rect [10 10 20]", "<< /BBox [0 0 10 10] >>", false},
        {"/Rect [10 10 10 20]", "<< /BBox [0 0 10 10] >>", false},
        {"/Rect [10 10 20 20]", "<< /BBox [0 0 0 10] >>", false},
        {"/Rect [10 10 20 20]", "<< >>", false},
        {"/Rect [10 10 20 20]", "<< /BBox [0 0 10 10] /Matrix [1 1 1 1 0 0] >>", false},
        {"/Rect [10 10 20 20]", "<< /BBox [0 0 10 10] /Matrix [0 0 0 0 0 0] >>", false},
        {"/Rect [10 10 20 20]", "<< /BBox [0 0 10 10] /Matrix [1 0] >>", true},
        {"/Rect [10 10 20 20]", "<< /BBox 40 0 R /Matrix 41 0 R >>", true},
        {"/Rect 40 0 R", "<< /BBox [0 0 10 10] >>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rect) + " " + c.form);
        pdf_builder b = catalog_builder();
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Square " +
                     std::string(c.rect) + " /AP << /N 5 0 R >> >>] >>");
        b.stream(5, c.form, "0 0 10 10 re f");
        b.obj(40, "[0 0 10 10]");
        b.obj(41, "[1 0 0 1 0 0]");
        loaded_doc l = load_text(b.build());
        std::vector<annotation> annots = annotations_of(l);
        ASSERT_EQ(annots.size(), 1u);
        EXPECT_EQ(drawn(annots[0], annotation_view::screen), c.drawn);
        EXPECT_EQ(annots[0].appearance, c.drawn ? 5 : -1);
    }
}

// /Annots as the page gives it: an object of its own or in place, its
// entries dictionaries in place or objects; what is no dictionary is left
// out.
TEST(Annotations, ListedAsThePageGivesThem)
{
    std::vector<std::pair<long, std::string>> extra = {
        {40, "[41 0 R << /Subtype /Text /Rect [0 0 5 5] >> 7 99 0 R 42 0 R]"},
        {41, "<< /Subtype /Link /Rect [1 2 3 4] >>"},
        {42, "<< /Subtype /Circle /Rect [5 6 7 8] >>"},
    };
    for (const char *annots : {"40 0 R", "[41 0 R << /Subtype /Text /Rect [0 0 5 5] >> 7 99 0 R "
                                         "42 0 R]"}) {
        SCOPED_TRACE(annots);
        loaded_doc l = load_text(page_with(annots, extra));
        std::vector<annotation> got = annotations_of(l);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].subtype, "Link");
        EXPECT_EQ(got[1].subtype, "Text");
        EXPECT_EQ(got[2].subtype, "Circle");
        EXPECT_TRUE(got[0].has_rect);
        EXPECT_DOUBLE_EQ(got[2].area.x0, 5);
        EXPECT_DOUBLE_EQ(got[2].area.y1, 8);
    }
    for (const char *none : {"[]", "<< >>", "(text)", "99 0 R"}) {
        loaded_doc l = load_text(page_with(none));
        EXPECT_TRUE(annotations_of(l).empty()) << none;
    }
}

// The box that /Matrix makes of /BBox fitted onto /Rect: placement (the
// "cm" before "Do") and to_page (with /Matrix first), which takes the
// corners of /BBox onto those of /Rect; NoRotate turns it back about the
// upper left corner of /Rect on a turned page.
TEST(Annotations, PlacementFitsTheTransformedBoxOntoTheRect)
{
    struct {
        const char *form_matrix; // the /Matrix entry
        int flags;
        int rotate;
        matrix placement, to_page;
    } cases[] = {
        // The box [0 0 10 20] onto [100 100 120 160]: scaled by 2 and 3.
        {"", 0, 0, {2, 0, 0, 3, 100, 100}, {2, 0, 0, 3, 100, 100}},
        {"", 0, 90, {2, 0, 0, 3, 100, 100}, {2, 0, 0, 3, 100, 100}},
        // Turned a quarter counterclockwise, the box is [-20 0 0 10]:
        // scaled by 1 and 6.
        {"/Matrix [0 1 -1 0 0 0]", 0, 0, {1, 0, 0, 6, 120, 100}, {0, 6, -1, 0, 120, 100}},
        // NoRotate on a page turned 90 degrees: turned the other way about
        // (100, 160).
        {"", 16, 90, {0, 2, -3, 0, 160, 160}, {0, 2, -3, 0, 160, 160}},
        {"", 16, 180, {-2, 0, 0, -3, 100, 220}, {-2, 0, 0, -3, 100, 220}},
        {"", 16, 270, {0, -2, 3, 0, 40, 160}, {0, -2, 3, 0, 40, 160}},
        {"", 16, 0, {2, 0, 0, 3, 100, 100}, {2, 0, 0, 3, 100, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.form_matrix) + " flags " + std::to_string(c.flags) + " rotate " +
                     std::to_string(c.rotate));
        loaded_doc l =
            load_text(page_with("[<< /Subtype /Square /F " + std::to_string(c.flags) +
                                    " /Rect [100 100 120 160] /AP << /N 5 0 R >> >>]",
                                {{5, "<< /BBox [0 0 10 20] " + std::string(c.form_matrix) +
                                         " /Length 0 >>\nstream\n\nendstream"}},
                                c.rotate));
        std::vector<annotation> annots = annotations_of(l);
        ASSERT_EQ(annots.size(), 1u);
        ASSERT_EQ(annots[0].appearance, 5);
        expect_matrix(annots[0].placement, c.placement);
        expect_matrix(annots[0].to_page, c.to_page);
        // The upper left corner of the box stays where /Rect has it.
        point corner = apply(annots[0].to_page, {0, 20});
        if (c.form_matrix[0] == 0) {
            EXPECT_DOUBLE_EQ(corner.x, 100);
            EXPECT_DOUBLE_EQ(corner.y, 160);
        }
    }
}
