// SPDX-License-Identifier: Apache-2.0
#include "error.h"
#include "hard_limits.h"
#include "load_helpers.h"
#include "read/pagetree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

struct member_text {
    long num;
    std::string text;
};

// Header pairs ("num offset ...") and the members' texts after /First.
std::string objstm_data(const std::vector<member_text> &members, long &first)
{
    std::string header, body;
    for (const member_text &m : members) {
        header += std::to_string(m.num) + " " + std::to_string(body.size()) + " ";
        body += m.text;
    }
    first = static_cast<long>(header.size());
    return header + body;
}

const objrec *member_of(const doc &d, int64_t num)
{
    const objrec *rec = doc_find(d, num);
    return rec && rec->in_objstm ? rec : nullptr;
}

std::string text_of(const objrec *rec)
{
    return rec ? std::string(reinterpret_cast<const char *>(rec->text),
                             static_cast<size_t>(rec->text_len))
               : "(none)";
}

// The data with the PNG "Up" predictor applied, rows of `columns` bytes.
std::string png_up(const std::string &data, size_t columns)
{
    std::string out;
    for (size_t row = 0; row * columns < data.size(); row++) {
        out += '\2';
        for (size_t k = row * columns; k < std::min(data.size(), (row + 1) * columns); k++)
            out += static_cast<char>(data[k] - (row ? data[k - columns] : 0));
    }
    return out;
}

// A zlib stream of data in stored blocks, none of them final, followed by
// a block of the reserved type: the data decode, then the stream is bad.
std::string stored_then_bad(const std::string &data)
{
    std::string out = "\x78\x01";
    for (size_t at = 0; at < data.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, data.size() - at);
        out += '\0';
        for (size_t v : {n, n ^ 0xFFFF}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8 & 0xFF);
        }
        out += data.substr(at, n);
    }
    return out + "\x07";
}

std::string hex_of(const std::string &data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

} // namespace

// The stream's data are written as given, with a dictionary of its own.
TEST(ObjectStreams, HeaderAndMemberRules)
{
    const std::string pairs = "10 0 11 15 12 30 ";
    const std::string members = "<< /A 1 >>     << /B 2 >>     << /C 3 >>";
    const std::string data20 = pairs + std::string(20 - pairs.size(), ' ') + members;
    const std::vector<std::pair<int64_t, std::string>> all = {
        {10, "<< /A 1 >>     "}, {11, "<< /B 2 >>     "}, {12, "<< /C 3 >>"}};
    struct {
        const char *what;
        std::string dict;
        std::string data;
        std::vector<std::pair<int64_t, std::string>> expected; // num, text; others absent
    } cases[] = {
        {"/N 3 /First 20", "/Type /ObjStm /N 3 /First 20", data20, all},
        {"/N 0", "/Type /ObjStm /N 0 /First 20", data20, {}},
        {"/N 100001", "/Type /ObjStm /N 100001 /First 20", data20, {}},
        // The first /N is the dictionary's, usable or not.
        {"first /N unusable", "/Type /ObjStm /N -1 /N 3 /First 20", data20, {}},
        {"/N and /First by reference", "/Type /ObjStm /N 8 0 R /First 9 0 R", data20, all},
        {"/N in a nested dictionary only", "/Type /ObjStm /X << /N 3 >> /First 20", data20, {}},
        {"/Type written with an escape", "/Type /Obj#53tm /N 3 /First 20", data20, all},
        {"comment in the dictionary", "/Type /ObjStm % /N 1\n/N 3 /First 20", data20, all},
        {"no /First", "/Type /ObjStm /N 3", data20, {}},
        {"/First past the data", "/Type /ObjStm /N 3 /First 999", data20, {}},
        {"negative number: no member at all",
         "/Type /ObjStm /N 3 /First 20",
         "10 0 -11 15 12 30   " + members,
         {}},
        {"header cut short", "/Type /ObjStm /N 4 /First 20", data20, {}},
        {"offsets not increasing",
         "/Type /ObjStm /N 3 /First 20",
         "10 0 11 15 12 15    " + members,
         {{10, "<< /A 1 >>     "}, {12, "<< /B 2 >>     << /C 3 >>"}}},
        {"offset past the data",
         "/Type /ObjStm /N 2 /First 20",
         "10 0 11 900         " + members,
         {}},
        {"object number 0 passed over",
         "/Type /ObjStm /N 3 /First 20",
         "10 0 0 15 12 30     " + members,
         {{10, "<< /A 1 >>     "}, {12, "<< /C 3 >>"}}},
    };
    for (auto &c : cases) {
        pdf_builder b;
        b.stream(5, "<< " + c.dict + " >>", c.data);
        b.obj(8, "3");
        b.obj(9, "20");
        loaded_doc l = index_text(b.build());
        EXPECT_EQ(doc_find(l.d, 5), nullptr) << c.what << ": the container never stays";
        for (int64_t num : {10, 11, 12}) {
            auto it = std::find_if(c.expected.begin(), c.expected.end(),
                                   [&](auto &e) { return e.first == num; });
            const objrec *rec = member_of(l.d, num);
            if (it == c.expected.end())
                EXPECT_EQ(rec, nullptr) << c.what << ": member " << num;
            else
                EXPECT_EQ(text_of(rec), it->second) << c.what << ": member " << num;
        }
    }
}

