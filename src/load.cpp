// Loading: the file read whole, the trailer facts, the object index built by
// scanning for headers, and the catalog with its page tree.
#include "brisel_internal.h"
#include "inflate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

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

// Reads the whole file into d.data; -1 with the message on failure.
int read_input(const char *path, doc &d)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        set_error("cannot open %s", path);
        return -1;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        set_error("empty input file: %s", path);
        return -1;
    }
    d.data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (!d.data ||
        fread(d.data.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        fclose(f);
        d.data.reset();
        set_error("read error on %s", path);
        return -1;
    }
    fclose(f);
    d.len = size;
    return 0;
}

// ---------------------------------------------------------------------------
// Trailer information: /Root and /Encrypt from the newest sections.

// The value of a /Root key at k: the integer read from the second byte after
// the name, 'R' 'o' 'o' 't' and one more.
int64_t root_value(bytes t, int64_t k)
{
    int64_t i = k + 6;
    return parse_int_at(t, i);
}

// The first value >= 0 after a /Root key in [start, end).
int64_t root_after(bytes t, int64_t start, int64_t end, bool first_key_only)
{
    for (int64_t k = find_name(t, start, end, "Root"); k >= 0;
         k = find_name(t, k + 1, end, "Root")) {
        int64_t value = root_value(t, k);
        if (value >= 0 || first_key_only)
            return value;
    }
    return -1;
}

// Every trailer dictionary after a classic table, in file order. The
// trailers before one "startxref" share the end of their regions, so the
// searches in them move forward together.
void read_classic_trailers(doc &d, int64_t xref_pos)
{
    bytes t = doc_bytes(d);
    auto startxref = keyword_search(t, "startxref");
    auto good_root = searching([t](int64_t start, int64_t end) {
        for (int64_t k = find_name(t, start, end, "Root"); k >= 0;
             k = find_name(t, k + 1, end, "Root"))
            if (root_value(t, k) >= 0)
                return k;
        return int64_t{-1};
    });
    auto encrypt =
        searching([t](int64_t start, int64_t end) { return find_name(t, start, end, "Encrypt"); });
    for (int64_t kw = find_kw(t, xref_pos + 4, "trailer"); kw >= 0;
         kw = find_kw(t, kw + 1, "trailer")) {
        int64_t start = skip_ws(t, kw + 7);
        if (start >= d.len || at(t, start) != '<')
            continue;
        int64_t end = startxref.find(start, d.len);
        if (end < 0)
            end = d.len;
        int64_t root = good_root.find(start, end);
        if (root >= 0)
            d.root = root_value(t, root);
        if (encrypt.find(start, end) >= 0)
            d.encrypted = 1;
    }
}

// From the last "startxref": cross-reference stream headers back through
// /Prev, or the trailers of a classic table.
void read_trailers(doc &d)
{
    bytes t = doc_bytes(d);
    // The last "startxref", found from the end: the keyword cannot overlap
    // itself, so this is the last one a forward scan would meet.
    int64_t last = -1;
    for (int64_t k = d.len - 9; k >= 0; k--)
        if (at(t, k) == 's' && kw_at(t, k, "startxref")) {
            last = k;
            break;
        }
    if (last < 0)
        return;
    int64_t pos = last + 9;
    int64_t section = parse_int_at(t, pos);
    if (section < 0 || section >= d.len)
        return;
    for (int checked = 0;;) {
        int64_t i = skip_ws(t, section);
        if (i >= d.len)
            return;
        if (kw_at(t, i, "xref")) {
            read_classic_trailers(d, i);
            return;
        }
        if (!is_digit(at(t, i)))
            return;
        while (i < d.len && is_digit(at(t, i)))
            i++;
        i = skip_ws(t, i);
        if (i < d.len && is_digit(at(t, i))) {
            parse_int_at(t, i);
            i = skip_ws(t, i);
        }
        checked++;
        if (!kw_at(t, i, "obj"))
            return;
        int64_t start = skip_ws(t, i + 3);
        int64_t end = d.len;
        if (start < d.len && at(t, start) == '<') {
            int64_t s = dict_stream_kw(t, start);
            if (s >= 0)
                end = s;
        }
        int64_t prev = -1;
        int64_t k = find_name(t, start, end, "Prev");
        if (k >= 0) {
            int64_t p = k + 5;
            prev = parse_int_at(t, p);
        }
        if (d.root == -1) {
            int64_t root = root_after(t, start, end, true);
            if (root >= 0)
                d.root = root;
        }
        if (find_name(t, start, end, "Encrypt") >= 0)
            d.encrypted = 1;
        if (prev < 0 || prev >= d.len || checked >= max_trailer_headers)
            return;
        section = prev;
    }
}

