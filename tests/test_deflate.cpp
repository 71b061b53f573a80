// SPDX-License-Identifier: Apache-2.0
#include "codec/deflate.h"
#include "codec/inflate.h"
#include "corpus.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;

// The library's own decoder; the only place that calls it, so that a change
// of its interface is made here alone. The output block is exactly as large
// as the expected output, so that a stream that decodes to more fails.
std::optional<byte_vec> library_inflate(const byte_vec &z, size_t expected_size)
{
    byte_vec out(expected_size);
    inflate_result r = inflate(z, out);
    if (r.status != inflate_status::done)
        return std::nullopt;
    out.resize(r.produced);
    return out;
}

// zlib's decoder checks the header and the Adler-32 trailer as well; the
// whole stream must be used, with room for one byte more than expected.
std::optional<byte_vec> zlib_inflate(const byte_vec &z, size_t expected_size)
{
    byte_vec out(expected_size + 1);
    uLongf produced = out.size();
    uLong used = z.size();
    if (uncompress2(out.data(), &produced, z.data(), &used) != Z_OK || used != z.size())
        return std::nullopt;
    out.resize(produced);
    return out;
}

// Compresses into a block of exactly zlib_bound bytes followed by guard
// bytes that must stay untouched.
byte_vec compress(const byte_vec &in, deflate_speed speed = deflate_speed::normal)
{
    constexpr unsigned char guard = 0xa5;
    const size_t bound = zlib_bound(in.size());
    byte_vec out(bound + 64, guard);
    const size_t n = zlib_compress(in, std::span(out.data(), bound), speed);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, bound);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(bound), out.end(), [](unsigned char c) {
        return c == guard;
    })) << "written past the output block";
    out.resize(std::min(n, bound));
    return out;
}

// Compresses `in`, checks that both decoders give it back, and returns the
// compressed size.
size_t expect_round_trip(const byte_vec &in, deflate_speed speed = deflate_speed::normal)
{
    const byte_vec z = compress(in, speed);
    const std::optional<byte_vec> by_zlib = zlib_inflate(z, in.size());
    EXPECT_TRUE(by_zlib.has_value()) << "zlib refuses the stream";
    if (by_zlib) {
        EXPECT_TRUE(*by_zlib == in) << "zlib decodes other bytes";
    }
    const std::optional<byte_vec> by_library = library_inflate(z, in.size());
    EXPECT_TRUE(by_library.has_value()) << "the library's decoder refuses the stream";
    if (by_library) {
        EXPECT_TRUE(*by_library == in) << "the library's decoder decodes other bytes";
    }
    return z.size();
}

size_t zlib_level1_size(const byte_vec &in)
{
    uLongf n = compressBound(in.size());
    byte_vec out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 1), Z_OK);
    return n;
}

// ---------------------------------------------------------------------------
// Test data

byte_vec random_bytes(size_t n, std::mt19937 &rng)
{
    byte_vec v(n);
    for (unsigned char &c : v)
        c = static_cast<unsigned char>(rng());
    return v;
}

// Page content as TeX writes it: text lines in TJ arrays with kerning, font
// changes, rules; words drawn with a skew, so that some repeat often.
byte_vec page_content(size_t n, std::mt19937 &rng)
{
    static const char *const syllables[] = {"al", "be",  "con", "de",  "er", "for", "ge", "in",
                                            "lo", "men", "or",  "pro", "re", "st",  "ti", "un"};
    std::vector<std::string> words;
    for (int i = 0; i < 300; i++) {
        std::string w;
        for (unsigned s = 1 + rng() % 4; s > 0; s--)
            w += syllables[rng() % 16];
        words.push_back(w);
    }
    std::string s;
    for (int line = 0; s.size() < n; line++) {
        if (line % 40 == 0)
            s += "q 0.4 w 72 770 m 540 770 l S Q\nBT /F2 9 Tf 72 780 Td (Page " +
                 std::to_string(line / 40 + 1) + ") Tj ET\n";
        s += "BT /F" + std::to_string(1 + rng() % 3) + " 10 Tf 72 " +
             std::to_string(740 - 13 * (line % 40)) + " Td [";
        for (unsigned w = 4 + rng() % 8; w > 0; w--) {
            const std::string &word = words[rng() % (1 + rng() % words.size())];
            s += "(" + word + ")-" + std::to_string(250 + rng() % 90);
        }
        s += "]TJ ET\n";
    }
    s.resize(n);
    return byte_vec(s.begin(), s.end());
}

