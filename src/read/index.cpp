// SPDX-License-Identifier: Apache-2.0
// The object index: the trailer facts; the index from the cross-reference
// data where they are sound; else the repair by the scan for object
// headers, stream extents, cleanup and the final index of one entry per
// object number.
#include "index.h"

#include "decrypt.h"
#include "error.h"
#include "hard_limits.h"
#include "lex.h"
#include "objstm.h"
#include "value.h"
#include "xref.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace
{

unsigned char at(bytes t, int64_t i)
{
    return t[static_cast<size_t>(i)];
}

// The first position at or after a start where a search succeeds, for runs
// of searches whose starts move forward under one bound: the previous hit is
// reused while it still lies ahead, so that a run costs about one pass over
// the text instead of one pass per search (a file of many objects without
// "endobj" would otherwise take quadratic time). The search must depend only
// on the bytes at the position it reports.
template <class Search> struct forward_search {
    Search search;
    int64_t from = -1;
    int64_t bound = -1;
    int64_t hit = -1;

    int64_t find(int64_t start, int64_t end)
    {
        if (from < 0 || start < from || end != bound || (hit >= 0 && hit < start))
            hit = search(start, end);
        from = start;
        bound = end;
        return hit;
    }
};

template <class Search> forward_search<Search> searching(Search search)
{
    return {search};
}

auto keyword_search(bytes t, std::string_view kw)
{
    return searching([t, kw](int64_t start, int64_t) { return find_kw(t, start, kw); });
}

auto endobj_search(bytes t)
{
    return searching([t](int64_t start, int64_t) { return find_endobj(t, start); });
}
using endobj_cursor = decltype(endobj_search(bytes{}));

auto endstream_search(bytes t)
{
    return searching([t](int64_t start, int64_t) { return find_endstream(t, start); });
}
using endstream_cursor = decltype(endstream_search(bytes{}));

// ---------------------------------------------------------------------------
// Trailer information: /Root, /Info, /Encrypt and /ID from the newest
// trailers.

// The trailers newest first: /Root from the first that names a catalog,
// /Info from the first that has it, /Encrypt from the first that has it
// (the document is encrypted when any has it), and the first string of the
// /ID of that trailer, else of the first trailer that has one (a
// linearized file may give it in its first-page trailer alone). Without
// encryption, only /Root and /Info are taken.
void take_trailers(doc &d, const std::vector<value> &trailers, bool encryption = true)
{
    const value *encrypting = nullptr;
    for (const value &trailer : trailers) {
        int64_t root = object_number(dict_get(trailer, "Root"));
        if (root >= 0 && d.root < 0)
            d.root = root;
        int64_t info = object_number(dict_get(trailer, "Info"));
        if (info > 0 && d.info < 0)
            d.info = info;
        value encrypt = encryption ? dict_get(trailer, "Encrypt") : value{};
        if (encrypt.kind == value_kind::none || encrypting)
            continue;
        encrypting = &trailer;
        d.encrypted = true;
        d.encrypt_num = encrypt.kind == value_kind::ref ? encrypt.num : -1;
        d.encrypt_pos = encrypt.kind == value_kind::dict ? encrypt.start : -1;
    }
    if (!encrypting)
        return;
    auto first_id = [](const value &trailer, std::string &id) {
        bool found = false;
        array_each(dict_get(trailer, "ID"), [&](const value &first) {
            found = first.kind == value_kind::string || first.kind == value_kind::hex_string;
            id = string_bytes(first);
            return false;
        });
        return found;
    };
    d.file_id.clear();
    if (first_id(*encrypting, d.file_id))
        return;
    for (const value &trailer : trailers)
        if (first_id(trailer, d.file_id))
            return;
}

// Where the text an index entry holds ends: its stream data, else its
// "endobj" or the end of its value.
int64_t held_end(const objrec &rec)
{
    return rec.has_stream ? rec.data_end : rec.endobj_pos;
}

// The trailers a file without readable cross-reference data gives: every
// "trailer" dictionary outside the objects found and every /Type /XRef
// dictionary, the last in the file counted newest. They give the catalog
// and the information, not encryption: a trailer that no section leads to
// may belong to another document pasted in.
void repair_trailers(doc &d)
{
    bytes t = d.file;
    std::vector<std::pair<int64_t, value>> found;
    size_t next = 0;
    int64_t covered = 0;
    for (int64_t kw = find_kw(t, 0, "trailer"); kw >= 0; kw = find_kw(t, kw + 7, "trailer")) {
        for (; next < d.objs.size() && d.objs[next].hdr_pos < kw; next++)
            covered = std::max(covered, held_end(d.objs[next]));
        value trailer = read_value(t, kw + 7);
        if (kw >= covered && trailer.kind == value_kind::dict)
            found.push_back({kw, trailer});
    }
    for (const objrec &rec : d.objs) {
        value dict = object_value(d, rec);
        if (name_is(dict_get(dict, "Type"), "XRef"))
            found.push_back({rec.hdr_pos, dict});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<value> trailers;
    for (const auto &[pos, trailer] : found)
        trailers.push_back(trailer);
    take_trailers(d, trailers, false);
}

// ---------------------------------------------------------------------------
// Header scan and stream extents

// Every "obj" keyword with a header before it gives an entry, in file order.
// A dictionary's reading for its "stream" keyword stops at the next "obj" or
// "endobj" keyword: a stream dictionary always closes before them, and an
// unclosed one would otherwise be read to the end of the file for each
// header.
void scan_headers(doc &d)
{
    bytes t = d.file;
    // Slots are counted in 32 bits; an index that would need more cannot
    // be held.
    auto add = [&d](const objrec &rec) {
        if (d.objs.size() >= static_cast<size_t>(INT32_MAX) - 1)
            throw std::bad_alloc();
        d.objs.push_back(rec);
    };
    int64_t len = size_of(t);
    auto endobj = endobj_search(t);
    auto next_obj = keyword_search(t, "obj");
    for (int64_t p = 2; p <= len - 4; p++) {
        const void *o = memchr(t.data() + p, 'o', static_cast<size_t>(len - 3 - p));
        if (!o)
            return;
        p = static_cast<const unsigned char *>(o) - t.data();
        if (!kw_at(t, p, "obj"))
            continue;
        object_header h = header_before(t, p);
        if (!h.found() || h.num <= 0)
            continue;
        objrec rec;
        rec.num = h.num;
        rec.gen = static_cast<uint16_t>(h.gen);
        rec.hdr_pos = h.start;
        rec.defined_at = rec.hdr_pos;
        rec.body_pos = p + 3;
        int64_t q = skip_space(t, p + 3);
        int64_t endobj_from = p + 3;
        if (q < len && at(t, q) == '<') {
            rec.dict_pos = q;
            int64_t bound = len;
            for (int64_t k : {endobj.find(q, len), next_obj.find(q, len)})
                if (k >= 0)
                    bound = std::min(bound, k);
            value dict = read_value(t.first(static_cast<size_t>(bound)), q);
            int64_t s = skip_space(t, dict.end);
            if (dict.kind == value_kind::dict) {
                rec.dict_end = dict.end;
                rec.dict_closed = dict.closed;
            }
            if (dict.kind == value_kind::dict && dict.closed && kw_at(t, s, "stream")) {
                rec.stream_kw_pos = s;
                rec.has_stream = true;
                rec.data_pos = stream_data_start(t, s);
                add(rec);
                continue;
            }
            if (dict.kind != value_kind::dict)
                rec.dict_pos = -1;
            endobj_from = q;
        }
        rec.endobj_pos = endobj.find(endobj_from, len);
        if (rec.endobj_pos >= 0) {
            add(rec);
            continue;
        }
        // The last object of a section without its "endobj": its value,
        // when the section's end or another header follows it.
        objrec whole;
        if (file_object_at(t, rec.hdr_pos, whole) == object_read::no_endobj) {
            warn("object %ld has no endobj", static_cast<long>(whole.num));
            add(whole);
        }
    }
}

// A misspelt "endstream" (a word of 7 to 11 characters that begins with
// "end", in any case, a damaged byte among them maybe) and then "endobj",
// at q.
bool misspelt_endstream_at(bytes t, int64_t q)
{
    token word = next_token(t, q);
    int64_t n = word.end - word.start;
    if (word.start != q || word.kind != token_kind::keyword || n < 7 || n > 11 ||
        (at(t, q) | 0x20) != 'e' || (at(t, q + 1) | 0x20) != 'n' || (at(t, q + 2) | 0x20) != 'd')
        return false;
    return endobj_at(t, skip_space(t, word.end));
}

// data_end by the length when "endstream" follows it, or (the keyword
// missing or misspelt) "endobj" or the next object's header; else (or when
// the length is -1, unknown) by searching for "endstream" (the end of line
// before it is not data); then "endobj". True when the length gave it.
bool fix_extent(bytes t, objrec &rec, int64_t length, endstream_cursor &endstream,
                endobj_cursor &endobj)
{
    int64_t len = size_of(t);
    int64_t end = -1;
    if (length >= 0 && length <= len - rec.data_pos) {
        int64_t c = rec.data_pos + length;
        int64_t q = skip_ws(t, c);
        if (endstream_at(t, q) || endobj_at(t, q) || header_at(t, q).found() ||
            misspelt_endstream_at(t, q))
            end = c;
    }
    bool by_length = end >= 0;
    if (!by_length) {
        int64_t f = endstream.find(rec.data_pos + 1, len);
        end = f < 0 ? len : data_end_before(t, rec.data_pos, f);
    }
    rec.data_end = std::max<int64_t>(end, rec.data_pos);
    rec.endobj_pos = endobj.find(rec.data_end + 1, len);
    return by_length;
}

void length_recovered(const objrec &rec)
{
    warn("stream length recovered for object %ld", static_cast<long>(rec.num));
}

// Every stream's extent. A stream without /Length is ended by the search
// for "endstream"; so is one whose /Length names an object not found among
// the file objects: its header is kept in `later` (in file order, as the
// index stands here), for when object streams have been expanded and the
// length may be found among their members.
void stream_extents(doc &d, std::vector<int64_t> &later)
{
    bytes t = d.file;
    auto endstream = endstream_search(t);
    auto endobj = endobj_search(t);
    for (objrec &rec : d.objs) {
        if (!rec.has_stream)
            continue;
        value dict = object_value(d, rec);
        value length = dict_get(dict, "Length");
        bool unknown = length.kind == value_kind::ref && !doc_find(d, length.num);
        if (unknown)
            later.push_back(rec.hdr_pos);
        // A length object that is missing or holds no number leaves the end
        // to the search for "endstream", as a wrong length does.
        if (!fix_extent(t, rec, stream_length(d, dict), endstream, endobj) && !unknown)
            length_recovered(rec);
    }
}

// The streams whose lengths were not found before: their lengths read again,
// members now included. Only an extent that grows is taken, so that no
// object already found inside the stream's old data can be left inside it.
void member_lengths(doc &d, const std::vector<int64_t> &later)
{
    if (later.empty())
        return;
    bytes t = d.file;
    auto endstream = endstream_search(t);
    auto endobj = endobj_search(t);
    for (objrec &slot : d.objs) {
        if (slot.in_objstm || !std::binary_search(later.begin(), later.end(), slot.hdr_pos))
            continue;
        objrec rec = slot;
        int64_t length = stream_length(d, object_value(d, rec));
        if (length >= 0 && fix_extent(t, rec, length, endstream, endobj) &&
            rec.data_end >= slot.data_end && rec.endobj_pos >= 0)
            slot = rec;
        else
            length_recovered(slot);
    }
}

// ---------------------------------------------------------------------------
// Object bodies, cleanup and final index

// The objects read in file order as the lexer reads them. A header that
// stands inside what an earlier object holds is text, not a header, and
// goes: inside its stream data always, inside its strings, comments and
// dictionaries (up to its "endobj" or "stream") unless the cross-reference
// data point at it, as a damaged string may run on too far. Each
// object read gets the extent of its value and the "endobj" after it; a
// stream that the header scan missed (a string in its dictionary holding
// "obj" or "endobj") is found.
//
// An object that does not read whole (a string left open in a damaged
// file, a value without its "endobj" after it) hides nothing. The reads of
// the objects that hide nothing can overlap; once they have read the file
// four times over, the remaining headers are kept as the scan found them,
// so that the pass stays linear.
void read_bodies(doc &d, const std::vector<xref_entry> &xref)
{
    bytes t = d.file;
    int64_t len = size_of(t);
    // Marked on the entries, which stand in file order, rather than held
    // apart: a table may name millions of objects.
    for (const xref_entry &e : xref) {
        if (e.type != 1)
            continue;
        int64_t hdr = skip_ws(t, e.a);
        auto it = std::lower_bound(d.objs.begin(), d.objs.end(), hdr,
                                   [](const objrec &rec, int64_t h) { return rec.hdr_pos < h; });
        if (it != d.objs.end() && it->hdr_pos == hdr)
            it->xref_names_header = true;
    }
    auto endstream = endstream_search(t);
    auto endobj = endobj_search(t);
    int64_t budget = 4 * len + (1 << 20);
    int64_t covered = 0;  // the end of the text the objects read so far hold
    int64_t data_end = 0; // the end of the stream data read so far
    std::erase_if(d.objs, [&](objrec &rec) {
        int64_t obj_kw = rec.body_pos - 3;
        if (rec.hdr_pos < data_end || (obj_kw < covered && !rec.xref_names_header))
            return true;
        if (budget < 0)
            return false;
        if (rec.has_stream) {
            data_end = std::max<int64_t>(data_end, rec.data_end);
            return false;
        }
        // A dictionary that the scan saw close holds no "obj" keyword (its
        // reading stopped at the next one); when "endobj" follows it, there
        // is nothing more to learn.
        if (rec.dict_pos >= 0 && rec.dict_closed) {
            int64_t after = skip_space(t, rec.dict_end);
            if (endobj_at(t, after)) {
                rec.endobj_pos = after;
                rec.endobj_follows_value = true;
                covered = std::max<int64_t>(covered, rec.dict_end);
                return false;
            }
        }
        value v = read_value(t, rec.body_pos);
        budget -= std::max<int64_t>(v.end - rec.body_pos, 0);
        if (v.kind == value_kind::none || v.end >= len)
            return false;
        int64_t after = skip_space(t, v.end);
        if (v.kind == value_kind::dict) {
            rec.dict_pos = v.start;
            rec.dict_end = v.end;
            rec.dict_closed = v.closed;
        }
        if (v.kind == value_kind::dict && v.closed && kw_at(t, after, "stream")) {
            rec.has_stream = true;
            rec.stream_kw_pos = after;
            rec.data_pos = stream_data_start(t, after);
            if (!fix_extent(t, rec, stream_length(d, object_value(d, rec)), endstream, endobj))
                length_recovered(rec);
            data_end = std::max<int64_t>(data_end, rec.data_end);
            if (rec.endobj_pos < 0)
                warn("object %ld dropped as unreadable", static_cast<long>(rec.num));
            return rec.endobj_pos < 0;
        }
        // Only an object read whole, its value closed and its "endobj"
        // after it, hides what it holds: a damaged one may run on over the
        // objects after it.
        if (v.closed && endobj_at(t, after)) {
            rec.endobj_pos = after;
            rec.endobj_follows_value = true;
            covered = std::max(covered, v.end);
        } else if (v.closed && (kw_at(t, after, "xref") || kw_at(t, after, "trailer") ||
                                kw_at(t, after, "startxref"))) {
            // No "endobj" before the end of the section: the value alone.
            rec.endobj_pos = after;
            rec.endobj_follows_value = true;
        }
        return false;
    });
}

// Drops streams without an end.
void cleanup_index(doc &d)
{
    std::erase_if(d.objs, [](const objrec &rec) {
        if (!rec.has_stream || rec.endobj_pos != -1)
            return false;
        warn("object %ld dropped as unreadable", static_cast<long>(rec.num));
        return true;
    });
}

// Whether an entry holds something that reads as an object's value.
bool readable(const doc &d, const objrec &rec)
{
    value_kind kind = object_value(d, rec).kind;
    return kind != value_kind::none && kind != value_kind::keyword && kind != value_kind::other;
}

// The slot of the member at place `index` of the object stream in slot
// `container`, or -1. The members stand behind the file objects, from slot
// `from` on, in the order of their object streams' slots and of their
// places there, as expand_object_streams appends them.
int64_t member_slot(const doc &d, size_t from, int64_t container, int64_t index)
{
    auto place = [](const objrec &rec) {
        return std::pair<int64_t, int64_t>(rec.container, rec.member_index);
    };
    auto wanted = std::pair(container, index);
    auto it = std::lower_bound(d.objs.begin() + static_cast<ptrdiff_t>(from), d.objs.end(), wanted,
                               [&](const objrec &rec, const auto &w) { return place(rec) < w; });
    if (it == d.objs.end() || place(*it) != wanted)
        return -1;
    return it - d.objs.begin();
}

// One entry per object number; object streams and numbers above the limit
// go, and the entries keep their order. A number's entry is the one its
// cross-reference entry names, where that points at a readable definition
// of the number; else the readable definition that stands last in the file
// (a member counting where its object stream stands, and of two members of
// one stream the later), as in a file updated in place; else the last one.
void final_index(doc &d, const std::vector<xref_entry> &xref)
{
    int64_t top = 0;
    for (const objrec &rec : d.objs)
        if (rec.num <= max_object_number)
            top = std::max(top, rec.num);
    // Slot plus one of each number's chosen entry, and of its object stream.
    zero_table<int32_t> chosen(static_cast<size_t>(top) + 1);
    zero_table<int32_t> stream(static_cast<size_t>(top) + 1);
    std::vector<bool> is_readable(d.objs.size());
    auto later = [&](int32_t best, size_t slot) {
        if (best == 0)
            return true;
        size_t old = static_cast<size_t>(best) - 1;
        if (is_readable[slot] != is_readable[old])
            return bool(is_readable[slot]);
        return d.objs[slot].defined_at >= d.objs[old].defined_at;
    };
    for (size_t slot = 0; slot < d.objs.size(); slot++) {
        const objrec &rec = d.objs[slot];
        if (rec.num > top)
            continue;
        is_readable[slot] = readable(d, rec);
        int32_t &best = rec.is_objstm ? stream[static_cast<size_t>(rec.num)]
                                      : chosen[static_cast<size_t>(rec.num)];
        if (later(best, slot))
            best = static_cast<int32_t>(slot) + 1;
    }
    // The file object a type 1 entry names: its slot plus one, or 0 when the
    // offset leads to no readable definition of the number.
    auto named_file_object = [&](const xref_entry &e) -> int32_t {
        int64_t hdr = skip_ws(d.file, e.a);
        auto it =
            std::lower_bound(d.objs.begin(), d.objs.end(), hdr, [](const objrec &rec, int64_t h) {
                return !rec.in_objstm && rec.hdr_pos < h;
            });
        if (it == d.objs.end() || it->in_objstm || it->hdr_pos != hdr || it->num != e.num)
            return 0;
        size_t slot = static_cast<size_t>(it - d.objs.begin());
        return is_readable[slot] ? static_cast<int32_t>(slot) + 1 : 0;
    };
    for (const xref_entry &e : xref)
        if (e.num <= top && e.type == 1)
            if (int32_t slot = named_file_object(e))
                (d.objs[static_cast<size_t>(slot) - 1].is_objstm
                     ? stream
                     : chosen)[static_cast<size_t>(e.num)] = slot;
    // A type 2 entry names a member by its object stream and its place.
    size_t members =
        static_cast<size_t>(std::find_if(d.objs.begin(), d.objs.end(),
                                         [](const objrec &rec) { return rec.in_objstm; }) -
                            d.objs.begin());
    for (const xref_entry &e : xref) {
        if (e.num > top || e.type != 2 || e.a < 0 || e.a > top || e.b < 0)
            continue;
        int32_t container = stream[static_cast<size_t>(e.a)];
        int64_t slot = container ? member_slot(d, members, container - 1, e.b) : -1;
        if (slot >= 0 && d.objs[static_cast<size_t>(slot)].num == e.num &&
            is_readable[static_cast<size_t>(slot)])
            chosen[static_cast<size_t>(e.num)] = static_cast<int32_t>(slot) + 1;
    }
    // Kept in place: an entry moves only towards the front, over slots
    // already read, so that the index is never held twice.
    size_t kept = 0;
    d.max_objnum = 0;
    for (size_t slot = 0; slot < d.objs.size(); slot++) {
        const objrec &rec = d.objs[slot];
        if (rec.num <= top &&
            chosen[static_cast<size_t>(rec.num)] == static_cast<int32_t>(slot) + 1) {
            d.max_objnum = std::max(d.max_objnum, rec.num);
            d.objs[kept++] = rec;
        }
    }
    d.objs.resize(kept);
}

// ---------------------------------------------------------------------------
// The index from the cross-reference data

// The objects the document reaches from its trailer (catalog, information,
// encryption) through references are all in the index; else, why not: a
// number whose entry points wrong (among `wrong`, sorted), or one without
// an entry (`missing`).
bool reaches_only_indexed(const doc &d, const std::vector<int64_t> &wrong, std::string &why,
                          int64_t &missing)
{
    auto absent = [&](int64_t num) {
        if (std::binary_search(wrong.begin(), wrong.end(), num)) {
            why = "the entry of object " + std::to_string(num) + " points at no header of it";
        } else {
            why = num == d.root ? std::string("the catalog has no entry")
                                : "object " + std::to_string(num) + " is used but has no entry";
            missing = num;
        }
        return false;
    };
    if (!doc_find(d, d.root))
        return absent(d.root);
    zero_table<unsigned char> seen(static_cast<size_t>(d.max_objnum) + 1);
    std::vector<int64_t> pending;
    auto reach = [&](int64_t num) {
        if (num > d.max_objnum || !doc_find(d, num))
            return absent(num);
        if (!seen[static_cast<size_t>(num)]) {
            seen[static_cast<size_t>(num)] = 1;
            pending.push_back(num);
        }
        return true;
    };
    for (int64_t num : {d.root, d.info, d.encrypt_num})
        if (num > 0 && !reach(num))
            return false;
    while (!pending.empty()) {
        value v = object_value(d, pending.back());
        pending.pop_back();
        bytes text = slice(v.text, v.start, v.end);
        ref_span ref;
        for (int64_t pos = 0; next_ref(text, pos, ref);)
            if (!reach(ref.num))
                return false;
    }
    return true;
}

// A stream's extent from its /Length; false with the reason when the
// length does not end it at "endstream".
bool stream_by_length(const doc &d, objrec &rec, std::string &why)
{
    if (stream_end_by_length(d.file, rec, stream_length(d, object_value(d, rec))))
        return true;
    why = "the length of object " + std::to_string(rec.num) + " is wrong";
    return false;
}

// Builds the index from the entries alone, each read where it points: every
// file object from its header, its stream by its length; every object
// stream named decoded, and its members named by the entries. False, with
// the reason, when an entry points at no readable definition of its
// number, two objects overlap, or the document uses a number without an
// entry.
bool index_from_xref(doc &d, const xref_data &xref, const open_request *encrypted, std::string &why,
                     int64_t &missing)
{
    bytes t = d.file;
    if (d.root <= 0) {
        why = "no /Root";
        return false;
    }
    // Checked before anything is read, so that a file that the scan must
    // read has nothing read twice.
    auto root_entry =
        std::lower_bound(xref.entries.begin(), xref.entries.end(), d.root,
                         [](const xref_entry &e, int64_t num) { return e.num < num; });
    if (root_entry == xref.entries.end() || root_entry->num != d.root) {
        why = "the catalog has no entry";
        missing = d.root;
        return false;
    }
    std::vector<int64_t> without_endobj;
    // Entries that point at no definition of their number count only where
    // the document uses the number.
    std::vector<int64_t> wrong;
    // One entry per in-use number and per cross-reference stream at most:
    // room for all of them at once, instead of growing by doubling.
    d.objs.reserve(xref.entries.size() + xref.streams.size());
    for (const xref_entry &e : xref.entries) {
        if (e.type != 1)
            continue;
        objrec rec;
        object_read read =
            e.a >= 0 && e.a < size_of(t) ? file_object_at(t, e.a, rec) : object_read::none;
        if (read == object_read::none || rec.num != e.num) {
            wrong.push_back(e.num);
            continue;
        }
        if (read == object_read::no_endobj)
            without_endobj.push_back(rec.num);
        d.objs.push_back(rec);
    }
    // A cross-reference stream that no entry lists (or one listed wrong)
    // stays in the index, as the scan finds it.
    for (const objrec &rec : xref.streams) {
        auto listed =
            std::lower_bound(xref.entries.begin(), xref.entries.end(), rec.num,
                             [](const xref_entry &e, int64_t num) { return e.num < num; });
        bool same = std::any_of(d.objs.begin(), d.objs.end(),
                                [&](const objrec &o) { return o.hdr_pos == rec.hdr_pos; });
        if ((listed == xref.entries.end() || listed->num != rec.num ||
             std::binary_search(wrong.begin(), wrong.end(), rec.num)) &&
            !same)
            d.objs.push_back(rec);
    }
    std::sort(d.objs.begin(), d.objs.end(),
              [](const objrec &a, const objrec &b) { return a.hdr_pos < b.hdr_pos; });
    doc_index_lookup(d);
    // Lengths held by file objects first; those held by members once the
    // object streams are expanded.
    std::vector<size_t> later;
    for (size_t slot = 0; slot < d.objs.size(); slot++) {
        objrec &rec = d.objs[slot];
        if (!rec.has_stream)
            continue;
        value length = dict_get(object_value(d, rec), "Length");
        if (length.kind == value_kind::ref && !doc_find(d, length.num))
            later.push_back(slot);
        else if (!stream_by_length(d, rec, why))
            return false;
    }
    if (d.encrypted && encrypted) {
        if (d.encrypt_num > 0 && !doc_find(d, d.encrypt_num)) {
            why = "the /Encrypt dictionary has no entry";
            return false;
        }
        open_encrypted(d, encrypted->password, encrypted->name);
    }
    size_t files = d.objs.size();
    expand_object_streams(d);
    doc_index_lookup(d);
    for (size_t slot : later)
        if (!stream_by_length(d, d.objs[slot], why))
            return false;
    for (size_t slot = 1; slot < files; slot++) {
        const objrec &before = d.objs[slot - 1];
        if (d.objs[slot].hdr_pos < std::max<int64_t>(held_end(before), before.body_pos)) {
            why = "object " + std::to_string(d.objs[slot].num) + " stands inside object " +
                  std::to_string(before.num);
            return false;
        }
    }
    // The member each type 2 entry names: in the object stream its entry
    // names, at its place there.
    std::vector<bool> keep(d.objs.size(), false);
    for (size_t slot = 0; slot < files; slot++)
        keep[slot] = !d.objs[slot].is_objstm;
    for (const xref_entry &e : xref.entries) {
        if (e.type != 2)
            continue;
        const objrec *container = doc_find(d, e.a);
        int64_t slot = container && container->is_objstm && e.b >= 0
                           ? member_slot(d, files, container - d.objs.data(), e.b)
                           : -1;
        if (slot < 0 || d.objs[static_cast<size_t>(slot)].num != e.num ||
            !readable(d, d.objs[static_cast<size_t>(slot)])) {
            why = "object " + std::to_string(e.num) + " is not in object stream " +
                  std::to_string(e.a);
            return false;
        }
        keep[static_cast<size_t>(slot)] = true;
    }
    // Kept in place, as in the final index of the scan.
    size_t kept = 0;
    d.max_objnum = 0;
    for (size_t slot = 0; slot < d.objs.size(); slot++)
        if (keep[slot]) {
            d.max_objnum = std::max(d.max_objnum, d.objs[slot].num);
            d.objs[kept++] = d.objs[slot];
        }
    d.objs.resize(kept);
    doc_index_lookup(d);
    if (!reaches_only_indexed(d, wrong, why, missing))
        return false;
    for (int64_t num : without_endobj)
        warn("object %ld has no endobj", static_cast<long>(num));
    return true;
}

// The index by the scan of the whole file, as a damaged file needs it: the
// headers found, their stream extents, the objects read in file order and
// the object streams expanded; of several definitions of a number, the one
// the cross-reference data name where it is readable, else the newest.
void repair_index(doc &d, const xref_data &xref, const open_request *encrypted)
{
    scan_headers(d);
    // Indirect lengths are looked up among the objects found so far.
    doc_index_lookup(d);
    std::vector<int64_t> later;
    stream_extents(d, later);
    cleanup_index(d);
    doc_index_lookup(d);
    if (xref.trailers.empty())
        repair_trailers(d);
    read_bodies(d, xref.entries);
    doc_index_lookup(d);
    // Object streams of an encrypted document are decrypted as they are
    // expanded.
    if (d.encrypted && encrypted && !d.objs.empty())
        open_encrypted(d, encrypted->password, encrypted->name);
    expand_object_streams(d);
    doc_index_lookup(d);
    member_lengths(d, later);
    final_index(d, xref.entries);
    doc_index_lookup(d);
}

} // namespace

int64_t object_body_end(bytes file, int64_t from, int64_t endobj)
{
    bytes upto = file.first(static_cast<size_t>(endobj));
    for (int64_t k = find_kw(upto, from, "obj"); k >= 0; k = find_kw(upto, k + 3, "obj"))
        if (object_header h = header_before(file, k, from); h.found())
            return h.start;
    return endobj;
}

namespace
{

// The trailer facts and the index as they were before any building.
void clear_index(doc &d)
{
    d.root = d.info = -1;
    d.encrypted = false;
    d.encrypt_num = d.encrypt_pos = -1;
    d.file_id.clear();
    d.security.reset();
    d.objs.clear();
    d.blocks.clear();
    d.max_objnum = 0;
    doc_index_lookup(d);
}

// The index by the scan, from the trailers and entries read before; what
// an attempt from the entries decoded (spent beyond `spent`) is given back.
void scan_index(doc &d, const xref_data &xref, const open_request *encrypted, uint64_t spent)
{
    clear_index(d);
    d.decoded.used = std::min(d.decoded.used, spent);
    take_trailers(d, xref.trailers);
    repair_index(d, xref, encrypted);
}

} // namespace

bool build_index(doc &d, const open_request *encrypted)
{
    xref_data xref = read_xref(d);
    uint64_t spent = d.decoded.used;
    take_trailers(d, xref.trailers);
    std::string fault = xref.fault;
    int64_t missing = -1;
    if (fault.empty() && index_from_xref(d, xref, encrypted, fault, missing))
        return true;
    if (missing < 0)
        warn("cross-reference data ignored: %s", fault.c_str());
    scan_index(d, xref, encrypted, spent);
    // A number the data leave out is looked for by the scan; the data were
    // wrong only when it finds the number.
    if (missing >= 0 && doc_find(d, missing))
        warn("cross-reference data ignored: %s", fault.c_str());
    return false;
}

void rebuild_index_by_scan(doc &d, const open_request *encrypted, const char *why)
{
    warn("cross-reference data ignored: %s", why);
    // What the index given up decoded is given back: it was built first.
    d.decoded.used = 0;
    xref_data xref = read_xref(d);
    scan_index(d, xref, encrypted, d.decoded.used);
}
