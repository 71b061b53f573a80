// SPDX-License-Identifier: Apache-2.0
// Carried objects: collected from the pages' resources, renumbered and
// copied.
#include "carry.h"

#include "docinfo.h"
#include "error.h"
#include "hard_limits.h"
#include "read/decrypt.h"
#include "read/index.h"
#include "read/lex.h"
#include "read/value.h"

#include <algorithm>
#include <forward_list>
#include <unordered_set>

namespace
{

void carry_refs_in(bytes text, carry_map &map)
{
    int64_t pos = 0;
    ref_span ref;
    while (next_ref(text, pos, ref))
        if (map.slot.emplace(ref.num, map.old_num.size()).second)
            map.old_num.push_back(ref.num);
}

// Objects that belong to the input's own structure: never copied, so that
// a carried object cannot pull in the input's pages.
bool is_structural(const doc &d, const objrec &rec)
{
    value type = dict_get(object_value(d, rec), "Type");
    return name_is(type, "Page") || name_is(type, "Pages") || name_is(type, "Catalog");
}

// The text of the input object that is copied: a member's text, a stream's
// dictionary (with the white space before "stream"), or the body between
// the object's header and the end of its body. False when there is none,
// or (with *too_large set) when the body passes max_carried_body.
bool carried_text(const doc &d, const objrec &rec, bytes &text, bool *too_large = nullptr)
{
    if (rec.in_objstm) {
        if (!rec.text || rec.text_len <= 0)
            return false;
        text = {rec.text, static_cast<size_t>(rec.text_len)};
        return true;
    }
    bytes file = d.file;
    int64_t len = size_of(file);
    if (rec.has_stream) {
        if (rec.dict_pos < 0 || rec.stream_kw_pos <= rec.dict_pos || rec.stream_kw_pos > len ||
            rec.data_pos < 0 || rec.data_end < rec.data_pos || rec.data_end > len)
            return false;
        text = slice(file, rec.dict_pos, rec.stream_kw_pos);
        return true;
    }
    if (rec.body_pos < 0 || rec.body_pos >= len || rec.endobj_pos <= 0 || rec.endobj_pos > len)
        return false;
    int64_t i = skip_ws(file, rec.body_pos);
    // An object without its own "endobj" ends where the next header starts.
    int64_t end =
        rec.endobj_follows_value ? rec.endobj_pos : object_body_end(file, i, rec.endobj_pos);
    int64_t body = end - i;
    if (too_large)
        *too_large = body > max_carried_body;
    if (body < 1 || body > max_carried_body)
        return false;
    text = slice(file, i, i + body);
    return true;
}

// The value of /OCProperties in the document's catalog: a dictionary or a
// reference; empty when there is none. strings: how the catalog's strings
// are decrypted.
std::string oc_properties(const doc &d, string_key &strings)
{
    int64_t num = document_catalog(d);
    const objrec *catalog = num > 0 ? doc_find(d, num) : nullptr;
    if (!catalog)
        return {};
    strings = string_key_of(d, *catalog);
    value v = dict_get(object_value(d, *catalog), "OCProperties");
    if ((v.kind == value_kind::dict && v.closed) || v.kind == value_kind::ref)
        return std::string(text_of(v));
    return {};
}

// The entry of key in the dictionary text: its key token and its value
// (kind none when there is none).
std::pair<token, value> entry_of(const std::string &text, std::string_view key)
{
    value dict = read_value(as_bytes(text), 0);
    std::pair<token, value> found;
    dict_each(dict, [&](const token &k, const value &v) {
        if (!name_is(dict.text, k, key))
            return true;
        found = {k, v};
        return false;
    });
    return found;
}

// text with the value of key replaced by replacement, or with the entry
// removed when replacement is empty; an absent key is added.
void set_entry(std::string &text, std::string_view key, const std::string &replacement)
{
    auto [k, v] = entry_of(text, key);
    if (v.kind == value_kind::none) {
        if (!replacement.empty() && text.starts_with("<<"))
            text.insert(2, " /" + std::string(key) + " " + replacement);
        return;
    }
    if (replacement.empty()) {
        text.erase(static_cast<size_t>(k.start), static_cast<size_t>(v.end - k.start));
        return;
    }
    text.replace(static_cast<size_t>(v.start), static_cast<size_t>(v.end - v.start),
                 (v.start == k.end ? " " : "") + replacement);
}

// The items of an array value after its first, as an array's text; empty
// when none are left.
std::string without_first(const value &array)
{
    std::string rest;
    bool first = true;
    array_each(array, [&](const value &item) {
        if (!first)
            rest += (rest.empty() ? "" : " ") + std::string(text_of(item));
        first = false;
        return true;
    });
    return rest.empty() ? rest : "[" + rest + "]";
}

// The stream dictionary with its references rewritten, its strings plain,
// a direct /Length of data_len in place of the input's value (or added
// when it has none), and a /Crypt filter the decryption undid left out.
// A form (the input's object old_num) is given /Subtype /Form, and /Type
// /XObject, where it has none.
std::string carried_stream_dict(bytes dict, int64_t data_len, const carry_map &map,
                                const string_key &strings, int64_t old_num)
{
    std::string text = carried_value(dict, map, strings);
    if (map.forms.contains(old_num) && entry_of(text, "Subtype").second.kind == value_kind::none) {
        if (entry_of(text, "Type").second.kind == value_kind::none)
            set_entry(text, "Type", "/XObject");
        set_entry(text, "Subtype", "/Form");
        warn("appearance stream %lld without /Subtype /Form written as a form",
             static_cast<long long>(old_num));
    }
    if (strings.handler) {
        value filter = entry_of(text, "Filter").second;
        bool crypt_first = name_is(filter, "Crypt");
        array_each(filter, [&](const value &item) {
            crypt_first = name_is(item, "Crypt");
            return false;
        });
        if (crypt_first) {
            value params = entry_of(text, "DecodeParms").second;
            std::string rest_params = params.kind == value_kind::array ? without_first(params) : "";
            std::string rest_filters =
                filter.kind == value_kind::array ? without_first(filter) : "";
            set_entry(text, "DecodeParms", rest_filters.empty() ? "" : rest_params);
            set_entry(text, "Filter", rest_filters);
        }
    }
    set_entry(text, "Length", std::to_string(data_len));
    return text;
}

void put_null(file_image &image, int64_t num)
{
    image.put({std::to_string(num), " 0 obj\nnull\nendobj\n"});
}

} // namespace

