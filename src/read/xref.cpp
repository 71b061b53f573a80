// SPDX-License-Identifier: Apache-2.0
// Cross-reference data: the chain of sections, classic tables and
// cross-reference streams.
#include "xref.h"

#include "codec/filters.h"
#include "error.h"
#include "hard_limits.h"
#include "lex.h"

#include <algorithm>
#include <unordered_set>

namespace
{

struct reader {
    explicit reader(const doc &d) : d(d) {}
    const doc &d;
    // The text read: the file, or the part of it loaded so far when a
    // section is tried on it before it is read for good.
    bytes t = d.file;
    bool probing = false; // a try: nothing is kept
    // The entries in the order read, newest section first; of one number
    // the first counts. Held as a vector rather than a map of nodes (a
    // tenth of the memory for a million entries), sorted out by number
    // whenever it has doubled, so that sections repeating the same numbers
    // cannot make it grow without bound.
    std::vector<xref_entry> entries;
    size_t distinct = 0; // the entries at the last sorting out

    // Sorts the entries by number, keeping the first of each.
    void sort_out()
    {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const xref_entry &a, const xref_entry &b) { return a.num < b.num; });
        auto end =
            std::unique(entries.begin(), entries.end(),
                        [](const xref_entry &a, const xref_entry &b) { return a.num == b.num; });
        entries.erase(end, entries.end());
        distinct = entries.size();
    }
    std::vector<objrec> streams;
    std::string fault;

    void fault_once(const std::string &why)
    {
        if (fault.empty() && !probing)
            fault = why;
    }

    // The entry k of a subsection that begins at first; numbers beyond
    // max_object_number (first itself may be any integer the file gives)
    // are passed over without being computed.
    void put(int64_t first, int64_t k, int type, int64_t a, int64_t b)
    {
        if (probing || first < 0 || k > max_object_number - first)
            return;
        int64_t num = first + k;
        if (num <= 0)
            return;
        if (entries.size() >= 2 * distinct + (1 << 16))
            sort_out();
        int32_t place = b >= 0 && b <= INT32_MAX ? static_cast<int32_t>(b) : -1;
        entries.push_back(
            xref_entry{.num = static_cast<int32_t>(num), .type = type, .b = place, .a = a});
    }

    // The entries of a classic table whose keyword "xref" ends at pos, in
    // subsections of "first count" and lines of "offset generation n|f";
    // the trailer dictionary after them, or kind none.
    value classic(int64_t pos)
    {
        for (;;) {
            token first = next_token(t, pos);
            token count = next_token(t, first.end);
            if (first.kind != token_kind::integer || count.kind != token_kind::integer) {
                if (keyword_is(t, first, "trailer"))
                    return read_value(t, first.end);
                return value{};
            }
            pos = count.end;
            int64_t num = integer_value(t, first), n = integer_value(t, count);
            for (int64_t k = 0; k < n; k++) {
                token offset = next_token(t, pos);
                token gen = next_token(t, offset.end);
                token use = next_token(t, gen.end);
                if (offset.kind != token_kind::integer || gen.kind != token_kind::integer ||
                    (!keyword_is(t, use, "n") && !keyword_is(t, use, "f"))) {
                    // A damaged table: what follows is read as the next
                    // subsection.
                    fault_once("a damaged table");
                    break;
                }
                if (keyword_is(t, use, "n"))
                    put(num, k, 1, integer_value(t, offset), integer_value(t, gen));
                pos = use.end;
            }
        }
    }

    // The entries of the cross-reference stream at offset; its dictionary
    // (also of an object that is no stream), or kind none when no object
    // stands there.
    value stream(int64_t offset)
    {
        objrec rec;
        if (load_object_at(d, offset, size_of(t), rec) == object_read::none || rec.dict_pos < 0)
            return value{};
        value dict = object_value(d, rec);
        if (!rec.has_stream) {
            fault_once("section " + std::to_string(rec.num) + " is no stream");
            return dict;
        }
        value length = dict_get(dict, "Length");
        // The data are decoded: read with the keywords after them.
        if (is_integer_value(length) && length.num >= 0)
            doc_load(d, rec.data_pos,
                     rec.data_pos + std::min(length.num, size_of(t) - rec.data_pos));
        if (!is_integer_value(length) || !load_stream_end(d, rec, length.num)) {
            doc_load(d, rec.data_pos, size_of(t));
            int64_t f = find_endstream(t, rec.data_pos);
            rec.data_end = f < 0 ? size_of(t) : data_end_before(t, rec.data_pos, f);
            warn("stream length recovered for object %ld", static_cast<long>(rec.num));
        }
        streams.push_back(rec);
        int widths[3] = {0, 0, 0};
        int k = 0;
        bool ok = true;
        array_each(dict_get(d, dict, "W"), [&](const value &w) {
            if (k == 3 || !is_integer_value(w) || w.num < 0 || w.num > 8)
                ok = false;
            else
                widths[k++] = static_cast<int>(w.num);
            return ok;
        });
        int row = widths[0] + widths[1] + widths[2];
        // /Index: pairs of a first number and a count; by default every
        // number from 0 up to /Size.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        value index = dict_get(d, dict, "Index");
        int64_t pending = -1;
        array_each(index, [&](const value &v) {
            if (!is_integer_value(v) || v.num < 0)
                return false;
            if (pending < 0) {
                pending = v.num;
            } else {
                ranges.push_back({pending, v.num});
                pending = -1;
            }
            return true;
        });
        if (index.kind == value_kind::none) {
            value size = dict_get(d, dict, "Size");
            if (is_integer_value(size))
                ranges.push_back({0, size.num});
        }
        bytes data = slice(t, rec.data_pos, rec.data_end);
        std::vector<filter_step> steps;
        buffer decoded;
        // Rows decoded before damage or a cut are kept; only whole rows
        // are read, and only as many as the ranges list are kept: the rest
        // is decoded (for the status) and dropped as it comes.
        constexpr uint64_t unbounded = UINT64_MAX / 64;
        uint64_t needed = 0;
        for (auto [first, count] : ranges)
            needed = std::min(unbounded, needed + static_cast<uint64_t>(count));
        needed *= static_cast<uint64_t>(row);
        decode_status status = decode_status::unsupported;
        if (filter_chain(d, dict, steps))
            status = decode_pieces(steps, data, d.decoded, [&](bytes piece) {
                decoded.append(piece.first(static_cast<size_t>(
                    std::min<uint64_t>(piece.size(), needed - std::min(needed, decoded.size())))));
            });
        // Rows read in part count as far as they go: the entries the
        // document needs and they lack send it to the scan.
        if (status == decode_status::unsupported || status == decode_status::too_large ||
            status == decode_status::over_budget) {
            fault_once("cross-reference stream " + std::to_string(rec.num) + " does not decode");
            warn("cross-reference stream %lld not read: it cannot be decoded",
                 static_cast<long long>(rec.num));
            return dict;
        }
        if (status != decode_status::done)
            warn("cross-reference stream %lld: its data end early or are damaged; the entries "
                 "before kept",
                 static_cast<long long>(rec.num));
        if (!ok || k != 3 || row == 0) {
            fault_once("cross-reference stream " + std::to_string(rec.num) + " without /W");
            return dict;
        }
        bytes rows = decoded.view();
        size_t at = 0;
        auto field = [&](int width, int64_t fallback) {
            if (width == 0)
                return fallback;
            int64_t v = 0;
            for (int i = 0; i < width; i++)
                v = v << 8 | rows[at++];
            return v;
        };
        for (auto [first, count] : ranges)
            for (int64_t k2 = 0; k2 < count; k2++) {
                if (at + static_cast<size_t>(row) > rows.size()) {
                    if (status == decode_status::done)
                        fault_once("cross-reference stream " + std::to_string(rec.num) +
                                   " shorter than its /Index");
                    break;
                }
                int64_t type = field(widths[0], 1);
                int64_t a = field(widths[1], 0);
                int64_t b = field(widths[2], 0);
                if (type == 1 || type == 2)
                    put(first, k2, static_cast<int>(type), a, b);
            }
        return dict;
    }
};

