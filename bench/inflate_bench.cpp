// SPDX-License-Identifier: Apache-2.0
// Decoding speed of the library's inflate next to zlib's on the same
// streams: PDF streams of the corpus as they are stored, and several kinds of
// data compressed by zlib at levels 1, 6 and 9 and with the fixed-code and
// Huffman-only strategies. Prints MB/s of output (median of several runs)
// and the ratio, for whole streams and for streams decoded in pieces of
// 256 KiB as a filter stage decodes them.
//
// Usage: inflate_bench [CORPUS_DIR] [RUNS] [DATA]   (DATA: only rows whose data name
// contains it)

#include "codec/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;
using bench_clock = std::chrono::steady_clock;

// One data set: streams decoded one call each, and their decoded bytes.
struct stream_set {
    std::vector<byte_vec> compressed;
    std::vector<byte_vec> plain;
    size_t plain_bytes = 0;
    size_t compressed_bytes = 0;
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

byte_vec zlib_deflate(const byte_vec &data, int level, int strategy)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
    byte_vec out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<unsigned char *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

bool looks_like_text(const byte_vec &v)
{
    size_t printable = 0;
    for (unsigned char c : v)
        printable += (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t';
    return !v.empty() && printable * 10 >= v.size() * 9;
}

// Every Flate stream of every file: the bytes between "stream" and
// "endstream" that zlib decodes to the end.
void collect_corpus(const std::string &dir, stream_set &text, stream_set &binary)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".pdf")
            continue;
        std::ifstream f(entry.path(), std::ios::binary);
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
            if (!plain.empty()) {
                stream_set &s = looks_like_text(plain) ? text : binary;
                s.compressed.emplace_back(p, p + (end - start));
                s.compressed_bytes += end - start;
                s.plain_bytes += plain.size();
                s.plain.push_back(std::move(plain));
            }
            pos = end + 9;
        }
    }
}

byte_vec joined(const stream_set &s, size_t limit)
{
    byte_vec v;
    for (const byte_vec &p : s.plain) {
        if (v.size() >= limit)
            break;
        v.insert(v.end(), p.begin(), p.end());
    }
    v.resize(std::min(v.size(), limit));
    return v;
}

byte_vec generated_text(size_t n, std::mt19937 &rng)
{
    static const char *const words[] = {"BT ", "ET\n", "/F1 ", "Tf ", "Td ",   "Tj\n",   "re ",
                                        "f\n", "q ",   "Q\n",  "cm ", "(the ", "page) ", "m ",
                                        "l\n", "S\n",  "0 ",   "1 ",  "12 ",   "rg\n"};
    byte_vec v;
    while (v.size() < n) {
        const char *w = words[rng() % std::size(words)];
        v.insert(v.end(), w, w + std::strlen(w));
        if (rng() % 3 == 0) {
            const std::string num =
                std::to_string(rng() % 800) + "." + std::to_string(rng() % 100) + " ";
            v.insert(v.end(), num.begin(), num.end());
        }
    }
    v.resize(n);
    return v;
}

// RGB rows of smooth gradients with a little noise, like a photograph.
byte_vec generated_image(size_t n, std::mt19937 &rng)
{
    byte_vec v(n);
    const size_t width = 1200 * 3;
    for (size_t i = 0; i < n; i++) {
        const size_t x = i % width, y = i / width;
        const double t = static_cast<double>(x / 3) * 0.05 + static_cast<double>(y) * 0.03;
        v[i] =
            static_cast<unsigned char>(128 + 100 * __builtin_sin(t + static_cast<double>(x % 3)) +
                                       static_cast<double>(rng() % 9));
    }
    return v;
}

