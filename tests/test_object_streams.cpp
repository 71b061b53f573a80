// SPDX-License-Identifier: Apache-2.0
// The options call writes links, outline items and the document
// information into object streams, found through a cross-reference
// stream; the creation functions keep the table of the first release.
#include "load_helpers.h"
#include "nup.h"
#include "write/annotations.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One page with `links` links to itself and a one-item outline.
std::string linked_document(int links)
{
    std::string annots;
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] /MediaBox [0 0 600 800] >>");
    for (int i = 0; i < links; i++) {
        annots += std::to_string(10 + i) + " 0 R ";
        b.obj(10 + i, "<< /Type /Annot /Subtype /Link /Rect [0 " + std::to_string(i % 700) +
                          " 10 " + std::to_string(i % 700 + 5) + "] /Dest [3 0 R /Fit] >>");
    }
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>");
    b.obj(4, "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");
    b.obj(5, "<< /Title (Only) /Parent 4 0 R /Dest [3 0 R /Fit] >>");
    b.trailer_extra = "/Root 1 0 R /Info 6 0 R";
    b.obj(6, "<< /Title (Linked) >>");
    return b.build();
}

} // namespace

// Object streams hold 500 objects at most: 0, 1, 499, 500 and 1,201 links
// (with the outline's two objects and the information, streams full, one
// over, three), read back by this reader and by qpdf.
TEST(WrittenObjectStreams, ReadBackWhateverTheirNumber)
{
    for (int links : {0, 1, 497, 498, 1201}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        nup_request request;
        request.layout.cols = 1;
        request.layout.rows = 1;
        buffer out = nup_memory(as_bytes(linked_document(links)), "in.pdf", request);
        std::string pdf(as_text(out.view()));
        EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.5\n");
        EXPECT_NE(pdf.find("/Type /XRef"), std::string::npos);
        EXPECT_EQ(pdf.find("\ntrailer"), std::string::npos);
        size_t streams = 0;
        for (size_t at = pdf.find("/Type /ObjStm"); at != std::string::npos;
             at = pdf.find("/Type /ObjStm", at + 1))
            streams++;
        EXPECT_EQ(streams, (static_cast<size_t>(links) + 3 + 499) / 500);
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << l.error;
        ASSERT_EQ(l.d.pages.size(), 1u);
        EXPECT_EQ(page_annotations(l.d, l.d.pages[0]).size(), static_cast<size_t>(links));
        int status = qpdf_check_status(pdf);
        EXPECT_TRUE(status == 0 || status == -1) << status;
    }
}

// The creation functions write no object streams: their bytes stay those
// of the first release.
TEST(WrittenObjectStreams, NotWrittenByTheCreationFunctions)
{
    nup_options o;
    o.n = 2;
    buffer out = nup_memory(as_bytes(linked_document(3)), "in.pdf", o);
    std::string pdf(as_text(out.view()));
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(pdf.find("/ObjStm"), std::string::npos);
    EXPECT_NE(pdf.find("\ntrailer\n<< /Size "), std::string::npos);
}
