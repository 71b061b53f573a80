// SPDX-License-Identifier: Apache-2.0
#include "error.h"
#include "layout/layout.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "read/lex.h"
#include "read/value.h"
#include "test_output.h"
#include "write/assemble.h"
#include "write/carry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The output image of d under o; empty on failure.
std::string nup(const doc &d, int n, int order = 0, int page_size = -1, int border = 0)
{
    try {
        return std::string(
            as_text(assemble(d, make_layout(d, {n, order, page_size, border})).view()));
    } catch (const error &e) {
        ADD_FAILURE() << "assemble failed: " << e.message;
        return {};
    }
}

std::string nup(const loaded_doc &l, int n, int order = 0, int page_size = -1, int border = 0)
{
    return nup(l.d, n, order, page_size, border);
}

// The object numbered num in a written file, from its header to "endobj\n".
std::string object(const std::string &file, int64_t num)
{
    xref_view x = read_xref(file);
    if (!x.ok || num >= x.size || x.offsets[static_cast<size_t>(num)] < 0)
        return {};
    size_t at = static_cast<size_t>(x.offsets[static_cast<size_t>(num)]);
    size_t end = file.find("endobj\n", at);
    return file.substr(at, end + 7 - at);
}

// The stream data of an object text, between "stream\n" and "endstream",
// and its /Length; -1 when the length is not a direct number.
struct stream_view {
    std::string data;
    long length = -1;
};

stream_view stream_in(const std::string &obj)
{
    stream_view v;
    size_t s = obj.find("stream\n");
    size_t e = obj.rfind("endstream");
    if (s == std::string::npos || e == std::string::npos)
        return v;
    v.data = obj.substr(s + 7, e - s - 7);
    std::string dict = obj.substr(0, s);
    size_t at = dict.find("/Length ");
    if (at == std::string::npos)
        return v;
    size_t digits = at + 8, end = dict.find_first_not_of("0123456789", digits);
    if (end == digits || end == std::string::npos)
        return v;
    // "/Length 13 0 R" is a reference, not a length.
    size_t next = dict.find_first_not_of(' ', end);
    if (next != std::string::npos && dict.compare(next, 3, "0 R") == 0)
        return v;
    v.length = std::stol(dict.substr(digits, end - digits));
    return v;
}

// LZW codes for a short text (under 250 bytes): a clear code, one 9-bit
// literal code per byte, the end code.
std::string lzw_literal(const std::string &data)
{
    std::string out;
    uint32_t bits = 0;
    int nbits = 0;
    auto emit = [&](int code) {
        bits = (bits << 9) | static_cast<uint32_t>(code);
        nbits += 9;
        while (nbits >= 8) {
            nbits -= 8;
            out += static_cast<char>((bits >> nbits) & 0xff);
        }
    };
    emit(256);
    for (unsigned char c : data)
        emit(c);
    emit(257);
    if (nbits > 0)
        out += static_cast<char>((bits << (8 - nbits)) & 0xff);
    return out;
}

// Two Letter pages that share font 3 (the fixture's simple_pdf): pages 4 and
// 6, contents 5 and 7.
loaded_doc two_letter_pages()
{
    return doc_of_file(simple_pdf(2), {{4, 4}, {6, 6}});
}

const std::string place0 = "q 0.5000 0 0 0.5000 0 198 cm /F0 Do Q\n";
const std::string place1 = "q 0.5000 0 0 0.5000 306 198 cm /F1 Do Q\n";

} // namespace

// ---------------------------------------------------------------------------
// Sheet pages and content streams

TEST(Sheet, LetterTwoUpPageObjectAndContentByteForByte)
{
    std::string file = nup(two_letter_pages(), 2, 0, 1);
    EXPECT_EQ(object(file, 3),
              "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
              "/Resources << /XObject << /F0 4 0 R /F1 5 0 R >> >> >>\nendobj\n");
    std::string content = place0 + place1;
    ASSERT_EQ(content.size(), 78u);
    EXPECT_EQ(object(file, 6),
              "6 0 obj\n<< /Length 78 >>\nstream\n" + content + "endstream\nendobj\n");
}

