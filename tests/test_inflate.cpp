// SPDX-License-Identifier: Apache-2.0
#include "codec/inflate.h"
#include "hard_limits.h"
#include "test_helpers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

// Statuses by name in failure messages.
static std::ostream &operator<<(std::ostream &os, inflate_status s)
{
    switch (s) {
    case inflate_status::done:
        return os << "done";
    case inflate_status::no_room:
        return os << "no_room";
    case inflate_status::ended_early:
        return os << "ended_early";
    case inflate_status::bad_data:
        return os << "bad_data";
    case inflate_status::need_input:
        return os << "need_input";
    }
    return os << "status " << static_cast<int>(s);
}

namespace
{

using byte_vec = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// A plain decoder that reads codes a bit at a time from count-and-symbol
// tables, the way RFC 1951 describes canonical codes. The table-driven
// decoder must agree with it on every input, valid or not.

namespace ref
{

struct out_of_input {
};

struct state {
    const unsigned char *in;
    size_t len;
    size_t pos = 0;
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    unsigned char *out;
    size_t cap;
    size_t written = 0;
};

uint32_t bits(state &s, int need)
{
    uint32_t v = s.bitbuf;
    while (s.bitcnt < need) {
        if (s.pos == s.len)
            throw out_of_input{};
        v |= uint32_t{s.in[s.pos++]} << s.bitcnt;
        s.bitcnt += 8;
    }
    s.bitbuf = v >> need;
    s.bitcnt -= need;
    return v & ((1u << need) - 1);
}

struct table {
    int count[16];
    int symbol[288];
};

int construct(table &t, const int *lengths, int n)
{
    std::fill(std::begin(t.count), std::end(t.count), 0);
    for (int s = 0; s < n; s++)
        t.count[lengths[s]]++;
    if (t.count[0] == n)
        return 0;
    int left = 1;
    for (int len = 1; len < 16; len++) {
        left = 2 * left - t.count[len];
        if (left < 0)
            return left;
    }
    int offs[16] = {0};
    for (int len = 1; len < 15; len++)
        offs[len + 1] = offs[len] + t.count[len];
    for (int s = 0; s < n; s++)
        if (lengths[s] != 0)
            t.symbol[offs[lengths[s]]++] = s;
    return left;
}

int decode(state &s, const table &t)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
        code |= static_cast<int>(bits(s, 1));
        const int count = t.count[len];
        if (code - count < first)
            return t.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

const int lens[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dists[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int dext[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum { end_of_block = 0, full = 1, malformed = -1 };

int codes(state &s, const table &lt, const table &dt)
{
    for (;;) {
        int sym = decode(s, lt);
        if (sym < 0)
            return malformed;
        if (sym < 256) {
            if (s.written == s.cap)
                return full;
            s.out[s.written++] = static_cast<unsigned char>(sym);
        } else if (sym == 256) {
            return end_of_block;
        } else {
            sym -= 257;
            if (sym >= 29)
                return malformed;
            const size_t len = static_cast<size_t>(lens[sym]) + bits(s, lext[sym]);
            const int dsym = decode(s, dt);
            if (dsym < 0)
                return malformed;
            const size_t dist = static_cast<size_t>(dists[dsym]) + bits(s, dext[dsym]);
            if (dist > s.written)
                return malformed;
            if (s.written + len > s.cap)
                return full;
            for (size_t i = 0; i < len; i++, s.written++)
                s.out[s.written] = s.out[s.written - dist];
        }
    }
}

int stored(state &s)
{
    s.bitbuf = 0;
    s.bitcnt = 0;
    if (s.len - s.pos < 4)
        throw out_of_input{};
    const unsigned len = s.in[s.pos] | s.in[s.pos + 1] << 8;
    if (s.in[s.pos + 2] != (~len & 0xff) || s.in[s.pos + 3] != ((~len >> 8) & 0xff))
        return malformed;
    s.pos += 4;
    // What fits of the block is kept.
    const size_t have = std::min<size_t>(len, s.len - s.pos);
    const size_t fits = std::min(have, s.cap - s.written);
    if (fits != 0)
        std::memcpy(s.out + s.written, s.in + s.pos, fits);
    s.pos += fits;
    s.written += fits;
    if (fits < have)
        return full;
    if (have < len)
        throw out_of_input{};
    return end_of_block;
}

int fixed(state &s)
{
    table lt, dt;
    int lengths[288];
    for (int i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    construct(lt, lengths, 288);
    for (int i = 0; i < 30; i++)
        lengths[i] = 5;
    construct(dt, lengths, 30);
    return codes(s, lt, dt);
}

int dynamic(state &s)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(bits(s, 5)) + 257;
    const int ndist = static_cast<int>(bits(s, 5)) + 1;
    const int ncode = static_cast<int>(bits(s, 4)) + 4;
    if (nlen > 286 || ndist > 30)
        return malformed;
    int lengths[316] = {0};
    for (int i = 0; i < ncode; i++)
        lengths[order[i]] = static_cast<int>(bits(s, 3));
    table lt, dt;
    if (construct(lt, lengths, 19) != 0)
        return malformed;
    int index = 0;
    while (index < nlen + ndist) {
        int sym = decode(s, lt);
        if (sym < 0)
            return malformed;
        if (sym < 16) {
            lengths[index++] = sym;
            continue;
        }
        int len = 0;
        int rep;
        if (sym == 16) {
            if (index == 0)
                return malformed;
            len = lengths[index - 1];
            rep = 3 + static_cast<int>(bits(s, 2));
        } else if (sym == 17) {
            rep = 3 + static_cast<int>(bits(s, 3));
        } else {
            rep = 11 + static_cast<int>(bits(s, 7));
        }
        if (index + rep > nlen + ndist)
            return malformed;
        while (rep--)
            lengths[index++] = len;
    }
    if (lengths[256] == 0)
        return malformed;
    int left = construct(lt, lengths, nlen);
    if (left < 0 || (left > 0 && nlen != lt.count[0] + lt.count[1]))
        return malformed;
    left = construct(dt, lengths + nlen, ndist);
    if (left < 0 || (left > 0 && ndist != dt.count[0] + dt.count[1]))
        return malformed;
    return codes(s, lt, dt);
}

// The status and output of a whole decoding, as the decoder under test
// reports them.
inflate_result decode_all(const byte_vec &src, unsigned char *dst, size_t cap)
{
    if (src.size() < 2 || (src[0] & 15) != 8 || (src[1] & 0x20))
        return {inflate_status::bad_data, 0};
    state s{src.data() + 2,
            src.size() - 2,
            0,
            0,
            0,
            dst,
            std::min<size_t>(cap, max_inflate_capacity),
            0};
    try {
        int last;
        do {
            last = static_cast<int>(bits(s, 1));
            const uint32_t type = bits(s, 2);
            const int r = type == 0   ? stored(s)
                          : type == 1 ? fixed(s)
                          : type == 2 ? dynamic(s)
                                      : malformed;
            if (r == full)
                return {inflate_status::no_room, s.written};
            if (r == malformed)
                return {inflate_status::bad_data, s.written};
        } while (!last);
    } catch (out_of_input &) {
        return {inflate_status::ended_early, s.written};
    }
    return {inflate_status::done, s.written};
}

} // namespace ref

// ---------------------------------------------------------------------------
// Helpers

struct decoded {
    inflate_status status;
    uint64_t produced;
    byte_vec out; // the first produced bytes of the block
};

decoded run_inflate(const byte_vec &src, size_t cap)
{
    byte_vec dst(cap);
    const inflate_result r = ::inflate(src, dst);
    dst.resize(std::min<uint64_t>(r.produced, cap));
    return {r.status, r.produced, dst};
}

decoded run_reference(const byte_vec &src, size_t cap)
{
    byte_vec dst(cap);
    const inflate_result r = ref::decode_all(src, dst.data(), cap);
    dst.resize(r.produced);
    return {r.status, r.produced, dst};
}

bool is_prefix(const byte_vec &part, const byte_vec &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Compresses data with zlib; the input is fed in pieces of `chunk` bytes
// with `flush` between them and the level and strategy switched at each.
struct deflate_params {
    int level = 6;
    int window_bits = 15;
    int mem_level = 8;
    int strategy = Z_DEFAULT_STRATEGY;
    size_t chunk = 0; // 0: all at once
    int flush = Z_NO_FLUSH;
};

byte_vec zlib_compress(const byte_vec &data, const deflate_params &p, std::mt19937 *rng = nullptr)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, p.level, Z_DEFLATED, p.window_bits, p.mem_level, p.strategy), Z_OK);
    byte_vec out(deflateBound(&zs, data.size()) * 2 + 1024);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    const size_t chunk = p.chunk ? p.chunk : std::max<size_t>(data.size(), 1);
    for (;;) {
        const size_t n = std::min(chunk, data.size() - pos);
        zs.next_in = const_cast<unsigned char *>(data.data() + pos);
        zs.avail_in = static_cast<uInt>(n);
        pos += n;
        const bool last = pos == data.size();
        const int rc = deflate(&zs, last ? Z_FINISH : p.flush);
        if (last) {
            EXPECT_EQ(rc, Z_STREAM_END);
            break;
        }
        if (rng && p.chunk) {
            const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
            deflateParams(&zs, static_cast<int>((*rng)() % 10), strategies[(*rng)() % 5]);
        }
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Test data of several kinds.
enum class kind { text, random, skewed, runs, periods, image, zeros, mixed };

byte_vec make_data(kind k, size_t n, std::mt19937 &rng)
{
    static const char *const words[] = {
        "the ",   "stream ",    "page ", "of ", "BT ",          "ET ",  "0 0 Td ", "/F1 12 Tf ",
        "re f\n", "q 1 0 0 1 ", "cm ",   "Q\n", "(Hello) Tj\n", "and ", "zlib ",   "inflate "};
    byte_vec v;
    v.reserve(n);
    switch (k) {
    case kind::text:
        while (v.size() < n) {
            const char *w = words[rng() % std::size(words)];
            v.insert(v.end(), w, w + std::strlen(w));
            if (rng() % 7 == 0) {
                const std::string num =
                    std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) + " ";
                v.insert(v.end(), num.begin(), num.end());
            }
        }
        break;
    case kind::random:
        while (v.size() < n)
            v.push_back(static_cast<unsigned char>(rng()));
        break;
    case kind::skewed: {
        // Geometric byte frequencies: codes of up to 15 bits.
        std::geometric_distribution<int> g(0.45);
        while (v.size() < n)
            v.push_back(static_cast<unsigned char>(rng() % 64 == 0 ? rng() : g(rng) % 256));
        break;
    }
    case kind::runs:
        while (v.size() < n)
            v.insert(v.end(), 1 + rng() % 700, static_cast<unsigned char>(rng() % 4));
        break;
    case kind::periods:
        while (v.size() < n) {
            const size_t period = 1 + rng() % 20;
            const size_t start = v.size();
            for (size_t i = 0; i < period; i++)
                v.push_back(static_cast<unsigned char>(rng()));
            const size_t reps = rng() % 300;
            for (size_t i = 0; i < reps * period; i++)
                v.push_back(v[start + i]);
        }
        break;
    case kind::image:
        for (size_t i = 0; v.size() < n; i++)
            v.push_back(static_cast<unsigned char>((i % 300) / 3 + (i / 900) % 50 + rng() % 6));
        break;
    case kind::zeros:
        v.resize(n);
        break;
    case kind::mixed:
        while (v.size() < n) {
            const byte_vec part = make_data(static_cast<kind>(rng() % 7), 1 + rng() % 5000, rng);
            v.insert(v.end(), part.begin(), part.end());
        }
        break;
    }
    v.resize(n);
    return v;
}

// ---------------------------------------------------------------------------
// Hand-made streams. Deflate bits are read lowest first; the comments give
// the blocks in order.

struct edge_case {
    const char *name;
    std::string hex;
    uint64_t cap;
    inflate_status status;
    std::string output; // the bytes produced
};

constexpr auto done = inflate_status::done;
constexpr auto no_room = inflate_status::no_room;
constexpr auto ended_early = inflate_status::ended_early;
constexpr auto bad_data = inflate_status::bad_data;

const uint64_t big = max_inflate_capacity;

std::vector<edge_case> edge_cases()
{
    return {
        // Header and output block.
        {"empty stored block", "789c010000ffff", 16, done, ""},
        {"adler-32 trailer", "789c010000ffff00000001", 16, done, ""},
        {"wrong adler-32", "789c010000ffffdeadbeef", 16, done, ""},
        {"bytes after the trailer", "789c010000ffff00000001ffffff", 16, done, ""},
        {"wrong header check value", "7800010000ffff", 16, done, ""},
        {"no input", "", 16, bad_data, ""},
        {"one header byte", "78", 16, bad_data, ""},
        {"method 9", "799c010000ffff", 16, bad_data, ""},
        {"method 15", "7f9c010000ffff", 16, bad_data, ""},
        {"preset dictionary", "7820010000ffff", 16, bad_data, ""},
        {"bad header before good data", "7920010300fcff616263", 16, bad_data, ""},
        {"block of 2^30", "789c010000ffff", big, done, ""},
        {"block of 2^30 + 1", "789c010000ffff", big + 1, done, ""},
        {"empty stored block into an empty block", "1819010000ffff00000001", 0, done, ""},
        // Output room: "abc" stored, "abc" in fixed codes, and 'a' plus a
        // copy of 258 at distance 1. What fits before the symbol that does
        // not is kept, and what fits of a stored block.
        {"stored fills the block", "7801010300fcff616263", 3, done, "abc"},
        {"stored one byte too many", "7801010300fcff616263", 2, no_room, "ab"},
        {"literals fill the block", "78014b4c4a0600024d0127", 3, done, "abc"},
        {"literals one byte too many", "78014b4c4a0600024d0127", 2, no_room, "ab"},
        {"copy of 258 at distance 1", "78014b1c0500", 259, done, std::string(259, 'a')},
        {"copy one byte too long", "78014b1c0500", 258, no_room, "a"},
        {"literal after a full block", "7801000200fdff61624b0600", 2, no_room, "ab"},
        {"stored then fixed", "7801000200fdff61624b0600", 3, done, "abc"},
        // Input that ends early: the bytes before the cut are kept.
        {"header only", "789c", 16, ended_early, ""},
        {"stored length cut", "7801010300", 16, ended_early, ""},
        {"stored data cut", "7801010300fcff6162", 16, ended_early, "ab"},
        {"cut inside the second stored block", "7801000200fdff6162010300fcff6364", 16, ended_early,
         "abcd"},
        {"non-final block then end", "7801000100feff61", 16, ended_early, "a"},
        {"fixed block cut inside a code", "78014b04", 16, ended_early, "a"},
        {"fixed block cut after three literals", "7801cb48cdc9", 16, ended_early, "hel"},
        // Malformed data: decoding stops with the bytes before it.
        {"type 3 after two blocks", "7801000100feff61000100feff6207", 16, bad_data, "ab"},
        {"non-final type 3", "7801000100feff6106", 16, bad_data, "a"},
        {"stored length complement wrong", "7801000100feff61010100fefe62", 16, bad_data, "a"},
        {"distance before the first byte", "78014b044200", 16, bad_data, "a"},
        {"length symbol 286", "78014b1c03000000", 16, bad_data, "a"},
        {"length symbol 287", "78014b1c07000000", 16, bad_data, "a"},
        // Fixed distance code 30 matches nothing: malformed after 15 bits,
        // out of input when the stream ends before them.
        {"distance code 30", "78014b043e0000", 16, bad_data, "a"},
        {"distance code 30 near the end", "78014b043e", 16, ended_early, "a"},
        // Dynamic blocks (after a stored "x" where the block is bad).
        {"single distance code of length 1", "78010dc001010000008090adfe9f2816", 16, done, "aaaa"},
        {"unused distance bit of a single code", "78010dc001010000008090adfe9f280e0000", 16,
         bad_data, "a"},
        {"single literal/length code", "7801000100feff780dc0010500000000a0ffaf03", 16, done, "x"},
        {"unused bit of a single literal/length code",
         "7801000100feff780dc0010500000000a0ffaf230000", 16, bad_data, "x"},
        {"unused bit of a single code near the end", "7801000100feff780dc0010500000000a0ffaf23", 16,
         ended_early, "x"},
        {"incomplete literal/length code", "7801000100feff780dc001010000008090adfd3f5110", 16,
         bad_data, "x"},
        {"over-subscribed literal/length code", "7801000100feff780dc08100000000009056ff13000000",
         16, bad_data, "x"},
        {"incomplete distance code", "7801000100feff780dc201010000008090adfe9fa84a", 16, bad_data,
         "x"},
        {"no distance codes, none used", "78010dc08105000000c0a05bfbff898d00", 16, done, "a"},
        {"no distance codes, one used", "78010dc08105000000c0a05bfbff898d010000", 16, bad_data,
         "a"},
        {"no distance codes, one used near the end", "78010dc08105000000c0a05bfbff898d01", 16,
         ended_early, "a"},
        {"no end-of-block code", "7801000100feff780dc001010000008090adfa7f220000", 16, bad_data,
         "x"},
        {"code-length code over-subscribed", "7801000100feff780dc08100000000401000000000", 16,
         bad_data, "x"},
        {"code-length code incomplete", "7801000100feff780dc08100000000c02000000000", 16, bad_data,
         "x"},
        {"code-length code empty", "7801000100feff780d00000000000000", 16, bad_data, "x"},
        {"code-length code empty near the end", "7801000100feff780d000000", 16, ended_early, "x"},
        {"repeat at the start", "7801000100feff780dc0030000000080200000000000", 16, bad_data, "x"},
        {"repeat past the count", "7801000100feff780dc0810000000080207f7f7f00000000", 16, bad_data,
         "x"},
        {"287 literal/length codes", "7801000100feff78f5c08100000000802000000000", 16, bad_data,
         "x"},
        {"31 distance codes", "7801000100feff780dde8100000000802000000000", 16, bad_data, "x"},
    };
}

// An output block of max_inflate_capacity + 1 bytes that the system backs
// with memory only where it is written.
std::span<unsigned char> huge_block()
{
    static const std::span<unsigned char> block = [] {
        const size_t n = max_inflate_capacity + 1;
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? std::span<unsigned char>()
                               : std::span<unsigned char>(static_cast<unsigned char *>(p), n);
    }();
    return block;
}

TEST(Inflate, EdgeCases)
{
    for (const edge_case &c : edge_cases()) {
        SCOPED_TRACE(c.name);
        const byte_vec src = from_hex<byte_vec>(c.hex);
        // A block of exactly the capacity, so that a write past it shows.
        byte_vec small(c.cap <= 4096 ? c.cap : 0);
        std::span<unsigned char> dst = small;
        if (c.cap > 4096) {
            ASSERT_GE(huge_block().size(), c.cap);
            dst = huge_block().first(c.cap);
        }
        const inflate_result r = ::inflate(src, dst);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(r.produced, c.output.size());
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + static_cast<long>(r.produced)), c.output);
        if (c.cap <= 4096) {
            const decoded ref = run_reference(src, c.cap);
            EXPECT_EQ(ref.status, c.status);
            EXPECT_EQ(ref.produced, c.output.size());
        }
    }
}

TEST(Inflate, EmptySpans)
{
    const byte_vec empty_stream = from_hex<byte_vec>("789c010000ffff");
    const byte_vec abc = from_hex<byte_vec>("7801010300fcff616263");
    const inflate_result no_input = ::inflate(bytes{}, std::span<unsigned char>{});
    EXPECT_EQ(no_input.status, bad_data);
    EXPECT_EQ(no_input.produced, 0u);
    // An empty output block may have no storage at all.
    const inflate_result nothing = ::inflate(empty_stream, std::span<unsigned char>{});
    EXPECT_EQ(nothing.status, done);
    EXPECT_EQ(nothing.produced, 0u);
    const inflate_result full = ::inflate(abc, std::span<unsigned char>{});
    EXPECT_EQ(full.status, no_room);
    EXPECT_EQ(full.produced, 0u);
}

// Every level, strategy and window size, with flushes and parameter changes
// inside the stream: exact output into a block of exactly its size or more,
// no room in one byte less, and any cut before the end of the final block
// ending early, each with a prefix of the output.
TEST(Inflate, MatchesZlib)
{
    std::mt19937 rng(1);
    const size_t sizes[] = {0, 1, 2, 3, 17, 258, 259, 1000, 4096, 33000, 70000, 200000};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int flushes[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
    for (int k = 0; k <= static_cast<int>(kind::mixed); k++) {
        for (const size_t n : sizes) {
            const byte_vec data = make_data(static_cast<kind>(k), n, rng);
            for (int variant = 0; variant < 8; variant++) {
                deflate_params p;
                p.level = static_cast<int>(rng() % 10);
                p.strategy = strategies[rng() % 5];
                p.window_bits = variant % 3 == 0 ? 9 : variant % 3 == 1 ? 15 : 10 + rng() % 5;
                p.mem_level = 1 + static_cast<int>(rng() % 9);
                if (variant >= 5 && n > 0) {
                    p.chunk = 1 + rng() % std::max<size_t>(n / 3, 1);
                    p.flush = variant == 5 ? Z_NO_FLUSH : flushes[rng() % 4];
                }
                const byte_vec z = zlib_compress(data, p, &rng);
                SCOPED_TRACE(testing::Message()
                             << "kind " << k << " size " << n << " level " << p.level
                             << " strategy " << p.strategy << " window " << p.window_bits
                             << " chunk " << p.chunk << " flush " << p.flush);

                const decoded exact = run_inflate(z, n);
                ASSERT_EQ(exact.status, done);
                ASSERT_EQ(exact.produced, n);
                ASSERT_TRUE(exact.out == data);
                const decoded roomy = run_inflate(z, n + 1000);
                ASSERT_EQ(roomy.status, done);
                ASSERT_TRUE(roomy.out == data);
                // Bytes after the stream are ignored; they also keep the end of
                // the output away from the end of the input.
                byte_vec padded = z;
                padded.insert(padded.end(), 40, 0x5a);
                const decoded with_tail = run_inflate(padded, n);
                ASSERT_EQ(with_tail.status, done);
                ASSERT_TRUE(with_tail.out == data);
                if (n > 0) {
                    for (const byte_vec *src : {&z, static_cast<const byte_vec *>(&padded)}) {
                        const decoded tight = run_inflate(*src, n - 1);
                        EXPECT_EQ(tight.status, no_room);
                        EXPECT_TRUE(is_prefix(tight.out, data));
                    }
                }

                // Without the Adler-32 trailer the stream still decodes; any
                // shorter cut lands inside the final block or before it (or
                // inside the header, which is bad data).
                const size_t deflate_end = z.size() - 4;
                const decoded no_trailer =
                    run_inflate(byte_vec(z.begin(), z.begin() + static_cast<long>(deflate_end)), n);
                EXPECT_EQ(no_trailer.status, done);
                EXPECT_TRUE(no_trailer.out == data);
                std::vector<size_t> cuts;
                if (deflate_end <= 300) {
                    for (size_t c = 0; c < deflate_end; c++)
                        cuts.push_back(c);
                } else {
                    const size_t m = n > 50000 ? 6 : 30;
                    for (size_t c = deflate_end - m; c < deflate_end; c++)
                        cuts.push_back(c);
                    for (size_t i = 0; i < m; i++)
                        cuts.push_back(rng() % deflate_end);
                }
                for (const size_t c : cuts) {
                    const byte_vec cut(z.begin(), z.begin() + static_cast<long>(c));
                    const decoded d = run_inflate(cut, n + 1000);
                    ASSERT_EQ(d.status, c < 2 ? bad_data : ended_early)
                        << "cut at " << c << " of " << z.size();
                    ASSERT_TRUE(is_prefix(d.out, data)) << "cut at " << c << " of " << z.size();
                }
            }
        }
    }
}

void expect_same_as_reference(const byte_vec &src, size_t cap)
{
    const decoded fast = run_inflate(src, cap);
    const decoded slow = run_reference(src, cap);
    ASSERT_EQ(fast.status, slow.status);
    ASSERT_EQ(fast.produced, slow.produced);
    ASSERT_TRUE(fast.out == slow.out);
}

// Damaged zlib streams: bit flips, overwritten and cut bytes, with blocks of
// many sizes around the output's true length.
TEST(Inflate, DamagedStreamsMatchReference)
{
    std::mt19937 rng(2);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int iter = 0; iter < 3000; iter++) {
        const auto k = static_cast<kind>(rng() % 8);
        const size_t n = rng() % 4 == 0 ? rng() % 40000 : rng() % 2000;
        const byte_vec data = make_data(k, n, rng);
        deflate_params p;
        p.level = static_cast<int>(rng() % 10);
        p.strategy = strategies[rng() % 5];
        p.window_bits = 9 + static_cast<int>(rng() % 7);
        byte_vec z = zlib_compress(data, p);

        switch (rng() % 5) {
        case 0: // a few bit flips
            for (int i = 0, m = 1 + rng() % 3; i < m; i++)
                z[2 + rng() % (z.size() - 2)] ^= static_cast<unsigned char>(1u << (rng() % 8));
            break;
        case 1: // one byte replaced, near the start where the code tables are
            z[2 + rng() % std::min<size_t>(z.size() - 2, 60)] = static_cast<unsigned char>(rng());
            break;
        case 2: { // a run of random bytes
            const size_t at = 2 + rng() % (z.size() - 2);
            for (size_t i = at; i < std::min(z.size(), at + 1 + rng() % 16); i++)
                z[i] = static_cast<unsigned char>(rng());
            break;
        }
        case 3: // cut anywhere
            z.resize(rng() % (z.size() + 1));
            break;
        case 4: // flip and cut
            z[2 + rng() % (z.size() - 2)] ^= static_cast<unsigned char>(1u << (rng() % 8));
            z.resize(2 + rng() % (z.size() - 1));
            break;
        }
        SCOPED_TRACE(testing::Message() << "iteration " << iter);
        const size_t caps[] = {n, n + 300, n / 2, n ? n - 1 : 0, rng() % (n + 600)};
        for (const size_t cap : caps)
            expect_same_as_reference(z, cap);
    }
}

// Random bytes behind a header: mostly malformed block headers and code
// tables; the block type bits are forced now and then so that random dynamic
// code tables are built.
TEST(Inflate, RandomStreamsMatchReference)
{
    std::mt19937 rng(3);
    for (int iter = 0; iter < 20000; iter++) {
        byte_vec z = {0x78, 0x9c};
        const size_t n = 1 + rng() % 400;
        for (size_t i = 0; i < n; i++)
            z.push_back(static_cast<unsigned char>(rng()));
        if (iter % 2 == 0)
            z[2] = static_cast<unsigned char>((z[2] & ~6u) | 4u); // dynamic block
        SCOPED_TRACE(testing::Message() << "iteration " << iter);
        expect_same_as_reference(z, rng() % 2 ? 1u << 16 : rng() % 600);
    }
}

// Fixed-code streams decoded in turn give what each gives alone: the shared
// fixed tables are not changed by use.
TEST(Inflate, FixedTablesReused)
{
    std::mt19937 rng(4);
    deflate_params p;
    p.strategy = Z_FIXED;
    const byte_vec a = make_data(kind::text, 5000, rng);
    const byte_vec b = make_data(kind::image, 5000, rng);
    const byte_vec za = zlib_compress(a, p), zb = zlib_compress(b, p);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(run_inflate(za, a.size()).out == a);
        EXPECT_TRUE(run_inflate(zb, b.size()).out == b);
    }
}

} // namespace

