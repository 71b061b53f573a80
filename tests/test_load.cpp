// SPDX-License-Identifier: Apache-2.0
#include "brisel.h"
#include "corpus.h"
#include "load_helpers.h"
#include "nup.h"
#include "read/read_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/wait.h>
#include <vector>

namespace
{

const std::string em_dash = "\xE2\x80\x94";

// A cross-reference stream object (its entries are never read by the loader).
std::string xref_stream_obj(long num, const std::string &dict)
{
    return std::to_string(num) + " 0 obj\n<< /Type /XRef /Size 9 " + dict +
           " /Length 4 >>\nstream\nabcd\nendstream\nendobj\n";
}

std::string startxref(long offset)
{
    return "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
}

// Object numbers of the final index, in slot order.
std::vector<int64_t> index_nums(const doc &d)
{
    std::vector<int64_t> nums;
    for (const objrec &rec : d.objs)
        nums.push_back(rec.num);
    return nums;
}

// Loads the file at path as the creation functions do, the path standing for
// it in messages.
loaded_doc load_path(const std::string &path)
{
    loaded_doc l;
    try {
        input_file in = read_input(path.c_str());
        l.bytes = std::make_shared<const std::string>(reinterpret_cast<const char *>(in.data.get()),
                                                      in.size);
        load_document(l.d, as_bytes(*l.bytes), path.c_str());
    } catch (const error &e) {
        l.error = e.message;
    } catch (const std::bad_alloc &) {
        l.error = "out of memory";
    }
    return l;
}

const std::string page_tree = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                              "2 0 obj\n<< /Type /Pages /Kids [3 0 R] >>\nendobj\n"
                              "3 0 obj\n<< /Type /Page >>\nendobj\n";

} // namespace

TEST(LoadMessages, EachFailureHasItsMessage)
{
    struct {
        const char *what;
        std::string pdf;
        std::string message;
    } cases[] = {
        {"empty input", "", "no PDF objects found " + em_dash + " not a PDF: in.pdf"},
        {"no object", "%PDF-1.4\nnothing here\n",
         "no PDF objects found " + em_dash + " not a PDF: in.pdf"},
        {"encrypted, nothing indexed", "trailer << /Encrypt 5 0 R >>\nstartxref\n0\n",
         "no PDF objects found " + em_dash + " not a PDF: in.pdf"},
        {"encrypted",
         page_tree + "xref\ntrailer\n<< /Root 1 0 R /Encrypt 9 0 R >>\nstartxref\n" +
             std::to_string(page_tree.size()) + "\n",
         "encrypted PDFs are not supported: in.pdf"},
        // Without any page object in the file: with one, the file's page
        // objects are its pages.
        {"no catalog, no object 1", "5 0 obj\n<< /Type /Font >>\nendobj\n",
         "catalog (obj 1) has no /Pages reference"},
        {"catalog without /Pages", "4 0 obj\n<< /Type /Catalog >>\nendobj\n",
         "catalog (obj 4) has no /Pages reference"},
        {"catalog without dictionary", "1 0 obj\n[/Pages 2 0 R]\nendobj\n",
         "catalog (obj 1) has no /Pages reference"},
        {"/Pages 0", "1 0 obj\n<< /Type /Catalog /Pages 0 0 R >>\nendobj\n",
         "catalog (obj 1) has no /Pages reference"},
        {"/Pages only in a nested dictionary",
         "1 0 obj\n<< /Type /Catalog /Names << /Pages 2 0 R >> >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [ ] >>\nendobj\n",
         "catalog (obj 1) has no /Pages reference"},
        // Overflowing digits saturate instead of wrapping round to object 2.
        {"/Pages number past 64 bits",
         "1 0 obj\n<< /Type /Catalog /Pages 18446744073709551618 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [ ] >>\nendobj\n",
         "could not resolve the page tree (obj 9223372036854775807 is not a /Pages or /Page "
         "object, or tree is broken)"},
        {"inline page",
         "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [<< /Type /Page >>] >>\nendobj\n",
         "page tree uses inline page dictionaries in /Kids " + em_dash +
             " pages must be indirect objects"},
        {"missing root", "1 0 obj\n<< /Type /Catalog /Pages 7 0 R >>\nendobj\n",
         "could not resolve the page tree (obj 7 is not a /Pages or /Page object, or tree is "
         "broken)"},
        {"empty kids",
         "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [ ] >>\nendobj\n",
         "document has no pages"},
    };
    for (auto &c : cases)
        EXPECT_EQ(load_text(c.pdf).error, c.message) << c.what;
}

