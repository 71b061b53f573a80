// SPDX-License-Identifier: Apache-2.0
// The lexical layer and the value reader on arbitrary text: every token, a
// value at every token, the entries and items of every dictionary and array,
// and every reference. The text is a copy of exactly its length, so that a
// read past it is caught; tokens must make progress and stay inside the
// text, and every value, entry and reference must lie inside it.

#include "fuzz_util.h"
#include "read/lex.h"
#include "read/value.h"

#include <algorithm>
#include <vector>

namespace
{

void check_value(bytes t, const value &v, int64_t from)
{
    const int64_t len = size_of(t);
    if (v.kind == value_kind::none) {
        FUZZ_CHECK(v.start == v.end && v.start >= from && v.start <= len);
        return;
    }
    FUZZ_CHECK(v.start >= from && v.start < len);
    FUZZ_CHECK(v.end > v.start && v.end <= len);
    FUZZ_CHECK(v.text.data() == t.data() && v.text.size() == t.size());
    if (v.kind == value_kind::ref)
        FUZZ_CHECK(v.num >= 0 && v.gen >= 0);
    if ((v.kind == value_kind::dict || v.kind == value_kind::array) && v.closed)
        FUZZ_CHECK(t[static_cast<size_t>(v.end - 1)] == (v.kind == value_kind::dict ? '>' : ']'));
}

void check_structure(bytes t, const value &v)
{
    if (v.kind == value_kind::dict) {
        bool first = true;
        dict_each(v, [&](const token &key, const value &entry) {
            FUZZ_CHECK(key.kind == token_kind::name);
            FUZZ_CHECK(key.start >= v.start + 2 && key.start < v.end && key.end <= size_of(t));
            check_value(t, entry, key.end);
            FUZZ_CHECK(entry.kind != value_kind::none && entry.start < v.end);
            // The first entry is the first of its name too.
            if (first) {
                value got = dict_get(v, name_text(t, key));
                FUZZ_CHECK(got.start == entry.start && got.end == entry.end);
                first = false;
            }
            return true;
        });
    } else {
        int64_t previous = v.start;
        array_each(v, [&](const value &item) {
            check_value(t, item, previous + 1);
            FUZZ_CHECK(item.kind != value_kind::none && item.start < v.end);
            previous = item.start;
            return true;
        });
    }
}

void check_ref(bytes t, int64_t before, int64_t after, const ref_span &ref)
{
    FUZZ_CHECK(ref.start >= before && ref.start < ref.end && ref.end <= size_of(t));
    FUZZ_CHECK(after == ref.end && ref.num > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every dictionary and array is walked entry by entry, and an unclosed
    // one reaches to the end of the text: the work grows with the square of
    // the length, so a longer input is taken as its first 8 KiB.
    size = std::min<size_t>(size, 1 << 13);
    const std::vector<unsigned char> copy(data, data + size);
    const bytes t(copy.data(), copy.size());
    const int64_t len = size_of(t);

    for (int64_t pos = 0;;) {
        token tok = next_token(t, pos);
        FUZZ_CHECK(tok.start <= tok.end && tok.end <= len);
        if (tok.kind == token_kind::end) {
            FUZZ_CHECK(tok.start == len && skip_space(t, pos) >= len);
            break;
        }
        FUZZ_CHECK(tok.start == skip_space(t, pos) && tok.end > tok.start);
        switch (tok.kind) {
        case token_kind::name: {
            std::string name = name_text(t, tok);
            FUZZ_CHECK(static_cast<int64_t>(name.size()) < tok.end - tok.start);
            FUZZ_CHECK(name_is(t, tok, name));
            break;
        }
        case token_kind::integer:
        case token_kind::real:
            FUZZ_CHECK(is_number(tok));
            (void)integer_value(t, tok);
            (void)real_value(t, tok);
            break;
        case token_kind::keyword:
            // What the index scan finds as a keyword is what the lexer reads.
            FUZZ_CHECK(kw_at(t, tok.start, as_text(slice(t, tok.start, tok.end))));
            break;
        default:
            break;
        }
        value v = read_value(t, tok.start);
        check_value(t, v, tok.start);
        if (tok.kind == token_kind::dict_close || tok.kind == token_kind::array_close)
            FUZZ_CHECK(v.kind == value_kind::none);
        else
            FUZZ_CHECK(v.start == tok.start && v.end >= tok.end);
        if (tok.kind == token_kind::dict_open || tok.kind == token_kind::array_open) {
            FUZZ_CHECK(v.kind ==
                       (tok.kind == token_kind::dict_open ? value_kind::dict : value_kind::array));
            check_structure(t, v);
            // The first reference inside it, read from its text alone.
            const bytes inside = t.first(static_cast<size_t>(v.end));
            int64_t at = tok.start;
            ref_span ref;
            if (next_ref(inside, at, ref))
                check_ref(inside, tok.start, at, ref);
            else
                FUZZ_CHECK(at == v.end);
        }
        pos = tok.end;
    }

    // Every reference of the text, in order.
    int64_t pos = 0;
    for (ref_span ref;;) {
        int64_t before = pos;
        if (!next_ref(t, pos, ref))
            break;
        check_ref(t, before, pos, ref);
    }
    FUZZ_CHECK(pos == len);
    return 0;
}