// Pages are drawn first, in the default graphics state; the line width and
// the frames follow, so that no page inherits the border's width.
TEST(Sheet, BorderedContentDrawsPagesBeforeFrames)
{
    std::string file = nup(two_letter_pages(), 2, 0, 1, 1);
    std::string content =
        place0 + place1 + "0 0 0 RG 1 w\n0 198 306 396 re S\n306 198 306 396 re S\n";
    ASSERT_EQ(content.size(), 131u);
    EXPECT_EQ(object(file, 6),
              "6 0 obj\n<< /Length 131 >>\nstream\n" + content + "endstream\nendobj\n");
}

TEST(Sheet, RightToLeftAndPartlyFilledSheets)
{
    loaded_doc l = doc_of_file(simple_pdf(5), {{4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}});
    std::string file = nup(l, 4, 1, 1, 3);
    xref_view x = read_xref(file);
    ASSERT_TRUE(x.ok) << x.problem;
    // Sheet 2 (page object 9) shows page 5 alone, at the top right.
    EXPECT_NE(object(file, 9).find("/XObject << /F0 10 0 R >>"), std::string::npos);
    EXPECT_EQ(x.offsets[11], -1);
    EXPECT_EQ(x.offsets[13], -1);
    stream_view content = stream_in(object(file, 14));
    EXPECT_EQ(content.data,
              "q 0.5000 0 0 0.5000 306 396 cm /F0 Do Q\n0 0 0 RG 3 w\n306 396 306 396 re S\n");
    EXPECT_EQ(content.length, static_cast<long>(content.data.size()));
    // Sheet 1, order 1: F0 at the right end of the top row.
    stream_view first = stream_in(object(file, 8));
    EXPECT_EQ(first.data.find("q 0.5000 0 0 0.5000 306 396 cm /F0 Do Q\n"), 0u) << first.data;
}

TEST(Sheet, NumberingForOneThreeAndSixteenPages)
{
    struct {
        int pages, n;
        std::vector<int64_t> written, free;
        int64_t size;
    } cases[] = {
        // 1 page, 2 up: sheet 3, form 4, content 6, font carried as 7.
        {1, 2, {1, 2, 3, 4, 6, 7}, {5}, 8},
        {3, 2, {3, 4, 5, 6, 7, 8, 10, 11}, {9}, 12},
        {16, 16, {3, 4, 19, 20, 21}, {}, 22},
    };
    for (auto &c : cases) {
        std::vector<page_of> pages;
        for (int i = 0; i < c.pages; i++)
            pages.push_back({4 + 2 * i, 4 + 2 * i});
        std::string file = nup(doc_of_file(simple_pdf(c.pages), pages), c.n);
        xref_view x = read_xref(file);
        ASSERT_TRUE(x.ok) << x.problem;
        EXPECT_EQ(x.size, c.size) << c.pages << " pages";
        for (int64_t num : c.written)
            EXPECT_GE(x.offsets[static_cast<size_t>(num)], 0) << num;
        for (int64_t num : c.free)
            EXPECT_EQ(x.offsets[static_cast<size_t>(num)], -1) << num;
    }
}

