#include "brisel_internal.h"

#include "corpus.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct decoded {
    int rc;
    std::string text;
};

decoded decode(const std::string &dict, const std::string &data)
{
    buf out;
    int rc = decode_stream_data(as_bytes(dict), as_bytes(data), out);
    std::string text;
    if (out.data)
        text.assign(reinterpret_cast<const char *>(out.data.get()), out.len);
    return {rc, text};
}

std::string from_hex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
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

std::string to_hex(const std::string &data)
{
    std::string hex;
    for (unsigned char c : data) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex + ">";
}

struct text_case {
    const char *dict;
    std::string data;
    std::string expected;
};

void expect_cases(const std::vector<text_case> &cases)
{
    for (const text_case &c : cases) {
        decoded d = decode(c.dict, c.data);
        EXPECT_EQ(d.rc, 1) << c.dict << " on " << c.data;
        EXPECT_EQ(d.text, c.expected) << c.dict << " on " << c.data;
    }
}

} // namespace

TEST(Filters, AsciiHex)
{
    expect_cases({
        {"<< /Filter /ASCIIHexDecode >>", "48656C6C6F>", "Hello"},
        {"<< /Filter /ASCIIHexDecode >>", " 48 65\n6c\t6C\r6f\f>", "Hello"},
        {"<< /Filter /ASCIIHexDecode >>", "414>", "A@"},
        {"<< /Filter /ASCIIHexDecode >>", "4142", "AB"},
        {"<< /Filter /ASCIIHexDecode >>", "41>4243", "A"},
        {"<< /Filter /ASCIIHexDecode >>", ">", ""},
        {"<< /Filter /ASCIIHexDecode >>", "41x42>", "A"},
    });
}

TEST(Filters, Ascii85)
{
    expect_cases({
        {"<< /Filter /ASCII85Decode >>", "87cURD_*#TDfTZ)+T~>", "Hello, world!"},
        {"<< /Filter /ASCII85Decode >>", "87cUR D_*#\nTDfTZ\r)+T ~>", "Hello, world!"},
        {"<< /Filter /ASCII85Decode >>", "9jqo^", "Man "},
        {"<< /Filter /ASCII85Decode >>", "9jn~>", "Ma"},
        {"<< /Filter /ASCII85Decode >>", "9`~>", "M"},
        {"<< /Filter /ASCII85Decode >>", "z@:E^~>", std::string(4, '\0') + "abc"},
        {"<< /Filter /ASCII85Decode >>", "zz~>", std::string(8, '\0')},
        {"<< /Filter /ASCII85Decode >>", "!!!!!~>", std::string(4, '\0')},
        // A final group of one digit gives no byte; data after ~> is ignored.
        {"<< /Filter /ASCII85Decode >>", "9jqo^B~>", "Man "},
        {"<< /Filter /ASCII85Decode >>", "9jqo^~>9jqo^", "Man "},
        // A group above 2^32 - 1 ends the data.
        {"<< /Filter /ASCII85Decode >>", "9jqo^uuuuu9jqo^~>", "Man "},
        {"<< /Filter /ASCII85Decode >>", "~>", ""},
    });
}

TEST(Filters, RunLength)
{
    expect_cases({
        {"<< /Filter /RunLengthDecode >>",
         "\x02"
         "abc\xFD"
         "x\x80",
         "abcxxxx"},
        {"<< /Filter /RunLengthDecode >>",
         std::string("\x00"
                     "a\x81"
                     "b",
                     4),
         "a" + std::string(128, 'b')},
        {"<< /Filter /RunLengthDecode >>",
         "\x7F" + std::string(128, 'c') +
             "\x80"
             "\x01"
             "zz",
         std::string(128, 'c')},
        // Cut off in a literal run or before a repeated byte.
        {"<< /Filter /RunLengthDecode >>",
         "\x05"
         "ab",
         "ab"},
        {"<< /Filter /RunLengthDecode >>",
         std::string("\x00"
                     "a\xFE",
                     3),
         "a"},
        {"<< /Filter /RunLengthDecode >>", "\x80", ""},
    });
}

