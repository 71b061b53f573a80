// SPDX-License-Identifier: Apache-2.0
// The value reader.
#include "value.h"

#include "hard_limits.h"

#include <algorithm>
#include <cstring>

namespace
{

// A digit as the first byte rules out a sign, which an integer token may have, so -3 begins no
// reference and +0 is no generation.
bool is_unsigned_integer(bytes t, const token &tok)
{
    return tok.kind == token_kind::integer && is_digit(t[static_cast<size_t>(tok.start)]);
}

// The keyword R at i, standing alone.
bool r_at(bytes t, int64_t i)
{
    // R must end the text or be followed by a byte that is not regular. Otherwise the operands in
    // "1 0 0 RG" would read as a reference.
    return i < size_of(t) && t[static_cast<size_t>(i)] == 'R' &&
           (i + 1 == size_of(t) || !is_regular(t[static_cast<size_t>(i + 1)]));
}

// The reference that begins with the number token num, or kind none. Most
// numbers begin none, which the byte after them tells at once.
value reference_from(bytes t, const token &num)
{
    value ref;
    ref.text = t;
    int64_t i = skip_space(t, num.end);
    if (r_at(t, i)) {
        // A number followed at once by R counts as a reference too, and its generation keeps the
        // default.
        ref.end = i + 1;
    } else if (i < size_of(t) && is_digit(t[static_cast<size_t>(i)])) {
        token gen = next_token(t, i);
        int64_t r = skip_space(t, gen.end);
        // The byte tested above only promises a digit. The token may still be a real such as 0.5,
        // so its kind is checked before it is taken as a generation.
        if (!is_unsigned_integer(t, gen) || !r_at(t, r))
            return ref;
        ref.gen = integer_value(t, gen);
        ref.end = r + 1;
    } else {
        return ref;
    }
    // The kind is set last, so the early returns above hand back kind none.
    ref.kind = value_kind::ref;
    ref.start = num.start;
    ref.num = integer_value(t, num);
    return ref;
}

// An entry that is absent, negative or not a number leaves the default of its field. There is no
// upper bound here, so users of the result must check the sizes they compute from it.
decode_params read_params(const doc &d, const value &dict)
{
    decode_params p;
    auto param = [&](std::string_view key, int64_t &out) {
        value v = dict_get(d, dict, key);
        if (v.kind == value_kind::number && v.num >= 0)
            out = v.num;
    };
    param("Predictor", p.predictor);
    param("Colors", p.colors);
    param("BitsPerComponent", p.bits_per_component);
    param("Columns", p.columns);
    param("EarlyChange", p.early_change);
    return p;
}

} // namespace

value read_value(bytes t, int64_t pos)
{
    return value_from(t, next_token(t, pos));
}

// Arrays and dictionaries are only measured, not parsed: their entries are read later from the
// text between start and end. An integer may take in the tokens after it: for "12 0 R" the token
// ends at 2 but the value ends at 6, so callers must go on from the value's end, not the token's.
value value_from(bytes t, const token &tok)
{
    value v;
    v.text = t;
    v.start = tok.start;
    v.end = tok.end;
    switch (tok.kind) {
    case token_kind::end:
    case token_kind::dict_close:
    case token_kind::array_close:
        // A closer is no value: the kind stays none and nothing is consumed, so a caller going on
        // from the end still meets the closer.
        v.end = v.start;
        break;
    case token_kind::integer:
    case token_kind::real:
        if (is_unsigned_integer(t, tok)) {
            value ref = reference_from(t, tok);
            if (ref.kind == value_kind::ref)
                return ref;
        }
        v.kind = value_kind::number;
        // num is filled for reals as well, so this flag is what tells the two apart.
        v.integer = tok.kind == token_kind::integer;
        v.num = integer_value(t, tok);
        break;
    case token_kind::name:
        v.kind = value_kind::name;
        break;
    case token_kind::string:
        v.kind = value_kind::string;
        break;
    case token_kind::hex_string:
        v.kind = value_kind::hex_string;
        break;
    case token_kind::dict_open:
    case token_kind::array_open:
        v.kind = tok.kind == token_kind::dict_open ? value_kind::dict : value_kind::array;
        v.end = balanced_end(t, tok.start, v.closed);
        break;
    case token_kind::keyword:
        if (keyword_is(t, tok, "true") || keyword_is(t, tok, "false")) {
            v.kind = value_kind::boolean;
            v.num = keyword_is(t, tok, "true");
        } else {
            v.kind = keyword_is(t, tok, "null") ? value_kind::null : value_kind::keyword;
        }
        break;
    case token_kind::other:
        v.kind = value_kind::other;
        break;
    }
    return v;
}

