// SPDX-License-Identifier: Apache-2.0
// The corpus of real documents (BRISEL_CORPUS_DIR, by default
// ../shared/corpus) as the corpus
// tests see it: the manifest, the documents refused on principle, and
// running the oracle tools on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

inline const std::string corpus_dir = BRISEL_CORPUS_DIR;

// One line of MANIFEST.tsv, the columns the tests use.
struct manifest_row {
    std::string file;
    std::string pages; // qpdf's page count, "-" where qpdf cannot count
    std::string xref;
    std::string objstm;
    std::string encrypted;
    std::string qpdf_check; // "ok", "warnings" or "errors" for the input
    std::string features;   // comma-separated tags
    std::string notes;

    bool junk() const
    {
        return file.rfind("junk-", 0) == 0;
    }
    // A damaged document without any catalog left (the manifest's note).
    bool catalog_lost() const
    {
        return notes.find("no /Type /Catalog found") != std::string::npos;
    }
};

// Empty when there is no corpus.
inline std::vector<manifest_row> read_manifest()
{
    std::vector<manifest_row> rows;
    std::ifstream f(corpus_dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string col; std::getline(s, col, '\t');)
            cols.push_back(col);
        cols.resize(std::max<size_t>(cols.size(), 13));
        if (!cols[0].empty())
            rows.push_back(
                {cols[0], cols[3], cols[6], cols[7], cols[9], cols[10], cols[11], cols[12]});
    }
    return rows;
}

// Documents whose catalog survives but that cannot be n-upped, each with
// the start of the loader's message and the reason.
struct refused_document {
    const char *file;
    const char *message;
    const char *reason;
};

inline constexpr refused_document refused_documents[] = {
    {"table-direct-page-objects-qpdf-2p.pdf", "page tree uses inline page dictionaries",
     "pages written inline in /Kids instead of as objects"},
};

inline const refused_document *refused_document_of(const std::string &file)
{
    for (const refused_document &r : refused_documents)
        if (file == r.file)
            return &r;
    return nullptr;
}

// Damaged documents whose page tree is lost but whose file still holds page
// objects: they are n-upped from those, with the count the loader finds and
// the reason it differs from qpdf's.
struct recovered_document {
    const char *file;
    size_t pages;
    const char *reason;
};

inline constexpr recovered_document recovered_documents[] = {
    {"damaged-missing-endobj-endstream-2mb-sample-files.pdf", 3,
     "the /Pages root that the catalog names is not in the file, three page objects are (qpdf "
     "counts 0 pages, pdfinfo 4)"},
    {"derived-damaged-truncated55-xrefstm-radmin.pdf", 85,
     "cut before its catalog; the page objects before the cut remain (qpdf cannot count)"},
};

inline const recovered_document *recovered_document_of(const std::string &file)
{
    for (const recovered_document &r : recovered_documents)
        if (file == r.file)
            return &r;
    return nullptr;
}

inline bool tool_present(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a corpus test cannot run: no corpus where it looked, or a tool it
// needs is not installed; empty when it can.
inline std::string cannot_run(std::initializer_list<const char *> tools = {})
{
    if (read_manifest().empty())
        return "no corpus at " + corpus_dir + " (no MANIFEST.tsv there)";
    for (const char *tool : tools)
        if (!tool_present(tool))
            return std::string(tool) + " is not installed";
    return {};
}

inline std::string shell_quoted(const std::string &s)
{
    return "'" + s + "'";
}

// Runs the shell commands on a few threads; their exit codes in order.
inline std::vector<int> run_all(const std::vector<std::string> &commands)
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