// ---------------------------------------------------------------------------
// Header scan and stream extents

// True when the five bytes ending at i are the end marker "%%EOF".
bool ends_eof_marker(bytes t, int64_t i)
{
    constexpr std::string_view marker = "%%EOF";
    if (i < 4)
        return false;
    bytes tail = t.subspan(static_cast<size_t>(i - 4), marker.size());
    return std::equal(tail.begin(), tail.end(), as_bytes(marker).begin());
}

// The object number of a header whose "obj" keyword stands at p, read
// backwards: number, white space, generation, white space, "obj". 0 when
// there is no header; *first_digit is the number's first byte.
int64_t header_before(bytes t, int64_t p, int64_t &first_digit)
{
    int64_t i = p - 1;
    while (i >= 0 && is_c_ws(at(t, i)))
        i--;
    if (i <= 0 || !is_digit(at(t, i)))
        return 0;
    while (i >= 0 && is_digit(at(t, i)))
        i--;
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
    // Runs too long for 64 bits saturate: such a number never reaches the
    // final index.
    int64_t num = 0;
    for (int64_t k = first_digit; k <= last; k++) {
        int digit = at(t, k) - '0';
        if (num > (INT64_MAX - digit) / 10)
            return INT64_MAX;
        num = num * 10 + digit;
    }
    return num;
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
// A dictionary's scan for its "stream" keyword stops at the next "obj" or
// "endobj" keyword: a stream dictionary always closes before them, and an
// unclosed one would otherwise be scanned to the end of the file for each
// header.
void scan_headers(doc &d)
{
    bytes t = doc_bytes(d);
    auto endobj = keyword_search(t, "endobj");
    auto next_obj = keyword_search(t, "obj");
    for (int64_t p = 2; p <= d.len - 4; p++) {
        p = next_byte(t, p, d.len - 3, 'o');
        if (p < 0)
            return;
        if (!kw_at(t, p, "obj"))
            continue;
        objrec rec;
        rec.num = header_before(t, p, rec.hdr_pos);
        if (rec.num <= 0)
            continue;
        int64_t q = skip_ws(t, p + 3);
        int64_t endobj_from = p + 3;
        if (q < d.len && at(t, q) == '<') {
            rec.dict_pos = q;
            int64_t bound = d.len;
            for (int64_t k : {endobj.find(q, d.len), next_obj.find(q, d.len)})
                if (k >= 0)
                    bound = std::min(bound, k);
            int64_t s = dict_stream_kw(t.first(static_cast<size_t>(bound)), q);
            if (s >= 0) {
                rec.stream_kw_pos = s;
                rec.has_stream = 1;
                rec.data_pos = stream_data_start(t, s);
                objvec_push(d.objs, rec);
                continue;
            }
            endobj_from = q;
        }
        rec.endobj_pos = endobj.find(endobj_from, d.len);
        if (rec.endobj_pos >= 0)
            objvec_push(d.objs, rec);
    }
}

// First slot of each object number in the working index, for resolving
// indirect lengths. Numbers above the table's range are rare and kept sorted
// beside it.
struct first_slots {
    zero_table<int32_t> table; // slot + 1; 0: none
    std::vector<std::pair<int64_t, int32_t>> large;
    bool built = false;

    void build(const objvec &objs)
    {
        int64_t top = 0;
        for (const objrec &rec : objs)
            if (rec.num <= max_object_number)
                top = std::max(top, rec.num);
        if (!table.assign(static_cast<size_t>(top) + 1))
            return;
        try {
            for (size_t slot = 0; slot < objs.size(); slot++) {
                int64_t num = objs[slot].num;
                if (num > top)
                    large.push_back({num, static_cast<int32_t>(slot)});
                else if (table[static_cast<size_t>(num)] == 0)
                    table[static_cast<size_t>(num)] = static_cast<int32_t>(slot) + 1;
            }
            std::sort(large.begin(), large.end());
            built = true;
        } catch (const std::bad_alloc &) {
            table.clear();
            large.clear();
        }
    }

    int64_t find(const objvec &objs, int64_t num) const
    {
        if (!built) {
            for (size_t slot = 0; slot < objs.size(); slot++)
                if (objs[slot].num == num)
                    return static_cast<int64_t>(slot);
            return -1;
        }
        if (num >= 0 && num < static_cast<int64_t>(table.size()))
            return table[static_cast<size_t>(num)] - 1;
        auto it = std::lower_bound(large.begin(), large.end(), std::pair<int64_t, int32_t>{num, 0});
        return it != large.end() && it->first == num ? it->second : -1;
    }
};

// The length held by the object that an indirect /Length names: the integer
// after its header. -1 when it is missing, a stream or holds no number.
int64_t indirect_length(bytes t, const objvec &objs, const first_slots &slots, int64_t ref)
{
    int64_t slot = slots.find(objs, ref);
    if (slot < 0)
        return -1;
    const objrec &holder = objs[static_cast<size_t>(slot)];
    if (holder.has_stream)
        return -1;
    int64_t len = size_of(t);
    int64_t i = holder.hdr_pos;
    parse_int_at(t, i);
    i = skip_ws(t, i);
    if (i < len && is_digit(at(t, i))) {
        parse_int_at(t, i);
        i = skip_ws(t, i);
    }
    if (kw_at(t, i, "obj"))
        i = skip_ws(t, i + 3);
    return parse_int_at(t, i);
}

// The first "endstream" at or after start that no letter or digit follows.
// The byte before it is not looked at: binary data may end in any byte, a
// letter included, right before the keyword.
int64_t find_endstream(bytes t, int64_t start)
{
    constexpr std::string_view kw = "endstream";
    std::string_view text(reinterpret_cast<const char *>(t.data()), t.size());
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

// data_end by the length when "endstream" follows it, else (or when the
// length is -1, unknown) by searching for "endstream" (the end of line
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
        if (q + 9 <= len && std::memcmp(t.data() + q, "endstream", 9) == 0)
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

void stream_extents(doc &d)
{
    bytes t = doc_bytes(d);
    first_slots slots;
    slots.build(d.objs);
    auto endstream = endstream_search(t);
    auto endobj = keyword_search(t, "endobj");
    for (objrec &rec : d.objs) {
        if (!rec.has_stream)
            continue;
        int64_t direct = -1, ref = -1;
        parse_length(t, rec.dict_pos, rec.stream_kw_pos, direct, ref);
        // A length object that is missing or holds no number leaves the end
        // to the search for "endstream", as a wrong length does; a stream
        // without /Length gets no end.
        if (direct >= 0)
            fix_extent(t, rec, direct, endstream, endobj);
        else if (ref >= 0)
            fix_extent(t, rec, indirect_length(t, d.objs, slots, ref), endstream, endobj);
    }
}

// ---------------------------------------------------------------------------
// Cleanup and final index

struct sx_rng {
    int64_t start;
    int64_t end;
};

int sx_rng_cmp(const sx_rng &a, const sx_rng &b)
{
    return a.start < b.start ? -1 : a.start > b.start ? 1 : 0;
}

void remove_slot(objvec &objs, size_t slot)
{
    objs[slot] = objs.back();
    objs.pop_back();
}

// Drops streams without an end and every entry whose header lies inside the
// data of a stream (an "obj" that is only stream content).
void cleanup_index(doc &d)
{
    std::vector<sx_rng> ranges;
    std::vector<int64_t> reach;
    bool sorted = true;
    try {
        for (const objrec &rec : d.objs)
            if (rec.has_stream && rec.data_pos >= 0 && rec.data_pos < rec.data_end)
                ranges.push_back({rec.data_pos, rec.data_end});
        reach.resize(ranges.size());
    } catch (const std::bad_alloc &) {
        sorted = false;
    }
    if (sorted) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const sx_rng &a, const sx_rng &b) { return sx_rng_cmp(a, b) < 0; });
        for (size_t j = 0; j < ranges.size(); j++)
            reach[j] = j ? std::max(reach[j - 1], ranges[j].end) : ranges[j].end;
    }
    auto inside_stream = [&](int64_t hdr) {
        if (sorted) {
            auto it = std::upper_bound(ranges.begin(), ranges.end(), hdr,
                                       [](int64_t h, const sx_rng &r) { return h < r.start; });
            return it != ranges.begin() &&
                   hdr < reach[static_cast<size_t>(it - ranges.begin()) - 1];
        }
        for (const objrec &s : d.objs)
            if (s.has_stream && s.data_pos >= 0 && s.data_pos <= hdr && hdr < s.data_end)
                return true;
        return false;
    };
    for (size_t slot = 0; slot < d.objs.size();) {
        const objrec &rec = d.objs[slot];
        if ((rec.has_stream && rec.endobj_pos == -1) || inside_stream(rec.hdr_pos))
            remove_slot(d.objs, slot);
        else
            slot++;
    }
}

