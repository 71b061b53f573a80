// SPDX-License-Identifier: Apache-2.0
// The options call brisel_nup: settings accepted and refused, grids and
// orientations, fill orders, margins and gutters, page selection and
// booklets, all read back from the output it writes.
#include "brisel.h"
#include "codec/filters.h"
#include "pdf_fixture.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A page of the output as the writer lays it out: its size, and for each
// cell that shows a page the page's number (the text each page of
// simple_pdf draws) and its frame.
struct cell_view {
    int cell = -1;
    int page = 0;
    double x = 0, y = 0, w = 0, h = 0; // the frame around the placed page
};
struct sheet_view {
    double w = 0, h = 0;
    std::vector<cell_view> cells;
};

// The text of object num of an output: from its header to "endobj".
std::string object_text(const std::string &pdf, long num)
{
    std::string header = std::to_string(num) + " 0 obj\n";
    size_t at = pdf.find("\n" + header);
    if (at == std::string::npos)
        return {};
    at++;
    return pdf.substr(at, pdf.find("endobj", at) - at);
}

std::vector<long> numbers_after(const std::string &text, const std::string &key, size_t count)
{
    std::vector<long> out;
    size_t at = text.find(key);
    if (at == std::string::npos)
        return out;
    std::istringstream in(text.substr(at + key.size()));
    for (long v; out.size() < count && in >> v;)
        out.push_back(v);
    return out;
}

// The sheets of an output written with frames (border > 0), so that each
// placed page's frame can be read.
std::vector<sheet_view> read_sheets(const std::string &pdf)
{
    std::vector<sheet_view> sheets;
    std::string tree = object_text(pdf, 2);
    size_t kids = tree.find("/Kids [");
    std::istringstream list(tree.substr(kids + 7));
    for (long num, gen; list >> num >> gen;) {
        std::string r;
        list >> r;
        std::string page = object_text(pdf, num);
        sheet_view sheet;
        size_t box = page.find("/MediaBox [0 0 ");
        std::istringstream(page.substr(box + 15)) >> sheet.w >> sheet.h;
        std::string stream = object_text(pdf, numbers_after(page, "/Contents ", 1).at(0));
        // "q s 0 0 s tx ty cm /Fj Do Q" per placed page, then the frames
        // "x y w h re S" in the same order.
        std::istringstream lines(stream.substr(stream.find("stream\n") + 7));
        std::vector<cell_view> cells;
        size_t frame = 0;
        for (std::string line; std::getline(lines, line);) {
            size_t f = line.find(" cm /F");
            if (f != std::string::npos) {
                cell_view c;
                c.cell = std::stoi(line.substr(f + 6));
                std::string form = object_text(
                    pdf, numbers_after(page, "/F" + std::to_string(c.cell) + " ", 1).at(0));
                size_t text = form.find("Td (");
                c.page = text == std::string::npos ? 0 : std::stoi(form.substr(text + 4));
                cells.push_back(c);
            } else if (line.size() > 5 && line.compare(line.size() - 5, 5, " re S") == 0 &&
                       frame < cells.size()) {
                cell_view &c = cells[frame++];
                std::istringstream(line) >> c.x >> c.y >> c.w >> c.h;
            }
        }
        sheet.cells = cells;
        sheets.push_back(sheet);
    }
    return sheets;
}

struct run {
    int ok = 0;
    std::string message;
    std::string pdf;
    brisel_report report{};
};

// One call on pdf with the options that set() gives.
run nup_with(const std::string &pdf, const std::function<void(brisel_options &)> &set)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    brisel_options o;
    brisel_options_init(&o);
    set(o);
    run r;
    r.report.size = sizeof r.report;
    o.report = &r.report;
    r.ok = brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o);
    r.message = brisel_last_error();
    if (r.ok)
        r.pdf = read_file(dir.file("out.pdf"));
    return r;
}

// The pages shown, sheet after sheet, cell by cell (0: a blank cell).
std::vector<std::vector<int>> pages_by_sheet(const std::string &pdf, int cells)
{
    std::vector<std::vector<int>> out;
    for (const sheet_view &s : read_sheets(pdf)) {
        std::vector<int> pages(static_cast<size_t>(cells), 0);
        for (const cell_view &c : s.cells)
            pages.at(static_cast<size_t>(c.cell)) = c.page;
        out.push_back(pages);
    }
    return out;
}

using setter = std::function<void(brisel_options &)>;

} // namespace

