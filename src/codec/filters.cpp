// Stream filters: Flate, LZW, ASCII85, ASCIIHex and RunLength, and the PNG
// and TIFF predictors undone after Flate or LZW.
#include "filters.h"

#include "error.h"
#include "hard_limits.h"
#include "inflate.h"
#include "read/lex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// No stage may produce more than this; larger data counts as too large.
constexpr uint64_t max_stage_output = max_inflate_capacity;
// Predictor parameters above these are refused: far beyond any real image,
// they keep the row size far from overflow.
constexpr int64_t max_predictor_colors = 256;
constexpr int64_t max_predictor_columns = int64_t{1} << 32;

// The largest output block tried for a zlib stream of n bytes.
uint64_t inflate_ceiling(uint64_t n, uint64_t most)
{
    return std::min({max_inflate_capacity, most, n * max_deflate_ratio + 4096});
}

decode_status status_of(inflate_status s)
{
    switch (s) {
    case inflate_status::done:
        return decode_status::done;
    case inflate_status::ended_early:
        return decode_status::ended_early;
    case inflate_status::bad_data:
        return decode_status::bad_data;
    case inflate_status::no_room:
        break;
    }
    return decode_status::too_large;
}

decode_status lzw_data(bytes in, bool early_change, uint64_t most, buffer &out)
{
    constexpr int clear_code = 256;
    constexpr int end_code = 257;
    constexpr int table_size = 4096;
    struct entry {
        uint16_t prefix;
        uint16_t length;
        unsigned char last;
    };
    std::vector<entry> table(table_size);
    for (int i = 0; i < 256; ++i)
        table[i] = {0, 1, static_cast<unsigned char>(i)};
    int next = 258;
    int width = 9;
    int prev = -1;
    uint32_t bitbuf = 0;
    int nbits = 0;
    size_t pos = 0;
    for (;;) {
        while (nbits < width && pos < in.size()) {
            bitbuf = (bitbuf << 8) | in[pos++];
            nbits += 8;
        }
        if (nbits < width)
            return decode_status::done;
        int code = static_cast<int>((bitbuf >> (nbits - width)) & ((1u << width) - 1));
        nbits -= width;
        if (code == clear_code) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == end_code)
            return decode_status::done;
        if (code > next || (prev < 0 && code > 255))
            return decode_status::bad_data;
        // The string of code (or, for the code about to be defined, the
        // previous string plus its own first byte) is written back to front.
        int source = code == next ? prev : code;
        size_t length = table[source].length + (code == next ? 1 : 0);
        if (out.size() + length > most)
            return decode_status::too_large;
        out.reserve_more(length);
        unsigned char *start = out.data() + out.size();
        unsigned char *at = start + table[source].length;
        for (int c = source; at > start; c = table[c].prefix)
            *--at = table[c].last;
        if (code == next)
            start[length - 1] = start[0];
        out.commit(length);
        if (prev >= 0 && next < table_size) {
            table[next] = {static_cast<uint16_t>(prev),
                           static_cast<uint16_t>(table[prev].length + 1), start[0]};
            ++next;
            if (next + early_change >= (1 << width) && width < 12)
                ++width;
        }
        prev = code;
    }
}

void put_byte(buffer &out, unsigned char c)
{
    out.reserve_more(1);
    out.data()[out.size()] = c;
    out.commit(1);
}

decode_status ascii85_data(bytes in, uint64_t most, buffer &out)
{
    out.reserve_more(in.size() / 5 * 4 + 4);
    uint64_t group = 0;
    int count = 0;
    decode_status status = decode_status::done;
    for (unsigned char c : in) {
        if (is_ws(c))
            continue;
        if (c == '~')
            break;
        if (c == 'z' && count == 0) {
            if (out.size() + 4 > most)
                return decode_status::too_large;
            out.append(std::string_view("\0\0\0\0", 4));
            continue;
        }
        if (c < '!' || c > 'u') {
            status = decode_status::bad_data;
            break;
        }
        group = group * 85 + (c - '!');
        if (++count < 5)
            continue;
        if (group > 0xFFFFFFFFu)
            return decode_status::bad_data;
        for (int shift = 24; shift >= 0; shift -= 8)
            put_byte(out, static_cast<unsigned char>(group >> shift));
        group = 0;
        count = 0;
    }
    // A final group of k digits, padded with the highest digit, gives k - 1
    // bytes; a single digit gives none.
    if (count > 1) {
        for (int i = count; i < 5; ++i)
            group = group * 85 + 84;
        if (group <= 0xFFFFFFFFu)
            for (int i = 0; i < count - 1; ++i)
                put_byte(out, static_cast<unsigned char>(group >> (24 - 8 * i)));
    }
    return status;
}