TEST(Sheet, SixteenPagesWithThreeCarriedObjects)
{
    pdf_builder b;
    std::vector<long> nums = b.page_skeleton(
        std::vector<std::string>(16, "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /ExtGState "
                                     "<< /G 5 0 R >> >>"),
        10);
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.obj(5, "<< /Type /ExtGState /LW 1 >>");
    std::vector<page_of> pages;
    for (long num : nums)
        pages.push_back({num, num});
    std::string file = nup(doc_of_file(b.build(), pages), 16);
    xref_view x = read_xref(file);
    ASSERT_TRUE(x.ok) << x.problem;
    EXPECT_EQ(x.size, 24);
    EXPECT_EQ(object(file, 21).find("21 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helv"),
              0u);
    EXPECT_EQ(object(file, 23), "23 0 obj\n<< /Type /ExtGState /LW 1 >>\nendobj\n");
    EXPECT_NE(object(file, 19).find("/Resources << /Font << /F1 21 0 R /F2 22 0 R >> "
                                    "/ExtGState << /G 23 0 R >> >> >> stream\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Page forms

TEST(PageForm, FourRotationTemplates)
{
    struct {
        int64_t rotate;
        std::string matrix;
    } cases[] = {
        {0, ""},
        {90, " /Matrix [0 -1 1 0 0 612]"},
        {180, " /Matrix [-1 0 0 -1 612 792]"},
        {270, " /Matrix [0 1 -1 0 792 0]"},
    };
    for (auto &c : cases) {
        loaded_doc l = doc_of_file(simple_pdf(1), {{4, 4, {0, 0, 612, 792}, c.rotate}});
        std::string form = object(nup(l, 2, 0, 1), 4);
        std::string content = "BT /F1 96 Tf 72 72 Td (1) Tj ET";
        EXPECT_EQ(form, "4 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 612 792]" + c.matrix +
                            " /Length " + std::to_string(content.size()) +
                            " /Resources << /Font << /F1 7 0 R >> >> >> stream\n" + content +
                            "\nendstream\nendobj\n")
            << c.rotate;
    }
}

TEST(PageForm, FractionalBoxAndNoContentsOrResources)
{
    pdf_builder b;
    b.page_skeleton({""});
    loaded_doc l = doc_of_file(b.build(), {{3, -1, {0, 0, 595.28, 841.89}}});
    EXPECT_EQ(object(nup(l, 2), 4),
              "4 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 595.2800 841.8900] /Length 0 "
              ">> stream\n\nendstream\nendobj\n");
}

TEST(PageForm, LongResourcesAreNeverCut)
{
    std::string fonts;
    for (int i = 0; i < 300; i++)
        fonts += "/F" + std::to_string(i) + " 3 0 R ";
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + fonts + ">> >> >>");
    std::string form = object(nup(doc_of_file(b.build(), {{4, 4}}), 2), 4);
    EXPECT_GT(form.size(), 3000u);
    EXPECT_NE(form.find("/F299 7 0 R >> >> >> stream\n"), std::string::npos);
}

TEST(PageForm, ContentArrayJoinsElementsOnSeparateLines)
{
    pdf_builder b;
    b.page_skeleton({"/Contents [4 0 R 99 0 R 5 0 R 6 0 R]"});
    b.stream(4, "<< /Filter /FlateDecode >>", zlib_compress("0 0 m 10 10 l S"));
    b.stream(5, "<< >>", "1 0 0 RG");
    b.obj(6, "[4 0 R]");
    stream_view v = stream_in(object(nup(doc_of_file(b.build(), {{3, -1}}), 2), 4));
    EXPECT_EQ(v.data, "0 0 m 10 10 l S\n1 0 0 RG\n");
    EXPECT_EQ(v.length, static_cast<long>(v.data.size()) - 1) << "the line before endstream";
}

// An inline annotation's /Contents or /Resources before the page's own
// keys are not the page's: only the page dictionary's own entries count.
TEST(PageForm, ContentAndResourcesAreThePagesOwnKeys)
{
    pdf_builder b;
    b.page_skeleton({"/Annots [<< /Subtype /Text /Contents (note) "
                     "/AP << /N << /Resources << /Font << /A 6 0 R >> >> >> >> >>] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >>"});
    b.stream(4, "<< >>", "0 0 m 10 10 l S");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    std::string form = object(file, 4);
    EXPECT_EQ(stream_in(form).data, "0 0 m 10 10 l S\n");
    EXPECT_NE(form.find("/Resources << /Font << /F1 7 0 R >> >> >> stream"), std::string::npos)
        << form;
    EXPECT_EQ(read_xref(file).size, 8) << "the annotation's font is not carried";
}

// /Contents naming an object that holds the array, as some writers do.
TEST(PageForm, ContentArrayHeldByAnObject)
{
    pdf_builder b;
    b.page_skeleton({"/Contents 6 0 R"});
    b.stream(4, "<< >>", "q");
    b.stream(5, "<< >>", "Q");
    b.obj(6, "[4 0 R 5 0 R]");
    stream_view v = stream_in(object(nup(doc_of_file(b.build(), {{3, -1}}), 2), 4));
    EXPECT_EQ(v.data, "q\nQ\n");
}

// Content in every standard encoding reaches the form decoded; a filter the
// library does not decode gives no content.
TEST(PageForm, ContentDecodedThroughItsFilterChain)
{
    const std::string text = "0.5 g 0 0 100 100 re f";
    std::string big(100000, ' ');
    big.replace(0, text.size(), text);
    // Rows of four bytes, each after its PNG filter byte (0: none).
    const std::string padded = text + "  ";
    std::string rows;
    for (size_t i = 0; i < padded.size(); i += 4)
        rows += std::string(1, '\0') + padded.substr(i, 4);
    struct {
        std::string dict, data, expected;
        std::string held = ""; // the text of object 9, for filters held by an object
    } cases[] = {
        {"<< /Filter [/ASCII85Decode /FlateDecode] >>", to_ascii85(zlib_compress(text)), text},
        {"<< /Filter 9 0 R >>", to_ascii85(zlib_compress(text)), text,
         "[/ASCII85Decode /FlateDecode]"},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
         zlib_compress(rows), padded},
        {"<< /Filter [/FlateDecode] /DecodeParms 9 0 R >>", zlib_compress(rows), padded,
         "[<< /Predictor 12 /Columns 4 >>]"},
        {"<< /Filter /LZWDecode >>", lzw_literal(text), text},
        {"<< /Filter /AHx >>", "302e352067 20302030203130302031303020726520 66>", text},
        {"<< /Filter /FlateDecode >>", zlib_compress(big), big},
        // Cut short: what decoded before the cut stays.
        {"<< /Filter /FlateDecode >>", zlib_stored(text).substr(0, 12), text.substr(0, 5)},
        {"<< /Filter /DCTDecode >>", "\xff\xd8 not decoded", ""},
    };
    ASSERT_LT(zlib_compress(big).size(), 1024u) << "1 KB that inflates to 100 KB";
    for (auto &c : cases) {
        pdf_builder b;
        b.page_skeleton({"/Contents 4 0 R"});
        b.stream(4, c.dict, c.data);
        if (!c.held.empty())
            b.obj(9, c.held);
        stream_view v = stream_in(object(nup(doc_of_file(b.build(), {{3, -1}}), 2), 4));
        EXPECT_EQ(v.data, c.expected + "\n") << c.dict;
        EXPECT_EQ(v.length, static_cast<long>(c.expected.size())) << c.dict;
    }
    // A compressed stream cut in the middle keeps a part of its content.
    pdf_builder b;
    b.page_skeleton({"/Contents 4 0 R"});
    b.stream(4, "<< /Filter /FlateDecode >>", zlib_compress(big).substr(0, 40));
    stream_view v = stream_in(object(nup(doc_of_file(b.build(), {{3, -1}}), 2), 4));
    EXPECT_GT(v.length, static_cast<long>(text.size()));
    EXPECT_EQ(v.data.substr(0, static_cast<size_t>(v.length)),
              big.substr(0, static_cast<size_t>(v.length)));
}

// ---------------------------------------------------------------------------
// Carried objects

TEST(Carry, FontPullsInItsDescriptorAndFontFileRenumbered)
{
    pdf_builder b;
    b.page_skeleton({"/Resources << /Font << /F1 10 0 R >> >>"});
    b.obj(10, "<< /Type /Font /Subtype /TrueType /FontDescriptor 11 0 R /Widths 13 0 R >>");
    b.obj(11, "<< /Type /FontDescriptor /FontFile2 12 0 R >>");
    b.stream(12, "<< /Length1 4 >>", "glyf");
    b.obj(13, "[500 600]");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    // One sheet of 2 up: carried objects from 7 on, in the order first met.
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /Type /Font /Subtype /TrueType /FontDescriptor 8 0 R "
                               "/Widths 9 0 R >>\nendobj\n");
    EXPECT_EQ(object(file, 8), "8 0 obj\n<< /Type /FontDescriptor /FontFile2 10 0 R >>\nendobj\n");
    EXPECT_EQ(object(file, 9), "9 0 obj\n[500 600]\nendobj\n");
    EXPECT_EQ(object(file, 10), "10 0 obj\n<< /Length1 4  /Length 4 >>\nstream\nglyf\nendstream\n"
                                "endobj\n");
    EXPECT_EQ(read_xref(file).size, 11);
}

