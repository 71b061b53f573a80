// End to end on the real documents of the shared corpus: every output must
// pass qpdf's check, and every cell must look like the page it shows.
#include "brisel.h"
#include "brisel_internal.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const std::string corpus_dir = BRISEL_SHARED_DIR "/corpus";

struct corpus_file {
    std::string name;
    bool input_warns = false; // qpdf --check finds fault with the input itself
};

// The uncompressed documents: not encrypted, not damaged, not junk, and
// without object streams.
std::vector<corpus_file> corpus_files()
{
    std::vector<corpus_file> files;
    std::ifstream manifest(corpus_dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');)
            cols.push_back(f);
        if (cols.size() < 11)
            continue;
        const std::string &name = cols[0];
        if (name.rfind("junk-", 0) == 0 || name.find("damaged") != std::string::npos ||
            cols[7] != "no" || cols[9] != "no")
            continue;
        files.push_back({name, cols[10] != "ok"});
    }
    return files;
}

// The one kind of document that is refused by design: pages written inside
// /Kids instead of as objects of their own.
bool refused_by_design(const std::string &path)
{
    doc d;
    bool refused = doc_load(path.c_str(), d) != 0 &&
                   std::string(g_err).rfind("page tree uses inline page dictionaries", 0) == 0;
    doc_free(d);
    return refused;
}

bool tool_present(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the shell commands on a few threads; their exit codes in order.
std::vector<int> run_all(const std::vector<std::string> &commands)
{
    std::vector<int> codes(commands.size(), -1);
    std::atomic<size_t> next{0};
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (size_t i = next++; i < commands.size(); i = next++) {
                int status = std::system(commands[i].c_str());
                codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        });
    for (std::thread &t : pool)
        t.join();
    return codes;
}

std::string shell_quoted(const std::string &s)
{
    return "'" + s + "'";
}

// The options of one n-up run, through the public functions.
struct run_options {
    int n, order, page_size, border;
};

int create(const std::string &in, const std::string &out, const run_options &o)
{
    if (o.border > 0)
        return brisel_create_bordered(in.c_str(), out.c_str(), o.n, o.order, o.border);
    if (o.page_size >= 0)
        return brisel_create_sized(in.c_str(), out.c_str(), o.n, o.order, o.page_size);
    return brisel_create(in.c_str(), out.c_str(), o.n, o.order);
}

