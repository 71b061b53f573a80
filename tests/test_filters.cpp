// SPDX-License-Identifier: Apache-2.0
#include "codec/filters.h"
#include "read/value.h"

#include "corpus.h"
#include "load_helpers.h"
#include "pdf_fixture.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Statuses by name in failure messages.
static std::ostream &operator<<(std::ostream &os, decode_status s)
{
    switch (s) {
    case decode_status::done:
        return os << "done";
    case decode_status::bad_data:
        return os << "bad_data";
    case decode_status::ended_early:
        return os << "ended_early";
    case decode_status::unsupported:
        return os << "unsupported";
    case decode_status::too_large:
        return os << "too_large";
    case decode_status::over_budget:
        return os << "over_budget";
    }
    return os << "status " << static_cast<int>(s);
}

namespace
{

constexpr auto done = decode_status::done;
constexpr auto bad_data = decode_status::bad_data;
constexpr auto ended_early = decode_status::ended_early;
constexpr auto unsupported = decode_status::unsupported;

// An object beside the stream in a fixture.
struct other_obj {
    long num;
    std::string body;
};

std::string text_of(const buffer &b)
{
    return std::string(as_text(b.view()));
}

// The index of a small file whose object 1 is a stream of dict and data,
// with the other objects beside it.
loaded_doc stream_doc(const std::string &dict, const std::string &data,
                      const std::vector<other_obj> &others = {})
{
    pdf_builder b;
    b.stream(1, dict, data);
    for (const other_obj &o : others)
        b.obj(o.num, o.body);
    return index_text(b.build());
}

// Object 1's dictionary and data; fails the test when it is no stream.
bool read_stream(const loaded_doc &l, value &dict, bytes &data)
{
    const objrec *rec = doc_find(l.d, 1);
    if (!rec || !stream_of(l.d, *rec, dict, data)) {
        ADD_FAILURE() << "object 1 is no stream";
        return false;
    }
    return true;
}

struct decoded {
    bool chain_read = false; // filter_chain took /Filter and /DecodeParms
    decode_status status = unsupported;
    std::string text; // the buffer afterwards, `before` included
};

// Object 1 of a stream fixture read and decoded as the library decodes a
// page's content: its filter chain, then the chain into a buffer that
// holds `before`.
decoded decode(const std::string &dict, const std::string &data,
               const std::vector<other_obj> &others = {}, const std::string &before = "")
{
    loaded_doc l = stream_doc(dict, data, others);
    value v;
    bytes raw;
    decoded d;
    d.text = before;
    if (!read_stream(l, v, raw))
        return d;
    EXPECT_EQ(as_text(raw), data) << dict;
    std::vector<filter_step> steps;
    d.chain_read = filter_chain(l.d, v, steps);
    if (!d.chain_read)
        return d;
    buffer out;
    out.append(before);
    d.status = decode_chain(steps, raw, out);
    d.text = text_of(out);
    return d;
}

// LZW codes for data as PDF writers emit them: a clear code first and
// whenever the table is full, code widths of 9 to 12 bits that grow one code
// early when early_change is 1, and the end code last. (Checked against
// another decoder on data that forces table resets.)
std::string lzw_encode(const std::string &data, int early_change)
{
    std::string out;
    uint32_t bits = 0;
    int nbits = 0;
    auto emit = [&](int code, int width) {
        bits = (bits << width) | code;
        nbits += width;
        while (nbits >= 8) {
            nbits -= 8;
            out += static_cast<char>((bits >> nbits) & 0xff);
        }
    };
    // The decoder defines its first entry only with the second code after a
    // clear, so the width of code m follows from the m - 1 entries it has.
    auto width_for = [&](int m) {
        int next = 258 + std::max(m - 1, 0);
        int width = 9;
        while (width < 12 && next + early_change >= (1 << width))
            ++width;
        return width;
    };
    std::map<std::string, int> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < 256; ++i)
            table[std::string(1, static_cast<char>(i))] = i;
    };
    reset();
    int next = 258;
    int m = 0;
    emit(256, 9);
    std::string w;
    for (char c : data) {
        if (table.count(w + c)) {
            w += c;
            continue;
        }
        emit(table[w], width_for(m++));
        table[w + c] = next++;
        w = c;
        if (next == 4096) {
            emit(256, width_for(m));
            reset();
            next = 258;
            m = 0;
        }
    }
    if (!w.empty())
        emit(table[w], width_for(m++));
    emit(257, width_for(m));
    if (nbits > 0)
        out += static_cast<char>((bits << (8 - nbits)) & 0xff);
    return out;
}

// Varied text whose LZW table fills up several times over.
std::string long_text()
{
    std::string text;
    uint32_t seed = 7;
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1103515245 + 12345;
        text += static_cast<char>('a' + (seed >> 16) % 17);
        if ((seed >> 8) % 5 == 0)
            text += ' ';
    }
    return text;
}

struct text_case {
    const char *dict;
    std::string data;
    decode_status status;
    std::string expected;
};

void expect_cases(const std::vector<text_case> &cases)
{
    for (const text_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dict << " on " << c.data);
        decoded d = decode(c.dict, c.data);
        EXPECT_TRUE(d.chain_read);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.text, c.expected);
    }
}

const char *name_of(filter_kind k)
{
    switch (k) {
    case filter_kind::flate:
        return "Fl";
    case filter_kind::lzw:
        return "LZW";
    case filter_kind::ascii85:
        return "A85";
    case filter_kind::asciihex:
        return "AHx";
    case filter_kind::runlength:
        return "RL";
    case filter_kind::crypt:
        return "Crypt";
    case filter_kind::unsupported:
        break;
    }
    return "?";
}