// The messages about the input file itself name it by its path.
TEST(LoadMessages, InputFileMessagesNameThePath)
{
    temp_dir dir;
    std::string empty = dir.file("empty.pdf");
    write_file(empty, "");
    std::string missing = dir.file("missing/in.pdf");
    std::string plain = dir.file("plain.pdf");
    write_file(plain, "not a PDF\n");
    struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "cannot open " + missing},
        {empty, "empty input file: " + empty},
        {plain, "no PDF objects found " + em_dash + " not a PDF: " + plain},
    };
    for (auto &c : cases) {
        EXPECT_EQ(brisel_create(c.path.c_str(), dir.file("out.pdf").c_str(), 4, 0), 0) << c.path;
        EXPECT_EQ(std::string(brisel_last_error()), c.message);
    }
}

TEST(TrailerChain, RootAndEncryptFromTheNewestSections)
{
    std::string body = page_tree;
    long n = static_cast<long>(body.size());
    std::string classic = body + "xref\n0 1\n0000000000 65535 f \n";
    long xref = n;
    // Cross-reference streams: 10 (newest) -> 11 -> ...
    std::string hybrid = classic + "trailer\n<< /Root 3 0 R >>\n";
    // Section 10 at n, its /Prev pointing 200 bytes on, to section 11.
    auto two_sections = [&](const std::string &newer, const std::string &older) {
        std::string x10 = xref_stream_obj(10, newer);
        return body + x10 + std::string(200 - x10.size(), ' ') + xref_stream_obj(11, older) +
               startxref(n);
    };
    std::string prev = "/Prev " + std::to_string(n + 200);
    struct {
        const char *what;
        std::string pdf;
        int64_t root;
        bool encrypted;
    } cases[] = {
        // Without a section to start from, the catalog from the trailers
        // the scan finds (their /Encrypt may be another document's).
        {"no startxref: the trailer is found", body + "trailer\n<< /Root 1 0 R /Encrypt 4 0 R >>\n",
         1, false},
        {"classic table", classic + "trailer\n<< /Root 1 0 R >>\n" + startxref(xref), 1, false},
        {"the last startxref counts",
         classic + "trailer\n<< /Root 1 0 R >>\n" + startxref(0) + startxref(xref), 1, false},
        {"startxref past the file end", classic + "trailer\n<< /Root 1 0 R >>\nstartxref\n99999\n",
         1, false},
        {"second trailer wins",
         classic + "trailer\n<< /Root 3 0 R >>\ntrailer\n<< /Root 1 0 R >>\n" + startxref(xref), 1,
         false},
        // The first entry of a name is the dictionary's; a later one is not
        // looked for.
        {"first /Root unreadable: no root",
         classic + "trailer\n<< /Root /X /Root 5 0 R >>\n" + startxref(xref), -1, false},
        {"/Root in a nested dictionary is not the trailer's",
         classic + "trailer\n<< /Info << /Root 3 0 R >> >>\n" + startxref(xref), -1, false},
        {"/Root split by a comment",
         classic + "trailer\n<< /Root 3 % the catalog\n0\nR >>\n" + startxref(xref), 3, false},
        {"/Encrypt in a trailer",
         classic + "trailer\n<< /Root 1 0 R /Encrypt 9 0 R >>\n" + startxref(xref), 1, true},
        {"/Encrypt in a string is no key",
         classic + "trailer\n<< /Root 1 0 R /ID (/Encrypt 9 0 R) >>\n" + startxref(xref), 1, false},
        {"trailer that is no dictionary is ignored",
         classic + "trailer\n/Root 3 0 R\n" + startxref(xref), -1, false},
        {"xref followed by a letter is no section",
         body + "xrefs\ntrailer\n<< /Root 1 0 R >>\n" + startxref(xref), 1, false},
        {"a trailer inside a stream is no trailer",
         body +
             "4 0 obj\n<< /Length 26 >>\nstream\ntrailer\n<< /Root 1 0 R >>\n\nendstream\nendobj\n",
         -1, false},
        {"cross-reference stream", body + xref_stream_obj(10, "/Root 3 0 R") + startxref(n), 3,
         false},
        {"header without generation",
         body + "10 obj\n<< /Type /XRef /Root 3 0 R >>\nendobj\n" + startxref(n), 3, false},
        {"comment between obj and the dictionary",
         body + "10 0 obj % cross-reference\n<< /Type /XRef /Root 3 0 R >>\nendobj\n" +
             startxref(n),
         3, false},
        {"the older section is read", two_sections(prev, "/Root 3 0 R"), 3, false},
        {"newest /Root wins over /Prev", two_sections("/Root 7 0 R " + prev, "/Root 3 0 R"), 7,
         false},
        {"/Encrypt in an older section",
         two_sections("/Root 7 0 R " + prev, "/Root 3 0 R /Encrypt 8 0 R"), 7, true},
        {"/Prev in a nested dictionary is not followed",
         two_sections("/X << " + prev + " >>", "/Root 3 0 R"), -1, false},
        {"/Prev to a classic table reads its trailers",
         hybrid + xref_stream_obj(10, "/Prev " + std::to_string(xref)) +
             startxref(static_cast<long>(hybrid.size())),
         3, false},
        {"/Prev to itself ends the walk",
         body + xref_stream_obj(10, "/Root 2 0 R /Prev " + std::to_string(n)) + startxref(n), 2,
         false},
    };
    for (auto &c : cases) {
        loaded_doc l = index_text(c.pdf);
        EXPECT_EQ(l.d.root, c.root) << c.what;
        EXPECT_EQ(l.d.encrypted, c.encrypted) << c.what;
    }
}