TEST(Options, BadSettingsAreRefusedBeforeAnyFileIsOpened)
{
    struct {
        const char *what;
        setter set;
        std::string message;
    } cases[] = {
        {"n 5", [](brisel_options &o) { o.pages_per_sheet = 5; },
         "pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 (got 5)"},
        {"n -2", [](brisel_options &o) { o.pages_per_sheet = -2; },
         "pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 (got -2)"},
        {"17 columns", [](brisel_options &o) { o.columns = 17, o.rows = 1; },
         "columns and rows must both be 1 to 16, or both 0 to use pages_per_sheet (got 17 x 1)"},
        {"columns alone", [](brisel_options &o) { o.columns = 2; },
         "columns and rows must both be 1 to 16, or both 0 to use pages_per_sheet (got 2 x 0)"},
        {"n against the grid",
         [](brisel_options &o) { o.pages_per_sheet = 6, o.columns = 2, o.rows = 2; },
         "pages_per_sheet 6 does not match the grid of 2 x 2"},
        {"orientation 3", [](brisel_options &o) { o.orientation = 3; },
         "orientation must be BRISEL_AUTO (0), BRISEL_PORTRAIT (1) or BRISEL_LANDSCAPE (2) (got "
         "3)"},
        {"flag 2", [](brisel_options &o) { o.columns_first = 2; },
         "columns_first must be 0 or 1 (got 2)"},
        {"flag -1", [](brisel_options &o) { o.right_to_left = -1; },
         "right_to_left must be 0 or 1 (got -1)"},
        {"booklet with n", [](brisel_options &o) { o.booklet = 1, o.pages_per_sheet = 2; },
         "booklet places two pages on each side of a landscape sheet: leave pages_per_sheet, "
         "columns, rows and orientation unset"},
        {"booklet portrait", [](brisel_options &o) { o.booklet = 1, o.orientation = 1; },
         "booklet places two pages on each side of a landscape sheet: leave pages_per_sheet, "
         "columns, rows and orientation unset"},
        {"paper A9", [](brisel_options &o) { o.paper = "A9"; },
         "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive (also "
         "spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such as "
         "210x297mm (got 'A9')"},
        {"paper without height", [](brisel_options &o) { o.paper = "210x"; },
         "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive (also "
         "spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such as "
         "210x297mm (got '210x')"},
        {"paper alone", [](brisel_options &o) { o.paper = "paper"; },
         "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive (also "
         "spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such as "
         "210x297mm (got 'paper')"},
        {"paper of width 0", [](brisel_options &o) { o.paper = "0x297mm"; },
         "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive (also "
         "spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such as "
         "210x297mm (got '0x297mm')"},
        {"margin -1", [](brisel_options &o) { o.margin = "-1"; },
         "margin must be a length of 0 or more: a number with an optional unit pt, mm, cm or in, "
         "such as 18, 0.5in or 12.7mm (got '-1')"},
        {"gutter unit", [](brisel_options &o) { o.gutter = "2 furlongs"; },
         "gutter must be a length of 0 or more: a number with an optional unit pt, mm, cm or in, "
         "such as 18, 0.5in or 12.7mm (got '2 furlongs')"},
        {"border text", [](brisel_options &o) { o.border = "thin"; },
         "border must be a length of 0 or more: a number with an optional unit pt, mm, cm or in, "
         "such as 18, 0.5in or 12.7mm (got 'thin')"},
        {"pages 1-x", [](brisel_options &o) { o.pages = "1-x"; },
         "pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is the last "
         "page, z-1 every page in reverse) (got '1-x')"},
        {"page 0", [](brisel_options &o) { o.pages = "0"; },
         "pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is the last "
         "page, z-1 every page in reverse) (got '0')"},
        {"empty item", [](brisel_options &o) { o.pages = "1,,2"; },
         "pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is the last "
         "page, z-1 every page in reverse) (got '1,,2')"},
        {"no size", [](brisel_options &o) { o.size = 0; },
         "options: the record's size is 0; fill it with brisel_options_init first"},
    };
    temp_dir dir;
    std::string missing = dir.file("missing.pdf"), out = dir.file("out.pdf");
    for (auto &c : cases) {
        brisel_options o;
        brisel_options_init(&o);
        c.set(o);
        EXPECT_EQ(brisel_options_check(&o), 0) << c.what;
        EXPECT_EQ(brisel_last_error(), c.message) << c.what;
        EXPECT_EQ(brisel_nup(missing.c_str(), out.c_str(), &o), 0) << c.what;
        EXPECT_EQ(brisel_last_error(), c.message) << c.what << ": the settings come first";
        EXPECT_FALSE(std::ifstream(out).good()) << c.what;
    }
}