// Runs of a byte and short repeated patterns.
byte_vec generated_repetitive(size_t n, std::mt19937 &rng)
{
    byte_vec v;
    while (v.size() < n) {
        if (rng() % 2) {
            v.insert(v.end(), 50 + rng() % 2000, static_cast<unsigned char>(rng() % 3));
        } else {
            const size_t period = 2 + rng() % 12, start = v.size();
            for (size_t i = 0; i < period; i++)
                v.push_back(static_cast<unsigned char>(rng()));
            for (size_t i = 0, m = period * (20 + rng() % 400); i < m; i++)
                v.push_back(v[start + i]);
        }
    }
    v.resize(n);
    return v;
}

stream_set single(const byte_vec &plain, int level, int strategy)
{
    stream_set s;
    s.compressed.push_back(zlib_deflate(plain, level, strategy));
    s.plain.push_back(plain);
    s.plain_bytes = plain.size();
    s.compressed_bytes = s.compressed.back().size();
    return s;
}

struct timing {
    double ours;
    double zlib;
    double pieces;
};

// Decodes z in pieces as a filter stage does: 256 KiB of room at a time
// after the 32 KiB window, which slides down once the buffer is full.
// Returns the bytes produced.
size_t inflate_in_pieces(const byte_vec &z, byte_vec &buf)
{
    constexpr size_t window = 32768, room = 256 << 10;
    buf.resize(window + 2 * room);
    inflate_stream stream;
    size_t at = 0, in_pos = 0, total = 0;
    for (;;) {
        const inflate_piece p = inflate_some(stream, std::span(z).subspan(in_pos), true,
                                             std::span(buf).first(at + room), at);
        at += p.produced;
        total += p.produced;
        in_pos += p.consumed;
        if (p.status != inflate_status::no_room)
            return total;
        if (at + room > buf.size()) {
            std::memmove(buf.data(), buf.data() + at - window, window);
            at = window;
        }
    }
}

// MB/s of output for decoding every stream of the set once, median of runs.
timing measure(const stream_set &s, int runs)
{
    size_t largest = 0;
    for (const byte_vec &p : s.plain)
        largest = std::max(largest, p.size());
    byte_vec out(largest + 1);
    z_stream zs{};
    inflateInit(&zs);

    // Both decoders must give the plain bytes before they are timed.
    for (size_t i = 0; i < s.compressed.size(); i++) {
        const inflate_result r = inflate(s.compressed[i], std::span(out).first(s.plain[i].size()));
        if (r.status != inflate_status::done || r.produced != s.plain[i].size() ||
            std::memcmp(out.data(), s.plain[i].data(), r.produced) != 0) {
            std::fprintf(stderr, "inflate disagrees on stream %zu\n", i);
            std::exit(1);
        }
    }

    byte_vec piece_buf;
    for (size_t i = 0; i < s.compressed.size(); i++) {
        if (inflate_in_pieces(s.compressed[i], piece_buf) != s.plain[i].size()) {
            std::fprintf(stderr, "inflate in pieces disagrees on stream %zu\n", i);
            std::exit(1);
        }
    }
    const auto run_pieces = [&] {
        for (size_t i = 0; i < s.compressed.size(); i++)
            inflate_in_pieces(s.compressed[i], piece_buf);
    };
    const auto run_ours = [&] {
        for (size_t i = 0; i < s.compressed.size(); i++)
            inflate(s.compressed[i], std::span(out).first(s.plain[i].size()));
    };
    const auto run_zlib = [&] {
        for (size_t i = 0; i < s.compressed.size(); i++) {
            inflateReset(&zs);
            zs.next_in = const_cast<unsigned char *>(s.compressed[i].data());
            zs.avail_in = static_cast<uInt>(s.compressed[i].size());
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(s.plain[i].size());
            if (inflate(&zs, Z_FINISH) != Z_STREAM_END) {
                std::fprintf(stderr, "zlib fails on stream %zu\n", i);
                std::exit(1);
            }
        }
    };
    // Repeats each pass for at least 0.1 s and returns MB/s.
    const auto rate = [&](const auto &pass) {
        const auto start = bench_clock::now();
        int passes = 0;
        double elapsed;
        do {
            pass();
            passes++;
            elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
        } while (elapsed < 0.1);
        return static_cast<double>(s.plain_bytes) * passes / elapsed / 1e6;
    };

    std::vector<double> ours, zlib, pieces;
    for (int r = 0; r < runs; r++) {
        ours.push_back(rate(run_ours));
        zlib.push_back(rate(run_zlib));
        pieces.push_back(rate(run_pieces));
    }
    inflateEnd(&zs);
    std::sort(ours.begin(), ours.end());
    std::sort(zlib.begin(), zlib.end());
    std::sort(pieces.begin(), pieces.end());
    return {ours[ours.size() / 2], zlib[zlib.size() / 2], pieces[pieces.size() / 2]};
}

