// SPDX-License-Identifier: Apache-2.0
// Stream filters: Flate, LZW, ASCII85, ASCIIHex and RunLength, and the PNG
// and TIFF predictors undone after Flate or LZW.
#include "filters.h"

#include "error.h"
#include "hard_limits.h"
#include "inflate.h"
#include "pdf_chars.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// No stage may produce more than this; larger data counts as too large.
constexpr uint64_t max_stage_output = max_inflate_capacity;
// Predictor parameters above these are refused: far beyond any real image,
// they keep the row size far from overflow.
constexpr int64_t max_predictor_colors = 256;
constexpr int64_t max_predictor_columns = int64_t{1} << 32;
// A predicted row is read back while the next one decodes: rows longer
// than this (no image has them) are refused, so that a row costs little.
constexpr uint64_t max_predictor_row = uint64_t{16} << 20;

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
    case inflate_status::need_input:
        break;
    }
    return decode_status::too_large;
}

// Each step of a stage but Flate's starts another element while it has
// written less than the piece, so it may write up to step_slack bytes more
// (the longest LZW string).
constexpr uint64_t step_slack = 4100;
// Output taken on is dropped once it is at least this much (or a piece, or
// a quarter of the history read back, whichever is most).
constexpr uint64_t compact_at = 64 << 10;

enum class stage_kind { flate, lzw, ascii85, asciihex, runlength, png, tiff };

// One stage of a chain decoding in pieces: its decoder's state and its
// output, of which the next stage (or the consumer) takes what it can.
struct stage {
    stage_kind kind = stage_kind::flate;
    buffer out;
    uint64_t taken = 0; // bytes of out taken on
    uint64_t keep = 0;  // bytes before the ones not taken that the decoder reads back
    uint64_t produced = 0;
    bool finished = false;
    decode_status status = decode_status::done;

    std::unique_ptr<inflate_stream> flate;

    // LZW
    struct lzw_entry {
        uint16_t prefix;
        uint16_t length;
        unsigned char last;
    };
    std::vector<lzw_entry> table;
    bool early_change = true;
    int next = 258;
    int width = 9;
    int prev = -1;
    uint32_t bitbuf = 0;
    int nbits = 0;

    // ASCII85 and ASCIIHex: the digits of the group so far
    uint64_t group = 0;
    int count = 0;

    // RunLength: literal bytes still to copy
    uint32_t literal_left = 0;

    // Predictors: the position in the row (-1: its PNG type byte is next)
    uint64_t row_bytes = 0;
    uint64_t pixel_bytes = 0;
    int64_t column = -1;
    unsigned type = 0;
    bool first_row = true;
};

// Writes into st's output from its end on; the room is reserved.
unsigned char *write_at(stage &st)
{
    return st.out.data() + st.out.size();
}

void finish(stage &st, decode_status status)
{
    st.finished = true;
    st.status = status;
}

uint64_t flate_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    buffer &out = st.out;
    const uint64_t at = out.size();
    const inflate_piece p =
        inflate_some(*st.flate, in, in_final, {out.data(), static_cast<size_t>(at + room)}, at);
    out.commit(p.produced);
    if (p.status != inflate_status::no_room && p.status != inflate_status::need_input)
        finish(st, status_of(p.status));
    return p.consumed;
}