TEST(Filters, LzwKnownCodes)
{
    // Codes 256 45 258 258 65 259 66 257 in 9 bits.
    expect_cases({
        {"<< /Filter /LZWDecode >>", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", "-----A---B"},
        {"<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>",
         "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", "-----A---B"},
        // Without the end code, and with nothing after the clear code.
        {"<< /Filter /LZWDecode >>", "\x80\x0B\x60\x50\x22\x0C\x0C\x84", "-----A---B"},
        {"<< /Filter /LZWDecode >>", std::string("\x80\x00", 2), ""},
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
        EXPECT_EQ(right.rc, 1);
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
        std::string expected;
    } cases[] = {
        // The code being defined stands for the previous string plus its
        // own first byte.
        {pack({65, 66, 259, 257}), "ABBB"},
        // A code not yet defined ends the data, also right after a clear.
        {pack({256, 65, 300, 66}), "A"},
        {pack({256, 258, 65}), ""},
        {pack({65, 256, 259, 66}), "A"},
    };
    for (const auto &c : cases) {
        decoded d = decode("<< /Filter /LZWDecode >>", c.codes);
        EXPECT_EQ(d.rc, 1);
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
        std::string dict =
            std::string("<< /Filter /FlateDecode /DecodeParms << ") + c.params + " >> >>";
        decoded d = decode(dict, zlib_compress(from_hex(c.rows)));
        EXPECT_EQ(d.rc, 1) << c.params;
        EXPECT_EQ(d.text, from_hex(c.expected)) << c.params;
        std::string lzw_dict =
            std::string("<< /Filter /LZWDecode /DecodeParms << ") + c.params + " >> >>";
        EXPECT_EQ(decode(lzw_dict, lzw_encode(from_hex(c.rows), 1)).text, from_hex(c.expected))
            << c.params;
    }
}

TEST(Filters, PredictorEdgeRows)
{
    // A short last row is decoded as far as it goes; an unknown row type
    // ends the data.
    std::string dict = "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>";
    EXPECT_EQ(decode(dict, zlib_compress(from_hex("00010203"
                                                  "0201")))
                  .text,
              from_hex("01020302"));
    EXPECT_EQ(decode(dict, zlib_compress(from_hex("00010203"
                                                  "05010101"
                                                  "00010101")))
                  .text,
              from_hex("010203"));
    std::string tiff = "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >> >>";
    EXPECT_EQ(decode(tiff, zlib_compress(from_hex("0101010101"))).text, from_hex("0102030401"));
}

TEST(Filters, UnsupportedPredictorParameters)
{
    for (const char *params :
         {"/Predictor 3", "/Predictor 16 /Columns 2", "/Predictor 12 /BitsPerComponent 3",
          "/Predictor 2 /BitsPerComponent 16", "/Predictor 12 /Columns 0",
          "/Predictor 12 /Colors 0"}) {
        std::string dict =
            std::string("<< /Filter /FlateDecode /DecodeParms << ") + params + " >> >>";
        EXPECT_EQ(decode(dict, zlib_compress("0123456789")).rc, 0) << params;
    }
    // Predictor 1 and a missing one leave the data as it is.
    EXPECT_EQ(decode("<< /Filter /FlateDecode /DecodeParms << /Predictor 1 /Columns 5 >> >>",
                     zlib_compress("0123456789"))
                  .text,
              "0123456789");
}

TEST(Filters, Chains)
{
    std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n";
    std::string flate = zlib_compress(content);
    std::string a85 = to_ascii85(flate);
    expect_cases({
        {"<< /Filter [/ASCII85Decode /FlateDecode] /Length 99 >>", a85, content},
        {"<< /Filter [ /A85 /Fl ] >>", a85, content},
        {"<< /Length 12 /Filter [/ASCIIHexDecode /RunLengthDecode] >>", "02616263FD78 80>",
         "abcxxxx"},
        {"<< /Filter [/AHx /AHx] >>", "34313432>", "AB"},
        {"<< /Filter [/ASCIIHexDecode/FlateDecode] >>", to_hex(flate), content},
        {"<< /Filter [] >>", "as it is", "as it is"},
        {"<< /Length 8 >>", "as it is", "as it is"},
        {"<< /Filter null >>", "as it is", "as it is"},
    });
}

TEST(Filters, AbbreviatedNames)
{
    std::string text = "q 1 0 0 1 0 0 cm Q";
    expect_cases({
        {"<< /Filter /Fl >>", zlib_compress(text), text},
        {"<< /Filter /LZW >>", lzw_encode(text, 1), text},
        {"<< /Filter /A85 >>", "9jqo^~>", "Man "},
        {"<< /Filter /AHx >>", "4d616e>", "Man"},
        {"<< /Filter /RL >>", "\x02Man\x80", "Man"},
        {"<< /Filter /Fl#61teDecode >>", zlib_compress(text), text},
    });
}

TEST(Filters, DecodeParmsForms)
{
    std::string rows = from_hex("0201010101");
    std::string hex = to_hex(zlib_compress(rows));
    // Params aligned with the filter array, null for none; a lone dictionary
    // serves every filter; a reference counts as no params.
    expect_cases({
        {"<< /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>", hex,
         from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms [8 0 R << /Predictor 12 /Columns 4 >>] >>", hex,
         from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms << /Predictor 12 /Columns 4 >> >>", hex,
         from_hex("01010101")},
        {"<< /Filter [/AHx /Fl] /DecodeParms [null] >>", hex, rows},
        {"<< /Filter [/AHx /Fl] /DecodeParms 9 0 R >>", hex, rows},
        {"<< /Filter [/AHx /Fl] /DecodeParms [<< /Predictor 12 /Columns 4 >>] >>", hex, rows},
    });
}

TEST(Filters, KeysOfNestedDictionariesDoNotCount)
{
    std::string text = "0 0 m 10 10 l S";
    expect_cases({
        {"<< /Length 15 /Extra << /Filter /ASCIIHexDecode >> >>", text, text},
        {"<< /Extra [/Filter /AHx] /Note (/Filter /AHx) >>", text, text},
        {"<< % /Filter /AHx\n/Length 15 >>", text, text},
        {"<< /Filter /Fl /X << /DecodeParms << /Predictor 12 /Columns 4 >> >> >>",
         zlib_compress(text), text},
        {"<< /Filter /Fl /DecodeParms << /X << /Predictor 12 >> >> >>", zlib_compress(text), text},
    });
}

TEST(Filters, UnsupportedFilterGivesNothing)
{
    for (const char *dict :
         {"<< /Filter /DCTDecode >>", "<< /Filter /JBIG2Decode >>", "<< /Filter /JPXDecode >>",
          "<< /Filter /CCITTFaxDecode >>", "<< /Filter /Crypt >>", "<< /Filter /Unknown >>",
          "<< /Filter [/AHx /DCTDecode] >>", "<< /Filter [/DCT] >>", "<< /Filter 5 0 R >>",
          "<< /Filter [/AHx 5 0 R] >>", "<< /Filter [/AHx >>", "<< /Filter (AHx) >>"}) {
        buf out;
        buf_append(out, "kept", 4);
        EXPECT_EQ(decode_stream_data(as_bytes(dict), as_bytes("41>"), out), 0) << dict;
        ASSERT_TRUE(out.data);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data.get()), out.len), "kept")
            << dict;
    }
}

