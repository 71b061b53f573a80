#include "load_helpers.h"

#include "pdf_fixture.h"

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

} // namespace

// The stream's data are written as given, with a dictionary of its own.
TEST(ObjectStreams, HeaderAndMemberRules)
{
    const std::string pairs = "10 0 11 15 12 30 ";
    const std::string members = "<< /A 1 >>     << /B 2 >>     << /C 3 >>";
    const std::string data20 = pairs + std::string(20 - pairs.size(), ' ') + members;
    struct {
        const char *what;
        std::string dict;
        std::string data;
        std::vector<std::pair<int64_t, std::string>> expected; // num, text; others absent
    } cases[] = {
        {"/N 3 /First 20",
         "/Type /ObjStm /N 3 /First 20",
         data20,
         {{10, "<< /A 1 >>     "}, {11, "<< /B 2 >>     "}, {12, "<< /C 3 >>"}}},
        {"/N 0", "/Type /ObjStm /N 0 /First 20", data20, {}},
        {"/N 100001", "/Type /ObjStm /N 100001 /First 20", data20, {}},
        {"first usable /N",
         "/Type /ObjStm /N -1 /N 3 /First 20",
         data20,
         {{10, "<< /A 1 >>     "}, {11, "<< /B 2 >>     "}, {12, "<< /C 3 >>"}}},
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
        doc d;
        load_text(b.build(), d);
        EXPECT_EQ(doc_find(d, 5), nullptr) << c.what << ": the container never stays";
        for (int64_t num : {10, 11, 12}) {
            auto it = std::find_if(c.expected.begin(), c.expected.end(),
                                   [&](auto &e) { return e.first == num; });
            const objrec *rec = member_of(d, num);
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
    doc d;
    load_text(b.build(), d);
    const objrec *m10 = member_of(d, 10), *m11 = member_of(d, 11), *m12 = member_of(d, 12);
    ASSERT_TRUE(m10 && m11 && m12);
    EXPECT_EQ(m11->text - m10->text, 15);
    EXPECT_EQ(m12->text - m10->text, 30);
    EXPECT_EQ(m12->text_len, static_cast<int64_t>(data.size()) - 50);
    EXPECT_EQ(m10->hdr_pos, -1);
    EXPECT_EQ(m10->dict_pos, -1);
    EXPECT_EQ(m10->has_stream, 0);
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
    doc d;
    load_text(b.build(), d);
    EXPECT_EQ(member_of(d, 10), nullptr);
    EXPECT_EQ(text_of(member_of(d, 11)), "<< /Small 1 >>");
}

TEST(ObjectStreams, FlateAndStored)
{
    long first = 0;
    // Decodes to far more than eight times its stored size: the first
    // attempt fails, a larger one succeeds, and only that block is kept.
    std::string spaced = "<< /Type /Page" + std::string(200000, ' ') + ">>";
    std::string data = objstm_data({{10, spaced}, {11, "<< /K 1 >>"}}, first);
    std::string packed = zlib_compress(data);
    ASSERT_GT(data.size(), 8 * packed.size() + 64);
    struct {
        const char *what;
        std::string dict;
        std::string stream;
        size_t blocks;
    } cases[] = {
        {"second attempt",
         "/Type /ObjStm /N 2 /First " + std::to_string(first) + " /Filter /FlateDecode", packed, 1},
        {"stored", "/Type /ObjStm /N 2 /First " + std::to_string(first), data, 1},
        {"undecodable", "/Type /ObjStm /N 2 /First 5 /Filter /FlateDecode", "not zlib", 0},
    };
    for (auto &c : cases) {
        pdf_builder b;
        b.stream(5, "<< " + c.dict + " >>", c.stream);
        doc d;
        load_text(b.build(), d);
        EXPECT_EQ(d.blocks.items.size(), c.blocks) << c.what;
        if (c.blocks) {
            EXPECT_EQ(text_of(member_of(d, 11)), "<< /K 1 >>") << c.what;
            EXPECT_EQ(obj_type(doc_bytes(d), *member_of(d, 10)), 1) << c.what;
        }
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
    doc d;
    load_text(b.build(), d);
    ASSERT_NE(doc_find(d, 12), nullptr);
    EXPECT_EQ(doc_find(d, 12)->in_objstm, 0) << "a file object wins over a member";
    EXPECT_EQ(text_of(member_of(d, 40)), "(second 40)") << "the member appended last wins";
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
    doc d;
    ASSERT_EQ(load_text(b.build(), d), 0) << g_err;
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(d.pages[0].rotate, 90);
    EXPECT_EQ(obj_rotate_own(doc_bytes(d), *doc_find(d, 3)), 180);
    EXPECT_EQ(d.pages[0].box[3], 400);
    EXPECT_EQ(d.pages[1].box[2], 30);
    EXPECT_EQ(d.pages[0].res_num, 2);
}
