// SPDX-License-Identifier: Apache-2.0
// Cryptographic primitives for reading encrypted PDFs: MD5 (RFC 1321), RC4,
// AES (FIPS 197) with CBC (NIST SP 800-38A), SHA-256, SHA-384 and SHA-512
// (FIPS 180-4). Plain records and free functions without global state, so
// that separate records may be used from separate threads.
//
// Records that hold key material or message bytes wipe themselves when they
// go; the finishing functions (md5_final, sha*_final) wipe the state too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Overwrites s with zeros in a way the compiler may not drop as a dead store.
void wipe(std::span<unsigned char> s);

// ---------------------------------------------------------------------------
// MD5

constexpr size_t md5_size = 16;

struct md5_state {
    uint32_t h[4];
    uint64_t length; // bytes taken so far
    unsigned char block[64];
    size_t used; // bytes of block filled
    ~md5_state();
};

void md5_init(md5_state &s);
void md5_update(md5_state &s, std::span<const unsigned char> data);
void md5_final(md5_state &s, std::span<unsigned char, md5_size> digest);
void md5(std::span<const unsigned char> data, std::span<unsigned char, md5_size> digest);

// ---------------------------------------------------------------------------
// SHA-256, SHA-384 and SHA-512

constexpr size_t sha256_size = 32;
constexpr size_t sha384_size = 48;
constexpr size_t sha512_size = 64;

struct sha256_state {
    uint32_t h[8];
    uint64_t length; // bytes taken so far
    unsigned char block[64];
    size_t used;
    ~sha256_state();
};

void sha256_init(sha256_state &s);
void sha256_update(sha256_state &s, std::span<const unsigned char> data);
void sha256_final(sha256_state &s, std::span<unsigned char, sha256_size> digest);
void sha256(std::span<const unsigned char> data, std::span<unsigned char, sha256_size> digest);

// SHA-384 is SHA-512 with other initial values and a shorter output, so one
// record serves both: sha512_update takes data for either.
struct sha512_state {
    uint64_t h[8];
    uint64_t length; // bytes taken so far (messages below 2^64 bytes)
    unsigned char block[128];
    size_t used;
    ~sha512_state();
};

void sha384_init(sha512_state &s);
void sha512_init(sha512_state &s);
void sha512_update(sha512_state &s, std::span<const unsigned char> data);
void sha384_final(sha512_state &s, std::span<unsigned char, sha384_size> digest);
void sha512_final(sha512_state &s, std::span<unsigned char, sha512_size> digest);
void sha384(std::span<const unsigned char> data, std::span<unsigned char, sha384_size> digest);
void sha512(std::span<const unsigned char> data, std::span<unsigned char, sha512_size> digest);

// ---------------------------------------------------------------------------
// RC4

struct rc4_state {
    unsigned char s[256];
    unsigned char i, j;
    ~rc4_state();
};

// Returns false, leaving s unusable, unless the key has 1 to 256 bytes.
bool rc4_init(rc4_state &s, std::span<const unsigned char> key);
// XORs data in place with the next data.size() bytes of the keystream;
// encryption and decryption are the same.
void rc4_apply(rc4_state &s, std::span<unsigned char> data);

// ---------------------------------------------------------------------------
// AES

constexpr size_t aes_block = 16;

struct aes_key {
    unsigned char w[15 * aes_block]; // round keys, 4 words a round
    int rounds = 0;                  // 10, 12 or 14; 0 when no key is set
    ~aes_key();
};

// Expands a 16-, 24- or 32-byte key; any other size returns false and
// leaves k without a key.
bool aes_set_key(aes_key &k, std::span<const unsigned char> key);
// One block; in and out may be the same bytes. k must hold a key.
void aes_encrypt_block(const aes_key &k, std::span<const unsigned char, aes_block> in,
                       std::span<unsigned char, aes_block> out);
void aes_decrypt_block(const aes_key &k, std::span<const unsigned char, aes_block> in,
                       std::span<unsigned char, aes_block> out);

// CBC over whole blocks without padding. They return false, writing
// nothing, when in is not a whole number of blocks, out is shorter than in
// or k holds no key; in and out may be the same bytes.
bool aes_cbc_encrypt(const aes_key &k, std::span<const unsigned char, aes_block> iv,
                     std::span<const unsigned char> in, std::span<unsigned char> out);
bool aes_cbc_decrypt(const aes_key &k, std::span<const unsigned char, aes_block> iv,
                     std::span<const unsigned char> in, std::span<unsigned char> out);

// The layout of AES-encrypted strings and streams in PDF: a 16-byte IV, then
// CBC ciphertext whose last block ends in PKCS#5 padding. Returns the
// plaintext without the padding. Malformed data gives what can be decrypted:
// nothing when data is no longer than the IV or k holds no key; trailing
// bytes short of a whole block are left out; when the last block does not
// end in valid padding (1 to 16 bytes, all of that value) every decrypted
// byte is returned.
std::vector<unsigned char> aes_cbc_decrypt_with_iv(const aes_key &k,
                                                   std::span<const unsigned char> data);
