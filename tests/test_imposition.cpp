// Imposition for print through the options call, read back from the sheets
// as pdftoppm draws them: page k of a test document is filled with the grey
// 6 k and has a black square in its upper left corner, so that each side
// shows which pages it holds, where, and which way up. Every output passes
// qpdf's check.
#include "brisel.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using setter = std::function<void(brisel_options &)>;

struct page_size {
    double w, h;
};

constexpr int mark_size = 20;

int grey_of(int page)
{
    return 6 * page;
}

// A document of pages of the given sizes, page k (from 1) filled with the
// grey 6 k, its mark in its upper left corner; entries[k - 1], where given,
// added to page k's dictionary.
std::string graded_pdf(const std::vector<page_size> &sizes,
                       const std::vector<std::string> &entries = {})
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t k = 0; k < sizes.size(); k++)
        kids += std::to_string(3 + 2 * k) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(sizes.size()) + " /Kids [" + kids + "] >>");
    for (size_t k = 0; k < sizes.size(); k++) {
        char content[200];
        double w = sizes[k].w, h = sizes[k].h;
        snprintf(content, sizeof content, "%.6f g 0 0 %g %g re f 0 g 0 %g %d %d re f",
                 grey_of(static_cast<int>(k) + 1) / 255.0, w, h, h - mark_size, mark_size,
                 mark_size);
        long page = static_cast<long>(3 + 2 * k);
        b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
                        std::to_string(h) + "] /Contents " + std::to_string(page + 1) + " 0 R " +
                        (k < entries.size() ? entries[k] : "") + " >>");
        b.stream(page + 1, "<< >>", content);
    }
    return b.build();
}

std::string uniform_pdf(int pages, page_size size)
{
    return graded_pdf(std::vector<page_size>(static_cast<size_t>(pages), size));
}

// The options call's output of pdf, its sides as pdftoppm draws them.
struct imposed {
    std::string pdf;
    std::vector<picture> sides;
    brisel_report report{};
};

imposed impose(const std::string &pdf, const setter &set)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    brisel_options o;
    brisel_options_init(&o);
    set(o);
    imposed out;
    out.report.size = sizeof out.report;
    o.report = &out.report;
    EXPECT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 1)
        << brisel_last_error();
    out.pdf = read_file(dir.file("out.pdf"));
    int checked = qpdf_check_status(out.pdf);
    EXPECT_TRUE(checked == 0 || checked == -1) << "qpdf --check exits with " << checked;
    for (long long s = 0; s < out.report.sides; s++) {
        picture side;
        EXPECT_TRUE(
            render_page(dir.file("out.pdf"), static_cast<int>(s) + 1, "", dir.file("side"), side));
        out.sides.push_back(side);
    }
    return out;
}

// A page as a side shows it: where it is, and its turn, read from the
// corner its mark is in (upper left: 0; lower left: 90, anticlockwise;
// lower right: 180; upper right: 270).
struct shown_page {
    int page = 0;
    rect at;
    int turn = -1;
};

bool is_grey(const unsigned char *px, int v)
{
    return px[0] == v && px[1] == v && px[2] == v;
}

