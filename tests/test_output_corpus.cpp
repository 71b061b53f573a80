// End to end on the real documents of the shared corpus: every document
// that can be read is n-upped 2, 4, 6, 9 and 16 up by the creation
// functions and under a few settings of the options call; every output must
// pass qpdf's check with the right number of sheets, and every cell must
// look like the page it shows. Documents that cannot be read fail cleanly.
#include "brisel.h"
#include "corpus.h"
#include "layout/layout.h"
#include "load_helpers.h"
#include "pdf_fixture.h"
#include "picture.h"
#include "write/carry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A document of the corpus that n-ups: not junk, not encrypted, with its
// catalog and page tree or with page objects that recovery finds.
struct nup_document {
    manifest_row row;
    std::string path;
    size_t pages = 0; // qpdf's count, else the loader's (recovered, or qpdf cannot count)
};

// Empty when there is no corpus.
std::vector<nup_document> nup_documents()
{
    std::vector<nup_document> docs;
    for (const manifest_row &row : read_manifest()) {
        const recovered_document *recovered = recovered_document_of(row.file);
        if (row.junk() || row.encrypted != "no" || (row.catalog_lost() && !recovered) ||
            refused_document_of(row.file))
            continue;
        nup_document nd{row, corpus_dir + "/" + row.file};
        if (recovered)
            nd.pages = recovered->pages;
        else if (row.pages != "-")
            nd.pages = std::stoul(row.pages);
        else
            nd.pages = load_text(read_file(nd.path)).d.pages.size();
        docs.push_back(nd);
    }
    return docs;
}

// The options of one n-up run: of a creation function, or (n 0) of the
// options call with the settings that `set` makes.
struct run_options {
    int n, order, page_size, border;
    void (*set)(brisel_options &) = nullptr;
    const char *name = "";
};

// Every grid, both orders, every paper size and the first page's size,
// with and without borders (a border goes with the first page's size: the
// creation functions take one or the other); then margins and gutters on a
// paper, a grid filled from the right over the pages in reverse, and a
// booklet.
constexpr run_options runs[] = {
    {2, 0, -1, 1},
    {4, 1, 0, 0},
    {6, 0, 2, 0},
    {9, 0, -1, 2},
    {16, 1, 1, 0},
    {0, 0, 0, 0,
     [](brisel_options &o) {
         o.pages_per_sheet = 6;
         o.paper = "A4";
         o.margin = "1cm";
         o.gutter = "5mm";
         o.border = "0.5";
     },
     "6up-margins"},
    {0, 0, 0, 0,
     [](brisel_options &o) {
         o.columns = 3;
         o.rows = 1;
         o.orientation = BRISEL_LANDSCAPE;
         o.right_to_left = 1;
         o.pages = "z-1";
         o.border = "1";
     },
     "3x1-reversed"},
    {0, 0, 0, 0,
     [](brisel_options &o) {
         o.booklet = 1;
         o.paper = "Letter";
     },
     "booklet"},
};

brisel_options options_of(const run_options &o)
{
    brisel_options options;
    brisel_options_init(&options);
    o.set(options);
    return options;
}

int create(const std::string &in, const std::string &out, const run_options &o)
{
    if (o.set) {
        brisel_options options = options_of(o);
        return brisel_nup(in.c_str(), out.c_str(), &options);
    }
    if (o.border > 0)
        return brisel_create_bordered(in.c_str(), out.c_str(), o.n, o.order, o.border);
    if (o.page_size >= 0)
        return brisel_create_sized(in.c_str(), out.c_str(), o.n, o.order, o.page_size);
    return brisel_create(in.c_str(), out.c_str(), o.n, o.order);
}

// The layout the run gives d.
sheet_layout layout_of(const doc &d, const run_options &o)
{
    if (o.set)
        return make_layout(d, options_request(options_of(o)));
    return make_layout(d, nup_options{o.n, o.order, o.page_size, o.border});
}

std::string run_name(const run_options &o)
{
    return o.set ? o.name : std::to_string(o.n) + "up";
}

std::string output_name(const temp_dir &dir, const nup_document &nd, const run_options &o)
{
    return dir.file(nd.row.file + "." + run_name(o) + ".pdf");
}

// What pdftoppm names name.pgm; its messages go to name.err.
std::string without_pgm(const std::string &pgm)
{
    return pgm.substr(0, pgm.size() - 4);
}