// The steps as "AHx, Fl Predictor 12 Columns 4": each filter, with the
// parameters that differ from the defaults.
std::string describe(const std::vector<filter_step> &steps)
{
    const decode_params defaults;
    std::string s;
    for (const filter_step &step : steps) {
        s += (s.empty() ? "" : ", ") + std::string(name_of(step.kind));
        const decode_params &p = step.params;
        auto param = [&](const char *key, int64_t v, int64_t fallback) {
            if (v != fallback)
                s += std::string(" ") + key + " " + std::to_string(v);
        };
        param("Predictor", p.predictor, defaults.predictor);
        param("Colors", p.colors, defaults.colors);
        param("BitsPerComponent", p.bits_per_component, defaults.bits_per_component);
        param("Columns", p.columns, defaults.columns);
        param("EarlyChange", p.early_change, defaults.early_change);
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading the chain: /Filter and /DecodeParms, direct or indirect.

TEST(FilterChain, Steps)
{
    const std::string params = "<< /Predictor 12 /Columns 4 >>";
    struct {
        const char *name;
        std::string dict;
        std::vector<other_obj> others;
        std::string steps;
    } cases[] = {
        {"no filter", "<< /Type /XObject >>", {}, ""},
        {"null", "<< /Filter null >>", {}, ""},
        {"empty array", "<< /Filter [] >>", {}, ""},
        {"a name", "<< /Filter /FlateDecode >>", {}, "Fl"},
        {"every filter",
         "<< /Filter [/FlateDecode /LZWDecode /ASCII85Decode /ASCIIHexDecode "
         "/RunLengthDecode /DCTDecode] >>",
         {},
         "Fl, LZW, A85, AHx, RL, ?"},
        {"abbreviations",
         "<< /Filter [/Fl /LZW /A85 /AHx /RL /DCT] >>",
         {},
         "Fl, LZW, A85, AHx, RL, ?"},
        {"escaped name", "<< /Filter /Fl#61teDecode >>", {}, "Fl"},
        {"indirect array", "<< /Filter 9 0 R >>", {{9, "[/FlateDecode]"}}, "Fl"},
        {"indirect name", "<< /Filter 9 0 R >>", {{9, "/ASCIIHexDecode"}}, "AHx"},
        {"indirect array item", "<< /Filter [/AHx 9 0 R] >>", {{9, "/FlateDecode"}}, "AHx, Fl"},
        // A reference to a missing object stands for null.
        {"reference to nothing", "<< /Filter 9 0 R >>", {}, ""},
        // One dictionary serves every filter; an array gives its items to
        // the filters in order, null or anything but a dictionary for none.
        {"one dictionary",
         "<< /Filter [/AHx /Fl] /DecodeParms " + params + " >>",
         {},
         "AHx Predictor 12 Columns 4, Fl Predictor 12 Columns 4"},
        {"array of params",
         "<< /Filter [/AHx /Fl] /DecodeParms [null " + params + "] >>",
         {},
         "AHx, Fl Predictor 12 Columns 4"},
        {"predictor of the first filter",
         "<< /Filter [/Fl /AHx] /DecodeParms [" + params + "] >>",
         {},
         "Fl Predictor 12 Columns 4, AHx"},
        // A /Crypt filter is undone by decryption, before the chain.
        {"a crypt filter first",
         "<< /Filter [/Crypt /Fl] /DecodeParms [<< /Name /Identity >> " + params + "] >>",
         {},
         "Fl Predictor 12 Columns 4"},
        {"more params than filters",
         "<< /Filter /Fl /DecodeParms [null " + params + "] >>",
         {},
         "Fl"},
        {"a number among the params",
         "<< /Filter [/AHx /Fl] /DecodeParms [5 " + params + "] >>",
         {},
         "AHx, Fl Predictor 12 Columns 4"},
        {"indirect dictionary",
         "<< /Filter /Fl /DecodeParms 9 0 R >>",
         {{9, params}},
         "Fl Predictor 12 Columns 4"},
        {"indirect array of params",
         "<< /Filter [/AHx /Fl] /DecodeParms 9 0 R >>",
         {{9, "[null 8 0 R]"}, {8, params}},
         "AHx, Fl Predictor 12 Columns 4"},
        {"indirect params in an array",
         "<< /Filter [/AHx /Fl] /DecodeParms [null 8 0 R] >>",
         {{8, params}},
         "AHx, Fl Predictor 12 Columns 4"},
        {"params referring to nothing",
         "<< /Filter [/AHx /Fl] /DecodeParms [null 8 0 R] >>",
         {},
         "AHx, Fl"},
        {"indirect parameter values",
         "<< /Filter /Fl /DecodeParms << /Predictor 7 0 R /Columns 4 >> >>",
         {{7, "15"}},
         "Fl Predictor 15 Columns 4"},
        {"every parameter",
         "<< /Filter /LZW /DecodeParms << /Predictor 2 /Colors 3 "
         "/BitsPerComponent 16 /Columns 9 /EarlyChange 0 >> >>",
         {},
         "LZW Predictor 2 Colors 3 BitsPerComponent 16 Columns 9 EarlyChange 0"},
        {"negative and real parameters",
         "<< /Filter /Fl /DecodeParms << /Predictor -12 /Columns 4.0 >> >>",
         {},
         "Fl Columns 4"},
        // Only the stream dictionary's own entries count.
        {"nested /Filter", "<< /Extra << /Filter /ASCIIHexDecode >> >>", {}, ""},
        {"/Filter in a string", "<< /Note (/Filter /AHx) >>", {}, ""},
        {"/Filter in a comment", "<< % /Filter /AHx\n/Type /XObject >>", {}, ""},
        {"nested /DecodeParms", "<< /Filter /Fl /X << /DecodeParms " + params + " >> >>", {}, "Fl"},
        {"nested /Predictor",
         "<< /Filter /Fl /DecodeParms << /X << /Predictor 12 >> >> >>",
         {},
         "Fl"},
        {"the first of two entries", "<< /Filter /AHx /Filter /Fl >>", {}, "AHx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loaded_doc l = stream_doc(c.dict, "data", c.others);
        value dict;
        bytes data;
        if (!read_stream(l, dict, data))
            continue;
        // Steps left from an earlier stream are replaced.
        std::vector<filter_step> steps = {{filter_kind::lzw, {}}};
        EXPECT_TRUE(filter_chain(l.d, dict, steps));
        EXPECT_EQ(describe(steps), c.steps);
    }
}

TEST(FilterChain, Unreadable)
{
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += " /AHx";
    struct {
        const char *name;
        std::string dict;
        std::vector<other_obj> others;
    } cases[] = {
        {"a string", "<< /Filter (AHx) >>", {}},
        {"a number", "<< /Filter 5 >>", {}},
        {"a dictionary", "<< /Filter << /AHx 1 >> >>", {}},
        {"a string in the array", "<< /Filter [/AHx (Fl)] >>", {}},
        {"null in the array", "<< /Filter [/AHx null] >>", {}},
        {"a reference to nothing in the array", "<< /Filter [/AHx 5 0 R] >>", {}},
        {"a reference to a string", "<< /Filter 5 0 R >>", {{5, "(AHx)"}}},
        {"an array in the array", "<< /Filter [[/AHx]] >>", {}},
        {"more than 32 filters", "<< /Filter [" + many + "] >>", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loaded_doc l = stream_doc(c.dict, "41>", c.others);
        value dict;
        bytes data;
        if (!read_stream(l, dict, data))
            continue;
        std::vector<filter_step> steps;
        EXPECT_FALSE(filter_chain(l.d, dict, steps));
    }
    // An array that the dictionary's end cuts off, written as it stands (the
    // builder would add /Length inside the array): no chain, whether the
    // object counts as a stream or not.
    pdf_builder b;
    b.obj(1, "<< /Length 3 /Filter [/AHx >>\nstream\n41>\nendstream");
    loaded_doc unclosed = index_text(b.build());
    const objrec *rec = doc_find(unclosed.d, 1);
    value dict;
    bytes data;
    std::vector<filter_step> steps;
    if (rec && stream_of(unclosed.d, *rec, dict, data)) {
        EXPECT_FALSE(filter_chain(unclosed.d, dict, steps)) << "unclosed array";
    }
    // 32 filters are still read and decoded.
    std::string rl;
    for (int i = 0; i < 32; ++i)
        rl += " /RL";
    decoded d = decode("<< /Filter [" + rl + "] >>", std::string("\x00\x80", 2));
    EXPECT_TRUE(d.chain_read);
    EXPECT_EQ(d.status, done);
    EXPECT_EQ(d.text, "");
}

// The /Crypt filters the chain leaves out, as decryption reads them: the
// first filter's /Name (Identity without one), and any after another
// filter, also where a later entry breaks /Filter.
TEST(FilterChain, CryptFilters)
{
    struct {
        const char *dict;
        bool read, first, misplaced;
        const char *name;
    } cases[] = {
        {"<< /Filter /AHx >>", true, false, false, ""},
        {"<< /Filter /Crypt >>", true, true, false, "Identity"},
        {"<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", true, true, false, "StdCF"},
        {"<< /Filter [/Crypt /AHx] /DecodeParms [<< /Name /StdCF >> null] >>", true, true, false,
         "StdCF"},
        {"<< /Filter [/Crypt] /DecodeParms [5 0 R] >>", true, true, false, "Own"},
        {"<< /Filter [/AHx /Crypt] /DecodeParms [null << /Name /StdCF >>] >>", true, false, true,
         "StdCF"},
        {"<< /Filter [/Crypt /Crypt] >>", true, true, true, "Identity"},
        {"<< /Filter [/Crypt (AHx)] /DecodeParms [<< /Name /StdCF >>] >>", false, true, false,
         "StdCF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        loaded_doc l = stream_doc(c.dict, "41>", {{5, "<< /Name /Own >>"}});
        value dict;
        bytes data;
        if (!read_stream(l, dict, data))
            continue;
        std::vector<filter_step> steps;
        stream_crypt crypt;
        EXPECT_EQ(filter_chain(l.d, dict, steps, crypt), c.read);
        EXPECT_EQ(crypt.first, c.first);
        EXPECT_EQ(crypt.misplaced, c.misplaced);
        if (c.first || c.misplaced) {
            EXPECT_EQ(crypt.name, c.name);
        }
        for (const filter_step &s : steps)
            EXPECT_NE(s.kind, filter_kind::crypt);
    }
}

// ---------------------------------------------------------------------------
// The decoders.

TEST(Filters, AsciiHex)
{
    expect_cases({
        {"<< /Filter /ASCIIHexDecode >>", "48656C6C6F>", done, "Hello"},
        {"<< /Filter /ASCIIHexDecode >>", " 48 65\n6c\t6C\r6f\f>", done, "Hello"},
        {"<< /Filter /ASCIIHexDecode >>", "414>", done, "A@"},
        {"<< /Filter /ASCIIHexDecode >>", "4142", done, "AB"},
        {"<< /Filter /ASCIIHexDecode >>", "41>4243", done, "A"},
        {"<< /Filter /ASCIIHexDecode >>", ">", done, ""},
        {"<< /Filter /ASCIIHexDecode >>", "41x42>", bad_data, "A"},
    });
}

TEST(Filters, Ascii85)
{
    expect_cases({
        {"<< /Filter /ASCII85Decode >>", "87cURD_*#TDfTZ)+T~>", done, "Hello, world!"},
        {"<< /Filter /ASCII85Decode >>", "87cUR D_*#\nTDfTZ\r)+T ~>", done, "Hello, world!"},
        {"<< /Filter /ASCII85Decode >>", "9jqo^", done, "Man "},
        {"<< /Filter /ASCII85Decode >>", "9jn~>", done, "Ma"},
        {"<< /Filter /ASCII85Decode >>", "9`~>", done, "M"},
        {"<< /Filter /ASCII85Decode >>", "z@:E^~>", done, std::string(4, '\0') + "abc"},
        {"<< /Filter /ASCII85Decode >>", "zz~>", done, std::string(8, '\0')},
        {"<< /Filter /ASCII85Decode >>", "!!!!!~>", done, std::string(4, '\0')},
        // A final group of one digit gives no byte; data after ~> is ignored.
        {"<< /Filter /ASCII85Decode >>", "9jqo^B~>", done, "Man "},
        {"<< /Filter /ASCII85Decode >>", "9jqo^~>9jqo^", done, "Man "},
        // A group above 2^32 - 1 ends the data; a character outside the
        // digits ends it as "~>" would, the group before it decoded.
        {"<< /Filter /ASCII85Decode >>", "9jqo^uuuuu9jqo^~>", bad_data, "Man "},
        {"<< /Filter /ASCII85Decode >>", "9jqo^9j{qo^~>", bad_data, "Man M"},
        {"<< /Filter /ASCII85Decode >>", "~>", done, ""},
    });
}

TEST(Filters, RunLength)
{
    expect_cases({
        {"<< /Filter /RunLengthDecode >>",
         "\x02"
         "abc\xFD"
         "x\x80",
         done, "abcxxxx"},
        {"<< /Filter /RunLengthDecode >>",
         std::string("\x00"
                     "a\x81"
                     "b",
                     4),
         done, "a" + std::string(128, 'b')},
        {"<< /Filter /RunLengthDecode >>",
         "\x7F" + std::string(128, 'c') +
             "\x80"
             "\x01"
             "zz",
         done, std::string(128, 'c')},
        // Cut off in a literal run or before a repeated byte.
        {"<< /Filter /RunLengthDecode >>",
         "\x05"
         "ab",
         done, "ab"},
        {"<< /Filter /RunLengthDecode >>",
         std::string("\x00"
                     "a\xFE",
                     3),
         done, "a"},
        {"<< /Filter /RunLengthDecode >>", "\x80", done, ""},
    });
}

TEST(Filters, LzwKnownCodes)
{
    // Codes 256 45 258 258 65 259 66 257 in 9 bits.
    expect_cases({
        {"<< /Filter /LZWDecode >>", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", done, "-----A---B"},
        {"<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>",
         "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", done, "-----A---B"},
        // Without the end code, and with nothing after the clear code.
        {"<< /Filter /LZWDecode >>", "\x80\x0B\x60\x50\x22\x0C\x0C\x84", done, "-----A---B"},
        {"<< /Filter /LZWDecode >>", std::string("\x80\x00", 2), done, ""},
    });
}

TEST(Filters, LzwWidthGrowthAndTableResets)
{
    std::string text = long_text();
    for (int early : {0, 1}) {
        std::string codes = lzw_encode(text, early);
        std::string dict = "<< /Filter /LZWDecode /DecodeParms << /EarlyChange " +
                           std::to_string(early) + " >> >>";
        decoded right = decode(dict, codes);
        EXPECT_EQ(right.status, done);
        EXPECT_EQ(right.text, text) << "EarlyChange " << early;
        std::string other = "<< /Filter /LZWDecode /DecodeParms << /EarlyChange " +
                            std::to_string(1 - early) + " >> >>";
        EXPECT_NE(decode(other, codes).text, text) << "EarlyChange " << early;
    }
    EXPECT_EQ(decode("<< /Filter /LZWDecode >>", lzw_encode(text, 1)).text, text);
}

TEST(Filters, LzwCodeSequences)
{
    // 9-bit codes, packed high bit first.
    auto pack = [](std::initializer_list<int> codes) {
        std::string out;
        uint32_t bits = 0;
        int nbits = 0;
        for (int code : codes) {
            bits = (bits << 9) | code;
            for (nbits += 9; nbits >= 8; nbits -= 8)
                out += static_cast<char>((bits >> (nbits - 8)) & 0xff);
        }
        if (nbits > 0)
            out += static_cast<char>((bits << (8 - nbits)) & 0xff);
        return out;
    };
    struct {
        std::string codes;
        decode_status status;
        std::string expected;
    } cases[] = {
        // The code being defined stands for the previous string plus its
        // own first byte.
        {pack({65, 66, 259, 257}), done, "ABBB"},
        // A code not yet defined ends the data, also right after a clear.
        {pack({256, 65, 300, 66}), bad_data, "A"},
        {pack({256, 258, 65}), bad_data, ""},
        {pack({65, 256, 259, 66}), bad_data, "A"},
    };
    for (const auto &c : cases) {
        decoded d = decode("<< /Filter /LZWDecode >>", c.codes);
        EXPECT_EQ(d.status, c.status) << c.expected;
        EXPECT_EQ(d.text, c.expected);
    }
}

TEST(Filters, Predictors)
{
    // Rows and results as another decoder gives them.
    struct {
        const char *params;
        const char *rows;
        const char *expected;
    } cases[] = {
        // None, Sub, Up, Average and Paeth rows of one 8-bit component.
        {"/Predictor 15 /Columns 4", "00010203040101010101021010101003020406080405ff0580",
         "0102030401020304111213140a12181e0f111d9e"},
        // Paeth with up and upper-left equally near: up wins.
        {"/Predictor 14 /Columns 4", "00000a1e280400f60100", "000a1e2800001f28"},
        // Three components: the left neighbour is a whole pixel back.
        {"/Predictor 12 /Colors 3 /Columns 2", "010a141e01020304050505fbfbfb03101010202020",
         "0a141e0b16210f19230a141e171c2130383f"},
        {"/Predictor 11 /Colors 2 /BitsPerComponent 16 /Columns 2",
         "011234567801010101021111111111111111", "1234567813355779234567892446688a"},
        {"/Predictor 10 /BitsPerComponent 1 /Columns 10", "0180ff0280ff010f01", "807f007e0f10"},
        {"/Predictor 2 /Colors 3 /Columns 2", "0a141e010203ff0001010101010203040506",
         "0a141e0b1621ff0001000102010203050709"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        std::string dict =
            std::string("<< /Filter /FlateDecode /DecodeParms << ") + c.params + " >> >>";
        decoded d = decode(dict, zlib_compress(from_hex(c.rows)));
        EXPECT_EQ(d.status, done);
        EXPECT_EQ(d.text, from_hex(c.expected));
        std::string lzw_dict =
            std::string("<< /Filter /LZWDecode /DecodeParms << ") + c.params + " >> >>";
        decoded lzw = decode(lzw_dict, lzw_encode(from_hex(c.rows), 1));
        EXPECT_EQ(lzw.status, done);
        EXPECT_EQ(lzw.text, from_hex(c.expected));
    }
}

TEST(Filters, PredictorEdgeRows)
{
    // A short last row is decoded as far as it goes; an unknown row type
    // ends the data.
    std::string dict = "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>";
    decoded short_row = decode(dict, zlib_compress(from_hex("00010203"
                                                            "0201")));
    EXPECT_EQ(short_row.status, done);
    EXPECT_EQ(short_row.text, from_hex("01020302"));
    decoded unknown_type = decode(dict, zlib_compress(from_hex("00010203"
                                                               "05010101"
                                                               "00010101")));
    EXPECT_EQ(unknown_type.status, bad_data);
    EXPECT_EQ(unknown_type.text, from_hex("010203"));
    std::string tiff = "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >> >>";
    decoded tiff_short = decode(tiff, zlib_compress(from_hex("0101010101")));
    EXPECT_EQ(tiff_short.status, done);
    EXPECT_EQ(tiff_short.text, from_hex("0102030401"));
}

TEST(Filters, UnsupportedPredictorParameters)
{
    for (const char *params :
         {"/Predictor 3", "/Predictor 16 /Columns 2", "/Predictor 12 /BitsPerComponent 3",
          "/Predictor 2 /BitsPerComponent 16", "/Predictor 12 /Columns 0",
          "/Predictor 12 /Colors 0", "/Predictor 12 /Colors 257",
          "/Predictor 12 /Colors 4 /Columns 4194305", "/Predictor 2 /Columns 16777217"}) {
        SCOPED_TRACE(params);
        std::string dict =
            std::string("<< /Filter /FlateDecode /DecodeParms << ") + params + " >> >>";
        decoded d = decode(dict, zlib_compress("0123456789"), {}, "kept");
        EXPECT_TRUE(d.chain_read);
        EXPECT_EQ(d.status, unsupported);
        EXPECT_EQ(d.text, "kept");
    }
    // Predictor 1 and a missing one leave the data as it is.
    decoded d = decode("<< /Filter /FlateDecode /DecodeParms << /Predictor 1 /Columns 5 >> >>",
                       zlib_compress("0123456789"));
    EXPECT_EQ(d.status, done);
    EXPECT_EQ(d.text, "0123456789");
}

TEST(Filters, Chains)
{
    std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n";
    std::string flate = zlib_compress(content);
    std::string a85 = to_ascii85(flate);
    expect_cases({
        {"<< /Filter [/ASCII85Decode /FlateDecode] /Type /XObject >>", a85, done, content},
        {"<< /Filter [ /A85 /Fl ] >>", a85, done, content},
        {"<< /Subtype /Form /Filter [/ASCIIHexDecode /RunLengthDecode] >>", "02616263FD78 80>",
         done, "abcxxxx"},
        {"<< /Filter [/AHx /AHx] >>", "34313432>", done, "AB"},
        {"<< /Filter [/ASCIIHexDecode/FlateDecode] >>", to_hex(flate) + ">", done, content},
        {"<< /Filter [] >>", "as it is", done, "as it is"},
        {"<< /Length 8 >>", "as it is", done, "as it is"},
        {"<< /Filter null >>", "as it is", done, "as it is"},
    });
}

TEST(Filters, AbbreviatedNames)
{
    std::string text = "q 1 0 0 1 0 0 cm Q";
    expect_cases({
        {"<< /Filter /Fl >>", zlib_compress(text), done, text},
        {"<< /Filter /LZW >>", lzw_encode(text, 1), done, text},
        {"<< /Filter /A85 >>", "9jqo^~>", done, "Man "},
        {"<< /Filter /AHx >>", "4d616e>", done, "Man"},
        {"<< /Filter /RL >>", "\x02Man\x80", done, "Man"},
        {"<< /Filter /Fl#61teDecode >>", zlib_compress(text), done, text},
    });
}

// The parameters that filter_chain reads reach the decoders: predictors
// where the params say, through references, on the last filter or an
// earlier one.
TEST(Filters, DecodeParmsForms)
{
    std::string rows = from_hex("0201010101");
    std::string hex = to_hex(zlib_compress(rows)) + ">";
    std::string params = "<< /Predictor 12 /Columns 4 >>";
    struct {
        std::string dict;
        std::vector<other_obj> others;
        std::string expected;
    } cases[] = {
        {"<< /Filter [/AHx /Fl] /DecodeParms [null " + params + "] >>", {}, from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms [8 0 R " + params + "] >>", {}, from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms " + params + " >>", {}, from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms [null] >>", {}, rows},
        {"<< /Filter [/AHx /Fl] /DecodeParms 9 0 R >>", {}, rows},
        {"<< /Filter [/AHx /Fl] /DecodeParms [" + params + "] >>", {}, rows},
        // References followed.
        {"<< /Filter [/AHx /Fl] /DecodeParms 9 0 R >>", {{9, params}}, from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms 9 0 R >>",
         {{9, "[null " + params + "]"}},
         from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms [null 8 0 R] >>", {{8, params}}, from_hex("01010101")},
        {"<< /Filter 9 0 R /DecodeParms [null " + params + "] >>",
         {{9, "[/AHx /Fl]"}},
         from_hex("01010101")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        decoded d = decode(c.dict, hex, c.others);
        EXPECT_TRUE(d.chain_read);
        EXPECT_EQ(d.status, done);
        EXPECT_EQ(d.text, c.expected);
    }
    // An indirect /Filter naming [/FlateDecode], and a predictor on the
    // first of two filters: Up rows of the hex text the second one reads.
    std::string text = "q 1 0 0 1 0 0 cm Q";
    decoded indirect = decode("<< /Filter 9 0 R >>", zlib_compress(text), {{9, "[/FlateDecode]"}});
    EXPECT_EQ(indirect.status, done);
    EXPECT_EQ(indirect.text, text);
    std::string hex_text = to_hex(text) + ">";
    std::string up_rows = "\x02" + hex_text;
    decoded first = decode("<< /Filter [/Fl /AHx] /DecodeParms [<< /Predictor 12 /Columns " +
                               std::to_string(hex_text.size()) + " >>] >>",
                           zlib_compress(up_rows));
    EXPECT_EQ(first.status, done);
    EXPECT_EQ(first.text, text);
}

TEST(Filters, UnsupportedFilterLeavesTheBuffer)
{
    for (const char *dict :
         {"<< /Filter /DCTDecode >>", "<< /Filter /JBIG2Decode >>", "<< /Filter /JPXDecode >>",
          "<< /Filter /CCITTFaxDecode >>", "<< /Filter /Unknown >>",
          "<< /Filter [/AHx /DCTDecode] >>", "<< /Filter [/DCT] >>", "<< /Filter [/DCT /AHx] >>",
          "<< /Filter 5 0 R >>"}) {
        SCOPED_TRACE(dict);
        decoded d = decode(dict, "41>", {{5, "/DCTDecode"}}, "kept");
        EXPECT_TRUE(d.chain_read);
        EXPECT_EQ(d.status, unsupported);
        EXPECT_EQ(d.text, "kept");
    }
}

// What decode_chain reports and leaves in a buffer that already holds text.
TEST(Filters, ChainStatuses)
{
    // Two stored blocks, the second cut: the first one decodes.
    std::string first_block(65535, 's');
    std::string two_blocks = zlib_stored(first_block + "second block");
    std::string cut_in_second = two_blocks.substr(0, two_blocks.size() - 8);
    // Stored "ab", then a block of the reserved type.
    std::string stored_then_bad = from_hex("7801000200fdff616207");
    // Stored "4142", then a final stored block cut after its "4": the odd
    // digit at the end reads as followed by 0.
    std::string hex_then_cut = from_hex("7801000400fbff34313432010200fdff34");
    // Stored "41x4", then a final stored block cut inside its data.
    std::string bad_hex_then_cut = from_hex("7801000400fbff34317834010100feff");
    struct {
        const char *name;
        const char *dict;
        std::string data;
        decode_status status;
        std::string after; // what follows "kept"
    } cases[] = {
        {"done", "<< /Filter /AHx >>", "5120>", done, "Q "},
        {"no filter", "<< >>", "as it is", done, "as it is"},
        {"bad ASCIIHex after output", "<< /Filter /AHx >>", "41x42>", bad_data, "A"},
        {"bad Flate after output", "<< /Filter /Fl >>", stored_then_bad, bad_data, "ab"},
        {"bad zlib header", "<< /Filter /Fl >>", "not zlib data", bad_data, ""},
        {"one byte", "<< /Filter /Fl >>", "x", bad_data, ""},
        {"no data", "<< /Filter /Fl >>", "", bad_data, ""},
        {"bad data in an earlier filter", "<< /Filter [/AHx /AHx] >>", "3431x>", bad_data, "A"},
        {"Flate cut inside a block", "<< /Filter /Fl >>", cut_in_second, ended_early,
         first_block + "second b"},
        // The filters after one that ended early decode what it gave.
        {"cut in an earlier filter", "<< /Filter [/Fl /AHx] >>", hex_then_cut, ended_early, "AB@"},
        {"ended early, then bad data", "<< /Filter [/Fl /AHx] >>", bad_hex_then_cut, ended_early,
         "A"},
        {"unsupported", "<< /Filter /DCT >>", "41>", unsupported, ""},
        {"unsupported after a good filter", "<< /Filter [/AHx /DCT] >>", "41>", unsupported, ""},
        {"unsupported after bad data", "<< /Filter [/AHx /DCT] >>", "4x>", unsupported, ""},
        {"unsupported predictor after a cut",
         "<< /Filter [/Fl /AHx] /DecodeParms [<< /Predictor 3 >>] >>", hex_then_cut, unsupported,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoded d = decode(c.dict, c.data, {}, "kept");
        EXPECT_TRUE(d.chain_read);
        EXPECT_EQ(d.status, c.status);
        EXPECT_TRUE(d.text == "kept" + c.after) << d.text.size() << " bytes";
    }
    // Without the Adler-32 trailer the data is all there.
    std::string text(5000, 'x');
    std::string flate = zlib_compress(text);
    decoded d = decode("<< /Filter /FlateDecode >>", flate.substr(0, flate.size() - 4));
    EXPECT_EQ(d.status, done);
    EXPECT_EQ(d.text, text);
}

TEST(Filters, AppendsAfterWhatTheBufferHolds)
{
    std::vector<filter_step> steps = {{filter_kind::asciihex, {}}};
    buffer out;
    out.append(std::string_view("q "));
    EXPECT_EQ(decode_chain(steps, as_bytes("5120>"), out), done);
    EXPECT_EQ(text_of(out), "q Q ");
    // No steps append the data as they are.
    EXPECT_EQ(decode_chain({}, as_bytes("0 g"), out), done);
    EXPECT_EQ(text_of(out), "q Q 0 g");
}

// The budget is charged with every stage's output, across calls, and a
// stage that would pass it stops the chain with out as it was.
TEST(Filters, BudgetCountsEveryStageAndEveryCall)
{
    std::string spaces(100000, ' ');
    std::string once = zlib_compress(spaces), twice = zlib_compress(once);
    std::vector<filter_step> one = {{filter_kind::flate, {}}};
    std::vector<filter_step> two = {{filter_kind::flate, {}}, {filter_kind::flate, {}}};
    std::vector<filter_step> hex_then_flate = {{filter_kind::asciihex, {}},
                                               {filter_kind::flate, {}}};
    std::string hex;
    for (unsigned char c : once) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    struct {
        const char *name;
        const std::vector<filter_step> &steps;
        std::string data;
        uint64_t first_stages; // what the stages before the last produce
    } cases[] = {
        {"one stage", one, once, 0},
        {"two stages", two, twice, once.size()},
        {"a stage that is not Flate", hex_then_flate, hex, once.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t exact = c.first_stages + spaces.size();
        decode_budget fits{exact};
        buffer out;
        out.append(std::string_view("kept"));
        EXPECT_EQ(decode_chain(c.steps, as_bytes(c.data), out, fits), done);
        EXPECT_EQ(fits.used, exact);
        EXPECT_EQ(out.size(), 4 + spaces.size());
        // The same stream again finds the budget spent.
        EXPECT_EQ(decode_chain(c.steps, as_bytes(c.data), out, fits), decode_status::over_budget);
        EXPECT_EQ(out.size(), 4 + spaces.size());
        decode_budget short_by_one{exact - 1};
        out.truncate(4);
        EXPECT_EQ(decode_chain(c.steps, as_bytes(c.data), out, short_by_one),
                  decode_status::over_budget);
        EXPECT_EQ(text_of(out), "kept");
        EXPECT_EQ(short_by_one.used, short_by_one.limit) << "the work done is spent";
        // A budget that keeps prefixes gives the decoded data up to it (a
        // Flate copy that does not fit is left out whole).
        decode_budget prefix{c.first_stages + 1000, 0, true};
        out.truncate(4);
        EXPECT_EQ(decode_chain(c.steps, as_bytes(c.data), out, prefix), decode_status::over_budget);
        std::string got = text_of(out);
        EXPECT_LE(got.size(), 4u + 1000);
        EXPECT_GT(got.size(), 4u + 1000 - 258);
        EXPECT_EQ(got, "kept" + spaces.substr(0, got.size() - 4));
    }
    EXPECT_EQ(decoded_budget_for(1000), uint64_t{1} << 30);
    EXPECT_EQ(decoded_budget_for(uint64_t{16} << 20), uint64_t{4} << 30);
}

TEST(Filters, FlateOutputFarLargerThanInput)
{
    std::string content;
    for (int i = 0; content.size() < 100000; ++i)
        content += "0 0 m " + std::to_string(i % 50) + " 10 l S\n";
    std::string flate = zlib_compress(content);
    ASSERT_LT(flate.size(), 1500u);
    decoded d = decode("<< /Filter /FlateDecode >>", flate);
    EXPECT_EQ(d.status, done);
    EXPECT_EQ(d.text, content);
    // A highly repetitive page, about a thousand times its compressed size.
    std::string spaces(4000000, ' ');
    d = decode("<< /Filter /FlateDecode >>", zlib_compress(spaces));
    EXPECT_EQ(d.status, done);
    EXPECT_EQ(d.text.size(), spaces.size());
    EXPECT_EQ(d.text.find_first_not_of(' '), std::string::npos);
}

// inflate_append: whatever output a stream needs, from a few bytes to a
// thousand times its size, it appends whole after what the buffer holds,
// also into a buffer that has spare room from earlier use.
TEST(Filters, InflateAppend)
{
    std::string mixed;
    for (int i = 0; mixed.size() < 300000; ++i)
        mixed +=
            "BT /F1 " + std::to_string(i % 97) + " Tf (" + std::to_string(i * 7919) + ") Tj ET\n";
    const std::string outputs[] = {"", "q", mixed, std::string(50000, 'x'),
                                   std::string(3000000, 'y')};
    for (const std::string &o : outputs) {
        SCOPED_TRACE(testing::Message() << o.size() << " bytes");
        std::string z = zlib_compress(o);
        buffer fresh;
        fresh.append(std::string_view("head "));
        EXPECT_EQ(inflate_append(as_bytes(z), fresh), done);
        EXPECT_TRUE(text_of(fresh) == "head " + o);
        buffer used;
        used.reserve_more(8 << 20);
        used.append(std::string_view("head "));
        EXPECT_EQ(inflate_append(as_bytes(z), used), done);
        EXPECT_TRUE(text_of(used) == "head " + o);
    }
    // A stream that stops keeps what decoded; a bad header adds nothing.
    std::string z = zlib_compress(mixed);
    buffer out;
    out.append(std::string_view("head "));
    EXPECT_EQ(inflate_append(as_bytes(z.substr(0, z.size() / 2)), out), ended_early);
    std::string got = text_of(out);
    EXPECT_GT(got.size(), 5u);
    EXPECT_TRUE(got.size() < mixed.size() + 5 &&
                ("head " + mixed).compare(0, got.size(), got) == 0);
    out.truncate(5);
    EXPECT_EQ(inflate_append(as_bytes("not zlib data"), out), bad_data);
    EXPECT_EQ(text_of(out), "head ");
}

TEST(Filters, FlateAppendsToAReusedBuffer)
{
    // The writer decodes every page into one buffer: text already there
    // stays in front, a stream that stops early keeps what decoded behind
    // it, and a predictor takes the general path and appends the same way.
    std::vector<filter_step> flate = {{filter_kind::flate, {}}};
    buffer out;
    out.append(std::string_view("head "));
    std::string many(50000, 'x');
    ASSERT_EQ(decode_chain(flate, as_bytes(zlib_compress(many)), out), done);
    std::string cut = zlib_stored("tail of the page").substr(0, 14);
    EXPECT_EQ(decode_chain(flate, as_bytes(cut), out), ended_early);
    EXPECT_EQ(text_of(out), "head " + many + "tail of");
    std::vector<filter_step> predicted = {{filter_kind::flate, {.predictor = 12, .columns = 2}}};
    std::string rows =
        zlib_compress(std::string("\x02\x01\x01", 3) + std::string("\x02\x01\x01", 3));
    ASSERT_EQ(decode_chain(predicted, as_bytes(rows), out), done);
    EXPECT_EQ(text_of(out), "head " + many + "tail of\x01\x01\x02\x02");
}

TEST(Filters, GarbageNeverReadsOutOfBounds)
{
    // Arbitrary bytes through every filter and a few chains: any status is
    // fine, as long as it comes back and an unsupported chain leaves the
    // buffer (the sanitizer build checks the rest).
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<char>(seed >> 16);
    };
    using k = filter_kind;
    const std::vector<filter_step> chains[] = {
        {{k::lzw, {}}},
        {{k::lzw, {.predictor = 15, .columns = 7, .early_change = 0}}},
        {{k::flate, {.predictor = 2, .colors = 3, .columns = 5}}},
        {{k::ascii85, {}}},
        {{k::asciihex, {}}},
        {{k::runlength, {}}},
        {{k::flate, {}}},
        {{k::runlength, {}}, {k::lzw, {}}},
        {{k::asciihex, {}}, {k::runlength, {}}},
    };
    for (int round = 0; round < 200; ++round) {
        std::string data(1 + round * 7, '\0');
        for (char &c : data)
            c = next();
        for (const std::vector<filter_step> &steps : chains) {
            buffer out;
            out.append(std::string_view("kept"));
            decode_status s = decode_chain(steps, as_bytes(data), out);
            EXPECT_TRUE(s == done || s == bad_data || s == ended_early || s == unsupported);
            EXPECT_EQ(text_of(out).substr(0, 4), "kept");
            if (s == unsupported) {
                EXPECT_EQ(out.size(), 4u);
            }
        }
    }
}

// Each page content stream of the corpus's filtered documents, decoded here
// and by qpdf.

TEST(CorpusFilters, PageContentMatchesQpdf)
{
    std::vector<manifest_row> rows = read_manifest();
    std::string ignored;
    if (rows.empty() || run_capture("qpdf --version 2>/dev/null", ignored) != 0)
        GTEST_SKIP() << "no corpus at " << corpus_dir << " or no qpdf";
    int compared = 0;
    for (const manifest_row &row : rows) {
        if (row.encrypted != "no" || row.qpdf_check == "errors")
            continue;
        if (row.features.find("filter-") == std::string::npos &&
            row.features.find("flate-predictor") == std::string::npos)
            continue;
        // A stress file whose /Colors (2^29 + 1) we refuse and qpdf turns
        // into one NUL byte.
        if (row.file == "table-flate-predictor-content-qpdf.pdf")
            continue;
        std::string file = corpus_dir + "/" + row.file;
        std::string pages;
        run_capture("qpdf --show-pages '" + file + "' 2>/dev/null", pages);
        std::set<long> streams;
        std::stringstream page_lines(pages);
        for (std::string l; std::getline(page_lines, l) && streams.size() < 40;) {
            if (l.rfind("    ", 0) == 0)
                streams.insert(std::stol(l));
        }
        loaded_doc l = index_text(read_file(file));
        for (long num : streams) {
            std::string expected;
            // Only streams that qpdf decodes without complaint are compared.
            if (run_capture("qpdf --show-object=" + std::to_string(num) + " '" + file +
                                "' --filtered-stream-data 2>/dev/null",
                            expected) != 0)
                continue;
            SCOPED_TRACE(testing::Message() << row.file << " object " << num);
            const objrec *rec = doc_find(l.d, num);
            value dict;
            bytes data;
            ASSERT_TRUE(rec && stream_of(l.d, *rec, dict, data));
            std::vector<filter_step> steps;
            ASSERT_TRUE(filter_chain(l.d, dict, steps));
            buffer out;
            EXPECT_EQ(decode_chain(steps, data, out), done);
            EXPECT_TRUE(text_of(out) == expected)
                << out.size() << " bytes, qpdf " << expected.size();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// Every stage decodes in pieces: behind an ASCIIHex stage that hands it its
// input a few bytes at a time, with output pieces of every small size, each
// filter and predictor gives what it gives on the whole data, and no piece
// handed on is much larger than asked for.
TEST(Filters, PiecesDecodeAsWhole)
{
    const std::string text = long_text();
    std::string rows;
    // More rows than a stage holds before it drops what was taken on, so
    // that the previous row is read back across that.
    for (int r = 0; r < 8000; ++r) {
        rows += static_cast<char>(r % 5); // PNG row types 0 to 4
        for (int k = 0; k < 12; ++k)
            rows += static_cast<char>(r * 7 + k * k);
    }
    std::string runs;
    for (int r = 0; r < 200; ++r)
        runs += r % 2 ? std::string("\x05") + "abcdef" : std::string("\xf0") + "x";
    std::string zeros_a85 = to_ascii85(std::string(4000, '\0') + text.substr(0, 5001));
    std::string cut = zlib_compress(text);
    cut.resize(cut.size() / 2);
    std::string damaged = zlib_compress(text);
    damaged[damaged.size() / 3] ^= 0x55;
    auto flate = [](decode_params p = {}) { return filter_step{filter_kind::flate, p}; };
    decode_params png, tiff, no_early;
    png.predictor = 12;
    png.columns = 4;
    png.colors = 3;
    tiff.predictor = 2;
    tiff.columns = 5;
    tiff.colors = 2;
    no_early.early_change = 0;
    struct {
        const char *name;
        filter_step step;
        std::string data;
    } cases[] = {
        {"Flate", flate(), zlib_compress(text)},
        {"Flate cut in half", flate(), cut},
        {"Flate with a damaged byte", flate(), damaged},
        {"Flate and PNG rows", flate(png), zlib_compress(rows)},
        {"Flate and TIFF rows", flate(tiff), zlib_compress(rows)},
        {"LZW", {filter_kind::lzw, {}}, lzw_encode(text, 1)},
        {"LZW without early change", {filter_kind::lzw, no_early}, lzw_encode(text, 0)},
        {"ASCII85", {filter_kind::ascii85, {}}, zeros_a85},
        {"ASCII85 cut", {filter_kind::ascii85, {}}, zeros_a85.substr(0, zeros_a85.size() - 4)},
        {"ASCIIHex odd", {filter_kind::asciihex, {}}, "6 16263 6>"},
        {"RunLength", {filter_kind::runlength, {}}, runs + "\x80" + "after the end"},
        {"RunLength cut", {filter_kind::runlength, {}}, runs + "\x10" + "ab"},
    };
    for (const auto &c : cases) {
        buffer whole;
        const std::vector<filter_step> one{c.step};
        const decode_status whole_status = decode_chain(one, as_bytes(c.data), whole);
        const std::vector<filter_step> behind_hex{{filter_kind::asciihex, {}}, c.step};
        const std::string hex = to_hex(c.data) + ">";
        for (uint64_t piece : {1, 2, 3, 7, 64, 1000, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            std::string got;
            size_t largest = 0;
            decode_budget budget;
            const decode_status status = decode_pieces(
                behind_hex, as_bytes(hex), budget,
                [&](bytes b) {
                    got += as_text(b);
                    largest = std::max(largest, b.size());
                },
                piece);
            EXPECT_EQ(status, whole_status);
            EXPECT_EQ(got, text_of(whole));
            EXPECT_LE(largest, piece + 4100);
        }
    }
}

// A bomb's pieces are handed on as they come, and decoding stops at the
// budget, having held no more than a few pieces: the consumer sees the
// bytes up to the budget, and no more.
TEST(Filters, PiecesStopAtTheBudget)
{
    const std::string bomb = zlib_compress(zlib_compress(std::string(64 << 20, ' ')));
    const std::vector<filter_step> two{{filter_kind::flate, {}}, {filter_kind::flate, {}}};
    decode_budget budget{16 << 20};
    uint64_t taken = 0;
    const decode_status status = decode_pieces(two, as_bytes(bomb), budget, [&](bytes b) {
        EXPECT_LE(b.size(), decode_piece_size);
        taken += b.size();
    });
    EXPECT_EQ(status, decode_status::over_budget);
    EXPECT_EQ(budget.used, budget.limit);
    EXPECT_LT(taken, budget.limit);
    EXPECT_GT(taken, budget.limit / 2);
}