TEST(ObjectStreams, MemberTextPositions)
{
    const std::string data =
        "10 0 11 15 12 30    " + std::string(15, 'a') + std::string(15, 'b') + std::string(7, 'c');
    pdf_builder b;
    b.stream(5, "<< /Type /ObjStm /N 3 /First 20 >>", data);
    loaded_doc l = index_text(b.build());
    const objrec *m10 = member_of(l.d, 10), *m11 = member_of(l.d, 11), *m12 = member_of(l.d, 12);
    ASSERT_TRUE(m10 && m11 && m12);
    EXPECT_EQ(m11->text - m10->text, 15);
    EXPECT_EQ(m12->text - m10->text, 30);
    EXPECT_EQ(m12->text_len, static_cast<int64_t>(data.size()) - 50);
    EXPECT_EQ(m10->hdr_pos, -1);
    EXPECT_FALSE(m10->has_stream);
}

TEST(ObjectStreams, MemberOverOneMebibyteIsPassedOver)
{
    std::string big = "<< /Big (" + std::string(max_member_size, 'x') + ") >>";
    long first = 0;
    std::string data = objstm_data({{10, big}, {11, "<< /Small 1 >>"}}, first);
    pdf_builder b;
    b.stream(5,
             "<< /Type /ObjStm /N 2 /First " + std::to_string(first) + " /Filter /FlateDecode >>",
             zlib_compress(data));
    loaded_doc l = index_text(b.build());
    EXPECT_EQ(member_of(l.d, 10), nullptr);
    EXPECT_EQ(text_of(member_of(l.d, 11)), "<< /Small 1 >>");
}

