// SPDX-License-Identifier: Apache-2.0
// Encoding speed and size of zlib_compress next to zlib's compress2 at levels
// 1 and 6, each stream compressed on its own as the writer does: the page
// content streams of the corpus (Flate streams decoded with zlib, kept when
// they are text with content operators), the corpus's other decoded streams,
// and generated pages of text operators. Every stream is checked to come
// back whole through zlib's uncompress before anything is timed. Prints MB/s
// of input (median of several runs) and compressed sizes.
//
// Usage: deflate_bench [CORPUS_DIR] [RUNS]

#include "codec/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;
using bench_clock = std::chrono::steady_clock;

struct stream_set {
    explicit stream_set(const char *n) : name(n) {}

    const char *name;
    std::vector<byte_vec> plain;
    size_t bytes = 0;

    void add(byte_vec v)
    {
        bytes += v.size();
        plain.push_back(std::move(v));
    }
};

byte_vec zlib_inflate_whole(const unsigned char *p, size_t n)
{
    byte_vec out(std::max<size_t>(n * 4, 4096));
    for (;;) {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            return {};
        zs.next_in = const_cast<unsigned char *>(p);
        zs.avail_in = static_cast<uInt>(n);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_FINISH);
        const size_t produced = zs.total_out;
        inflateEnd(&zs);
        if (rc == Z_STREAM_END) {
            out.resize(produced);
            return out;
        }
        if (rc != Z_BUF_ERROR || zs.avail_out != 0 || out.size() > (1u << 28))
            return {};
        out.resize(out.size() * 4);
    }
}

// Text with the operators of page descriptions, and none of the markers of
// the other text streams PDF files hold (object streams, CMaps, metadata,
// font programs).
bool looks_like_page_content(const byte_vec &v)
{
    size_t printable = 0;
    for (unsigned char c : v)
        printable += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t';
    if (v.empty() || printable * 10 < v.size() * 9)
        return false;
    const std::string_view s(reinterpret_cast<const char *>(v.data()), v.size());
    for (const char *other : {"/Type", "begincmap", "<?xpacket", "%!", "eexec"})
        if (s.find(other) != std::string_view::npos)
            return false;
    for (const char *op : {"BT", " Tf", " cm", " re", " Do"})
        if (s.find(op) != std::string_view::npos)
            return true;
    return false;
}

void collect_corpus(const std::string &dir, stream_set &content, stream_set &other)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        std::ifstream f(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
        size_t pos = 0;
        while ((pos = file.find("stream", pos)) != std::string::npos) {
            size_t start = pos + 6;
            pos = start;
            if (start < file.size() && file[start] == '\r')
                start++;
            if (start >= file.size() || file[start] != '\n')
                continue;
            start++;
            const size_t end = file.find("endstream", start);
            if (end == std::string::npos)
                break;
            const auto *p = reinterpret_cast<const unsigned char *>(file.data() + start);
            byte_vec plain = zlib_inflate_whole(p, end - start);
            if (!plain.empty())
                (looks_like_page_content(plain) ? content : other).add(std::move(plain));
            pos = end + 9;
        }
    }
}

// Pages in the style TeX writes: lines of words in TJ arrays with kerning,
// font changes, a running head and a rule.
stream_set generated_pages(int pages)
{
    std::mt19937 rng(7);
    static const char *const syllables[] = {"al", "be", "con", "de", "er",  "for", "ge", "in",
                                            "ka", "lo", "men", "ne", "or",  "pro", "qu", "re",
                                            "st", "ti", "un",  "ve", "wor", "xe",  "yo", "ze"};
    std::vector<std::string> words;
    for (int i = 0; i < 500; i++) {
        std::string w;
        for (unsigned s = 1 + rng() % 4; s > 0; s--)
            w += syllables[rng() % 24];
        words.push_back(w);
    }
    stream_set set("generated pages");
    for (int page = 1; page <= pages; page++) {
        std::string s = "q 0.4 w 72 770 m 540 770 l S Q\n";
        s += "BT /F2 9 Tf 72 780 Td (Chapter 3, page " + std::to_string(page) + ") Tj ET\n";
        for (int line = 0; line < 50; line++) {
            s += "BT /F" + std::to_string(1 + (line % 9 == 0 ? 3 : rng() % 3)) + " 10 Tf 72 " +
                 std::to_string(740 - 13 * line) + " Td [";
            for (unsigned w = 6 + rng() % 6; w > 0; w--) {
                const std::string &word = words[rng() % (1 + rng() % words.size())];
                static const char *const kerns[] = {"28", "-28", "55", "83", "-250", "-333"};
                s += "(" + word.substr(0, 2) + ")" + kerns[rng() % 6] + "(" + word.substr(2) +
                     ")-" + std::to_string(250 + rng() % 120);
            }
            s += "]TJ ET\n";
        }
        s += "BT /F1 10 Tf 300 40 Td (" + std::to_string(page) + ") Tj ET\n";
        set.add(byte_vec(s.begin(), s.end()));
    }
    return set;
}