// The pages a side shows, from left to right and top to bottom.
std::vector<shown_page> pages_on(const picture &side, int pages)
{
    std::map<int, rect> found;
    for (int y = 0; y < side.h; y++)
        for (int x = 0; x < side.w; x++) {
            const unsigned char *px = side.at(x, y);
            if (px[0] != px[1] || px[1] != px[2] || px[0] == 0 || px[0] % 6 != 0 ||
                px[0] / 6 > pages)
                continue;
            auto [at, added] = found.try_emplace(px[0] / 6, rect{1e9, 1e9, -1e9, -1e9});
            rect &r = at->second;
            r.x0 = std::min(r.x0, double(x));
            r.x1 = std::max(r.x1, double(x + 1));
            r.y0 = std::min(r.y0, double(side.h - y - 1));
            r.y1 = std::max(r.y1, double(side.h - y));
        }
    std::vector<shown_page> shown;
    for (auto [page, r] : found) {
        shown_page p{page, r, -1};
        // The mark's pixels: black within the page.
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = static_cast<int>(side.h - r.y1); y < side.h - r.y0; y++)
            for (int x = static_cast<int>(r.x0); x < r.x1; x++)
                if (is_grey(side.at(x, y), 0)) {
                    sx += x + 0.5;
                    sy += side.h - y - 0.5;
                    n++;
                }
        if (n > 0) {
            bool left = sx / n < 0.5 * (r.x0 + r.x1), low = sy / n < 0.5 * (r.y0 + r.y1);
            p.turn = left ? (low ? 90 : 0) : (low ? 180 : 270);
        }
        shown.push_back(p);
    }
    std::sort(shown.begin(), shown.end(), [](const shown_page &a, const shown_page &b) {
        // Rows by the pages' centres: pages are centred in their cells.
        double ay = std::round((a.at.y0 + a.at.y1) / 20), by = std::round((b.at.y0 + b.at.y1) / 20);
        return ay != by ? ay > by : a.at.x0 < b.at.x0;
    });
    return shown;
}

std::vector<int> numbers(const std::vector<shown_page> &shown)
{
    std::vector<int> out;
    for (const shown_page &p : shown)
        out.push_back(p.page);
    return out;
}

bool tools_missing()
{
    return !tool_present("pdftoppm");
}

} // namespace

// Booklets in signatures: each signature a booklet of its own, the pages of
// each side in order from left to right, the last signature padded with
// blank pages at its end.
TEST(Imposition, SignaturesOrderTheirPages)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        int pages, signature;
        std::vector<std::vector<int>> sides; // 0: a blank
        long long sheets;
    } cases[] = {
        {20,
         8,
         {{8, 1},
          {2, 7},
          {6, 3},
          {4, 5},
          {16, 9},
          {10, 15},
          {14, 11},
          {12, 13},
          {20, 17},
          {18, 19}},
         5},
        {13, 8, {{8, 1}, {2, 7}, {6, 3}, {4, 5}, {0, 9}, {10, 0}, {0, 11}, {12, 13}}, 4},
        {6, 16, {{0, 1}, {2, 0}, {6, 3}, {4, 5}}, 2},
        {6, 0, {{0, 1}, {2, 0}, {6, 3}, {4, 5}}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages in signatures of " +
                     std::to_string(c.signature));
        imposed out = impose(uniform_pdf(c.pages, {200, 300}), [&](brisel_options &o) {
            o.signature = c.signature;
            o.booklet = c.signature == 0;
        });
        EXPECT_EQ(out.report.sheets, c.sheets);
        ASSERT_EQ(out.sides.size(), c.sides.size());
        for (size_t s = 0; s < c.sides.size(); s++) {
            SCOPED_TRACE("side " + std::to_string(s + 1));
            std::vector<shown_page> shown = pages_on(out.sides[s], c.pages);
            std::vector<int> want;
            for (int page : c.sides[s])
                if (page > 0)
                    want.push_back(page);
            EXPECT_EQ(numbers(shown), want);
            // Each page in its half: a blank leaves its half white.
            for (const shown_page &p : shown) {
                size_t half = c.sides[s][0] == p.page ? 0 : 1;
                double middle = 0.5 * (p.at.x0 + p.at.x1);
                EXPECT_EQ(middle > out.sides[s].w / 2, half == 1) << "page " << p.page;
                EXPECT_EQ(p.turn, 0);
            }
        }
    }
}