int64_t carried_num(const carry_map &map, int64_t old_num)
{
    auto it = map.slot.find(old_num);
    return it == map.slot.end() ? -1 : map.first_num + static_cast<int64_t>(it->second);
}

namespace
{

// A name token as it reads back: its own text when every "#" in it starts
// an escape of a byte other than NUL and, where names are written valid,
// every byte of it is one a name may hold as written; else its bytes
// escaped afresh into scratch.
std::string_view sound_name(bytes t, const token &tok, bool valid, std::string &scratch)
{
    std::string_view text = as_text(slice(t, tok.start, tok.end));
    bool sound = !valid || std::all_of(text.begin() + 1, text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= '!' && static_cast<unsigned char>(c) <= '~';
    });
    for (size_t i = text.find('#'); sound && i != text.npos; i = text.find('#', i + 3))
        sound = i + 2 < text.size() && hex_digit(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                hex_digit(static_cast<unsigned char>(text[i + 2])) >= 0 &&
                text.compare(i + 1, 2, "00") != 0;
    if (sound)
        return text;
    scratch = name_token(name_text(t, tok));
    return scratch;
}

// The keys a dictionary has written: compared one by one while they are
// few, through a hash set once they are many.
class key_set
{
  public:
    void clear()
    {
        few_.clear();
        many_.clear();
    }
    // False when key is in the set already.
    bool insert(std::string_view key)
    {
        if (!many_.empty())
            return many_.insert(key).second;
        if (std::find(few_.begin(), few_.end(), key) != few_.end())
            return false;
        few_.push_back(key);
        if (few_.size() > 16)
            many_.insert(few_.begin(), few_.end());
        return true;
    }

  private:
    std::vector<std::string_view> few_;
    std::unordered_set<std::string_view> many_;
};

// An array or a dictionary the copy has opened and not yet closed.
struct open_container {
    bool is_dict = false;
    bool has_key = false; // a key read whose value has not come yet
    token key;
    int64_t key_gap = 0; // where the space before the key begins
    key_set keys;        // the keys written, escapes decoded
};

} // namespace