// A /Prev chain checks at most 32 headers: /Root in the 32nd is read, in the
// 33rd it is not.
TEST(TrailerChain, WalkStopsAfterThirtyTwoHeaders)
{
    for (int length : {32, 33}) {
        pdf_builder b;
        b.form = xref_form::stream;
        b.trailer_extra = "/Root 3 0 R";
        b.page_skeleton({""});
        for (int i = 1; i < length; i++)
            b.update(xref_form::stream, "");
        EXPECT_EQ(index_text(b.build()).d.root, length == 32 ? 3 : -1) << length << " sections";
    }
}

TEST(HeaderScan, AcceptsOnlyWellFormedHeaders)
{
    struct {
        const char *what;
        std::string text;
        std::vector<int64_t> nums;
        int64_t first_hdr_pos;
    } cases[] = {
        {"header at offset 0", "3 0 obj\n5\nendobj\n", {3}, 0},
        {"letter before the number", "x3 0 obj\n5\nendobj\n", {}, -1},
        {"end marker before the number", "%%EOF3 0 obj\n5\nendobj\n", {3}, 5},
        {"word ending in EOF before the number", "x%EOF3 0 obj\n5\nendobj\n", {}, -1},
        {"minus before the number", "-3 0 obj\n5\nendobj\n", {3}, 1},
        {"point before the number", " .3 0 obj\n5\nendobj\n", {3}, 2},
        {"object number 0", " 0 0 obj\n5\nendobj\n", {}, -1},
        {"generation against obj", " 3 00obj\n5\nendobj\n", {}, -1},
        {"NUL counts as white space backwards",
         std::string(" 3\0"
                     "0\0obj\n5\nendobj\n",
                     17),
         {3},
         1},
        {"VT does not", " 3\v0 obj\n5\nendobj\n", {}, -1},
        {"header glued to endobj", " 2 0 obj 1 endobj3 0 obj\n5\nendobj\n", {2, 3}, 1},
        {"generation at offset 0", "0 obj\n5\nendobj\n", {}, -1},
        {"dictionary without endobj at the end", " 3 0 obj\n<< /A 1 >>\n", {3}, 1},
        {"unclosed dictionary without endobj", " 3 0 obj\n<< /A 1\n", {}, -1},
        {"next object's endobj is taken", " 3 0 obj\n1\n 4 0 obj\n2\nendobj\n", {3, 4}, 1},
        {"large generation", " 3 65535 obj 1 endobj", {3}, 1},
        {"number past 64 bits", " 18446744073709551619 0 obj 1 endobj", {}, -1},
    };
    for (auto &c : cases) {
        loaded_doc l = index_text(c.text);
        EXPECT_EQ(index_nums(l.d), c.nums) << c.what;
        if (!c.nums.empty()) {
            EXPECT_EQ(l.d.objs[0].hdr_pos, c.first_hdr_pos) << c.what;
        }
    }
}

TEST(HeaderScan, EachObjectTakesTheNextEndobj)
{
    // Objects without an "endobj" of their own share the next one; an
    // object after that keyword gets the following one, also after a
    // dictionary.
    std::string text = " 3 0 obj 1 4 0 obj 2 endobj 5 0 obj 3 endobj 6 0 obj << /A 1 >> "
                       "7 0 obj 4 endobj";
    loaded_doc l = index_text(text);
    ASSERT_EQ(index_nums(l.d), (std::vector<int64_t>{3, 4, 5, 6, 7}));
    int64_t first = static_cast<int64_t>(text.find("endobj"));
    int64_t second = static_cast<int64_t>(text.find("endobj", first + 1));
    int64_t third = static_cast<int64_t>(text.find("endobj", second + 1));
    std::vector<int64_t> ends;
    for (const objrec &rec : l.d.objs)
        ends.push_back(rec.endobj_pos);
    EXPECT_EQ(ends, (std::vector<int64_t>{first, first, second, third, third}));
}

