// SPDX-License-Identifier: Apache-2.0
// The six exported functions keep writing the bytes they wrote when
// tests/golden.tsv was recorded: for the sample and every corpus document,
// under a few option sets, the output's size and 64-bit FNV-1a hash, or the
// message of the failed call. A difference names the document and the
// option set; a deliberate change is recorded again with
//   BRISEL_GOLDEN_RECORD=tests/golden.tsv build/tests/brisel_tests --gtest_filter='Golden*'
// (run from the source directory) and explained in its commit.
#include "brisel.h"
#include "corpus.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace
{

const std::string source_dir = BRISEL_SOURCE_DIR;

struct option_set {
    const char *name;
    int (*call)(const char *, const char *);
};

// The creation functions under option sets that between them reach every
// grid, both orders, each paper, the first page's size and a frame.
const option_set option_sets[] = {
    {"create-4-0", [](const char *in, const char *out) { return brisel_create(in, out, 4, 0); }},
    {"create-6-1", [](const char *in, const char *out) { return brisel_create(in, out, 6, 1); }},
    {"sized-2-1-A4",
     [](const char *in, const char *out) { return brisel_create_sized(in, out, 2, 1, 0); }},
    {"sized-9-0-Letter",
     [](const char *in, const char *out) { return brisel_create_sized(in, out, 9, 0, 1); }},
    {"sized-16-0-A3",
     [](const char *in, const char *out) { return brisel_create_sized(in, out, 16, 0, 2); }},
    {"bordered-4-0-3",
     [](const char *in, const char *out) { return brisel_create_bordered(in, out, 4, 0, 3); }},
};

uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 14695981039346656037u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211u;
    }
    return h;
}

// "ok SIZE HASH" for a written file, "fail MESSAGE" for a refused one, with
// the input's path in the message replaced by the document's name.
std::string outcome(const option_set &set, const std::string &name, const std::string &in,
                    const std::string &out)
{
    std::remove(out.c_str());
    if (!set.call(in.c_str(), out.c_str())) {
        std::string message = brisel_last_error();
        if (size_t at = message.find(in); at != std::string::npos)
            message.replace(at, in.size(), name);
        return "fail " + message;
    }
    std::string bytes = read_file(out);
    char text[64];
    snprintf(text, sizeof text, "ok %zu %016llx", bytes.size(),
             static_cast<unsigned long long>(fnv1a(bytes)));
    return text;
}

// The documents by the names the table uses: "sample" and "corpus/NAME".
std::vector<std::pair<std::string, std::string>> documents()
{
    std::vector<std::pair<std::string, std::string>> docs = {
        {"sample", source_dir + "/samples/sample.pdf"}};
    for (const manifest_row &row : read_manifest())
        docs.push_back({"corpus/" + row.file, corpus_dir + "/" + row.file});
    return docs;
}

// key "DOCUMENT\tOPTIONS" -> outcome
std::map<std::string, std::string> read_table(const std::string &path)
{
    std::map<std::string, std::string> table;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        size_t second = line.find('\t', line.find('\t') + 1);
        if (!line.empty() && line[0] != '#' && second != std::string::npos)
            table[line.substr(0, second)] = line.substr(second + 1);
    }
    return table;
}

TEST(Golden, SixFunctionsWriteTheRecordedBytes)
{
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    const char *record = std::getenv("BRISEL_GOLDEN_RECORD");
    std::map<std::string, std::string> table = read_table(source_dir + "/tests/golden.tsv");
    if (!record) {
        ASSERT_FALSE(table.empty()) << "tests/golden.tsv is missing";
    }
    std::ostringstream recorded;
    recorded << "# document\toptions\toutcome (see tests/test_golden.cpp)\n";
    size_t compared = 0;
    for (const auto &[name, path] : documents()) {
        for (const option_set &set : option_sets) {
            std::string key = name + "\t" + set.name;
            std::string got = outcome(set, name, path, out);
            recorded << key << "\t" << got << "\n";
            if (record)
                continue;
            auto want = table.find(key);
            if (want == table.end())
                continue; // a document added to the corpus since the recording
            compared++;
            EXPECT_EQ(got, want->second) << name << " with " << set.name;
        }
    }
    if (record) {
        std::ofstream(record) << recorded.str();
        GTEST_SKIP() << "recorded " << record;
    }
    if (!std::filesystem::exists(corpus_dir + "/MANIFEST.tsv"))
        std::printf("golden: no corpus at %s; compared the sample only\n", corpus_dir.c_str());
    EXPECT_GT(compared, 0u);
}

} // namespace
