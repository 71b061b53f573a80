#include "brisel_internal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace
{

bytes B(const std::string &s)
{
    return as_bytes(s);
}

} // namespace

TEST(SkipWs, PassesTheSixPdfWhiteSpaceBytesOnly)
{
    const std::string ws("\0\t\n\f\r x", 7);
    EXPECT_EQ(skip_ws(B(ws), 0), 6);
    EXPECT_EQ(skip_ws(B("\v x"), 0), 0) << "VT is not white space";
    EXPECT_EQ(skip_ws(B("ab  "), 2), 4) << "ends at len";
    EXPECT_EQ(skip_ws(B("ab"), 5), 5) << "pos beyond len is returned as is";
}

TEST(KwAt, KeywordCountsOnlyBetweenNonAlphanumerics)
{
    struct {
        const char *text;
        int64_t pos;
        const char *kw;
        bool expected;
    } cases[] = {
        {"xobj", 1, "obj", false},   {"obj1", 0, "obj", false},       {"1 0 obj_", 4, "obj", true},
        {"1 0 obj", 4, "obj", true}, {"/obj<", 1, "obj", true},       {"ob", 0, "obj", false},
        {"obj", -1, "obj", false},   {"startxref", 5, "xref", false}, {"xref\n", 0, "xref", true},
        {"xrefs", 0, "xref", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(kw_at(B(c.text), c.pos, c.kw), c.expected) << c.text << " at " << c.pos;
}

TEST(FindKw, FirstDelimitedOccurrence)
{
    EXPECT_EQ(find_kw(B("endobjx endobj"), 0, "endobj"), 8);
    EXPECT_EQ(find_kw(B("a endobj"), -5, "endobj"), 2) << "negative start searches from 0";
    EXPECT_EQ(find_kw(B("endobj"), 1, "endobj"), -1);
    EXPECT_EQ(find_kw(B("end"), 0, "endobj"), -1);
    EXPECT_EQ(find_kw(B("xstartxref 12"), 0, "startxref"), -1);
}

TEST(FindName, DelimitingRules)
{
    struct {
        std::string text;
        int64_t start, end;
        const char *name;
        int64_t expected;
    } cases[] = {
        {"/Length1 5 /Length 7", 0, 99, "Length", 11},
        {"/Length_x 1 /Length+ /Length-", 0, 99, "Length", -1},
        {"(see /Kids)", 0, 99, "Kids", 5},
        {"/Kidsx", 0, 5, "Kids", 0}, // ends exactly at the bound
        {"/Kids", 0, 4, "Kids", -1}, // does not fit before the bound
        {"/Length/X", 0, 99, "Length", 0},
        {"/Length[", 0, 99, "Length", 0},
        {"/Length#20", 0, 99, "Length", 0},
        {"/Length.", 0, 99, "Length", 0},
        {"/Type /Type", 1, 99, "Type", 6},
    };
    for (auto &c : cases)
        EXPECT_EQ(find_name(B(c.text), c.start, c.end, c.name), c.expected) << c.text;
}

TEST(FindNameTop, OnlyDepthZeroOrOneOutsideStringsAndComments)
{
    struct {
        std::string text;
        int64_t expected;
    } cases[] = {
        {"<< /Sub << /Type /X >> /Type /Page >>", 23},
        {"<< /A (a (/Type) b) /Type /Page >>", 20},
        {"<< /A (a \\) /Type) /Type /P >>", 19},
        {"<< % /Type here\n/Type /P >>", 16},
        {"<< /A (unterminated /Type", -1},
        {"<< % comment to the end /Type", -1},
        {"<< /H <2F54797065> /Type /P >>", 19},
        {"<", -1},
        {"<< /Type>", 3},
        {"/Type", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(find_name_top(B(c.text), 0, 999, "Type"), c.expected) << c.text;
}

TEST(FindKey, OwnKeysOfTheDictionaryOnly)
{
    struct {
        std::string text;
        const char *name;
        int64_t expected;
    } cases[] = {
        {"<< /Annots [<< /Subtype /Text /Contents (note) >>] /Contents 5 0 R >>", "Contents", 51},
        {"<< /A << /Rotate 90 >> /Rotate 180 >>", "Rotate", 23},
        {"<< /T (/Rotate 90) >>", "Rotate", -1},
        {"<< /K [/Rotate] >>", "Rotate", -1},
        {"<< /A 1 >> /Rotate 90", "Rotate", -1},
        {"<< % /Rotate 90\n>>", "Rotate", -1},
        {"  << /Kids [1 0 R] >>", "Kids", 5},
    };
    for (auto &c : cases) {
        std::string t = c.text;
        EXPECT_EQ(find_key(B(t), 0, static_cast<int64_t>(t.size()), c.name), c.expected) << t;
    }
}

TEST(FindKeys, OnePassFindsWhatEachLookupFinds)
{
    // Keys in any order, nested copies before the own ones, keys hidden in
    // strings, arrays and comments, and texts that end before the dictionary
    // closes: every position is the one find_key gives for that name alone.
    const std::string_view names[] = {"Rotate", "MediaBox", "Resources", "Kids"};
    const std::string texts[] = {
        "<< /Resources << /Rotate 1 >> /Kids [/MediaBox] /Rotate 90 /MediaBox [0 0 1 1] >>",
        "<< /MediaBox 4 0 R /Resources 5 0 R >> /Rotate 90",
        "<< /T (/Kids \\) /Rotate 9) /Kids [1 0 R] % /MediaBox\n/Rotate 0 >>",
        "<< /Kids [1 0 R] /A (unterminated /Rotate 90",
        "<< /H <2F526F74617465> /Rotate 0 /Rotate 90 /MediaBox[0 0 1 1]/Resources<<>> >>",
        "<< /Rotated 90 /Kids_ [] /Rotate",
        "",
    };
    for (const std::string &t : texts) {
        int64_t at[std::size(names)];
        find_keys(B(t), 0, static_cast<int64_t>(t.size()), names, at);
        for (size_t i = 0; i < std::size(names); i++)
            EXPECT_EQ(at[i], find_key(B(t), 0, static_cast<int64_t>(t.size()), names[i]))
                << t << " " << names[i];
    }
}

TEST(ParseIntAt, ReadsSignedIntegersAndMovesOnlyOnSuccess)
{
    struct {
        std::string text;
        int64_t start;
        int64_t value;
        int64_t pos_after;
    } cases[] = {
        {"  -42x", 0, -42, 5}, {"+5", 0, -1, 0}, {"-", 0, -1, 0},   {"\v7", 0, -1, 0},
        {"12.5", 0, 12, 2},    {"7R", 0, 7, 1},  {"   ", 0, -1, 0}, {"9", 3, -1, 3},
        {"0", 0, 0, 1},        {"-1", 0, -1, 2},
    };
    for (auto &c : cases) {
        int64_t pos = c.start;
        EXPECT_EQ(parse_int_at(B(c.text), pos), c.value) << c.text;
        EXPECT_EQ(pos, c.pos_after) << c.text;
    }
    std::string huge(10000, '9');
    int64_t pos = 0;
    parse_int_at(B(huge), pos); // must not trap; the value is unspecified
    EXPECT_EQ(pos, 10000);
}

TEST(ReadIntAdv, AlwaysMakesProgress)
{
    struct {
        std::string text;
        int64_t value;
        int64_t pos_after;
    } cases[] = {
        {"+5", 5, 2},   {"-5 ", -5, 2}, {"ab", -1, 1}, {" R", -1, 1},
        {"   ", -1, 3}, {" +", -1, 2},  {"", -1, 0},   {"12 34", 12, 2},
    };
    for (auto &c : cases) {
        int64_t pos = 0;
        EXPECT_EQ(read_int_adv(B(c.text), pos), c.value) << c.text;
        EXPECT_EQ(pos, c.pos_after) << c.text;
    }
}

TEST(DictTextAt, CopiesWholeDictionary)
{
    struct {
        std::string text;
        int64_t pos;
        std::string expected; // empty: none
    } cases[] = {
        {"<< /Font << /F1 5 0 R >> >> rest", 0, "<< /Font << /F1 5 0 R >> >>"},
        {"<", 0, ""},
        {"< /A 1 >", 0, ""},
        {"<< /A << /B 1 >>", 0, ""},
        {"<< /T (a >> b \\) c) /X 1 >> z", 0, "<< /T (a >> b \\) c) /X 1 >>"},
        {"<< /T (x)>>", 0, "<< /T (x)>>"},
        {"<< /T (open >>", 0, ""},
        {"x << /A 1 >>", 2, "<< /A 1 >>"},
    };
    for (auto &c : cases)
        EXPECT_EQ(dict_text_at(B(c.text), c.pos), c.expected) << c.text;
}

TEST(DictStreamKw, StreamKeywordRightAfterTheDictionary)
{
    struct {
        std::string text;
        int64_t expected;
    } cases[] = {
        {"<< /Length 5 >>\nstream\n", 16},
        {"<< /Length 5 >>\n% c\nstream\n", -1},
        {"<< /Length 5 >>streamx", -1},
        {"<< /A << /B 1 >> >> stream", 20},
        {"<< /Length 5 >>", -1},
        {"1 0 obj << /T (>>) >>\r\nstream", 23},
        {"<< /T (x)", -1},
        {"<< /A 1 >> endobj", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(dict_stream_kw(B(c.text), 0), c.expected) << c.text;
}

TEST(ParseLength, DirectIndirectAndFallbacks)
{
    struct {
        std::string dict;
        int64_t direct, ref;
    } cases[] = {
        {"<< /Length 1234 >>", 1234, -1}, {"<< /Length 1234 /Filter /FlateDecode >>", 1234, -1},
        {"<< /Length 12 0 R >>", -1, 12}, {"<< /Length 12 0 Rx >>", 12, -1},
        {"<< /Length [3 7] >>", 7, -1},   {"<< /Length -5 /Length 10 >>", 10, -1},
        {"<< /Length /X >>", -1, -1},     {"<< /Length /X /Length 3 >>", 3, -1},
        {"<< /Length1 9 >>", -1, -1},     {"<< /Length [] /Length 4 >>", 4, -1},
        {"<< /Length 12 R >>", -1, 12},
    };
    for (auto &c : cases) {
        std::string t = c.dict + "stream";
        int64_t direct = 0, ref = 0;
        parse_length(B(t), 0, static_cast<int64_t>(c.dict.size()), direct, ref);
        EXPECT_EQ(direct, c.direct) << c.dict;
        EXPECT_EQ(ref, c.ref) << c.dict;
    }
}

// Character classes must not follow the host's locale.
TEST(ScanLocale, SameResultsUnderANonCLocale)
{
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
    const char *set = nullptr;
    for (const char *name : names)
        if ((set = setlocale(LC_ALL, name)))
            break;
    if (!set)
        GTEST_SKIP() << "no non-C locale installed";
    std::string latin("\xE9obj \xC4/Kids\xDF", 11);
    EXPECT_TRUE(kw_at(B(latin), 1, "obj")) << "bytes above 127 are not letters";
    EXPECT_EQ(find_name(B(latin), 0, 99, "Kids"), 6);
    EXPECT_EQ(skip_ws(B("\xA0x"), 0), 0) << "NBSP is not white space";
    setlocale(LC_ALL, "C");
}