TEST(Carry, EveryReferenceIsRewrittenAndNothingElse)
{
    pdf_builder b;
    b.page_skeleton(
        {"/Resources << /Font << /F1 12\n0\tR /F2 13  00 R >> "
         "/XObject << /Im5 14 0 R >> /X (see 12 0 R) /Y <3132> % 12 0 R\n/Z [1 2 3 12 0 R] "
         "/W 13R /V 13 % split\n0 R >>"});
    b.obj(12, "<< /Type /Font /N 12 /S (12 0 R) >>");
    b.obj(13, "<< /Type /Font /Next 12 0\r\nR >>");
    b.stream(14, "<< /Subtype /Image /SMask 12 0 R >>", "12 0 R in data");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    std::string form = object(file, 4);
    EXPECT_NE(
        form.find("/Resources << /Font << /F1 7 0 R /F2 8 0 R >> /XObject << /Im5 9 0 R >> "
                  "/X (see 12 0 R) /Y <3132> % 12 0 R\n/Z [1 2 3 7 0 R] /W null /V 8 0 R >> >> "
                  "stream\n"),
        std::string::npos)
        << form;
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /Type /Font /N 12 /S (12 0 R) >>\nendobj\n");
    EXPECT_EQ(object(file, 8), "8 0 obj\n<< /Type /Font /Next 7 0 R >>\nendobj\n");
    EXPECT_EQ(object(file, 9), "9 0 obj\n<< /Subtype /Image /SMask 7 0 R  /Length 14 >>\nstream\n"
                               "12 0 R in data\nendstream\nendobj\n");
}