TEST(Filters, AppendsAfterWhatTheBufferHolds)
{
    buf out;
    buf_append(out, "q ", 2);
    EXPECT_EQ(decode_stream_data(as_bytes("<< /Filter /AHx >>"), as_bytes("5120>"), out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data.get()), out.len), "q Q ");
    EXPECT_EQ(out.data.get()[out.len], 0);
}

TEST(Filters, MalformedFlateData)
{
    std::string text(5000, 'x');
    std::string flate = zlib_compress(text);
    for (const std::string &data : {std::string("not zlib data"), std::string(), std::string("x"),
                                    flate.substr(0, flate.size() / 2)}) {
        buf out;
        buf_append(out, "kept", 4);
        EXPECT_EQ(decode_stream_data(as_bytes("<< /Filter /FlateDecode >>"), as_bytes(data), out),
                  0);
        EXPECT_EQ(out.len, 4u);
    }
    // Without the Adler-32 trailer the data is all there.
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", flate.substr(0, flate.size() - 4)).text, text);
}

TEST(Filters, FlateOutputFarLargerThanInput)
{
    std::string content;
    for (int i = 0; content.size() < 100000; ++i)
        content += "0 0 m " + std::to_string(i % 50) + " 10 l S\n";
    std::string flate = zlib_compress(content);
    ASSERT_LT(flate.size(), 1500u);
    decoded d = decode("<< /Filter /FlateDecode >>", flate);
    EXPECT_EQ(d.rc, 1);
    EXPECT_EQ(d.text, content);
    // A highly repetitive page, about a thousand times its compressed size.
    std::string spaces(4000000, ' ');
    d = decode("<< /Filter /FlateDecode >>", zlib_compress(spaces));
    EXPECT_EQ(d.rc, 1);
    EXPECT_EQ(d.text.size(), spaces.size());
}

