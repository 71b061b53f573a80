// The lexical layer: tokens, white space and comments, numbers, names and
// the keyword test of the header scan.
#include "read/lex.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

bytes B(const std::string &s)
{
    return as_bytes(s);
}

const char *kind_name(token_kind k)
{
    switch (k) {
    case token_kind::end:
        return "end";
    case token_kind::integer:
        return "int";
    case token_kind::real:
        return "real";
    case token_kind::name:
        return "name";
    case token_kind::string:
        return "str";
    case token_kind::hex_string:
        return "hex";
    case token_kind::dict_open:
        return "<<";
    case token_kind::dict_close:
        return ">>";
    case token_kind::array_open:
        return "[";
    case token_kind::array_close:
        return "]";
    case token_kind::keyword:
        return "kw";
    case token_kind::other:
        return "other";
    }
    return "?";
}

// The tokens of text as "kind:bytes" separated by spaces.
std::string tokens_of(const std::string &text)
{
    std::string out;
    for (int64_t pos = 0;;) {
        token t = next_token(B(text), pos);
        if (t.kind == token_kind::end)
            return out;
        if (!out.empty())
            out += ' ';
        out += std::string(kind_name(t.kind)) + ":" + text.substr(t.start, t.end - t.start);
        pos = t.end;
    }
}

} // namespace

TEST(Lexer, TokensOfEachKind)
{
    struct {
        std::string text;
        std::string tokens;
    } cases[] = {
        {"<< /Type /Page >>", "<<:<< name:/Type name:/Page >>:>>"},
        {"<</Type/Page>>", "<<:<< name:/Type name:/Page >>:>>"},
        {"[1 0 R]", "[:[ int:1 int:0 kw:R ]:]"},
        {"(a (b) \\) c)x", "str:(a (b) \\) c) kw:x"},
        {"(unclosed ( string", "str:(unclosed ( string"},
        {"<41 42>>>", "hex:<41 42> >>:>>"},
        {"<4142", "hex:<4142"},
        {"12 -3 +.5 4. 1.2.3 - + 12x", "int:12 int:-3 real:+.5 real:4. kw:1.2.3 kw:- kw:+ kw:12x"},
        {"/A#20B/C /", "name:/A#20B name:/C name:/"},
        {"% a comment >> ]\n/A % another\r1", "name:/A int:1"},
        {"{ } ) >", "other:{ other:} other:) other:>"},
        {"true false null obj endobj", "kw:true kw:false kw:null kw:obj kw:endobj"},
        {std::string("\0\t\n\f\r x", 7), "kw:x"},
        {"\v7", "kw:\v7"}, // vertical tab is no white space
        {"(\\(/Type) /Type", "str:(\\(/Type) name:/Type"},
        {"", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

TEST(Lexer, SpaceSkipsCommentsWhiteSpaceOnlyDoesNot)
{
    std::string t = " % one\n %two\r\n x";
    EXPECT_EQ(skip_space(B(t), 0), static_cast<int64_t>(t.size()) - 1);
    EXPECT_EQ(skip_ws(B(t), 0), 1);
    EXPECT_EQ(skip_space(B("% to the end"), 0), 12);
    EXPECT_EQ(skip_ws(B("ab"), 5), 5) << "a position past the end is returned as it is";
}

TEST(Lexer, NumbersSaturateAndTakeTheirIntegerPart)
{
    struct {
        std::string text;
        bool integer;
        int64_t value;
        double real;
    } cases[] = {
        {"0", true, 0, 0},
        {"-42", true, -42, -42},
        {"+5", true, 5, 5},
        {"90.7", false, 90, 90.7},
        {"-.5", false, 0, -0.5},
        {"612.25", false, 612, 612.25},
        {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0},
        {"18446744073709551618", true, INT64_MAX, 18446744073709551618.0},
        {"-99999999999999999999", true, -INT64_MAX, -99999999999999999999.0},
    };
    for (auto &c : cases) {
        token t = next_token(B(c.text), 0);
        ASSERT_TRUE(is_number(t)) << c.text;
        EXPECT_EQ(t.kind == token_kind::integer, c.integer) << c.text;
        EXPECT_EQ(integer_value(B(c.text), t), c.value) << c.text;
        EXPECT_DOUBLE_EQ(real_value(B(c.text), t), c.real) << c.text;
    }
    std::string huge(10000, '9');
    EXPECT_EQ(integer_value(B(huge), next_token(B(huge), 0)), INT64_MAX);
}

TEST(Lexer, NamesCompareWithEscapesDecoded)
{
    struct {
        std::string text;
        std::string decoded;
        const char *compared;
        bool equal;
    } cases[] = {
        {"/Page", "Page", "Page", true},
        {"/Pag#65", "Page", "Page", true},
        {"/Pages", "Pages", "Page", false},
        {"/A#20B", "A B", "A B", true},
        {"/A#2", "A#2", "A#2", true},    // an escape cut short stays as written
        {"/A#zz", "A#zz", "A#zz", true}, // so does one that is not hexadecimal
        {"/", "", "", true},
    };
    for (auto &c : cases) {
        token t = next_token(B(c.text), 0);
        ASSERT_EQ(t.kind, token_kind::name) << c.text;
        EXPECT_EQ(name_text(B(c.text), t), c.decoded) << c.text;
        EXPECT_EQ(name_is(B(c.text), t, c.compared), c.equal) << c.text;
    }
}

TEST(Lexer, StringBytes)
{
    using namespace std::string_literals;
    struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"(plain)", "plain"},
        {"(a (nested) b)", "a (nested) b"},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "\n\r\t\b\f()\\"},
        {"(\\101\\0601\\7)", "A01\x07"},
        {"(\\0053)", "\x05"
                     "3"},
        {"(\\q)", "q"},
        {"(one\\\ntwo\\\r\nthree)", "onetwothree"},
        {"(a\r\nb\rc\nd)", "a\nb\nc\nd"},
        {"(left open", "left open"},
        {"(\\", ""},
        {"<48 65 6c6C 6f>", "Hello"},
        {"<414>", "A@"},
        {"<4x1>", "A"},
        {"<00ff>", "\x00\xff"s},
    };
    for (const auto &c : cases) {
        token t = next_token(B(c.text), 0);
        EXPECT_EQ(string_bytes(B(c.text), t), c.bytes) << c.text;
    }
}