bool is_objstm_container(bytes file, const objrec &rec)
{
    region r;
    return rec.has_stream && !rec.in_objstm && dict_region(file, rec, r) &&
           find_name(r.text, r.start, r.end, "ObjStm") >= 0;
}

// ---------------------------------------------------------------------------
// Object streams

// The first value accepted by `good` after one of the keys in [start, end).
template <class Accept>
int64_t first_value_after(bytes t, int64_t start, int64_t end, std::string_view key, Accept good)
{
    for (int64_t k = find_name(t, start, end, key); k >= 0; k = find_name(t, k + 1, end, key)) {
        int64_t i = k + 1 + static_cast<int64_t>(key.size());
        int64_t value = parse_int_at(t, i);
        if (good(value))
            return value;
    }
    return -1;
}

// The decoded bytes of an object stream in a new block of d.blocks, or null.
// A failed Flate attempt gives its block back before the next, larger one.
const unsigned char *decode_objstm(doc &d, const region &r, int64_t data_pos, int64_t stored,
                                   uint64_t &decoded)
{
    const unsigned char *src = d.data.get() + data_pos;
    uint64_t capacity = 8 * static_cast<uint64_t>(stored) + 64;
    if (find_name(r.text, r.start, r.end, "FlateDecode") < 0) {
        unsigned char *block = arena_alloc(d.blocks, capacity);
        if (!block)
            return nullptr;
        std::memcpy(block, src, static_cast<size_t>(stored));
        decoded = static_cast<uint64_t>(stored);
        return block;
    }
    for (;;) {
        unsigned char *block = arena_alloc(d.blocks, capacity);
        if (!block)
            return nullptr;
        if (inflate_decompress(src, static_cast<uint64_t>(stored), block, capacity, &decoded) == 0)
            return block;
        arena_release_last(d.blocks);
        // A larger block cannot help once it holds all that the stream
        // could inflate to: the data are cut off or damaged.
        if (capacity >= max_inflate_capacity / 4 ||
            capacity >= max_deflate_ratio * static_cast<uint64_t>(stored) + 4096)
            return nullptr;
        capacity *= 4;
    }
}

