// SPDX-License-Identifier: Apache-2.0
// zlib/DEFLATE encoder (RFC 1950, RFC 1951) of an input held whole in memory.
//
// Matches are found with hash chains over 4-byte prefixes: head[] holds the
// latest position of each hash value and prev[] links each inserted position
// to the one inserted before it with the same hash; a table of the latest
// position of each 3-byte prefix adds 3-byte matches nearby. A match is
// taken only when the next position does not start a longer one (lazy
// evaluation).
// Symbols are collected for a block of up to block_symbols of them; the block
// is then written in whichever form is smallest, its size known exactly
// beforehand: a Huffman code built for the block, the fixed code, or the
// bytes stored as they are.

#include "deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

constexpr uint32_t window_size = 32768; // farthest distance a match may reach back
constexpr uint32_t min_match = 3;
constexpr uint32_t max_match = 258;
constexpr int litlen_symbols = 286; // literals, end of block and 29 length symbols
constexpr int fixed_litlen_symbols = 288;
constexpr int dist_symbols = 30;
constexpr int codelen_symbols = 19;
constexpr int end_of_block = 256;
constexpr int max_code_bits = 15;
constexpr int max_codelen_bits = 7;
constexpr size_t stored_max = 65535; // bytes of one stored block

// Symbols of one block: enough for its own code to pay for its header, few
// enough for the code to follow changes in the data.
constexpr size_t block_symbols = 16384;

// Positions are 32-bit offsets from the start of a segment; the tables start
// afresh for each segment, so that inputs of any size fit.
constexpr uint32_t segment_size = uint32_t{1} << 30;

// Matcher settings. The default was chosen by measurement on the page
// content of the corpus against zlib's level 1 (bench/deflate_bench.cpp):
// longer chains and a deeper look one byte on each give less than a percent
// of size for a tenth or more of the time. The fastest tries one candidate
// and takes every match as found: for the small objects of object streams,
// where a few percent of size matter less than the time.
struct matcher_settings {
    int chain_limit;       // candidates tried at one position
    int lazy_chain_limit;  // and at the next one, for a longer match
    uint32_t lazy_limit;   // a match this long is taken without looking one byte on
    uint32_t insert_limit; // the positions inside longer matches are not all hashed
};
constexpr matcher_settings default_settings{4, 1, 8, 16};
constexpr matcher_settings fastest_settings{1, 0, 0, 8};
constexpr uint32_t nice_length = 32; // a match this long ends the search
// A 3-byte match farther back than this costs more bits than three literals.
constexpr uint32_t far_three = 4096;
// Hash tables of 2^9 to 2^15 entries; the 3-byte table needs only few, as it
// serves the nearest 4 KiB. Larger tables find hardly more matches and miss
// the cache more often.
constexpr int min_hash_bits = 9;
constexpr int max_hash_bits = 15;
constexpr int max_hash3_bits = 11;

