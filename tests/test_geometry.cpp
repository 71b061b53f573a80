// SPDX-License-Identifier: Apache-2.0
// Where things of a source page land: matrices, the mapping of a page's
// default user space onto its sheet, and annotation appearances placed on
// their pages, each checked against what pdftoppm draws.
#include "corpus.h"
#include "layout/geometry.h"
#include "load_helpers.h"
#include "nup.h"
#include "picture.h"
#include "write/annotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

void expect_near(const rect &got, const rect &want, double within)
{
    EXPECT_NEAR(got.x0, want.x0, within);
    EXPECT_NEAR(got.y0, want.y0, within);
    EXPECT_NEAR(got.x1, want.x1, within);
    EXPECT_NEAR(got.y1, want.y1, within);
}

// The first page of pdf as pdftoppm draws it.
bool render(const std::string &pdf, picture &out)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    return render_page(dir.file("in.pdf"), 1, "", dir.file("p"), out);
}

} // namespace

TEST(Matrix, MultipliesInTheOrderPdfConcatenates)
{
    // Scale by 2, then move by (10, 0): (1, 1) goes to (12, 2); the other
    // order gives (22, 2).
    matrix scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 10, 0};
    point p = apply(multiply(scale, move), {1, 1});
    EXPECT_DOUBLE_EQ(p.x, 12);
    EXPECT_DOUBLE_EQ(p.y, 2);
    p = apply(multiply(move, scale), {1, 1});
    EXPECT_DOUBLE_EQ(p.x, 22);
    EXPECT_DOUBLE_EQ(p.y, 2);
    // A quarter turn counterclockwise, then a shear: every entry counts.
    matrix turn{0, 1, -1, 0, 3, 4}, shear{1, 2, 3, 4, 5, 6};
    matrix m = multiply(turn, shear);
    for (point q : {point{0, 0}, point{1, 0}, point{0, 1}, point{-2, 5}}) {
        point want = apply(shear, apply(turn, q)), got = apply(m, q);
        EXPECT_DOUBLE_EQ(got.x, want.x);
        EXPECT_DOUBLE_EQ(got.y, want.y);
    }
}

TEST(Matrix, BoundsHoldEveryCornersImage)
{
    struct {
        matrix m;
        rect r, want;
    } cases[] = {
        {{}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{-1, 0, 0, 1, 0, 0}, {1, 2, 3, 4}, {-3, 2, -1, 4}},
        {{0, 1, -1, 0, 0, 0}, {1, 2, 3, 4}, {-4, 1, -2, 3}},
        // An eighth of a turn: the square's image stands on a corner.
        {{std::sqrt(0.5), std::sqrt(0.5), -std::sqrt(0.5), std::sqrt(0.5), 0, 0},
         {0, 0, 2, 2},
         {-std::sqrt(2.0), 0, std::sqrt(2.0), 2 * std::sqrt(2.0)}},
    };
    for (const auto &c : cases)
        expect_near(bounds(c.m, c.r), c.want, 1e-12);
}

// A page with a mark at a known place, its box away from the origin, on
// every rotation, placed in the last cell of a 2 x 2 grid on A4 with a
// margin and a gutter: the mapping puts the mark (and a second one, which
// tells a turn from a mirror image) where pdftoppm shows it on the sheet.
TEST(PageToSheet, PutsAMarkWhereTheSheetShowsIt)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    const rect red{150, 250, 180, 270}, blue{300, 500, 320, 540};
    for (int rotate : {0, 90, 180, 270, 45}) {
        SCOPED_TRACE(rotate);
        pdf_builder b = catalog_builder();
        b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [100 200 400 600] /CropBox [120 230 "
                 "380 580] /Rotate " +
                     std::to_string(rotate) + " /Contents 4 0 R >>");
        b.stream(4, "<< >>", "1 0 0 rg 150 250 30 20 re f 0 0 1 rg 300 500 20 40 re f");
        std::string pdf = b.build();
        layout_request r;
        r.cols = 2;
        r.rows = 2;
        r.paper_w = 595;
        r.paper_h = 842;
        r.margin = 20;
        r.gutter = 10;
        r.right_to_left = true;
        r.bottom_to_top = true;
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << l.error;
        sheet_layout layout = make_layout(l.d, r);
        cell_place place;
        ASSERT_TRUE(place_cell(layout, 0, l.d.pages[0], place));
        matrix m = page_to_sheet(l.d.pages[0], place);
        nup_request request;
        request.layout = r;
        buffer out = nup_memory(as_bytes(pdf), "in.pdf", request);
        picture sheet;
        ASSERT_TRUE(render(std::string(as_text(out.view())), sheet));
        ASSERT_EQ(sheet.w, 595);
        expect_near(bounds_of_colour(sheet, 255, 0, 0), bounds(m, red), 1);
        expect_near(bounds_of_colour(sheet, 0, 0, 255), bounds(m, blue), 1);
    }
}

// An appearance whose /BBox is off the origin and whose /Matrix turns it, on
// a page of every rotation: to_page, then the page's place on a sheet of
// one cell (the page as a viewer shows it), puts each of its two marks
// where pdftoppm draws them; with NoRotate, the appearance stays upright
// about the upper left corner of its /Rect.
TEST(AnnotationPlacement, PutsTheAppearanceWherePdftoppmDrawsIt)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    const rect red{10, 20, 20, 60}, blue{20, 50, 30, 60};
    for (int flags : {4, 4 + 16}) {
        for (int rotate : {0, 90, 180, 270}) {
            SCOPED_TRACE("rotate " + std::to_string(rotate) + ", flags " + std::to_string(flags));
            pdf_builder b = catalog_builder();
            b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
            b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [100 200 400 600] /Rotate " +
                         std::to_string(rotate) + " /Contents 4 0 R /Annots [5 0 R] >>");
            b.stream(4, "<< >>", "");
            b.obj(5, "<< /Type /Annot /Subtype /Square /Rect [260 340 200 300] /F " +
                         std::to_string(flags) + " /AP << /N 6 0 R >> >>");
            b.stream(6,
                     "<< /Type /XObject /Subtype /Form /BBox [30 60 10 20] /Matrix [0 1 -1 0 0 0] "
                     ">>",
                     "1 0 0 rg 10 20 10 40 re f 0 0 1 rg 20 50 10 10 re f");
            std::string pdf = b.build();
            loaded_doc l = load_text(pdf);
            ASSERT_TRUE(l.ok()) << l.error;
            const pageinfo &page = l.d.pages[0];
            std::vector<annotation> annots = page_annotations(l.d, page);
            ASSERT_EQ(annots.size(), 1u);
            ASSERT_TRUE(drawn(annots[0], annotation_view::screen));
            layout_request one;
            one.cols = 1;
            one.rows = 1;
            cell_place place;
            ASSERT_TRUE(place_cell(make_layout(l.d, one), 0, page, place));
            matrix m = multiply(annots[0].to_page, page_to_sheet(page, place));
            picture shown;
            ASSERT_TRUE(render(pdf, shown));
            expect_near(bounds_of_colour(shown, 255, 0, 0), bounds(m, red), 1);
            expect_near(bounds_of_colour(shown, 0, 0, 255), bounds(m, blue), 1);
        }
    }
}