// Appends the members held by the decoded block (n bytes): N pairs of an
// object number and an offset from /First, then the objects.
void append_members(doc &d, const unsigned char *block, int64_t n, int64_t count, int64_t first)
{
    std::vector<int64_t> nums, offsets;
    try {
        nums.resize(static_cast<size_t>(count));
        offsets.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return;
    }
    bytes text{block, static_cast<size_t>(n)};
    int64_t pos = 0;
    for (size_t k = 0; k < nums.size(); k++) {
        nums[k] = read_int_adv(text, pos);
        offsets[k] = read_int_adv(text, pos);
        if (nums[k] < 0 || offsets[k] < 0)
            return;
    }
    for (size_t k = 0; k < nums.size(); k++) {
        int64_t offset = offsets[k];
        if (nums[k] <= 0 || offset > n - first)
            continue;
        int64_t size = k + 1 < nums.size() ? offsets[k + 1] - offset : n - (first + offset);
        if (size < 1 || size > max_member_size || size > n - first - offset)
            continue;
        objrec rec;
        rec.num = nums[k];
        rec.in_objstm = 1;
        rec.text = block + first + offset;
        rec.text_len = size;
        objvec_push(d.objs, rec);
    }
}

// The decoded block, the last one of d.blocks, is kept for the texts of the
// members from slot `from` on: given back when there are none, and replaced
// by a copy of just those texts when they fill less than half of it, so that
// padding inflated between or after the members does not stay in memory.
void trim_objstm_block(doc &d, size_t from, int64_t n)
{
    uint64_t used = 0;
    for (size_t i = from; i < d.objs.size(); i++)
        used += static_cast<uint64_t>(d.objs[i].text_len);
    if (used == 0) {
        arena_release_last(d.blocks);
        return;
    }
    if (used >= static_cast<uint64_t>(n) / 2)
        return;
    std::vector<unsigned char> texts;
    try {
        texts.reserve(used);
    } catch (const std::bad_alloc &) {
        return;
    }
    for (size_t i = from; i < d.objs.size(); i++)
        texts.insert(texts.end(), d.objs[i].text, d.objs[i].text + d.objs[i].text_len);
    arena_release_last(d.blocks);
    unsigned char *small = arena_alloc(d.blocks, used);
    if (!small) {
        d.objs.resize(from); // their texts are gone with the block
        return;
    }
    std::memcpy(small, texts.data(), used);
    for (size_t i = from; i < d.objs.size(); i++) {
        d.objs[i].text = small;
        small += d.objs[i].text_len;
    }
}

