// SPDX-License-Identifier: Apache-2.0
// Known-answer tests of the primitives, with the vectors the defining
// documents publish: RFC 1321 appendix A.5 (MD5), FIPS 180-4's examples
// (SHA-2), FIPS 197 appendix C (AES), NIST SP 800-38A appendix F.2 (CBC)
// and RFC 6229 (RC4).
#include "codec/crypto.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;

std::span<const unsigned char> text(const std::string &s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// ---------------------------------------------------------------------------
// Hashes

enum class hash_kind { md5, sha256, sha384, sha512 };

// One-shot digest, hex.
std::string digest(hash_kind kind, std::span<const unsigned char> data)
{
    unsigned char out[64];
    switch (kind) {
    case hash_kind::md5:
        md5(data, std::span<unsigned char, 16>(out, 16));
        return to_hex({out, 16});
    case hash_kind::sha256:
        sha256(data, std::span<unsigned char, 32>(out, 32));
        return to_hex({out, 32});
    case hash_kind::sha384:
        sha384(data, std::span<unsigned char, 48>(out, 48));
        return to_hex({out, 48});
    case hash_kind::sha512:
        sha512(data, std::span<unsigned char, 64>(out, 64));
        return to_hex({out, 64});
    }
    return {};
}

// Digest of the data given to update in pieces of the sizes `pieces`, in
// turn and over again, hex.
std::string digest_in_pieces(hash_kind kind, std::span<const unsigned char> data,
                             const std::vector<size_t> &pieces)
{
    md5_state m;
    sha256_state s256;
    sha512_state s512;
    if (kind == hash_kind::md5)
        md5_init(m);
    else if (kind == hash_kind::sha256)
        sha256_init(s256);
    else if (kind == hash_kind::sha384)
        sha384_init(s512);
    else
        sha512_init(s512);
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); i++) {
        std::span<const unsigned char> piece =
            data.subspan(pos, std::min(pieces[i % pieces.size()], data.size() - pos));
        if (kind == hash_kind::md5)
            md5_update(m, piece);
        else if (kind == hash_kind::sha256)
            sha256_update(s256, piece);
        else
            sha512_update(s512, piece);
        pos += piece.size();
    }
    unsigned char out[64];
    switch (kind) {
    case hash_kind::md5:
        md5_final(m, std::span<unsigned char, 16>(out, 16));
        return to_hex({out, 16});
    case hash_kind::sha256:
        sha256_final(s256, std::span<unsigned char, 32>(out, 32));
        return to_hex({out, 32});
    case hash_kind::sha384:
        sha384_final(s512, std::span<unsigned char, 48>(out, 48));
        return to_hex({out, 48});
    case hash_kind::sha512:
        sha512_final(s512, std::span<unsigned char, 64>(out, 64));
        return to_hex({out, 64});
    }
    return {};
}

struct hash_vector {
    hash_kind kind;
    std::string message;
    std::string expected;
};

const std::string msg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string msg896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                           "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