// The function programs built against version 0.1 call.
extern "C" void(brisel_options_init)(brisel_options *options);

TEST(Options, RecordsOfOtherVersions)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), simple_pdf(3));
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    // A record of an earlier version, surrounded by guard bytes: filled and
    // read as far as its size says, what it lacks is default.
    struct guarded_record {
        unsigned char before[16];
        alignas(brisel_options) unsigned char record[sizeof(brisel_options)];
        unsigned char after[16];
    };
    for (size_t size : {offsetof(brisel_options, booklet), offsetof(brisel_options, margin)}) {
        guarded_record g;
        memset(&g, 0xA5, sizeof g);
        auto &o = *reinterpret_cast<brisel_options *>(g.record);
        brisel_options_init_size(&o, size);
        for (size_t i = size; i < sizeof g.record; i++)
            ASSERT_EQ(g.record[i], 0xA5) << size << ": byte " << i << " past the record written";
        EXPECT_EQ(o.size, size);
        o.pages_per_sheet = 2;
        EXPECT_EQ(brisel_nup(in.c_str(), out.c_str(), &o), 1)
            << size << ": " << brisel_last_error();
        for (unsigned char c : g.before)
            EXPECT_EQ(c, 0xA5) << size;
        for (unsigned char c : g.after)
            EXPECT_EQ(c, 0xA5) << size;
    }
    // Sizes that end inside a field, or pass this version's record, are not
    // the caller's record: refused before any file is opened.
    struct {
        size_t size;
        const char *message_start;
    } refused[] = {
        {0, "options: the record's size is 0"},
        {offsetof(brisel_options, pages_per_sheet) + 2, "options: the record's size 10 ends"},
        {offsetof(brisel_options, paper) + 1, "options: the record's size"},
        {sizeof(brisel_options) + sizeof(int), "options: the record is larger"},
    };
    for (auto &r : refused) {
        struct {
            brisel_options o;
            int later_setting;
        } record{};
        brisel_options_init_size(&record.o, sizeof record);
        record.o.size = r.size;
        EXPECT_EQ(brisel_nup(in.c_str(), out.c_str(), &record.o), 0) << r.size;
        EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_OPTIONS) << r.size;
        EXPECT_EQ(std::string(brisel_last_error()).rfind(r.message_start, 0), 0u)
            << brisel_last_error();
    }
    // The 0.1 entry fills the record of that version, which ended with
    // no_outlines.
    brisel_options o;
    (brisel_options_init)(&o);
    EXPECT_EQ(o.size, (offsetof(brisel_options, no_outlines) + sizeof(int) + 7) / 8 * 8);
    // No record at all: the defaults.
    EXPECT_EQ(brisel_nup(in.c_str(), out.c_str(), nullptr), 1) << brisel_last_error();
}

// A report of any valid size is filled as far as it reaches; one that ends
// inside a field is refused.
TEST(Options, ReportsOfEverySize)
{
    temp_dir dir;
    write_file(dir.file("in.pdf"), simple_pdf(3));
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    struct {
        size_t size;
        bool accepted;
    } sizes[] = {
        {offsetof(brisel_report, sheets), true}, {offsetof(brisel_report, rows), true},
        {sizeof(brisel_report), true},           {offsetof(brisel_report, rows) + 2, false},
        {sizeof(brisel_report) + 8, false},      {4, false},
    };
    for (auto &c : sizes) {
        struct {
            brisel_report report;
            unsigned char after[16];
        } r;
        memset(&r, 0xA5, sizeof r);
        r.report.size = c.size;
        brisel_options o;
        brisel_options_init(&o);
        o.report = &r.report;
        EXPECT_EQ(brisel_nup(in.c_str(), out.c_str(), &o), c.accepted ? 1 : 0) << c.size;
        if (!c.accepted) {
            EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_OPTIONS) << c.size;
            continue;
        }
        EXPECT_EQ(r.report.size, c.size);
        EXPECT_EQ(r.report.pages, 3) << c.size;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&r);
        for (size_t i = c.size; i < sizeof r; i++)
            ASSERT_EQ(bytes[i], 0xA5) << c.size << ": byte " << i << " past the report written";
    }
}