// Reads the classic table whose keyword "xref" ends at pos from the file
// read on demand: in windows that double, each tried until one holds the
// table and its trailer dictionary whole.
void load_classic(const doc &d, int64_t pos)
{
    int64_t len = size_of(d.file);
    // Each try reads the table again: windows that grow fast.
    for (int64_t window = 16 * load_chunk;; window *= 4) {
        int64_t end = window >= len - pos ? len : pos + window;
        doc_load(d, pos, end);
        reader probe(d);
        probe.t = d.file.first(static_cast<size_t>(end));
        probe.probing = true;
        value dict = probe.classic(pos);
        if (end == len || (dict.kind == value_kind::dict && dict.closed && dict.end < end))
            return;
    }
}

// Reads from pos on until what is read holds white space and then more
// bytes, or the file ends: what reading a keyword after white space at pos
// needs.
void load_past_space(const doc &d, int64_t pos, int64_t more)
{
    int64_t len = size_of(d.file);
    for (int64_t window = 256;; window *= 2) {
        int64_t end = window >= len - pos ? len : pos + window;
        doc_load(d, pos, end);
        if (end == len || skip_ws(d.file.first(static_cast<size_t>(end)), pos) + more < end)
            return;
    }
}

} // namespace

object_read load_object_at(const doc &d, int64_t offset, int64_t bound, objrec &rec)
{
    bytes t = d.file;
    bound = std::min(bound, size_of(t));
    if (offset < 0 || offset >= bound)
        return object_read::none;
    for (int64_t window = load_chunk;; window *= 2) {
        int64_t end = window >= bound - offset ? bound : offset + window;
        doc_load(d, offset, end);
        bytes part = t.first(static_cast<size_t>(end));
        objrec r;
        object_read read = file_object_at(part, offset, r);
        // What the reading saw must end before the part does: the byte
        // after "endobj", or after the end of line that ends "stream".
        int64_t seen = end;
        if (read == object_read::whole && r.has_stream) {
            seen = r.stream_kw_pos + 6;
            while (seen < end && (part[static_cast<size_t>(seen)] == ' ' ||
                                  part[static_cast<size_t>(seen)] == '\t'))
                seen++;
            seen = std::max<int64_t>(seen, r.data_pos);
        } else if (read == object_read::whole) {
            seen = r.endobj_pos + 6;
        }
        if (end == bound || seen < end) {
            if (read != object_read::none)
                rec = r;
            return read;
        }
    }
}

