// SPDX-License-Identifier: Apache-2.0
// The value reader: kinds and extents, dictionary keys, array items,
// references, and the values of objects through the index.
#include "read/value.h"

#include "load_helpers.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{

bytes B(const std::string &s)
{
    return as_bytes(s);
}

std::string text(const value &v)
{
    return std::string(text_of(v));
}

} // namespace

TEST(ValueReader, KindsAndExtents)
{
    struct {
        std::string text;
        value_kind kind;
        std::string extent;
        int64_t num;
        bool closed;
    } cases[] = {
        {"5 0 R /X", value_kind::ref, "5 0 R", 5, true},
        {"5 R", value_kind::ref, "5 R", 5, true}, // the generation left out
        {"5 % c\n 0\n R", value_kind::ref, "5 % c\n 0\n R", 5, true},
        {"5 0 obj", value_kind::number, "5", 5, true},
        {"-5 0 R", value_kind::number, "-5", -5, true},
        {"5R", value_kind::keyword, "5R", 0, true},
        {"18446744073709551618 0 R", value_kind::ref, "18446744073709551618 0 R", INT64_MAX, true},
        {"  12.5 ", value_kind::number, "12.5", 12, true},
        {"true", value_kind::boolean, "true", 1, true},
        {"null", value_kind::null, "null", 0, true},
        {"/Name#20x", value_kind::name, "/Name#20x", 0, true},
        {"(a (>>) \\) b)", value_kind::string, "(a (>>) \\) b)", 0, true},
        {"<3E3E>", value_kind::hex_string, "<3E3E>", 0, true},
        {"[1 [2] (]) 3]", value_kind::array, "[1 [2] (]) 3]", 0, true},
        {"<< /A << /B 1 >> >> x", value_kind::dict, "<< /A << /B 1 >> >>", 0, true},
        // A closing delimiter that closes nothing open innermost is passed
        // over: an array left open keeps the rest.
        {"<< /A [1 2 >> x", value_kind::dict, "<< /A [1 2 >> x", 0, false},
        {"<< /A ] /B 1 >>", value_kind::dict, "<< /A ] /B 1 >>", 0, true},
        {"[1 >> 2] x", value_kind::array, "[1 >> 2]", 0, true},
        {"<< /A 1", value_kind::dict, "<< /A 1", 0, false},
        {"<< /A 1 endobj", value_kind::dict, "<< /A 1 ", 0, false},
        {"<< /A 1\n2 0 obj", value_kind::dict, "<< /A 1\n2 0 ", 0, false},
        {"[1 2 stream", value_kind::array, "[1 2 ", 0, false},
        {"% only a comment", value_kind::none, "", 0, true},
        {"] x", value_kind::none, "", 0, true},
        {">> x", value_kind::none, "", 0, true},
        {") x", value_kind::other, ")", 0, true},
    };
    for (auto &c : cases) {
        value v = read_value(B(c.text), 0);
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(text(v), c.extent) << c.text;
        EXPECT_EQ(v.num, c.num) << c.text;
        EXPECT_EQ(v.closed, c.closed) << c.text;
    }
}