std::string carried_value(bytes t, const carry_map &map, const string_key &strings)
{
    std::string out;
    out.reserve(t.size() + 16);
    // Containers open, innermost last; the records past depth are kept for
    // their storage.
    std::vector<open_container> open;
    size_t depth = 0;
    std::forward_list<std::string> decoded_keys; // the keys with escapes, decoded
    std::string scratch;
    bool wrote_value = false;
    // The space between two tokens (white space and comments) is copied as
    // written; two tokens that would run into one another get a space.
    auto put = [&](int64_t gap, const token &tok, std::string_view text) {
        if (gap < tok.start)
            out.append(reinterpret_cast<const char *>(t.data()) + gap,
                       static_cast<size_t>(tok.start - gap));
        else if (!out.empty() && !text.empty() &&
                 is_regular(static_cast<unsigned char>(out.back())) &&
                 is_regular(static_cast<unsigned char>(text.front())))
            out += ' ';
        out += text;
    };
    // Past the value at tok, read as the reader reads it: an array or a
    // dictionary whole.
    auto value_end = [&](const token &tok) {
        bool closed;
        if (tok.kind == token_kind::dict_open || tok.kind == token_kind::array_open)
            return balanced_end(t, tok.start, closed);
        return std::max(value_from(t, tok).end, tok.end);
    };
    auto key_of = [&](const token &key) {
        std::string_view raw = as_text(slice(t, key.start + 1, key.end));
        if (raw.find('#') == raw.npos)
            return raw;
        return std::string_view(decoded_keys.emplace_front(name_text(t, key)));
    };
    int64_t pos = 0;
    for (;;) {
        int64_t gap = pos;
        token tok = next_token(t, pos);
        if (tok.kind == token_kind::end || ends_objects(t, tok))
            break;
        pos = tok.end;
        open_container *top = depth > 0 ? &open[depth - 1] : nullptr;
        if (tok.kind == token_kind::dict_close || tok.kind == token_kind::array_close) {
            if (!top)
                break; // no value stands here
            // One that closes no open container is passed over, as the
            // reader passes over it; a key left without a value is dropped.
            if (top->is_dict != (tok.kind == token_kind::dict_close))
                continue;
            put(gap, tok, top->is_dict ? ">>" : "]");
            if (--depth == 0)
                break;
            continue;
        }
        if (top && top->is_dict && !top->has_key) {
            if (tok.kind == token_kind::name) {
                top->has_key = true;
                top->key = tok;
                top->key_gap = gap;
            } else {
                pos = value_end(tok); // a stray value where a key belongs
            }
            continue;
        }
        if (top && top->is_dict) {
            // A key given again keeps its first value, the one the reader
            // finds.
            top->has_key = false;
            if (!top->keys.insert(key_of(top->key))) {
                pos = value_end(tok);
                continue;
            }
            put(top->key_gap, top->key, sound_name(t, top->key, map.valid_names, scratch));
        }
        wrote_value = true;
        if (tok.kind == token_kind::dict_open || tok.kind == token_kind::array_open) {
            put(gap, tok, tok.kind == token_kind::dict_open ? "<<" : "[");
            if (depth == open.size())
                open.emplace_back();
            open_container &opened = open[depth++];
            opened.is_dict = tok.kind == token_kind::dict_open;
            opened.has_key = false;
            opened.keys.clear();
            continue;
        }
        value v = value_from(t, tok);
        std::string_view text = text_of(v);
        switch (v.kind) {
        case value_kind::ref: {
            int64_t num = carried_num(map, v.num);
            scratch = num < 0 ? "null" : std::to_string(num) + " 0 R";
            text = scratch;
            pos = v.end;
            break;
        }
        case value_kind::number:
            // An integer beyond 64 bits is written as the value it
            // saturates to.
            if (v.integer && text.size() - (text[0] == '+' || text[0] == '-') > 18) {
                scratch = std::to_string(v.num);
                text = scratch;
            }
            break;
        case value_kind::name:
            text = sound_name(t, tok, map.valid_names, scratch);
            break;
        case value_kind::string:
        case value_kind::hex_string:
            // The output is not encrypted: strings are written plain.
            scratch = strings.handler ? literal_string(decrypt_string(strings, string_bytes(v)))
                                      : whole_string(t, tok);
            text = scratch;
            break;
        case value_kind::boolean:
        case value_kind::null:
            break;
        default: // a keyword no value has, or a stray delimiter
            text = "null";
            break;
        }
        put(gap, tok, text);
        if (depth == 0)
            break;
    }
    // What the text leaves open is closed.
    while (depth > 0)
        out += open[--depth].is_dict ? ">>" : "]";
    if (!wrote_value)
        return "null";
    // White space and comments after the value stay; anything else goes.
    if (skip_space(t, pos) >= size_of(t))
        out += as_text(slice(t, pos, size_of(t)));
    return out;
}

namespace
{

// Copy of the page's resources dictionary (own or inherited), or empty;
// strings, how the strings in it are decrypted.
std::string resources_text(const doc &d, const pageinfo &page, string_key &strings)
{
    const objrec *holder = page.res_num > 0 ? doc_find(d, page.res_num) : nullptr;
    if (!holder)
        return {};
    value v = dict_get(object_value(d, *holder), "Resources");
    strings = string_key_of(d, *holder);
    if (v.kind != value_kind::dict) {
        int64_t num = object_number(v);
        const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
        v = rec ? object_value(d, *rec) : value{};
        if (v.kind == value_kind::dict) // the whole dictionary, for its copy
            v = read_value(v.text, v.start);
        if (rec)
            strings = string_key_of(d, *rec);
    }
    if (v.kind != value_kind::dict || !v.closed)
        return {};
    return std::string(text_of(v));
}

} // namespace

