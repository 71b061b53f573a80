// SPDX-License-Identifier: Apache-2.0
// Encrypted input: the standard security handler opened from the /Encrypt
// dictionary, and decryption of strings and stream data.
#include "decrypt.h"

#include "error.h"
#include "lex.h"

#include <climits>

namespace
{

// A number outside the range of int counts as absent and is not cut short: a /Length of 3000000000
// gives 40, the default passed for it.
int int_of(const value &v, int otherwise)
{
    return is_integer_value(v) && v.num >= INT_MIN && v.num <= INT_MAX ? static_cast<int>(v.num)
                                                                       : otherwise;
}

// The /Encrypt dictionary: an object, or a dictionary in the trailer.
value encrypt_value(const doc &d)
{
    // take_trailers sets at most one of the two to a usable value. With neither, the value
    // returned is no dictionary, and open_encrypted fails on it as damaged.
    if (d.encrypt_num > 0)
        return object_value(d, d.encrypt_num);
    if (d.encrypt_pos >= 0)
        return read_value(d.file, d.encrypt_pos);
    return {};
}

// Nothing is judged here: an entry missing or of the wrong kind gets a default, and security_open
// decides. The strings are taken as they stand, since no handler exists yet to decrypt them.
encrypt_dict read_encrypt(const doc &d, const value &e)
{
    encrypt_dict out;
    out.filter = name_text(dict_get(d, e, "Filter"));
    out.v = int_of(dict_get(d, e, "V"), 0);
    out.r = int_of(dict_get(d, e, "R"), 0);
    out.length_bits = int_of(dict_get(d, e, "Length"), 40);
    out.o = string_bytes(dict_get(d, e, "O"));
    out.u = string_bytes(dict_get(d, e, "U"));
    out.oe = string_bytes(dict_get(d, e, "OE"));
    out.ue = string_bytes(dict_get(d, e, "UE"));
    out.perms = string_bytes(dict_get(d, e, "Perms"));
    // /P is a 32-bit field that some writers give as an unsigned number.
    value p = dict_get(d, e, "P");
    // Through uint32_t both spellings give the same bits: 4294967292 and -4 both become -4.
    if (is_integer_value(p))
        out.p = static_cast<int32_t>(static_cast<uint32_t>(p.num));
    out.id0 = d.file_id;
    value metadata = dict_get(d, e, "EncryptMetadata");
    if (metadata.kind == value_kind::boolean)
        out.encrypt_metadata = metadata.num != 0;
    value filters = dict_get(d, e, "CF");
    dict_each(filters, [&](const token &key, const value &v) {
        out.filter_methods[name_text(filters.text, key)] =
            name_text(dict_get(d, resolve(d, v), "CFM"));
        return true;
    });
    // /StmF and /StrF name a crypt filter of /CF, or Identity; absent, they
    // are Identity too. A name /CF lacks has no known method.
    auto method_of = [&](std::string_view key) -> std::string {
        value v = dict_get(d, e, key);
        if (v.kind == value_kind::none)
            return {};
        std::string name = name_text(v);
        // Tested before the lookup, so that a /CF entry called Identity cannot give the name
        // another meaning.
        if (name == "Identity")
            return name;
        // With /StmF /StdCF and a /CF whose /StdCF has /CFM /AESV2, this gives "AESV2". The map
        // must be filled before method_of is called.
        auto it = out.filter_methods.find(name);
        return it != out.filter_methods.end() ? it->second : "unknown";
    };
    out.stm_method = method_of("StmF");
    out.str_method = method_of("StrF");
    return out;
}

} // namespace

void open_encrypted(doc &d, std::string_view password, const char *name)
{
    value e = encrypt_value(d);
    if (e.kind != value_kind::dict)
        fail(error_kind::damaged,
             "encrypted PDF whose /Encrypt dictionary is missing or damaged: %s", name);
    encrypt_dict values = read_encrypt(d, e);
    // Held apart until the password is accepted: the other functions take a non-null d.security as
    // ready to decrypt with.
    auto handler = std::make_unique<security_handler>();
    // The cases rely on fail not returning; otherwise a wrong password would run on into the
    // unsupported case.
    switch (security_open(values, password, *handler)) {
    case security_status::ok:
        d.security = std::move(handler);
        return;
    case security_status::wrong_password:
        if (password.empty())
            fail(error_kind::password, "encrypted PDF: a password is needed to open %s", name);
        fail(error_kind::password, "encrypted PDF: the password does not open %s", name);
    case security_status::unsupported:
        if (values.filter != "Standard")
            fail(error_kind::unsupported,
                 "encrypted PDF with the security handler %s, which brisel does not support: %s",
                 values.filter.empty() ? "(none named)" : values.filter.c_str(), name);
        fail(error_kind::unsupported,
             "encrypted PDF with a standard security handler of version %d, revision %d, which "
             "brisel does not support: %s",
             values.v, values.r, name);
    case security_status::malformed:
        break;
    }
    fail(error_kind::damaged, "encrypted PDF whose /Encrypt dictionary is missing or damaged: %s",
         name);
}