// Appends the members of the object stream at slot.
void expand_objstm(doc &d, size_t slot)
{
    const objrec stream = d.objs[slot]; // a copy: appending moves the index
    bytes t = doc_bytes(d);
    region r;
    if (!dict_region(t, stream, r))
        return;
    int64_t stored = stream.data_end - stream.data_pos;
    if (stored > max_objstm_stored)
        return;
    uint64_t decoded = 0;
    const unsigned char *block = decode_objstm(d, r, stream.data_pos, stored, decoded);
    if (!block)
        return;
    int64_t n = static_cast<int64_t>(decoded);
    int64_t count = first_value_after(t, r.start, r.end, "N", [](int64_t v) { return v > 0; });
    int64_t first = first_value_after(t, r.start, r.end, "First", [](int64_t v) { return v >= 0; });
    size_t from = d.objs.size();
    if (first >= 0 && count >= 1 && count <= max_objstm_members && first <= n)
        append_members(d, block, n, count, first);
    trim_objstm_block(d, from, n);
}

// Every object stream of the index appends its members at the end; the
// members themselves are never streams and are passed over.
void expand_objstms(doc &d)
{
    bytes t = doc_bytes(d);
    for (size_t slot = 0; slot < d.objs.size(); slot++)
        if (is_objstm_container(t, d.objs[slot]))
            expand_objstm(d, slot);
}

// One entry per object number: a file object wins over members, and within
// each kind the highest slot wins; containers and numbers above the limit go.
void final_index(doc &d)
{
    bytes t = doc_bytes(d);
    int64_t top = 0;
    for (const objrec &rec : d.objs)
        if (rec.num <= max_object_number)
            top = std::max(top, rec.num);
    objvec kept;
    // Room for every entry at once, so that the new index is not moved
    // while it grows; without it the pushes grow it as usual.
    try {
        kept.reserve(d.objs.size());
    } catch (const std::bad_alloc &) {
    }
    auto keep = [&](const objrec &rec) {
        objvec_push(kept, rec);
        d.max_objnum = std::max(d.max_objnum, rec.num);
    };
    try {
        // The last slot plus one of each number's members and file objects.
        zero_table<int32_t> member_slot, file_slot;
        if (!member_slot.assign(static_cast<size_t>(top) + 1) ||
            !file_slot.assign(static_cast<size_t>(top) + 1))
            throw std::bad_alloc();
        std::vector<unsigned char> container(d.objs.size());
        for (size_t slot = 0; slot < d.objs.size(); slot++) {
            const objrec &rec = d.objs[slot];
            container[slot] = is_objstm_container(t, rec);
            if (rec.num > top)
                continue;
            if (rec.in_objstm)
                member_slot[static_cast<size_t>(rec.num)] = static_cast<int32_t>(slot) + 1;
            else if (!container[slot])
                file_slot[static_cast<size_t>(rec.num)] = static_cast<int32_t>(slot) + 1;
        }
        for (size_t slot = 0; slot < d.objs.size(); slot++) {
            const objrec &rec = d.objs[slot];
            if (rec.num > max_object_number)
                continue;
            int32_t self = static_cast<int32_t>(slot) + 1;
            size_t num = static_cast<size_t>(rec.num);
            if (rec.in_objstm ? file_slot[num] == 0 && member_slot[num] == self
                              : !container[slot] && file_slot[num] == self)
                keep(rec);
        }
    } catch (const std::bad_alloc &) {
        // Without the tables: every file object stays, duplicates included.
        kept.clear();
        for (const objrec &rec : d.objs) {
            if (rec.num > max_object_number)
                continue;
            if (!rec.in_objstm) {
                if (!is_objstm_container(t, rec))
                    keep(rec);
                continue;
            }
            bool shadowed = std::any_of(d.objs.begin(), d.objs.end(), [&](const objrec &o) {
                return &o != &rec && o.num == rec.num && !o.in_objstm;
            });
            if (!shadowed)
                keep(rec);
        }
    }
    d.objs.swap(kept);
    objvec().swap(kept);
    // Without the table, doc_find scans the index instead.
    if (d.slot_of.assign(static_cast<size_t>(d.max_objnum) + 1))
        for (size_t slot = 0; slot < d.objs.size(); slot++)
            if (d.slot_of[static_cast<size_t>(d.objs[slot].num)] == 0)
                d.slot_of[static_cast<size_t>(d.objs[slot].num)] = static_cast<int32_t>(slot) + 1;
}