bool load_stream_end(const doc &d, objrec &rec, int64_t length)
{
    bytes t = d.file;
    if (length < 0 || rec.data_pos < 0 || length > size_of(t) - rec.data_pos)
        return false;
    int64_t end = rec.data_pos + length;
    load_past_space(d, end, 10);
    int64_t kw = skip_ws(t, end);
    if (endstream_at(t, kw))
        load_past_space(d, kw + 9, 7);
    return stream_end_by_length(t, rec, length);
}

int64_t last_startxref(bytes t, int64_t from)
{
    // Found from the end: the keyword cannot overlap itself, so this is the
    // last one a forward scan would meet. The byte before from is not read.
    int64_t last = -1;
    for (int64_t k = size_of(t) - 9; k > from || (k == 0 && from == 0); k--)
        if (t[static_cast<size_t>(k)] == 's' && kw_at(t, k, "startxref")) {
            last = k;
            break;
        }
    if (last < 0)
        return -1;
    token offset = next_token(t, last + 9);
    return offset.kind == token_kind::integer ? integer_value(t, offset) : -1;
}

xref_data read_xref(const doc &d)
{
    reader r(d);
    xref_data x;
    bytes t = d.file;
    int64_t len = size_of(t);
    std::unordered_set<int64_t> visited;
    // The file's end read in windows that double until one holds the last
    // "startxref" and its offset.
    int64_t section = -1;
    int64_t later_from = -1; // the end of the trailer of the chain's last table in the file
    for (int64_t window = load_chunk;; window *= 2) {
        int64_t from = window >= len ? 0 : len - window;
        doc_load(d, from, len);
        section = last_startxref(t, from);
        if (section >= 0 || from == 0)
            break;
    }
    if (section < 0)
        r.fault_once("no startxref");
    for (int n = 0; section >= 0; n++) {
        if (section >= size_of(t)) {
            r.fault_once("a section offset beyond the file");
            break;
        }
        if (n == max_trailer_headers) {
            r.fault_once("more than " + std::to_string(max_trailer_headers) + " sections");
            break;
        }
        if (!visited.insert(section).second) {
            r.fault_once("a /Prev loop");
            break;
        }
        load_past_space(d, section, 5);
        int64_t i = skip_ws(t, section);
        value dict;
        if (kw_at(t, i, "xref")) {
            load_classic(d, i + 4);
            dict = r.classic(i + 4);
            if (dict.kind != value_kind::dict) {
                r.fault_once("a table without its trailer");
                break;
            }
            if (n == 0 || later_from >= 0)
                later_from = std::max(later_from, dict.end);
            // A hybrid file's streams hold the entries of the objects that
            // its classic table leaves out.
            value hybrid = dict_get(dict, "XRefStm");
            if (is_integer_value(hybrid) && r.stream(hybrid.num).kind == value_kind::none)
                r.fault_once("/XRefStm points at no stream");
        } else {
            dict = r.stream(section);
            if (dict.kind != value_kind::dict) {
                r.fault_once(n == 0 ? "startxref points at no section"
                                    : "/Prev points at no section");
                break;
            }
        }
        x.trailers.push_back(dict);
        value prev = dict_get(dict, "Prev");
        if (!is_integer_value(prev))
            break;
        section = prev.num;
    }
    // Trailers after the newest table's, as an update appended without its
    // own table leaves them, count as newer. They are looked for after the
    // last of the chain's tables in the file, so that a linearized file,
    // whose newest table stands at its start, is not read through for them
    // (its other table's trailer is read through /Prev).
    if (later_from >= 0) {
        doc_load(d, later_from, len);
        std::vector<value> later;
        for (int64_t kw = find_kw(t, later_from, "trailer"); kw >= 0;
             kw = find_kw(t, kw + 7, "trailer")) {
            value more = read_value(t, kw + 7);
            if (more.kind == value_kind::dict)
                later.push_back(more);
        }
        x.trailers.insert(x.trailers.begin(), later.rbegin(), later.rend());
    }
    x.fault = r.fault;
    x.streams = std::move(r.streams);
    r.sort_out();
    x.entries = std::move(r.entries);
    return x;
}