uint64_t lzw_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    constexpr int clear_code = 256;
    constexpr int end_code = 257;
    constexpr int table_size = 4096;
    auto &table = st.table;
    if (table.empty()) {
        table.resize(table_size);
        for (int i = 0; i < 256; ++i)
            table[i] = {0, 1, static_cast<unsigned char>(i)};
    }
    buffer &out = st.out;
    uint64_t written = 0;
    size_t pos = 0;
    while (written < room) {
        while (st.nbits < st.width && pos < in.size()) {
            st.bitbuf = (st.bitbuf << 8) | in[pos++];
            st.nbits += 8;
        }
        if (st.nbits < st.width) {
            if (in_final)
                finish(st, decode_status::done);
            break;
        }
        int code = static_cast<int>((st.bitbuf >> (st.nbits - st.width)) & ((1u << st.width) - 1));
        st.nbits -= st.width;
        if (code == clear_code) {
            st.next = 258;
            st.width = 9;
            st.prev = -1;
            continue;
        }
        if (code == end_code) {
            finish(st, decode_status::done);
            break;
        }
        if (code > st.next || (st.prev < 0 && code > 255)) {
            finish(st, decode_status::bad_data);
            break;
        }
        // The string of code (or, for the code about to be defined, the
        // previous string plus its own first byte) is written back to front.
        int source = code == st.next ? st.prev : code;
        size_t length = table[source].length + (code == st.next ? 1 : 0);
        unsigned char *start = write_at(st) + written;
        unsigned char *p = start + table[source].length;
        for (int c = source; p > start; c = table[c].prefix)
            *--p = table[c].last;
        if (code == st.next)
            start[length - 1] = start[0];
        written += length;
        if (st.prev >= 0 && st.next < table_size) {
            table[st.next] = {static_cast<uint16_t>(st.prev),
                              static_cast<uint16_t>(table[st.prev].length + 1), start[0]};
            ++st.next;
            if (st.next + st.early_change >= (1 << st.width) && st.width < 12)
                ++st.width;
        }
        st.prev = code;
    }
    out.commit(written);
    return pos;
}

uint64_t ascii85_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    unsigned char *o = write_at(st);
    uint64_t written = 0;
    size_t pos = 0;
    bool ended = false;
    for (; pos < in.size() && written < room; ++pos) {
        unsigned char c = in[pos];
        if (is_ws(c))
            continue;
        if (c == '~') {
            ended = true;
            break;
        }
        if (c == 'z' && st.count == 0) {
            std::memset(o + written, 0, 4);
            written += 4;
            continue;
        }
        if (c < '!' || c > 'u') {
            st.status = decode_status::bad_data;
            ended = true;
            break;
        }
        st.group = st.group * 85 + (c - '!');
        if (++st.count < 5)
            continue;
        if (st.group > 0xFFFFFFFFu) {
            st.out.commit(written);
            finish(st, decode_status::bad_data);
            return pos + 1;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            o[written++] = static_cast<unsigned char>(st.group >> shift);
        st.group = 0;
        st.count = 0;
    }
    if (ended || (in_final && pos == in.size())) {
        // A final group of k digits, padded with the highest digit, gives
        // k - 1 bytes; a single digit gives none.
        if (st.count > 1) {
            for (int i = st.count; i < 5; ++i)
                st.group = st.group * 85 + 84;
            if (st.group <= 0xFFFFFFFFu)
                for (int i = 0; i < st.count - 1; ++i)
                    o[written++] = static_cast<unsigned char>(st.group >> (24 - 8 * i));
        }
        finish(st, st.status);
    }
    st.out.commit(written);
    return pos;
}

uint64_t asciihex_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    unsigned char *o = write_at(st);
    uint64_t written = 0;
    size_t pos = 0;
    bool ended = false;
    for (; pos < in.size() && written < room; ++pos) {
        unsigned char c = in[pos];
        if (is_ws(c))
            continue;
        int v = hex_digit(c);
        if (v < 0) {
            if (c != '>')
                st.status = decode_status::bad_data;
            ended = true;
            break;
        }
        if (st.count == 0) {
            st.group = static_cast<uint64_t>(v);
            st.count = 1;
        } else {
            o[written++] = static_cast<unsigned char>(st.group * 16 + static_cast<uint64_t>(v));
            st.count = 0;
        }
    }
    if (ended || (in_final && pos == in.size())) {
        if (st.count == 1)
            o[written++] = static_cast<unsigned char>(st.group * 16);
        finish(st, st.status);
    }
    st.out.commit(written);
    return pos;
}