// The bytes of v in an order where no 3 bytes in a row come twice, so that
// nothing matches and every byte is a literal; empty if none is found.
byte_vec without_repeated_triples(byte_vec v, std::mt19937 &rng)
{
    std::shuffle(v.begin(), v.end(), rng);
    std::vector<bool> seen(1 << 24);
    for (size_t i = 2; i < v.size(); i++) {
        const auto triple = [&](size_t k) { return v[i - 2] << 16 | v[i - 1] << 8 | v[k]; };
        size_t j = i;
        while (j < v.size() && seen[triple(j)])
            j++;
        if (j == v.size())
            return {};
        std::swap(v[i], v[j]);
        seen[triple(i)] = true;
    }
    return v;
}

// One block of literals whose Huffman code would be 17 bits deep: 64 byte
// values of 244 each and 11 rare ones of 1, 2, 3, 5, ..., 144, which with
// the end-of-block symbol (another 1) chain one level each below a node as
// heavy as a common byte.
byte_vec deep_literal_code(std::mt19937 &rng)
{
    byte_vec v;
    for (unsigned count = 1, next = 2, b = 64; b < 75; b++) {
        v.insert(v.end(), count, static_cast<unsigned char>(b));
        next += std::exchange(count, next);
    }
    for (unsigned b = 0; b < 64; b++)
        v.insert(v.end(), 244, static_cast<unsigned char>(b));
    return without_repeated_triples(v, rng);
}

// One block of literals whose code-length code would be 8 bits deep: byte
// counts of 2^(11 - k) give codes of exactly k bits, here 1 byte value of 3
// bits, 2 of 4, ..., 64 of 9, 126 of 10 and 3 of 11 (the end of the block is
// the fourth). Those counts of code lengths, 1, 2, 4, ..., 126, are the
// frequencies of the code-length symbols; the 10-bit values are the even
// ones, so that few lengths repeat and runs do not even them out.
byte_vec deep_codelen_code(std::mt19937 &rng)
{
    std::vector<int> others;
    for (int k = 3; k <= 9; k++)
        others.insert(others.end(), size_t{1} << (k - 3), k);
    others.insert(others.end(), 3, 11);
    std::shuffle(others.begin(), others.end(), rng);
    byte_vec v;
    for (int b = 0, next = 0; b < 256; b++) {
        const int bits = b % 2 == 0 && b >= 2 && b <= 252 ? 10 : others[next++];
        v.insert(v.end(), size_t{1} << (11 - bits), static_cast<unsigned char>(b));
    }
    return without_repeated_triples(v, rng);
}

// A run of every length from 1 to `longest`, each of its own byte value
// after a different one: copies of every length from 3 to 258 at distance
// 1, and longer runs split at 258.
byte_vec runs_of_every_length(size_t longest)
{
    byte_vec v;
    for (size_t len = 1; len <= longest; len++)
        v.insert(v.end(), len, static_cast<unsigned char>(len % 2 == 0 ? 'a' : 'b'));
    return v;
}