bool stream_data(const doc &d, const objrec &rec, const value &dict, bytes &data,
                 std::vector<unsigned char> &storage)
{
    const security_handler *h = d.security.get();
    // Cross-reference streams are left alone because they are read to find /Encrypt, before there
    // is a handler. A member's text was already decrypted with its object stream.
    if (!h || rec.in_objstm || name_is(dict_get(d, dict, "Type"), "XRef"))
        return true;
    // The document's method for streams, which security_filter_method replaces below when the
    // stream names a filter of its own.
    crypt_method method = security_method(*h, crypt_use::stream);
    std::vector<filter_step> steps;
    stream_crypt crypt;
    filter_chain(d, dict, steps, crypt);
    // The data are decrypted as stored, before any other filter runs: a
    // /Crypt after another filter cannot be undone there, and the data are
    // not passed on encrypted.
    if (crypt.misplaced) {
        warn("object %lld: stream left out: /Crypt follows another filter in its /Filter",
             static_cast<long long>(rec.num));
        return false;
    }
    // A /Crypt of the stream's own goes before the metadata rule: a /Metadata stream that names
    // one is treated by that filter even where encrypt_metadata is false.
    if (crypt.first) {
        if (!security_filter_method(*h, crypt.name, method)) {
            warn("object %lld: stream left out: its crypt filter /%s is unknown",
                 static_cast<long long>(rec.num), crypt.name.c_str());
            return false;
        }
    } else if (!h->encrypt_metadata && name_is(dict_get(d, dict, "Type"), "Metadata")) {
        return true;
    }
    if (method == crypt_method::none)
        return true;
    // data is both the input and the result: it is read here, then pointed at storage, which the
    // caller must keep unchanged for as long as data is used.
    storage = security_decrypt(*h, method, rec.num, rec.gen, data);
    data = {storage.data(), storage.size()};
    return true;
}

bool plain_stream_of(const doc &d, const objrec &rec, value &dict, bytes &data,
                     std::vector<unsigned char> &storage)
{
    // The order matters: stream_of fills the dict and data that stream_data reads. False means
    // either no stream or one that cannot be decrypted.
    return stream_of(d, rec, dict, data) && stream_data(d, rec, dict, data, storage);
}

string_key string_key_of(const doc &d, const objrec &rec)
{
    // The null test must come first, as security_method takes the handler by dereference. The
    // empty key returned makes decrypt_string copy the bytes unchanged.
    if (!d.security || rec.in_objstm ||
        security_method(*d.security, crypt_use::string) == crypt_method::none)
        return {};
    return {d.security.get(), rec.num, rec.gen};
}

std::string decrypt_string(const string_key &key, std::string_view raw)
{
    if (!key.handler)
        return std::string(raw);
    std::vector<unsigned char> plain =
        security_decrypt(*key.handler, crypt_use::string, key.num, key.gen,
                         {reinterpret_cast<const unsigned char *>(raw.data()), raw.size()});
    return std::string(plain.begin(), plain.end());
}

value resolve(const doc &d, const value &v, string_key &strings)
{
    // A direct value stands in the same object as before, so the caller's key still applies and
    // strings is left alone. It is also left alone when the object is not found.
    if (v.kind != value_kind::ref)
        return v;
    const objrec *rec = doc_find(d, v.num);
    if (!rec)
        return value{};
    strings = string_key_of(d, *rec);
    return object_value(d, *rec);
}

std::string plain_string(const value &v, const string_key &strings)
{
    // string_bytes comes first because encryption covers the bytes a string stands for, not their
    // literal or hexadecimal spelling in the file.
    return decrypt_string(strings, string_bytes(v));
}