uint64_t runlength_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    unsigned char *o = write_at(st);
    uint64_t written = 0;
    size_t pos = 0;
    while (written < room) {
        if (st.literal_left > 0) {
            uint64_t n = std::min<uint64_t>({st.literal_left, in.size() - pos, room - written});
            std::memcpy(o + written, in.data() + pos, n);
            written += n;
            pos += n;
            st.literal_left -= static_cast<uint32_t>(n);
            if (st.literal_left > 0)
                break; // the input or the room ends inside the literal bytes
            continue;
        }
        // A run's header waits for the byte it repeats.
        if (pos == in.size() || (in[pos] > 128 && pos + 1 == in.size()))
            break;
        unsigned length = in[pos++];
        if (length == 128) {
            finish(st, decode_status::done);
            break;
        }
        if (length < 128) {
            st.literal_left = length + 1;
        } else {
            std::memset(o + written, in[pos++], 257 - length);
            written += 257 - length;
        }
    }
    st.out.commit(written);
    if (in_final && pos == in.size())
        finish(st, decode_status::done);
    return pos;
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
uint64_t png_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    unsigned char *o = write_at(st);
    const uint64_t row_bytes = st.row_bytes, pixel_bytes = st.pixel_bytes;
    uint64_t written = 0;
    size_t pos = 0;
    while (pos < in.size() && written < room) {
        if (st.column < 0) {
            st.type = in[pos++];
            if (st.type > 4) {
                st.out.commit(written);
                finish(st, decode_status::bad_data);
                return pos;
            }
            st.column = 0;
            continue;
        }
        const auto k = static_cast<uint64_t>(st.column);
        unsigned char *w = o + written;
        int left = k >= pixel_bytes ? w[-static_cast<int64_t>(pixel_bytes)] : 0;
        int up = !st.first_row ? w[-static_cast<int64_t>(row_bytes)] : 0;
        int up_left = !st.first_row && k >= pixel_bytes
                          ? w[-static_cast<int64_t>(row_bytes + pixel_bytes)]
                          : 0;
        int predicted = 0;
        switch (st.type) {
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
        *w = static_cast<unsigned char>(in[pos++] + predicted);
        ++written;
        if (k + 1 == row_bytes) {
            st.column = -1;
            st.first_row = false;
        } else {
            st.column = static_cast<int64_t>(k + 1);
        }
    }
    st.out.commit(written);
    if (in_final && pos == in.size())
        finish(st, decode_status::done);
    return pos;
}

// Horizontal differencing of 8-bit components: each byte adds the one a
// pixel before it in the same row.
uint64_t tiff_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    unsigned char *o = write_at(st);
    const uint64_t n = std::min<uint64_t>(in.size(), room);
    const uint64_t colors = st.pixel_bytes;
    auto column = static_cast<uint64_t>(std::max<int64_t>(st.column, 0));
    for (uint64_t i = 0; i < n; ++i) {
        // The pixel before may stand before this piece's first byte.
        const auto before = static_cast<int64_t>(i) - static_cast<int64_t>(colors);
        o[i] = static_cast<unsigned char>(in[i] + (column >= colors ? o[before] : 0));
        column = column + 1 == st.row_bytes ? 0 : column + 1;
    }
    st.column = static_cast<int64_t>(column);
    st.out.commit(n);
    if (in_final && n == in.size())
        finish(st, decode_status::done);
    return n;
}

uint64_t run_step(stage &st, bytes in, bool in_final, uint64_t room)
{
    switch (st.kind) {
    case stage_kind::flate:
        return flate_step(st, in, in_final, room);
    case stage_kind::lzw:
        return lzw_step(st, in, in_final, room);
    case stage_kind::ascii85:
        return ascii85_step(st, in, in_final, room);
    case stage_kind::asciihex:
        return asciihex_step(st, in, in_final, room);
    case stage_kind::runlength:
        return runlength_step(st, in, in_final, room);
    case stage_kind::png:
        return png_step(st, in, in_final, room);
    case stage_kind::tiff:
        return tiff_step(st, in, in_final, room);
    }
    return 0;
}