TEST(Filters, FlateAppendsToAReusedBuffer)
{
    // The writer decodes every page into one buffer: text already there
    // stays in front, a stream that cannot be decoded leaves the buffer as
    // it was (terminator included), and a stream that needs more room than
    // the first try gives still decodes whole.
    buf out;
    buf_str(out, "head ");
    std::string dict = "<< /Filter /FlateDecode >>";
    std::string ratio_50(50000, 'x');
    std::string compressed = zlib_compress(ratio_50);
    ASSERT_LT(compressed.size() * 4 + 4096, ratio_50.size());
    ASSERT_EQ(decode_stream_data(as_bytes(dict), as_bytes(compressed), out), 1);
    std::string cut = zlib_compress("tail of the page").substr(0, 6);
    EXPECT_EQ(decode_stream_data(as_bytes(dict), as_bytes(cut), out), 0);
    ASSERT_TRUE(out.data);
    std::string text(reinterpret_cast<const char *>(out.data.get()), out.len);
    EXPECT_EQ(text, "head " + ratio_50);
    EXPECT_EQ(out.data.get()[out.len], 0);
    // A predictor takes the general path and appends the same way.
    std::string rows =
        zlib_compress(std::string("\x02\x01\x01", 3) + std::string("\x02\x01\x01", 3));
    ASSERT_EQ(decode_stream_data(as_bytes("<< /Filter /FlateDecode /DecodeParms << /Predictor 12 "
                                          "/Columns 2 >> >>"),
                                 as_bytes(rows), out),
              1);
    EXPECT_EQ(out.len, text.size() + 4);
}

TEST(Filters, GarbageNeverReadsOutOfBounds)
{
    // Arbitrary bytes through every filter and a few chains: any result is
    // fine, as long as it comes back (the sanitizer build checks the rest).
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<char>(seed >> 16);
    };
    const char *dicts[] = {
        "<< /Filter /LZW >>",
        "<< /Filter /LZW /DecodeParms << /EarlyChange 0 /Predictor 15 /Columns 7 >> >>",
        "<< /Filter /A85 >>",
        "<< /Filter /AHx >>",
        "<< /Filter /RL >>",
        "<< /Filter /Fl >>",
        "<< /Filter [/RL /LZW] >>",
        "<< /Filter [/AHx /RL] >>",
    };
    for (int round = 0; round < 200; ++round) {
        std::string data(1 + round * 7, '\0');
        for (char &c : data)
            c = next();
        for (const char *dict : dicts)
            EXPECT_GE(decode(dict, data).rc, 0);
    }
}

// Each page content stream of the corpus's filtered documents, decoded here
// and by qpdf, from the dictionary and raw data that qpdf shows.
namespace
{

int run_capture(const std::string &command, std::string &out)
{
    out.clear();
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    return pclose(p);
}

} // namespace

TEST(CorpusFilters, PageContentMatchesQpdf)
{
    std::vector<manifest_row> rows = read_manifest();
    std::string ignored;
    if (rows.empty() || run_capture("qpdf --version 2>/dev/null", ignored) != 0)
        GTEST_SKIP() << "no corpus or no qpdf";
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
        for (long num : streams) {
            std::string object = "qpdf --show-object=" + std::to_string(num) + " '" + file + "'";
            std::string dict, raw, expected;
            run_capture(object + " 2>/dev/null", dict);
            run_capture(object + " --raw-stream-data 2>/dev/null", raw);
            // Only streams that qpdf decodes without complaint are compared.
            if (run_capture(object + " --filtered-stream-data 2>/dev/null", expected) != 0)
                continue;
            // qpdf writes "Object is stream.  Dictionary:" before it.
            dict.erase(0, std::min(dict.find("<<"), dict.size()));
            decoded d = decode(dict, raw);
            EXPECT_EQ(d.rc, 1) << row.file << " object " << num << " " << dict;
            EXPECT_TRUE(d.text == expected) << row.file << " object " << num << " " << dict << ": "
                                            << d.text.size() << " bytes, qpdf " << expected.size();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}
