// SPDX-License-Identifier: Apache-2.0
// zlib/DEFLATE decoder (RFC 1950, RFC 1951) into a caller's block.
//
// Huffman codes are decoded with lookup tables indexed by the next bits of a
// 64-bit bit buffer: a root table of Root bits and, below the root entries
// whose codes are longer, one subtable each; root entries of the literal
// table may hold two literals at once. A fast loop runs while enough input
// remains that no code can run out of it, with wide copies while the output
// has room to spare and exact checks close to its end. Near the end of the
// input every code and every extra-bits field is checked against the bits
// actually left, so that a stream cut off inside a code fails while a code
// matching nothing within 15 bits is malformed data.

#include "inflate.h"

#include "hard_limits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace
{

constexpr int max_bits = 15;      // longest Huffman code
constexpr int max_litlen = 286;   // literal/length codes of a dynamic block
constexpr int max_dist = 30;      // distance codes of a dynamic block
constexpr int fixed_litlen = 288; // symbols of the fixed literal/length code
constexpr int codelen_count = 19; // symbols of the code-length code

// Base lengths and extra bits of length symbols 257..285.
constexpr uint16_t lens[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances and extra bits of distance symbols 0..29.
constexpr uint16_t dists[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are stored.
constexpr uint8_t order[codelen_count] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// A table entry: bits 0-5 the bits to drop (the code length; for a pair of
// literals both lengths), bits 6-7 and 12-15 the kind, bits 8-11 the extra
// bits that follow the code (a subtable's index bits, a pair's first code
// length), bits 16-31 the value (literal bytes, base length or distance,
// code-length symbol, or a subtable's first index).
constexpr uint32_t e_literal = 1u << 6;
constexpr uint32_t e_pair = 1u << 7;      // two literals whose codes fit the root bits
constexpr uint32_t e_end = 1u << 12;      // end of block
constexpr uint32_t e_subtable = 1u << 13; // root entry of codes longer than the root bits
constexpr uint32_t e_nocode = 1u << 14;   // no code starts with these bits
constexpr uint32_t e_badsym = 1u << 15;   // length symbols 286 and 287

inline unsigned entry_bits(uint32_t e)
{
    return e & 63;
}

inline unsigned entry_extra(uint32_t e)
{
    return (e >> 8) & 15;
}

enum class symbol_kind { litlen, dist, codelen };

// Room for subtables: a complete code whose longest code under one root
// entry is k bits past the root needs at least k + 1 symbols there, so n
// symbols fill at most n / (16 - Root) subtables of 2^(15 - Root) entries
// and, with the r symbols left over, one of 2^(r - 1). Incomplete codes are
// only built when they fit the root table.
template <int Root, int Size> struct huffman_table {
    static constexpr int root = Root;
    static constexpr int size = Size;
    int16_t count[max_bits + 1]; // codes of each length; count[0]: symbols without one
    uint32_t entry[Size];
};

using litlen_table = huffman_table<10, 1024 + 288 / 6 * 32>;
using dist_table = huffman_table<8, 256 + max_dist / 8 * 128 + 32>;
using codelen_table = huffman_table<7, 128>;

uint32_t symbol_entry(symbol_kind kind, int sym, int len)
{
    const auto l = static_cast<uint32_t>(len);
    switch (kind) {
    case symbol_kind::litlen:
        if (sym < 256)
            return static_cast<uint32_t>(sym) << 16 | e_literal | l;
        if (sym == 256)
            return e_end | l;
        if (sym < max_litlen)
            return uint32_t{lens[sym - 257]} << 16 | uint32_t{lext[sym - 257]} << 8 | l;
        return e_badsym | l;
    case symbol_kind::dist:
        return uint32_t{dists[sym]} << 16 | uint32_t{dext[sym]} << 8 | l;
    case symbol_kind::codelen:
        break;
    }
    return static_cast<uint32_t>(sym) << 16 | l;
}

constexpr auto byte_reversed = [] {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; i++)
        for (int b = 0; b < 8; b++)
            r[i] |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
    return r;
}();

// The code's bits in the order they are read, first bit lowest.
inline uint32_t reversed(uint32_t code, int len)
{
    const uint32_t r16 = uint32_t{byte_reversed[code & 0xff]} << 8 | byte_reversed[code >> 8];
    return r16 >> (16 - len);
}

// Root entries of a literal whose code leaves room for a second literal's
// code in the root bits become pairs. Going down from the top, the entry
// of the second code (a lower index) is still single when read.
template <int Root, int Size> void pair_literals(huffman_table<Root, Size> &t)
{
    for (uint32_t i = 1u << Root; i-- > 0;) {
        const uint32_t first = t.entry[i];
        const unsigned len1 = entry_bits(first);
        const uint32_t second = t.entry[i >> len1];
        const bool pair = (first & second & e_literal) && entry_bits(second) + len1 <= Root;
        const uint32_t paired = (first & 0xff0000) | (second & 0xff0000) << 8 | e_literal | e_pair |
                                len1 << 8 | (len1 + entry_bits(second));
        t.entry[i] = pair ? paired : first;
    }
}

// Builds t from the code lengths of symbols 0..n-1 (canonical codes,
// RFC 1951 section 3.2.2). Returns 0 for a complete code (or one without any
// code: nothing decodes), a positive value for an incomplete code and a
// negative one for an over-subscribed code, whose table is left unbuilt.
template <int Root, int Size>
int construct(huffman_table<Root, Size> &t, const uint8_t *lengths, int n, symbol_kind kind)
{
    constexpr uint32_t root_size = 1u << Root;
    std::fill(t.count, t.count + max_bits + 1, int16_t{0});
    for (int s = 0; s < n; s++)
        t.count[lengths[s]]++;
    if (t.count[0] == n) {
        std::fill(t.entry, t.entry + root_size, e_nocode);
        return 0;
    }

    int left = 1;
    int longest = 0;
    for (int len = 1; len <= max_bits; len++) {
        left = 2 * left - t.count[len];
        if (left < 0)
            return left;
        if (t.count[len] != 0)
            longest = len;
    }
    if (left > 0 && longest > Root)
        return left; // never used: only single-code and fixed incomplete codes are
    if (left > 0)
        std::fill(t.entry, t.entry + root_size, e_nocode); // a complete code fills every entry

    uint32_t next[max_bits + 1];
    uint32_t code = 0;
    for (int len = 1; len <= max_bits; len++) {
        next[len] = code;
        code = (code + static_cast<uint32_t>(t.count[len])) << 1;
    }

    if (longest > Root) {
        // Subtable widths from the longest code under each root entry. The
        // codes longer than the root bits come last in canonical order, so
        // their first Root bits are the highest: only the prefixes from the
        // lowest of them up are visited, rather than every root entry.
        uint8_t widest[root_size] = {};
        uint32_t probe[max_bits + 1];
        std::copy(next, next + max_bits + 1, probe);
        uint32_t lowest = root_size;
        for (int s = 0; s < n; s++) {
            const int len = lengths[s];
            if (len > Root) {
                const uint32_t c = probe[len]++;
                const uint32_t r = reversed(c, len) & (root_size - 1);
                widest[r] = std::max(widest[r], static_cast<uint8_t>(len - Root));
                lowest = std::min(lowest, c >> (len - Root));
            }
        }
        uint32_t free_at = root_size;
        for (uint32_t prefix = lowest; prefix < root_size; prefix++) {
            const uint32_t r = reversed(prefix, Root);
            if (widest[r] == 0)
                continue;
            t.entry[r] = free_at << 16 | e_subtable | uint32_t{widest[r]} << 8;
            free_at += 1u << widest[r];
        }
    }

    for (int s = 0; s < n; s++) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        const uint32_t r = reversed(next[len]++, len);
        const uint32_t e = symbol_entry(kind, s, len);
        if (len <= Root) {
            for (uint32_t i = r; i < root_size; i += 1u << len)
                t.entry[i] = e;
        } else {
            const uint32_t sub = t.entry[r & (root_size - 1)];
            const uint32_t first = sub >> 16;
            const uint32_t width = entry_extra(sub);
            for (uint32_t i = r >> Root; i < (1u << width); i += 1u << (len - Root))
                t.entry[first + i] = e;
        }
    }
    return left;
}

template <class Table> inline uint32_t lookup(const Table &t, uint64_t bitbuf)
{
    uint32_t e = t.entry[bitbuf & ((1u << Table::root) - 1)];
    if (e & e_subtable) {
        const uint32_t width = entry_extra(e);
        e = t.entry[(e >> 16) + ((bitbuf >> Table::root) & ((1u << width) - 1))];
    }
    return e;
}

struct fixed_tables {
    litlen_table lencode;
    dist_table distcode;
};

// Built on the first fixed-code block; the initialisation of a local static
// runs exactly once even when calls race.
const fixed_tables &fixed()
{
    static const fixed_tables tables = [] {
        fixed_tables t;
        uint8_t lengths[fixed_litlen];
        std::fill(lengths, lengths + 144, uint8_t{8});
        std::fill(lengths + 144, lengths + 256, uint8_t{9});
        std::fill(lengths + 256, lengths + 280, uint8_t{7});
        std::fill(lengths + 280, lengths + fixed_litlen, uint8_t{8});
        construct(t.lencode, lengths, fixed_litlen, symbol_kind::litlen);
        pair_literals(t.lencode);
        std::fill(lengths, lengths + max_dist, uint8_t{5});
        construct(t.distcode, lengths, max_dist, symbol_kind::dist);
        return t;
    }();
    return tables;
}

// How a step ended: fine, malformed data, out of input, out of output room
// (each stops decoding with what was written), leaving the fast loop, or
// pausing for more input.
enum class step { ok, malformed, ended, no_room, slow, need_input };

// The output and input of one call.
struct inflate_state {
    unsigned char *out;
    uint64_t cap;
    uint64_t written;
    const unsigned char *in;
    uint64_t in_len;
    uint64_t in_pos;
    uint64_t bitbuf; // bits from bit 'bitcnt' up are zero or the input's next bits
    int bitcnt;
    bool in_final; // no input follows in
};

// A literal or the rest of a copy that had no room yet; written first when
// decoding resumes.
struct pending_output {
    int literal = -1;
    uint32_t length = 0;
    uint32_t distance = 0;
};

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void refill_bytes(inflate_state &s)
{
    while (s.bitcnt < 56 && s.in_pos < s.in_len) {
        s.bitbuf |= uint64_t{s.in[s.in_pos++]} << s.bitcnt;
        s.bitcnt += 8;
    }
}

inline void drop(inflate_state &s, int n)
{
    s.bitbuf >>= n;
    s.bitcnt -= n;
}

// The next need bits (0..13), first bit lowest; false when the input ends.
bool bits(inflate_state &s, int need, uint32_t &value)
{
    refill_bytes(s);
    if (s.bitcnt < need)
        return false;
    value = static_cast<uint32_t>(s.bitbuf & ((1u << need) - 1));
    drop(s, need);
    return true;
}

// One code. A code is known to match nothing only after 15 bits, so with
// fewer bits left the input has run out instead.
template <class Table> step decode(inflate_state &s, const Table &t, uint32_t &e)
{
    refill_bytes(s);
    e = lookup(t, s.bitbuf);
    if (e & e_pair) // the careful path takes one literal at a time
        e = (e & 0xff0000) | e_literal | entry_extra(e);
    const int len = static_cast<int>(entry_bits(e));
    if (!(e & e_nocode) && len <= s.bitcnt) {
        drop(s, len);
        return step::ok;
    }
    return s.bitcnt >= max_bits ? step::malformed : step::ended;
}

// Input the fast loop needs for two refills of the bit buffer; output room
// for three pairs of literals and a copy of 258 bytes with its overrun.
constexpr int64_t fast_in_margin = 16;
constexpr int64_t fast_out_margin = 6 + 258 + 32;

// Decodes symbols while the input margin holds, so that no code can run out
// of input. Returns step::slow on leaving it.
step codes_fast(inflate_state &s, const litlen_table &lt, const dist_table &dt,
                pending_output &pending)
{
    const unsigned char *in = s.in + s.in_pos;
    const unsigned char *const in_end = s.in + s.in_len;
    unsigned char *const out_begin = s.out;
    unsigned char *out = s.out + s.written;
    unsigned char *const out_end = s.out + s.cap;
    uint64_t bitbuf = s.bitbuf;
    unsigned bitcnt = static_cast<unsigned>(s.bitcnt);
    step result = step::slow;

    // Tops the buffer up to 56..63 bits from whole bytes.
    const auto refill = [&] {
        bitbuf |= load64(in) << bitcnt;
        in += (63 - bitcnt) >> 3;
        bitcnt |= 56;
    };
    const auto consume = [&](unsigned n) {
        bitbuf >>= n;
        bitcnt -= n;
    };
    const auto literal = [&](uint32_t e) {
        out[0] = static_cast<unsigned char>(e >> 16);
        out[1] = static_cast<unsigned char>(e >> 24);
        out += 1 + ((e & e_pair) != 0);
    };

    while (in_end - in >= fast_in_margin) {
        refill();
        uint32_t e = lookup(lt, bitbuf);
        // Near the end of the block one symbol at a time, room checked exactly.
        const bool tight = out_end - out < fast_out_margin;
        if (tight && (e & e_literal)) {
            if (out == out_end) {
                result = step::no_room;
                break;
            }
            const unsigned len = e & e_pair ? entry_extra(e) : entry_bits(e);
            consume(len);
            *out++ = static_cast<unsigned char>(e >> 16);
            continue;
        }
        if (e & e_literal) {
            // Up to three entries of one or two literals from one refill:
            // 56 bits cover three codes. Both bytes are always stored; the
            // second is overwritten next when the entry holds one.
            consume(entry_bits(e));
            literal(e);
            e = lookup(lt, bitbuf);
            if (e & e_literal) {
                consume(entry_bits(e));
                literal(e);
                e = lookup(lt, bitbuf);
                if (e & e_literal) {
                    consume(entry_bits(e));
                    literal(e);
                    continue;
                }
            }
            refill();
        }
        if (e & (e_end | e_nocode | e_badsym)) {
            if (e & e_end) {
                consume(entry_bits(e));
                result = step::ok;
            } else {
                result = step::malformed;
            }
            break;
        }

        // Length and distance with their extra bits: at most 48 bits.
        unsigned code_len = entry_bits(e);
        unsigned extra = entry_extra(e);
        const uint32_t len =
            (e >> 16) + static_cast<uint32_t>((bitbuf >> code_len) & ((1u << extra) - 1));
        consume(code_len + extra);
        const uint32_t d = lookup(dt, bitbuf);
        if (d & e_nocode) {
            result = step::malformed;
            break;
        }
        code_len = entry_bits(d);
        extra = entry_extra(d);
        const uint32_t dist =
            (d >> 16) + static_cast<uint32_t>((bitbuf >> code_len) & ((1u << extra) - 1));
        consume(code_len + extra);
        if (dist > static_cast<uint64_t>(out - out_begin)) {
            result = step::malformed;
            break;
        }

        // Copies may write up to 31 bytes past their end, inside the margin;
        // most matches are short, so the first 32 or 16 bytes go in one step.
        const unsigned char *from = out - dist;
        unsigned char *const stop = out + len;
        if (tight) {
            if (len > static_cast<uint64_t>(out_end - out)) {
                pending.length = len;
                pending.distance = dist;
                result = step::no_room;
                break;
            }
            while (out < stop)
                *out++ = *from++;
        } else if (dist >= 16) {
            std::memcpy(out, from, 16);
            std::memcpy(out + 16, from + 16, 16);
            for (out += 32, from += 32; out < stop; out += 16, from += 16)
                std::memcpy(out, from, 16);
        } else if (dist >= 8) {
            std::memcpy(out, from, 8);
            std::memcpy(out + 8, from + 8, 8);
            for (out += 16, from += 16; out < stop; out += 8, from += 8)
                std::memcpy(out, from, 8);
        } else if (dist == 1) {
            const uint64_t run = 0x0101010101010101u * *from;
            for (; out < stop; out += 8)
                std::memcpy(out, &run, 8);
        } else {
            // A short period: the output repeats every dist bytes, so it also
            // repeats every gap bytes, the first multiple of dist from 8 up.
            // Once gap - dist bytes are written byte by byte, 8-byte copies
            // from gap bytes back read only finished output.
            static constexpr uint8_t gaps[8] = {0, 8, 8, 9, 8, 10, 12, 14};
            const uint32_t gap = gaps[dist];
            const unsigned char *const head = out + std::min(len, gap - dist);
            while (out < head)
                *out++ = *from++;
            if (out < stop) {
                from = out - gap;
                do {
                    std::memcpy(out, from, 8);
                    out += 8;
                    from += 8;
                } while (out < stop);
            }
        }
        out = stop;
    }

    s.in_pos = static_cast<uint64_t>(in - s.in);
    s.written = static_cast<uint64_t>(out - out_begin);
    s.bitbuf = bitbuf;
    s.bitcnt = static_cast<int>(bitcnt);
    return result;
}

// Writes what had no room before; no_room while some of it still has none.
step write_pending(inflate_state &s, pending_output &p)
{
    if (p.literal >= 0) {
        if (s.written == s.cap)
            return step::no_room;
        s.out[s.written++] = static_cast<unsigned char>(p.literal);
        p.literal = -1;
    }
    const uint64_t n = std::min<uint64_t>(p.length, s.cap - s.written);
    unsigned char *out = s.out + s.written;
    const unsigned char *from = out - p.distance;
    for (uint64_t i = 0; i < n; i++)
        out[i] = from[i];
    s.written += n;
    p.length -= static_cast<uint32_t>(n);
    return p.length == 0 ? step::ok : step::no_room;
}

// The symbols of one block up to its end-of-block code. Near the end of an
// input that is not the last, decoding pauses between symbols.
step codes(inflate_state &s, const litlen_table &lt, const dist_table &dt, pending_output &pending)
{
    for (;;) {
        const step fast = codes_fast(s, lt, dt, pending);
        if (fast != step::slow)
            return fast;
        if (!s.in_final)
            return step::need_input;

        // One symbol near the end of the input.
        uint32_t e;
        step st = decode(s, lt, e);
        if (st != step::ok)
            return st;
        if (e & e_literal) {
            if (s.written == s.cap) {
                pending.literal = static_cast<int>((e >> 16) & 0xff);
                return step::no_room;
            }
            s.out[s.written++] = static_cast<unsigned char>(e >> 16);
            continue;
        }
        if (e & e_end)
            return step::ok;
        if (e & e_badsym)
            return step::malformed;
        uint32_t extra;
        if (!bits(s, static_cast<int>(entry_extra(e)), extra))
            return step::ended;
        const uint32_t len = (e >> 16) + extra;

        uint32_t d;
        st = decode(s, dt, d);
        if (st != step::ok)
            return st;
        if (!bits(s, static_cast<int>(entry_extra(d)), extra))
            return step::ended;
        const uint32_t dist = (d >> 16) + extra;
        if (dist > s.written)
            return step::malformed;
        if (len > s.cap - s.written) {
            pending.length = len;
            pending.distance = dist;
            return step::no_room;
        }
        unsigned char *out = s.out + s.written;
        const unsigned char *from = out - dist;
        for (uint32_t i = 0; i < len; i++)
            out[i] = from[i];
        s.written += len;
    }
}

// The start of a stored block: its length, checked against its
// complement. The block continues at the next whole byte; the whole bytes
// the bit buffer holds are given back to the input.
step stored_start(inflate_state &s, uint32_t &len)
{
    drop(s, s.bitcnt & 7);
    s.in_pos -= static_cast<uint64_t>(s.bitcnt >> 3);
    s.bitbuf = 0;
    s.bitcnt = 0;

    if (s.in_len - s.in_pos < 4)
        return step::ended;
    const unsigned char *p = s.in + s.in_pos;
    len = p[0] | uint32_t{p[1]} << 8;
    if (p[2] != (~len & 0xff) || p[3] != ((~len >> 8) & 0xff))
        return step::malformed;
    s.in_pos += 4;
    return step::ok;
}

// Copies the next of the left bytes of a stored block as far as input and
// room go. A block cut short at the end of the last input gives the bytes
// it has.
step stored_copy(inflate_state &s, uint32_t &left)
{
    const uint64_t have = std::min<uint64_t>({left, s.in_len - s.in_pos, s.cap - s.written});
    if (have != 0) // the block may be null when its capacity is 0
        std::memcpy(s.out + s.written, s.in + s.in_pos, have);
    s.in_pos += have;
    s.written += have;
    left -= static_cast<uint32_t>(have);
    if (left == 0)
        return step::ok;
    if (s.in_pos == s.in_len)
        return s.in_final ? step::ended : step::need_input;
    return step::no_room;
}

// A table is usable when its code is complete, or incomplete with a single
// code of length 1.
template <class Table> bool usable(const Table &t, int left, int n)
{
    return left == 0 || (left > 0 && t.count[0] + t.count[1] == n);
}

// Input left below which pairing the literals of a dynamic block costs
// more time than it saves.
constexpr uint64_t pair_min_input = 4096;

// The header of a dynamic block: its code lengths, built into lt and dt.
step dynamic_header(inflate_state &s, litlen_table &lt, dist_table &dt)
{
    uint32_t nlen, ndist, ncode;
    if (!bits(s, 5, nlen) || !bits(s, 5, ndist) || !bits(s, 4, ncode))
        return step::ended;
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > max_litlen || ndist > max_dist)
        return step::malformed;

    uint8_t lengths[max_litlen + max_dist];
    for (uint32_t i = 0; i < codelen_count; i++) {
        uint32_t v = 0;
        if (i < ncode && !bits(s, 3, v))
            return step::ended;
        lengths[order[i]] = static_cast<uint8_t>(v);
    }
    codelen_table ct;
    if (construct(ct, lengths, codelen_count, symbol_kind::codelen) != 0)
        return step::malformed;

    const uint32_t total = nlen + ndist;
    uint32_t index = 0;
    while (index < total) {
        uint32_t e;
        const step st = decode(s, ct, e);
        if (st != step::ok)
            return st;
        const uint32_t sym = e >> 16;
        if (sym < 16) {
            lengths[index++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t len = 0;
        uint32_t repeat;
        if (sym == 16) {
            if (index == 0)
                return step::malformed;
            len = lengths[index - 1];
            if (!bits(s, 2, repeat))
                return step::ended;
            repeat += 3;
        } else if (sym == 17) {
            if (!bits(s, 3, repeat))
                return step::ended;
            repeat += 3;
        } else {
            if (!bits(s, 7, repeat))
                return step::ended;
            repeat += 11;
        }
        if (repeat > total - index)
            return step::malformed;
        std::fill(lengths + index, lengths + index + repeat, len);
        index += repeat;
    }
    if (lengths[256] == 0)
        return step::malformed;

    int left = construct(lt, lengths, static_cast<int>(nlen), symbol_kind::litlen);
    if (!usable(lt, left, static_cast<int>(nlen)))
        return step::malformed;
    if (s.in_len - s.in_pos >= pair_min_input)
        pair_literals(lt);
    left = construct(dt, lengths + nlen, static_cast<int>(ndist), symbol_kind::dist);
    if (!usable(dt, left, static_cast<int>(ndist)))
        return step::malformed;
    return step::ok;
}

// Input that a block header, the longest dynamic one included (about 570
// bytes), cannot run past: a block starts on an input that is not the last
// only with this much of it left.
constexpr uint64_t block_margin = 1024;

} // namespace

// Where decoding stands between two calls.
struct inflate_state_between {
    enum class mode { header, block, stored, codes, ended };
    mode at = mode::header;
    inflate_status ended_with = inflate_status::done; // once ended
    bool last = false;                                // the block is the final one
    bool fixed_codes = false;
    uint32_t stored_left = 0;
    pending_output pending;
    uint64_t bitbuf = 0; // fewer than 8 bits, the rest of a byte consumed
    int bitcnt = 0;
    litlen_table lencode; // a dynamic block's tables
    dist_table distcode;
};

namespace
{

inflate_piece run(inflate_state_between &b, bytes in, bool in_final, std::span<unsigned char> out,
                  uint64_t out_pos)
{
    using mode = inflate_state_between::mode;
    inflate_state s{out.data(), out.size(), out_pos,  in.data(), in.size(),
                    0,          b.bitbuf,   b.bitcnt, in_final};
    // Whole bytes read ahead into the bit buffer go back to the input, so
    // that the state between calls holds no byte of it.
    const auto leave = [&](inflate_status status) {
        s.in_pos -= static_cast<uint64_t>(s.bitcnt >> 3);
        s.bitcnt &= 7;
        b.bitbuf = s.bitbuf & ((uint64_t{1} << s.bitcnt) - 1);
        b.bitcnt = s.bitcnt;
        return inflate_piece{status, s.in_pos, s.written - out_pos};
    };
    const auto end = [&](inflate_status status) {
        b.at = mode::ended;
        b.ended_with = status;
        return leave(status);
    };
    for (;;) {
        step st = step::ok;
        switch (b.at) {
        case mode::ended:
            return {b.ended_with, 0, 0};
        case mode::header:
            if (in.size() < 2)
                return in_final ? end(inflate_status::bad_data) : leave(inflate_status::need_input);
            if ((in[0] & 0x0f) != 8 || (in[1] & 0x20) != 0)
                return end(inflate_status::bad_data);
            s.in_pos = 2;
            b.at = mode::block;
            continue;
        case mode::block: {
            if (!in_final && s.in_len - s.in_pos < block_margin)
                return leave(inflate_status::need_input);
            uint32_t last = 0, type = 0;
            if (!bits(s, 1, last) || !bits(s, 2, type)) {
                st = step::ended;
            } else if (type == 0) {
                st = stored_start(s, b.stored_left);
                b.at = mode::stored;
            } else if (type == 1) {
                b.fixed_codes = true;
                b.at = mode::codes;
            } else if (type == 2) {
                st = dynamic_header(s, b.lencode, b.distcode);
                b.fixed_codes = false;
                b.at = mode::codes;
            } else {
                st = step::malformed;
            }
            b.last = last != 0;
            if (st == step::ok)
                continue;
            break;
        }
        case mode::stored:
            st = stored_copy(s, b.stored_left);
            break;
        case mode::codes:
            st = write_pending(s, b.pending);
            if (st != step::ok)
                break;
            if (b.fixed_codes) {
                const fixed_tables &f = fixed();
                st = codes(s, f.lencode, f.distcode, b.pending);
            } else {
                st = codes(s, b.lencode, b.distcode, b.pending);
            }
            break;
        }
        switch (st) {
        case step::ok: // the block ended
            if (b.last)
                return end(inflate_status::done);
            b.at = mode::block;
            break;
        case step::malformed:
            return end(inflate_status::bad_data);
        case step::ended:
            return end(inflate_status::ended_early);
        case step::no_room:
        case step::slow:
            return leave(inflate_status::no_room);
        case step::need_input:
            return leave(inflate_status::need_input);
        }
    }
}

} // namespace

inflate_result inflate(bytes src, std::span<unsigned char> dst)
{
    inflate_state_between b;
    const inflate_piece p =
        run(b, src, true, dst.first(std::min<size_t>(dst.size(), max_inflate_capacity)), 0);
    return {p.status, p.produced};
}

inflate_stream::inflate_stream() : state(new inflate_state_between) {}
inflate_stream::~inflate_stream() = default;
inflate_stream::inflate_stream(inflate_stream &&) noexcept = default;
inflate_stream &inflate_stream::operator=(inflate_stream &&) noexcept = default;

inflate_piece inflate_some(inflate_stream &stream, bytes in, bool in_final,
                           std::span<unsigned char> out, uint64_t out_pos)
{
    return run(*stream.state, in, in_final, out, out_pos);
}
