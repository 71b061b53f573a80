// SPDX-License-Identifier: Apache-2.0
// MD5 after RFC 1321, SHA-2 after FIPS 180-4, AES after FIPS 197, CBC after
// NIST SP 800-38A, and RC4's key schedule and keystream generator.
//
// Written for clarity over speed: the heaviest use, the iterated hash of
// AES-256 passwords, runs a few hundred thousand AES blocks at most.

#include "crypto.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{

using bytes = std::span<const unsigned char>;

template <class T> void wipe_object(T &t)
{
    wipe({reinterpret_cast<unsigned char *>(&t), sizeof t});
}

uint32_t load_le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t load_be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint64_t load_be64(const unsigned char *p)
{
    return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

void store_be32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void store_be64(unsigned char *p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

// The buffering the three hashes share: whole blocks go to compress, the
// rest waits in s.block.
template <class State, class Compress> void absorb(State &s, bytes data, Compress compress)
{
    constexpr size_t block = sizeof s.block;
    if (data.empty())
        return; // data.data() may be null
    s.length += data.size();
    size_t pos = 0;
    if (s.used > 0) {
        size_t n = std::min(block - s.used, data.size());
        std::memcpy(s.block + s.used, data.data(), n);
        s.used += n;
        pos = n;
        if (s.used < block)
            return;
        compress(s, s.block);
        s.used = 0;
    }
    for (; data.size() - pos >= block; pos += block)
        compress(s, data.data() + pos);
    std::memcpy(s.block, data.data() + pos, data.size() - pos);
    s.used = data.size() - pos;
}

// The padding the three hashes share: a 1 bit, zeros up to the length field
// of `length_bytes` bytes at the end of a block. The caller then writes the
// length field into s.block and compresses it.
template <class State, class Compress> void pad(State &s, size_t length_bytes, Compress compress)
{
    constexpr size_t block = sizeof s.block;
    s.block[s.used++] = 0x80;
    if (s.used > block - length_bytes) {
        std::memset(s.block + s.used, 0, block - s.used);
        compress(s, s.block);
        s.used = 0;
    }
    std::memset(s.block + s.used, 0, block - s.used);
}

// ---------------------------------------------------------------------------
// MD5 (RFC 1321 section 3)

// T[i] = floor(2^32 * abs(sin(i + 1))), i in radians.
constexpr uint32_t md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations of the four rounds, four steps each.
constexpr int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5_compress(md5_state &s, const unsigned char *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (1 + 5 * i) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (5 + 3 * i) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // a = b + ((a + F(b,c,d) + X[k] + T[i]) <<< s), then the names
        // shift one place: the RFC's [abcd], [dabc], [cdab], [bcda] steps.
        uint32_t next = b + std::rotl(a + f + x[k] + md5_t[i], md5_shift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    wipe_object(x);
}

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4 sections 4.1.2, 4.2.2, 5.3.3, 6.2)

// First 32 bits of the fractional parts of the cube roots of the first 64
// primes.
constexpr uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256_compress(sha256_state &s, const unsigned char *block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; t++)
        w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 64; t++) {
        uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = s1 + w[t - 7] + s0 + w[t - 16];
    }
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    uint32_t e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (int t = 0; t < 64; t++) {
        uint32_t big_s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + big_s1 + ch + sha256_k[t] + w[t];
        uint32_t big_s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = big_s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    s.h[5] += f;
    s.h[6] += g;
    s.h[7] += h;
    wipe_object(w);
}

// ---------------------------------------------------------------------------
// SHA-512 and SHA-384 (FIPS 180-4 sections 4.1.3, 4.2.3, 5.3.4, 5.3.5, 6.4, 6.5)

// First 64 bits of the fractional parts of the cube roots of the first 80
// primes.
constexpr uint64_t sha512_k[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

void sha512_compress(sha512_state &s, const unsigned char *block)
{
    uint64_t w[80];
    for (int t = 0; t < 16; t++)
        w[t] = load_be64(block + 8 * t);
    for (int t = 16; t < 80; t++) {
        uint64_t s0 = std::rotr(w[t - 15], 1) ^ std::rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = std::rotr(w[t - 2], 19) ^ std::rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = s1 + w[t - 7] + s0 + w[t - 16];
    }
    uint64_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    uint64_t e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (int t = 0; t < 80; t++) {
        uint64_t big_s1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
        uint64_t ch = (e & f) ^ (~e & g);
        uint64_t t1 = h + big_s1 + ch + sha512_k[t] + w[t];
        uint64_t big_s0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
        uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint64_t t2 = big_s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    s.h[5] += f;
    s.h[6] += g;
    s.h[7] += h;
    wipe_object(w);
}

// Pads and writes the 128-bit big-endian bit length; leaves the last hash
// value in s.h.
void sha512_finish(sha512_state &s)
{
    uint64_t length = s.length;
    pad(s, 16, sha512_compress);
    store_be64(s.block + 112, length >> 61);
    store_be64(s.block + 120, length << 3);
    sha512_compress(s, s.block);
}

// ---------------------------------------------------------------------------
// AES (FIPS 197)

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (section 4.2).
constexpr unsigned char gf_mul(unsigned char a, unsigned char b)
{
    unsigned char p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1)
            p ^= a;
        bool high = a & 0x80;
        a = static_cast<unsigned char>(a << 1);
        if (high)
            a ^= 0x1b;
        b >>= 1;
    }
    return p;
}

struct sbox_tables {
    unsigned char fwd[256];
    unsigned char inv[256];
};

// Section 5.1.1: the multiplicative inverse in GF(2^8) ({00} maps to
// itself), then the affine transformation with c = {63}. Computed once at
// compile time rather than typed in. The inverses come from the powers of
// the generator {03}: x = g^k has the inverse g^(255-k), which keeps the
// work small enough for any compiler's constant evaluation.
constexpr sbox_tables make_sbox()
{
    unsigned char power[255] = {};
    unsigned char log[256] = {};
    unsigned char p = 1;
    for (int k = 0; k < 255; k++) {
        power[k] = p;
        log[p] = static_cast<unsigned char>(k);
        p = gf_mul(p, 3);
    }
    sbox_tables t{};
    for (int x = 0; x < 256; x++) {
        unsigned char b = x == 0 ? 0 : power[(255 - log[x]) % 255];
        // b'_i = b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i, bit indices
        // mod 8, is b xor its left rotations by 1 to 4.
        unsigned char s =
            b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63;
        t.fwd[x] = s;
        t.inv[s] = static_cast<unsigned char>(x);
    }
    return t;
}

constexpr sbox_tables sbox = make_sbox();

unsigned char xtime(unsigned char a)
{
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

// The state is the block as it stands: byte 4c + r is row r of column c.
void add_round_key(unsigned char *st, const unsigned char *rk)
{
    for (int i = 0; i < 16; i++)
        st[i] ^= rk[i];
}

void sub_bytes(unsigned char *st, const unsigned char *table)
{
    for (int i = 0; i < 16; i++)
        st[i] = table[st[i]];
}

// Row r moves r columns to the left (dir = 1), or back (dir = 3).
void shift_rows(unsigned char *st, int dir)
{
    unsigned char t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            t[4 * c + r] = st[4 * ((c + dir * r) % 4) + r];
    std::memcpy(st, t, 16);
}

void mix_columns(unsigned char *st)
{
    for (int c = 0; c < 4; c++) {
        unsigned char *col = st + 4 * c;
        unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // {03}x = {02}x ^ x
        col[0] = xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3;
        col[1] = a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3;
        col[2] = a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3);
        col[3] = (xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3);
    }
}

void inv_mix_columns(unsigned char *st)
{
    for (int c = 0; c < 4; c++) {
        unsigned char *col = st + 4 * c;
        unsigned char a[4] = {col[0], col[1], col[2], col[3]};
        for (int r = 0; r < 4; r++)
            col[r] = gf_mul(a[r], 0x0e) ^ gf_mul(a[(r + 1) % 4], 0x0b) ^
                     gf_mul(a[(r + 2) % 4], 0x0d) ^ gf_mul(a[(r + 3) % 4], 0x09);
    }
}

} // namespace