std::string only_data;

void report(const char *data, const char *mode, const stream_set &s, int runs)
{
    if (s.compressed.empty() || std::string(data).find(only_data) == std::string::npos)
        return;
    const timing t = measure(s, runs);
    std::printf(
        "| %-22s | %-14s | %8zu | %9.2f | %6.1f%% | %8.0f | %8.0f | %5.2f | %8.0f | %5.2f |\n",
        data, mode, s.compressed.size(), static_cast<double>(s.plain_bytes) / 1e6,
        100.0 * static_cast<double>(s.compressed_bytes) /
            static_cast<double>(std::max<size_t>(s.plain_bytes, 1)),
        t.zlib, t.ours, t.ours / t.zlib, t.pieces, t.pieces / t.zlib);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string corpus = argc > 1 ? argv[1] : BRISEL_CORPUS_DIR;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    only_data = argc > 3 ? argv[3] : "";
    std::mt19937 rng(42);

    stream_set pdf_text, pdf_binary;
    collect_corpus(corpus, pdf_text, pdf_binary);

    const size_t limit = 8u << 20;
    struct data_kind {
        const char *name;
        byte_vec plain;
    };
    std::vector<data_kind> kinds;
    if (!pdf_text.plain.empty())
        kinds.push_back({"pdf text streams", joined(pdf_text, limit)});
    if (!pdf_binary.plain.empty())
        kinds.push_back({"pdf binary streams", joined(pdf_binary, limit)});
    kinds.push_back({"generated text", generated_text(limit, rng)});
    kinds.push_back({"generated image", generated_image(limit, rng)});
    kinds.push_back({"generated repetitive", generated_repetitive(limit, rng)});

    std::printf("zlib %s; median of %d runs; MB/s of decoded output\n\n", zlibVersion(), runs);
    std::printf("| %-22s | %-14s | %8s | %9s | %7s | %8s | %8s | %5s | %8s | %5s |\n", "data",
                "compression", "streams", "MB out", "size", "zlib", "brisel", "ratio", "pieces",
                "ratio");
    std::printf(
        "|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(),
        std::string(16, '-').c_str(), std::string(10, '-').c_str(), std::string(11, '-').c_str(),
        std::string(9, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
        std::string(7, '-').c_str(), std::string(10, '-').c_str(), std::string(7, '-').c_str());
    report("pdf text streams", "as stored", pdf_text, runs);
    report("pdf binary streams", "as stored", pdf_binary, runs);

    struct mode {
        const char *name;
        int level;
        int strategy;
    };
    const mode modes[] = {{"level 1", 1, Z_DEFAULT_STRATEGY},
                          {"level 6", 6, Z_DEFAULT_STRATEGY},
                          {"level 9", 9, Z_DEFAULT_STRATEGY},
                          {"fixed codes", 6, Z_FIXED},
                          {"huffman only", 6, Z_HUFFMAN_ONLY}};
    for (const data_kind &k : kinds)
        for (const mode &m : modes)
            report(k.name, m.name, single(k.plain, m.level, m.strategy), runs);
    return 0;
}