// A bare integer is accepted as well as a reference. Zero passes through; -1 means that there is
// no number.
int64_t object_number(const value &v)
{
    if (v.kind == value_kind::ref || (is_integer_value(v) && v.num >= 0))
        return v.num;
    return -1;
}

// One pass over the entries fills out[k] with the value of keys[k], so out needs at least as many
// elements as keys. Values come back unresolved, and a key that is not found leaves kind none.
void dict_get_all(const value &dict, std::span<const std::string_view> keys, std::span<value> out)
{
    const value none{dict.text};
    std::fill(out.begin(), out.end(), none);
    if (dict.kind != value_kind::dict)
        return;
    bytes t = dict.text;
    size_t missing = keys.size();
    // Entries whose key is not wanted are passed over token by token (an
    // array or a dictionary whole): a reference's generation and "R" read
    // as stray tokens where a key belongs, which are passed over too.
    for (int64_t pos = dict.start + 2; pos < dict.end && missing > 0;) {
        token key = next_token(t, pos);
        // The text can run on far past the dictionary, so several things end the search. Nested
        // containers are passed over whole, so the first ">>" met here is the dictionary's own,
        // even where dict.end lies beyond it.
        if (key.start >= dict.end || key.kind == token_kind::end ||
            key.kind == token_kind::dict_close || ends_objects(t, key))
            return;
        // Moving on before any of the branches below means that each continue still makes
        // progress.
        pos = key.end;
        if (key.kind == token_kind::dict_open || key.kind == token_kind::array_open) {
            bool closed;
            pos = balanced_end(t, key.start, closed); // a stray value, passed over whole
            continue;
        }
        if (key.kind != token_kind::name)
            continue;
        // Names are compared as written; one with an escape, decoded.
        bytes raw = t.subspan(static_cast<size_t>(key.start + 1),
                              static_cast<size_t>(key.end - key.start - 1));
        bool escaped = memchr(raw.data(), '#', raw.size()) != nullptr;
        // A dictionary of many entries is searched for many keys (an
        // annotation's): the length and the first byte rule most out.
        auto same = [&](std::string_view wanted) {
            if (escaped)
                return name_is(t, key, wanted);
            // The lengths are compared first, so once raw is known not to be empty, wanted[0]
            // exists.
            return raw.size() == wanted.size() &&
                   (raw.empty() || (raw[0] == static_cast<unsigned char>(wanted[0]) &&
                                    memcmp(raw.data(), wanted.data(), raw.size()) == 0));
        };
        size_t k = 0;
        // A slot already filled is not matched again: of two entries with the same key the first
        // one stays, and the later one is passed over as unwanted.
        for (; k < keys.size(); k++)
            if (same(keys[k]) && out[k].kind == value_kind::none)
                break;
        if (k < keys.size()) {
            value v = read_value(t, key.end);
            // In "<< /W >>" the key has no value. The position stays just after the key, so the
            // next turn reads ">>" and stops.
            if (v.kind == value_kind::none || v.start >= dict.end)
                continue;
            out[k] = v;
            missing--;
            pos = v.end;
            continue;
        }
        // The entry's value, passed over; a name among them, as dict_each
        // reads it (in << /S /URI /URI (...) >> the first /URI is no key).
        token next = next_token(t, pos);
        if (next.kind == token_kind::dict_open || next.kind == token_kind::array_open) {
            bool closed;
            pos = balanced_end(t, next.start, closed);
        } else if (next.kind != token_kind::dict_close && next.kind != token_kind::end) {
            // A ">>" is deliberately not passed here; beyond it the loop would read what follows
            // the dictionary as its entries.
            pos = next.end;
        }
    }
}