byte_vec joined(std::initializer_list<byte_vec> parts)
{
    byte_vec v;
    for (const byte_vec &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

struct edge_case {
    const char *name;
    byte_vec data;
    size_t max_size; // what a working encoder stays within
};

std::vector<edge_case> edge_cases()
{
    std::mt19937 rng(1);
    const byte_vec window = random_bytes(32768, rng);
    const byte_vec past_window = random_bytes(32769, rng);
    byte_vec all_values;
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < 512; i++)
            all_values.push_back(static_cast<unsigned char>(i < 256 ? i : 511 - i));
    const byte_vec text = page_content(300000, rng);
    const byte_vec noise = random_bytes(100000, rng);
    const byte_vec deep_literals = deep_literal_code(rng);
    const byte_vec deep_codelens = deep_codelen_code(rng);
    const byte_vec run(1 << 20, 'x');
    const byte_vec random = random_bytes(100000, rng);

    return {
        {"empty", {}, zlib_bound(0)},
        {"one byte", {'x'}, zlib_bound(1)},
        {"byte 0", {0}, zlib_bound(1)},
        {"byte 255", {255}, zlib_bound(1)},
        {"three equal bytes", {7, 7, 7}, zlib_bound(3)},
        // Stored blocks: within a tenth of a percent of the input.
        {"random", random, random.size() + random.size() / 1000 + 16},
        // Copies of 258 at distance 1 in a block of their own code: about
        // two bits each.
        {"one byte repeated 1 MiB", run, 2000},
        {"runs of every length to 600", runs_of_every_length(600), zlib_bound(600 * 601 / 2)},
        // The second copy lies exactly at the farthest distance.
        {"copy 32768 bytes back", joined({window, window}), window.size() + 1024},
        // One byte farther than any distance can reach: no copy is possible.
        {"copy 32769 bytes back",
         joined({past_window, byte_vec(past_window.begin(), past_window.begin() + 1000)}),
         zlib_bound(past_window.size() + 1000)},
        // Many blocks, and stored blocks between coded ones at any bit.
        {"text, random, text", joined({text, noise, text}), zlib_bound(700000)},
        {"all 256 byte values", all_values, zlib_bound(all_values.size())},
        // Codes limited to 15 and 7 bits.
        {"literals whose code would be 17 bits deep", deep_literals, deep_literals.size()},
        {"code lengths whose code would be 8 bits deep", deep_codelens, deep_codelens.size()},
    };
}

TEST(Deflate, EdgeCases)
{
    for (const edge_case &c : edge_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(!c.data.empty() || c.name == std::string("empty")) << "no test data";
        EXPECT_LE(expect_round_trip(c.data), c.max_size);
    }
}

// Every length up to a few hundred bytes, so that the end of the input falls
// at every place relative to a match, a hash and a word-sized comparison.
TEST(Deflate, EveryShortLength)
{
    std::mt19937 rng(2);
    const byte_vec text = page_content(400, rng);
    const byte_vec random = random_bytes(400, rng);
    const byte_vec runs = runs_of_every_length(30);
    for (const byte_vec *data : {&text, &random, &runs}) {
        for (size_t n = 0; n <= 400 && n <= data->size(); n++) {
            SCOPED_TRACE(testing::Message() << "length " << n);
            expect_round_trip(byte_vec(data->begin(), data->begin() + static_cast<long>(n)));
        }
    }
}

// A block of literals ends when its symbols (16384) are used up: random data
// of sizes that leave the last block full, empty or holding one byte.
TEST(Deflate, SizesAroundBlockLimits)
{
    std::mt19937 rng(3);
    for (const size_t n : {16383, 16384, 16385, 32767, 32768, 32769}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        const byte_vec random = random_bytes(n, rng);
        EXPECT_LE(expect_round_trip(random), n + n / 1000 + 16);
        expect_round_trip(page_content(n, rng));
    }
}

TEST(Deflate, NoLargerThanZlibLevel1OnPageContent)
{
    std::mt19937 rng(4);
    for (const size_t n : {2000, 20000, 200000}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        const byte_vec text = page_content(n, rng);
        EXPECT_LE(expect_round_trip(text), zlib_level1_size(text));
    }
}

// A block smaller than zlib_bound is refused before anything is written.
// A stream written in pieces decodes, with either decoder, to the pieces
// one after another, each piece written within its bound.
TEST(Deflate, PiecesMakeOneStream)
{
    std::mt19937 rng(28);
    const std::vector<std::vector<byte_vec>> cases = {
        {page_content(5000, rng)},
        {page_content(100, rng), byte_vec(1, 'x'), random_bytes(70000, rng),
         page_content(300000, rng)},
        {byte_vec(200000, ' '), byte_vec(200000, ' ')},
        {},
    };
    for (const auto &pieces : cases) {
        byte_vec joined, z(2);
        zlib_pieces state;
        ASSERT_EQ(zlib_start(z), 2u);
        for (const byte_vec &piece : pieces) {
            joined.insert(joined.end(), piece.begin(), piece.end());
            size_t at = z.size(), bound = zlib_piece_bound(piece.size());
            z.resize(at + bound);
            size_t n = zlib_piece(piece, std::span(z.data() + at, bound), state);
            EXPECT_GT(n, 0u);
            EXPECT_LE(n, bound);
            z.resize(at + n);
        }
        size_t at = z.size();
        z.resize(at + 6);
        z.resize(at + zlib_finish(std::span(z.data() + at, 6), state));
        std::optional<byte_vec> by_zlib = zlib_inflate(z, joined.size());
        ASSERT_TRUE(by_zlib.has_value()) << pieces.size() << " pieces: zlib refuses the stream";
        EXPECT_TRUE(*by_zlib == joined);
        std::optional<byte_vec> by_library = library_inflate(z, joined.size());
        ASSERT_TRUE(by_library.has_value()) << pieces.size() << " pieces";
        EXPECT_TRUE(*by_library == joined);
    }
}

TEST(Deflate, RefusesTooSmallOutput)
{
    std::mt19937 rng(5);
    const byte_vec in = random_bytes(1000, rng);
    byte_vec out(zlib_bound(in.size()), 0xa5);
    EXPECT_EQ(zlib_compress(in, std::span(out.data(), out.size() - 1)), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == 0xa5; }));
}

