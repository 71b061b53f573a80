// Stream filters: decoding a stream's data through its /Filter chain.
#include "brisel_internal.h"
#include "inflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

using byte_vec = std::vector<unsigned char>;

// A chain longer than this is not decoded: real files use one to three
// filters, and every stage costs a pass over its data.
constexpr size_t max_filters = 32;
// No stage may produce more than this; larger data counts as undecodable.
constexpr uint64_t max_stage_output = max_inflate_capacity;
// Predictor parameters above these are refused: far beyond any real image,
// they keep the row size far from overflow.
constexpr int64_t max_predictor_colors = 256;
constexpr int64_t max_predictor_columns = int64_t{1} << 32;

enum class filter_kind { flate, lzw, ascii85, asciihex, runlength, unsupported };

struct decode_params {
    int64_t predictor = 1;
    int64_t colors = 1;
    int64_t bits_per_component = 8;
    int64_t columns = 1;
    int64_t early_change = 1;
};

struct filter_step {
    filter_kind kind = filter_kind::unsupported;
    decode_params params;
};

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name whose slash is at pos, with #xx escapes decoded; pos moves past it.
std::string read_name(bytes t, int64_t &pos)
{
    std::string name;
    int64_t end = static_cast<int64_t>(t.size());
    ++pos;
    while (pos < end && !is_pdf_ws(t[pos]) && !is_delimiter(t[pos])) {
        if (t[pos] == '#' && pos + 2 < end && hex_value(t[pos + 1]) >= 0 &&
            hex_value(t[pos + 2]) >= 0) {
            name += static_cast<char>(hex_value(t[pos + 1]) * 16 + hex_value(t[pos + 2]));
            pos += 3;
        } else {
            name += static_cast<char>(t[pos++]);
        }
    }
    return name;
}

filter_kind kind_of(std::string_view name)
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
    return filter_kind::unsupported;
}

// Position of the value of the top-level key name of dict t, or -1.
int64_t key_value(bytes t, std::string_view name)
{
    int64_t end = static_cast<int64_t>(t.size());
    int64_t key = find_key(t, 0, end, name);
    if (key < 0)
        return -1;
    int64_t pos = skip_ws(t, key + 1 + static_cast<int64_t>(name.size()));
    return pos < end ? pos : -1;
}

// The filters named by /Filter, in order; false when the entry is neither a
// name nor an array of names, or names too many.
bool read_filters(bytes dict, std::vector<filter_step> &steps)
{
    int64_t pos = key_value(dict, "Filter");
    if (pos < 0 || kw_at(dict, pos, "null"))
        return true;
    int64_t end = static_cast<int64_t>(dict.size());
    if (dict[pos] == '/') {
        steps.push_back({kind_of(read_name(dict, pos)), {}});
        return true;
    }
    if (dict[pos] != '[')
        return false;
    for (pos = skip_ws(dict, pos + 1); pos < end && dict[pos] != ']'; pos = skip_ws(dict, pos)) {
        if (dict[pos] != '/' || steps.size() == max_filters)
            return false;
        steps.push_back({kind_of(read_name(dict, pos)), {}});
    }
    return pos < end;
}

// The integer value of key name in the dictionary text t, or fallback when
// the key is missing or its value is no integer of 0 or more.
int64_t int_param(bytes t, std::string_view name, int64_t fallback)
{
    int64_t pos = key_value(t, name);
    if (pos < 0)
        return fallback;
    int64_t value = parse_int_at(t, pos);
    return value >= 0 ? value : fallback;
}

decode_params read_params(bytes dict_text)
{
    decode_params p;
    p.predictor = int_param(dict_text, "Predictor", p.predictor);
    p.colors = int_param(dict_text, "Colors", p.colors);
    p.bits_per_component = int_param(dict_text, "BitsPerComponent", p.bits_per_component);
    p.columns = int_param(dict_text, "Columns", p.columns);
    p.early_change = int_param(dict_text, "EarlyChange", p.early_change);
    return p;
}

// The parameters of one /DecodeParms element at pos (a dictionary; null, a
// reference or anything else gives the defaults); pos moves past it.
decode_params read_params_at(bytes t, int64_t &pos)
{
    int64_t end = static_cast<int64_t>(t.size());
    if (t[pos] == '<' && pos + 1 < end && t[pos + 1] == '<') {
        std::string text = dict_text_at(t, pos);
        if (text.empty()) {
            pos = end;
            return {};
        }
        pos += static_cast<int64_t>(text.size());
        return read_params(as_bytes(text));
    }
    if (is_digit(t[pos])) {
        read_int_adv(t, pos);
        int64_t after = skip_ws(t, pos);
        if (after < end && is_digit(t[after])) {
            read_int_adv(t, after);
            after = skip_ws(t, after);
        }
        if (after < end && t[after] == 'R')
            pos = after + 1;
        return {};
    }
    ++pos;
    while (pos < end && !is_pdf_ws(t[pos]) && !is_delimiter(t[pos]))
        ++pos;
    return {};
}