// Duplex printing turns the back of each sheet half round where the flip
// the printer makes would show it upside down: long-edge flips on
// landscape sheets, short-edge flips on portrait ones. A back turned shows
// each page where the side not turned shows it, turned about the sheet's
// centre; fronts are never turned.
TEST(Imposition, DuplexTurnsTheBacksItMust)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        const char *name;
        setter layout;
        int duplex;
        bool backs_turned;
    } cases[] = {
        {"booklet, long", [](brisel_options &o) { o.booklet = 1; }, BRISEL_DUPLEX_LONG, true},
        {"booklet, short", [](brisel_options &o) { o.booklet = 1; }, BRISEL_DUPLEX_SHORT, false},
        {"booklet with creep, long",
         [](brisel_options &o) {
             o.booklet = 1;
             o.creep = "10";
         },
         BRISEL_DUPLEX_LONG, true},
        {"4-up portrait, short", [](brisel_options &o) { o.orientation = BRISEL_PORTRAIT; },
         BRISEL_DUPLEX_SHORT, true},
        {"4-up portrait, long", [](brisel_options &o) { o.orientation = BRISEL_PORTRAIT; },
         BRISEL_DUPLEX_LONG, false},
        {"2-up landscape, long", [](brisel_options &o) { o.pages_per_sheet = 2; },
         BRISEL_DUPLEX_LONG, true},
        {"2-up landscape, short", [](brisel_options &o) { o.pages_per_sheet = 2; },
         BRISEL_DUPLEX_SHORT, false},
    };
    const int pages = 8;
    std::string pdf = uniform_pdf(pages, {200, 300});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        imposed plain = impose(pdf, c.layout);
        imposed duplex = impose(pdf, [&](brisel_options &o) {
            c.layout(o);
            o.duplex = c.duplex;
        });
        EXPECT_EQ(duplex.report.sheets, (duplex.report.sides + 1) / 2);
        ASSERT_EQ(duplex.sides.size(), plain.sides.size());
        ASSERT_GE(plain.sides.size(), 2u);
        for (size_t s = 0; s < plain.sides.size(); s++) {
            SCOPED_TRACE("side " + std::to_string(s + 1));
            bool turned = c.backs_turned && s % 2 == 1;
            const picture &side = plain.sides[s];
            std::vector<shown_page> want = pages_on(side, pages),
                                    got = pages_on(duplex.sides[s], pages);
            ASSERT_EQ(got.size(), want.size());
            ASSERT_FALSE(want.empty());
            for (const shown_page &w : want) {
                auto g = std::find_if(got.begin(), got.end(),
                                      [&](const shown_page &p) { return p.page == w.page; });
                ASSERT_NE(g, got.end()) << "page " << w.page;
                EXPECT_EQ(w.turn, 0);
                EXPECT_EQ(g->turn, turned ? 180 : 0) << "page " << w.page;
                rect at = turned ? rect{side.w - w.at.x1, side.h - w.at.y1, side.w - w.at.x0,
                                        side.h - w.at.y0}
                                 : w.at;
                EXPECT_NEAR(g->at.x0, at.x0, 1) << "page " << w.page;
                EXPECT_NEAR(g->at.y0, at.y0, 1) << "page " << w.page;
                EXPECT_NEAR(g->at.x1, at.x1, 1) << "page " << w.page;
                EXPECT_NEAR(g->at.y1, at.y1, 1) << "page " << w.page;
            }
        }
    }
}

