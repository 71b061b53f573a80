// SPDX-License-Identifier: Apache-2.0
// The standard security handler: ISO 32000-1 section 7.6.3 (algorithms 1
// to 7, revisions 2 to 4) and ISO 32000-2 section 7.6.4.3 (algorithms 2.A
// and 2.B, revision 6), with revision 5, the deprecated variant of Adobe's
// extension level 3 that hashes with one SHA-256 where revision 6 runs
// algorithm 2.B.
//
// Every buffer that holds a password, a key or a hash on the way to one is
// wiped before it goes.

#include "security.h"

#include "codec/crypto.h"

#include <algorithm>
#include <cstring>

namespace
{

using bytes = std::span<const unsigned char>;

bytes as_bytes(std::string_view s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// A byte buffer that wipes itself. Its size is fixed when it is made, so no
// reallocation leaves a copy behind.
struct secret {
    std::vector<unsigned char> v;
    explicit secret(size_t n) : v(n) {}
    ~secret()
    {
        wipe(v);
    }
    secret(const secret &) = delete;
    secret &operator=(const secret &) = delete;
    unsigned char *data()
    {
        return v.data();
    }
    size_t size() const
    {
        return v.size();
    }
};

// Algorithm 2, step a: the bytes that pad a password to 32 bytes.
constexpr unsigned char password_padding[32] = {
    0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08,
    0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a};

// The parameters of revisions 2 to 4 that the algorithms read.
struct legacy_params {
    int r;
    size_t n; // key bytes
    bytes o;  // first 32 bytes of /O
    bytes u;  // first 32 bytes of /U
    int32_t p;
    bytes id0;
    bool encrypt_metadata;
};

void pad_password(bytes password, unsigned char out[32])
{
    size_t n = std::min<size_t>(password.size(), 32);
    if (n > 0) // an empty password's bytes may have no address
        std::memcpy(out, password.data(), n);
    std::memcpy(out + n, password_padding, 32 - n);
}

// Algorithm 2: the file key from a user password padded to 32 bytes.
void file_key(const legacy_params &lp, const unsigned char padded[32], unsigned char key[16])
{
    unsigned char hash[md5_size];
    md5_state s;
    md5_init(s);
    md5_update(s, {padded, 32});
    md5_update(s, lp.o);
    unsigned char p[4];
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(static_cast<uint32_t>(lp.p) >> (8 * i));
    md5_update(s, p);
    md5_update(s, lp.id0);
    if (lp.r >= 4 && !lp.encrypt_metadata) {
        constexpr unsigned char all_ones[4] = {0xff, 0xff, 0xff, 0xff};
        md5_update(s, all_ones);
    }
    md5_final(s, hash);
    // Revision 3 and later hash the first n bytes 50 times more.
    if (lp.r >= 3) {
        for (int i = 0; i < 50; i++)
            md5({hash, lp.n}, hash);
    }
    std::memcpy(key, hash, lp.n);
    wipe(hash);
}

// RC4 of data in place with key, each byte of the key XORed with x: the
// rounds of algorithms 3, 5 and 7 for revision 3 and later.
void rc4_xored(bytes key, unsigned char x, std::span<unsigned char> data)
{
    unsigned char k[16];
    for (size_t i = 0; i < key.size(); i++)
        k[i] = key[i] ^ x;
    rc4_state s;
    rc4_init(s, {k, key.size()});
    rc4_apply(s, data);
    wipe(k);
}

// Algorithms 4 and 5: whether key makes the /U value, so that it came from
// the user password.
bool key_makes_u(const legacy_params &lp, bytes key)
{
    if (lp.r == 2) {
        unsigned char u[32];
        std::memcpy(u, password_padding, 32);
        rc4_xored(key, 0, u);
        return std::memcmp(u, lp.u.data(), 32) == 0;
    }
    unsigned char u[md5_size];
    md5_state s;
    md5_init(s);
    md5_update(s, password_padding);
    md5_update(s, lp.id0);
    md5_final(s, u);
    for (unsigned char i = 0; i < 20; i++)
        rc4_xored(key, i, u);
    // Only the first 16 bytes are defined; the rest of /U is arbitrary.
    return std::memcmp(u, lp.u.data(), 16) == 0;
}

// Algorithm 6: checks a user password padded to 32 bytes, giving the key.
bool check_user_padded(const legacy_params &lp, const unsigned char padded[32],
                       unsigned char key[16])
{
    file_key(lp, padded, key);
    if (key_makes_u(lp, {key, lp.n}))
        return true;
    wipe({key, 16});
    return false;
}

// Algorithm 7: the owner password's RC4 key (algorithm 3, steps a to d)
// decrypts /O to the padded user password, which algorithm 6 then checks.
bool check_owner(const legacy_params &lp, bytes password, unsigned char key[16])
{
    unsigned char padded[32], hash[md5_size];
    pad_password(password, padded);
    md5({padded, 32}, hash);
    if (lp.r >= 3) {
        for (int i = 0; i < 50; i++)
            md5(hash, hash);
    }
    std::memcpy(padded, lp.o.data(), 32);
    if (lp.r == 2) {
        rc4_xored({hash, lp.n}, 0, padded);
    } else {
        for (int i = 19; i >= 0; i--)
            rc4_xored({hash, lp.n}, static_cast<unsigned char>(i), padded);
    }
    bool ok = check_user_padded(lp, padded, key);
    wipe(padded);
    wipe(hash);
    return ok;
}

// Algorithm 2.B (revision 6), or one SHA-256 (revision 5), of the password,
// an 8-byte salt and, for the owner password, the 48 bytes of /U.
void password_hash(int r, bytes password, bytes salt, bytes u48, unsigned char out[32])
{
    sha256_state s;
    sha256_init(s);
    sha256_update(s, password);
    sha256_update(s, salt);
    sha256_update(s, u48);
    unsigned char k[sha512_size];
    sha256_final(s, std::span<unsigned char, sha256_size>(k, sha256_size));
    if (r == 5) {
        std::memcpy(out, k, 32);
        wipe(k);
        return;
    }
    size_t k_size = sha256_size;
    // Step a repeats password, K and /U 64 times; K has at most 64 bytes, so
    // one buffer of the largest size serves every round.
    size_t unit_max = password.size() + sha512_size + u48.size();
    secret k1(64 * unit_max);
    secret e(64 * unit_max);
    aes_key aes;
    for (int round = 0;; round++) {
        size_t unit = password.size() + k_size + u48.size();
        unsigned char *w = k1.data();
        for (int i = 0; i < 64; i++) {
            if (!password.empty())
                std::memcpy(w, password.data(), password.size());
            std::memcpy(w + password.size(), k, k_size);
            if (!u48.empty())
                std::memcpy(w + password.size() + k_size, u48.data(), u48.size());
            w += unit;
        }
        // Step b: AES-128-CBC, key the first 16 bytes of K, IV the next 16.
        // 64 copies of any unit fill whole blocks.
        size_t len = 64 * unit;
        aes_set_key(aes, {k, 16});
        aes_cbc_encrypt(aes, std::span<const unsigned char, 16>(k + 16, 16), {k1.data(), len},
                        {e.data(), len});
        // Step c: the first 16 bytes of E as a big-endian number mod 3.
        // 256 = 1 (mod 3), so that is the sum of the bytes mod 3.
        unsigned sum = 0;
        for (int i = 0; i < 16; i++)
            sum += e.data()[i];
        bytes ebytes{e.data(), len};
        switch (sum % 3) {
        case 0:
            sha256(ebytes, std::span<unsigned char, sha256_size>(k, sha256_size));
            k_size = sha256_size;
            break;
        case 1:
            sha384(ebytes, std::span<unsigned char, sha384_size>(k, sha384_size));
            k_size = sha384_size;
            break;
        default:
            sha512(ebytes, std::span<unsigned char, sha512_size>(k, sha512_size));
            k_size = sha512_size;
            break;
        }
        // Steps d to f: at least 64 rounds (0 to 63); from round 64 on, a
        // round follows while the last byte of E exceeds the number of the
        // round it would be, less 32. Rounds are thus bounded by 64 + 224.
        int next = round + 1;
        if (next >= 64 && e.data()[len - 1] <= next - 32)
            break;
    }
    std::memcpy(out, k, 32);
    wipe(k);
}

// Revisions 5 and 6: checks the password against the hash in the first 32
// bytes of /U or /O and, when it matches, decrypts /UE or /OE to the file
// key with the hash of the password and the key salt.
bool check_aes256(int r, bytes password, bytes entry, bytes u48, bytes encrypted_key,
                  unsigned char key[32])
{
    unsigned char hash[32];
    password_hash(r, password, entry.subspan(32, 8), u48, hash);
    bool ok = std::memcmp(hash, entry.data(), 32) == 0;
    if (ok) {
        password_hash(r, password, entry.subspan(40, 8), u48, hash);
        aes_key aes;
        aes_set_key(aes, hash);
        constexpr unsigned char zero_iv[16] = {};
        aes_cbc_decrypt(aes, zero_iv, encrypted_key, {key, 32});
    }
    wipe(hash);
    return ok;
}

// Decrypts /Perms (AES-256, one block, no chaining) and compares it with /P.
bool perms_match(const unsigned char key[32], bytes perms, int32_t p)
{
    if (perms.size() < 16)
        return false;
    aes_key aes;
    aes_set_key(aes, {key, 32});
    unsigned char plain[16];
    aes_decrypt_block(aes, std::span<const unsigned char, 16>(perms.data(), 16), plain);
    bool ok = plain[9] == 'a' && plain[10] == 'd' && plain[11] == 'b';
    for (int i = 0; i < 4; i++)
        ok = ok && plain[i] == static_cast<unsigned char>(static_cast<uint32_t>(p) >> (8 * i));
    return ok;
}

// A /CFM value as a method of the given V; false when V has no such method.
bool method_of(int v, std::string_view cfm, crypt_method &m)
{
    if (cfm.empty() || cfm == "Identity" || cfm == "None")
        m = crypt_method::none;
    else if (v == 4 && cfm == "V2")
        m = crypt_method::rc4;
    else if (v == 4 && cfm == "AESV2")
        m = crypt_method::aes_128;
    else if (v == 5 && cfm == "AESV3")
        m = crypt_method::aes_256;
    else
        return false;
    return true;
}

// V and R, the key size and the methods; unsupported when they are not a
// combination this handler knows.
security_status read_params(const encrypt_dict &d, security_handler &h)
{
    if (d.filter != "Standard")
        return security_status::unsupported;
    bool legacy = (d.v == 1 || d.v == 2) && (d.r == 2 || d.r == 3);
    if (legacy) {
        // V 1 is 40 bits; revision 2 uses 5 key bytes whatever /Length says.
        if (d.v == 1 || d.r == 2) {
            h.key_size = 5;
        } else {
            if (d.length_bits < 40 || d.length_bits > 128 || d.length_bits % 8 != 0)
                return security_status::unsupported;
            h.key_size = static_cast<size_t>(d.length_bits / 8);
        }
        h.string_method = h.stream_method = crypt_method::rc4;
    } else if ((d.v == 4 && d.r == 4) || (d.v == 5 && (d.r == 5 || d.r == 6))) {
        h.key_size = d.v == 4 ? 16 : 32;
        if (!method_of(d.v, d.str_method, h.string_method) ||
            !method_of(d.v, d.stm_method, h.stream_method))
            return security_status::unsupported;
        for (const auto &[name, cfm] : d.filter_methods) {
            crypt_method m;
            if (method_of(d.v, cfm, m))
                h.filters.emplace(name, m);
        }
    } else {
        return security_status::unsupported;
    }
    h.revision = d.r;
    h.permissions = d.p;
    h.encrypt_metadata = d.encrypt_metadata;
    return security_status::ok;
}

// Algorithm 1: the key of one object's strings and streams, the first
// min(n + 5, 16) bytes of MD5 of the file key, the object and generation
// numbers and, for AES, "sAlT".
size_t object_key(const security_handler &h, crypt_method method, int64_t num, int64_t gen,
                  unsigned char out[16])
{
    unsigned char ids[9];
    for (int i = 0; i < 3; i++)
        ids[i] = static_cast<unsigned char>(static_cast<uint64_t>(num) >> (8 * i));
    for (int i = 0; i < 2; i++)
        ids[3 + i] = static_cast<unsigned char>(static_cast<uint64_t>(gen) >> (8 * i));
    std::memcpy(ids + 5, "sAlT", 4);
    md5_state s;
    md5_init(s);
    md5_update(s, {h.key, h.key_size});
    md5_update(s, {ids, method == crypt_method::aes_128 ? size_t{9} : size_t{5}});
    unsigned char hash[md5_size];
    md5_final(s, hash);
    size_t n = std::min<size_t>(h.key_size + 5, 16);
    std::memcpy(out, hash, n);
    wipe(hash);
    return n;
}

} // namespace

security_handler::~security_handler()
{
    wipe(key);
}

security_status security_open(const encrypt_dict &d, std::string_view password,
                              security_handler &out)
{
    wipe(out.key);
    out.key_size = 0;
    out.filters.clear();
    out.owner = false;
    out.perms_valid = false;
    security_status st = read_params(d, out);
    size_t key_size = out.key_size;
    out.key_size = 0; // no key until a password matches
    if (st != security_status::ok)
        return st;

    if (d.r <= 4) {
        if (d.o.size() < 32 || d.u.size() < 32)
            return security_status::malformed;
        legacy_params lp{d.r, key_size,        as_bytes(d.o).first(32), as_bytes(d.u).first(32),
                         d.p, as_bytes(d.id0), d.encrypt_metadata};
        unsigned char padded[32];
        pad_password(as_bytes(password), padded);
        bool user = check_user_padded(lp, padded, out.key);
        wipe(padded);
        if (!user) {
            if (!check_owner(lp, as_bytes(password), out.key))
                return security_status::wrong_password;
            out.owner = true;
        }
        out.key_size = key_size;
        return security_status::ok;
    }

    if (d.o.size() < 48 || d.u.size() < 48 || d.oe.size() < 32 || d.ue.size() < 32)
        return security_status::malformed;
    // UTF-8 cut at 127 bytes. SASLprep is skipped: the password is taken as
    // the caller gives it.
    bytes pw = as_bytes(password.substr(0, 127));
    bytes u48 = as_bytes(d.u).first(48);
    bytes o48 = as_bytes(d.o).first(48);
    if (check_aes256(d.r, pw, u48, {}, as_bytes(d.ue).first(32), out.key)) {
    } else if (check_aes256(d.r, pw, o48, u48, as_bytes(d.oe).first(32), out.key)) {
        out.owner = true;
    } else {
        return security_status::wrong_password;
    }
    out.key_size = key_size;
    out.perms_valid = perms_match(out.key, as_bytes(d.perms), d.p);
    return security_status::ok;
}

crypt_method security_method(const security_handler &h, crypt_use use)
{
    return use == crypt_use::string ? h.string_method : h.stream_method;
}

bool security_filter_method(const security_handler &h, std::string_view name, crypt_method &method)
{
    if (name == "Identity") {
        method = crypt_method::none;
        return true;
    }
    auto it = h.filters.find(std::string(name));
    if (it == h.filters.end())
        return false;
    method = it->second;
    return true;
}

std::vector<unsigned char> security_decrypt(const security_handler &h, crypt_method method,
                                            int64_t num, int64_t gen,
                                            std::span<const unsigned char> data)
{
    if (method == crypt_method::none)
        return {data.begin(), data.end()};
    if (h.key_size == 0)
        return {}; // no password opened h
    if (method == crypt_method::aes_256) {
        aes_key aes;
        if (!aes_set_key(aes, {h.key, h.key_size}))
            return {};
        return aes_cbc_decrypt_with_iv(aes, data);
    }
    unsigned char key[16];
    size_t n = object_key(h, method, num, gen, key);
    std::vector<unsigned char> out;
    if (method == crypt_method::rc4) {
        out.assign(data.begin(), data.end());
        rc4_state s;
        rc4_init(s, {key, n});
        rc4_apply(s, out);
    } else {
        aes_key aes;
        aes_set_key(aes, {key, n});
        out = aes_cbc_decrypt_with_iv(aes, data);
    }
    wipe(key);
    return out;
}

std::vector<unsigned char> security_decrypt(const security_handler &h, crypt_use use, int64_t num,
                                            int64_t gen, std::span<const unsigned char> data)
{
    return security_decrypt(h, security_method(h, use), num, gen, data);
}