value dict_get(const value &dict, std::string_view key)
{
    value found;
    dict_get_all(dict, {&key, 1}, {&found, 1});
    return found;
}

value object_value(const doc &d, const objrec &rec)
{
    if (rec.in_objstm) {
        bytes text{rec.text, static_cast<size_t>(rec.text_len)};
        token first = next_token(text, 0);
        if (first.kind != token_kind::dict_open)
            return read_value(text, 0);
        // Members are read many times, often for one key; their entries end
        // at the dictionary's own ">>".
        value dict;
        dict.text = text;
        dict.kind = value_kind::dict;
        dict.start = first.start;
        // This is the end of the text, not the place after ">>", so it must not be used to find
        // what follows the dictionary.
        dict.end = size_of(text);
        return dict;
    }
    // The text is cut at the stream keyword or at endobj, so an unclosed value cannot run on into
    // stream data or the next object. An unknown or impossible position leaves the whole file.
    int64_t end = rec.has_stream ? rec.stream_kw_pos : rec.endobj_pos;
    // The text still begins at the first byte of the file, so positions in the value are file
    // offsets.
    bytes text =
        d.file.first(static_cast<size_t>(end < 0 || end > size_of(d.file) ? size_of(d.file) : end));
    if (rec.dict_pos >= 0 && rec.dict_end >= 0 && rec.dict_end <= size_of(text)) {
        // The dictionary the header scan read.
        value dict;
        dict.text = text;
        dict.kind = value_kind::dict;
        dict.start = rec.dict_pos;
        dict.end = rec.dict_end;
        dict.closed = rec.dict_closed;
        return dict;
    }
    int64_t pos = rec.body_pos >= 0 ? rec.body_pos : rec.dict_pos;
    return pos < 0 ? value{} : read_value(text, pos);
}

value object_value(const doc &d, int64_t num)
{
    const objrec *rec = doc_find(d, num);
    return rec ? object_value(d, *rec) : value{};
}

// Follows one step only: an object whose body is itself a reference comes back as that reference,
// so a cycle cannot loop here. The generation is not compared.
value resolve(const doc &d, const value &v)
{
    return v.kind == value_kind::ref ? object_value(d, v.num) : v;
}

value dict_get(const doc &d, const value &dict, std::string_view key)
{
    return resolve(d, dict_get(dict, key));
}

bool stream_of(const doc &d, const objrec &rec, value &dict, bytes &data)
{
    int64_t len = size_of(d.file);
    // Every position is checked before the file is sliced. Data of no bytes pass, as data_end may
    // equal data_pos.
    if (!rec.has_stream || rec.in_objstm || rec.dict_pos < 0 || rec.stream_kw_pos <= rec.dict_pos ||
        rec.stream_kw_pos > len || rec.data_pos < 0 || rec.data_end < rec.data_pos ||
        rec.data_end > len)
        return false;
    dict = object_value(d, rec);
    if (dict.kind != value_kind::dict)
        return false;
    data = slice(d.file, rec.data_pos, rec.data_end);
    return true;
}

int64_t stream_length(const doc &d, const value &dict)
{
    // Looked up unresolved so that an absent entry (-2) differs from a reference to an object that
    // does not exist (-1); once resolved, both would be none.
    value length = dict_get(dict, "Length");
    if (length.kind == value_kind::none)
        return -2;
    length = resolve(d, length);
    return length.kind == value_kind::number && length.num >= 0 ? length.num : -1;
}