// Object streams are decoded through their whole filter chain.
TEST(ObjectStreams, FiltersAndPredictors)
{
    // Decodes to far more than its stored size; the data fill whole rows of
    // the predictor's 8 columns.
    std::string spaced = "<< /Type /Page" + std::string(200000, ' ') + ">>";
    long first = 0;
    std::string data = objstm_data({{11, "<< /K 1 >>"}, {10, spaced}}, first);
    while (data.size() % 8 != 0) {
        spaced += ' ';
        data = objstm_data({{11, "<< /K 1 >>"}, {10, spaced}}, first);
    }
    std::string packed = zlib_compress(data);
    ASSERT_GT(data.size(), 100 * packed.size());
    const std::string head = "/Type /ObjStm /N 2 /First " + std::to_string(first);
    std::string predicted = zlib_compress(png_up(data, 8));
    // The length of zlib_stored's output that holds the first n data bytes:
    // its header, and five bytes before each block of 65535.
    auto stored_prefix = [](size_t n) { return 2 + 5 * (n / 65535 + 1) + n; };
    // The members kept: none, the first (before where decoding stopped),
    // or both; and the warning the stream gives.
    enum kept { none, first_only, both };
    const std::string partial =
        "object stream 5: its data end early or are damaged; the members before kept";
    struct {
        const char *what;
        std::string dict;
        std::string stream;
        kept members;
        std::string warning;
    } cases[] = {
        {"highly compressed", head + " /Filter /FlateDecode", packed, both, ""},
        {"stored", head, data, both, ""},
        {"filter array", head + " /Filter [/FlateDecode]", packed, both, ""},
        {"two filters", head + " /Filter [/ASCIIHexDecode /FlateDecode]", hex_of(packed), both, ""},
        {"filter by reference", head + " /Filter 8 0 R", packed, both, ""},
        {"PNG predictor",
         head + " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 8 >>", predicted,
         both, ""},
        {"parameters by reference", head + " /Filter /FlateDecode /DecodeParms 9 0 R", predicted,
         both, ""},
        {"unsupported filter", head + " /Filter /JBIG2Decode", data, none,
         "object stream 5 left out: its filters are not supported"},
        {"undecodable", head + " /Filter /FlateDecode", "not zlib", none, partial},
        {"Flate data cut short", head + " /Filter /FlateDecode", zlib_stored(data).substr(0, 300),
         first_only, partial},
        {"Flate data cut inside the last member's closing", head + " /Filter /FlateDecode",
         zlib_stored(data).substr(0, stored_prefix(data.rfind(">>") + 1)), first_only, partial},
        {"bad data after the members", head + " /Filter /FlateDecode", stored_then_bad(data), both,
         partial},
    };
    for (auto &c : cases) {
        pdf_builder b;
        b.stream(5, "<< " + c.dict + " >>", c.stream);
        b.obj(8, "/FlateDecode");
        b.obj(9, "<< /Predictor 12 /Columns 8 >>");
        clear_warnings();
        loaded_doc l = index_text(b.build());
        EXPECT_EQ(l.d.blocks.size(), c.members != none ? 1u : 0u) << c.what;
        if (c.members != none) {
            EXPECT_EQ(text_of(member_of(l.d, 11)), "<< /K 1 >>") << c.what;
        } else {
            EXPECT_EQ(member_of(l.d, 11), nullptr) << c.what;
        }
        if (c.members == both) {
            ASSERT_NE(member_of(l.d, 10), nullptr) << c.what;
            EXPECT_EQ(obj_type(l.d, *member_of(l.d, 10)), 1) << c.what;
        } else {
            EXPECT_EQ(member_of(l.d, 10), nullptr) << c.what;
        }
        std::vector<std::string> expected;
        if (!c.warning.empty())
            expected.push_back(c.warning);
        EXPECT_EQ(warnings(), expected) << c.what;
    }
}

TEST(ObjectStreams, ShadowingByFileObjectsAndLaterStreams)
{
    long first = 0;
    std::string one = objstm_data({{12, "(member 12)"}, {40, "(first 40)"}}, first);
    long first2 = 0;
    std::string two = objstm_data({{40, "(second 40)"}}, first2);
    pdf_builder b;
    b.obj(12, "(file 12)");
    b.stream(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(first) + " >>", one);
    b.stream(6, "<< /Type /ObjStm /N 1 /First " + std::to_string(first2) + " >>", two);
    loaded_doc l = index_text(b.build());
    ASSERT_NE(doc_find(l.d, 12), nullptr);
    EXPECT_FALSE(doc_find(l.d, 12)->in_objstm) << "a file object wins over a member";
    EXPECT_EQ(text_of(member_of(l.d, 40)), "(second 40)") << "the member appended last wins";
}

