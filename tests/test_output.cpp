#include "test_output.h"
#include "error.h"
#include "hard_limits.h"
#include "layout/layout.h"
#include "layout/settings.h"
#include "pdf_fixture.h"
#include "write/buffer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The message of a buffer that would grow past its limit.
const std::string past_limit = "failed to build output: it would pass the limit of " +
                               std::to_string(max_buffer_size) + " bytes";

std::string text_of(const buffer &b)
{
    return std::string(as_text(b.view()));
}

std::string layout_error(const doc &d, const nup_options &o)
{
    return error_of([&] { make_layout(d, o); });
}

sheet_layout layout_of(const doc &d, const nup_options &o)
{
    try {
        return make_layout(d, o);
    } catch (const error &e) {
        ADD_FAILURE() << "make_layout: " << e.message;
        return {};
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer

TEST(Buffer, AppendAndPutKeepEveryByteInOrder)
{
    buffer b;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.view().empty());
    b.append(std::string_view("ab\0c", 4));
    b.append(std::string_view());
    const unsigned char raw[] = {0xff, 0x00, '\n'};
    b.append(bytes(raw, sizeof raw));
    b.put({"x", "", "yz"});
    b.put({});
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(text_of(b), std::string("ab\0c\xff\0\nxyz", 10));
}

TEST(Buffer, ContentSurvivesGrowth)
{
    buffer b;
    std::string expected;
    // Pieces of growing size, each different, well past any first storage.
    for (size_t i = 0; expected.size() < 5000000; i++) {
        std::string piece(i * 37 % 70000, static_cast<char>('a' + i % 26));
        piece += std::to_string(i);
        if (i % 3 == 0)
            b.append(piece);
        else
            b.put({piece.substr(0, piece.size() / 2), piece.substr(piece.size() / 2)});
        expected += piece;
    }
    EXPECT_EQ(b.size(), expected.size());
    EXPECT_TRUE(text_of(b) == expected);
}

TEST(Buffer, DecoderWritesIntoSpareRoomAndCommitsIt)
{
    buffer b;
    b.append(std::string_view("head:"));
    for (uint64_t want : {0u, 1u, 100u, 3000000u}) {
        b.reserve_more(want);
        std::span<unsigned char> room = b.spare();
        ASSERT_GE(room.size(), want);
        EXPECT_EQ(room.data(), b.data() + b.size()) << "the room follows the bytes in use";
    }
    std::span<unsigned char> room = b.spare();
    memcpy(room.data(), "decoded, and more", 17);
    b.commit(7);
    EXPECT_EQ(text_of(b), "head:decoded");
    b.append(std::string_view("!"));
    EXPECT_EQ(text_of(b), "head:decoded!");
}

TEST(Buffer, TruncateOnlyShortens)
{
    buffer b;
    b.append(std::string_view("abcdef"));
    b.truncate(10);
    EXPECT_EQ(text_of(b), "abcdef");
    b.truncate(6);
    EXPECT_EQ(text_of(b), "abcdef");
    b.truncate(2);
    EXPECT_EQ(text_of(b), "ab");
    b.append(std::string_view("XY"));
    EXPECT_EQ(text_of(b), "abXY");
    b.truncate(0);
    EXPECT_EQ(b.size(), 0u);
}

// A request that would take the buffer past its limit fails before anything
// is read or allocated, and leaves what the buffer held.
TEST(Buffer, GrowingPastTheLimitIsAnErrorThatKeepsTheContents)
{
    const std::string_view huge(static_cast<const char *>(nullptr), SIZE_MAX / 2);
    struct {
        const char *what;
        void (*grow)(buffer &, std::string_view);
    } cases[] = {
        {"reserve past the limit",
         [](buffer &b, std::string_view) { b.reserve_more(max_buffer_size - b.size() + 1); }},
        {"reserve of the whole range",
         [](buffer &b, std::string_view) { b.reserve_more(UINT64_MAX); }},
        {"append", [](buffer &b, std::string_view s) { b.append(s); }},
        {"put, the large part in the middle",
         [](buffer &b, std::string_view s) {
             b.put({"d", s, "never appended"});
         }},
    };
    for (auto &c : cases) {
        for (bool empty : {true, false}) {
            buffer b;
            if (!empty)
                b.append(std::string_view("kept"));
            EXPECT_EQ(error_of([&] { c.grow(b, huge); }), past_limit) << c.what;
            EXPECT_EQ(text_of(b), empty ? "" : "kept") << c.what;
            b.append(std::string_view("+"));
            EXPECT_EQ(text_of(b), empty ? "+" : "kept+") << c.what << ": still usable";
        }
    }
}

// The limit itself can be reached: the last byte fits, the next does not.
// The storage is reserved but never touched, so it costs address space only.
TEST(Buffer, HoldsExactlyTheLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers shadow the whole of a reservation this large";
#else
    buffer b;
    b.append(std::string_view("a"));
    try {
        b.reserve_more(max_buffer_size - 1);
    } catch (const std::bad_alloc &) {
        GTEST_SKIP() << "no address space for a buffer of " << max_buffer_size << " bytes";
    }
    b.commit(max_buffer_size - 2);
    b.append(std::string_view("z"));
    EXPECT_EQ(b.size(), max_buffer_size);
    EXPECT_EQ(b.data()[0], 'a');
    EXPECT_EQ(b.data()[max_buffer_size - 1], 'z');
    EXPECT_EQ(error_of([&] { b.append(std::string_view("!")); }), past_limit);
    EXPECT_EQ(b.size(), max_buffer_size);
#endif
}

// Storage the system refuses is std::bad_alloc, and the buffer keeps its
// bytes. The address space of a child process is limited so that the
// request cannot be met; sanitizer builds reserve too much address space
// for such a limit.
TEST(Buffer, StorageThatCannotBeHadIsBadAlloc)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not combine with the sanitizers";
#else
    std::string outcome = in_limited_child(64u << 20, [] {
        buffer b;
        b.append(std::string_view("kept"));
        try {
            b.reserve_more(1u << 30);
        } catch (const std::bad_alloc &) {
            return text_of(b) == "kept" ? "bad_alloc" : "contents lost";
        } catch (const error &e) {
            return "error";
        }
        return "no exception";
    });
    EXPECT_EQ(outcome, "bad_alloc");
#endif
}