TEST(Lexer, StringsAreMadeWhole)
{
    struct {
        std::string text;
        const char *whole;
    } cases[] = {
        {"(a (b) c)", "(a (b) c)"},
        {"(a \\) b)", "(a \\) b)"},
        {"(a (b", "(a (b))"},
        {"(ends in \\", "(ends in )"},
        {"(ends in \\\\", "(ends in \\\\)"},
        {"<41 42>", "<41 42>"},
        {"<41 4g2>", "<41 42>"},
        {"<4142", "<4142>"},
        {"<", "<>"},
    };
    for (const auto &c : cases) {
        token t = next_token(B(c.text), 0);
        EXPECT_EQ(whole_string(B(c.text), t), c.whole) << c.text;
    }
}

TEST(Lexer, KeywordCountsOnlyBetweenNonAlphanumerics)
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
        {"xrefs", 0, "xref", false}, {"\xE9obj", 1, "obj", true}, // bytes above 127 are no letters
    };
    for (auto &c : cases)
        EXPECT_EQ(kw_at(B(c.text), c.pos, c.kw), c.expected) << c.text << " at " << c.pos;
    EXPECT_EQ(find_kw(B("endobjx endobj"), 0, "endobj"), 8);
    EXPECT_EQ(find_kw(B("a endobj"), -5, "endobj"), 2) << "a negative start searches from 0";
    EXPECT_EQ(find_kw(B("endobj"), 1, "endobj"), -1);
    EXPECT_EQ(find_kw(B("xstartxref 12"), 0, "startxref"), -1);
}

TEST(Lexer, ObjectHeadersForwardAndBackward)
{
    struct {
        const char *text;
        int64_t start; // -1: no header
        int64_t num;
        int64_t gen;
    } cases[] = {
        {" 12 3 obj", 1, 12, 3},  {" 12 % comment\n3 obj", 1, 12, 3}, {" 12 obj", 1, 12, 0},
        {" 12 3 objx", -1, 0, 0}, {" -12 3 obj", -1, 0, 0},           {" 12 R obj", -1, 0, 0},
    };
    for (auto &c : cases) {
        std::string text = c.text;
        object_header h = header_at(B(text), 1);
        EXPECT_EQ(h.start, c.start) << c.text;
        if (h.found()) {
            EXPECT_EQ(h.num, c.num) << c.text;
            EXPECT_EQ(h.gen, c.gen) << c.text;
            EXPECT_EQ(h.end, static_cast<int64_t>(text.size())) << c.text;
        }
    }
    // Backwards from "obj": two numbers with white space between them; a
    // letter before the number only at the end of "endobj" or "%%EOF".
    struct {
        const char *text;
        int64_t start;
    } back[] = {
        {"x 4 0 obj", 2},    {"endobj4 0 obj", 6}, {"%%EOF4 0 obj", 5},
        {"xobj4 0 obj", -1}, {"4\v0 obj", -1},     {"4 0\nobj", 0},
    };
    for (auto &c : back) {
        std::string text = c.text;
        object_header h = header_before(B(text), static_cast<int64_t>(text.size()) - 3);
        EXPECT_EQ(h.start, c.start) << c.text;
    }
}

TEST(Lexer, EndKeywordsAndStreamDataStart)
{
    std::string t = "endobj5 0 obj endobjx xendobj endstream endstreamx";
    EXPECT_TRUE(endobj_at(B(t), 0));
    EXPECT_FALSE(endobj_at(B(t), 14));
    EXPECT_EQ(find_endobj(B(t), 1), -1);
    EXPECT_EQ(find_endstream(B(t), 0), 30);
    EXPECT_FALSE(endstream_at(B(t), 40));
    struct {
        const char *after; // the bytes after "stream"
        int64_t data;      // where the data begin, from the keyword
    } starts[] = {{"\r\nx", 8}, {"\nx", 7}, {"\rx", 7}, {" \t\nx", 9}, {"x", 7}};
    for (auto &c : starts) {
        std::string s = std::string("stream") + c.after;
        EXPECT_EQ(stream_data_start(B(s), 0), c.data) << c.after;
    }
}
