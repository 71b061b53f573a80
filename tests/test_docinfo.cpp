// SPDX-License-Identifier: Apache-2.0
// The document information: the /Info strings kept, the catalog's /Lang,
// and the /Info of the newest trailer.
#include "load_helpers.h"
#include "write/docinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The /Info strings kept, each decoded from its literal or hexadecimal
// form (an object of its own followed), and the catalog's /Lang; what is
// no string is left empty.
TEST(DocumentInfo, StringsOfInfoAndLang)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Lang (de-CH) >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(6, "<< /Title 7 0 R /Author (A. Author) /Subject <FEFF0053> /Keywords (k1, k2) "
             "/Creator (Writer) /Producer (Someone) /CreationDate (D:20240102030405+01'00') "
             "/ModDate /D:20250101 >>");
    b.obj(7, "(The \\(title\\))");
    b.trailer_extra = "/Root 1 0 R /Info 6 0 R";
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    document_info info = read_document_info(l.d);
    EXPECT_EQ(info.title, "The (title)");
    EXPECT_EQ(info.author, "A. Author");
    EXPECT_EQ(info.subject, std::string("\xFE\xFF\0S", 4));
    EXPECT_EQ(info.keywords, "k1, k2");
    EXPECT_EQ(info.creator, "Writer");
    EXPECT_EQ(info.creation_date, "D:20240102030405+01'00'");
    EXPECT_EQ(info.mod_date, "");
    EXPECT_EQ(info.lang, "de-CH");

    for (const char *trailer : {"/Root 1 0 R", "/Root 1 0 R /Info 3 0 R",
                                "/Root 1 0 R /Info 99 0 R", "/Root 1 0 R /Info (x)"}) {
        b.trailer_extra = trailer;
        loaded_doc none = load_text(b.build());
        ASSERT_TRUE(none.ok()) << none.error;
        EXPECT_EQ(read_document_info(none.d).title, "") << trailer;
    }
}

// A document updated in place: the /Info of its newest trailer.
TEST(DocumentInfo, TheNewestTrailersInfo)
{
    pdf_builder b;
    b.page_skeleton({""});
    b.obj(5, "<< /Title (Old) >>");
    b.trailer_extra = "/Root 1 0 R /Info 5 0 R";
    std::string pdf = b.build();
    size_t old_xref = pdf.rfind("xref\n0 ");
    size_t at = pdf.size();
    pdf += "8 0 obj\n<< /Title (New) >>\nendobj\n";
    size_t xref = pdf.size();
    char entry[32];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    pdf += "xref\n8 1\n" + std::string(entry) +
           "trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R /Prev " + std::to_string(old_xref) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    loaded_doc l = load_text(pdf);
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(read_document_info(l.d).title, "New");
}

// The catalog is the one whose page tree gave the pages: the trailer's
// /Root gives none here, and the language is the other catalog's.
TEST(DocumentInfo, TheCatalogOfThePages)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Lang (xx) >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>");
    b.trailer_extra = "/Root 1 0 R";
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(document_catalog(l.d), 4);
    EXPECT_EQ(read_document_info(l.d).lang, "en");
}