TEST(Carry, StreamLengthIsTheDataWritten)
{
    pdf_builder b;
    b.page_skeleton({"/Resources << /XObject << /A 10 0 R /B 11 0 R /C 12 "
                     "0 R >> >>"});
    // Wrong direct length, indirect length, no length at all.
    b.obj(10, "<< /Subtype /Image /Length 999 >>\nstream\nabcdef\nendstream");
    b.obj(11, "<< /Length 13 0 R /Subtype /Image >>\nstream\nabc\nendstream");
    b.obj(12, "<< /Subtype /Form >>\nstream\nxy\nendstream");
    b.obj(13, "3");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    struct {
        int64_t num;
        std::string dict;
        std::string data;
    } cases[] = {
        {7, "<< /Subtype /Image /Length 6 >>", "abcdef"},
        {8, "<< /Length 3 /Subtype /Image >>", "abc"},
        {9, "<< /Length 2 /Subtype /Form >>", "xy"},
    };
    for (auto &c : cases)
        EXPECT_EQ(object(file, c.num), std::to_string(c.num) + " 0 obj\n" + c.dict + "\nstream\n" +
                                           c.data + "\nendstream\nendobj\n");
}

TEST(Carry, InheritedResourcesReachTheForm)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] /Resources << /Font << /F1 5 0 R >> >> >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string file = nup(doc_of_file(b.build(), {{3, 2}}), 2);
    EXPECT_NE(object(file, 4).find("/Resources << /Font << /F1 7 0 R >> >> >> stream"),
              std::string::npos);
    EXPECT_EQ(object(file, 7).find("7 0 obj\n<< /Type /Font"), 0u);
}