struct coder {
    const char *name;
    int level; // 0: ours
};

size_t compress_one(const coder &c, const byte_vec &in, byte_vec &out)
{
    if (c.level == 0)
        return zlib_compress(in, out);
    uLongf n = out.size();
    if (compress2(out.data(), &n, in.data(), in.size(), c.level) != Z_OK) {
        std::fprintf(stderr, "compress2 fails\n");
        std::exit(1);
    }
    return n;
}

struct result {
    double mb_per_s;
    size_t bytes;
};

std::vector<result> measure(const stream_set &s, const std::vector<coder> &coders, int runs)
{
    size_t largest = 0;
    for (const byte_vec &p : s.plain)
        largest = std::max(largest, p.size());
    byte_vec out(std::max<size_t>(zlib_bound(largest), compressBound(largest)));
    byte_vec back(largest + 1);

    std::vector<result> results;
    for (const coder &c : coders) {
        size_t total = 0;
        for (size_t i = 0; i < s.plain.size(); i++) {
            const size_t n = compress_one(c, s.plain[i], out);
            uLongf got = back.size();
            if (uncompress(back.data(), &got, out.data(), n) != Z_OK || got != s.plain[i].size() ||
                std::memcmp(back.data(), s.plain[i].data(), got) != 0) {
                std::fprintf(stderr, "%s: stream %zu does not come back\n", c.name, i);
                std::exit(1);
            }
            total += n;
        }
        results.push_back({0, total});
    }

    // Repeats a pass over every stream for at least 0.1 s; the coders take
    // turns within each run, so that the machine's load weighs on all alike.
    std::vector<std::vector<double>> rates(coders.size());
    for (int r = 0; r < runs; r++) {
        for (size_t k = 0; k < coders.size(); k++) {
            const auto start = bench_clock::now();
            int passes = 0;
            double elapsed;
            do {
                for (const byte_vec &p : s.plain)
                    compress_one(coders[k], p, out);
                passes++;
                elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
            } while (elapsed < 0.1);
            rates[k].push_back(static_cast<double>(s.bytes) * passes / elapsed / 1e6);
        }
    }
    for (size_t k = 0; k < coders.size(); k++) {
        std::sort(rates[k].begin(), rates[k].end());
        results[k].mb_per_s = rates[k][rates[k].size() / 2];
    }
    return results;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string corpus = argc > 1 ? argv[1] : BRISEL_CORPUS_DIR;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    stream_set content("corpus page content"), other("corpus other streams");
    collect_corpus(corpus, content, other);
    const stream_set pages = generated_pages(500);
    const std::vector<coder> coders = {{"brisel", 0}, {"zlib 1", 1}, {"zlib 6", 6}};

    std::printf("zlib %s; median of %d runs; MB/s of input; sizes in bytes (%% of input)\n\n",
                zlibVersion(), runs);
    std::printf("| data | streams | MB in | brisel MB/s | zlib 1 MB/s | zlib 6 MB/s | brisel size "
                "| zlib 1 size | zlib 6 size | speed / zlib 1 | size / zlib 1 |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    const stream_set *const sets[] = {&content, &pages, &other};
    for (const stream_set *s : sets) {
        if (s->plain.empty())
            continue;
        const std::vector<result> r = measure(*s, coders, runs);
        const auto pct = [&](size_t n) {
            return 100.0 * static_cast<double>(n) / static_cast<double>(s->bytes);
        };
        std::printf("| %s | %zu | %.2f | %.1f | %.1f | %.1f | %zu (%.2f%%) | %zu (%.2f%%) | %zu "
                    "(%.2f%%) | %.2f | %.4f |\n",
                    s->name, s->plain.size(), static_cast<double>(s->bytes) / 1e6, r[0].mb_per_s,
                    r[1].mb_per_s, r[2].mb_per_s, r[0].bytes, pct(r[0].bytes), r[1].bytes,
                    pct(r[1].bytes), r[2].bytes, pct(r[2].bytes), r[0].mb_per_s / r[1].mb_per_s,
                    static_cast<double>(r[0].bytes) / static_cast<double>(r[1].bytes));
        std::fflush(stdout);
    }
    return 0;
}