object_read file_object_at(bytes t, int64_t offset, objrec &rec)
{
    int64_t len = size_of(t);
    int64_t pos = skip_ws(t, offset);
    object_header h = header_at(t, pos);
    if (!h.found() || h.num <= 0)
        return object_read::none;
    value v = read_value(t, h.end);
    if (v.kind == value_kind::none || v.kind == value_kind::keyword ||
        v.kind == value_kind::other || !v.closed)
        return object_read::none;
    objrec r;
    r.num = h.num;
    r.gen = static_cast<uint16_t>(h.gen);
    r.hdr_pos = pos;
    r.defined_at = pos;
    r.body_pos = h.end;
    int64_t after = skip_space(t, v.end);
    if (v.kind == value_kind::dict) {
        r.dict_pos = v.start;
        r.dict_end = v.end;
        r.dict_closed = true;
        if (kw_at(t, after, "stream")) {
            r.has_stream = true;
            r.stream_kw_pos = after;
            r.data_pos = stream_data_start(t, after);
            rec = r;
            return object_read::whole;
        }
    }
    r.endobj_pos = after;
    r.endobj_follows_value = true;
    object_read read = object_read::none;
    if (endobj_at(t, after))
        read = object_read::whole;
    else if (after >= len || kw_at(t, after, "xref") || kw_at(t, after, "trailer") ||
             kw_at(t, after, "startxref") || header_at(t, after).found())
        read = object_read::no_endobj;
    if (read != object_read::none)
        rec = r;
    return read;
}

bool stream_end_by_length(bytes t, objrec &rec, int64_t length)
{
    if (length < 0 || rec.data_pos < 0 || rec.data_pos > size_of(t) ||
        length > size_of(t) - rec.data_pos)
        return false;
    int64_t end = rec.data_pos + length;
    int64_t kw = skip_ws(t, end);
    if (!endstream_at(t, kw))
        return false;
    int64_t endobj = skip_space(t, kw + 9);
    if (!endobj_at(t, endobj))
        return false;
    rec.data_end = end;
    rec.endobj_pos = endobj;
    return true;
}