void wipe(std::span<unsigned char> s)
{
    // Stores through a volatile pointer are observable behaviour, so they
    // stay even when the bytes are never read again.
    volatile unsigned char *p = s.data();
    for (size_t i = 0; i < s.size(); i++)
        p[i] = 0;
}

// ---------------------------------------------------------------------------

md5_state::~md5_state()
{
    wipe_object(*this);
}

void md5_init(md5_state &s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
    s.length = 0;
    s.used = 0;
}

void md5_update(md5_state &s, std::span<const unsigned char> data)
{
    absorb(s, data, md5_compress);
}

void md5_final(md5_state &s, std::span<unsigned char, md5_size> digest)
{
    uint64_t bits = s.length << 3;
    pad(s, 8, md5_compress);
    for (int i = 0; i < 8; i++)
        s.block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_compress(s, s.block);
    for (int i = 0; i < 16; i++)
        digest[i] = static_cast<unsigned char>(s.h[i / 4] >> (8 * (i % 4)));
    wipe_object(s);
}

void md5(std::span<const unsigned char> data, std::span<unsigned char, md5_size> digest)
{
    md5_state s;
    md5_init(s);
    md5_update(s, data);
    md5_final(s, digest);
}

// ---------------------------------------------------------------------------

sha256_state::~sha256_state()
{
    wipe_object(*this);
}