// Creep moves the pages of sheet i of a signature of S sheets toward the
// fold by creep i / (S - 1), at their scale: measured at the pages' outer
// edges on every side; the inner edges stay on their half of the sheet.
TEST(Imposition, CreepMovesInnerSheetsTowardTheFold)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        int pages, signature;
        const char *creep;
        std::vector<double> sheet_shifts;
        const char *border = nullptr;
    } cases[] = {
        {16, 0, "30", {0, 10, 20, 30}},    {16, 8, "30", {0, 30, 0, 30}},
        {16, 0, "0.5in", {0, 12, 24, 36}}, {4, 0, "30", {0}},
        {8, 0, "30", {0, 30}, "2"},
    };
    // 200 x 300 pages on a 400 x 300 sheet of two 200 x 300 halves, each
    // page at its own size in its half: 20 pt of each page is cut at its
    // fold by a creep of 20, the shift a page leaves room for.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("creep ") + c.creep + ", signature " +
                     std::to_string(c.signature));
        imposed out = impose(uniform_pdf(c.pages, {200, 300}), [&](brisel_options &o) {
            o.booklet = 1;
            o.signature = c.signature;
            o.paper = "400x300";
            o.creep = c.creep;
            o.border = c.border;
        });
        ASSERT_EQ(out.sides.size(), 2 * c.sheet_shifts.size());
        for (size_t s = 0; s < out.sides.size(); s++) {
            SCOPED_TRACE("side " + std::to_string(s + 1));
            double shift = c.sheet_shifts[s / 2];
            std::vector<shown_page> shown = pages_on(out.sides[s], c.pages);
            ASSERT_EQ(shown.size(), 2u);
            // A frame covers a pixel of its page's edges.
            double within = c.border ? 2 : 1;
            EXPECT_NEAR(shown[0].at.x0, shift, within) << "left page, its outer edge";
            EXPECT_NEAR(shown[0].at.x1, std::min(200.0, 200 + shift), within) << "cut at the fold";
            EXPECT_NEAR(shown[1].at.x1, 400 - shift, within) << "right page, its outer edge";
            EXPECT_NEAR(shown[1].at.x0, 200, within) << "cut at the fold";
            for (const shown_page &p : shown)
                EXPECT_NEAR(p.at.y1 - p.at.y0, 300, within) << "at its scale";
            // The right page's mark is at its fold, cut by a creep of 20.
            EXPECT_EQ(shown[0].turn, 0);
            if (!c.border)
                continue;
            // Frames are cut with their pages: across the middle of the
            // side, black only at the pages' outer edges, and at the fold
            // where no page is moved over it.
            const picture &side = out.sides[s];
            for (int x = 0; x < side.w; x++) {
                if (!is_grey(side.at(x, side.h / 2), 0))
                    continue;
                bool edge = std::fabs(x + 0.5 - shift) < 2 ||
                            std::fabs(x + 0.5 - (400 - shift)) < 2 ||
                            (shift == 0 && std::fabs(x + 0.5 - 200) < 2);
                EXPECT_TRUE(edge) << "black at " << x;
            }
        }
    }
}

// Under creep a page is cut at the fold, and so are its links: one that
// reaches over the fold is cut there, one wholly beyond it is left out.
TEST(Imposition, CreepCutsLinksAtTheFold)
{
    std::vector<std::string> entries(8);
    // Page 3 is on the right of the second sheet's front, moved 30 pt to the
    // left; page 6 on its left, moved 30 pt to the right.
    entries[2] = "/Annots [<< /Subtype /Link /Rect [0 100 50 150] /Dest [3 0 R /Fit] >>]";
    entries[5] = "/Annots [<< /Subtype /Link /Rect [180 100 200 150] /Dest [3 0 R /Fit] >>]";
    temp_dir dir;
    write_file(dir.file("in.pdf"), graded_pdf(std::vector<page_size>(8, {200, 300}), entries));
    brisel_options o;
    brisel_options_init(&o);
    o.booklet = 1;
    o.paper = "400x300";
    o.creep = "30";
    ASSERT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 1)
        << brisel_last_error();
    std::string out = with_object_streams_expanded(read_file(dir.file("out.pdf")));
    EXPECT_NE(out.find("/Rect [200 100 220 150]"), std::string::npos);
    size_t links = 0;
    for (size_t at = 0; (at = out.find("/Subtype /Link", at)) != std::string::npos; at++)
        links++;
    EXPECT_EQ(links, 1u);
    int checked = qpdf_check_status(read_file(dir.file("out.pdf")));
    EXPECT_TRUE(checked == 0 || checked == -1) << "qpdf --check exits with " << checked;
}