// How unlike the page image is the part of the sheet image at (x, y): the
// mean difference of 4 x 4 pixel block averages, 0 (same) to 1. Blocks
// forgive the sub-pixel offsets and anti-aliasing of two renderings. With
// a frame around the page, the two pixels along the edges that its line
// covers are left out.
double cell_difference(const grey_image &sheet, int x, int y, const grey_image &page,
                       bool framed = false)
{
    const int block = 4;
    const int inset = framed ? 2 : 0;
    double total = 0;
    int count = 0;
    for (int by = inset; by + block + inset <= page.h; by += block) {
        for (int bx = inset; bx + block + inset <= page.w; bx += block) {
            int a = 0, b = 0;
            for (int dy = 0; dy < block; dy++)
                for (int dx = 0; dx < block; dx++) {
                    int sx = std::clamp(x + bx + dx, 0, sheet.w - 1);
                    int sy = std::clamp(y + by + dy, 0, sheet.h - 1);
                    a += sheet.at(sx, sy);
                    b += page.at(bx + dx, by + dy);
                }
            total += std::abs(a - b) / (255.0 * block * block);
            count++;
        }
    }
    return count ? total / count : 1;
}

// The one document whose page no reference reader shows, so that its cells
// have nothing to be compared with.
constexpr struct {
    const char *file;
    const char *reason;
} unseen_document = {"damaged-incremental-noxref-qpdf.pdf",
                     "a fuzzed file: poppler, qpdf and MuPDF find no page in it"};

// Why no reference reader shows the document's pages as the output places
// them, or null when one does.
const char *unseen_reason(const std::string &file)
{
    if (file == unseen_document.file)
        return unseen_document.reason;
    if (const recovered_document *r = recovered_document_of(file))
        return r->reason;
    return nullptr;
}

} // namespace

