// SPDX-License-Identifier: Apache-2.0
// The broken and hostile files of two peers' test suites (../shared/hostile),
// beside what qpdf and MuPDF make of each (its MANIFEST.tsv). Every file in
// which either of them finds pages is n-upped with one sheet per n of the
// pages one of them counts, into an output that qpdf checks; every other
// file ends cleanly: 1 with such an output, or 0 with a message and no
// output. Each call runs in a child process whose address space is limited,
// so that a crash, or memory out of proportion to these small files, fails
// the file and not the suite.
#include "brisel.h"
#include "corpus.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string hostile_dir = BRISEL_HOSTILE_DIR;

// One line of MANIFEST.tsv: the file and the pages each peer counts (0 where
// it counts none or cannot open the file).
struct hostile_file {
    std::string file;
    long qpdf_pages = 0;
    long mutool_pages = 0;
};

long count_of(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit) ? std::stol(text) : 0;
}

// The columns by their names in the header line; empty when there is no
// manifest.
std::vector<hostile_file> read_hostile_manifest()
{
    std::vector<hostile_file> files;
    std::ifstream f(hostile_dir + "/MANIFEST.tsv");
    auto fields = [](const std::string &line) {
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string col; std::getline(s, col, '\t');)
            cols.push_back(col);
        return cols;
    };
    std::string line;
    if (!std::getline(f, line))
        return files;
    std::vector<std::string> header = fields(line);
    auto column = [&](const char *name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    size_t file = column("file"), qpdf = column("qpdf_pages"), mutool = column("mutool_pages");
    while (std::getline(f, line)) {
        std::vector<std::string> cols = fields(line);
        cols.resize(std::max(cols.size(), header.size()));
        if (file < cols.size() && !cols[file].empty())
            files.push_back({cols[file], qpdf < cols.size() ? count_of(cols[qpdf]) : 0,
                             mutool < cols.size() ? count_of(cols[mutool]) : 0});
    }
    return files;
}

// Files in which a peer finds pages that brisel cannot count as either peer
// does, and why. "Phantom" pages are those a peer counts from /Count, or
// from /Kids entries that name no object or an object that is no page; they
// have nothing to show.
struct differing_file {
    const char *file;
    const char *reason;
};

constexpr differing_file differing_files[] = {
    {"qpdf-15390.fuzz.pdf", "four objects survive, none a page; qpdf's 30 pages are phantoms"},
    {"qpdf-17630a.fuzz.pdf",
     "13 pages: qpdf's 30 include six kids that name no object and five that are a font, "
     "images and colour profiles; MuPDF finds none"},
    {"qpdf-23599.fuzz.pdf",
     "369 bytes, whose one /Pages node has no endobj; qpdf's 30 pages are phantoms"},
    {"qpdf-388571629.fuzz.pdf",
     "the one page lost /Type and its keys to an unclosed string; qpdf's 2 are phantoms"},
    {"qpdf-389339260.fuzz.pdf",
     "the kids that survive are outline items; qpdf's 30 pages are phantoms"},
    {"qpdf-391974927.fuzz.pdf",
     "the tree's one kid names no object and the page reads /Type /Type; MuPDF's page is empty"},
    {"qpdf-394129398.fuzz.pdf",
     "the tree's one kid is a dictionary of garbage and the page reads /Type /Type; MuPDF's "
     "page is empty"},
    {"qpdf-440599107.fuzz.pdf",
     "the catalog's /Pages root is lost; one page object remains; MuPDF counts /Count 100"},
    {"qpdf-440747125.fuzz.pdf",
     "the catalog's /Pages root is lost; two page objects remain; the peers count phantoms"},
    {"qpdf-4720043549327360.fuzz.pdf",
     "the catalog's /Pages root is lost; one page object remains; MuPDF counts /Count 100"},
    {"qpdf-57639.fuzz.pdf", "10 pages: the other kids are phantoms; MuPDF finds none"},
    {"qpdf-65681.fuzz.pdf", "no page object survives; qpdf's 30 pages are phantoms"},
    {"qpdf-68668.fuzz.pdf",
     "the last catalog's tree leads to no page (its one kid is an image); two page objects "
     "remain, both shown; MuPDF shows one, qpdf none"},
    {"qpdf-69969.fuzz.pdf", "23 pages: seven kids name objects that are not in the file"},
    {"qpdf-69977.fuzz.pdf", "one page: the other kids are phantoms; MuPDF finds none"},
    {"qpdf-69977e.fuzz.pdf",
     "8 pages: object 5 is defined twice, and the index takes the later definition, a content "
     "stream, where the peers take the page"},
    {"qpdf-70306.fuzz.pdf", "the tree's one kid is a graphics state; qpdf's page is a phantom"},
    {"qpdf-70306a.fuzz.pdf",
     "documents run together: the last trailer names object 1, a page, as the catalog (one "
     "page); qpdf follows an earlier trailer to 30 pages; MuPDF finds none"},
    {"qpdf-71624.fuzz.pdf", "three page objects survive; the peers count /Count 30"},
    {"qpdf-bad35.pdf",
     "its objects lie in an object stream whose /Type is /Potato, which is not expanded"},
    {"qpdf-fuzz-16214.pdf",
     "the catalog and the page lie inside the data of a stream without /Length, which ends at "
     "the next endstream"},
};