bool has_predictor(const filter_step &step)
{
    return (step.kind == filter_kind::flate || step.kind == filter_kind::lzw) &&
           step.params.predictor > 1;
}

// The predictor stage of p; false when it is not supported.
bool predictor_stage(const decode_params &p, stage &st)
{
    int64_t bits = p.bits_per_component;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return false;
    if (p.colors < 1 || p.colors > max_predictor_colors || p.columns < 1 ||
        p.columns > max_predictor_columns)
        return false;
    st.row_bytes =
        (static_cast<uint64_t>(p.colors * bits) * static_cast<uint64_t>(p.columns) + 7) / 8;
    st.pixel_bytes = std::max<uint64_t>(1, static_cast<uint64_t>(p.colors * bits / 8));
    if (st.row_bytes > max_predictor_row)
        return false;
    if (p.predictor == 2) {
        if (bits != 8)
            return false;
        st.kind = stage_kind::tiff;
        st.keep = st.pixel_bytes;
        return true;
    }
    if (p.predictor >= 10 && p.predictor <= 15) {
        st.kind = stage_kind::png;
        st.keep = st.row_bytes + st.pixel_bytes;
        return true;
    }
    return false;
}

// The stages of steps, a predictor after its filter as a stage of its own;
// false when a filter or predictor is not supported.
bool build_stages(std::span<const filter_step> steps, std::vector<stage> &stages)
{
    if (steps.size() > static_cast<size_t>(max_filters))
        return false;
    for (const filter_step &step : steps) {
        stage &st = stages.emplace_back();
        switch (step.kind) {
        case filter_kind::flate:
            st.kind = stage_kind::flate;
            st.flate = std::make_unique<inflate_stream>();
            st.keep = 32768; // the window back-references reach into
            break;
        case filter_kind::lzw:
            st.kind = stage_kind::lzw;
            st.early_change = step.params.early_change != 0;
            break;
        case filter_kind::ascii85:
            st.kind = stage_kind::ascii85;
            break;
        case filter_kind::asciihex:
            st.kind = stage_kind::asciihex;
            break;
        case filter_kind::runlength:
            st.kind = stage_kind::runlength;
            break;
        case filter_kind::crypt:
        case filter_kind::unsupported:
            return false;
        }
        if (has_predictor(step) && !predictor_stage(step.params, stages.emplace_back()))
            return false;
    }
    return true;
}

// A chain decoding: its stages, where the first stands in its input, the
// budget, and the fault that stopped it.
struct chain {
    std::vector<stage> stages;
    bytes data;
    uint64_t data_pos = 0;
    decode_budget &budget;
    uint64_t piece = decode_piece_size;
    decode_status stop = decode_status::done;
    bool cut = false; // a stage was cut where the budget ran out
};

// Drops the output of st that was taken on and is not read back, once it
// is a piece or a quarter of the history read back, whichever is more: a
// long history is moved down at most four times for its size of output.
void compact(stage &st, uint64_t piece)
{
    const uint64_t from = st.taken > st.keep ? st.taken - st.keep : 0;
    if (from == 0 || from < std::max({compact_at, piece, st.keep / 4}))
        return;
    const uint64_t left = st.out.size() - from;
    std::memmove(st.out.data(), st.out.data() + from, left);
    st.out.truncate(left);
    st.taken -= from;
}

// Charges a stage's new output to the budget and to the stage's own limit.
// A stage past the budget is cut there when the budget keeps prefixes
// (the chain goes on with what it made); otherwise the chain stops.
void charge(chain &c, stage &st, uint64_t made)
{
    const uint64_t stage_left = max_stage_output - st.produced;
    const uint64_t budget_left =
        c.budget.limit > c.budget.used ? c.budget.limit - c.budget.used : 0;
    const uint64_t most = std::min(stage_left, budget_left);
    if (made <= most) {
        st.produced += made;
        c.budget.used += made;
        return;
    }
    st.produced += most;
    c.budget.used += most;
    if (budget_left < stage_left && c.budget.keeps_prefix) {
        st.out.truncate(st.out.size() - (made - most));
        finish(st, st.status);
        c.cut = true;
        return;
    }
    c.stop = budget_left < stage_left ? decode_status::over_budget : decode_status::too_large;
}