// Gives each step its /DecodeParms: one dictionary serves every filter, an
// array gives its elements to the filters in order.
void read_decode_params(bytes dict, std::vector<filter_step> &steps)
{
    int64_t pos = key_value(dict, "DecodeParms");
    if (pos < 0)
        return;
    int64_t end = static_cast<int64_t>(dict.size());
    if (dict[pos] != '[') {
        decode_params p = read_params_at(dict, pos);
        for (filter_step &s : steps)
            s.params = p;
        return;
    }
    pos = skip_ws(dict, pos + 1);
    for (filter_step &s : steps) {
        if (pos >= end || dict[pos] == ']')
            break;
        s.params = read_params_at(dict, pos);
        pos = skip_ws(dict, pos);
    }
}

// ---------------------------------------------------------------------------
// Decoders: each appends to an empty out; 1 on success (malformed data ends
// decoding with the bytes produced before it), 0 when nothing can be decoded
// or the output would exceed max_stage_output.

// The largest output block tried for a zlib stream of n bytes.
uint64_t inflate_ceiling(uint64_t n)
{
    return std::min(max_inflate_capacity, n * max_deflate_ratio + 4096);
}

// The first output block tried: room for four times the input, which most
// streams need no more than.
uint64_t inflate_first_cap(uint64_t n)
{
    return std::min(4 * n + 4096, inflate_ceiling(n));
}

int inflate_data(bytes in, byte_vec &out)
{
    uint64_t n = in.size();
    uint64_t ceiling = inflate_ceiling(n);
    uint64_t cap = inflate_first_cap(n);
    for (;;) {
        auto block = std::make_unique_for_overwrite<unsigned char[]>(cap);
        uint64_t produced = 0;
        if (inflate_decompress(in.data(), n, block.get(), cap, &produced) == 0) {
            out.assign(block.get(), block.get() + produced);
            return 1;
        }
        // Too small a block and a cut-off stream look alike: try a larger
        // one until no valid stream could need more.
        if (cap == ceiling)
            return 0;
        cap = std::min(cap * 4, ceiling);
    }
}

// inflate_data appending straight to out: the decoder writes into the room
// after out's bytes in use, and the room a reused buffer already has is
// offered at once, so that no retry is needed where it suffices. 1 decoded,
// 0 undecodable (out as it was), -1 out of memory.
int inflate_append(bytes in, buf &out)
{
    uint64_t n = in.size();
    uint64_t ceiling = inflate_ceiling(n);
    uint64_t cap = inflate_first_cap(n);
    for (;;) {
        if (out.data && out.cap - out.len - 1 > cap)
            cap = std::min(out.cap - out.len - 1, ceiling);
        buf_reserve(out, cap);
        if (!out.data)
            return -1;
        unsigned char *at = out.data.get() + out.len;
        uint64_t produced = 0;
        if (inflate_decompress(in.data(), n, at, cap, &produced) == 0) {
            out.len += produced;
            at[produced] = 0;
            return 1;
        }
        at[0] = 0;
        if (cap == ceiling)
            return 0;
        cap = std::min(cap * 4, ceiling);
    }
}

int lzw_data(bytes in, bool early_change, byte_vec &out)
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
            break;
        int code = static_cast<int>((bitbuf >> (nbits - width)) & ((1u << width) - 1));
        nbits -= width;
        if (code == clear_code) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == end_code)
            break;
        if (code > next || (prev < 0 && code > 255))
            break;
        // The string of code (or, for the code about to be defined, the
        // previous string plus its own first byte) is written back to front.
        int source = code == next ? prev : code;
        size_t length = table[source].length + (code == next ? 1 : 0);
        if (out.size() + length > max_stage_output)
            return 0;
        size_t start = out.size();
        out.resize(start + length);
        size_t at = start + table[source].length;
        for (int c = source; at > start; c = table[c].prefix)
            out[--at] = table[c].last;
        if (code == next)
            out.back() = out[start];
        if (prev >= 0 && next < table_size) {
            table[next] = {static_cast<uint16_t>(prev),
                           static_cast<uint16_t>(table[prev].length + 1), out[start]};
            ++next;
            if (next + early_change >= (1 << width) && width < 12)
                ++width;
        }
        prev = code;
    }
    return 1;
}

int ascii85_data(bytes in, byte_vec &out)
{
    out.reserve(in.size() / 5 * 4 + 4);
    uint64_t group = 0;
    int count = 0;
    for (unsigned char c : in) {
        if (is_pdf_ws(c))
            continue;
        if (c == '~')
            break;
        if (c == 'z' && count == 0) {
            if (out.size() + 4 > max_stage_output)
                return 0;
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u')
            break;
        group = group * 85 + (c - '!');
        if (++count < 5)
            continue;
        if (group > 0xFFFFFFFFu)
            return 1;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(group >> shift));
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
                out.push_back(static_cast<unsigned char>(group >> (24 - 8 * i)));
    }
    return 1;
}