// Encrypted documents, files that are no PDF and documents without a
// catalog or a readable page tree, and without page objects to recover, are
// refused with their message, and no output is made.
TEST(CorpusNup, UnreadableDocumentsAreRefused)
{
    if (std::string why = cannot_run(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<manifest_row> rows = read_manifest();
    temp_dir dir;
    int refused = 0;
    for (const manifest_row &row : rows) {
        std::string in = corpus_dir + "/" + row.file;
        std::string expected;
        if (recovered_document_of(row.file))
            continue;
        if (row.file == "junk-empty.pdf")
            expected = "empty input file: " + in;
        else if (row.junk())
            expected = "no PDF objects found \xE2\x80\x94 not a PDF: " + in;
        else if (row.encrypted == "yes")
            expected = "encrypted PDFs are not supported: " + in;
        else if (const refused_document *r = refused_document_of(row.file))
            expected = r->message;
        else if (!row.catalog_lost())
            continue;
        std::string out = dir.file(row.file);
        for (const run_options &o : runs) {
            // The options call opens encrypted documents.
            if (row.encrypted == "yes" && o.set)
                continue;
            EXPECT_EQ(create(in, out, o), 0) << row.file;
        }
        std::string message = brisel_last_error();
        // Without a catalog the page tree cannot be found; a file cut down
        // to nothing has no object at all.
        if (row.catalog_lost())
            EXPECT_TRUE(message.find("has no /Pages reference") != std::string::npos ||
                        message.rfind("no PDF objects found", 0) == 0)
                << row.file << ": " << message;
        else
            EXPECT_EQ(message.substr(0, expected.size()), expected) << row.file;
        EXPECT_FALSE(std::ifstream(out).good()) << row.file << ": an output was made";
        refused++;
    }
    EXPECT_GT(refused, 10);
}

// Every object that the pages' resources reach is in the index, so that the
// output carries it instead of a null object; an object lost in loading
// (a stream end missed, a header not seen) shows here. The exceptions are
// objects that the damaged file itself lacks.
TEST(CorpusNup, CarriedObjectsAreInTheIndex)
{
    if (std::string why = cannot_run(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<nup_document> docs = nup_documents();
    const struct {
        const char *file;
        size_t missing;
        const char *reason;
    } lacking[] = {
        {"damaged-incremental-noxref-qpdf.pdf", 1, "fuzzed: object 3 has no header left"},
        {"damaged-length-endobj-pdfjs.pdf", 1,
         "the length object 120 reads 7559endobj, a header without a keyword after it"},
        {"derived-damaged-truncated80-graphviz.pdf", 1,
         "font file 28 is cut off by the truncation before its endstream"},
        {"incremental-a85-asciihex-fuzzed-pdfjs-16p.pdf", 3,
         "fuzzed: objects 193, 216 and 229 are named but not in the file"},
        {"damaged-missing-endobj-endstream-2mb-sample-files.pdf", 8,
         "objects 143, 144, 151 to 153 and 156 to 158 are named but not in the file"},
        {"derived-damaged-truncated55-xrefstm-radmin.pdf", 18,
         "the truncation cut off the objects and object streams that hold them"},
    };
    for (const nup_document &nd : docs) {
        loaded_doc l = load_text(read_file(nd.path));
        ASSERT_TRUE(l.ok()) << nd.row.file << ": " << l.error;
        const doc &d = l.d;
        std::vector<int64_t> every_page(d.pages.size());
        std::iota(every_page.begin(), every_page.end(), 0);
        carry_map map = collect_carried(d, 1, every_page);
        std::string missing;
        size_t count = 0;
        for (int64_t num : map.old_num)
            if (!doc_find(d, num)) {
                missing += " " + std::to_string(num);
                count++;
            }
        size_t expected = 0;
        const char *reason = "";
        for (const auto &l : lacking)
            if (nd.row.file == l.file) {
                expected = l.missing;
                reason = l.reason;
            }
        EXPECT_EQ(count, expected)
            << nd.row.file << ": not in the index:" << missing << " (" << reason << ")";
    }
}

// Every output of every run passes qpdf's check (warnings only where the
// input has them too) and has one sheet per n pages.
TEST(CorpusNup, EveryOutputPassesQpdfCheck)
{
    if (std::string why = cannot_run({"qpdf"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<nup_document> docs = nup_documents();
    temp_dir dir;
    std::vector<std::string> commands, outputs;
    std::vector<const nup_document *> inputs;
    std::vector<size_t> sheets;
    for (const nup_document &nd : docs) {
        for (const run_options &o : runs) {
            std::string out = output_name(dir, nd, o);
            ASSERT_EQ(create(nd.path, out, o), 1)
                << nd.row.file << " " << run_name(o) << ": " << brisel_last_error();
            commands.push_back("qpdf --check " + shell_quoted(out) + " >" +
                               shell_quoted(out + ".log") + " 2>&1; c=$?; qpdf --show-npages " +
                               shell_quoted(out) + " >" + shell_quoted(out + ".sheets") +
                               " 2>&1; exit $c");
            outputs.push_back(out);
            inputs.push_back(&nd);
            // Cells per sheet, and the pages the run places: a booklet
            // pads them to a multiple of four.
            size_t cells = static_cast<size_t>(o.n), placed = nd.pages;
            if (o.set) {
                brisel_options options = options_of(o);
                cells = options.booklet   ? 2
                        : options.columns ? static_cast<size_t>(options.columns * options.rows)
                                          : static_cast<size_t>(options.pages_per_sheet);
                if (options.booklet)
                    placed = (placed + 3) / 4 * 4;
            }
            sheets.push_back((placed + cells - 1) / cells);
        }
    }
    std::vector<int> codes = run_all(commands);
    for (size_t i = 0; i < outputs.size(); i++) {
        // qpdf --check: 0 clean, 3 warnings, 2 errors.
        bool ok = codes[i] == 0 || (codes[i] == 3 && inputs[i]->row.qpdf_check != "ok");
        EXPECT_TRUE(ok) << outputs[i] << ": qpdf exit " << codes[i] << "\n"
                        << read_file(outputs[i] + ".log").substr(0, 2000);
        EXPECT_EQ(read_file(outputs[i] + ".sheets"), std::to_string(sheets[i]) + "\n")
            << outputs[i] << ": " << inputs[i]->pages << " pages";
    }
}

// Each cell of the first sheet of every run (and of the last sheet of the
// first run), rendered, is compared with its page rendered on its own at
// the size of the cell's frame.
TEST(CorpusNup, CellsLookLikeTheirPages)
{
    if (std::string why = cannot_run({"pdftoppm", "mutool"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<nup_document> docs = nup_documents();
    const double dpi = 40;
    // A difference above this means a wrong, missing or misplaced page.
    const double threshold = 0.06;
    struct cell {
        std::string file, sheet_pgm, page_pgm, what;
        int x, y, w, h;
        bool framed;
        bool unseen; // no reference reader shows the page
    };
    temp_dir dir;
    // Where poppler cannot read a damaged input, MuPDF's repaired copy of it
    // shows the pages.
    std::vector<std::string> repairs;
    for (const nup_document &nd : docs)
        repairs.push_back("pdfinfo " + shell_quoted(nd.path) + " >/dev/null 2>&1 || mutool clean " +
                          shell_quoted(nd.path) + " " +
                          shell_quoted(dir.file(nd.row.file + ".repaired.pdf")) +
                          " >/dev/null 2>&1");
    run_all(repairs);
    std::vector<std::string> commands;
    std::vector<cell> cells;
    for (const nup_document &nd : docs) {
        bool unseen = unseen_reason(nd.row.file) != nullptr;
        std::string reference = dir.file(nd.row.file + ".repaired.pdf");
        if (!std::ifstream(reference).good())
            reference = nd.path;
        loaded_doc l = load_text(read_file(nd.path));
        ASSERT_TRUE(l.ok()) << nd.row.file << ": " << l.error;
        const doc &d = l.d;
        for (const run_options &o : runs) {
            std::string out = output_name(dir, nd, o);
            ASSERT_EQ(create(nd.path, out, o), 1) << nd.row.file << ": " << brisel_last_error();
            sheet_layout layout;
            try {
                layout = layout_of(d, o);
            } catch (const error &e) {
                FAIL() << nd.row.file << ": " << e.message;
            }
            std::vector<int64_t> shown = {0};
            if (&o == &runs[0] && layout.sheet_count > 1)
                shown.push_back(layout.sheet_count - 1);
            for (int64_t s : shown) {
                std::string sheet = out + ".sheet" + std::to_string(s + 1);
                commands.push_back("pdftoppm -gray -singlefile -f " + std::to_string(s + 1) +
                                   " -l " + std::to_string(s + 1) + " -r " +
                                   std::to_string(static_cast<int>(dpi)) + " " + shell_quoted(out) +
                                   " " + shell_quoted(sheet) + " 2>" +
                                   shell_quoted(sheet + ".err"));
                for (int j = 0; j < layout.n; j++) {
                    size_t at = static_cast<size_t>(s * layout.n + j);
                    if (at >= layout.cell_pages.size() || layout.cell_pages[at] < 0)
                        continue;
                    const pageinfo &page = d.pages[static_cast<size_t>(layout.cell_pages[at])];
                    cell_place p;
                    int64_t rot = page.rotate;
                    ASSERT_TRUE(place_cell(layout, j, page, p));
                    double k = dpi / 72;
                    int w = static_cast<int>(std::lround(p.frame_w * k));
                    int h = static_cast<int>(std::lround(p.frame_h * k));
                    if (w < 8 || h < 8)
                        continue;
                    int64_t number = layout.cell_pages[at] + 1;
                    std::string page_pgm = out + ".page" + std::to_string(number);
                    // pdftoppm scales the page before turning it.
                    bool turned = rot == 90 || rot == 270;
                    commands.push_back("pdftoppm -gray -cropbox -singlefile -f " +
                                       std::to_string(number) + " -l " + std::to_string(number) +
                                       " -scale-to-x " + std::to_string(turned ? h : w) +
                                       " -scale-to-y " + std::to_string(turned ? w : h) + " " +
                                       shell_quoted(reference) + " " + shell_quoted(page_pgm) +
                                       " 2>" + shell_quoted(page_pgm + ".err"));
                    int x = static_cast<int>(std::lround(p.frame_x * k));
                    int y =
                        static_cast<int>(std::lround((layout.sheet_h - p.frame_y - p.frame_h) * k));
                    cells.push_back({nd.row.file, sheet + ".pgm", page_pgm + ".pgm",
                                     nd.row.file + " " + run_name(o) + ", sheet " +
                                         std::to_string(s + 1) + ", page " + std::to_string(number),
                                     x, y, w, h, layout.border_width > 0, unseen});
                }
            }
        }
    }
    run_all(commands);
    // poppler finds nothing wrong with a sheet whose pages it draws without
    // complaint: a carried object lost on the way would show here.
    std::map<std::string, bool> quiet_pages;
    for (const cell &c : cells) {
        bool quiet = !c.unseen && read_file(without_pgm(c.page_pgm) + ".err").empty();
        auto [it, added] = quiet_pages.emplace(c.sheet_pgm, quiet);
        if (!added)
            it->second = it->second && quiet;
    }
    for (const auto &[sheet_pgm, quiet] : quiet_pages) {
        std::string sheet_err = without_pgm(sheet_pgm) + ".err";
        std::string complaint = read_file(sheet_err);
        EXPECT_TRUE(!quiet || complaint.empty()) << sheet_pgm << ": " << complaint.substr(0, 300);
    }
    double worst = 0;
    int compared = 0;
    double closest_blank = 0;
    for (const cell &c : cells) {
        grey_image sheet, page;
        EXPECT_TRUE(read_pgm(c.sheet_pgm, sheet)) << c.sheet_pgm;
        if (!read_pgm(c.page_pgm, page) || sheet.px.empty()) {
            EXPECT_TRUE(c.unseen) << c.what << ": not rendered";
            if (c.unseen)
                std::cout << c.what << ": " << unseen_reason(c.file) << ", not compared\n";
            continue;
        }
        // A crop box outside the media box leaves poppler nothing to draw.
        if (page.w != c.w || page.h != c.h) {
            std::cout << c.what << ": page renders as " << page.w << " x " << page.h
                      << ", not compared\n";
            continue;
        }
        double score = cell_difference(sheet, c.x, c.y, page, c.framed);
        grey_image white = page;
        std::fill(white.px.begin(), white.px.end(), 255);
        double blank = cell_difference(white, 0, 0, page, c.framed);
        compared++;
        worst = std::max(worst, score);
        EXPECT_LT(score, threshold) << c.what;
        // Clearly closer to its page than an empty cell would be, unless the
        // page itself is all but empty. (Form fields and other annotations,
        // which poppler draws on the page but which stay behind, bring a
        // page with little else on it to two thirds.)
        if (blank > 0.02) {
            EXPECT_LT(score, 0.8 * blank) << c.what << ": an empty cell scores " << blank;
        }
        closest_blank = std::max(closest_blank, blank > 0.02 ? score / blank : 0.0);
    }
    RecordProperty("worst_difference", std::to_string(worst));
    std::cout << compared << " cells compared, worst difference " << worst
              << ", worst ratio to an empty cell " << closest_blank << "\n";
    // Only the unseen documents' cells, and pages whose crop box lies
    // outside their media box (a few in each run), go without comparison.
    auto unseen = std::count_if(cells.begin(), cells.end(), [](const cell &c) { return c.unseen; });
    EXPECT_GT(compared, static_cast<int>(cells.size() - unseen - 3 * std::size(runs)));
}

namespace
{

// The user password a manifest note names ("user password 'x'"), or empty.
std::string noted_password(const manifest_row &row)
{
    const std::string mark = "user password '";
    size_t at = row.notes.find(mark);
    if (at == std::string::npos)
        return {};
    size_t end = row.notes.find('\'', at + mark.size());
    return end == std::string::npos ? std::string()
                                    : row.notes.substr(at + mark.size(), end - at - mark.size());
}

} // namespace

// The options call opens every encrypted document that qpdf opens with the
// same password (the empty one where the manifest names none); each page
// comes out alone on a sheet of its size and looks as poppler shows it.
// Where qpdf needs a password it is not given, the call says so.
TEST(CorpusNup, EncryptedDocumentsOpenWhereQpdfOpensThem)
{
    if (std::string why = cannot_run({"qpdf", "pdftoppm"}); !why.empty())
        GTEST_SKIP() << why;
    temp_dir dir;
    int opened = 0;
    for (const manifest_row &row : read_manifest()) {
        if (row.encrypted != "yes")
            continue;
        SCOPED_TRACE(row.file);
        std::string in = corpus_dir + "/" + row.file, out = dir.file(row.file);
        std::string password = noted_password(row);
        std::string pages_said = dir.file(row.file + ".pages");
        bool qpdf_opens =
            std::system(("qpdf --password=" + shell_quoted(password) + " --show-npages " +
                         shell_quoted(in) + " >" + shell_quoted(pages_said) + " 2>/dev/null")
                            .c_str()) == 0;
        brisel_options options;
        brisel_options_init(&options);
        options.columns = options.rows = 1;
        options.password = password.c_str();
        int ok = brisel_nup(in.c_str(), out.c_str(), &options);
        if (!qpdf_opens) {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(brisel_last_error()).find("encrypted PDF"), std::string::npos)
                << brisel_last_error();
            continue;
        }
        ASSERT_EQ(ok, 1) << brisel_last_error();
        opened++;
        std::string sheets = dir.file(row.file + ".sheets");
        int checked = std::system(("qpdf --check " + shell_quoted(out) +
                                   " >/dev/null 2>&1; c=$?; " + "qpdf --show-npages " +
                                   shell_quoted(out) + " >" + shell_quoted(sheets) + "; exit $c")
                                      .c_str());
        EXPECT_TRUE(WEXITSTATUS(checked) == 0 ||
                    (WEXITSTATUS(checked) == 3 && row.qpdf_check != "ok"))
            << "qpdf --check exits with " << WEXITSTATUS(checked);
        EXPECT_EQ(read_file(sheets), read_file(pages_said));
        // The first page beside its sheet, at one size.
        std::string page = dir.file(row.file + ".page"), sheet = dir.file(row.file + ".sheet");
        std::vector<int> codes =
            run_all({"pdftoppm -gray -singlefile -r 30 -upw " + shell_quoted(password) + " " +
                         shell_quoted(in) + " " + shell_quoted(page) + " 2>/dev/null",
                     "pdftoppm -gray -singlefile -r 30 " + shell_quoted(out) + " " +
                         shell_quoted(sheet) + " 2>/dev/null"});
        grey_image page_image, sheet_image;
        ASSERT_TRUE(codes[0] == 0 && read_pgm(page + ".pgm", page_image));
        ASSERT_TRUE(codes[1] == 0 && read_pgm(sheet + ".pgm", sheet_image));
        if (page_image.w == sheet_image.w && page_image.h == sheet_image.h) {
            EXPECT_LT(cell_difference(sheet_image, 0, 0, page_image), 0.03);
        }
    }
    EXPECT_GT(opened, 5);
    // A wrong password is named as such, and the creation functions still
    // refuse every encrypted document.
    std::string in = corpus_dir + "/encrypted-rc4-128-userpw-libreoffice.pdf";
    brisel_options options;
    brisel_options_init(&options);
    options.password = "wrong";
    EXPECT_EQ(brisel_nup(in.c_str(), dir.file("wrong.pdf").c_str(), &options), 0);
    EXPECT_EQ(std::string(brisel_last_error()), "encrypted PDF: the password does not open " + in);
}

// The options call keeps page content as the input stores it: 4 up, the
// median output is no larger than its input by more than 5 %, and every
// first sheet renders as the same sheet with its content uncompressed.
TEST(CorpusNup, ContentKeptAsStoredIsCompactAndLooksTheSame)
{
    if (std::string why = cannot_run({"pdftoppm"}); !why.empty())
        GTEST_SKIP() << why;
    temp_dir dir;
    std::vector<double> ratios;
    std::vector<std::string> commands, names;
    for (const nup_document &nd : nup_documents()) {
        brisel_options o;
        brisel_options_init(&o);
        std::string kept = dir.file(nd.row.file + ".kept.pdf");
        std::string plain = dir.file(nd.row.file + ".plain.pdf");
        ASSERT_EQ(brisel_nup(nd.path.c_str(), kept.c_str(), &o), 1)
            << nd.row.file << ": " << brisel_last_error();
        o.uncompressed = 1;
        ASSERT_EQ(brisel_nup(nd.path.c_str(), plain.c_str(), &o), 1)
            << nd.row.file << ": " << brisel_last_error();
        ratios.push_back(static_cast<double>(std::filesystem::file_size(kept)) /
                         static_cast<double>(std::filesystem::file_size(nd.path)));
        for (const std::string &out : {kept, plain})
            commands.push_back("pdftoppm -gray -singlefile -r 20 " + shell_quoted(out) + " " +
                               shell_quoted(out) + " 2>/dev/null");
        names.push_back(nd.row.file);
    }
    std::vector<int> codes = run_all(commands);
    for (size_t i = 0; i < names.size(); i++) {
        std::string kept = dir.file(names[i] + ".kept.pdf"),
                    plain = dir.file(names[i] + ".plain.pdf");
        EXPECT_EQ(codes[2 * i], codes[2 * i + 1]) << names[i];
        if (codes[2 * i] == 0) {
            EXPECT_EQ(read_file(kept + ".pgm"), read_file(plain + ".pgm"))
                << names[i] << ": the sheets differ";
        }
    }
    ASSERT_FALSE(ratios.empty());
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    EXPECT_LE(ratios[ratios.size() / 2], 1.05) << "median output / input";
}