const std::vector<hash_vector> hash_vectors = {
    // RFC 1321 appendix A.5
    {hash_kind::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {hash_kind::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {hash_kind::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {hash_kind::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {hash_kind::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {hash_kind::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {hash_kind::md5,
     "1234567890123456789012345678901234567890123456789012345678901234567890123456"
     "7890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples: "abc", the 448-bit and the 896-bit messages
    {hash_kind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {hash_kind::sha256, msg448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {hash_kind::sha256, msg896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {hash_kind::sha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
    {hash_kind::sha384, msg448,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8"
     "452b"},
    {hash_kind::sha384, msg896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa9174"
     "6039"},
    {hash_kind::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {hash_kind::sha512, msg448,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea5778"
     "9ca031ad85c7a71dd70354ec631238ca3445"},
    {hash_kind::sha512, msg896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5"
     "433ac7d329eeb6dd26545e96e55b874be909"},
};

// One million times 'a', the long message of the SHA examples.
const std::vector<hash_vector> million_a = {
    {hash_kind::sha256, "", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {hash_kind::sha384, "",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d"
     "8985"},
    {hash_kind::sha512, "",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577"
     "c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Hash, KnownAnswers)
{
    for (const hash_vector &v : hash_vectors)
        EXPECT_EQ(digest(v.kind, text(v.message)), v.expected) << v.message;
}

// Every split of each message into two updates: the buffering of a partial
// block, the block filled across calls, and the padding that follows.
TEST(Hash, EverySplitOfTheKnownAnswers)
{
    for (const hash_vector &v : hash_vectors) {
        for (size_t cut = 0; cut <= v.message.size(); cut++)
            EXPECT_EQ(digest_in_pieces(v.kind, text(v.message), {cut == 0 ? 1 : cut, 1000}),
                      v.expected)
                << v.message << " cut at " << cut;
    }
}

TEST(Hash, OneMillionA)
{
    std::string a(1000000, 'a');
    for (const hash_vector &v : million_a) {
        EXPECT_EQ(digest(v.kind, text(a)), v.expected);
        // Uneven pieces, most of them not whole blocks.
        EXPECT_EQ(digest_in_pieces(v.kind, text(a), {1, 127, 128, 129, 64, 63, 1000, 4096}),
                  v.expected);
    }
}

TEST(Hash, FinishingWipesTheState)
{
    unsigned char out[64];
    std::string msg = "secret password";
    md5_state m;
    md5_init(m);
    md5_update(m, text(msg));
    md5_final(m, std::span<unsigned char, 16>(out, 16));
    sha256_state s;
    sha256_init(s);
    sha256_update(s, text(msg));
    sha256_final(s, std::span<unsigned char, 32>(out, 32));
    sha512_state l;
    sha512_init(l);
    sha512_update(l, text(msg));
    sha512_final(l, std::span<unsigned char, 64>(out, 64));
    auto all_zero = [](const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
    };
    EXPECT_TRUE(all_zero(m.block, sizeof m.block) && all_zero(m.h, sizeof m.h));
    EXPECT_TRUE(all_zero(s.block, sizeof s.block) && all_zero(s.h, sizeof s.h));
    EXPECT_TRUE(all_zero(l.block, sizeof l.block) && all_zero(l.h, sizeof l.h));
}

// ---------------------------------------------------------------------------
// AES

struct aes_vector {
    std::string key, plain, cipher;
};

// FIPS 197 appendix C.1, C.2 and C.3.
const std::vector<aes_vector> fips197 = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

using block_span = std::span<unsigned char, 16>;
using const_block = std::span<const unsigned char, 16>;

TEST(Aes, Fips197Blocks)
{
    for (const aes_vector &v : fips197) {
        aes_key k;
        ASSERT_TRUE(aes_set_key(k, from_hex<byte_vec>(v.key)));
        byte_vec plain = from_hex<byte_vec>(v.plain), cipher = from_hex<byte_vec>(v.cipher),
                 out(16);
        aes_encrypt_block(k, const_block(plain.data(), 16), block_span(out.data(), 16));
        EXPECT_EQ(to_hex(out), v.cipher) << v.key;
        aes_decrypt_block(k, const_block(cipher.data(), 16), block_span(out.data(), 16));
        EXPECT_EQ(to_hex(out), v.plain) << v.key;
        // In place, both ways.
        aes_encrypt_block(k, const_block(out.data(), 16), block_span(out.data(), 16));
        EXPECT_EQ(to_hex(out), v.cipher) << v.key;
        aes_decrypt_block(k, const_block(out.data(), 16), block_span(out.data(), 16));
        EXPECT_EQ(to_hex(out), v.plain) << v.key;
    }
}

TEST(Aes, KeySizesOtherThan128192256AreRefused)
{
    for (size_t n : {0, 1, 15, 17, 31, 33, 64}) {
        aes_key k;
        EXPECT_FALSE(aes_set_key(k, byte_vec(n, 7))) << n;
        byte_vec in(16), out(16);
        EXPECT_FALSE(aes_cbc_decrypt(k, const_block(in.data(), 16), in, out)) << n;
        EXPECT_TRUE(aes_cbc_decrypt_with_iv(k, byte_vec(48)).empty()) << n;
    }
}

// NIST SP 800-38A F.2.1 and F.2.2 (CBC-AES128), F.2.5 and F.2.6 (CBC-AES256):
// one ciphertext serves both directions.
struct cbc_vector {
    std::string key, cipher;
};

const std::string cbc_iv = "000102030405060708090a0b0c0d0e0f";
const std::string cbc_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::vector<cbc_vector> sp800_38a = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(Aes, Sp800_38aCbc)
{
    byte_vec iv = from_hex<byte_vec>(cbc_iv), plain = from_hex<byte_vec>(cbc_plain);
    for (const cbc_vector &v : sp800_38a) {
        aes_key k;
        ASSERT_TRUE(aes_set_key(k, from_hex<byte_vec>(v.key)));
        byte_vec out(64);
        ASSERT_TRUE(aes_cbc_encrypt(k, const_block(iv.data(), 16), plain, out));
        EXPECT_EQ(to_hex(out), v.cipher) << v.key;
        byte_vec cipher = from_hex<byte_vec>(v.cipher);
        ASSERT_TRUE(aes_cbc_decrypt(k, const_block(iv.data(), 16), cipher, out));
        EXPECT_EQ(to_hex(out), cbc_plain) << v.key;
        // In place: each block's ciphertext must be kept for the next.
        ASSERT_TRUE(aes_cbc_decrypt(k, const_block(iv.data(), 16), cipher, cipher));
        EXPECT_EQ(to_hex(cipher), cbc_plain) << v.key;
        ASSERT_TRUE(aes_cbc_encrypt(k, const_block(iv.data(), 16), cipher, cipher));
        EXPECT_EQ(to_hex(cipher), v.cipher) << v.key;
    }
}

TEST(Aes, CbcRefusesPartialBlocksAndShortOutput)
{
    aes_key k;
    ASSERT_TRUE(aes_set_key(k, from_hex<byte_vec>(sp800_38a[0].key)));
    byte_vec iv(16), in(33), out(64, 0xee);
    EXPECT_FALSE(aes_cbc_decrypt(k, const_block(iv.data(), 16), in, out));
    EXPECT_FALSE(aes_cbc_encrypt(k, const_block(iv.data(), 16), in, out));
    EXPECT_FALSE(aes_cbc_decrypt(k, const_block(iv.data(), 16), byte_vec(32), {out.data(), 16}));
    EXPECT_EQ(out, byte_vec(64, 0xee));
}

// The IV-first layout with padding, under the F.2.1 key. The valid cases
// were encrypted with that key and IV; the F.2.1 plaintext itself ends in
// 0x10 without fifteen more, so its padding is not valid.
TEST(Aes, IvFirstLayoutAndPadding)
{
    struct row {
        std::string data; // hex, IV first
        std::string expected;
    };
    const std::string key = sp800_38a[0].key;
    const std::vector<row> rows = {
        {cbc_iv + "af7b88ffee6f9be4f409e4942ef539f1", to_hex(text("brisel"))},
        // A whole block of padding after a whole block of text.
        {cbc_iv + "adb69c54005b93bb994bc7ac1de72890b039ebffd33484b8faee3800b3a988be",
         to_hex(text("sixteen byte msg"))},
        // Padding byte 0, and padding bytes that differ: kept as they are.
        {cbc_iv + "154b3bf564e3f4ba99ea923083156507",
         to_hex(text("brisel")) + "00000000000000000000"},
        {cbc_iv + "cc9a9e0c455c8fdfca5945c00cc3f633",
         to_hex(text("brisel")) + "090a0a0a0a0a0a0a0a0a"},
        {cbc_iv + sp800_38a[0].cipher, cbc_plain},
        // Bytes short of a block after the last whole one are left out.
        {cbc_iv + "af7b88ffee6f9be4f409e4942ef539f1" + "0102030405", to_hex(text("brisel"))},
        // Nothing to decrypt.
        {"", ""},
        {"0001020304", ""},
        {cbc_iv, ""},
        {cbc_iv + "00112233445566778899aabbccddee", ""},
    };
    aes_key k;
    ASSERT_TRUE(aes_set_key(k, from_hex<byte_vec>(key)));
    for (const row &r : rows)
        EXPECT_EQ(to_hex(aes_cbc_decrypt_with_iv(k, from_hex<byte_vec>(r.data))), r.expected)
            << r.data;
}

// ---------------------------------------------------------------------------
// RC4: RFC 6229, keystream bytes at a few offsets (the keystream is the
// encryption of zeros).

struct rc4_vector {
    std::string key;
    size_t offset;
    std::string stream;
};

const std::vector<rc4_vector> rfc6229 = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    {"833222772a", 4096, "bf42c3018c2f7c66bfde524975768115"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "eaa6bd25880bf93d3f5d1e4ca2611d91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4096,
     "f3e4c0a2e02d1d01f7f0a74618af2b48"},
};

TEST(Rc4, Rfc6229Keystream)
{
    for (const rc4_vector &v : rfc6229) {
        rc4_state s;
        ASSERT_TRUE(rc4_init(s, from_hex<byte_vec>(v.key)));
        byte_vec zeros(v.offset + 16);
        rc4_apply(s, zeros);
        EXPECT_EQ(to_hex(std::span(zeros).subspan(v.offset)), v.stream)
            << v.key << " at " << v.offset;
    }
}

// The keystream goes on across calls: pieces give the bytes of one call.
TEST(Rc4, KeystreamContinuesAcrossCalls)
{
    for (const rc4_vector &v : rfc6229) {
        rc4_state s;
        ASSERT_TRUE(rc4_init(s, from_hex<byte_vec>(v.key)));
        byte_vec zeros(v.offset + 16);
        for (size_t pos = 0, step = 1; pos < zeros.size(); pos += step, step = step * 2 + 1)
            rc4_apply(s, std::span(zeros).subspan(pos, std::min(step, zeros.size() - pos)));
        EXPECT_EQ(to_hex(std::span(zeros).subspan(v.offset)), v.stream)
            << v.key << " at " << v.offset;
    }
}

TEST(Rc4, KeysOfNoBytesOrMoreThan256AreRefused)
{
    rc4_state s;
    EXPECT_FALSE(rc4_init(s, {}));
    EXPECT_FALSE(rc4_init(s, byte_vec(257, 1)));
    EXPECT_TRUE(rc4_init(s, byte_vec(256, 1)));
}

TEST(Wipe, ZeroesEveryByte)
{
    byte_vec secret(100, 0xa5);
    wipe(std::span(secret).subspan(10, 80));
    EXPECT_EQ(byte_vec(secret.begin() + 10, secret.begin() + 90), byte_vec(80, 0));
    EXPECT_EQ(secret[9], 0xa5);
    EXPECT_EQ(secret[90], 0xa5);
}

} // namespace