namespace
{

bool black(const picture &p, int x, int y)
{
    return x >= 0 && y >= 0 && x < p.w && y < p.h && is_grey(p.at(x, y), 0);
}

// Whether the side draws black along the line from (x, y), from `from` to
// `to` pt away in direction (dx, dy), within a pixel of it.
bool line_drawn(const picture &p, double x, double y, int dx, int dy, double from, double to)
{
    for (double d = from; d <= to; d += 1) {
        double px = x + dx * d, py = y + dy * d;
        bool any = false;
        for (int ex = -1; ex <= 1 && !any; ex++)
            for (int ey = -1; ey <= 1 && !any; ey++)
                if ((dy != 0 || ex == 0) && (dx != 0 || ey == 0))
                    any = black(p, static_cast<int>(std::floor(px)) + ex,
                                p.h - 1 - static_cast<int>(std::floor(py)) + ey);
        if (!any)
            return false;
    }
    return true;
}

} // namespace

// Crop marks: at each corner of each page two lines that continue its
// edges outward from 3 to 15 pt; nothing drawn over any page, so that the
// sheet with marks differs from the one without only outside the pages,
// and there only in black.
TEST(Imposition, MarksBesideEveryCornerNeverOverAPage)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        const char *name;
        setter layout;
        bool every_corner; // room for every mark at its full length
    } cases[] = {
        {"4-up with room around each page",
         [](brisel_options &o) {
             o.paper = "A4";
             o.margin = "40";
             o.gutter = "40";
         },
         true},
        {"4-up without a gutter",
         [](brisel_options &o) {
             o.paper = "A4";
             o.margin = "40";
         },
         false},
        {"a booklet", [](brisel_options &o) { o.booklet = 1; }, false},
    };
    const int pages = 4;
    std::string pdf = uniform_pdf(pages, {200, 300});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        imposed plain = impose(pdf, c.layout);
        imposed marked = impose(pdf, [&](brisel_options &o) {
            c.layout(o);
            o.marks = 1;
        });
        ASSERT_EQ(marked.sides.size(), plain.sides.size());
        for (size_t s = 0; s < plain.sides.size(); s++) {
            const picture &a = plain.sides[s], &b = marked.sides[s];
            ASSERT_EQ(a.w, b.w);
            std::vector<shown_page> shown = pages_on(a, pages);
            ASSERT_FALSE(shown.empty());
            int differ = 0;
            for (int y = 0; y < a.h; y++)
                for (int x = 0; x < a.w; x++) {
                    if (std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y)))
                        continue;
                    differ++;
                    EXPECT_TRUE(is_grey(b.at(x, y), 0)) << x << " " << y;
                    double cx = x + 0.5, cy = a.h - y - 0.5;
                    for (const shown_page &p : shown)
                        EXPECT_FALSE(cx > p.at.x0 && cx < p.at.x1 && cy > p.at.y0 && cy < p.at.y1)
                            << "a mark over page " << p.page << " at " << x << " " << y;
                }
            if (!c.every_corner)
                continue;
            EXPECT_GT(differ, 0);
            for (const shown_page &p : shown)
                for (double x : {p.at.x0, p.at.x1})
                    for (double y : {p.at.y0, p.at.y1}) {
                        int out_x = x == p.at.x0 ? -1 : 1, out_y = y == p.at.y0 ? -1 : 1;
                        // The line beside a corner starts 3 pt away, ends 15 pt away.
                        EXPECT_TRUE(line_drawn(b, x, y, out_x, 0, 4.5, 14))
                            << "page " << p.page << " at " << x << " " << y;
                        EXPECT_TRUE(line_drawn(b, x, y, 0, out_y, 4.5, 14))
                            << "page " << p.page << " at " << x << " " << y;
                        EXPECT_FALSE(line_drawn(b, x, y, out_x, 0, 17, 17));
                        EXPECT_FALSE(line_drawn(b, x, y, 0, out_y, 17, 17));
                    }
        }
    }
}

