// SPDX-License-Identifier: Apache-2.0
// Encrypted input: the /Encrypt dictionary read and opened with a password,
// and the strings and stream data of the document decrypted for the stages
// that take them. The output is a new document without encryption.
#pragma once

#include "doc.h"
#include "value.h"

#include <string>
#include <string_view>
#include <vector>

// Opens encrypted d with password (the user or the owner password) into
// d.security, or fails with a message that names the input as name: a
// password that opens nothing, a handler other than the standard one, a
// damaged /Encrypt dictionary.
void open_encrypted(doc &d, std::string_view password, const char *name);

// Decrypts data, the data of stream rec with dictionary dict, where the
// document encrypts them: data is left as it is, or made to point at
// storage holding the plain data. Cross-reference streams, and metadata
// that the document leaves plain, are never encrypted; a stream naming its
// own /Crypt filter first uses that. One naming a filter the document does
// not define, or a /Crypt after another filter, cannot be decrypted: false,
// with a warning.
bool stream_data(const doc &d, const objrec &rec, const value &dict, bytes &data,
                 std::vector<unsigned char> &storage);

// stream_of with the data decrypted as stream_data decrypts them.
bool plain_stream_of(const doc &d, const objrec &rec, value &dict, bytes &data,
                     std::vector<unsigned char> &storage);

// What an encrypted input is opened with: a password (empty by default),
// and the input's name for messages.
struct open_request {
    std::string_view password;
    const char *name = "";
};

// How the strings of one object are decrypted: by the handler with the
// object's number and generation, or not at all (handler null: a document
// without encryption, or a member of an object stream, whose strings the
// stream's encryption covers).
struct string_key {
    const security_handler *handler = nullptr;
    int64_t num = 0;
    int64_t gen = 0;
};
string_key string_key_of(const doc &d, const objrec &rec);
// The plain bytes of a string that object key stands for holds as raw.
std::string decrypt_string(const string_key &key, std::string_view raw);

// v, or the value of the object it refers to; strings becomes that object's
// key when a reference is followed, so that the strings of what a reader
// reaches are decrypted with the key of the object they stand in.
value resolve(const doc &d, const value &v, string_key &strings);
// The plain bytes of string value v, standing where strings applies; empty
// for any other value.
std::string plain_string(const value &v, const string_key &strings);