// ---------------------------------------------------------------------------
// Numbers

TEST(FmtNum, WholeNumbersPlainOthersWithFourDecimals)
{
    struct {
        double x;
        const char *text;
    } cases[] = {
        {595, "595"},
        {0, "0"},
        {-0.0, "0"},
        {-3, "-3"},
        {841.89, "841.8900"},
        {0.5, "0.5000"},
        {2.00004, "2.0000"},
        {0.00001, "0.0000"},
        {-0.00001, "-0.0000"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {1e15, "1000000000000000.0000"},
        {-1e15, "-1000000000000000.0000"},
        {0.33335, "0.3333"}, // the double just below the half rounds down
        {198.00000000000003, "198.0000"},
    };
    for (auto &c : cases)
        EXPECT_EQ(fmt_num(c.x), c.text) << c.x;
}

// Four decimals round as std::to_chars rounds the exact value, near halves
// and whole numbers too, over random magnitudes.
TEST(FmtNum, DecimalsRoundAsToChars)
{
    std::mt19937_64 random(7);
    std::vector<double> xs = {0.00005,   0.00015,  1.00005,  2.5e-5,     0.99995,          0.999951,
                              123.45675, -0.00005, -7.99995, 1e14 + 0.3, 999999999999999.5};
    for (int i = 0; i < 200000; i++) {
        double magnitude = std::ldexp(1.0, static_cast<int>(random() % 60) - 20);
        double x = std::uniform_real_distribution<double>(-magnitude, magnitude)(random);
        xs.push_back(x);
        // Halves of the fourth decimal, and their neighbours.
        double half = (std::round(x * 10000) + 0.5) / 10000;
        xs.push_back(half);
        xs.push_back(std::nextafter(half, 0.0));
        xs.push_back(std::nextafter(half, 1e300));
    }
    for (double x : xs) {
        if (x == std::trunc(x) || !(std::fabs(x) < 1e15))
            continue;
        char text[400];
        auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 4);
        ASSERT_EQ(fmt_num(x), std::string(text, r.ptr)) << x;
    }
}

