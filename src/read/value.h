// SPDX-License-Identifier: Apache-2.0
// The value reader: PDF values at a position of a text, read through the
// lexical layer, and the values of the document's objects through its index.
#pragma once

#include "bytes.h"
#include "codec/filters.h"
#include "doc.h"
#include "lex.h"

#include <span>
#include <string>
#include <vector>

enum class value_kind {
    none, // no value stands here: the text ends, or a closing delimiter follows
    number,
    boolean,
    null,
    name,
    string,
    hex_string,
    array,
    dict,
    ref,     // "num gen R", or "num R" as some writers leave out the generation
    keyword, // any other keyword, a damaged number among them
    other,   // a stray delimiter
};

// A value: its kind and its bytes text[start, end).
struct value {
    bytes text;
    value_kind kind = value_kind::none;
    int64_t start = -1;
    int64_t end = -1;
    int64_t num = 0;      // a reference's object number; a number's integer part
    bool integer = false; // a number written without a point
    int64_t gen = 0;      // a reference's generation
    // An array or a dictionary that ends at its closing delimiter (the others
    // end with the text or before a keyword that ends objects or sections:
    // obj, endobj, stream, endstream, xref, trailer, startxref).
    bool closed = true;
};

// The value at or after pos, white space and comments skipped.
value read_value(bytes t, int64_t pos);
// The value that begins with token tok, read already.
value value_from(bytes t, const token &tok);

inline bool is_integer_value(const value &v)
{
    return v.kind == value_kind::number && v.integer;
}
inline double number_of(const value &v)
{
    return real_value(v.text, {token_kind::real, v.start, v.end});
}
inline bool name_is(const value &v, std::string_view name)
{
    return v.kind == value_kind::name && name_is(v.text, {token_kind::name, v.start, v.end}, name);
}
// A name value's text without its slash, #xx escapes decoded; empty for
// any other value.
inline std::string name_text(const value &v)
{
    return v.kind == value_kind::name ? name_text(v.text, {token_kind::name, v.start, v.end})
                                      : std::string();
}
// The bytes of a string value (literal or hexadecimal); empty for any
// other value.
inline std::string string_bytes(const value &v)
{
    if (v.kind != value_kind::string && v.kind != value_kind::hex_string)
        return {};
    token_kind kind = v.kind == value_kind::string ? token_kind::string : token_kind::hex_string;
    return string_bytes(v.text, {kind, v.start, v.end});
}
inline std::string_view text_of(const value &v)
{
    return as_text(slice(v.text, v.start, v.end));
}
// The object number a value names: a reference's, or that of an integer
// standing where a reference belongs (as some damaged files have it); -1
// for anything else.
int64_t object_number(const value &v);

// The dictionary's own entries in order, f(key, value) for each, until f
// returns false or the dictionary closes. A key without a value, and a
// value or a "]" where a key belongs, are passed over.
template <class F> void dict_each(const value &dict, F f);
// The value of the dictionary's own key (its first entry of that name);
// kind none when there is none.
value dict_get(const value &dict, std::string_view key);
// The same for several keys in one pass: out[i] for keys[i].
void dict_get_all(const value &dict, std::span<const std::string_view> keys, std::span<value> out);
// The array's items in order, f(item) for each, until f returns false or
// the array closes. A stray ">>" is passed over.
template <class F> void array_each(const value &array, F f);

// The value that an index entry holds: for a file object the one after
// "obj", in a text that ends at its "stream" keyword, else at its "endobj";
// for a member, its text. A member's dictionary is not read whole first: its
// end is the end of the member (its entries end at its own ">>" all the
// same); read_value at its start gives its exact extent.
value object_value(const doc &d, const objrec &rec);
// Object num's value; kind none when the index has no such object.
value object_value(const doc &d, int64_t num);
// A reference: its object's value (kind none when missing). Anything else:
// the value itself.
value resolve(const doc &d, const value &v);
// A value of the dictionary, resolved.
value dict_get(const doc &d, const value &dict, std::string_view key);

// A stream object's dictionary and data; false when rec is no stream.
bool stream_of(const doc &d, const objrec &rec, value &dict, bytes &data);
// The stream's /Length, direct or held by another object; -2 when the
// dictionary has no /Length, -1 when it is no number of 0 or more.
int64_t stream_length(const doc &d, const value &dict);
// The stream's filters in order, each with its /DecodeParms; /Filter and
// /DecodeParms may be direct or indirect, names or arrays. A /Crypt filter
// is left out: the document's decryption undoes it. False when /Filter is
// something else or names more than max_filters.
bool filter_chain(const doc &d, const value &dict, std::vector<filter_step> &steps);
// The /Crypt filters the chain names: one first (a stream encrypted by a
// crypt filter of its own, its /Name in name, Identity when its parameters
// name none), and any after another filter, where no filter may stand.
struct stream_crypt {
    bool first = false;
    bool misplaced = false;
    std::string name;
};
// filter_chain, with the /Crypt filters it leaves out in crypt; these are
// read as far as /Filter is sound when it returns false.
bool filter_chain(const doc &d, const value &dict, std::vector<filter_step> &steps,
                  stream_crypt &crypt);

// An indirect reference in a text: [start, end) holds "num gen R".
struct ref_span {
    int64_t start = 0;
    int64_t end = 0;
    int64_t num = 0;
};
// The next reference to an object above 0 at or after pos, outside strings,
// comments and names; pos moves past it. False when there is none.
bool next_ref(bytes t, int64_t &pos, ref_span &ref);

// ---------------------------------------------------------------------------

template <class F> void dict_each(const value &dict, F f)
{
    if (dict.kind != value_kind::dict)
        return;
    bytes t = dict.text;
    int64_t pos = dict.start + 2;
    while (pos < dict.end) {
        token key = next_token(t, pos);
        if (key.start >= dict.end || key.kind == token_kind::end ||
            key.kind == token_kind::dict_close || ends_objects(t, key))
            return;
        if (key.kind != token_kind::name) {
            // A stray value where a key belongs: passed over whole.
            value stray = value_from(t, key);
            pos = stray.end > key.start ? stray.end : key.end;
            continue;
        }
        value v = read_value(t, key.end);
        if (v.kind == value_kind::none || v.start >= dict.end) {
            pos = key.end;
            continue;
        }
        if (!f(key, v))
            return;
        pos = v.end;
    }
}

template <class F> void array_each(const value &array, F f)
{
    if (array.kind != value_kind::array)
        return;
    bytes t = array.text;
    int64_t pos = array.start + 1;
    while (pos < array.end) {
        token tok = next_token(t, pos);
        if (tok.start >= array.end || tok.kind == token_kind::end ||
            tok.kind == token_kind::array_close || ends_objects(t, tok))
            return;
        if (tok.kind == token_kind::dict_close) { // stray
            pos = tok.end;
            continue;
        }
        value item = value_from(t, tok);
        if (!f(item))
            return;
        pos = item.end;
    }
}