// A grey image as pdftoppm writes it (-gray: binary PGM).
struct grey_image {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    int at(int x, int y) const
    {
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
};

bool read_pgm(const std::string &path, grey_image &img)
{
    std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.w >> img.h >> maxval;
    if (magic != "P5" || maxval != 255 || img.w <= 0 || img.h <= 0)
        return false;
    size_t start = static_cast<size_t>(in.tellg()) + 1;
    size_t n = static_cast<size_t>(img.w) * static_cast<size_t>(img.h);
    if (data.size() < start + n)
        return false;
    img.px.assign(data.begin() + static_cast<long>(start),
                  data.begin() + static_cast<long>(start + n));
    return true;
}

// How unlike the page image is the part of the sheet image at (x, y): the
// mean difference of 4 x 4 pixel block averages, 0 (same) to 1. Blocks
// forgive the sub-pixel offsets and anti-aliasing of two renderings.
double cell_difference(const grey_image &sheet, int x, int y, const grey_image &page)
{
    const int block = 4;
    double total = 0;
    int count = 0;
    for (int by = 0; by + block <= page.h; by += block) {
        for (int bx = 0; bx + block <= page.w; bx += block) {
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

} // namespace

TEST(CorpusNup, EveryOutputPassesQpdfCheck)
{
    std::vector<corpus_file> files = corpus_files();
    if (files.empty() || !tool_present("qpdf"))
        GTEST_SKIP() << "no corpus or no qpdf";
    // n 2, 4, 9 and 16, both orders, a paper size and a border width.
    const run_options runs[] = {{2, 0, -1, 0}, {4, 1, 0, 0}, {9, 0, -1, 2}, {16, 1, 1, 0}};
    temp_dir dir;
    std::vector<std::string> commands, outputs;
    std::vector<bool> may_warn;
    for (const corpus_file &f : files) {
        if (refused_by_design(corpus_dir + "/" + f.name))
            continue;
        for (const run_options &o : runs) {
            std::string out = dir.file(f.name + "." + std::to_string(o.n) + "up.pdf");
            ASSERT_EQ(create(corpus_dir + "/" + f.name, out, o), 1)
                << f.name << " " << o.n << " up: " << brisel_last_error();
            commands.push_back("qpdf --check " + shell_quoted(out) + " >" +
                               shell_quoted(out + ".log") + " 2>&1");
            outputs.push_back(out);
            may_warn.push_back(f.input_warns);
        }
    }
    std::vector<int> codes = run_all(commands);
    for (size_t i = 0; i < outputs.size(); i++) {
        // qpdf --check: 0 clean, 3 warnings, 2 errors.
        bool ok = codes[i] == 0 || (codes[i] == 3 && may_warn[i]);
        EXPECT_TRUE(ok) << outputs[i] << ": qpdf exit " << codes[i] << "\n"
                        << read_file(outputs[i] + ".log").substr(0, 2000);
    }
}

// Each cell of the first sheet, rendered, is compared with its page
// rendered on its own at the size of the cell's frame.
TEST(CorpusNup, CellsLookLikeTheirPages)
{
    std::vector<corpus_file> files = corpus_files();
    if (files.empty() || !tool_present("pdftoppm"))
        GTEST_SKIP() << "no corpus or no pdftoppm";
    const double dpi = 40;
    // A difference above this means a wrong, missing or misplaced page
    // (see the calibration in the report of this test's failures).
    const double threshold = 0.06;
    const run_options runs[] = {{2, 0, -1, 0}, {4, 1, 0, 0}};
    struct cell {
        std::string sheet_pgm, page_pgm, what;
        int x, y, w, h;
    };
    temp_dir dir;
    std::vector<std::string> commands;
    std::vector<cell> cells;
    for (const corpus_file &f : files) {
        std::string in = corpus_dir + "/" + f.name;
        if (refused_by_design(in))
            continue;
        doc d;
        ASSERT_EQ(doc_load(in.c_str(), d), 0) << f.name << ": " << g_err;
        for (const run_options &o : runs) {
            std::string base = dir.file(f.name + "." + std::to_string(o.n));
            ASSERT_EQ(create(in, base + ".pdf", o), 1) << f.name << ": " << brisel_last_error();
            sheet_layout layout;
            ASSERT_EQ(layout_from_options(d, "x", o.n, o.order, o.page_size, 0, layout), 1);
            commands.push_back("pdftoppm -gray -singlefile -f 1 -l 1 -r " +
                               std::to_string(static_cast<int>(dpi)) + " " +
                               shell_quoted(base + ".pdf") + " " + shell_quoted(base + ".sheet"));
            int filled = static_cast<int>(std::min<size_t>(o.n, d.pages.size()));
            for (int j = 0; j < filled; j++) {
                const pageinfo &page = d.pages[static_cast<size_t>(j)];
                cell_place p;
                int64_t rot = effective_rotation(d, page);
                ASSERT_EQ(place_cell(layout, j, page, rot, p), 1);
                double k = dpi / 72;
                int w = static_cast<int>(std::lround(p.frame_w * k));
                int h = static_cast<int>(std::lround(p.frame_h * k));
                if (w < 8 || h < 8)
                    continue;
                std::string page_pgm = base + ".page" + std::to_string(j);
                // pdftoppm scales the page before turning it.
                bool turned = rot == 90 || rot == 270;
                commands.push_back("pdftoppm -gray -cropbox -singlefile -f " +
                                   std::to_string(j + 1) + " -l " + std::to_string(j + 1) +
                                   " -scale-to-x " + std::to_string(turned ? h : w) +
                                   " -scale-to-y " + std::to_string(turned ? w : h) + " " +
                                   shell_quoted(in) + " " + shell_quoted(page_pgm));
                int x = static_cast<int>(std::lround(p.frame_x * k));
                int y = static_cast<int>(std::lround((layout.sheet_h - p.frame_y - p.frame_h) * k));
                cells.push_back(
                    {base + ".sheet.pgm", page_pgm + ".pgm",
                     f.name + " " + std::to_string(o.n) + " up, cell " + std::to_string(j), x, y, w,
                     h});
            }
        }
        doc_free(d);
    }
    run_all(commands);
    double worst = 0;
    int compared = 0;
    double closest_blank = 0;
    for (const cell &c : cells) {
        grey_image sheet, page;
        ASSERT_TRUE(read_pgm(c.sheet_pgm, sheet)) << c.sheet_pgm;
        ASSERT_TRUE(read_pgm(c.page_pgm, page)) << c.page_pgm;
        // A crop box outside the media box leaves poppler nothing to draw.
        if (page.w != c.w || page.h != c.h) {
            std::cout << c.what << ": page renders as " << page.w << " x " << page.h
                      << ", not compared\n";
            continue;
        }
        double score = cell_difference(sheet, c.x, c.y, page);
        grey_image white = page;
        std::fill(white.px.begin(), white.px.end(), 255);
        double blank = cell_difference(white, 0, 0, page);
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
    EXPECT_GT(compared, static_cast<int>(cells.size()) - 5);
}