// Comments and strings inside the resources may hold ">>": the copy is the
// whole dictionary, and only the references outside them are renumbered.
TEST(Carry, ResourcesWithCommentsAndStringsAreCopiedWhole)
{
    pdf_builder b;
    b.page_skeleton({"/Resources << /Font << /F1 5 0 R >> % ends >> here\n"
                     "/X (a >> b) /XObject << /Im 6 0 R >> >>"});
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica % 9 0 R\n>>");
    b.stream(6, "<< /Subtype /Image % >>\n>>", "pixels");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    EXPECT_NE(object(file, 4).find("/Resources << /Font << /F1 7 0 R >> % ends >> here\n"
                                   "/X (a >> b) /XObject << /Im 8 0 R >> >> >> stream\n"),
              std::string::npos)
        << object(file, 4);
    EXPECT_EQ(object(file, 7),
              "7 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica % 9 0 R\n>>\nendobj\n");
    EXPECT_EQ(object(file, 8), "8 0 obj\n<< /Subtype /Image % >>\n /Length 6 >>\nstream\n"
                               "pixels\nendstream\nendobj\n");
    EXPECT_EQ(read_xref(file).size, 9);
}

TEST(Carry, ResourcesGivenByReferenceAreCopiedIntoTheForm)
{
    pdf_builder b;
    b.page_skeleton({"/Resources 10 0 R"});
    b.obj(10, "<< /Font 9 0 R >>");
    b.obj(9, "<< /F1 5 0 R >>");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    EXPECT_NE(object(file, 4).find("/Resources << /Font 7 0 R >> >> stream"), std::string::npos);
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /F1 8 0 R >>\nendobj\n");
    EXPECT_EQ(read_xref(file).size, 9) << "object 10 itself is not carried";
}

// References to the input's pages, page tree or catalog, and to objects that
// do not exist, name null objects in the output.
TEST(Carry, StructureAndMissingObjectsBecomeNull)
{
    pdf_builder b;
    b.page_skeleton({"/Resources << /XObject << /X 10 0 R >> >>"});
    b.obj(10, "<< /Subtype /Form /P 3 0 R /T 2 0 R /C 1 0 R /M 77 0 R >>\nstream\n\nendstream");
    std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
    EXPECT_EQ(object(file, 7),
              "7 0 obj\n<< /Length 0 /Subtype /Form /P 8 0 R /T 9 0 R /C 10 0 R /M 11 0 R "
              ">>\nstream\n\nendstream\nendobj\n");
    for (int64_t num = 8; num <= 11; num++)
        EXPECT_EQ(object(file, num), std::to_string(num) + " 0 obj\nnull\nendobj\n");
    EXPECT_EQ(read_xref(file).size, 12);
}

