// Cross-reference data: classic tables and cross-reference streams.
#include "xref.h"

#include "codec/filters.h"
#include "error.h"
#include "hard_limits.h"
#include "lex.h"
#include "value.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace
{

struct reader {
    const doc &d;
    // The newest section's entry of each number seen so far.
    std::unordered_map<int64_t, xref_entry> entries;

    // The entry k of a subsection that begins at first; numbers beyond
    // max_object_number (first itself may be any integer the file gives)
    // are passed over without being computed.
    void put(int64_t first, int64_t k, int type, int64_t a, int64_t b)
    {
        if (first < 0 || k > max_object_number - first)
            return;
        int64_t num = first + k;
        if (num > 0)
            entries.try_emplace(num, xref_entry{num, type, a, b});
    }

    // The scanned file object whose header the offset leads to, or null.
    const objrec *object_at(int64_t offset) const
    {
        int64_t hdr = skip_ws(d.file, offset);
        auto it = std::lower_bound(d.objs.begin(), d.objs.end(), hdr,
                                   [](const objrec &rec, int64_t h) { return rec.hdr_pos < h; });
        return it != d.objs.end() && it->hdr_pos == hdr && !it->in_objstm ? &*it : nullptr;
    }

    // The entries of a classic table whose keyword "xref" ends at pos, in
    // subsections of "first count" and lines of "offset generation n|f";
    // the trailer dictionary after them, or kind none.
    value classic(int64_t pos)
    {
        bytes t = d.file;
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
                    (!keyword_is(t, use, "n") && !keyword_is(t, use, "f")))
                    break; // a damaged table: what follows is read as the next subsection
                if (keyword_is(t, use, "n"))
                    put(num, k, 1, integer_value(t, offset), integer_value(t, gen));
                pos = use.end;
            }
        }
    }

    // The entries of the cross-reference stream at offset; its dictionary,
    // or kind none when there is no such stream.
    value stream(int64_t offset)
    {
        const objrec *rec = object_at(offset);
        value dict;
        bytes data;
        std::vector<filter_step> steps;
        if (!rec || !stream_of(d, *rec, dict, data) || !filter_chain(d, dict, steps))
            return value{};
        buffer decoded;
        // Rows decoded before damage or a cut are kept; only whole rows
        // are read.
        decode_status status = decode_chain(steps, data, decoded, d.decoded);
        if (status == decode_status::unsupported || status == decode_status::too_large ||
            status == decode_status::over_budget) {
            warn("cross-reference stream %lld not read: it cannot be decoded",
                 static_cast<long long>(rec->num));
            return dict;
        }
        if (status != decode_status::done)
            warn("cross-reference stream %lld: its data end early or are damaged; the entries "
                 "before kept",
                 static_cast<long long>(rec->num));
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
        if (!ok || k != 3 || row == 0)
            return dict;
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
            for (int64_t k2 = 0; k2 < count && at + static_cast<size_t>(row) <= rows.size(); k2++) {
                int64_t type = field(widths[0], 1);
                int64_t a = field(widths[1], 0);
                int64_t b = field(widths[2], 0);
                if (type == 1 || type == 2)
                    put(first, k2, static_cast<int>(type), a, b);
            }
        return dict;
    }
};

} // namespace

int64_t last_startxref(bytes t)
{
    // Found from the end: the keyword cannot overlap itself, so this is the
    // last one a forward scan would meet.
    int64_t last = -1;
    for (int64_t k = size_of(t) - 9; k >= 0; k--)
        if (t[static_cast<size_t>(k)] == 's' && kw_at(t, k, "startxref")) {
            last = k;
            break;
        }
    if (last < 0)
        return -1;
    token offset = next_token(t, last + 9);
    return offset.kind == token_kind::integer ? integer_value(t, offset) : -1;
}

std::vector<xref_entry> read_xref(const doc &d)
{
    reader r{d, {}};
    bytes t = d.file;
    std::unordered_set<int64_t> visited;
    int64_t section = last_startxref(t);
    for (int n = 0; n < max_trailer_headers && section >= 0 && section < size_of(t); n++) {
        if (!visited.insert(section).second)
            break;
        int64_t i = skip_ws(t, section);
        value dict;
        if (kw_at(t, i, "xref")) {
            dict = r.classic(i + 4);
            // A hybrid file's streams hold the entries of the objects that
            // its classic table leaves out.
            value hybrid = dict_get(dict, "XRefStm");
            if (is_integer_value(hybrid))
                r.stream(hybrid.num);
        } else {
            dict = r.stream(section);
        }
        value prev = dict_get(dict, "Prev");
        if (!is_integer_value(prev))
            break;
        section = prev.num;
    }
    std::vector<xref_entry> entries;
    entries.reserve(r.entries.size());
    for (const auto &[num, e] : r.entries)
        entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [](const xref_entry &a, const xref_entry &b) { return a.num < b.num; });
    return entries;
}