// Stream object 2 written as dict, "stream", the separator, data; the
// expected data are given as offsets into data_and_tail.
TEST(StreamExtents, DataStartAndEndFromLengthAndEndstream)
{
    struct {
        const char *what;
        std::string dict;
        std::string after_keyword; // separator, data, "endstream" etc.
        int64_t data_start;        // relative to the byte after "stream"
        int64_t data_size;         // -1: the stream is not in the index
    } cases[] = {
        {"CR LF", "<< /Length 3 >>", "\r\nabc\nendstream\nendobj\n", 2, 3},
        {"LF", "<< /Length 3 >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"CR", "<< /Length 3 >>", "\rabc\nendstream\nendobj\n", 1, 3},
        {"spaces then LF", "<< /Length 3 >>", "  \nabc\nendstream\nendobj\n", 3, 3},
        {"no end of line", "<< /Length 3 >>", "#abc endstream\nendobj\n", 1, 3},
        {"spaces then data", "<< /Length 4 >>", "  abc endstream\nendobj\n", 1, 4},
        {"exact length before CR LF", "<< /Length 5 >>", "\nabc\r\n\r\nendstream\nendobj\n", 1, 5},
        {"NUL before endstream", "<< /Length 3 >>", std::string("\nabc\0\0endstream\nendobj\n", 22),
         1, 3},
        {"VT before endstream is data", "<< /Length 3 >>", "\nabc\v\vendstream\nendobj\n", 1, 5},
        {"too long: search, LF dropped", "<< /Length 50 >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"too short: search, CR LF dropped", "<< /Length 1 >>", "\nabc\r\nendstream\nendobj\n", 1,
         3},
        {"past the file end", "<< /Length 99999999999 >>", "\nabc\rendstream\nendobj\n", 1, 3},
        {"past 64 bits", "<< /Length 18446744073709551619 >>", "\nabc\rendstream\nendobj\n", 1, 3},
        {"too long, data ending in a letter", "<< /Length 50 >>", "\nabcendstream\nendobj\n", 1, 3},
        {"indirect", "<< /Length 9 0 R >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"indirect without generation", "<< /Length 9 R >>", "\nabc  endstream\nendobj\n", 1, 3},
        {"indirect to a missing object: search", "<< /Length 8 0 R >>",
         "\nabc\nendstream\nendobj\n", 1, 3},
        {"indirect to a stream: search", "<< /Length 1 0 R >>", "\nabc\nendstream\nendobj\n", 1, 3},
        // A /Length that is there but is no usable number leaves the end to
        // the search, as a wrong one does.
        {"/Length a name: search", "<< /Length /X >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"/Length negative: search", "<< /Length -3 >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"/Length real: its integer part", "<< /Length 2.9 >>", "\nab endstream\nendobj\n", 1, 2},
        // Without /Length the search for "endstream" ends the data.
        {"no /Length", "<< /Filter /X >>", "\nabc\nendstream\nendobj\n", 1, 3},
        {"/Length only in a nested dictionary", "<< /DecodeParms << /Length 3 >> >>",
         "\nabc\nendstream\nendobj\n", 1, 3},
        {"comment between obj and the dictionary", "% stream 2\n<< /Length 3 >>",
         "\nabc\nendstream\nendobj\n", 1, 3},
        {"comment holding >> inside the dictionary", "<< /Length 3 % >>\n>>",
         "\nabc\nendstream\nendobj\n", 1, 3},
        {"no endstream", "<< /Length 3 >>", "\nabcde\nendobj\n", 1, -1},
        // "endstream" left out, the length ending at "endobj" or at the next
        // object: the stream keeps its length, and the objects after it stay.
        {"no endstream, endobj after the data", "<< /Length 3 >>", "\nabc\nendobj\n", 1, 3},
        {"no endstream, the next object after the data", "<< /Length 3 >>",
         "\nabc\n3 0 obj\n(x)\nendobj\n", 1, 3},
        {"no endobj after the data", "<< /Length 3 >>", "\nabc\nendstream\n", 1, -1},
    };
    for (auto &c : cases) {
        std::string head = "1 0 obj\n<< /Length 2 >>\nstream\nxy\nendstream\nendobj\n"
                           "9 0 obj\n3\nendobj\n"
                           "2 0 obj\n" +
                           c.dict + "\nstream";
        loaded_doc l = index_text(head + c.after_keyword);
        const objrec *rec = doc_find(l.d, 2);
        if (c.data_size < 0) {
            EXPECT_EQ(rec, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(rec, nullptr) << c.what;
        EXPECT_EQ(rec->data_pos, static_cast<int64_t>(head.size()) + c.data_start) << c.what;
        EXPECT_EQ(rec->data_end - rec->data_pos, c.data_size) << c.what;
        EXPECT_GT(rec->endobj_pos, rec->data_end) << c.what;
    }
}

TEST(StreamExtents, IndirectLengthAfterItsStream)
{
    // The length object stands after the stream and is looked up by number.
    std::string pdf = "2 0 obj\n<< /Length 3 0 R >>\nstream\nabcdef\nendstream\nendobj\n"
                      "3 0 obj 6 endobj\n";
    loaded_doc l = index_text(pdf);
    const objrec *rec = doc_find(l.d, 2);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->data_end - rec->data_pos, 6);
}

TEST(IndexCleanup, HeadersInsideStreamDataAreDropped)
{
    std::string data = "BT 7 0 obj << /Type /Page >> endobj ET";
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Contents 4 0 R >>");
    b.stream(4, "<< >>", data);
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(doc_find(l.d, 7), nullptr);
    EXPECT_NE(doc_find(l.d, 4), nullptr);
    EXPECT_EQ(l.d.pages.size(), 1u);
}

// Positions are held in 48 bits: those of a file beyond 4 GiB read back as
// they were, and one that 48 bits cannot hold is refused, never cut.
TEST(IndexEntry, PositionsReadBackAsStored)
{
    const int64_t top = max_file_position;
    for (int64_t pos : {int64_t{-1}, int64_t{0}, int64_t{255}, int64_t{1} << 32,
                        (int64_t{5} << 32) + 0x1234567, top}) {
        objrec rec;
        rec.data_end = pos;
        rec.endobj_pos = rec.data_end + 0;
        EXPECT_EQ(int64_t{rec.data_end}, pos);
        EXPECT_EQ(int64_t{rec.endobj_pos}, pos);
        EXPECT_EQ(int64_t{rec.dict_pos}, -1) << "a position not set is none";
    }
    objrec rec;
    EXPECT_THROW(rec.hdr_pos = top + 1, std::bad_alloc);
    EXPECT_THROW(rec.hdr_pos = -top - 2, std::bad_alloc);
    EXPECT_EQ(int64_t{rec.hdr_pos}, -1) << "a position refused leaves the one before";
}

TEST(FinalIndex, OneEntryPerNumber)
{
    // Two copies of object 5: the later one in the file wins.
    std::string twice =
        "5 0 obj\n(old)\nendobj\n" + std::string(80, ' ') + "5 0 obj\n(new)\nendobj\n";
    loaded_doc l = index_text(twice);
    ASSERT_EQ(l.d.objs.size(), 1u);
    EXPECT_EQ(l.d.objs[0].hdr_pos, static_cast<int64_t>(twice.rfind("5 0 obj")));

    // A false header inside stream data, removed in cleanup, leaves the
    // order of the rest as it was: the newer copy still wins.
    std::string moved = "1 0 obj\n<< /Length 20 >>\nstream\n 8 0 obj (x) endobj   \nendstream\n"
                        "endobj\n"
                        "5 0 obj\n(old)\nendobj\n"
                        "6 0 obj\n(six)\nendobj\n"
                        "5 0 obj\n(new)\nendobj\n";
    l = index_text(moved);
    EXPECT_EQ(index_nums(l.d), (std::vector<int64_t>{1, 6, 5}));
    EXPECT_EQ(doc_find(l.d, 5)->hdr_pos, static_cast<int64_t>(moved.rfind("5 0 obj")));

    // Numbers above 8,388,607 are dropped and do not count for max_objnum.
    l = index_text("9000000 0 obj 1 endobj 8388607 0 obj 2 endobj 12 0 obj 3 endobj");
    EXPECT_EQ(index_nums(l.d), (std::vector<int64_t>{8388607, 12}));
    EXPECT_EQ(l.d.max_objnum, 8388607);
    EXPECT_EQ(doc_find(l.d, 9000000), nullptr);
    EXPECT_EQ(doc_find(l.d, 12)->num, 12);
}

// A document of one page (3) whose content (4), written before it, says
// "old" and holds the bytes of a header of object 3, which are only data.
pdf_builder one_old_page()
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.stream(4, "<< >>", "BT (old) Tj ET % 3 0 obj << /Type /Page /MediaBox [0 0 50 50] >> endobj");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
    return b;
}

// A file updated in place shows its newest pages: the update redefines
// page 3 with another box and content, in a file object or in a new object
// stream listed by a cross-reference stream.
TEST(FinalIndex, IncrementalUpdatesShowTheNewestPage)
{
    const std::string new_page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 5 0 R >>";
    // The new page last: when the false header goes, no reordering may put
    // it before the old one.
    pdf_builder classic_update = one_old_page();
    classic_update.update(xref_form::table).stream(5, "<< >>", "BT (new) Tj ET").obj(3, new_page);
    std::string classic = classic_update.build();
    ASSERT_NE(classic.find("/Root 1 0 R /Prev "), std::string::npos);

    // The second update: page 3 as member 0 of object stream 6, listed by
    // a cross-reference stream.
    pdf_builder streamed_update = one_old_page();
    streamed_update.update(xref_form::stream)
        .stream(5, "<< >>", "BT (new) Tj ET")
        .object_stream(6, {{3, new_page}});
    std::string streamed = streamed_update.build();
    ASSERT_NE(streamed.find("/Type /XRef"), std::string::npos);

    for (const std::string &pdf : {classic, streamed}) {
        int checked = qpdf_check_status(pdf);
        EXPECT_TRUE(checked == 0 || checked == -1) << "qpdf --check exits with " << checked;
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << l.error;
        ASSERT_EQ(l.d.pages.size(), 1u);
        EXPECT_EQ(l.d.pages[0].box[2], 300);
        EXPECT_EQ(l.d.pages[0].box[3], 400);
        buffer image = nup_memory(as_bytes(pdf), "in.pdf", nup_options{2, 0, -1, 0});
        std::string out(as_text(image.view()));
        EXPECT_NE(out.find("(new) Tj"), std::string::npos);
        EXPECT_EQ(out.find("(old) Tj"), std::string::npos);
    }
}

// Where the cross-reference data point at a definition of their number,
// they decide; a definition they leave out is found by the scan, the newest
// winning.
TEST(FinalIndex, CrossReferenceDataDecideWhereValid)
{
    // Page 3 again after the document: without any table the newest
    // definition counts.
    pdf_builder b = one_old_page();
    b.raw("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n");
    b.write_xref = false;
    b.tail = "trailer\n<< /Root 1 0 R >>\n";
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.d.pages[0].box[2], 200);
    // With the table, its entry for 3 decides: the first copy as written,
    // the later one when the entry points there; an entry that points at no
    // definition of 3 leaves it to the scan again.
    b.write_xref = true;
    b.tail.clear();
    std::string pdf = b.build();
    size_t table = pdf.rfind("\nxref\n0 5\n") + std::string("\nxref\n0 5\n").size();
    size_t entry3 = table + 3 * 20;
    struct {
        size_t offset;
        double width;
    } cases[] = {{pdf.find("\n3 0 obj\n") + 1, 100},
                 {pdf.rfind("\n3 0 obj\n") + 1, 200},
                 {pdf.find("3 0 obj <<"), 200}, // the bytes inside the content stream
                 {9, 200}};
    for (auto &c : cases) {
        std::string retargeted = pdf;
        char offset[16];
        snprintf(offset, sizeof offset, "%010zu", c.offset);
        retargeted.replace(entry3, 10, offset);
        l = load_text(retargeted);
        ASSERT_TRUE(l.ok()) << l.error;
        EXPECT_EQ(l.d.pages[0].box[2], c.width) << "entry at " << c.offset;
    }
}

// Of two definitions, one that does not read as an object gives way to an
// earlier one that does.
TEST(FinalIndex, UnreadableNewestDefinitionGivesWay)
{
    pdf_builder b = one_old_page();
    b.raw("2 0 obj\n\x01\x02 garbage\nendobj\n");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.d.pages.size(), 1u);
}