// A whole document whose catalog, page tree and pages are members.
TEST(ObjectStreams, DocumentInsideAnObjectStream)
{
    long first = 0;
    std::string data = objstm_data({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Rotate 90 /MediaBox [0 0 300 400] "
                                        "/Resources << >> /Kids [3 0 R 4 0 R] >>"},
                                    {3, "<< /Type /Page /Rotate 180 >>"},
                                    {4, "<< /Type /Page /CropBox [1 2 30 40] >>"}},
                                   first);
    pdf_builder b;
    b.stream(7,
             "<< /Type /ObjStm /N 4 /First " + std::to_string(first) + " /Filter /FlateDecode >>",
             zlib_compress(data));
    b.trailer_extra = "/Root 1 0 R";
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    ASSERT_EQ(l.d.pages.size(), 2u);
    EXPECT_EQ(l.d.pages[0].rotate, 180);
    EXPECT_EQ(l.d.pages[1].rotate, 90);
    EXPECT_EQ(l.d.pages[0].box[3], 400);
    EXPECT_EQ(l.d.pages[1].box[2], 30);
    EXPECT_EQ(l.d.pages[0].res_num, 2);
}

// An object stream of 10 KB that inflates to 10 MiB, near the decoder's
// ratio limit, its members before the padding: the page tree inside loads.
TEST(ObjectStreams, PaddedFarBeyondItsMembers)
{
    long first = 0;
    std::string data = objstm_data({{1, "<< /Type /Catalog /Pages 2 0 R >> "},
                                    {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >> "},
                                    {3, "<< /Type /Page /MediaBox [0 0 300 400] >> "}},
                                   first) +
                       std::string(10u << 20, ' ');
    std::string packed = zlib_compress(data);
    ASSERT_GT(data.size() / packed.size(), 1000u);
    pdf_builder b;
    b.stream(7,
             "<< /Type /ObjStm /N 3 /First " + std::to_string(first) + " /Filter /FlateDecode >>",
             packed);
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    ASSERT_EQ(l.d.pages.size(), 1u);
    EXPECT_EQ(l.d.pages[0].box[3], 400);
}

// A stream whose /Length is held by a member of an object stream: its data
// end where the length says, the last byte a line end though it is, once
// the members are known; the search for "endstream" would have taken that
// byte for the end of the line before the keyword.
TEST(ObjectStreams, LengthHeldByAMember)
{
    long first = 0;
    std::string data = objstm_data({{9, "4"}}, first);
    pdf_builder b;
    b.stream(7, "<< /Type /ObjStm /N 1 /First " + std::to_string(first) + " >>", data);
    b.raw("5 0 obj\n<< /Length 9 0 R >>\nstream\nabc\nendstream\nendobj\n");
    loaded_doc l = index_text(b.build());
    const objrec *rec = doc_find(l.d, 5);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->data_end - rec->data_pos, 4) << "abc and its line end";
}

// Of an object stream padded far past its members only what the members
// can reach is kept while it decodes; the last member is still cut after
// its value when padding follows it, and left out when its value itself is
// longer than a member may be.
TEST(ObjectStreams, LastMemberBeforePadding)
{
    const std::string near_limit = "(" + std::string(max_member_size - 100, 'x') + ")";
    const std::string too_long = "(" + std::string(max_member_size + 100, 'x') + ")";
    struct {
        const char *name;
        std::string last;
        bool kept;
    } cases[] = {
        {"a value near the limit", near_limit, true},
        {"a value past the limit", too_long, false},
        {"a small value", "<< /Small 1 >>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long first = 0;
        std::string data =
            objstm_data({{10, "<< /A 1 >> "}, {11, c.last}}, first) + std::string(3u << 20, ' ');
        pdf_builder b;
        b.stream(5,
                 "<< /Type /ObjStm /N 2 /First " + std::to_string(first) +
                     " /Filter [/FlateDecode /FlateDecode] >>",
                 zlib_compress(zlib_compress(data)));
        loaded_doc l = index_text(b.build());
        EXPECT_EQ(text_of(member_of(l.d, 10)), "<< /A 1 >> ");
        if (c.kept)
            EXPECT_EQ(text_of(member_of(l.d, 11)), c.last);
        else
            EXPECT_EQ(member_of(l.d, 11), nullptr);
    }
}