decode_status asciihex_data(bytes in, buffer &out)
{
    out.reserve_more(in.size() / 2 + 1);
    int high = -1;
    decode_status status = decode_status::done;
    for (unsigned char c : in) {
        if (is_ws(c))
            continue;
        int v = hex_digit(c);
        if (v < 0) {
            if (c != '>')
                status = decode_status::bad_data;
            break;
        }
        if (high < 0) {
            high = v;
        } else {
            put_byte(out, static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        put_byte(out, static_cast<unsigned char>(high * 16));
    return status;
}

decode_status runlength_data(bytes in, uint64_t most, buffer &out)
{
    size_t pos = 0;
    while (pos < in.size() && in[pos] != 128) {
        unsigned length = in[pos++];
        if (length < 128) {
            size_t n = std::min<size_t>(length + 1, in.size() - pos);
            if (out.size() + n > most)
                return decode_status::too_large;
            out.append(in.subspan(pos, n));
            pos += n;
        } else {
            if (pos == in.size())
                break;
            size_t n = 257 - length;
            if (out.size() + n > most)
                return decode_status::too_large;
            out.reserve_more(n);
            memset(out.data() + out.size(), in[pos++], n);
            out.commit(n);
        }
    }
    return decode_status::done;
}

int paeth(int left, int up, int up_left)
{
    int p = left + up - up_left;
    int pa = std::abs(p - left);
    int pb = std::abs(p - up);
    int pc = std::abs(p - up_left);
    if (pa <= pb && pa <= pc)
        return left;
    return pb <= pc ? up : up_left;
}

// Rows of one filter-type byte and row_bytes data bytes; the previous row is
// read back from the output itself. A final short row is decoded as far as
// it goes; an unknown filter type ends decoding.
decode_status png_unpredict(bytes in, size_t row_bytes, size_t pixel_bytes, buffer &out)
{
    out.reserve_more(in.size());
    unsigned char *o = out.data();
    size_t written = 0;
    size_t pos = 0;
    decode_status status = decode_status::done;
    while (pos < in.size()) {
        unsigned type = in[pos++];
        if (type > 4) {
            status = decode_status::bad_data;
            break;
        }
        size_t row = written;
        size_t n = std::min(row_bytes, in.size() - pos);
        for (size_t k = 0; k < n; ++k) {
            int left = k >= pixel_bytes ? o[row + k - pixel_bytes] : 0;
            int up = row > 0 ? o[row + k - row_bytes] : 0;
            int up_left = row > 0 && k >= pixel_bytes ? o[row + k - row_bytes - pixel_bytes] : 0;
            int predicted = 0;
            switch (type) {
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                predicted = (left + up) / 2;
                break;
            case 4:
                predicted = paeth(left, up, up_left);
                break;
            }
            o[written++] = static_cast<unsigned char>(in[pos + k] + predicted);
        }
        pos += n;
    }
    out.commit(written);
    return status;
}

// Horizontal differencing of 8-bit components: each byte adds the one a
// pixel before it in the same row.
void tiff_unpredict(bytes in, size_t row_bytes, size_t colors, buffer &out)
{
    out.append(in);
    unsigned char *o = out.data();
    for (size_t row = 0; row < in.size(); row += row_bytes) {
        size_t row_end = std::min(in.size(), row + row_bytes);
        for (size_t i = row + colors; i < row_end; ++i)
            o[i] = static_cast<unsigned char>(o[i] + o[i - colors]);
    }
}

// Undoes the predictor of p on data into out (empty).
decode_status unpredict(const decode_params &p, bytes data, buffer &out)
{
    int64_t bits = p.bits_per_component;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return decode_status::unsupported;
    if (p.colors < 1 || p.colors > max_predictor_colors || p.columns < 1 ||
        p.columns > max_predictor_columns)
        return decode_status::unsupported;
    uint64_t row_bytes = (static_cast<uint64_t>(p.colors * bits) * p.columns + 7) / 8;
    size_t pixel_bytes = std::max<size_t>(1, p.colors * bits / 8);
    if (p.predictor == 2) {
        if (bits != 8)
            return decode_status::unsupported;
        tiff_unpredict(data, row_bytes, p.colors, out);
        return decode_status::done;
    }
    if (p.predictor >= 10 && p.predictor <= 15)
        return png_unpredict(data, row_bytes, pixel_bytes, out);
    return decode_status::unsupported;
}

bool has_predictor(const filter_step &step)
{
    return (step.kind == filter_kind::flate || step.kind == filter_kind::lzw) &&
           step.params.predictor > 1;
}

// One step of a chain into out (empty), its predictor not yet undone; too
// large past `most` bytes (ASCIIHex gives fewer bytes than it reads, and
// its caller counts them).
decode_status decode_step(const filter_step &step, bytes in, uint64_t most, buffer &out)
{
    switch (step.kind) {
    case filter_kind::flate:
        return inflate_append(in, out, most);
    case filter_kind::lzw:
        return lzw_data(in, step.params.early_change != 0, most, out);
    case filter_kind::ascii85:
        return ascii85_data(in, most, out);
    case filter_kind::asciihex:
        return asciihex_data(in, out);
    case filter_kind::runlength:
        return runlength_data(in, most, out);
    case filter_kind::crypt:
    case filter_kind::unsupported:
        break;
    }
    return decode_status::unsupported;
}

// The first status that is not done among a chain's steps, decoding or
// stopping early; unsupported and too_large end the chain at once.
decode_status worse(decode_status so_far, decode_status step)
{
    return so_far == decode_status::done ? step : so_far;
}

} // namespace

filter_kind filter_of_name(std::string_view name)
{
    if (name == "FlateDecode" || name == "Fl")
        return filter_kind::flate;
    if (name == "LZWDecode" || name == "LZW")
        return filter_kind::lzw;
    if (name == "ASCII85Decode" || name == "A85")
        return filter_kind::ascii85;
    if (name == "ASCIIHexDecode" || name == "AHx")
        return filter_kind::asciihex;
    if (name == "RunLengthDecode" || name == "RL")
        return filter_kind::runlength;
    if (name == "Crypt")
        return filter_kind::crypt;
    return filter_kind::unsupported;
}

uint64_t decoded_budget_for(uint64_t input_size)
{
    return std::max(min_decoded_budget, decoded_budget_ratio * input_size);
}

void fail_decoded_budget(const decode_budget &budget)
{
    fail(error_kind::limit, "decoded data exceed the limit of %llu bytes",
         static_cast<unsigned long long>(budget.limit));
}

decode_status inflate_append(bytes in, buffer &out, uint64_t most)
{
    uint64_t n = in.size();
    uint64_t ceiling = inflate_ceiling(n, most);
    // Room for eight times the input first, which most page contents and
    // object streams need no more than; a buffer used before may offer more
    // at once.
    uint64_t cap = std::min(8 * n + 4096, ceiling);
    for (;;) {
        out.reserve_more(cap);
        std::span<unsigned char> room = out.spare();
        if (room.size() > cap)
            cap = std::min<uint64_t>(room.size(), ceiling);
        inflate_result r = inflate(in, room.first(static_cast<size_t>(cap)));
        if (r.status != inflate_status::no_room || cap == ceiling) {
            out.commit(r.produced);
            return status_of(r.status);
        }
        cap = std::min(cap * 4, ceiling);
    }
}

decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out,
                           decode_budget &budget)
{
    if (steps.size() > static_cast<size_t>(max_filters))
        return decode_status::unsupported;
    decode_status status = decode_status::done;
    // What a stage may still produce: the stage's own limit, or what the
    // budget has left when that is less.
    auto stage_most = [&] {
        uint64_t left = budget.limit > budget.used ? budget.limit - budget.used : 0;
        return std::min(max_stage_output, left);
    };
    // A stage that would pass the budget, or has passed it, is over it and
    // spends all that was left, as the work was done; one that stopped at
    // its own limit is too large.
    auto charge = [&](decode_status s, uint64_t most, uint64_t produced) {
        bool stopped = s == decode_status::too_large || produced > most;
        if (stopped && most < max_stage_output) {
            budget.used += most;
            return decode_status::over_budget;
        }
        if (stopped)
            return decode_status::too_large;
        budget.used += produced;
        return s;
    };
    // The last step decodes straight into out when it needs no predictor,
    // the usual case of a single Flate filter.
    size_t into_out =
        steps.empty() || has_predictor(steps.back()) ? steps.size() : steps.size() - 1;
    // A stage cut where the budget ran out, when the budget keeps prefixes:
    // its output is cut to what the budget allowed, and the chain goes on.
    bool cut = false;
    auto keep_prefix = [&](decode_status &s, buffer &produced, uint64_t from, uint64_t most) {
        if (s != decode_status::over_budget || !budget.keeps_prefix)
            return false;
        produced.truncate(std::min(produced.size(), from + most));
        s = decode_status::done;
        cut = true;
        return true;
    };
    buffer held;
    bytes current = data;
    for (size_t k = 0; k < into_out; k++) {
        buffer next;
        uint64_t most = stage_most();
        decode_status s = decode_step(steps[k], current, most, next);
        s = charge(s, most, next.size());
        keep_prefix(s, next, 0, most);
        if (s == decode_status::unsupported || s == decode_status::too_large ||
            s == decode_status::over_budget)
            return s;
        status = worse(status, s);
        if (has_predictor(steps[k])) {
            buffer unpredicted;
            most = stage_most();
            s = unpredict(steps[k].params, next.view(), unpredicted);
            s = charge(s, most, unpredicted.size());
            keep_prefix(s, unpredicted, 0, most);
            if (s == decode_status::unsupported || s == decode_status::over_budget)
                return s;
            status = worse(status, s);
            next = std::move(unpredicted);
        }
        held = std::move(next);
        current = held.view();
    }
    if (into_out == steps.size()) {
        out.append(current);
        return cut ? decode_status::over_budget : status;
    }
    uint64_t before = out.size();
    uint64_t most = stage_most();
    decode_status s = decode_step(steps.back(), current, most, out);
    s = charge(s, most, out.size() - before);
    keep_prefix(s, out, before, most);
    if (s == decode_status::unsupported || s == decode_status::too_large ||
        s == decode_status::over_budget) {
        out.truncate(before);
        return s;
    }
    return cut ? decode_status::over_budget : worse(status, s);
}

decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out)
{
    decode_budget budget;
    return decode_chain(steps, data, out, budget);
}