namespace
{

// Decodes z with inflate_some, offering in_piece more input bytes after the
// ones left over whenever the decoder asks, and out_room bytes of room after
// a window that slides as a consumer's would, keeping the last 32 KiB.
decoded run_in_pieces(const byte_vec &z, size_t in_piece, size_t out_room)
{
    inflate_stream stream;
    byte_vec result;
    constexpr size_t window = 32768, slide_at = 3 * window;
    byte_vec out(slide_at + out_room);
    size_t out_pos = 0, in_pos = 0, offered = std::min(z.size(), in_piece);
    for (size_t calls = 0; calls < 100 * (z.size() + 1) + 10 * result.size() + 1000; calls++) {
        const bool last = offered == z.size();
        const inflate_piece p =
            inflate_some(stream, bytes(z.data() + in_pos, offered - in_pos), last,
                         std::span(out).first(out_pos + out_room), out_pos);
        EXPECT_LE(p.consumed, offered - in_pos);
        EXPECT_LE(p.produced, out_room);
        result.insert(result.end(), out.begin() + static_cast<long>(out_pos),
                      out.begin() + static_cast<long>(out_pos + p.produced));
        out_pos += p.produced;
        in_pos += p.consumed;
        if (out_pos > slide_at - window) {
            std::memmove(out.data(), out.data() + out_pos - window, window);
            out_pos = window;
        }
        if (p.status == inflate_status::need_input) {
            EXPECT_FALSE(last);
            offered = std::min(z.size(), offered + in_piece);
        } else if (p.status != inflate_status::no_room) {
            return {p.status, result.size(), result};
        }
    }
    ADD_FAILURE() << "no end after many calls";
    return {inflate_status::bad_data, result.size(), result};
}

} // namespace