TEST(Options, PaperAndLengthsInEveryForm)
{
    struct {
        const char *paper;
        double w, h;
    } papers[] = {
        {"A4", 595.28, 841.89},
        {"a5", 419.53, 595.28},
        {"LETTER", 612, 792},
        {"Legal", 612, 1008},
        {"tabloid", 792, 1224},
        {"B5", 498.9, 708.66},
        {"210x297mm", 595.28, 841.89},
        {"8.5x11in", 612, 792},
        {"612x792", 612, 792},
        {"21x29.7cm", 595.28, 841.89},
        {"100mmx4in", 283.46, 288},
        {" 200 x 300pt ", 200, 300},
        {"A6", 297.64, 419.53},
        {"a2", 1190.55, 1683.78},
        {"A1", 1683.78, 2383.94},
        {"A0", 2383.94, 3370.39},
        {"b3", 1000.63, 1417.32},
        {"Executive", 522, 756},
        // Ledger is Tabloid lying down; the portrait sheet stands it up.
        {"ledger", 792, 1224},
        {"a4paper", 595.28, 841.89},
        {"LetterPaper", 612, 792},
    };
    std::string pdf = simple_pdf(1);
    for (auto &p : papers) {
        run r = nup_with(pdf, [&](brisel_options &o) {
            o.paper = p.paper;
            o.orientation = BRISEL_PORTRAIT;
        });
        ASSERT_EQ(r.ok, 1) << p.paper << ": " << r.message;
        EXPECT_NEAR(r.report.sheet_width, p.w, 0.01) << p.paper;
        EXPECT_NEAR(r.report.sheet_height, p.h, 0.01) << p.paper;
    }
    // A margin in each unit, measured as the offset of the frame of a page
    // shaped like its cell: 1 in = 72 pt = 2.54 cm = 25.4 mm.
    for (const char *margin : {"72", "72pt", "1in", "2.54cm", "25.4mm", "1IN"}) {
        run r = nup_with(simple_pdf(1, 200, 300), [&](brisel_options &o) {
            o.paper = "344x444";
            o.columns = o.rows = 1;
            o.margin = margin;
            o.border = "1";
        });
        ASSERT_EQ(r.ok, 1) << margin << ": " << r.message;
        std::vector<sheet_view> sheets = read_sheets(r.pdf);
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_EQ(sheets[0].cells.size(), 1u);
        EXPECT_NEAR(sheets[0].cells[0].x, 72, 0.001) << margin;
    }
}

// n counts arrange themselves along the sheet: wider than high on a
// landscape sheet, turned on a portrait one.
TEST(Options, GridFollowsTheOrientation)
{
    struct {
        int n, cols, rows; // on a landscape sheet
    } grids[] = {{2, 2, 1}, {3, 3, 1}, {4, 2, 2},  {6, 3, 2},
                 {8, 4, 2}, {9, 3, 3}, {12, 4, 3}, {16, 4, 4}};
    std::string pdf = simple_pdf(17);
    for (auto &g : grids)
        for (int orientation : {BRISEL_PORTRAIT, BRISEL_LANDSCAPE}) {
            run r = nup_with(pdf, [&](brisel_options &o) {
                o.pages_per_sheet = g.n;
                o.orientation = orientation;
                o.paper = "A4";
            });
            ASSERT_EQ(r.ok, 1) << r.message;
            bool landscape = orientation == BRISEL_LANDSCAPE;
            SCOPED_TRACE(std::to_string(g.n) + (landscape ? " landscape" : " portrait"));
            EXPECT_EQ(r.report.columns, landscape ? g.cols : g.rows);
            EXPECT_EQ(r.report.rows, landscape ? g.rows : g.cols);
            EXPECT_EQ(r.report.sheet_width > r.report.sheet_height, landscape);
            EXPECT_EQ(r.report.sheets, (17 + g.n - 1) / g.n);
            EXPECT_EQ(r.report.pages, 17);
        }
}