// Length symbols 257..285 and distance symbols 0..29: base values and extra
// bits (RFC 1951 section 3.2.5).
constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are written.
constexpr uint8_t codelen_order[codelen_symbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length symbol (0 for 257) of each match length minus 3. Length 258 has a
// symbol of its own although 284's extra bits could also reach it.
constexpr auto length_symbol = [] {
    std::array<uint8_t, 256> t{};
    for (int s = 0; s < 29; s++)
        for (int len = length_base[s]; len < length_base[s] + (1 << length_extra[s]); len++)
            if (len <= static_cast<int>(max_match))
                t[static_cast<size_t>(len - 3)] = static_cast<uint8_t>(s);
    return t;
}();

// Distance symbols come in pairs for each power of two: distances d with
// d - 1 in [2^(b-1), 2^b) have symbols 2(b - 1) and 2(b - 1) + 1, told apart
// by the bit below the top one.
inline int distance_symbol(uint32_t dist)
{
    const uint32_t d = dist - 1;
    if (d < 4)
        return static_cast<int>(d);
    const int b = std::bit_width(d);
    return 2 * (b - 1) + static_cast<int>((d >> (b - 2)) & 1);
}

inline uint32_t load32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Bits are written first bit lowest (RFC 1951 section 3.1.1) into a 64-bit
// accumulator, and whole 32-bit words go out as soon as they are complete,
// so nothing is ever stored past the stream's own bytes.
class bit_writer
{
  public:
    explicit bit_writer(unsigned char *out) : out_(out) {}

    // The n (0..32) low bits of value; the bits of value above them are zero.
    void put(uint32_t value, unsigned n)
    {
        acc_ |= uint64_t{value} << count_;
        count_ += n;
        if (count_ >= 32) {
            uint32_t word = static_cast<uint32_t>(acc_);
            if constexpr (std::endian::native == std::endian::big)
                word = __builtin_bswap32(word);
            std::memcpy(out_ + size_, &word, 4);
            size_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    // Pads the last byte with zero bits and writes out every pending bit.
    void align()
    {
        for (; count_ > 0; count_ = count_ > 8 ? count_ - 8 : 0) {
            out_[size_++] = static_cast<unsigned char>(acc_);
            acc_ >>= 8;
        }
        acc_ = 0;
    }

    // Bytes as they are; only right after align().
    void copy(const unsigned char *p, size_t n)
    {
        if (n != 0)
            std::memcpy(out_ + size_, p, n);
        size_ += n;
    }

    unsigned pending() const
    {
        return count_;
    }

    size_t size() const
    {
        return size_;
    }

  private:
    unsigned char *out_;
    size_t size_ = 0;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// A prefix code: the length of each symbol's code (0: none) and the code
// with its bits reversed, since Huffman codes are written from their most
// significant bit while the writer takes the lowest bit first.
template <int N> struct prefix_code {
    uint8_t len[N] = {};
    uint16_t code[N] = {};
};

constexpr auto byte_reversed = [] {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; i++)
        for (int b = 0; b < 8; b++)
            r[static_cast<size_t>(i)] |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
    return r;
}();

// Canonical codes from the lengths (RFC 1951 section 3.2.2).
template <int N> constexpr void assign_codes(prefix_code<N> &c)
{
    int count[max_code_bits + 1] = {};
    for (int s = 0; s < N; s++)
        count[c.len[s]]++;
    count[0] = 0;
    uint32_t next[max_code_bits + 1] = {};
    uint32_t code = 0;
    for (int len = 1; len <= max_code_bits; len++) {
        code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
        next[len] = code;
    }
    for (int s = 0; s < N; s++) {
        const int len = c.len[s];
        if (len == 0)
            continue;
        const uint32_t v = next[len]++;
        const uint32_t r16 = uint32_t{byte_reversed[v & 0xff]} << 8 | byte_reversed[v >> 8];
        c.code[s] = static_cast<uint16_t>(r16 >> (16 - len));
    }
}

constexpr auto fixed_litlen = [] {
    prefix_code<fixed_litlen_symbols> c;
    for (int s = 0; s < fixed_litlen_symbols; s++)
        c.len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    assign_codes(c);
    return c;
}();

constexpr auto fixed_dist = [] {
    prefix_code<dist_symbols> c;
    for (int s = 0; s < dist_symbols; s++)
        c.len[s] = 5;
    assign_codes(c);
    return c;
}();

// Code lengths of at most `limit` bits for the symbols 0..N-1, complete (the
// Kraft sum is exactly 1): a Huffman code, made shallower where it is too
// deep. A lone used symbol gets an unused partner, so that every code is
// complete: RFC 1951 allows a single one-bit code only for distances, and
// decoders differ on incomplete codes.
template <int N> void build_lengths(const uint32_t (&freq)[N], int limit, uint8_t (&len)[N])
{
    // Symbols in order of frequency, as frequency << 16 | symbol.
    uint64_t order[N];
    int m = 0;
    for (int s = 0; s < N; s++)
        if (freq[s] != 0)
            order[m++] = uint64_t{freq[s]} << 16 | static_cast<unsigned>(s);
    for (int s = 0; m < 2; s++)
        if (freq[s] == 0)
            order[m++] = static_cast<unsigned>(s);
    std::sort(order, order + m);
    int sym[N];
    for (int i = 0; i < m; i++)
        sym[i] = static_cast<int>(order[i] & 0xffff);

    // Huffman's construction with two queues: the leaves in order of
    // frequency, and the inner nodes, which are made in order of weight.
    uint32_t weight[2 * N];
    int parent[2 * N];
    for (int i = 0; i < m; i++)
        weight[i] = freq[sym[i]];
    int leaf = 0, inner = m;
    const auto lightest = [&](int made) {
        if (leaf < m && (inner == made || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    for (int made = m; made < 2 * m - 1; made++) {
        const int a = lightest(made);
        const int b = lightest(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = made;
        parent[b] = made;
    }
    int depth[2 * N];
    int count[2 * N] = {};
    depth[2 * m - 2] = 0;
    for (int i = 2 * m - 3; i >= 0; i--)
        depth[i] = depth[parent[i]] + 1;
    int deepest = 0;
    for (int i = 0; i < m; i++) {
        count[depth[i]]++;
        deepest = std::max(deepest, depth[i]);
    }

    if (deepest > limit) {
        // Leaves below the limit are lifted to it, which overfills the code
        // by `excess` leaves of the deepest level: fewer than the leaves
        // lifted, each of which filled less than one. Each step then takes a
        // leaf off the deepest level and hangs it, with the deepest leaf
        // above that level, one level below where that leaf was: the sum
        // drops by exactly one deepest leaf.
        for (int d = limit + 1; d <= deepest; d++) {
            count[limit] += count[d];
            count[d] = 0;
        }
        int excess = -(1 << limit);
        for (int d = 1; d <= limit; d++)
            excess += count[d] << (limit - d);
        for (; excess > 0; excess--) {
            int d = limit - 1;
            while (count[d] == 0)
                d--;
            count[d]--;
            count[d + 1] += 2;
            count[limit]--;
        }
        deepest = limit;
    }

    // The longest codes go to the rarest symbols.
    std::fill(len, len + N, uint8_t{0});
    int d = deepest;
    for (int i = 0; i < m; i++) {
        while (count[d] == 0)
            d--;
        len[sym[i]] = static_cast<uint8_t>(d);
        count[d]--;
    }
}

template <int N> uint64_t code_bits(const uint32_t (&freq)[N], const uint8_t *len)
{
    uint64_t bits = 0;
    for (int s = 0; s < N; s++)
        bits += uint64_t{freq[s]} * len[s];
    return bits;
}

// The symbols of one block and what they cover of the input.
struct block {
    block(const unsigned char *first, std::span<uint32_t> room) : symbols(room), start(first) {}

    // A literal byte, or for a match distance symbol << 24 | distance << 8 |
    // (length - 3).
    std::span<uint32_t> symbols;
    size_t count = 0;
    const unsigned char *start;
    size_t bytes = 0;
    uint32_t litlen_freq[litlen_symbols] = {};
    uint32_t dist_freq[dist_symbols] = {};

    // A block ends when its symbols are used up, or before it could cover
    // more bytes than one stored block holds.
    bool full() const
    {
        return count == symbols.size() || bytes > stored_max - max_match;
    }

    void literal(unsigned char c)
    {
        symbols[count++] = c;
        litlen_freq[c]++;
        bytes++;
    }

    void match(uint32_t len, uint32_t dist)
    {
        const int ds = distance_symbol(dist);
        symbols[count++] = static_cast<uint32_t>(ds) << 24 | dist << 8 | (len - min_match);
        litlen_freq[257 + length_symbol[len - min_match]]++;
        dist_freq[ds]++;
        bytes += len;
    }
};

// A block's own code and the header that describes it: the code lengths of
// both alphabets as one sequence, run-length coded with symbols 16 (repeat
// the previous length 3..6 times), 17 (3..10 zeros) and 18 (11..138 zeros),
// and those symbols in turn Huffman coded.
struct dynamic_code {
    prefix_code<litlen_symbols> litlen;
    prefix_code<dist_symbols> dist;
    prefix_code<codelen_symbols> codelen;
    int nlit = 0, ndist = 0, nclen = 0;
    uint16_t runs[litlen_symbols + dist_symbols]; // symbol | extra bits << 5
    int nruns = 0;
    uint64_t header_bits = 0; // from the length counts to the last code length
};

constexpr uint8_t run_extra_bits[codelen_symbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 2, 3, 7};

void plan_dynamic(const block &b, dynamic_code &dc)
{
    build_lengths(b.litlen_freq, max_code_bits, dc.litlen.len);
    build_lengths(b.dist_freq, max_code_bits, dc.dist.len);
    assign_codes(dc.litlen);
    assign_codes(dc.dist);
    dc.nlit = litlen_symbols;
    while (dc.litlen.len[dc.nlit - 1] == 0)
        dc.nlit--;
    dc.ndist = dist_symbols;
    while (dc.dist.len[dc.ndist - 1] == 0)
        dc.ndist--;

    uint8_t lengths[litlen_symbols + dist_symbols];
    std::copy(dc.litlen.len, dc.litlen.len + dc.nlit, lengths);
    std::copy(dc.dist.len, dc.dist.len + dc.ndist, lengths + dc.nlit);
    const int total = dc.nlit + dc.ndist;
    uint32_t freq[codelen_symbols] = {};
    dc.nruns = 0;
    const auto emit = [&](int sym, int extra) {
        dc.runs[dc.nruns++] = static_cast<uint16_t>(sym | extra << 5);
        freq[sym]++;
    };
    for (int i = 0; i < total;) {
        const int v = lengths[i];
        int run = 1;
        while (i + run < total && lengths[i + run] == v)
            run++;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                emit(18, std::min(run, 138) - 11);
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(v, 0);
            for (run--; run >= 3; run -= std::min(run, 6))
                emit(16, std::min(run, 6) - 3);
        }
        for (; run > 0; run--)
            emit(v, 0);
    }

    build_lengths(freq, max_codelen_bits, dc.codelen.len);
    assign_codes(dc.codelen);
    dc.nclen = codelen_symbols;
    while (dc.nclen > 4 && dc.codelen.len[codelen_order[dc.nclen - 1]] == 0)
        dc.nclen--;
    dc.header_bits = 5 + 5 + 4 + 3 * static_cast<uint64_t>(dc.nclen);
    for (int s = 0; s < codelen_symbols; s++)
        dc.header_bits += uint64_t{freq[s]} * (dc.codelen.len[s] + run_extra_bits[s]);
}

void write_dynamic_header(bit_writer &w, const dynamic_code &dc)
{
    w.put(static_cast<uint32_t>(dc.nlit - 257), 5);
    w.put(static_cast<uint32_t>(dc.ndist - 1), 5);
    w.put(static_cast<uint32_t>(dc.nclen - 4), 4);
    for (int i = 0; i < dc.nclen; i++)
        w.put(dc.codelen.len[codelen_order[i]], 3);
    for (int i = 0; i < dc.nruns; i++) {
        const int sym = dc.runs[i] & 31;
        const uint32_t extra = dc.runs[i] >> 5;
        w.put(dc.codelen.code[sym] | extra << dc.codelen.len[sym],
              dc.codelen.len[sym] + run_extra_bits[sym]);
    }
}

void write_symbols(bit_writer &out, const block &b, const uint8_t *lit_len,
                   const uint16_t *lit_code, const uint8_t *dist_len, const uint16_t *dist_code)
{
    // A copy of the writer that nothing else can reach stays in registers;
    // the caller's would be written back after every byte stored.
    bit_writer w = out;
    for (size_t i = 0; i < b.count; i++) {
        const uint32_t s = b.symbols[i];
        if (s < 256) {
            w.put(lit_code[s], lit_len[s]);
            continue;
        }
        // A code and its extra bits go out together: at most 15 + 5 bits for
        // a length, 15 + 13 for a distance.
        const uint32_t len = (s & 255) + min_match;
        const int ls = length_symbol[s & 255];
        const int lc = 257 + ls;
        w.put(lit_code[lc] | (len - length_base[ls]) << lit_len[lc],
              lit_len[lc] + length_extra[ls]);
        const uint32_t dist = (s >> 8) & 0xffff;
        const uint32_t ds = s >> 24;
        w.put(dist_code[ds] | (dist - dist_base[ds]) << dist_len[ds],
              dist_len[ds] + dist_extra[ds]);
    }
    w.put(lit_code[end_of_block], lit_len[end_of_block]);
    out = w;
}

// Bits of the block stored, from a writer holding `pending` bits: a 3-bit
// header, padding to the byte, the length and its complement, the bytes.
uint64_t stored_bits(size_t bytes, unsigned pending)
{
    return 3 + (8 - (pending + 3) % 8) % 8 + 32 + 8 * uint64_t{bytes};
}

void write_stored(bit_writer &w, const block &b, bool final)
{
    const auto n = static_cast<uint32_t>(b.bytes);
    w.put(final ? 1 : 0, 3);
    w.align();
    w.put(n | (~n & 0xffff) << 16, 32);
    w.copy(b.start, n);
}

// Writes the block in its smallest form and empties it for the next one.
void write_block(bit_writer &w, block &b, bool final)
{
    b.litlen_freq[end_of_block] = 1;
    dynamic_code dc;
    plan_dynamic(b, dc);

    uint64_t extra = 0;
    for (int s = 0; s < 29; s++)
        extra += uint64_t{b.litlen_freq[257 + s]} * length_extra[s];
    for (int s = 0; s < dist_symbols; s++)
        extra += uint64_t{b.dist_freq[s]} * dist_extra[s];
    const uint64_t dynamic_bits = 3 + dc.header_bits + code_bits(b.litlen_freq, dc.litlen.len) +
                                  code_bits(b.dist_freq, dc.dist.len) + extra;
    const uint64_t fixed_bits = 3 + code_bits(b.litlen_freq, fixed_litlen.len) +
                                code_bits(b.dist_freq, fixed_dist.len) + extra;
    const uint64_t plain_bits = stored_bits(b.bytes, w.pending());

    const uint32_t last = final ? 1 : 0;
    if (plain_bits <= std::min(dynamic_bits, fixed_bits)) {
        write_stored(w, b, final);
    } else if (fixed_bits <= dynamic_bits) {
        w.put(last | 1 << 1, 3);
        write_symbols(w, b, fixed_litlen.len, fixed_litlen.code, fixed_dist.len, fixed_dist.code);
    } else {
        w.put(last | 2 << 1, 3);
        write_dynamic_header(w, dc);
        write_symbols(w, b, dc.litlen.len, dc.litlen.code, dc.dist.len, dc.dist.code);
    }

    b.start += b.bytes;
    b.bytes = 0;
    b.count = 0;
    std::fill(std::begin(b.litlen_freq), std::end(b.litlen_freq), 0u);
    std::fill(std::begin(b.dist_freq), std::end(b.dist_freq), 0u);
}

struct match {
    uint32_t len;
    uint32_t dist;
};

// Common prefix of a and b up to limit bytes; a lies before b, so neither
// read reaches past b + limit.
inline uint32_t match_length(const unsigned char *a, const unsigned char *b, uint32_t limit)
{
    uint32_t len = 0;
    for (; len + 8 <= limit; len += 8) {
        const uint64_t diff = load64(a + len) ^ load64(b + len);
        if (diff != 0)
            return len + static_cast<uint32_t>(std::countr_zero(diff)) / 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

// The match finder of one segment: data[0, size) may be read. Chains link
// positions by a hash of their first 4 bytes, so that a chain does not fill
// up with candidates that share only 3 of them; a table of the latest
// position of each 3-byte prefix supplies 3-byte matches where the chains
// have nothing longer.
//
// The tables hold keys, positions plus key_offset: a zero entry, empty, then
// lies farther back than the window from every position, and the tables
// start as zeros. The sizes of head and prev are powers of two; prev needs
// no more entries than positions when the input is shorter than the window.
class matcher
{
  public:
    matcher(const unsigned char *data, uint32_t size, std::span<uint32_t> head,
            std::span<uint32_t> head3, std::span<uint32_t> prev)
        : data_(data), size_(size), hash_bits_(std::countr_zero(head.size())),
          hash3_bits_(std::countr_zero(head3.size())), head_(head), head3_(head3), prev_(prev),
          prev_mask_(static_cast<uint32_t>(prev.size() - 1))
    {
        std::fill(head.begin(), head.end(), 0u);
        std::fill(head3.begin(), head3.end(), 0u);
        std::fill(prev.begin(), prev.end(), 0u);
    }

    // Puts pos into the chains. The 3-byte table only gets the positions
    // that are searched: it serves where the chains have nothing, which is
    // rarely right after a match, and leaving it out saves time on every
    // byte that matches.
    void insert(uint32_t pos)
    {
        const uint32_t key = pos + key_offset;
        const uint32_t h = hash(load32(data_ + pos));
        prev_[key & prev_mask_] = head_[h];
        head_[h] = key;
    }

    // Inserts pos and returns its longest match longer than `beat`, trying
    // at most `chain` candidates of 4 bytes or more; a length of `beat` when
    // there is none. Called for most positions: a call of its own would cost
    // a tenth of the time.
    [[gnu::always_inline]] match longest(uint32_t pos, uint32_t beat, int chain)
    {
        const unsigned char *cur = data_ + pos;
        const uint32_t first = load32(cur);
        const uint32_t key = pos + key_offset;
        const uint32_t h = hash(first);
        uint32_t cand = head_[h];
        head_[h] = key;
        prev_[key & prev_mask_] = cand;
        uint32_t &latest3 = head3_[hash3(first)];
        const uint32_t dist3 = key - latest3;
        latest3 = key;

        const uint32_t limit = std::min(max_match, size_ - pos);
        match best{beat, 0};
        if (beat >= limit)
            return best;
        for (; chain > 0; chain--) {
            // Empty and stale links point at or past pos, or too far back.
            const uint32_t dist = key - cand;
            if (dist - 1 >= window_size)
                break;
            const unsigned char *from = cur - dist;
            // Only a candidate that also has the byte after the best match
            // so far can beat it.
            if (load32(from) == first && from[best.len] == cur[best.len]) {
                const uint32_t len = 4 + match_length(from + 4, cur + 4, limit - 4);
                if (len > best.len) {
                    best = {len, dist};
                    if (len >= nice_length || len == limit)
                        break;
                }
            }
            cand = prev_[cand & prev_mask_];
        }
        if (best.len < min_match && dist3 - 1 < far_three &&
            ((load32(cur - dist3) ^ first) & 0xffffff) == 0)
            best = {min_match, dist3};
        return best;
    }

  private:
    static constexpr uint32_t key_offset = 2 * window_size;

    uint32_t hash(uint32_t bytes) const
    {
        return (bytes * 0x9e3779b1u) >> (32 - hash_bits_);
    }

    uint32_t hash3(uint32_t bytes) const
    {
        return ((bytes & 0xffffff) * 0x9e3779b1u) >> (32 - hash3_bits_);
    }

    const unsigned char *data_;
    uint32_t size_;
    int hash_bits_;
    int hash3_bits_;
    std::span<uint32_t> head_;
    std::span<uint32_t> head3_;
    std::span<uint32_t> prev_;
    uint32_t prev_mask_;
};

// The memory of one call, in one allocation: the block's symbols and the
// matcher's tables, with about one hash entry for every two bytes of input
// (up to a segment), so that small inputs do not pay for clearing large
// tables.
struct workspace {
    explicit workspace(size_t n)
    {
        const size_t segment = std::clamp<size_t>(n, 1, segment_size);
        const int bits = static_cast<int>(std::bit_width(segment)) - 1;
        const size_t hash_size = size_t{1} << std::clamp(bits, min_hash_bits, max_hash_bits);
        const size_t hash3_size = size_t{1} << std::clamp(bits, min_hash_bits, max_hash3_bits);
        const size_t prev_size = std::min<size_t>(window_size, std::bit_ceil(segment));
        const size_t symbol_count = std::min(block_symbols, n + 1);
        words = std::make_unique_for_overwrite<uint32_t[]>(symbol_count + hash_size + hash3_size +
                                                           prev_size);
        uint32_t *p = words.get();
        symbols = {p, symbol_count};
        head = {p + symbol_count, hash_size};
        head3 = {p + symbol_count + hash_size, hash3_size};
        prev = {p + symbol_count + hash_size + hash3_size, prev_size};
    }

    std::unique_ptr<uint32_t[]> words;
    std::span<uint32_t> symbols, head, head3, prev;
};

// Encodes data[0, n) into blocks, from 0 up to the first symbol boundary at
// or past segment_size. Returns the bytes covered.
size_t compress_segment(const unsigned char *data, size_t n, const matcher_settings &settings,
                        workspace &ws, block &b, bit_writer &w)
{
    const uint32_t stop = static_cast<uint32_t>(std::min<size_t>(n, segment_size));
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(n, size_t{stop} + max_match));
    matcher m(data, size, ws.head, ws.head3, ws.prev);

    const auto literal = [&](uint32_t pos) {
        b.literal(data[pos]);
        if (b.full())
            write_block(w, b, false);
    };
    // Matches start where the hashes can read 4 bytes.
    const uint32_t hash_end = size >= 4 ? size - 3 : 0;
    uint32_t pos = 0;
    while (pos < stop) {
        if (pos >= hash_end) {
            literal(pos++);
            continue;
        }
        match cur = m.longest(pos, min_match - 1, settings.chain_limit);
        uint32_t hashed = pos + 1; // positions before this one are in the chains
        if (cur.len < min_match) {
            literal(pos++);
            continue;
        }
        // Lazy evaluation: while the next position starts a longer match,
        // the current byte goes out as a literal.
        while (cur.len < settings.lazy_limit && pos + 1 < stop && pos + 1 < hash_end) {
            const match next = m.longest(pos + 1, cur.len, settings.lazy_chain_limit);
            hashed = pos + 2;
            if (next.len <= cur.len)
                break;
            literal(pos++);
            cur = next;
        }
        b.match(cur.len, cur.dist);
        if (b.full())
            write_block(w, b, false);
        const uint32_t end = pos + cur.len;
        // Of a long match only the last positions are hashed: enough for
        // the next match to be found nearby, as in a run of one byte.
        const uint32_t first =
            cur.len <= settings.insert_limit ? hashed : std::max(hashed, end - 4);
        for (uint32_t p = first, last = std::min(end, hash_end); p < last; p++)
            m.insert(p);
        pos = end;
    }
    return pos;
}

// Sums modulo 65521 are reduced every 5552 bytes, the most for which the
// second sum cannot pass 2^32: 255 n (n + 1) / 2 + (n + 1) 65520 < 2^32.
// Groups of 16 bytes are added at once, so that each byte does not wait for
// the sums of the one before; the sums only grow within a group, so the
// bound holds for them too.
uint32_t adler32(const unsigned char *p, size_t n, uint32_t start = 1)
{
    constexpr uint32_t mod = 65521;
    constexpr size_t reduce_every = 5552;
    static_assert(reduce_every % 16 == 0);
    uint32_t a = start & 0xffff, b = start >> 16;
    while (n > 0) {
        const size_t k = std::min(n, reduce_every);
        size_t i = 0;
        for (; i + 16 <= k; i += 16) {
            // The bytes, and each times the number of second sums it enters.
            uint32_t sum = 0, weighted = 0;
            for (uint32_t j = 0; j < 16; j++) {
                sum += p[i + j];
                weighted += (16 - j) * p[i + j];
            }
            b += 16 * a + weighted;
            a += sum;
        }
        for (; i < k; i++) {
            a += p[i];
            b += a;
        }
        p += k;
        n -= k;
        a %= mod;
        b %= mod;
    }
    return b << 16 | a;
}

// Header: method 8 with a 32 KiB window (CMF 0x78), level "fast" (FLEVEL 1),
// and the check bits that make the pair a multiple of 31 (RFC 1950).
constexpr uint32_t zlib_cmf = 0x78;
constexpr uint32_t zlib_flg = [] {
    const uint32_t flg = 1 << 6;
    return flg + (31 - (zlib_cmf << 8 | flg) % 31) % 31;
}();

} // namespace

// Each block is written no larger than as a stored block, which costs 5
// bytes besides its own (header bits with padding, length and complement).
// Every block but the last covers block_symbols bytes at least: it ends on
// its symbol count or on a byte count above that. Then the 2-byte header and
// the 4-byte trailer.
static_assert(block_symbols <= stored_max - max_match);

size_t zlib_bound(size_t n)
{
    return n + 5 * (n / block_symbols + 1) + 6;
}

size_t zlib_compress(std::span<const unsigned char> in, std::span<unsigned char> out,
                     deflate_speed speed)
{
    const matcher_settings &settings =
        speed == deflate_speed::fastest ? fastest_settings : default_settings;
    if (out.size() < zlib_bound(in.size()))
        return 0;
    bit_writer w(out.data());
    w.put(zlib_cmf, 8);
    w.put(zlib_flg, 8);

    workspace ws(in.size());
    block b(in.data(), ws.symbols);
    for (size_t at = 0; at < in.size();)
        at += compress_segment(in.data() + at, in.size() - at, settings, ws, b, w);
    write_block(w, b, true);
    w.align();

    const uint32_t check = adler32(in.data(), in.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        w.put((check >> shift) & 0xff, 8);
    w.align();
    return w.size();
}

size_t zlib_piece_bound(size_t n)
{
    // The blocks of zlib_bound without its header and trailer, and the
    // empty stored block that ends the piece on a byte.
    return zlib_bound(n) - 6 + 5;
}

size_t zlib_start(std::span<unsigned char> out)
{
    out[0] = static_cast<unsigned char>(zlib_cmf);
    out[1] = static_cast<unsigned char>(zlib_flg);
    return 2;
}

size_t zlib_piece(std::span<const unsigned char> in, std::span<unsigned char> out,
                  zlib_pieces &pieces)
{
    if (in.empty() || out.size() < zlib_piece_bound(in.size()))
        return 0;
    bit_writer w(out.data());
    workspace ws(in.size());
    block b(in.data(), ws.symbols);
    for (size_t at = 0; at < in.size();)
        at += compress_segment(in.data() + at, in.size() - at, default_settings, ws, b, w);
    write_block(w, b, false);
    // An empty stored block ends the piece on a byte (RFC 1951 3.2.4).
    w.put(0, 3);
    w.align();
    const unsigned char empty_stored[] = {0x00, 0x00, 0xff, 0xff};
    w.copy(empty_stored, sizeof empty_stored);
    pieces.check = adler32(in.data(), in.size(), pieces.check);
    return w.size();
}

size_t zlib_finish(std::span<unsigned char> out, const zlib_pieces &pieces)
{
    bit_writer w(out.data());
    // A final block of fixed codes that holds only its end code (7 zero
    // bits), after its 3 header bits: final, type 1.
    w.put(0b011, 3);
    w.put(0, 7);
    w.align();
    for (int shift = 24; shift >= 0; shift -= 8)
        w.put((pieces.check >> shift) & 0xff, 8);
    w.align();
    return w.size();
}