void sha256_init(sha256_state &s)
{
    // First 32 bits of the fractional parts of the square roots of the
    // first 8 primes.
    constexpr uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(s.h, h0, sizeof h0);
    s.length = 0;
    s.used = 0;
}

void sha256_update(sha256_state &s, std::span<const unsigned char> data)
{
    absorb(s, data, sha256_compress);
}

void sha256_final(sha256_state &s, std::span<unsigned char, sha256_size> digest)
{
    uint64_t bits = s.length << 3;
    pad(s, 8, sha256_compress);
    store_be64(s.block + 56, bits);
    sha256_compress(s, s.block);
    for (int i = 0; i < 8; i++)
        store_be32(digest.data() + 4 * i, s.h[i]);
    wipe_object(s);
}

void sha256(std::span<const unsigned char> data, std::span<unsigned char, sha256_size> digest)
{
    sha256_state s;
    sha256_init(s);
    sha256_update(s, data);
    sha256_final(s, digest);
}

// ---------------------------------------------------------------------------

sha512_state::~sha512_state()
{
    wipe_object(*this);
}

void sha384_init(sha512_state &s)
{
    // First 64 bits of the fractional parts of the square roots of the 9th
    // to 16th primes.
    constexpr uint64_t h0[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    std::memcpy(s.h, h0, sizeof h0);
    s.length = 0;
    s.used = 0;
}

void sha512_init(sha512_state &s)
{
    // First 64 bits of the fractional parts of the square roots of the
    // first 8 primes.
    constexpr uint64_t h0[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    std::memcpy(s.h, h0, sizeof h0);
    s.length = 0;
    s.used = 0;
}

void sha512_update(sha512_state &s, std::span<const unsigned char> data)
{
    absorb(s, data, sha512_compress);
}

void sha384_final(sha512_state &s, std::span<unsigned char, sha384_size> digest)
{
    sha512_finish(s);
    for (int i = 0; i < 6; i++)
        store_be64(digest.data() + 8 * i, s.h[i]);
    wipe_object(s);
}

void sha512_final(sha512_state &s, std::span<unsigned char, sha512_size> digest)
{
    sha512_finish(s);
    for (int i = 0; i < 8; i++)
        store_be64(digest.data() + 8 * i, s.h[i]);
    wipe_object(s);
}

void sha384(std::span<const unsigned char> data, std::span<unsigned char, sha384_size> digest)
{
    sha512_state s;
    sha384_init(s);
    sha512_update(s, data);
    sha384_final(s, digest);
}

void sha512(std::span<const unsigned char> data, std::span<unsigned char, sha512_size> digest)
{
    sha512_state s;
    sha512_init(s);
    sha512_update(s, data);
    sha512_final(s, digest);
}

// ---------------------------------------------------------------------------
// RC4: the key-scheduling algorithm, then the pseudo-random generation
// algorithm one byte at a time.

rc4_state::~rc4_state()
{
    wipe_object(*this);
}

bool rc4_init(rc4_state &s, std::span<const unsigned char> key)
{
    if (key.empty() || key.size() > 256)
        return false;
    for (int i = 0; i < 256; i++)
        s.s[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (size_t i = 0; i < 256; i++) {
        j = static_cast<unsigned char>(j + s.s[i] + key[i % key.size()]);
        std::swap(s.s[i], s.s[j]);
    }
    s.i = 0;
    s.j = 0;
    return true;
}

void rc4_apply(rc4_state &s, std::span<unsigned char> data)
{
    unsigned char i = s.i, j = s.j;
    for (unsigned char &b : data) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + s.s[i]);
        std::swap(s.s[i], s.s[j]);
        b ^= s.s[static_cast<unsigned char>(s.s[i] + s.s[j])];
    }
    s.i = i;
    s.j = j;
}

// ---------------------------------------------------------------------------
// AES

aes_key::~aes_key()
{
    wipe_object(*this);
}

bool aes_set_key(aes_key &k, std::span<const unsigned char> key)
{
    k.rounds = 0;
    size_t nk = key.size() / 4; // key words
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        return false;
    int rounds = static_cast<int>(nk) + 6;
    size_t words = 4 * static_cast<size_t>(rounds + 1);
    // Section 5.2: words are kept as their four bytes, byte 0 first.
    unsigned char *w = k.w;
    std::memcpy(w, key.data(), key.size());
    unsigned char rcon = 0x01; // x^(i/Nk - 1) in GF(2^8)
    for (size_t i = nk; i < words; i++) {
        unsigned char t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // SubWord(RotWord(temp)) xor Rcon[i/Nk]
            unsigned char first = t[0];
            t[0] = sbox.fwd[t[1]] ^ rcon;
            t[1] = sbox.fwd[t[2]];
            t[2] = sbox.fwd[t[3]];
            t[3] = sbox.fwd[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            for (unsigned char &b : t)
                b = sbox.fwd[b];
        }
        for (int b = 0; b < 4; b++)
            w[4 * i + b] = w[4 * (i - nk) + b] ^ t[b];
        wipe(t);
    }
    k.rounds = rounds;
    return true;
}

void aes_encrypt_block(const aes_key &k, std::span<const unsigned char, aes_block> in,
                       std::span<unsigned char, aes_block> out)
{
    unsigned char st[16];
    std::memcpy(st, in.data(), 16);
    add_round_key(st, k.w);
    for (int round = 1; round < k.rounds; round++) {
        sub_bytes(st, sbox.fwd);
        shift_rows(st, 1);
        mix_columns(st);
        add_round_key(st, k.w + 16 * round);
    }
    sub_bytes(st, sbox.fwd);
    shift_rows(st, 1);
    add_round_key(st, k.w + 16 * k.rounds);
    std::memcpy(out.data(), st, 16);
    wipe(st);
}

void aes_decrypt_block(const aes_key &k, std::span<const unsigned char, aes_block> in,
                       std::span<unsigned char, aes_block> out)
{
    // Section 5.3: the inverse cipher, in the order of the cipher reversed.
    unsigned char st[16];
    std::memcpy(st, in.data(), 16);
    add_round_key(st, k.w + 16 * k.rounds);
    for (int round = k.rounds - 1; round >= 1; round--) {
        shift_rows(st, 3);
        sub_bytes(st, sbox.inv);
        add_round_key(st, k.w + 16 * round);
        inv_mix_columns(st);
    }
    shift_rows(st, 3);
    sub_bytes(st, sbox.inv);
    add_round_key(st, k.w);
    std::memcpy(out.data(), st, 16);
    wipe(st);
}

bool aes_cbc_encrypt(const aes_key &k, std::span<const unsigned char, aes_block> iv,
                     std::span<const unsigned char> in, std::span<unsigned char> out)
{
    if (k.rounds == 0 || in.size() % aes_block != 0 || out.size() < in.size())
        return false;
    unsigned char x[aes_block];
    const unsigned char *prev = iv.data();
    for (size_t pos = 0; pos < in.size(); pos += aes_block) {
        for (size_t i = 0; i < aes_block; i++)
            x[i] = in[pos + i] ^ prev[i];
        std::span<unsigned char, aes_block> block(out.data() + pos, aes_block);
        aes_encrypt_block(k, x, block);
        prev = block.data();
    }
    wipe(x);
    return true;
}

bool aes_cbc_decrypt(const aes_key &k, std::span<const unsigned char, aes_block> iv,
                     std::span<const unsigned char> in, std::span<unsigned char> out)
{
    if (k.rounds == 0 || in.size() % aes_block != 0 || out.size() < in.size())
        return false;
    unsigned char prev[aes_block], cipher[aes_block];
    std::memcpy(prev, iv.data(), aes_block);
    for (size_t pos = 0; pos < in.size(); pos += aes_block) {
        // The ciphertext block is kept before out, which may be in, is
        // written: it is the next block's chaining value.
        std::memcpy(cipher, in.data() + pos, aes_block);
        std::span<unsigned char, aes_block> block(out.data() + pos, aes_block);
        aes_decrypt_block(k, cipher, block);
        for (size_t i = 0; i < aes_block; i++)
            block[i] ^= prev[i];
        std::memcpy(prev, cipher, aes_block);
    }
    wipe(prev);
    wipe(cipher);
    return true;
}

std::vector<unsigned char> aes_cbc_decrypt_with_iv(const aes_key &k,
                                                   std::span<const unsigned char> data)
{
    std::vector<unsigned char> out;
    if (k.rounds == 0 || data.size() <= aes_block)
        return out;
    std::span<const unsigned char, aes_block> iv(data.data(), aes_block);
    size_t whole = (data.size() - aes_block) / aes_block * aes_block;
    if (whole == 0)
        return out;
    out.resize(whole);
    aes_cbc_decrypt(k, iv, data.subspan(aes_block, whole), out);
    unsigned char n = out.back();
    bool padded = n >= 1 && n <= aes_block;
    for (size_t i = 0; padded && i < n; i++)
        padded = out[whole - 1 - i] == n;
    if (padded)
        out.resize(whole - n);
    return out;
}