// Auto chooses the orientation in which the first page is drawn largest,
// portrait on a tie.
TEST(Options, AutoOrientationShowsThePagesLargest)
{
    struct {
        const char *what;
        std::string pdf;
        int n;
        const char *paper;
        bool landscape;
    } cases[] = {
        {"2 portrait pages", simple_pdf(2), 2, nullptr, true},
        {"4 portrait pages", simple_pdf(4), 4, nullptr, false},
        {"2 landscape pages", simple_pdf(2, 792, 612), 2, "A4", false},
        {"6 slides on A4", simple_pdf(6, 720, 540), 6, "A4", false},
        {"3 slides on A4", simple_pdf(3, 720, 540), 3, "A4", false},
        {"8 portrait pages on A4", simple_pdf(8), 8, "A4", true},
        {"square pages on square paper", simple_pdf(4, 500, 500), 4, "500x500", false},
    };
    for (auto &c : cases) {
        run r = nup_with(c.pdf, [&](brisel_options &o) {
            o.pages_per_sheet = c.n;
            o.paper = c.paper;
        });
        ASSERT_EQ(r.ok, 1) << c.what << ": " << r.message;
        EXPECT_EQ(r.report.sheet_width > r.report.sheet_height, c.landscape) << c.what;
    }
    // A page turned by /Rotate 90 shows as landscape.
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
    run turned = nup_with(b.build(), [](brisel_options &o) {
        o.pages_per_sheet = 2;
        o.paper = "Letter";
    });
    ASSERT_EQ(turned.ok, 1) << turned.message;
    EXPECT_LT(turned.report.sheet_width, turned.report.sheet_height);
}

// Every placed page lies in its own cell, centred, as large as the cell
// allows, whatever the grid, the orientation, the margins and the page.
TEST(Options, PagesFitTheirCellsCentred)
{
    struct page_shape {
        const char *what;
        std::string box;
        int rotate;
    } shapes[] = {
        {"portrait", "[0 0 612 792]", 0},
        {"landscape", "[0 0 842 595]", 0},
        {"turned", "[0 0 612 792]", 90},
        {"offset box", "[100 -50 400 250]", 270},
    };
    struct grid_case {
        int n, cols, rows, orientation;
    } grids[] = {{2, 0, 0, BRISEL_PORTRAIT}, {3, 0, 0, BRISEL_LANDSCAPE}, {6, 0, 0, BRISEL_AUTO},
                 {0, 5, 2, BRISEL_PORTRAIT}, {0, 1, 1, BRISEL_LANDSCAPE}, {16, 0, 0, BRISEL_AUTO}};
    for (const page_shape &shape : shapes) {
        pdf_builder b;
        b.page_skeleton({"/MediaBox " + shape.box + " /Rotate " + std::to_string(shape.rotate) +
                         " /Contents 4 0 R"});
        b.stream(4, "<< >>", "BT 72 72 Td (1) Tj ET");
        std::string pdf = b.build();
        for (const grid_case &g : grids) {
            run r = nup_with(pdf, [&](brisel_options &o) {
                o.pages_per_sheet = g.n;
                o.columns = g.cols;
                o.rows = g.rows;
                o.orientation = g.orientation;
                o.paper = "A4";
                o.margin = "20";
                o.gutter = "1cm";
                o.border = "0.5";
                o.pages = "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1";
            });
            SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(g.n) + "/" +
                         std::to_string(g.cols) + "x" + std::to_string(g.rows));
            ASSERT_EQ(r.ok, 1) << r.message;
            int cols = r.report.columns, rows = r.report.rows;
            double gutter = 72 / 2.54;
            double cw = (r.report.sheet_width - 40 - (cols - 1) * gutter) / cols;
            double ch = (r.report.sheet_height - 40 - (rows - 1) * gutter) / rows;
            for (const sheet_view &s : read_sheets(r.pdf))
                for (const cell_view &c : s.cells) {
                    int col = c.cell % cols, row_from_top = c.cell / cols;
                    double x = 20 + col * (cw + gutter);
                    double y = 20 + (rows - 1 - row_from_top) * (ch + gutter);
                    EXPECT_NEAR(c.x + c.w / 2, x + cw / 2, 0.001) << "cell " << c.cell;
                    EXPECT_NEAR(c.y + c.h / 2, y + ch / 2, 0.001) << "cell " << c.cell;
                    EXPECT_LE(c.w, cw + 0.001);
                    EXPECT_LE(c.h, ch + 0.001);
                    EXPECT_TRUE(std::fabs(c.w - cw) < 0.001 || std::fabs(c.h - ch) < 0.001)
                        << "as large as the cell allows";
                }
        }
    }
}