const differing_file *differing_file_of(const std::string &file)
{
    for (const differing_file &d : differing_files)
        if (file == d.file)
            return &d;
    return nullptr;
}

// What one call did: "ok PAGES SHEETS", or "fail MESSAGE".
std::string nup_outcome(const std::string &in, const std::string &out, int n)
{
    brisel_report report{};
    report.size = sizeof report;
    brisel_options o;
    brisel_options_init(&o);
    o.pages_per_sheet = n;
    o.report = &report;
    if (brisel_nup(in.c_str(), out.c_str(), &o))
        return "ok " + std::to_string(report.pages) + " " + std::to_string(report.sheets);
    return std::string("fail ") + brisel_last_error();
}

// The call on the file, in a child whose address space may grow by 256 MiB
// (the largest of these files takes less than 10). Sanitizer builds reserve
// too much address space for such a limit and run the call in the process
// itself, where they catch what goes wrong.
std::string limited_outcome(const std::string &in, const std::string &out, int n)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return nup_outcome(in, out, n);
#else
    return in_limited_child(256u << 20, [&] { return nup_outcome(in, out, n); });
#endif
}

// qpdf's check of an output: clean, or warnings only about stream data that
// qpdf cannot decode (images and other streams carried from the input as it
// holds them, damaged there already).
bool qpdf_accepts(int code, const std::string &log)
{
    if (code == 0)
        return true;
    if (code != 3)
        return false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("WARNING: ", 0) == 0 &&
            line.find("error decoding stream data for object") == std::string::npos &&
            line.find("stream will be re-processed without filtering") == std::string::npos &&
            line.find("input stream is complete but output may still be valid") ==
                std::string::npos)
            return false;
    return true;
}

long sheets_for(long pages, int n)
{
    return (pages + n - 1) / n;
}

} // namespace