TEST(FmtNum, LargeAndTinyNumbersWhole)
{
    char printed[400];
    for (double x : {1e58, -1e300, DBL_MAX, -DBL_MAX, 1e15, 123456.789, 1e-7, DBL_MIN}) {
        snprintf(printed, sizeof printed, "%.4f", x);
        EXPECT_EQ(fmt_num(x), printed) << "the whole text, as printf gives it";
    }
}

// ---------------------------------------------------------------------------
// Options

TEST(Layout, ChecksRunInOrderAndTheFirstFailureWins)
{
    loaded_doc one = doc_of_n_pages(1);
    loaded_doc none = doc_of_n_pages(0);
    loaded_doc orphan = doc_of_n_pages(1);
    orphan.d.pages[0].num = 9; // no index entry
    loaded_doc flat = doc_of_pages({{{0, 0, 612, 0}}});
    loaded_doc reversed = doc_of_pages({{{612, 0, 0, 792}}});
    struct {
        const doc *d;
        nup_options o;
        const char *message;
    } cases[] = {
        {&one.d, {3, 5, 9, -1}, "n must be 2, 4, 6, 9 or 16 (got 3)"},
        {&one.d, {-2, 0, 0, 0}, "n must be 2, 4, 6, 9 or 16 (got -2)"},
        {&one.d, {4, 2, 9, -1}, "order must be 0 (left-to-right) or 1 (right-to-left) (got 2)"},
        {&one.d, {4, -1, 0, 0}, "order must be 0 (left-to-right) or 1 (right-to-left) (got -1)"},
        {&one.d, {4, 1, 9, -1}, "border_width must be >= 0 (got -1)"},
        {&none.d, {4, 1, 0, 0}, "document has no pages"},
        {&orphan.d, {4, 0, -1, 0}, "first page object missing"},
        {&flat.d, {4, 0, -1, 0}, "first page has a degenerate box"},
        {&reversed.d, {4, 0, -1, 0}, "first page has a degenerate box"},
        {&one.d, {4, 0, 7, 0}, "page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got 7)"},
        {&one.d, {4, 0, 3, 0}, "page_size must be 0 (A4), 1 (Letter) or 2 (A3) (got 3)"},
    };
    for (auto &c : cases)
        EXPECT_EQ(layout_error(*c.d, c.o), c.message);
    EXPECT_EQ(layout_error(orphan.d, {4, 0, 1, 0}), "")
        << "a paper size does not look at the first page";
    EXPECT_EQ(layout_error(flat.d, {4, 0, 2, 0}), "");
    EXPECT_EQ(layout_of(one.d, {4, 0, -7, 0}).sheet_w, 612) << "any negative size: the page's";
    EXPECT_EQ(layout_of(one.d, {16, 1, 0, 1000}).border_width, 1000);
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
        loaded_doc l = doc_of_n_pages(c.pages);
        sheet_layout layout = layout_of(l.d, {c.n, 0, 0, 0});
        EXPECT_EQ(layout.n, c.n);
        EXPECT_EQ(layout.cols, c.cols) << c.n;
        EXPECT_EQ(layout.rows, c.rows) << c.n;
        EXPECT_EQ(layout.sheet_count, c.sheets) << c.n << " up, " << c.pages << " pages";
    }
}

