// SPDX-License-Identifier: Apache-2.0
// The index from cross-reference data: which definition of a number wins,
// and whether the file is told to have been repaired.
#include "load_helpers.h"
#include "read/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Catalog 1 naming marker object 5, one page.
pdf_builder marked_doc(const std::string &marker, xref_form form = xref_form::table)
{
    pdf_builder b = catalog_builder();
    b.form = form;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Marker 5 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    b.stream(4, "<< >>", "0 0 m 10 10 l S");
    if (!marker.empty())
        b.obj(5, marker);
    return b;
}

bool warned(const std::string &part)
{
    std::vector<std::string> listed = warnings();
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string &w) { return w.find(part) != std::string::npos; });
}

std::string value_text(const doc &d, int64_t num)
{
    return std::string(text_of(object_value(d, num)));
}

} // namespace

TEST(CrossReference, WhichDefinitionWinsAndWhetherARepairIsTold)
{
    struct row {
        const char *what;
        pdf_builder b;
        std::string marker; // the value object 5 is read as
        bool repaired;      // "cross-reference data ignored" listed
    };
    std::vector<row> rows;
    rows.push_back({"valid table", marked_doc("(a)"), "(a)", false});
    rows.push_back({"valid stream", marked_doc("(a)", xref_form::stream), "(a)", false});
    {
        pdf_builder b = marked_doc("", xref_form::hybrid);
        b.object_stream(6, {{5, "(in a stream)"}});
        rows.push_back({"hybrid: a member named by /XRefStm", b, "(in a stream)", false});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.entry_shift = {{5, 1}};
        rows.push_back({"a table one byte off: the scan finds it", b, "(a)", true});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.update(xref_form::table).obj(5, "(b)");
        b.prev_to_itself = true;
        rows.push_back({"a /Prev loop: the newest definition", b, "(b)", true});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.entry_at = {{5, 3}};
        rows.push_back({"an entry at another number's header", b, "(a)", true});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.entry_free = {5};
        rows.push_back({"a free entry of an object that is used", b, "(a)", true});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.obj(7, "(not used)");
        b.entry_free = {7};
        rows.push_back({"a free entry of an object not used", b, "(a)", false});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.obj(7, "(not used)");
        b.entry_shift = {{7, 1}};
        rows.push_back({"an entry one byte off of an object not used", b, "(a)", false});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.update(xref_form::table).obj(5, "(b)");
        rows.push_back({"incremental update with a table", b, "(b)", false});
    }
    {
        pdf_builder b = marked_doc("(a)", xref_form::stream);
        b.update(xref_form::stream).obj(5, "(b)");
        rows.push_back({"incremental update with a stream", b, "(b)", false});
    }
    {
        pdf_builder b = marked_doc("(a)");
        b.update(xref_form::stream).object_stream(8, {{5, "(b)"}});
        rows.push_back({"update into an object stream", b, "(b)", false});
    }
    for (row &r : rows) {
        clear_warnings();
        loaded_doc l = load_text(r.b.build());
        ASSERT_TRUE(l.ok()) << r.what << ": " << l.error;
        EXPECT_EQ(value_text(l.d, 5), r.marker) << r.what;
        EXPECT_EQ(warned("cross-reference data ignored"), r.repaired) << r.what;
        if (!r.repaired) {
            EXPECT_EQ(warnings(), std::vector<std::string>{}) << r.what;
        }
        EXPECT_EQ(l.d.pages.size(), 1u) << r.what;
    }
}

// A free entry keeps an object that nothing uses out of the index.
TEST(CrossReference, ObjectsTheDataLeaveOutAreNotIndexedWhenUnused)
{
    pdf_builder b = marked_doc("(a)");
    b.obj(7, "(not used)");
    b.entry_free = {7};
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(doc_find(l.d, 7), nullptr);
}

// A header inside a string of an object read whole is text, unless the
// table points at it (a damaged string may run on over the objects after
// it): the entry of object 6 is at its header inside object 5's string,
// which makes the table unsound; the scan then keeps 6 for that entry, and
// leaves it out when the table has none.
TEST(CrossReference, HeaderInsideAStringKeptWhereTheTableNamesIt)
{
    for (bool named : {true, false}) {
        std::string pdf = "%PDF-1.4\n";
        std::vector<size_t> at(8, 0);
        auto obj = [&](int num, const std::string &body) {
            at[static_cast<size_t>(num)] = pdf.size();
            pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        };
        obj(1, "<< /Type /Catalog /Pages 2 0 R /Marker 5 0 R /Other 6 0 R >>");
        obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
        obj(3, "<< /Type /Page /MediaBox [0 0 200 200] >>");
        obj(5, "(a\n6 0 obj\n(b)\nendobj\n)");
        at[6] = pdf.find("6 0 obj");
        size_t table = pdf.size();
        pdf += "xref\n0 7\n0000000000 65535 f \n";
        for (int num = 1; num <= 6; num++) {
            char line[21];
            bool in_use = num != 4 && (num != 6 || named);
            snprintf(line, sizeof line, "%010zu 00000 %c \n",
                     in_use ? at[static_cast<size_t>(num)] : 0, in_use ? 'n' : 'f');
            pdf += line;
        }
        pdf +=
            "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << named << ": " << l.error;
        EXPECT_EQ(value_text(l.d, 5), "(a\n6 0 obj\n(b)\nendobj\n)") << named;
        EXPECT_EQ(value_text(l.d, 6), named ? "(b)" : "") << named;
    }
}

