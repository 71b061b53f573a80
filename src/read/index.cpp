// The object index: the trailer facts, the scan for object headers, stream
// extents, cleanup and the final index of one entry per object number.
#include "index.h"

#include "decrypt.h"

#include "hard_limits.h"
#include "lex.h"
#include "objstm.h"
#include "value.h"
#include "xref.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace
{

unsigned char at(bytes t, int64_t i)
{
    return t[static_cast<size_t>(i)];
}

// White space of the C library in the POSIX locale: VT counts, NUL does not.
// Used when reading a header backwards and when looking for "endstream".
bool is_c_ws(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
using keyword_cursor = decltype(keyword_search(bytes{}, ""));

// ---------------------------------------------------------------------------
// Trailer information: /Root, /Info and /Encrypt from the newest sections.

// /Root when root_wanted; /Info with it, or when none is known yet;
// /Encrypt and the first /ID string when encrypt_wanted and the trailer has
// /Encrypt.
void take_trailer(doc &d, const value &trailer, bool root_wanted, bool encrypt_wanted)
{
    int64_t root = object_number(dict_get(trailer, "Root"));
    if (root >= 0 && root_wanted)
        d.root = root;
    int64_t info = object_number(dict_get(trailer, "Info"));
    if (info > 0 && (root_wanted || d.info < 0))
        d.info = info;
    value encrypt = dict_get(trailer, "Encrypt");
    if (encrypt.kind == value_kind::none)
        return;
    d.encrypted = true;
    if (!encrypt_wanted)
        return;
    d.encrypt_num = encrypt.kind == value_kind::ref ? encrypt.num : -1;
    d.encrypt_pos = encrypt.kind == value_kind::dict ? encrypt.start : -1;
    d.file_id.clear();
    value id = dict_get(trailer, "ID");
    array_each(id, [&](const value &first) {
        d.file_id = string_bytes(first);
        return false;
    });
}

// Every trailer dictionary after a classic table, in file order: the last
// one that names a catalog decides it.
void read_classic_trailers(doc &d, int64_t xref_pos)
{
    bytes t = d.file;
    for (int64_t kw = find_kw(t, xref_pos + 4, "trailer"); kw >= 0;
         kw = find_kw(t, kw + 1, "trailer")) {
        value trailer = read_value(t, kw + 7);
        if (trailer.kind == value_kind::dict)
            take_trailer(d, trailer, true, true);
    }
}

// From the last "startxref": cross-reference stream headers back through
// /Prev, the newest naming the catalog, or the trailers of a classic table.
void read_trailers(doc &d)
{
    bytes t = d.file;
    int64_t len = size_of(t);
    int64_t section = last_startxref(t);
    for (int checked = 0; section >= 0 && section < len;) {
        int64_t i = skip_ws(t, section);
        if (kw_at(t, i, "xref")) {
            read_classic_trailers(d, i);
            return;
        }
        // "N G obj" and the stream's dictionary.
        token num = next_token(t, i);
        if (num.start != i || num.kind != token_kind::integer)
            return;
        token kw = next_token(t, num.end);
        if (kw.kind == token_kind::integer)
            kw = next_token(t, kw.end);
        checked++;
        if (!keyword_is(t, kw, "obj"))
            return;
        value dict = read_value(t, kw.end);
        if (dict.kind != value_kind::dict)
            return;
        take_trailer(d, dict, d.root == -1, d.encrypt_num < 0 && d.encrypt_pos < 0);
        value prev = dict_get(dict, "Prev");
        if (!is_integer_value(prev) || checked >= max_trailer_headers)
            return;
        section = prev.num;
    }
}

// ---------------------------------------------------------------------------
// Header scan and stream extents

// True when the five bytes ending at i are the end marker "%%EOF".
bool ends_eof_marker(bytes t, int64_t i)
{
    constexpr std::string_view marker = "%%EOF";
    return i >= 4 && memcmp(t.data() + i - 4, marker.data(), marker.size()) == 0;
}

// A run of digits t[first, last] as a number; runs too long for 64 bits
// saturate.
int64_t digits_value(bytes t, int64_t first, int64_t last)
{
    int64_t num = 0;
    for (int64_t k = first; k <= last; k++) {
        int digit = at(t, k) - '0';
        if (num > (INT64_MAX - digit) / 10)
            return INT64_MAX;
        num = num * 10 + digit;
    }
    return num;
}

// The object number of a header whose "obj" keyword stands at p, read
// backwards: number, white space, generation, white space, "obj". 0 when
// there is no header; first_digit is the number's first byte.
int64_t header_before(bytes t, int64_t p, int64_t &first_digit, int64_t &gen)
{
    int64_t i = p - 1;
    while (i >= 0 && is_c_ws(at(t, i)))
        i--;
    if (i <= 0 || !is_digit(at(t, i)))
        return 0;
    int64_t gen_last = i;
    while (i >= 0 && is_digit(at(t, i)))
        i--;
    gen = digits_value(t, i + 1, gen_last);
    if (i <= 0 || !is_c_ws(at(t, i)))
        return 0;
    while (i >= 0 && is_c_ws(at(t, i)))
        i--;
    if (i < 0 || !is_digit(at(t, i)))
        return 0;
    int64_t last = i;
    while (i >= 0 && is_digit(at(t, i)))
        i--;
    // A letter before the number makes it part of a word, except the end
    // marker of an incremental section written without a line end before
    // the next section's first object ("%%EOF4 0 obj").
    if (i >= 0 && is_letter(at(t, i)) && !ends_eof_marker(t, i))
        return 0;
    first_digit = i + 1;
    // A number too long for 64 bits never reaches the final index.
    return digits_value(t, first_digit, last);
}

// First byte of the stream data after the keyword "stream" at s.
int64_t stream_data_start(bytes t, int64_t s)
{
    int64_t len = size_of(t);
    int64_t k = s + 6;
    if (k >= len)
        return k;
    int64_t i = k;
    while (i < len && (at(t, i) == ' ' || at(t, i) == '\t'))
        i++;
    if (i < len && at(t, i) == '\r')
        return i + 1 < len && at(t, i + 1) == '\n' ? i + 2 : i + 1;
    if (i < len && at(t, i) == '\n')
        return i + 1;
    return k + 1;
}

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
    auto endobj = keyword_search(t, "endobj");
    auto next_obj = keyword_search(t, "obj");
    for (int64_t p = 2; p <= len - 4; p++) {
        const void *o = memchr(t.data() + p, 'o', static_cast<size_t>(len - 3 - p));
        if (!o)
            return;
        p = static_cast<const unsigned char *>(o) - t.data();
        if (!kw_at(t, p, "obj"))
            continue;
        objrec rec;
        rec.num = header_before(t, p, rec.hdr_pos, rec.gen);
        if (rec.num <= 0)
            continue;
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
        if (rec.endobj_pos >= 0)
            add(rec);
    }
}

// The first "endstream" at or after start that no letter or digit follows.
// The byte before it is not looked at: binary data may end in any byte, a
// letter included, right before the keyword.
int64_t find_endstream(bytes t, int64_t start)
{
    constexpr std::string_view kw = "endstream";
    std::string_view text = as_text(t);
    for (size_t f = text.find(kw, static_cast<size_t>(start)); f != std::string_view::npos;
         f = text.find(kw, f + 1)) {
        size_t after = f + kw.size();
        if (after == text.size() || !is_alnum(at(t, static_cast<int64_t>(after))))
            return static_cast<int64_t>(f);
    }
    return -1;
}

auto endstream_search(bytes t)
{
    return searching([t](int64_t start, int64_t) { return find_endstream(t, start); });
}
using endstream_cursor = decltype(endstream_search(bytes{}));

// An object header "N G obj" at i.
bool header_at(bytes t, int64_t i)
{
    token num = next_token(t, i);
    token gen = next_token(t, num.end);
    return num.start == i && num.kind == token_kind::integer && gen.kind == token_kind::integer &&
           keyword_is(t, next_token(t, gen.end), "obj");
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
    return keyword_is(t, next_token(t, word.end), "endobj");
}

// data_end by the length when "endstream" follows it, or (the keyword
// missing or misspelt) "endobj" or the next object's header; else (or when
// the length is -1, unknown) by searching for "endstream" (the end of line
// before it is not data); then "endobj".
void fix_extent(bytes t, objrec &rec, int64_t length, endstream_cursor &endstream,
                keyword_cursor &endobj)
{
    int64_t len = size_of(t);
    int64_t end = -1;
    if (length >= 0 && length <= len - rec.data_pos) {
        int64_t c = rec.data_pos + length;
        int64_t q = c;
        while (q < len && is_c_ws(at(t, q)))
            q++;
        if ((q + 9 <= len && memcmp(t.data() + q, "endstream", 9) == 0) || kw_at(t, q, "endobj") ||
            header_at(t, q) || misspelt_endstream_at(t, q))
            end = c;
    }
    if (end < 0) {
        int64_t f = endstream.find(rec.data_pos + 1, len);
        if (f < 0)
            end = len;
        else if (at(t, f - 1) == '\n')
            end = f - 2 >= rec.data_pos && at(t, f - 2) == '\r' ? f - 2 : f - 1;
        else if (at(t, f - 1) == '\r')
            end = f - 1;
        else
            end = f;
    }
    rec.data_end = std::max(end, rec.data_pos);
    rec.endobj_pos = endobj.find(rec.data_end + 1, len);
}

// Every stream's extent. A stream without /Length is ended by the search
// for "endstream"; so is one whose /Length names an object not found among
// the file objects: its header is kept in `later`, for when object streams
// have been expanded and the length may be found among their members.
void stream_extents(doc &d, std::unordered_set<int64_t> &later)
{
    bytes t = d.file;
    auto endstream = endstream_search(t);
    auto endobj = keyword_search(t, "endobj");
    for (objrec &rec : d.objs) {
        if (!rec.has_stream)
            continue;
        value dict = object_value(d, rec);
        value length = dict_get(dict, "Length");
        if (length.kind == value_kind::ref && !doc_find(d, length.num))
            later.insert(rec.hdr_pos);
        // A length object that is missing or holds no number leaves the end
        // to the search for "endstream", as a wrong length does.
        fix_extent(t, rec, stream_length(d, dict), endstream, endobj);
    }
}

// The streams whose lengths were not found before: their lengths read again,
// members now included. Only an extent that grows is taken, so that no
// object already found inside the stream's old data can be left inside it.
void member_lengths(doc &d, const std::unordered_set<int64_t> &later)
{
    if (later.empty())
        return;
    bytes t = d.file;
    auto endstream = endstream_search(t);
    auto endobj = keyword_search(t, "endobj");
    for (objrec &slot : d.objs) {
        if (slot.in_objstm || !later.contains(slot.hdr_pos))
            continue;
        objrec rec = slot;
        int64_t length = stream_length(d, object_value(d, rec));
        if (length < 0)
            continue;
        fix_extent(t, rec, length, endstream, endobj);
        if (rec.data_end >= slot.data_end && rec.endobj_pos >= 0)
            slot = rec;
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
    std::unordered_set<int64_t> named;
    for (const xref_entry &e : xref)
        if (e.type == 1)
            named.insert(skip_ws(t, e.a));
    auto endstream = endstream_search(t);
    auto endobj = keyword_search(t, "endobj");
    int64_t budget = 4 * len + (1 << 20);
    int64_t covered = 0;  // the end of the text the objects read so far hold
    int64_t data_end = 0; // the end of the stream data read so far
    std::erase_if(d.objs, [&](objrec &rec) {
        int64_t obj_kw = rec.body_pos - 3;
        if (rec.hdr_pos < data_end || (obj_kw < covered && !named.contains(rec.hdr_pos)))
            return true;
        if (budget < 0)
            return false;
        if (rec.has_stream) {
            data_end = std::max(data_end, rec.data_end);
            return false;
        }
        // A dictionary that the scan saw close holds no "obj" keyword (its
        // reading stopped at the next one); when "endobj" follows it, there
        // is nothing more to learn.
        if (rec.dict_pos >= 0 && rec.dict_closed) {
            int64_t after = skip_space(t, rec.dict_end);
            if (kw_at(t, after, "endobj")) {
                rec.endobj_pos = after;
                rec.endobj_follows_value = true;
                covered = std::max(covered, rec.dict_end);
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
            fix_extent(t, rec, stream_length(d, object_value(d, rec)), endstream, endobj);
            data_end = std::max(data_end, rec.data_end);
            return rec.endobj_pos < 0;
        }
        // Only an object read whole, its value closed and its "endobj"
        // after it, hides what it holds: a damaged one may run on over the
        // objects after it.
        if (v.closed && kw_at(t, after, "endobj")) {
            rec.endobj_pos = after;
            rec.endobj_follows_value = true;
            covered = std::max(covered, v.end);
        }
        return false;
    });
}

// Drops streams without an end.
void cleanup_index(doc &d)
{
    std::erase_if(d.objs, [](const objrec &rec) { return rec.has_stream && rec.endobj_pos == -1; });
}

// Whether an entry holds something that reads as an object's value.
bool readable(const doc &d, const objrec &rec)
{
    value_kind kind = object_value(d, rec).kind;
    return kind != value_kind::none && kind != value_kind::keyword && kind != value_kind::other;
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
    auto key = [](int64_t container, int64_t index) {
        return static_cast<uint64_t>(container) << 32 | static_cast<uint32_t>(index);
    };
    std::unordered_map<uint64_t, size_t> members;
    for (size_t slot = 0; slot < d.objs.size(); slot++)
        if (d.objs[slot].in_objstm)
            members[key(d.objs[slot].container, d.objs[slot].member_index)] = slot;
    for (const xref_entry &e : xref) {
        if (e.num > top || e.type != 2 || e.a < 0 || e.a > top || e.b < 0 || e.b > INT32_MAX)
            continue;
        int32_t container = stream[static_cast<size_t>(e.a)];
        auto it = container ? members.find(key(container - 1, e.b)) : members.end();
        if (it != members.end() && d.objs[it->second].num == e.num && is_readable[it->second])
            chosen[static_cast<size_t>(e.num)] = static_cast<int32_t>(it->second) + 1;
    }
    std::vector<objrec> kept;
    kept.reserve(d.objs.size());
    d.max_objnum = 0;
    for (size_t slot = 0; slot < d.objs.size(); slot++) {
        const objrec &rec = d.objs[slot];
        if (rec.num <= top &&
            chosen[static_cast<size_t>(rec.num)] == static_cast<int32_t>(slot) + 1) {
            kept.push_back(rec);
            d.max_objnum = std::max(d.max_objnum, rec.num);
        }
    }
    d.objs.swap(kept);
}

} // namespace

int64_t object_body_end(bytes file, int64_t from, int64_t endobj)
{
    bytes upto = file.first(static_cast<size_t>(endobj));
    for (int64_t k = find_kw(upto, from, "obj"); k >= 0; k = find_kw(upto, k + 3, "obj")) {
        // "N G obj": the number and generation before the keyword.
        int64_t i = k - 1;
        int digit_runs = 0;
        for (; digit_runs < 2; digit_runs++) {
            while (i >= from && is_ws(file[static_cast<size_t>(i)]))
                i--;
            if (i < from || !is_digit(file[static_cast<size_t>(i)]))
                break;
            while (i >= from && is_digit(file[static_cast<size_t>(i)]))
                i--;
        }
        if (digit_runs == 2)
            return i + 1;
    }
    return endobj;
}

void build_index(doc &d, const open_request *encrypted)
{
    read_trailers(d);
    scan_headers(d);
    // Indirect lengths are looked up among the objects found so far.
    doc_index_lookup(d);
    std::unordered_set<int64_t> later;
    stream_extents(d, later);
    cleanup_index(d);
    doc_index_lookup(d);
    std::vector<xref_entry> xref = read_xref(d);
    read_bodies(d, xref);
    doc_index_lookup(d);
    // Object streams of an encrypted document are decrypted as they are
    // expanded.
    if (d.encrypted && encrypted && !d.objs.empty())
        open_encrypted(d, encrypted->password, encrypted->name);
    expand_object_streams(d);
    doc_index_lookup(d);
    member_lengths(d, later);
    final_index(d, xref);
    doc_index_lookup(d);
}