TEST(Options, MarginsAndGuttersMeasured)
{
    // Pages shaped like the cells fill them: 2 x 1 cells of 180 x 280 on a
    // 400 x 300 sheet with a margin of 10 and a gutter of 20.
    run r = nup_with(simple_pdf(2, 180, 280), [](brisel_options &o) {
        o.paper = "400x300";
        o.pages_per_sheet = 2;
        o.orientation = BRISEL_LANDSCAPE;
        o.margin = "10pt";
        o.gutter = "20";
        o.border = "1";
    });
    ASSERT_EQ(r.ok, 1) << r.message;
    std::vector<sheet_view> sheets = read_sheets(r.pdf);
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].cells.size(), 2u);
    const cell_view &left = sheets[0].cells[0], &right = sheets[0].cells[1];
    EXPECT_DOUBLE_EQ(left.x, 10);
    EXPECT_DOUBLE_EQ(left.y, 10);
    EXPECT_DOUBLE_EQ(left.w, 180);
    EXPECT_DOUBLE_EQ(left.h, 280);
    EXPECT_DOUBLE_EQ(right.x, 210);
    EXPECT_DOUBLE_EQ(right.y, 10);
    // No room left for the cells, and a frame as wide as them, are refused.
    for (const char *margin : {"150", "200"}) {
        run none = nup_with(simple_pdf(2), [&](brisel_options &o) {
            o.paper = "400x300";
            o.margin = margin;
        });
        EXPECT_EQ(none.ok, 0) << margin;
        EXPECT_EQ(none.message.rfind("margin and gutter leave no room for the cells", 0), 0u)
            << none.message;
    }
    run wide = nup_with(simple_pdf(2), [](brisel_options &o) { o.border = "1000"; });
    EXPECT_EQ(wide.ok, 0);
    EXPECT_EQ(wide.message, "border must be narrower than the cells, 306 pt here (got 1000)");
}

TEST(Options, FillOrders)
{
    // Pages 1 to 4 in a 2 x 2 grid: the cell each lands in, counted from the
    // top left along the rows.
    struct {
        const char *what;
        setter set;
        std::vector<int> cell_of_page;
    } cases[] = {
        {"rows", [](brisel_options &) {}, {0, 1, 2, 3}},
        {"right to left", [](brisel_options &o) { o.right_to_left = 1; }, {1, 0, 3, 2}},
        {"bottom up", [](brisel_options &o) { o.bottom_to_top = 1; }, {2, 3, 0, 1}},
        {"columns", [](brisel_options &o) { o.columns_first = 1; }, {0, 2, 1, 3}},
        {"columns from the right, bottom up",
         [](brisel_options &o) { o.columns_first = o.right_to_left = o.bottom_to_top = 1; },
         {3, 1, 2, 0}},
    };
    for (auto &c : cases) {
        run r = nup_with(simple_pdf(4), [&](brisel_options &o) {
            o.columns = o.rows = 2;
            o.border = "1";
            c.set(o);
        });
        ASSERT_EQ(r.ok, 1) << c.what << ": " << r.message;
        std::vector<sheet_view> sheets = read_sheets(r.pdf);
        ASSERT_EQ(sheets.size(), 1u);
        double half_w = r.report.sheet_width / 2, half_h = r.report.sheet_height / 2;
        for (const cell_view &v : sheets[0].cells) {
            int col = v.x < half_w ? 0 : 1, row = v.y < half_h ? 1 : 0;
            EXPECT_EQ(row * 2 + col, c.cell_of_page.at(static_cast<size_t>(v.page - 1)))
                << c.what << ", page " << v.page;
        }
    }
}

TEST(Options, PageSelection)
{
    struct {
        const char *pages;
        std::vector<int> shown; // in cell order
        std::string message;    // of a refusal
    } cases[] = {
        {"1-3", {1, 2, 3}, ""},
        {"z-1", {5, 4, 3, 2, 1}, ""},
        {"2,2,5", {2, 2, 5}, ""},
        {"4-", {4, 5}, ""},
        {"-2", {1, 2}, ""},
        {"z", {5}, ""},
        {" 3-1 , z ", {3, 2, 1, 5}, ""},
        {"6", {}, "pages: page 6 does not exist (the document has 5 pages)"},
        {"2-9", {}, "pages: page 9 does not exist (the document has 5 pages)"},
        // A page number is quoted as written, however large.
        {"1-99999999999999999999",
         {},
         "pages: page 99999999999999999999 does not exist (the document has 5 pages)"},
        {" 2147483648 -1", {}, "pages: page 2147483648 does not exist (the document has 5 pages)"},
        {"007", {}, "pages: page 007 does not exist (the document has 5 pages)"},
        {"",
         {},
         "pages must be pages and ranges separated by commas, such as 1-5,8,10- (z is "
         "the last page, z-1 every page in reverse) (got '')"},
    };
    for (auto &c : cases) {
        run r = nup_with(simple_pdf(5), [&](brisel_options &o) {
            o.pages = c.pages;
            o.pages_per_sheet = 16;
            o.border = "1";
        });
        if (!c.message.empty()) {
            EXPECT_EQ(r.ok, 0) << c.pages;
            EXPECT_EQ(r.message, c.message) << c.pages;
            continue;
        }
        ASSERT_EQ(r.ok, 1) << c.pages << ": " << r.message;
        std::vector<int> shown;
        for (const sheet_view &s : read_sheets(r.pdf))
            for (const cell_view &v : s.cells)
                shown.push_back(v.page);
        EXPECT_EQ(shown, c.shown) << c.pages;
        EXPECT_EQ(r.report.pages, static_cast<long long>(c.shown.size()));
    }
}