// A header glued to the endobj before it, an object stream holding the
// catalog and the page: found through the entries and by the scan.
TEST(CrossReference, HeaderGluedToTheEndobjBeforeIt)
{
    for (bool with_xref : {true, false}) {
        pdf_builder b;
        b.form = xref_form::stream;
        b.write_xref = with_xref;
        b.whole(4, "4 0 obj\n<< /Length 15 >>\nstream\n0 0 m 10 10 l S\nendstream\nendobj");
        b.object_stream(6, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
                            {3, "<< /Type /Page /MediaBox [0 0 200 300] /Contents 4 0 R >>"}});
        // The object stream's header right after "endobj".
        std::string pdf = b.build();
        ASSERT_NE(pdf.find("endobj6 0 obj"), std::string::npos);
        clear_warnings();
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << with_xref << ": " << l.error;
        ASSERT_EQ(l.d.pages.size(), 1u) << with_xref;
        EXPECT_EQ(l.d.pages[0].box[3], 300) << with_xref;
    }
}

// The last object before the table, without its endobj, keeps its value.
TEST(CrossReference, LastObjectWithoutEndobjKeepsItsValue)
{
    for (bool with_xref : {true, false}) {
        pdf_builder b = marked_doc("");
        b.write_xref = with_xref;
        b.whole(5, "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n");
        clear_warnings();
        loaded_doc l = load_text(b.build());
        ASSERT_TRUE(l.ok()) << with_xref << ": " << l.error;
        EXPECT_TRUE(name_is(dict_get(object_value(l.d, 5), "BaseFont"), "Helvetica")) << with_xref;
        EXPECT_TRUE(warned("object 5 has no endobj")) << with_xref;
    }
}

// A startxref that points off the table: the trailer the scan finds gives
// the document information.
TEST(CrossReference, InformationKeptWhenStartxrefPointsOffTheTable)
{
    pdf_builder b = marked_doc("(a)");
    b.trailer_extra = "/Root 1 0 R /Info 6 0 R";
    b.obj(6, "<< /Title (Kept) >>");
    std::string pdf = b.build();
    size_t startxref = pdf.rfind("startxref\n") + 10;
    pdf.replace(startxref, pdf.find('\n', startxref) - startxref, "17");
    clear_warnings();
    loaded_doc l = load_text(pdf);
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.d.info, 6);
    EXPECT_TRUE(warned("cross-reference data ignored"));
}

// An object stream cut short keeps the members that end before the cut.
TEST(CrossReference, ObjectStreamCutShortKeepsTheMembersBeforeTheCut)
{
    std::string head, body;
    std::vector<std::pair<long, std::string>> members = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
        {3, "<< /Type /Page /MediaBox [0 0 200 300] /Contents 4 0 R >>"},
        {7, "(" + std::string(4000, 'x') + ")"}};
    for (const auto &[num, text] : members) {
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
    }
    std::string data = zlib_compress(head + body);
    data.resize(data.size() - 8);
    pdf_builder b;
    b.write_xref = false;
    b.stream(4, "<< >>", "0 0 m 10 10 l S");
    b.stream(6,
             "<< /Type /ObjStm /N 4 /First " + std::to_string(head.size()) +
                 " /Filter /FlateDecode >>",
             data);
    b.raw("trailer\n<< /Root 1 0 R >>\n");
    clear_warnings();
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.d.pages.size(), 1u);
    EXPECT_EQ(doc_find(l.d, 7), nullptr);
    EXPECT_TRUE(
        warned("object stream 6: its data end early or are damaged; the members before kept"));
}

// An encrypted linearized file whose /ID stands in its first-page trailer
// alone opens with the empty user password.
TEST(CrossReference, LinearizedEncryptedFileTakesTheFirstTrailerWithAnId)
{
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no qpdf";
    temp_dir dir;
    write_file(dir.file("in.pdf"), simple_pdf(3));
    std::string command = "qpdf --allow-weak-crypto --object-streams=disable --linearize "
                          "--encrypt '' owner 128 --use-aes=n -- '" +
                          dir.file("in.pdf") + "' '" + dir.file("out.pdf") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string pdf = read_file(dir.file("out.pdf"));
    ASSERT_NE(pdf.find("/Linearized"), std::string::npos);
    // The last trailer made to give /Encrypt and no /ID, written over its
    // /ID with spaces after, so that every offset stays.
    size_t first = pdf.find("trailer");
    size_t encrypt = pdf.find("/Encrypt", first);
    ASSERT_NE(encrypt, std::string::npos);
    std::string encrypt_entry = pdf.substr(encrypt, pdf.find('R', encrypt) + 1 - encrypt);
    size_t last = pdf.rfind("trailer");
    ASSERT_GT(last, first);
    size_t id = pdf.find("/ID", last);
    ASSERT_NE(id, std::string::npos);
    size_t end = pdf.find(']', id) + 1;
    ASSERT_GE(end - id, encrypt_entry.size());
    encrypt_entry.resize(end - id, ' ');
    pdf.replace(id, end - id, encrypt_entry);
    ASSERT_EQ(pdf.find("/ID", last), std::string::npos);
    auto bytes = std::make_shared<const std::string>(pdf);
    doc d;
    read_request opening;
    opening.open_encrypted = true;
    std::string failure;
    try {
        load_document(d, as_bytes(*bytes), "in.pdf", opening);
    } catch (const error &e) {
        failure = e.message;
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(d.pages.size(), 3u);
}