// Decoding in pieces of input and of output room, of every small size and
// of larger ones, gives what one whole call gives: across block boundaries,
// stored blocks, copies that reach back through the window, and streams
// that end early or meet malformed data.
TEST(Inflate, PiecesDecodeAsWhole)
{
    std::mt19937 rng(5);
    struct stream_case {
        const char *name;
        byte_vec z;
    };
    std::vector<stream_case> cases;
    auto add = [&](const char *name, kind k, size_t n, deflate_params p) {
        cases.push_back({name, zlib_compress(make_data(k, n, rng), p)});
    };
    deflate_params dynamic, stored, fixed, flushed;
    stored.level = 0;
    fixed.strategy = Z_FIXED;
    flushed.chunk = 1500;
    flushed.flush = Z_FULL_FLUSH;
    add("empty", kind::text, 0, dynamic);
    add("one byte", kind::text, 1, dynamic);
    add("dynamic blocks", kind::mixed, 70000, dynamic);
    add("stored blocks", kind::random, 70000, stored);
    add("fixed codes", kind::text, 5000, fixed);
    add("blocks ending on bytes", kind::text, 9000, flushed);
    add("runs reaching 32 KiB back", kind::periods, 100000, dynamic);
    byte_vec cut = cases[2].z;
    cut.resize(cut.size() / 2);
    cases.push_back({"cut in half", cut});
    byte_vec damaged = cases[2].z;
    damaged[damaged.size() / 3] ^= 0x55;
    cases.push_back({"a damaged byte", damaged});

    for (const stream_case &c : cases) {
        const decoded whole = run_inflate(c.z, 1 << 20);
        for (size_t in_piece : {1, 2, 3, 7, 64, 1000, 1 << 20}) {
            for (size_t room : {1, 2, 3, 7, 258, 1000, 1 << 20}) {
                if (c.z.size() > 20000 && in_piece < 7 && room < 7 && in_piece != room)
                    continue; // the slowest pairs once each
                SCOPED_TRACE(testing::Message()
                             << c.name << ": input pieces of " << in_piece << ", room of " << room);
                const decoded pieces = run_in_pieces(c.z, in_piece, room);
                ASSERT_EQ(pieces.status, whole.status);
                ASSERT_TRUE(pieces.out == whole.out);
            }
        }
    }
}