// A booklet's sides in the order they are printed, two pages each (0: a
// blank page of the padding), as a saddle-stitched booklet needs them.
TEST(Options, BookletOrder)
{
    struct {
        int pages;
        std::vector<std::vector<int>> sides;
    } cases[] = {
        {1, {{0, 1}, {0, 0}}},
        {4, {{4, 1}, {2, 3}}},
        {6, {{0, 1}, {2, 0}, {6, 3}, {4, 5}}},
        {8, {{8, 1}, {2, 7}, {6, 3}, {4, 5}}},
        {9, {{0, 1}, {2, 0}, {0, 3}, {4, 9}, {8, 5}, {6, 7}}},
    };
    for (auto &c : cases) {
        run r = nup_with(simple_pdf(c.pages), [](brisel_options &o) {
            o.booklet = 1;
            o.paper = "A4";
            o.border = "1";
        });
        ASSERT_EQ(r.ok, 1) << r.message;
        EXPECT_EQ(pages_by_sheet(r.pdf, 2), c.sides) << c.pages << " pages";
        EXPECT_GT(r.report.sheet_width, r.report.sheet_height) << "landscape";
        EXPECT_EQ(r.report.pages, c.pages);
    }
    // Right to left: the booklet binds on the right.
    run rtl = nup_with(simple_pdf(4), [](brisel_options &o) {
        o.booklet = 1;
        o.right_to_left = 1;
        o.border = "1";
    });
    ASSERT_EQ(rtl.ok, 1) << rtl.message;
    std::vector<sheet_view> sheets = read_sheets(rtl.pdf);
    ASSERT_EQ(sheets.size(), 2u);
    for (const cell_view &v : sheets[0].cells)
        EXPECT_EQ(v.x < sheets[0].w / 2, v.page == 1) << "page " << v.page;
}

TEST(Options, ThinFramesAndTheReport)
{
    run r = nup_with(simple_pdf(5), [](brisel_options &o) {
        o.border = "0.5";
        o.pages_per_sheet = 2;
    });
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_NE(r.pdf.find("0 0 0 RG 0.5000 w\n"), std::string::npos);
    EXPECT_EQ(r.report.pages, 5);
    EXPECT_EQ(r.report.sheets, 3);
    EXPECT_EQ(r.report.columns, 2);
    EXPECT_EQ(r.report.rows, 1);
    EXPECT_DOUBLE_EQ(r.report.sheet_width, 792);
    EXPECT_DOUBLE_EQ(r.report.sheet_height, 612);
}