// Rotation to fit turns a page whose shape crosses its cell's a quarter
// turn anticlockwise (its top to the cell's left), which shows it larger;
// a page of the cell's shape, or a square one, keeps its way up.
TEST(Imposition, RotationToFitTurnsPagesAcrossTheirCells)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    // Portrait cells of an A4 portrait sheet, 2 x 2: 297.64 x 420.95.
    std::vector<page_size> sizes = {{300, 200}, {200, 300}, {250, 250}, {420, 100}};
    struct {
        bool fit;
        std::vector<int> turns;
    } cases[] = {
        {false, {0, 0, 0, 0}},
        {true, {90, 0, 0, 90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fit ? "rotate to fit" : "upright");
        imposed out = impose(graded_pdf(sizes), [&](brisel_options &o) {
            o.paper = "A4";
            o.orientation = BRISEL_PORTRAIT;
            o.rotate_to_fit = c.fit;
        });
        ASSERT_EQ(out.sides.size(), 1u);
        std::vector<shown_page> shown = pages_on(out.sides[0], 4);
        ASSERT_EQ(numbers(shown), (std::vector<int>{1, 2, 3, 4}));
        for (size_t k = 0; k < shown.size(); k++) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            EXPECT_EQ(shown[k].turn, c.turns[k]);
            double w = shown[k].at.x1 - shown[k].at.x0, h = shown[k].at.y1 - shown[k].at.y0;
            bool sideways = c.turns[k] == 90;
            // The page fills its cell along the cell's side that limits it.
            double pw = sideways ? sizes[k].h : sizes[k].w, ph = sideways ? sizes[k].w : sizes[k].h;
            double scale = std::min(297.64 / pw, 420.95 / ph);
            EXPECT_NEAR(w, pw * scale, 1);
            EXPECT_NEAR(h, ph * scale, 1);
        }
    }
}

// Actual size: ten business cards of 3.5 x 2 in on an A4 sheet of 2 x 5
// cells, each at its own size, centred in its cell; a page larger than its
// cell shrinks to fit it.
TEST(Imposition, ActualSizeKeepsCardsTheirSize)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    std::vector<page_size> sizes(10, {252, 144});
    sizes[9] = {400, 400};
    imposed out = impose(graded_pdf(sizes), [](brisel_options &o) {
        o.paper = "A4";
        o.columns = 2;
        o.rows = 5;
        o.scale = BRISEL_SCALE_ACTUAL;
        o.marks = 1;
    });
    ASSERT_EQ(out.sides.size(), 1u);
    EXPECT_EQ(out.report.shrunk, 1);
    std::vector<shown_page> shown = pages_on(out.sides[0], 10);
    ASSERT_EQ(shown.size(), 10u);
    double cw = 595.28 / 2, ch = 841.89 / 5;
    for (size_t k = 0; k < shown.size(); k++) {
        const shown_page &p = shown[k];
        SCOPED_TRACE("page " + std::to_string(p.page));
        ASSERT_EQ(p.page, static_cast<int>(k) + 1);
        double want_w = k < 9 ? 252 : ch, want_h = k < 9 ? 144 : ch;
        EXPECT_NEAR(p.at.x1 - p.at.x0, want_w, 1);
        EXPECT_NEAR(p.at.y1 - p.at.y0, want_h, 1);
        double cx = (k % 2 + 0.5) * cw, cy = 841.89 - (k / 2 + 0.5) * ch;
        EXPECT_NEAR(0.5 * (p.at.x0 + p.at.x1), cx, 1);
        EXPECT_NEAR(0.5 * (p.at.y0 + p.at.y1), cy, 1);
    }
}