// The plan is checked from the selection's arithmetic: counts far beyond
// the limits are refused before a list of cells is made, and those at the
// limits pass.
TEST(Layout, PlanLimitsFromTheSelectionsArithmetic)
{
    auto times = [](const std::string &item, int count) {
        std::string out;
        for (int i = 0; i < count; i++)
            out += (i ? "," : "") + item;
        return out;
    };
    struct {
        const char *what;
        std::string selection;
        int64_t page_count;
        int64_t count;
    } counts[] = {
        {"every page, 10,000 times", times("1-z", 10000), 200000, 2000000000},
        {"backwards and single pages", "z-1,5,3-4", 8388607, 8388607 + 3},
        {"the largest document, 10,000 times", times("z-1", 10000), 8388607, int64_t{83886070000}},
    };
    for (const auto &c : counts)
        EXPECT_EQ(selected_count(parse_selection(c.selection), c.page_count), c.count) << c.what;
    EXPECT_EQ(error_of([] { selected_count(parse_selection("1-200001"), 200000); }),
              "pages: page 200001 does not exist (the document has 200000 pages)");

    const int64_t most_sheets = max_sheets;
    struct {
        int64_t cells;
        int n;
        std::string message; // empty: accepted
    } plans[] = {
        {max_cells, 16, ""},
        {max_cells + 1, 16, "pages selects 16777217 pages, more than the limit of 16777216"},
        {int64_t{83886070000}, 16,
         "pages selects 83886070000 pages, more than the limit of 16777216"},
        {most_sheets * 4, 4, ""},
        {most_sheets * 4 + 1, 4,
         "pages and pages_per_sheet give 1048577 sheets, more than the limit of 1048576"},
        {most_sheets, 1, ""},
        // A million sheets of a 16 x 16 grid would not fit into an output.
        {most_sheets * 256, 256, "pages selects 268435456 pages, more than the limit of 16777216"},
    };
    for (const auto &p : plans)
        EXPECT_EQ(error_of([&] { check_plan(p.cells, p.n); }), p.message)
            << p.cells << " cells, " << p.n << " to a sheet";

    // The whole layout refuses such a selection before it lists a cell.
    doc d;
    d.pages.resize(200000);
    layout_request r;
    r.n = 16;
    r.pages = parse_selection(times("1-z", 10000));
    EXPECT_EQ(error_of([&] { make_layout(d, r); }),
              "pages selects 2000000000 pages, more than the limit of 16777216");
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
        {{{0, 0, 612, 792}, 90}, 0, 595.28, 841.89},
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
        loaded_doc l = doc_of_pages({c.first});
        sheet_layout layout = layout_of(l.d, {2, 0, c.page_size, 0});
        EXPECT_EQ(layout.sheet_w, c.w) << c.page_size << ", rotation " << c.first.rotate;
        EXPECT_EQ(layout.sheet_h, c.h) << c.page_size << ", rotation " << c.first.rotate;
    }
}

// ---------------------------------------------------------------------------
// Placement

TEST(PlaceCell, LetterExampleAndFillOrder)
{
    loaded_doc l = doc_of_n_pages(2);
    const doc &d = l.d;
    sheet_layout layout = layout_of(d, {2, 0, 1, 0});
    cell_place p;
    ASSERT_TRUE(place_cell(layout, 0, d.pages[0], p));
    EXPECT_EQ(p.scale, 0.5);
    EXPECT_EQ(p.frame_x, 0);
    EXPECT_EQ(p.frame_y, 198);
    EXPECT_EQ(p.frame_w, 306);
    EXPECT_EQ(p.frame_h, 396);
    EXPECT_EQ(p.tx, 0);
    EXPECT_EQ(p.ty, 198);
    ASSERT_TRUE(place_cell(layout, 1, d.pages[1], p));
    EXPECT_EQ(p.tx, 306);
    layout.order = 1;
    ASSERT_TRUE(place_cell(layout, 0, d.pages[0], p));
    EXPECT_EQ(p.tx, 306);
    ASSERT_TRUE(place_cell(layout, 1, d.pages[1], p));
    EXPECT_EQ(p.tx, 0);
}