// Makes stage k give more output; false once it has finished and has
// nothing more, or the chain has stopped.
bool advance(chain &c, size_t k)
{
    stage &st = c.stages[k];
    for (;;) {
        if (st.finished || c.stop != decode_status::done)
            return false;
        compact(st, c.piece);
        bytes in;
        bool in_final = true;
        if (k == 0) {
            in = c.data.subspan(static_cast<size_t>(c.data_pos));
        } else {
            const stage &prev = c.stages[k - 1];
            in = prev.out.view().subspan(static_cast<size_t>(prev.taken));
            in_final = prev.finished;
        }
        const uint64_t before = st.out.size();
        st.out.reserve_more(c.piece + step_slack);
        const uint64_t consumed = run_step(st, in, in_final, c.piece);
        (k == 0 ? c.data_pos : c.stages[k - 1].taken) += consumed;
        const uint64_t made = st.out.size() - before;
        charge(c, st, made);
        if (c.stop != decode_status::done)
            return false;
        if (made > 0)
            return true;
        if (consumed == 0 && !st.finished) {
            // More input is needed: from the stage before, or there is none.
            if (in_final)
                finish(st, st.status);
            else
                advance(c, k - 1);
        }
    }
}

// Runs the chain; the last stage's output is taken by take as it comes.
template <class Take> decode_status run_chain(chain &c, Take take)
{
    stage &last = c.stages.back();
    while (advance(c, c.stages.size() - 1)) {
        take(last.out.view().subspan(static_cast<size_t>(last.taken)));
        last.taken = last.out.size();
    }
    if (c.stop != decode_status::done)
        return c.stop;
    if (c.cut)
        return decode_status::over_budget;
    for (const stage &st : c.stages)
        if (st.status != decode_status::done)
            return st.status;
    return decode_status::done;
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
    // Room for eight times the input first, which most page contents and
    // object streams need no more than, then four times more while the
    // stream goes on, resuming where it stopped.
    const uint64_t ceiling = inflate_ceiling(in.size(), most);
    const uint64_t origin = out.size();
    uint64_t cap = std::min<uint64_t>(8 * uint64_t{in.size()} + 4096, ceiling);
    inflate_stream stream;
    for (;;) {
        const uint64_t at = out.size() - origin;
        out.reserve_more(cap - at);
        const inflate_piece p =
            inflate_some(stream, in, true, {out.data() + origin, static_cast<size_t>(cap)}, at);
        out.commit(p.produced);
        in = in.subspan(static_cast<size_t>(p.consumed));
        if (p.status != inflate_status::no_room || cap == ceiling)
            return status_of(p.status);
        cap = std::min(cap * 4, ceiling);
    }
}

decode_status decode_pieces(std::span<const filter_step> steps, bytes data, decode_budget &budget,
                            const std::function<void(bytes)> &take, uint64_t piece)
{
    chain c{{}, data, 0, budget, std::max<uint64_t>(piece, 1)};
    if (!build_stages(steps, c.stages))
        return decode_status::unsupported;
    if (c.stages.empty()) {
        take(data);
        return decode_status::done;
    }
    return run_chain(c, take);
}

decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out,
                           decode_budget &budget)
{
    const uint64_t before = out.size();
    decode_status status =
        decode_pieces(steps, data, budget, [&](bytes piece) { out.append(piece); });
    // With a budget that keeps prefixes, over_budget comes of a stage cut.
    if (status == decode_status::unsupported || status == decode_status::too_large ||
        (status == decode_status::over_budget && !budget.keeps_prefix))
        out.truncate(before);
    return status;
}

decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out)
{
    decode_budget budget;
    return decode_chain(steps, data, out, budget);
}