int asciihex_data(bytes in, byte_vec &out)
{
    out.reserve(in.size() / 2 + 1);
    int high = -1;
    for (unsigned char c : in) {
        if (is_pdf_ws(c))
            continue;
        int v = hex_value(c);
        if (v < 0)
            break;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<unsigned char>(high * 16));
    return 1;
}

int runlength_data(bytes in, byte_vec &out)
{
    size_t pos = 0;
    while (pos < in.size() && in[pos] != 128) {
        unsigned length = in[pos++];
        if (length < 128) {
            size_t n = std::min<size_t>(length + 1, in.size() - pos);
            if (out.size() + n > max_stage_output)
                return 0;
            out.insert(out.end(), in.begin() + pos, in.begin() + pos + n);
            pos += n;
        } else {
            if (pos == in.size())
                break;
            if (out.size() + 257 - length > max_stage_output)
                return 0;
            out.insert(out.end(), 257 - length, in[pos++]);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Predictors, undone after Flate or LZW decoding.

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
// read back from out itself. A final short row is decoded as far as it goes;
// an unknown filter type ends decoding.
void png_unpredict(bytes in, size_t row_bytes, size_t pixel_bytes, byte_vec &out)
{
    out.reserve(in.size());
    size_t pos = 0;
    while (pos < in.size()) {
        unsigned type = in[pos++];
        if (type > 4)
            return;
        size_t row = out.size();
        size_t n = std::min(row_bytes, in.size() - pos);
        for (size_t k = 0; k < n; ++k) {
            int left = k >= pixel_bytes ? out[row + k - pixel_bytes] : 0;
            int up = row > 0 ? out[row + k - row_bytes] : 0;
            int up_left = row > 0 && k >= pixel_bytes ? out[row + k - row_bytes - pixel_bytes] : 0;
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
            out.push_back(static_cast<unsigned char>(in[pos + k] + predicted));
        }
        pos += n;
    }
}

// Horizontal differencing of 8-bit components: each byte adds the one a
// pixel before it in the same row.
void tiff_unpredict(bytes in, size_t row_bytes, size_t colors, byte_vec &out)
{
    out.assign(in.begin(), in.end());
    for (size_t row = 0; row < out.size(); row += row_bytes) {
        size_t row_end = std::min(out.size(), row + row_bytes);
        for (size_t i = row + colors; i < row_end; ++i)
            out[i] = static_cast<unsigned char>(out[i] + out[i - colors]);
    }
}

// Undoes the predictor of p on data; 0 for a predictor or parameters that
// are not supported.
int unpredict(const decode_params &p, byte_vec &data)
{
    if (p.predictor <= 1)
        return 1;
    int64_t bits = p.bits_per_component;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return 0;
    if (p.colors < 1 || p.colors > max_predictor_colors || p.columns < 1 ||
        p.columns > max_predictor_columns)
        return 0;
    uint64_t row_bytes = (static_cast<uint64_t>(p.colors * bits) * p.columns + 7) / 8;
    size_t pixel_bytes = std::max<size_t>(1, p.colors * bits / 8);
    byte_vec out;
    if (p.predictor == 2) {
        if (bits != 8)
            return 0;
        tiff_unpredict(data, row_bytes, p.colors, out);
    } else if (p.predictor >= 10 && p.predictor <= 15) {
        png_unpredict(data, row_bytes, pixel_bytes, out);
    } else {
        return 0;
    }
    data = std::move(out);
    return 1;
}

int decode_step(const filter_step &step, bytes in, byte_vec &out)
{
    switch (step.kind) {
    case filter_kind::flate:
        return inflate_data(in, out) && unpredict(step.params, out);
    case filter_kind::lzw:
        return lzw_data(in, step.params.early_change != 0, out) && unpredict(step.params, out);
    case filter_kind::ascii85:
        return ascii85_data(in, out);
    case filter_kind::asciihex:
        return asciihex_data(in, out);
    case filter_kind::runlength:
        return runlength_data(in, out);
    case filter_kind::unsupported:
        break;
    }
    return 0;
}

} // namespace

int decode_stream_data(bytes dict, bytes data, buf &out)
{
    try {
        std::vector<filter_step> steps;
        if (!read_filters(dict, steps))
            return 0;
        read_decode_params(dict, steps);
        // A last Flate step without a predictor, the usual case, decodes
        // straight into out.
        bool flate_last = !steps.empty() && steps.back().kind == filter_kind::flate &&
                          steps.back().params.predictor <= 1;
        if (flate_last)
            steps.pop_back();
        byte_vec decoded;
        bytes current = data;
        for (const filter_step &step : steps) {
            byte_vec next;
            if (!decode_step(step, current, next))
                return 0;
            decoded = std::move(next);
            current = decoded;
        }
        if (flate_last)
            return inflate_append(current, out);
        buf_append(out, current.data(), current.size());
        return out.data ? 1 : -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