// ---------------------------------------------------------------------------
// Catalog and page tree

// Where the catalog's keys are searched: unlike the dictionary region it
// does not stop at a "stream" keyword.
bool catalog_region(bytes file, const objrec &rec, region &out)
{
    if (rec.in_objstm)
        return dict_region(file, rec, out);
    if (rec.dict_pos < 0)
        return false;
    out = {file, rec.dict_pos, rec.endobj_pos > 0 ? rec.endobj_pos : size_of(file)};
    return true;
}

int64_t choose_catalog(const doc &d)
{
    if (d.root != -1 && doc_find(d, d.root))
        return d.root;
    bytes t = doc_bytes(d);
    // Objects without an "endobj" of their own reach to a later one, so many
    // of their regions can end at the same place: the search moves forward.
    auto catalog_name =
        searching([t](int64_t start, int64_t end) { return find_name(t, start, end, "Catalog"); });
    for (const objrec &rec : d.objs) {
        region r;
        if (rec.in_objstm && rec.text_len <= 7)
            continue;
        if (!catalog_region(t, rec, r))
            continue;
        int64_t k = rec.in_objstm ? find_name(r.text, r.start, r.end, "Catalog")
                                  : catalog_name.find(r.start, r.end);
        if (k >= 0)
            return rec.num;
    }
    return 1;
}

// The page-tree root named by the catalog: the catalog itself when it is a
// page or a /Pages node, else its first /Pages with a number above 0.
int64_t page_tree_root(const doc &d, int64_t catalog)
{
    bytes t = doc_bytes(d);
    const objrec *rec = doc_find(d, catalog);
    if (!rec)
        return -1;
    if (obj_type(t, *rec) != 0)
        return catalog;
    region r;
    if (!catalog_region(t, *rec, r))
        return -1;
    bytes bounded = r.text.first(static_cast<size_t>(std::min(r.end, size_of(r.text))));
    for (int64_t k = find_name(bounded, r.start, r.end, "Pages"); k >= 0;
         k = find_name(bounded, k + 1, r.end, "Pages")) {
        int64_t i = k + 6;
        int64_t num = parse_int_at(bounded, i);
        if (num > 0)
            return num;
    }
    return -1;
}

int load_pages(doc &d)
{
    int64_t catalog = choose_catalog(d);
    int64_t root = page_tree_root(d, catalog);
    if (root < 0) {
        set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(catalog));
        return -1;
    }
    zero_table<unsigned char> visited;
    if (!visited.assign(static_cast<size_t>(d.max_objnum) + 1)) {
        set_error("out of memory");
        return -1;
    }
    int64_t got = resolve_pages(d, root, visited.all());
    if (got == -2) {
        set_error("page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be "
                  "indirect objects");
        return -1;
    }
    if (got < 0) {
        set_error("could not resolve the page tree (obj %ld is not a /Pages or /Page object, or "
                  "tree is broken)",
                  static_cast<long>(root));
        return -1;
    }
    if (got == 0) {
        set_error("document has no pages");
        return -1;
    }
    return 0;
}

} // namespace

int doc_load(const char *path, doc &d)
{
    doc_free(d);
    d.root = -1;
    if (!path) {
        set_error("NULL path argument");
        return -1;
    }
    if (read_input(path, d) != 0)
        return -1;
    read_trailers(d);
    scan_headers(d);
    stream_extents(d);
    cleanup_index(d);
    expand_objstms(d);
    final_index(d);
    if (d.objs.empty()) {
        set_error("no PDF objects found \xE2\x80\x94 not a PDF: %s", path);
        return -1;
    }
    if (d.encrypted) {
        set_error("encrypted PDFs are not supported: %s", path);
        return -1;
    }
    return load_pages(d);
}