// The fastest setting, which the output's object streams use, gives streams
// that both decoders read back, within a fifth of the default's size where
// there is something to compress.
TEST(Deflate, FastestRoundTripsNearTheDefault)
{
    std::mt19937 rng(7);
    std::string links;
    for (int i = 0; links.size() < 200000; i++)
        links += "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(72 + i % 400) + ".52 " +
                 std::to_string(100 + i % 613) + ".1 " + std::to_string(132 + i % 389) +
                 ".07 111.96] /Border [0 0 0] /Dest [" + std::to_string(3 + 6 * (i % 997)) +
                 " 0 R /XYZ 43.77 788.99 null] >>\n";
    struct row {
        const char *name;
        byte_vec in;
        bool compressible;
    };
    const row rows[] = {
        {"empty", {}, false},
        {"one byte", {'x'}, false},
        {"a run", byte_vec(100000, 'a'), true},
        {"random", random_bytes(70000, rng), false},
        {"page content", page_content(300000, rng), true},
        {"link objects", byte_vec(links.begin(), links.end()), true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const size_t fastest = expect_round_trip(r.in, deflate_speed::fastest);
        const size_t normal = expect_round_trip(r.in);
        if (r.compressible) {
            EXPECT_LE(fastest, normal * 6 / 5) << fastest << " against " << normal;
        }
    }
}

// Calls on several threads at once give what one call alone gives.
TEST(Deflate, ConcurrentCallsAgree)
{
    std::mt19937 rng(6);
    std::vector<byte_vec> inputs;
    for (int i = 0; i < 8; i++)
        inputs.push_back(i % 2 ? page_content(100000 + 1000 * i, rng) : random_bytes(50000, rng));
    std::vector<byte_vec> alone;
    for (const byte_vec &in : inputs)
        alone.push_back(compress(in));
    std::vector<byte_vec> together(inputs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); i++)
        threads.emplace_back([&, i] {
            for (int r = 0; r < 5; r++) {
                byte_vec out(zlib_bound(inputs[i].size()));
                out.resize(zlib_compress(inputs[i], out));
                if (r == 0 || out != together[i])
                    together[i] = std::move(out);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < inputs.size(); i++)
        EXPECT_TRUE(together[i] == alone[i]) << "input " << i;
}

// ---------------------------------------------------------------------------
// The corpus: every Flate stream of every document, decoded with zlib,
// comes back through both decoders; on page content the total stays within
// zlib level 1's.

byte_vec zlib_inflate_unknown(const unsigned char *p, size_t n)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return {};
    byte_vec out;
    unsigned char chunk[65536];
    zs.next_in = const_cast<unsigned char *>(p);
    zs.avail_in = static_cast<uInt>(n);
    int rc;
    do {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (rc == Z_OK && out.size() < (64u << 20));
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : byte_vec{};
}

// Text with the operators of page descriptions and none of the markers of
// the other text streams (object streams, CMaps, metadata, font programs).
bool is_page_content(const byte_vec &v)
{
    const size_t printable =
        static_cast<size_t>(std::count_if(v.begin(), v.end(), [](unsigned char c) {
            return (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t';
        }));
    if (printable * 10 < v.size() * 9)
        return false;
    const std::string s(v.begin(), v.end());
    for (const char *other : {"/Type", "begincmap", "<?xpacket", "%!", "eexec"})
        if (s.find(other) != std::string::npos)
            return false;
    for (const char *op : {"BT", " Tf", " cm", " re", " Do"})
        if (s.find(op) != std::string::npos)
            return true;
    return false;
}

TEST(CorpusDeflate, EveryStreamRoundTrips)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(corpus_dir, ec))
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir;
    std::sort(files.begin(), files.end());

    size_t streams = 0, content_ours = 0, content_zlib1 = 0;
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream f(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
        for (size_t pos = 0; (pos = file.find("stream", pos)) != std::string::npos;) {
            const size_t start = pos + 6 + (file.compare(pos + 6, 2, "\r\n") == 0 ? 2 : 1);
            const size_t end = file.find("endstream", start);
            if (end == std::string::npos)
                break;
            pos = end + 9;
            const byte_vec plain = zlib_inflate_unknown(
                reinterpret_cast<const unsigned char *>(file.data() + start), end - start);
            if (plain.empty())
                continue;
            streams++;
            const size_t ours = expect_round_trip(plain);
            if (is_page_content(plain)) {
                content_ours += ours;
                content_zlib1 += zlib_level1_size(plain);
            }
            if (testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(streams, 1000u);
    EXPECT_LE(content_ours, content_zlib1);
}

} // namespace