const std::string &page_resources(const carry_map &map, const pageinfo &page)
{
    return map.resources.at(page.res_num);
}

carry_map collect_carried(const doc &d, int64_t first_num, std::span<const int64_t> cell_pages,
                          const carry_roots &more, bool valid_names)
{
    carry_map map;
    map.first_num = first_num;
    map.valid_names = valid_names;
    for (int64_t num : more.objects)
        if (map.slot.emplace(num, map.old_num.size()).second)
            map.old_num.push_back(num);
    for (bytes text : more.texts)
        carry_refs_in(text, map);
    map.forms.insert(more.forms.begin(), more.forms.end());
    // Pages that share their resources (a page listed many times) are read
    // once, in the document's order.
    std::vector<bool> placed(d.pages.size());
    for (int64_t i : cell_pages)
        if (i >= 0 && static_cast<size_t>(i) < placed.size())
            placed[static_cast<size_t>(i)] = true;
    std::unordered_map<int64_t, string_key> resource_strings;
    for (size_t i = 0; i < d.pages.size(); i++) {
        if (!placed[i])
            continue;
        const pageinfo &page = d.pages[i];
        auto [at, added] = map.resources.try_emplace(page.res_num);
        if (added) {
            at->second = resources_text(d, page, resource_strings[page.res_num]);
            carry_refs_in(as_bytes(at->second), map);
        }
    }
    string_key catalog_strings;
    map.oc_properties = oc_properties(d, catalog_strings);
    carry_refs_in(as_bytes(map.oc_properties), map);
    // Everything the carried objects refer to is carried too, in the order
    // first met; the list grows while it is walked.
    for (size_t i = 0; i < map.old_num.size(); i++) {
        const objrec *rec = doc_find(d, map.old_num[i]);
        bytes text;
        bool too_large = false;
        if (rec && !is_structural(d, *rec) && carried_text(d, *rec, text, &too_large))
            carry_refs_in(text, map);
        else if (too_large)
            warn("object %lld left out: its body is larger than %lld bytes",
                 static_cast<long long>(rec->num), static_cast<long long>(max_carried_body));
    }
    // The texts the output holds, written now that every carried object has
    // its number.
    // Pages often list the same resources in objects of their own: each
    // text is written once.
    // (Not so in an encrypted document, where each object's strings have
    // keys of their own.)
    std::unordered_map<std::string, std::string> written;
    for (auto &[holder, text] : map.resources) {
        if (text.empty())
            continue;
        const string_key &strings = resource_strings[holder];
        if (strings.handler) {
            text = carried_value(as_bytes(text), map, strings);
            continue;
        }
        auto [at, added] = written.try_emplace(text);
        if (added)
            at->second = carried_value(as_bytes(text), map);
        text = at->second;
    }
    if (!map.oc_properties.empty())
        map.oc_properties = carried_value(as_bytes(map.oc_properties), map, catalog_strings);
    return map;
}

void write_carried_objects(const doc &d, const carry_map &map, file_image &image,
                           std::vector<int64_t> &offsets)
{
    for (size_t i = 0; i < map.old_num.size(); i++) {
        int64_t num = map.first_num + static_cast<int64_t>(i);
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
        const objrec *rec = doc_find(d, map.old_num[i]);
        bytes text;
        if (!rec || is_structural(d, *rec) || !carried_text(d, *rec, text)) {
            put_null(image, num);
            continue;
        }
        std::string header = std::to_string(num) + " 0 obj\n";
        string_key strings = string_key_of(d, *rec);
        if (rec->in_objstm) {
            image.put({header, carried_value(text, map), "\nendobj\n"});
        } else if (rec->has_stream) {
            bytes data = slice(d.file, rec->data_pos, rec->data_end);
            std::vector<unsigned char> plain;
            // Data that cannot be decrypted are left out rather than
            // passed on encrypted in a file that is not.
            if (!stream_data(d, *rec, object_value(d, *rec), data, plain)) {
                put_null(image, num);
                continue;
            }
            image.put({header, carried_stream_dict(text, size_of(data), map, strings, rec->num),
                       "stream\n"});
            // Data that needed no decryption is written from the input.
            if (plain.empty())
                image.refer(data);
            else
                image.append(data);
            image.put({"\nendstream\nendobj\n"});
        } else {
            std::string body = carried_value(text, map, strings);
            bool ends_line = is_ws(static_cast<unsigned char>(body.back()));
            image.put({header, body, ends_line ? "" : "\n", "endobj\n"});
        }
    }
}
