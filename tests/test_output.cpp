#include "test_output.h"
#include "brisel_internal.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace
{

std::string buf_text(const buf &b)
{
    return std::string(reinterpret_cast<const char *>(b.data.get()), b.len);
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer

TEST(Buf, FirstAppendTakesOneMebibyteAndStaysTerminated)
{
    buf b;
    buf_str(b, "abc");
    ASSERT_TRUE(b.data);
    EXPECT_EQ(b.cap, 1048576u);
    EXPECT_EQ(b.len, 3u);
    EXPECT_EQ(memcmp(b.data.get(), "abc", 4), 0) << "followed by a zero";
    buf_str(b, "");
    EXPECT_EQ(b.len, 3u);
    EXPECT_EQ(b.data.get()[3], 0);

    buf empty;
    buf_reserve(empty, 0);
    ASSERT_TRUE(empty.data);
    EXPECT_EQ(empty.cap, 1048576u);
    EXPECT_EQ(empty.len, 0u);
}

TEST(Buf, GrowsByDoublingToFitTheRequestAndItsZero)
{
    buf b;
    buf_reserve(b, 0);
    b.len = 1048570;
    buf_reserve(b, 5);
    EXPECT_EQ(b.cap, 1048576u);
    buf_reserve(b, 6);
    EXPECT_EQ(b.cap, 2097152u);
    EXPECT_EQ(b.len, 1048570u);

    buf big;
    buf_reserve(big, 5000000);
    EXPECT_EQ(big.cap, 8388608u);
}

TEST(Buf, FailedGrowthReleasesEverythingAndALaterReserveStartsAfresh)
{
    buf b;
    buf_str(b, "kept until the growth fails");
    buf_reserve(b, UINT64_MAX / 4);
    EXPECT_FALSE(b.data);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, 0u);
    buf_reserve(b, UINT64_MAX); // the length would overflow
    EXPECT_FALSE(b.data);
    buf_str(b, "x");
    ASSERT_TRUE(b.data);
    EXPECT_EQ(buf_text(b), "x");
    EXPECT_EQ(b.cap, 1048576u);
}

TEST(Buf, PutStopsAtTheFirstLostPart)
{
    buf b;
    EXPECT_TRUE(buf_put(b, {"a", "", "bc"}));
    EXPECT_EQ(buf_text(b), "abc");
    std::string_view huge(static_cast<const char *>(nullptr), SIZE_MAX / 2);
    EXPECT_FALSE(buf_put(b, {"d", huge, "never appended"}));
    EXPECT_FALSE(b.data);
}

// ---------------------------------------------------------------------------
// Numbers

TEST(FmtF, WholeNumbersPlainOthersWithFourDecimals)
{
    struct {
        double x;
        const char *text;
    } cases[] = {
        {595, "595"},
        {-0.0, "0"},
        {-3, "-3"},
        {841.89, "841.8900"},
        {0.5, "0.5000"},
        {2.00004, "2.0000"},
        {0.00001, "0.0000"},
        {-0.00001, "-0.0000"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000.0000"},
        {-1e15, "-1000000000000000.0000"},
        {0.33335, "0.3333"}, // the double just below the half rounds down
        {198.00000000000003, "198.0000"},
    };
    char out[64];
    for (auto &c : cases) {
        fmt_f(out, sizeof out, c.x);
        EXPECT_STREQ(out, c.text) << c.x;
    }
}

TEST(FmtF, LongTextIsCutToTheArray)
{
    char out[64];
    fmt_f(out, 8, 123456789);
    EXPECT_STREQ(out, "1234567");
    fmt_f(out, sizeof out, 1e58);
    EXPECT_EQ(strlen(out), 63u);
    EXPECT_EQ(std::string(out), fmt_num(1e58).substr(0, 63));
    char printed[400];
    for (double x : {1e58, -1e300, 1e15, 123456.789, 1e-7}) {
        snprintf(printed, sizeof printed, "%.4f", x);
        EXPECT_EQ(fmt_num(x), printed) << "the whole text, as printf gives it";
    }
}

TEST(FmtF, FullStopWhateverTheLocale)
{
    const char *old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    char out[64];
    fmt_f(out, sizeof out, 841.89);
    std::string text = out;
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "841.8900");
}

// ---------------------------------------------------------------------------
// Options

TEST(Layout, ChecksRunInOrderAndTheFirstFailureWins)
{
    doc one = doc_of_n_pages(1);
    doc none;
    doc orphan = doc_of_n_pages(1);
    orphan.pages[0].num = 9; // no index entry
    doc flat = doc_of_pages({{{0, 0, 612, 0}}});
    struct {
        const doc *d;
        const char *out;
        int n, order, page_size, border;
        const char *message;
    } cases[] = {
        {&one, nullptr, 3, 5, 9, -1, "NULL output path"},
        {&one, "o", 3, 5, 9, -1, "n must be 2, 4, 6, 9 or 16 (got 3)"},
        {&one, "o", -2, 0, 0, 0, "n must be 2, 4, 6, 9 or 16 (got -2)"},
        {&one, "o", 4, 2, 9, -1, "order must be 0 (left-to-right) or 1 (right-to-left) (got 2)"},
        {&one, "o", 4, -1, 0, 0, "order must be 0 (left-to-right) or 1 (right-to-left) (got -1)"},
        {&one, "o", 4, 1, 9, -1, "border_width must be >= 0 (got -1)"},
        {&none, "o", 4, 1, 9, 0, "document has no pages"},
        {&orphan, "o", 4, 0, -1, 0, "first page object missing"},
        {&flat, "o", 4, 0, -1, 0, "first page has a degenerate box"},
        {&one, "o", 4, 0, 7, 0, "page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got 7)"},
    };
    for (auto &c : cases) {
        sheet_layout layout;
        g_err[0] = 0;
        EXPECT_EQ(layout_from_options(*c.d, c.out, c.n, c.order, c.page_size, c.border, layout), 0);
        EXPECT_STREQ(g_err, c.message);
    }
    sheet_layout layout;
    EXPECT_EQ(layout_from_options(orphan, "o", 4, 0, 1, 0, layout), 1)
        << "a paper size does not look at the first page";
    EXPECT_EQ(layout_from_options(one, "o", 4, 0, -7, 0, layout), 1);
    EXPECT_EQ(layout.sheet_w, 612);
}

TEST(Layout, GridAndSheetCountFollowN)
{
    struct {
        int n, cols, rows, pages;
        int64_t sheets;
    } cases[] = {
        {2, 2, 1, 3, 2},  {4, 2, 2, 5, 2},  {6, 3, 2, 6, 1},   {9, 3, 3, 9, 1},
        {9, 3, 3, 10, 2}, {16, 4, 4, 1, 1}, {16, 4, 4, 33, 3},
    };
    for (auto &c : cases) {
        doc d = doc_of_n_pages(c.pages);
        sheet_layout layout;
        ASSERT_EQ(layout_from_options(d, "o", c.n, 0, 0, 0, layout), 1);
        EXPECT_EQ(layout.cols, c.cols) << c.n;
        EXPECT_EQ(layout.rows, c.rows) << c.n;
        EXPECT_EQ(layout.sheet_count, c.sheets) << c.n << " up, " << c.pages << " pages";
    }
}

TEST(Layout, SheetSizeFromPaperOrFromTheFirstPagesBox)
{
    struct {
        page_spec first;
        int page_size;
        double w, h;
    } cases[] = {
        {{}, 0, 595.28, 841.89},
        {{}, 1, 612, 792},
        {{}, 2, 841.89, 1190.55},
        {{{0, 0, 612, 792}, 0}, -1, 612, 792},
        {{{0, 0, 612, 792}, 90}, -1, 792, 612},
        {{{0, 0, 612, 792}, 270}, -1, 792, 612},
        {{{0, 0, 612, 792}, 180}, -1, 612, 792},
        {{{0, 0, 612, 792}, 45}, -1, 612, 792},
        // The box's size, not its upper-right corner.
        {{{50, 50, 562, 742}, 0}, -1, 512, 692},
        {{{-10, -20, 600, 800}, 90}, -1, 820, 610},
    };
    for (auto &c : cases) {
        doc d = doc_of_pages({c.first});
        sheet_layout layout;
        ASSERT_EQ(layout_from_options(d, "o", 2, 0, c.page_size, 0, layout), 1);
        EXPECT_EQ(layout.sheet_w, c.w);
        EXPECT_EQ(layout.sheet_h, c.h);
    }
}

// ---------------------------------------------------------------------------
// Placement

TEST(PlaceCell, LetterExampleAndFillOrder)
{
    doc d = doc_of_n_pages(2);
    sheet_layout layout;
    ASSERT_EQ(layout_from_options(d, "o", 2, 0, 1, 0, layout), 1);
    cell_place p;
    ASSERT_EQ(place_cell(layout, 0, d.pages[0], 0, p), 1);
    EXPECT_EQ(p.scale, 0.5);
    EXPECT_EQ(p.frame_x, 0);
    EXPECT_EQ(p.frame_y, 198);
    EXPECT_EQ(p.frame_w, 306);
    EXPECT_EQ(p.frame_h, 396);
    EXPECT_EQ(p.tx, 0);
    EXPECT_EQ(p.ty, 198);
    ASSERT_EQ(place_cell(layout, 1, d.pages[1], 0, p), 1);
    EXPECT_EQ(p.tx, 306);
    layout.order = 1;
    ASSERT_EQ(place_cell(layout, 0, d.pages[0], 0, p), 1);
    EXPECT_EQ(p.tx, 306);
    ASSERT_EQ(place_cell(layout, 1, d.pages[1], 0, p), 1);
    EXPECT_EQ(p.tx, 0);
}

TEST(PlaceCell, LandscapePageOnA4IsLimitedByWidthAndCentredVertically)
{
    doc d = doc_of_pages({{{0, 0, 842, 595}}});
    sheet_layout layout;
    ASSERT_EQ(layout_from_options(d, "o", 4, 0, 0, 0, layout), 1);
    cell_place p;
    ASSERT_EQ(place_cell(layout, 0, d.pages[0], 0, p), 1);
    EXPECT_DOUBLE_EQ(p.scale, 297.64 / 842);
    EXPECT_DOUBLE_EQ(p.frame_x, 0);
    EXPECT_DOUBLE_EQ(p.frame_y - 420.945, 841.89 - (p.frame_y + p.frame_h));
}

// The turned box must cover the frame exactly, for every rotation and for
// boxes whose lower-left corner is not 0 0.
TEST(PlaceCell, TurnedBoxLandsOnItsFrame)
{
    const double boxes[][4] = {{0, 0, 612, 792}, {50, 50, 562, 742}, {-30, 20, 400, 300}};
    for (const auto &box : boxes) {
        for (int64_t rot : {0, 90, 180, 270}) {
            doc d = doc_of_pages({{{box[0], box[1], box[2], box[3]}, rot}});
            sheet_layout layout;
            ASSERT_EQ(layout_from_options(d, "o", 4, 1, 0, 1, layout), 1);
            cell_place p;
            ASSERT_EQ(place_cell(layout, 3, d.pages[0], rot, p), 1);
            // The form matrix of each rotation, then the placement.
            double x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
            double m[6] = {1, 0, 0, 1, 0, 0};
            if (rot == 90)
                m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[4] = 0, m[5] = x1;
            else if (rot == 180)
                m[0] = -1, m[3] = -1, m[4] = x1, m[5] = y1;
            else if (rot == 270)
                m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = y1, m[5] = 0;
            double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
            for (double x : {x0, x1})
                for (double y : {y0, y1}) {
                    double fx = m[0] * x + m[2] * y + m[4];
                    double fy = m[1] * x + m[3] * y + m[5];
                    double sx = p.scale * fx + p.tx, sy = p.scale * fy + p.ty;
                    lo_x = std::min(lo_x, sx), hi_x = std::max(hi_x, sx);
                    lo_y = std::min(lo_y, sy), hi_y = std::max(hi_y, sy);
                }
            std::string what = "box " + std::to_string(x0) + " rotation " + std::to_string(rot);
            EXPECT_NEAR(lo_x, p.frame_x, 1e-9) << what;
            EXPECT_NEAR(lo_y, p.frame_y, 1e-9) << what;
            EXPECT_NEAR(hi_x, p.frame_x + p.frame_w, 1e-9) << what;
            EXPECT_NEAR(hi_y, p.frame_y + p.frame_h, 1e-9) << what;
            // Cell 3 with order 1 is the bottom-left cell of a 2 x 2 A4 sheet.
            EXPECT_LE(p.frame_x + p.frame_w, 297.64 + 1e-9);
            EXPECT_LE(p.frame_y + p.frame_h, 420.945 + 1e-9);
        }
    }
}

TEST(PlaceCell, RotatedHalfTurnTranslatesLikeAnUprightPage)
{
    doc d = doc_of_n_pages(1);
    sheet_layout layout;
    ASSERT_EQ(layout_from_options(d, "o", 2, 0, 1, 0, layout), 1);
    cell_place p;
    ASSERT_EQ(place_cell(layout, 0, d.pages[0], 180, p), 1);
    EXPECT_EQ(p.tx, p.frame_x);
    EXPECT_EQ(p.ty, p.frame_y);
}

TEST(PlaceCell, NoPositiveFiniteScaleFails)
{
    sheet_layout layout;
    layout.n = 2, layout.cols = 2, layout.rows = 1, layout.sheet_w = 612, layout.sheet_h = 792;
    pageinfo reversed;
    double reversed_box[4] = {600, 0, 10, 792};
    std::copy(reversed_box, reversed_box + 4, reversed.box);
    pageinfo point;
    double point_box[4] = {5, 5, 5, 5};
    std::copy(point_box, point_box + 4, point.box);
    pageinfo huge;
    double huge_box[4] = {0, 0, 1e308, 1e308};
    std::copy(huge_box, huge_box + 4, huge.box);
    cell_place p;
    EXPECT_EQ(place_cell(layout, 0, reversed, 0, p), 0);
    EXPECT_EQ(place_cell(layout, 0, point, 0, p), 0);
    EXPECT_EQ(place_cell(layout, 0, huge, 0, p), 1) << "tiny but positive";
}