// A damaged carried object is written so that it parses as the reader read
// it.
TEST(Carry, DamagedObjectsAreWrittenSoThatTheyParse)
{
    struct {
        const char *name;
        const char *body;
        const char *written;
    } cases[] = {
        {"integers beyond 64 bits",
         "<< /A 99999999999999999999 /B -99999999999999999999 /C +0012 >>",
         "<< /A 9223372036854775807 /B -9223372036854775807 /C +0012 >>"},
        {"unreadable tokens", "<< /A foo /B 1.2.3 /C R /D ) /E 5R /F true /G null >>",
         "<< /A null /B null /C null /D null /E null /F true /G null >>"},
        {"a stray closer", "<< /A 1 ] /B [2 >> 3] >>", "<< /A 1 /B [2 3] >>"},
        {"a key given again", "<< /A 1 /A [2] /B 3 /#41 4 >>", "<< /A 1 /B 3 >>"},
        {"a key without a value", "<< /A 1 /B >>", "<< /A 1 >>"},
        {"a value where a key belongs", "<< 1 /A 2 [/X] 3 0 R /B 4 >>", "<< /A 2 /B 4 >>"},
        {"unclosed at the end", "<< /A [1 << /B 2", "<< /A [1 << /B 2>>]>>"},
        {"a key left at the end", "<< /A 1 /B", "<< /A 1>>"},
        {"strings left open", "[(a (b) c", "[(a (b) c\n)]"},
        {"hexadecimal strings", "[<41 4g2> <4142", "[<41 42> <4142\n>]"},
        {"names with stray escapes", "<< /A#zz 1 /B#00C 2 /C#41 3 /D#2 4 >>",
         "<< /A#23zz 1 /BC 2 /C#41 3 /D#232 4 >>"},
        {"text after the value", "<< /A 1 >> 2 0 R junk", "<< /A 1 >>\n"},
        {"comments after the value", "<< /A 1 >> % note", "<< /A 1 >> % note\n"},
        {"no value at all", "] junk", "null\n"},
        {"a reference to object 0", "[0 0 R]", "[null]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pdf_builder b;
        b.page_skeleton({"/Resources << /ExtGState << /G 10 0 R >> >>"});
        b.obj(10, c.body);
        std::string file = nup(doc_of_file(b.build(), {{3, 3}}), 2);
        EXPECT_EQ(object(file, 7), std::string("7 0 obj\n") + c.written +
                                       (std::string(c.written).ends_with('\n') ? "" : "\n") +
                                       "endobj\n");
    }
}

// Names holding every byte value, written raw where the lexer reads them
// so and as escapes: the options call writes each one valid, every byte
// outside "!".."~", "#" and the delimiters as #xx, and it reads back as the
// same name.
TEST(Carry, NamesWithEveryByteValueAreWrittenValid)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string body = "<<", keys = "[";
    std::vector<std::string> expected; // the names' bytes, in order
    for (int b = 1; b < 256; b++) {
        auto c = static_cast<unsigned char>(b);
        std::string escaped = std::string("#") + hex[b >> 4] + hex[b & 15];
        if (is_regular(c) && c != '#') {
            body += " /r" + std::string(1, static_cast<char>(c)) + " 1";
            expected.push_back("r" + std::string(1, static_cast<char>(c)));
        }
        body += " /e" + escaped + " /v" + escaped;
        expected.push_back("e" + std::string(1, static_cast<char>(c)));
        expected.push_back("v" + std::string(1, static_cast<char>(c)));
    }
    body += " >>";
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /ExtGState << "
             "/G 10 0 R >> >> >>");
    b.obj(10, body);
    std::string pdf = b.build();
    nup_request request;
    std::string file(as_text(nup_memory(as_bytes(pdf), "in.pdf", request).view()));
    size_t at = file.find("<< /r#01 1");
    ASSERT_NE(at, std::string::npos);
    bytes t = as_bytes(file);
    std::vector<std::string> names;
    for (int64_t pos = static_cast<int64_t>(at);;) {
        token tok = next_token(t, pos);
        if (tok.kind == token_kind::dict_close || tok.kind == token_kind::end)
            break;
        pos = tok.end;
        if (tok.kind != token_kind::name)
            continue;
        std::string_view text = as_text(slice(t, tok.start, tok.end));
        for (char c : text.substr(1))
            EXPECT_TRUE(c >= '!' && c <= '~' && !is_delimiter(static_cast<unsigned char>(c)))
                << "a byte " << static_cast<int>(static_cast<unsigned char>(c)) << " in " << text;
        names.push_back(name_text(t, tok));
    }
    EXPECT_EQ(names, expected);
    // The creation functions copy names as read.
    std::string created(as_text(nup_memory(as_bytes(pdf), "in.pdf", {2, 0, -1, 0}).view()));
    EXPECT_NE(created.find("/r\xff 1"), std::string::npos);
}

TEST(Carry, MemberOfAnObjectStream)
{
    pdf_builder b;
    b.page_skeleton({"/Resources << /Font << /F1 20 0 R >> >>"});
    loaded_doc l = doc_of_file(b.build(), {{3, 3}});
    doc &d = l.d;
    const std::string member = "<< /Type /Font /Encoding 3 0 R >>";
    d.blocks.emplace_back();
    d.blocks.back().append(member);
    objrec rec;
    rec.num = 20;
    rec.in_objstm = true;
    rec.text = d.blocks.back().data();
    rec.text_len = static_cast<int64_t>(member.size());
    d.objs.push_back(rec);
    d.max_objnum = 20;
    doc_index_lookup(d);
    std::string file = nup(d, 2);
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /Type /Font /Encoding 8 0 R >>\nendobj\n");
    EXPECT_EQ(object(file, 8), "8 0 obj\nnull\nendobj\n");
}