// {} and _ in a selection are blank cells: nothing drawn there, the pages
// after them in the cells that follow; the sheet takes the size of the
// first page shown.
TEST(Imposition, BlankCellsInTheSelection)
{
    if (tools_missing())
        GTEST_SKIP() << "pdftoppm is not installed";
    struct {
        const char *pages;
        std::vector<std::vector<int>> cells; // per side, reading order; 0 blank
    } cases[] = {
        {"1,{},2,_", {{1, 0, 2, 0}}},
        {"{},{},{},3,1-2", {{0, 0, 0, 3}, {1, 2, 0, 0}}},
        {" {} ,z", {{0, 3, 0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pages);
        imposed out =
            impose(uniform_pdf(3, {200, 300}), [&](brisel_options &o) { o.pages = c.pages; });
        ASSERT_EQ(out.sides.size(), c.cells.size());
        for (size_t s = 0; s < c.cells.size(); s++) {
            const picture &side = out.sides[s];
            EXPECT_EQ(side.w, 200);
            EXPECT_EQ(side.h, 300);
            std::vector<shown_page> shown = pages_on(side, 3);
            std::vector<int> want;
            for (int page : c.cells[s])
                if (page > 0)
                    want.push_back(page);
            ASSERT_EQ(numbers(shown), want);
            // Each page in the quarter of its cell.
            for (const shown_page &p : shown) {
                size_t cell =
                    std::find(c.cells[s].begin(), c.cells[s].end(), p.page) - c.cells[s].begin();
                EXPECT_NEAR(p.at.x0, cell % 2 * 100, 1) << "page " << p.page;
                EXPECT_NEAR(p.at.y1, 300 - cell / 2 * 150, 1) << "page " << p.page;
            }
        }
    }
}

// Signatures and duplex turning from the command line, read from the sides
// as pdftoppm draws them: the sample's page k is filled with its own colour
// (0.9 - 0.1 (k - 1), 0.8, 0.1 k). Six pages in signatures of four: pages 1
// to 4, then 5 and 6 padded with two blanks; with --duplex=long each back
// of these landscape sheets is turned, so that its pages change places.
TEST(Imposition, TheProgramsSignaturesAndDuplex)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    // The x of the centre of page k's colour on a side, or -1 when absent.
    auto centre_x = [](const picture &side, int k) {
        int want[3] = {static_cast<int>(255 * (0.9 - 0.1 * (k - 1)) + 0.5), 204,
                       static_cast<int>(255 * 0.1 * k + 0.5)};
        double sum = 0;
        int n = 0;
        for (int y = 0; y < side.h; y++)
            for (int x = 0; x < side.w; x++) {
                const unsigned char *px = side.at(x, y);
                bool near = true;
                for (int c = 0; c < 3; c++)
                    near = near && std::abs(px[c] - want[c]) <= 2;
                if (near) {
                    sum += x + 0.5;
                    n++;
                }
            }
        return n > 1000 ? sum / n : -1.0;
    };
    struct {
        std::vector<std::string> flags;
        std::vector<std::vector<int>> sides; // left, right; 0 blank
    } cases[] = {
        {{"--signature=4"}, {{4, 1}, {2, 3}, {0, 5}, {6, 0}}},
        {{"--signature=4", "--duplex=long"}, {{4, 1}, {3, 2}, {0, 5}, {0, 6}}},
        {{"--signature=4", "--duplex=short"}, {{4, 1}, {2, 3}, {0, 5}, {6, 0}}},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string command = shell_quoted(BRISEL_PROGRAM) + " --paper=Letter";
        for (const std::string &flag : c.flags)
            command += " " + flag;
        command += " " + shell_quoted(BRISEL_SOURCE_DIR "/samples/sample.pdf") + " " +
                   shell_quoted(dir.file("out.pdf")) + " 2>" + shell_quoted(dir.file("err"));
        SCOPED_TRACE(c.flags.back());
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("err"));
        std::string err = read_file(dir.file("err"));
        EXPECT_EQ(err.rfind("brisel: 6 pages -> 2 sheets, 4 sides (booklet, Letter) in ", 0), 0u)
            << err;
        for (size_t s = 0; s < c.sides.size(); s++) {
            picture side;
            ASSERT_TRUE(render_page(dir.file("out.pdf"), static_cast<int>(s) + 1, "",
                                    dir.file("side"), side));
            for (int k = 1; k <= 6; k++) {
                double x = centre_x(side, k);
                if (k == c.sides[s][0])
                    EXPECT_TRUE(x > 0 && x < side.w / 2.0) << "side " << s + 1 << ", page " << k;
                else if (k == c.sides[s][1])
                    EXPECT_GT(x, side.w / 2.0) << "side " << s + 1 << ", page " << k;
                else
                    EXPECT_EQ(x, -1) << "side " << s + 1 << ", page " << k;
            }
        }
    }
}