TEST(CorpusHostile, FilesThePeersOpenAreNuppedWithTheirPages)
{
    std::vector<hostile_file> files = read_hostile_manifest();
    if (files.empty())
        GTEST_SKIP() << "no hostile files at " << hostile_dir << " (no MANIFEST.tsv there)";
    if (!tool_present("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    for (const differing_file &d : differing_files) {
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const hostile_file &f) { return f.file == d.file; });
        EXPECT_TRUE(it != files.end() && (it->qpdf_pages > 0 || it->mutool_pages > 0))
            << d.file << " is listed as differing but is no file in which a peer finds pages";
    }
    temp_dir dir;
    const int sizes[] = {2, 6, 16};
    std::vector<std::string> outcomes, outputs, checks;
    for (size_t i = 0; i < files.size(); i++) {
        std::string out = dir.file(std::to_string(i) + ".pdf");
        outcomes.push_back(limited_outcome(hostile_dir + "/" + files[i].file, out, sizes[i % 3]));
        outputs.push_back(out);
        checks.push_back("qpdf --check " + shell_quoted(out) + " >" + shell_quoted(out + ".log") +
                         " 2>&1");
    }
    std::vector<int> codes = run_all(checks);
    // A file that is refused although a peer finds pages in it may be
    // encrypted, which another part of the library is to handle: it is, when
    // qpdf says so (--is-encrypted exits with 0). Only these are asked, as
    // qpdf takes long over a few of the others.
    std::vector<size_t> asked;
    std::vector<std::string> probes;
    for (size_t i = 0; i < files.size(); i++)
        if (outcomes[i].rfind("fail ", 0) == 0 &&
            (files[i].qpdf_pages > 0 || files[i].mutool_pages > 0)) {
            asked.push_back(i);
            probes.push_back("qpdf --is-encrypted " +
                             shell_quoted(hostile_dir + "/" + files[i].file) + " >/dev/null 2>&1");
        }
    std::vector<int> answers = run_all(probes);
    std::vector<bool> encrypted(files.size());
    for (size_t k = 0; k < asked.size(); k++)
        encrypted[asked[k]] = answers[k] == 0;
    int with_pages = 0, as_a_peer = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const hostile_file &f = files[i];
        int n = sizes[i % 3];
        const std::string &outcome = outcomes[i];
        bool written = std::filesystem::exists(outputs[i]);
        SCOPED_TRACE(f.file + " " + std::to_string(n) + "-up: " + outcome);
        ASSERT_TRUE(outcome.rfind("ok ", 0) == 0 || outcome.rfind("fail ", 0) == 0)
            << "the call did not end: a crash, or memory past the limit";
        if (outcome.rfind("ok ", 0) == 0) {
            EXPECT_TRUE(written);
            EXPECT_TRUE(qpdf_accepts(codes[i], read_file(outputs[i] + ".log")))
                << read_file(outputs[i] + ".log").substr(0, 2000);
        } else {
            EXPECT_GT(outcome.size(), 5u) << "a failed call leaves a message";
            EXPECT_FALSE(written) << "a failed call writes nothing";
        }
        bool peers_find_pages = f.qpdf_pages > 0 || f.mutool_pages > 0;
        if (!peers_find_pages || encrypted[i])
            continue;
        long pages = 0, sheets = 0;
        if (outcome.rfind("ok ", 0) == 0) {
            std::istringstream counts(outcome.substr(3));
            counts >> pages >> sheets;
            EXPECT_EQ(sheets, sheets_for(pages, n));
        }
        bool as_a_peer_counts = pages > 0 && (pages == f.qpdf_pages || pages == f.mutool_pages);
        if (const differing_file *listed = differing_file_of(f.file)) {
            // The list says why a file differs; one that no longer does is
            // taken off it.
            EXPECT_FALSE(as_a_peer_counts)
                << "listed as differing (" << listed->reason << "), but counts as a peer does";
            continue;
        }
        with_pages++;
        EXPECT_EQ(outcome.rfind("ok ", 0), 0u)
            << "qpdf counts " << f.qpdf_pages << " pages, MuPDF " << f.mutool_pages;
        EXPECT_TRUE(outcome.rfind("ok ", 0) != 0 || as_a_peer_counts)
            << pages << " pages; qpdf counts " << f.qpdf_pages << ", MuPDF " << f.mutool_pages;
        as_a_peer += as_a_peer_counts;
    }
    std::cout << as_a_peer << " of " << with_pages
              << " unencrypted files in which a peer finds pages n-upped with a peer's count ("
              << std::size(differing_files) << " more listed as differing)\n";
    EXPECT_GT(with_pages, 0);
}