// Crypt filters are reported in crypt and left out of steps. On false, steps may still hold the
// filters read before the fault.
bool filter_chain(const doc &d, const value &dict, std::vector<filter_step> &steps,
                  stream_crypt &crypt)
{
    steps.clear();
    crypt = {};
    value filter = dict_get(d, dict, "Filter");
    if (filter.kind == value_kind::none || filter.kind == value_kind::null)
        return true;
    bool ok = true;
    if (filter.kind == value_kind::name) {
        steps.push_back({filter_of_name(name_text(filter)), {}});
    } else if (filter.kind == value_kind::array) {
        array_each(filter, [&](const value &item) {
            value name = resolve(d, item);
            // An array with more than max_filters names fails at the first one too many, with
            // those before it kept.
            if (name.kind != value_kind::name || steps.size() == static_cast<size_t>(max_filters)) {
                ok = false;
                return false;
            }
            steps.push_back({filter_of_name(name_text(name)), {}});
            return true;
        });
    } else {
        return false;
    }
    // The filters named before a fault still tell how the data are
    // encrypted.
    size_t first_crypt = steps.size();
    for (size_t k = 0; k < steps.size(); k++)
        if (steps[k].kind == filter_kind::crypt) {
            // steps.size() stands for no crypt filter found, so only the first one sets the index.
            if (first_crypt == steps.size())
                first_crypt = k;
            // For [/FlateDecode /Crypt] the index is 1, misplaced is true and first is false.
            if (k > 0)
                crypt.misplaced = true;
        }
    crypt.first = !steps.empty() && steps[0].kind == filter_kind::crypt;
    auto crypt_name = [&](const value &params) {
        value named = dict_get(d, params, "Name");
        crypt.name = named.kind == value_kind::name ? name_text(named) : "Identity";
    };
    crypt.name = "Identity";
    // One dictionary serves every filter; an array gives its elements to
    // the filters in order.
    value params = dict_get(d, dict, "DecodeParms");
    if (params.kind == value_kind::dict) {
        decode_params p = read_params(d, params);
        for (filter_step &s : steps)
            s.params = p;
        if (first_crypt < steps.size())
            crypt_name(params);
    } else if (params.kind == value_kind::array) {
        size_t k = 0;
        array_each(params, [&](const value &item) {
            // Elements beyond the number of filters are ignored.
            if (k == steps.size())
                return false;
            value p = resolve(d, item);
            if (p.kind == value_kind::dict)
                steps[k].params = read_params(d, p);
            // An element that is not a dictionary, such as null, gives the name Identity.
            if (k == first_crypt)
                crypt_name(p);
            // A null element counts too: in [null << /Predictor 12 >>] the parameters belong to
            // the second filter.
            k++;
            return true;
        });
    }
    // This must come last, since the elements of DecodeParms are matched by position with the
    // crypt filters still in place.
    std::erase_if(steps, [](const filter_step &s) { return s.kind == filter_kind::crypt; });
    return ok;
}

bool filter_chain(const doc &d, const value &dict, std::vector<filter_step> &steps)
{
    stream_crypt crypt;
    return filter_chain(d, dict, steps, crypt);
}

// Call it repeatedly with the same pos to walk the references in a text, at any depth of nesting.
// References to object 0 are not reported.
bool next_ref(bytes t, int64_t &pos, ref_span &ref)
{
    for (int64_t i = pos < 0 ? 0 : pos;;) {
        token tok = next_token(t, i);
        if (tok.kind == token_kind::end) {
            pos = tok.end;
            return false;
        }
        if (is_unsigned_integer(t, tok)) {
            value r = reference_from(t, tok);
            if (r.kind == value_kind::ref && r.num > 0) {
                ref = {r.start, r.end, r.num};
                pos = r.end;
                return true;
            }
        }
        // Only one token is passed, since a number that begins no reference may stand before one
        // that does: in "1 2 0 R" the scan fails at 1 and finds 2 0 R.
        i = tok.end;
    }
}