// Page content through the options call: one stream keeps its stored bytes
// and filters (parameters included), several are joined and compressed,
// and the uncompressed setting decodes all of it.
TEST(Options, ContentKeptAsStored)
{
    const std::string text = "0 0 1 rg 10 10 80 80 re f\n";
    // One row of PNG "Up" prediction over the text, for a filter with
    // parameters that must travel with the bytes.
    std::string predicted = std::string(1, '\x02') + text;
    std::string hex;
    for (unsigned char c : zlib_compress(text)) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    hex += ">";
    struct {
        const char *name;
        std::string contents; // the page's /Contents and the objects it names
        std::vector<std::pair<long, std::pair<std::string, std::string>>> streams;
        std::string kept; // the form's filter entries and data, kept
        bool stored;      // the data are the input's bytes
    } cases[] = {
        {"one Flate stream",
         "4 0 R",
         {{4, {"<< /Filter /FlateDecode >>", zlib_compress(text)}}},
         " /Filter /FlateDecode",
         true},
        {"a predictor",
         "4 0 R",
         {{4,
           {"<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns " +
                std::to_string(text.size()) + " >>] >>",
            zlib_compress(predicted)}}},
         " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " +
             std::to_string(text.size()) + " >>",
         true},
        {"two filters",
         "[4 0 R]",
         {{4, {"<< /Filter [/ASCIIHexDecode /FlateDecode] >>", hex}}},
         " /Filter [/ASCIIHexDecode /FlateDecode]",
         true},
        {"no filter", "4 0 R", {{4, {"<< >>", text}}}, "", true},
        {"two streams",
         "[4 0 R 5 0 R]",
         {{4, {"<< >>", text}}, {5, {"<< /Filter /FlateDecode >>", zlib_compress(text)}}},
         " /Filter /FlateDecode",
         false},
        // An array in an object of its own, with a stream that does not
        // decode between the two that do.
        {"an array object",
         "9 0 R",
         {{4, {"<< >>", text}},
          {5, {"<< /Filter /DCTDecode >>", "junk"}},
          {6, {"<< /Filter /FlateDecode >>", zlib_compress(text)}}},
         " /Filter /FlateDecode",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pdf_builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " + c.contents +
                     " >>");
        for (const auto &[num, stream] : c.streams)
            b.stream(num, stream.first, stream.second);
        b.obj(9, "[4 0 R 5 0 R 6 0 R]");
        std::string pdf = b.build();
        run kept = nup_with(pdf, [](brisel_options &o) { o.columns = o.rows = 1; });
        ASSERT_EQ(kept.ok, 1) << kept.message;
        // Sheet 3, its form 4.
        std::string form = object_text(kept.pdf, 4);
        std::string data = c.stored ? c.streams[0].second.second : "";
        EXPECT_NE(form.find(c.kept + " >> stream\n" + data), std::string::npos) << form;
        if (!c.stored) {
            // What the encoder wrote decodes to the joined content.
            size_t at = form.find("stream\n") + 7, end = form.rfind("\nendstream");
            buffer joined;
            ASSERT_EQ(inflate_append(as_bytes(form.substr(at, end - at)), joined),
                      decode_status::done);
            EXPECT_EQ(std::string(as_text(joined.view())), text + "\n" + text);
        }
        run plain = nup_with(pdf, [](brisel_options &o) {
            o.columns = o.rows = 1;
            o.uncompressed = 1;
        });
        ASSERT_EQ(plain.ok, 1) << plain.message;
        std::string plain_form = object_text(plain.pdf, 4);
        EXPECT_EQ(plain_form.find("/Filter"), std::string::npos) << plain_form;
        EXPECT_NE(plain_form.find(text), std::string::npos) << plain_form;
    }
}

// Content that decodes to more than is held whole (16 MiB): written
// decoded it is decoded twice, for its /Length and then into the output,
// the stream left out the first time left out again; kept compressed it is
// joined piece by piece. Both give the joined content exactly.
TEST(Options, LargeJoinedContent)
{
    std::string first, second;
    for (int i = 0; first.size() < (10u << 20); ++i)
        first += std::to_string(i) + " 0 0 1 rg 10 10 80 80 re f\n";
    for (int i = 0; second.size() < (9u << 20); ++i)
        second +=
            "BT /F1 " + std::to_string(i % 97) + " Tf (line " + std::to_string(i) + ") Tj ET\n";
    const std::string joined = first + "\n" + second;
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [4 0 R 5 0 R 6 0 R] >>");
    b.stream(4, "<< /Filter /FlateDecode >>", zlib_compress(first));
    b.stream(5, "<< /Filter /DCTDecode >>", "junk");
    b.stream(6, "<< /Filter [/ASCIIHexDecode /FlateDecode] >>",
             to_hex(zlib_compress(second)) + ">");
    const std::string pdf = b.build();
    for (bool uncompressed : {true, false}) {
        SCOPED_TRACE(uncompressed ? "written decoded" : "kept compressed");
        run r = nup_with(pdf, [&](brisel_options &o) {
            o.columns = o.rows = 1;
            o.uncompressed = uncompressed;
        });
        ASSERT_EQ(r.ok, 1) << r.message;
        const std::string form = object_text(r.pdf, 4);
        const size_t at = form.find("stream\n") + 7, end = form.rfind("\nendstream");
        ASSERT_NE(end, std::string::npos);
        std::string data = form.substr(at, end - at);
        if (!uncompressed) {
            buffer decoded;
            ASSERT_EQ(inflate_append(as_bytes(data), decoded), decode_status::done);
            data = std::string(as_text(decoded.view()));
        } else {
            EXPECT_NE(form.find("/Length " + std::to_string(joined.size()) + " "),
                      std::string::npos);
        }
        EXPECT_EQ(data.size(), joined.size());
        EXPECT_TRUE(data == joined);
    }
}