TEST(ValueReader, OwnKeysOfTheDictionary)
{
    struct {
        std::string dict;
        const char *key;
        std::string value; // empty: none
    } cases[] = {
        {"<< /Rotate 90 >>", "Rotate", "90"},
        {"<< /Rotate % the turn\n 90 >>", "Rotate", "90"},
        {"<< % /Rotate 1\n/Rotate 2 >>", "Rotate", "2"},
        {"<< /T (/Rotate 9) /Rotate 90 >>", "Rotate", "90"},
        {"<< /T (a (>>) b) /Rotate 90 >>", "Rotate", "90"},
        {"<< /H <3E3E> /Rotate 90 >>", "Rotate", "90"},
        {"<< /Sub << /Rotate 1 >> /Rotate 2 >>", "Rotate", "2"},
        {"<< /K [/Rotate 3] >>", "Rotate", ""},
        {"<< /A 1 >> /Rotate 90", "Rotate", ""},
        {"<< /Rotate 1 /Rotate 2 >>", "Rotate", "1"},
        {"<< /Ro#74ate 90 >>", "Rotate", "90"},
        {"<< /Rotated 90 /Rotate_ 1 >>", "Rotate", ""},
        {"<< /Rotate >>", "Rotate", ""},
        {"<< /Contents\n5\n0\nR >>", "Contents", "5\n0\nR"},
        {"<< 7 /Rotate 90 >>", "Rotate", "90"}, // a stray value where a key belongs
        {"<< /A 1 /Rotate 90", "Rotate", "90"}, // never closed
        {"<< /A 1\n3 0 obj << /Rotate 90 >>", "Rotate", ""},
        // A name is the value of the key before it, whatever it spells.
        {"<< /S /URI /URI (u) >>", "URI", "(u)"},
        {"<< /S /Rotate >>", "Rotate", ""},
        {"<< /S /Rotate /Rotate 90 >>", "Rotate", "90"},
    };
    for (auto &c : cases) {
        value dict = read_value(B(c.dict), 0);
        ASSERT_EQ(dict.kind, value_kind::dict) << c.dict;
        value v = dict_get(dict, c.key);
        EXPECT_EQ(text(v), c.value) << c.dict;
        EXPECT_EQ(v.kind == value_kind::none, c.value.empty()) << c.dict;
    }
}

TEST(ValueReader, ArrayItemsInOrder)
{
    std::string t = "[1 0 R 2 /N (s ]) [3] << /A 1 >> % 9 0 R\n 4 R]";
    std::string items;
    array_each(read_value(B(t), 0), [&](const value &item) {
        items += text(item) + "|";
        return true;
    });
    EXPECT_EQ(items, "1 0 R|2|/N|(s ])|[3]|<< /A 1 >>|4 R|");
}

TEST(ValueReader, ReferencesOutsideStringsCommentsAndNames)
{
    std::string t = "/A 1 0 R (2 0 R) % 3 0 R\n /4 0 R 5\n% split\n0\nR 0 0 R 6 R 7 0R 8 1 0 R";
    std::string found;
    int64_t pos = 0;
    ref_span ref;
    while (next_ref(B(t), pos, ref))
        found += std::to_string(ref.num) + ":" + t.substr(ref.start, ref.end - ref.start) + "|";
    EXPECT_EQ(found, "1:1 0 R|5:5\n% split\n0\nR|6:6 R|1:1 0 R|");
}

TEST(ValueReader, ObjectsThroughTheIndex)
{
    pdf_builder b;
    b.obj(1, "% a comment between the header and the value\n<< /Type /Page /Rotate 9 0 R >>");
    b.obj(2, "[/FlateDecode]");
    b.obj(3, "42");
    b.stream(4, "<< /Filter 2 0 R /DecodeParms [5 0 R] >>", "data");
    b.obj(5, "<< /Predictor 12 /Columns 4 >>");
    b.obj(6, "<< /Length 3 0 R >>");
    b.obj(9, "90");
    loaded_doc l = index_text(b.build());
    const doc &d = l.d;

    value page = object_value(d, 1);
    ASSERT_EQ(page.kind, value_kind::dict);
    EXPECT_TRUE(name_is(dict_get(page, "Type"), "Page"));
    EXPECT_EQ(dict_get(page, "Rotate").kind, value_kind::ref);
    EXPECT_EQ(dict_get(d, page, "Rotate").num, 90) << "the reference is followed";
    EXPECT_EQ(object_value(d, 99).kind, value_kind::none);
    EXPECT_EQ(stream_length(d, object_value(d, 6)), 42) << "an indirect /Length";

    value dict;
    bytes data;
    ASSERT_TRUE(stream_of(d, *doc_find(d, 4), dict, data));
    EXPECT_EQ(as_text(data), "data");
    std::vector<filter_step> steps;
    ASSERT_TRUE(filter_chain(d, dict, steps));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, filter_kind::flate);
    EXPECT_EQ(steps[0].params.predictor, 12);
    EXPECT_EQ(steps[0].params.columns, 4);
}