TEST(PlaceCell, CellsFillRowsFromTheTop)
{
    loaded_doc l = doc_of_n_pages(6);
    sheet_layout layout = layout_of(l.d, {6, 0, 1, 0}); // Letter, 3 x 2
    struct {
        int order, j;
        double x, y; // the cell's lower-left corner
    } cases[] = {
        {0, 0, 0, 396},   {0, 2, 408, 396}, {0, 3, 0, 0},   {0, 5, 408, 0},
        {1, 0, 408, 396}, {1, 2, 0, 396},   {1, 3, 408, 0}, {1, 5, 0, 0},
    };
    for (auto &c : cases) {
        layout.order = c.order;
        cell_place p;
        ASSERT_TRUE(place_cell(layout, c.j, l.d.pages[0], p));
        // A Letter page in a 204 x 396 cell: limited by the width, centred
        // vertically.
        EXPECT_DOUBLE_EQ(p.frame_x, c.x) << "order " << c.order << ", cell " << c.j;
        EXPECT_DOUBLE_EQ(p.frame_y - c.y, 0.5 * (396 - p.frame_h))
            << "order " << c.order << ", cell " << c.j;
    }
}

TEST(PlaceCell, LandscapePageOnA4IsLimitedByWidthAndCentredVertically)
{
    loaded_doc l = doc_of_pages({{{0, 0, 842, 595}}});
    sheet_layout layout = layout_of(l.d, {4, 0, 0, 0});
    cell_place p;
    ASSERT_TRUE(place_cell(layout, 0, l.d.pages[0], p));
    EXPECT_DOUBLE_EQ(p.scale, 297.64 / 842);
    EXPECT_DOUBLE_EQ(p.frame_x, 0);
    EXPECT_DOUBLE_EQ(p.frame_y - 420.945, 841.89 - (p.frame_y + p.frame_h));
}

// The turned box must cover the frame exactly, for every rotation and for
// boxes whose lower-left corner is not 0 0. A rotation that is no quarter
// turn leaves the page upright, as its form has no matrix.
TEST(PlaceCell, TurnedBoxLandsOnItsFrame)
{
    const double boxes[][4] = {{0, 0, 612, 792}, {50, 50, 562, 742}, {-30, 20, 400, 300}};
    for (const auto &box : boxes) {
        for (int64_t rot : {0, 90, 180, 270, 45}) {
            loaded_doc l = doc_of_pages({{{box[0], box[1], box[2], box[3]}, rot}});
            sheet_layout layout = layout_of(l.d, {4, 1, 0, 1});
            cell_place p;
            ASSERT_TRUE(place_cell(layout, 3, l.d.pages[0], p));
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
            EXPECT_GE(p.frame_x, -1e-9) << what;
            EXPECT_GE(p.frame_y, -1e-9) << what;
            EXPECT_LE(p.frame_x + p.frame_w, 297.64 + 1e-9) << what;
            EXPECT_LE(p.frame_y + p.frame_h, 420.945 + 1e-9) << what;
        }
    }
}

TEST(PlaceCell, RotatedHalfTurnTranslatesLikeAnUprightPage)
{
    loaded_doc l = doc_of_pages({{{0, 0, 612, 792}, 180}});
    sheet_layout layout = layout_of(l.d, {2, 0, 1, 0});
    cell_place p;
    ASSERT_TRUE(place_cell(layout, 0, l.d.pages[0], p));
    EXPECT_EQ(p.tx, p.frame_x);
    EXPECT_EQ(p.ty, p.frame_y);
}

TEST(PlaceCell, NoPositiveFiniteScaleFails)
{
    sheet_layout layout;
    layout.n = 2, layout.cols = 2, layout.rows = 1, layout.sheet_w = 612, layout.sheet_h = 792;
    struct {
        double box[4];
        bool placed;
    } cases[] = {
        {{600, 0, 10, 792}, false},   // reversed
        {{5, 5, 5, 5}, false},        // a point
        {{0, 0, 1e308, 1e308}, true}, // tiny but positive
    };
    for (auto &c : cases) {
        pageinfo page;
        std::copy(c.box, c.box + 4, page.box);
        cell_place p;
        EXPECT_EQ(place_cell(layout, 0, page, p), c.placed) << c.box[0] << " " << c.box[2];
    }
}