TEST(Catalog, ChoiceOfCatalogAndPageTreeRoot)
{
    const std::string tree = "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] >>\nendobj\n"
                             "3 0 obj\n<< /Type /Page >>\nendobj\n"
                             "4 0 obj\n<< /Type /Page >>\nendobj\n";
    // A tree of no page, in a file without page objects: which catalog was
    // taken shows in the message.
    const std::string empty_tree = "2 0 obj\n<< /Type /Pages /Kids [ ] >>\nendobj\n";
    auto with_root = [&](const std::string &objs, const std::string &root) {
        return objs + "xref\ntrailer\n<< " + root + " >>\n" +
               startxref(static_cast<long>(objs.size()));
    };
    struct {
        const char *what;
        std::string pdf;
        size_t pages;        // when the load succeeds
        std::string message; // else
    } cases[] = {
        {"/Root missing from the index: the /Catalog",
         with_root(tree + "6 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n", "/Root 9 0 R"), 1,
         ""},
        // Not the first, and not the highest number: the one that stands
        // last, as in a file updated in place.
        {"/Root missing from the index: the last /Catalog in the file",
         with_root(tree + "6 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                          "5 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n",
                   "/Root 9 0 R"),
         1, ""},
        {"a /Type /Catalog in a nested dictionary is no catalog",
         with_root(tree + "5 0 obj\n<< /A << /Type /Catalog >> /Pages 4 0 R >>\nendobj\n"
                          "6 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                   "/Root 9 0 R"),
         2, ""},
        {"/Type by reference",
         with_root(tree + "6 0 obj\n<< /Type 7 0 R /Pages 4 0 R >>\nendobj\n"
                          "7 0 obj\n/Catalog\nendobj\n",
                   "/Root 9 0 R"),
         1, ""},
        {"/Type written with an escape",
         with_root(tree + "6 0 obj\n<< /Type /Cat#61log /Pages 4 0 R >>\nendobj\n", "/Root 9 0 R"),
         1, ""},
        {"/Root at the /Pages node", with_root(tree, "/Root 2 0 R"), 2, ""},
        {"/Root at a single page", with_root(tree, "/Root 4 0 R"), 1, ""},
        {"no trailer: object 1", tree + "1 0 obj\n<< /Pages 4 0 R >>\nendobj\n", 1, ""},
        {"/Pages split by a comment", tree + "1 0 obj\n<< /Pages 4 % the root\n0 R >>\nendobj\n", 1,
         ""},
        // The trailer's catalog gives no page: the catalogs of the file are
        // tried, the last first, then its page objects.
        {"the trailer's catalog without /Pages",
         with_root(tree + "5 0 obj\n<< /Type /Catalog >>\nendobj\n"
                          "6 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n",
                   "/Root 5 0 R"),
         1, ""},
        {"the trailer's catalog names a missing tree",
         with_root(tree + "5 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n"
                          "6 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n",
                   "/Root 5 0 R"),
         1, ""},
        {"the trailer's catalog is no dictionary",
         with_root(tree + "5 0 obj\n[/Pages 2 0 R]\nendobj\n"
                          "6 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n",
                   "/Root 5 0 R"),
         1, ""},
        {"the last catalog gives no page, an earlier one does",
         with_root(tree + "5 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n"
                          "6 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n",
                   "/Root 8 0 R"),
         1, ""},
        {"no catalog gives a page: the page objects",
         with_root(tree + "5 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n", "/Root 5 0 R"), 2,
         ""},
        // The catalog's first /Pages is its /Pages, usable or not.
        {"first /Pages 0",
         empty_tree + "1 0 obj\n<< /Type /Catalog /Pages 0 /Pages 2 0 R >>\nendobj\n", 0,
         "catalog (obj 1) has no /Pages reference"},
        // A stream's dictionary ends before its "stream" keyword.
        {"catalog keys past a stream keyword",
         with_root(empty_tree + "5 0 obj\n<< /Type /Catalog /Length 0 >>\nstream\n\nendstream\n"
                                "/Pages 2 0 R\nendobj\n",
                   "/Root 5 0 R"),
         0, "catalog (obj 5) has no /Pages reference"},
        // A document that is refused is refused for the reason the first
        // catalog tried gave.
        {"refused for the trailer's catalog",
         with_root(empty_tree + "5 0 obj\n<< /Type /Catalog >>\nendobj\n"
                                "6 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                   "/Root 5 0 R"),
         0, "catalog (obj 5) has no /Pages reference"},
        {"refused for the last catalog",
         with_root(empty_tree + "5 0 obj\n<< /Type /Catalog >>\nendobj\n"
                                "6 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                   "/Root 9 0 R"),
         0, "document has no pages"},
    };
    for (auto &c : cases) {
        loaded_doc l = load_text(c.pdf);
        EXPECT_EQ(l.error, c.message) << c.what;
        if (l.ok()) {
            EXPECT_EQ(l.d.pages.size(), c.pages) << c.what;
        }
    }
}

// Every unencrypted document whose page tree survives loads with the page
// count qpdf reports, except the few refused on principle; damaged files
// without a catalog fail cleanly; encrypted files and files that are no PDF
// get their messages.
TEST(CorpusLoad, DocumentsHaveTheirPageCounts)
{
    std::vector<manifest_row> rows = read_manifest();
    if (rows.empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir;
    int loaded = 0;
    for (const manifest_row &row : rows) {
        std::string path = corpus_dir + "/" + row.file;
        loaded_doc l = load_path(path);
        if (const refused_document *r = refused_document_of(row.file)) {
            EXPECT_FALSE(l.ok()) << row.file;
            EXPECT_EQ(l.error.rfind(r->message, 0), 0u)
                << row.file << " (" << r->reason << "): " << l.error;
        } else if (row.file == "junk-empty.pdf") {
            EXPECT_EQ(l.error, "empty input file: " + path);
        } else if (row.junk()) {
            EXPECT_EQ(l.error, "no PDF objects found " + em_dash + " not a PDF: " + path);
        } else if (row.encrypted == "yes") {
            EXPECT_EQ(l.error, "encrypted PDFs are not supported: " + path);
        } else if (const recovered_document *r = recovered_document_of(row.file)) {
            EXPECT_TRUE(l.ok()) << row.file << ": " << l.error;
            EXPECT_EQ(l.d.pages.size(), r->pages) << row.file << " (" << r->reason << ")";
        } else if (row.catalog_lost()) {
            EXPECT_FALSE(l.ok()) << row.file << " loads without a catalog";
        } else {
            EXPECT_TRUE(l.ok()) << row.file << ": " << l.error;
            // Where qpdf cannot count the pages, the load only must succeed.
            if (row.pages != "-") {
                EXPECT_EQ(std::to_string(l.d.pages.size()), row.pages) << row.file;
            }
            loaded++;
        }
    }
    EXPECT_GT(loaded, 100);
}

namespace
{

// pdfinfo's crop box and rotation of pages 1..n, one "x0 y0 x1 y1 rot" line
// per page; empty when pdfinfo is not there.
std::vector<std::string> pdfinfo_boxes(const std::string &path, size_t n)
{
    std::string cmd = "pdfinfo -box -f 1 -l " + std::to_string(n) + " '" + path +
                      "' 2>/dev/null | awk '/CropBox/{c[$2]=sprintf(\"%.2f %.2f %.2f %.2f\",$4,$5,"
                      "$6,$7)} /rot:/{r[$2]=$4} END{for(i=1;i in c;i++) print c[i], r[i]}'";
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return lines;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        lines.push_back(line);
        lines.back().erase(lines.back().find_last_not_of('\n') + 1);
    }
    pclose(p);
    return lines;
}

std::string box_line(const pageinfo &page)
{
    char line[256];
    snprintf(line, sizeof line, "%.2f %.2f %.2f %.2f %ld", page.box[0], page.box[1], page.box[2],
             page.box[3], static_cast<long>(page.rotate));
    return line;
}

} // namespace

// The box (crop box, else media box, inherited or own) and the effective
// rotation of every page agree with pdfinfo, except where a page has no
// usable box: pdfinfo then assumes Letter, the loader A4.
TEST(CorpusLoad, BoxesAndRotationAgreeWithPdfinfo)
{
    std::vector<manifest_row> rows = read_manifest();
    if (rows.empty())
        GTEST_SKIP() << "no corpus at " << corpus_dir;
    if (system("pdfinfo -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pdfinfo";
    const struct {
        const char *file;
        size_t page;
        const char *reason;
    } differ[] = {
        {"table-cropbox-nonzero-origin-mixed-sizes-pdfjs-3p.pdf", 3,
         "a crop box outside the media box is kept as written; pdfinfo clips it"},
    };
    int compared = 0;
    for (const manifest_row &row : rows) {
        if (row.encrypted != "no" || row.junk())
            continue;
        std::string path = corpus_dir + "/" + row.file;
        loaded_doc l = load_path(path);
        if (!l.ok())
            continue;
        const doc &d = l.d;
        std::vector<std::string> theirs = pdfinfo_boxes(path, d.pages.size());
        if (theirs.empty())
            continue; // pdfinfo cannot read the file
        ASSERT_EQ(theirs.size(), d.pages.size()) << row.file;
        for (size_t i = 0; i < d.pages.size(); i++) {
            const pageinfo &page = d.pages[i];
            std::string ours = box_line(page);
            bool default_box =
                page.box[0] == 0 && page.box[1] == 0 && page.box[2] == 595 && page.box[3] == 842;
            bool known = std::any_of(std::begin(differ), std::end(differ), [&](auto &k) {
                return row.file == k.file && i + 1 == k.page;
            });
            if (ours == theirs[i] ||
                (default_box && theirs[i].rfind("0.00 0.00 612.00 792.00", 0) == 0) || known)
                continue;
            ADD_FAILURE() << row.file << " page " << i + 1 << ": ours " << ours << ", pdfinfo "
                          << theirs[i];
        }
        compared++;
    }
    EXPECT_GT(compared, 0);
}

// A cross-reference stream whose data end early is read as far as it goes,
// and the call says that it read the stream in part; read whole, it says
// nothing.
TEST(CrossReferenceStreams, CutDataAreReadInPartWithAWarning)
{
    std::string pdf = "%PDF-1.5\n";
    std::vector<long> offsets;
    for (const char *body :
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"}) {
        offsets.push_back(static_cast<long>(pdf.size()));
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    long at4 = static_cast<long>(pdf.size());
    offsets.push_back(at4);
    // Rows of 1 + 4 + 2 bytes: object 0 free, then 1 to 4 in use.
    std::string rows(7, '\0');
    rows[5] = static_cast<char>(0xFF);
    rows[6] = static_cast<char>(0xFF);
    for (long offset : offsets) {
        std::string r(7, '\0');
        r[0] = 1;
        for (int k = 0; k < 4; k++)
            r[1 + k] = static_cast<char>(offset >> (24 - 8 * k));
        rows += r;
    }
    for (bool cut : {false, true}) {
        // A stored block cut in its fourth row.
        std::string data = zlib_stored(rows);
        if (cut)
            data = data.substr(0, 2 + 5 + 3 * 7 + 3);
        std::string file = pdf + "4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R " +
                           "/Filter /FlateDecode /Length " + std::to_string(data.size()) +
                           " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
                           std::to_string(at4) + "\n%%EOF\n";
        void *out = nullptr;
        size_t out_size = 0;
        ASSERT_EQ(brisel_nup_memory(file.data(), file.size(), &out, &out_size, nullptr), 1)
            << brisel_last_error();
        brisel_free(out);
        if (!cut) {
            EXPECT_EQ(brisel_warning_count(), 0u) << brisel_warning(0);
            continue;
        }
        // The page's entry is cut off: the scan finds the page.
        ASSERT_EQ(brisel_warning_count(), 2u);
        EXPECT_STREQ(brisel_warning(0), "cross-reference stream 4: its data end early or are "
                                        "damaged; the entries before kept");
        EXPECT_STREQ(brisel_warning(1),
                     "cross-reference data ignored: object 3 is used but has no entry");
    }
}
