// SPDX-License-Identifier: Apache-2.0
// Object streams: decoded through their filters, their members added to the
// index.
#include "objstm.h"

#include "decrypt.h"

#include "codec/filters.h"
#include "error.h"
#include "hard_limits.h"
#include "lex.h"
#include "value.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace
{

// The integer of the dictionary's own key when it is accepted by good, or -1.
template <class Accept>
int64_t integer_entry(const doc &d, const value &dict, std::string_view key, Accept good)
{
    value v = dict_get(d, dict, key);
    return is_integer_value(v) && good(v.num) ? v.num : -1;
}

// Whether the value at pos closes within size bytes: an array or a
// dictionary at its closing delimiter, anything else before the end (a
// number at the very end may have been cut).
bool closes_within(bytes block, int64_t pos, int64_t size)
{
    value v = read_value(block.subspan(static_cast<size_t>(pos), static_cast<size_t>(size)), 0);
    if (v.kind == value_kind::dict || v.kind == value_kind::array)
        return v.closed;
    return v.kind != value_kind::none && v.end < size;
}

// Appends the members held by the decoded block: count pairs of an object
// number and an offset from /First, then the objects. A block that is not
// complete (its decoding stopped early) keeps its last member only when
// that member's value closes within it. The number of members left out.
int64_t append_members(doc &d, bytes block, int64_t count, int64_t first, size_t container,
                       bool complete)
{
    int64_t defined_at = d.objs[container].hdr_pos;
    int64_t n = size_of(block);
    std::vector<int64_t> nums(static_cast<size_t>(count)), offsets(static_cast<size_t>(count));
    int64_t pos = 0;
    for (size_t k = 0; k < nums.size(); k++)
        if (!next_integer(block, pos, nums[k]) || !next_integer(block, pos, offsets[k]) ||
            nums[k] < 0 || offsets[k] < 0)
            return count;
    int64_t left_out = 0;
    for (size_t k = 0; k < nums.size(); k++) {
        int64_t offset = offsets[k];
        if (nums[k] <= 0 || offset > n - first) {
            left_out++;
            continue;
        }
        int64_t size = k + 1 < nums.size() ? offsets[k + 1] - offset : n - (first + offset);
        // The last member reaches to the end of the data; padding there
        // that would make it too large is cut off after its value.
        if (k + 1 == nums.size() && size > max_member_size && size <= n - first - offset) {
            value v = read_value(block.subspan(static_cast<size_t>(first + offset)), 0);
            if (v.kind != value_kind::none && v.end > 0)
                size = v.end;
        }
        if (size < 1 || size > max_member_size || size > n - first - offset ||
            (!complete && k + 1 == nums.size() && !closes_within(block, first + offset, size))) {
            left_out++;
            continue;
        }
        objrec rec;
        rec.num = nums[k];
        rec.in_objstm = true;
        rec.defined_at = defined_at;
        rec.container = static_cast<int32_t>(container);
        rec.member_index = static_cast<int32_t>(k);
        rec.text = block.data() + first + offset;
        rec.text_len = static_cast<int32_t>(size);
        if (d.objs.size() >= static_cast<size_t>(INT32_MAX) - 1)
            throw std::bad_alloc(); // slots are counted in 32 bits
        d.objs.push_back(rec);
    }
    return left_out;
}

// Whether the header of count pairs at the start of block can be read
// yet: false while it may run past the bytes decoded so far. Once read,
// reach is how much of the block the members can use: up to the largest
// offset from first plus one byte more than a member may hold (a last
// member longer than that is cut after its value or left out, which that
// byte still shows), or what was decoded when the header is unreadable.
constexpr uint64_t header_overrun = 4096;

bool members_reach(bytes block, int64_t count, int64_t first, uint64_t &reach)
{
    int64_t pos = 0, largest = 0;
    for (int64_t k = 0; k < count; k++) {
        int64_t num, offset;
        if (!next_integer(block, pos, num) || !next_integer(block, pos, offset) || num < 0 ||
            offset < 0) {
            // A number the decoded bytes end in may go on; a header that
            // cannot be read leaves every member out, and nothing past what
            // shows that is needed.
            if (skip_space(block, pos) + 32 >= size_of(block))
                return false;
            reach = block.size();
            return true;
        }
        largest = std::max(largest, offset);
    }
    if (pos >= size_of(block))
        return false;
    // Offsets past any block that can be decoded are as good as unbounded.
    constexpr int64_t far = int64_t{1} << 40;
    reach = static_cast<uint64_t>(std::min(first, far)) +
            static_cast<uint64_t>(std::min(largest, far)) + static_cast<uint64_t>(max_member_size) +
            1;
    return true;
}

// The decoded block, the last one of d.blocks, is kept for the texts of the
// members from slot `from` on: given back when there are none, and replaced
// by a copy of just those texts when they fill less than half of it, so that
// padding inflated between or after the members does not stay in memory.
void trim_block(doc &d, size_t from)
{
    uint64_t used = 0;
    for (size_t i = from; i < d.objs.size(); i++)
        used += static_cast<uint64_t>(d.objs[i].text_len);
    if (used == 0) {
        d.blocks.pop_back();
        return;
    }
    if (used >= d.blocks.back().size() / 2)
        return;
    buffer texts;
    texts.reserve_more(used);
    for (size_t i = from; i < d.objs.size(); i++) {
        objrec &rec = d.objs[i];
        uint64_t at = texts.size();
        texts.append(bytes{rec.text, static_cast<size_t>(rec.text_len)});
        rec.text = texts.data() + at;
    }
    d.blocks.back() = std::move(texts);
}

// Appends the members of the object stream at slot. Data whose decoding
// stopped early (malformed, or cut short) keep the members decoded before;
// a stream that is left out, or kept in part, is told.
void expand(doc &d, size_t slot)
{
    value dict;
    bytes data;
    std::vector<unsigned char> plain;
    auto num = static_cast<long long>(d.objs[slot].num);
    if (!plain_stream_of(d, d.objs[slot], dict, data, plain)) {
        warn("object stream %lld left out: its data cannot be read", num);
        return;
    }
    if (size_of(data) > max_objstm_stored) {
        warn("object stream %lld left out: it stores more than %lld bytes", num,
             static_cast<long long>(max_objstm_stored));
        return;
    }
    std::vector<filter_step> steps;
    // One object stream decodes to at most max_objstm_decoded bytes, and
    // spends them from the call's budget; of one that would need more only
    // the start is read, so that a bomb among its members, or one that
    // nothing uses, stops nothing.
    decode_budget own{std::min(max_objstm_decoded, d.decoded.limit - d.decoded.used), 0, true};
    int64_t count = integer_entry(d, dict, "N", [](int64_t v) { return v > 0; });
    int64_t first = integer_entry(d, dict, "First", [](int64_t v) { return v >= 0; });
    // Only the data the members can reach are kept: once the header is
    // decoded, bytes past the last member's offset plus the largest member
    // size are dropped as they come (the rest is still decoded, for the
    // status), so that padding inflated after the members takes no memory.
    buffer block;
    uint64_t reach = UINT64_MAX;
    bool header_known = count < 1 || first < 0;
    auto take = [&](bytes piece) {
        block.append(piece.first(static_cast<size_t>(
            std::min<uint64_t>(piece.size(), reach - std::min(reach, block.size())))));
        if (!header_known && block.size() >= static_cast<uint64_t>(first))
            header_known = members_reach(block.view(), count, first, reach);
        // A header that runs on past /First is not read past a few KiB.
        if (!header_known && block.size() >= static_cast<uint64_t>(first) + header_overrun) {
            header_known = true;
            reach = block.size();
        }
        block.truncate(reach);
    };
    decode_status status = filter_chain(d, dict, steps) ? decode_pieces(steps, data, own, take)
                                                        : decode_status::unsupported;
    d.decoded.used += own.used;
    switch (status) {
    case decode_status::done:
        break;
    case decode_status::over_budget:
        warn("object stream %lld read up to %llu decoded bytes: the members past them are left "
             "out",
             num, static_cast<unsigned long long>(own.limit));
        break;
    case decode_status::bad_data:
    case decode_status::ended_early:
        warn("object stream %lld: its data end early or are damaged; the members before kept", num);
        break;
    case decode_status::unsupported:
        warn("object stream %lld left out: its filters are not supported", num);
        return;
    case decode_status::too_large:
        warn("object stream %lld left out: it decodes to more than its limit", num);
        return;
    }
    int64_t n = static_cast<int64_t>(block.size());
    d.blocks.push_back(std::move(block));
    size_t from = d.objs.size();
    // A stream whose data ended early has said so; one read whole tells
    // what of it could not be used.
    bool complete = status == decode_status::done;
    if (first >= 0 && count >= 1 && count <= max_objstm_members && first <= n) {
        int64_t left_out = append_members(d, d.blocks.back().view(), count, first, slot, complete);
        if (left_out > 0 && complete)
            warn("object stream %lld: %lld of its %lld members left out as unreadable", num,
                 static_cast<long long>(left_out), static_cast<long long>(count));
    } else if (complete) {
        warn("object stream %lld left out: its /N or /First is unusable", num);
    }
    trim_block(d, from);
}

} // namespace

bool is_object_stream(const doc &d, const objrec &rec)
{
    if (!rec.has_stream || rec.in_objstm)
        return false;
    return name_is(dict_get(d, object_value(d, rec), "Type"), "ObjStm");
}

void expand_object_streams(doc &d)
{
    // Members are appended behind the file objects and are never streams:
    // the loop ends with the file objects.
    for (size_t slot = 0, files = d.objs.size(); slot < files; slot++)
        if (is_object_stream(d, d.objs[slot])) {
            d.objs[slot].is_objstm = true;
            expand(d, slot);
        }
}