// Settings the options call refuses, each named in its message; no file is
// opened.
TEST(Imposition, BadSettingsAreRefused)
{
    struct {
        const char *name;
        setter set;
        const char *message_start;
    } cases[] = {
        {"signature 6", [](brisel_options &o) { o.signature = 6; }, "signature must be"},
        {"signature 260", [](brisel_options &o) { o.signature = 260; }, "signature must be"},
        {"signature -4", [](brisel_options &o) { o.signature = -4; }, "signature must be"},
        {"duplex 3", [](brisel_options &o) { o.duplex = 3; }, "duplex must be"},
        {"creep -1",
         [](brisel_options &o) {
             o.booklet = 1;
             o.creep = "-1";
         },
         "creep must be a length"},
        {"creep words",
         [](brisel_options &o) {
             o.booklet = 1;
             o.creep = "some";
         },
         "creep must be a length"},
        {"creep alone", [](brisel_options &o) { o.creep = "5"; }, "creep moves the pages"},
        {"signature with a grid",
         [](brisel_options &o) {
             o.signature = 8;
             o.columns = o.rows = 2;
         },
         "booklet places two pages"},
        {"signature landscape",
         [](brisel_options &o) {
             o.signature = 8;
             o.orientation = BRISEL_LANDSCAPE;
         },
         "booklet places two pages"},
        {"booklet by columns",
         [](brisel_options &o) {
             o.booklet = 1;
             o.columns_first = 1;
         },
         "booklet places its pages in the order"},
        {"booklet bottom up",
         [](brisel_options &o) {
             o.booklet = 1;
             o.bottom_to_top = 1;
         },
         "booklet places its pages in the order"},
        {"marks 2", [](brisel_options &o) { o.marks = 2; }, "marks must be 0 or 1"},
        {"rotate_to_fit 2", [](brisel_options &o) { o.rotate_to_fit = 2; },
         "rotate_to_fit must be 0 or 1"},
        {"scale 2", [](brisel_options &o) { o.scale = 2; }, "scale must be"},
        {"blank page range", [](brisel_options &o) { o.pages = "1-{}"; }, "pages must be"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        brisel_options o;
        brisel_options_init(&o);
        c.set(o);
        EXPECT_EQ(brisel_options_check(&o), 0);
        EXPECT_EQ(std::string(brisel_last_error()).rfind(c.message_start, 0), 0u)
            << brisel_last_error();
        EXPECT_EQ(brisel_nup("/nonexistent/in.pdf", "/nonexistent/out.pdf", &o), 0);
        EXPECT_EQ(std::string(brisel_last_error()).rfind(c.message_start, 0), 0u)
            << brisel_last_error();
    }
    // A selection of blanks only shows no page to size the sheet by.
    temp_dir dir;
    write_file(dir.file("in.pdf"), uniform_pdf(2, {200, 300}));
    brisel_options o;
    brisel_options_init(&o);
    o.pages = "{},_";
    EXPECT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 0);
    EXPECT_EQ(std::string(brisel_last_error()), "pages: the selection holds only blank cells");
}
