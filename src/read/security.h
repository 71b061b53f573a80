// SPDX-License-Identifier: Apache-2.0
// The standard security handler of encrypted PDFs, revisions 2 to 6: checks
// a password against the values of the /Encrypt dictionary, giving the file
// key, and decrypts one string or stream with it. It knows nothing of PDF
// syntax; the reader fills encrypt_dict and calls security_decrypt for each
// string and stream it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Values of the /Encrypt dictionary and the trailer, as the reader found
// them. Strings hold the raw bytes of PDF strings.
struct encrypt_dict {
    std::string filter; // /Filter: only "Standard" is known here
    int v = 0;          // /V: 1, 2, 4 or 5
    int r = 0;          // /R: 2 to 6
    // /Length in bits; used for V 2 only. V 1 keys have 40 bits, V 4 keys
    // 128 (both methods of V 4 are used with 16-byte keys), V 5 keys 256.
    int length_bits = 40;
    std::string o, u;             // /O and /U: 32 bytes (R 2 to 4) or 48 bytes (R 5, 6)
    std::string oe, ue;           // /OE and /UE, 32 bytes (R 5, 6)
    std::string perms;            // /Perms, 16 bytes (R 5, 6)
    int32_t p = 0;                // /P
    std::string id0;              // first element of the trailer's /ID
    bool encrypt_metadata = true; // /EncryptMetadata (V 4, 5)
    // V 4 and 5: the /CFM of the crypt filters that /StmF and /StrF name:
    // "V2", "AESV2", "AESV3", or "Identity" or "None" for no encryption. An
    // empty string stands for an absent /StmF or /StrF, which is Identity.
    std::string stm_method, str_method;
    // Each /CF entry's name and /CFM, for streams naming their own crypt
    // filter.
    std::map<std::string, std::string> filter_methods;
};

enum class crypt_method {
    none,    // data stands as it is
    rc4,     // RC4 with a key made for each object
    aes_128, // AES-128-CBC with a key made for each object
    aes_256, // AES-256-CBC with the file key
};

// What a password opened: the file key and the methods of the document.
// The key is wiped when the record goes.
struct security_handler {
    int revision = 0;
    unsigned char key[32] = {};
    size_t key_size = 0; // 5 to 16 bytes (R 2 to 4), 32 bytes (R 5, 6)
    crypt_method string_method = crypt_method::none;
    crypt_method stream_method = crypt_method::none;
    std::map<std::string, crypt_method> filters; // /CF entries with a known method
    bool owner = false;                          // the password was the owner password
    bool encrypt_metadata = true;                // false: metadata streams are not encrypted
    int32_t permissions = 0;                     // /P
    // R 5 and 6: /Perms decrypted with the file key reads "adb" in bytes 9
    // to 11 and /P in bytes 0 to 3. It does not change the key; whether a
    // mismatch matters is the caller's choice. Always false for R 2 to 4.
    bool perms_valid = false;
    ~security_handler();
};

enum class security_status {
    ok,
    wrong_password, // neither the user nor the owner password
    unsupported,    // a /Filter other than Standard, or a V, R or method not known here
    malformed,      // O, U, OE or UE shorter than its revision needs
};

// Checks password first as the user password, then as the owner password.
// For R 2 to 4 the password is taken as bytes, padded or truncated to 32;
// for R 5 and 6 it is taken as UTF-8 and truncated to 127 bytes (without
// the SASLprep normalisation, so non-ASCII passwords must already be in the
// form they were set in). On ok, out holds the key and methods; otherwise
// out is left without a key.
security_status security_open(const encrypt_dict &d, std::string_view password,
                              security_handler &out);

enum class crypt_use { string, stream };

// The method of the document's strings or streams. Streams of the type
// Metadata use none instead when h.encrypt_metadata is false: the caller
// tells those.
crypt_method security_method(const security_handler &h, crypt_use use);

// The method of the crypt filter that a stream names in its own /Crypt
// filter. Returns false for a name that is neither Identity nor a /CF entry
// with a known method.
bool security_filter_method(const security_handler &h, std::string_view name, crypt_method &method);

// Decrypts the data of a string or stream of object num, generation gen.
// AES data is a 16-byte IV and whole blocks ending in padding: when it is
// not, the result holds what could be decrypted (see
// aes_cbc_decrypt_with_iv): nothing for data no longer than the IV, whole
// blocks only, and the padding kept when it is not valid. RC4 and none
// always give data.size() bytes. A handler that no password opened gives
// nothing but for none.
std::vector<unsigned char> security_decrypt(const security_handler &h, crypt_method method,
                                            int64_t num, int64_t gen,
                                            std::span<const unsigned char> data);
std::vector<unsigned char> security_decrypt(const security_handler &h, crypt_use use, int64_t num,
                                            int64_t gen, std::span<const unsigned char> data);