TEST(Carry, OptionalContentPropertiesCarriedInTheCatalog)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [20 0 R 21 0 R] /D << "
             "/OFF [21 0 R] >> >> >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /MC0 21 0 R >> >> >>");
    b.obj(20, "<< /Type /OCG /Name (Shown) >>");
    b.obj(21, "<< /Type /OCG /Name (Watermark) >>");
    loaded_doc l = doc_of_file(b.build(), {{3, 3}});
    l.d.root = 1;
    std::string file = nup(l, 2);
    EXPECT_EQ(object(file, 1), "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs "
                               "[8 0 R 7 0 R] /D << /OFF [7 0 R] >> >> >>\nendobj\n");
    EXPECT_NE(object(file, 4).find("/Properties << /MC0 7 0 R >>"), std::string::npos);
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /Type /OCG /Name (Watermark) >>\nendobj\n");
    EXPECT_EQ(read_xref(file).size, 9);
}

// The optional content is the document's catalog's: the one whose tree
// gave the pages, where the trailer's /Root names a catalog without pages.
TEST(Carry, OptionalContentPropertiesOfTheCatalogThatGaveThePages)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 9 0 R /OCProperties << /OCGs [20 0 R] >> >>");
    b.obj(10, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [21 0 R] >> >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    b.obj(20, "<< /Type /OCG /Name (Of the broken catalog) >>");
    b.obj(21, "<< /Type /OCG /Name (Of the pages' catalog) >>");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    ASSERT_EQ(l.d.catalog, 10);
    std::string file = nup(l, 2);
    EXPECT_EQ(
        object(file, 1),
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [7 0 R] >> >>\nendobj\n");
    EXPECT_EQ(object(file, 7), "7 0 obj\n<< /Type /OCG /Name (Of the pages' catalog) >>\nendobj\n");
}

TEST(Carry, NextRefFindsReferencesOnlyOutsideStringsNamesAndComments)
{
    struct {
        const char *text;
        std::vector<int64_t> refs;
    } cases[] = {
        {"5 0 R", {5}},
        // One token is no reference, a generation left out is.
        {"12 0R 12 R 12R 0R", {12}},
        {"12 % comment\n0\n% another\nR", {12}},
        {"12 10 R", {12}},
        {"12 0 Rx 7 0 R", {7}},
        {"/Im5 0 R", {}},
        {"1.5 0 R -3 0 R", {}},
        {"(a (12 0 R) \\) 13 0 R) 14 0 R", {14}},
        {"<31 0 R> 15 0 R", {15}},
        {"% 12 0 R\r16 0 R", {16}},
        {"[1 2 3 0 R]", {3}},
        {"abc12 0 R", {}},
        {"/Pag#65 5 0 R", {5}},
        {"0 0 R 00 0 R 007 0 R", {7}},
        {"99999999999999999999999 0 R", {INT64_MAX}},
    };
    for (auto &c : cases) {
        std::vector<int64_t> found;
        int64_t pos = 0;
        ref_span ref;
        bytes t = as_bytes(c.text);
        while (next_ref(t, pos, ref))
            found.push_back(ref.num);
        EXPECT_EQ(found, c.refs) << c.text;
    }
}

// Content that cannot be held fails the build (std::bad_alloc, which the
// exported functions report as "out of memory") instead of leaving the page
// empty. The address space of a child process is limited so that the
// decoded content does not fit; sanitizer builds reserve too much address
// space for such a limit.
TEST(PageForm, ContentThatDoesNotFitIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not combine with the sanitizers";
#else
    pdf_builder b;
    b.page_skeleton({"/Contents 4 0 R"});
    b.stream(4, "<< /Filter /FlateDecode >>", zlib_compress(std::string(256u << 20, ' ')));
    loaded_doc l = doc_of_file(b.build(), {{3, -1}});
    std::string outcome = in_limited_child(128u << 20, [&] {
        try {
            assemble(l.d, make_layout(l.d, {2, 0, 1, 0}));
        } catch (const std::bad_alloc &) {
            return std::string("bad_alloc");
        } catch (const error &e) {
            return "error: " + e.message;
        }
        return std::string("no failure");
    });
    EXPECT_EQ(outcome, "bad_alloc");
#endif
}
