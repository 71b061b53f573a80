// SPDX-License-Identifier: Apache-2.0
// The fixture writer itself: each form of cross-reference data it writes
// is one that qpdf reads without a warning and the loader reads to the
// page it defines; an entry pointed off is one qpdf warns about.
#include "load_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Runs each case's document past two readers: qpdf through qpdf_check_status, and the project's
// own loader through load_text. A case fills a fresh pdf_builder, so nothing carries over from one
// to the next. The updates redefine object 3 with a box 300 wide in place of 100, so the width
// found tells which definition of the page the loader took.
TEST(Fixture, EachCrossReferenceFormIsValid)
{
    // A bare header is enough for this probe, since only -1 counts as a missing qpdf; any other
    // status lets the test go on.
    if (qpdf_check_status("%PDF-1.7\n") == -1)
        GTEST_SKIP() << "qpdf is not installed";
    const std::string first = "/MediaBox [0 0 100 100]", second = "/MediaBox [0 0 300 400]";
    struct {
        const char *what;
        std::function<void(pdf_builder &)> make;
        double width; // of the page the loader finds
        bool valid;   // qpdf --check finds no fault
    } cases[] = {
        {"classic table", [&](pdf_builder &b) { b.page_skeleton({first}); }, 100, true},
        {"cross-reference stream",
         [&](pdf_builder &b) {
             b.form = xref_form::stream;
             b.page_skeleton({first});
         },
         100, true},
        {"page in an object stream",
         [&](pdf_builder &b) {
             b.form = xref_form::stream;
             b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
             b.object_stream(4, {{2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
                                 {3, "<< /Type /Page /Parent 2 0 R " + first + " >>"}});
         },
         100, true},
        {"update with a table",
         [&](pdf_builder &b) {
             b.page_skeleton({first});
             b.update(xref_form::table).obj(3, "<< /Type /Page /Parent 2 0 R " + second + " >>");
         },
         300, true},
        {"update with a stream and an object stream",
         [&](pdf_builder &b) {
             b.page_skeleton({first});
             b.update(xref_form::stream)
                 .object_stream(5, {{3, "<< /Type /Page /Parent 2 0 R " + second + " >>"}});
         },
         300, true},
        {"two updates, a stream after a table",
         [&](pdf_builder &b) {
             b.form = xref_form::stream;
             b.page_skeleton({first});
             b.update(xref_form::table).obj(3, "<< /Type /Page /Parent 2 0 R " + second + " >>");
             // This last section leaves object 3 alone, so 300 comes out only if the loader also
             // reads the table update before it.
             b.update(xref_form::stream).obj(9, "(unused)");
         },
         300, true},
        {"entry one byte off",
         [&](pdf_builder &b) {
             b.page_skeleton({first});
             // The entry of object 3 is moved by 1. The loader must still find the page, 100 wide.
             b.entry_shift = {{3, 1}};
         },
         100, false},
    };
    for (auto &c : cases) {
        pdf_builder b;
        c.make(b);
        std::string pdf = b.build();
        int status = qpdf_check_status(pdf);
        EXPECT_EQ(status == 0, c.valid) << c.what << ": qpdf --check exits with " << status;
        loaded_doc l = load_text(pdf);
        ASSERT_TRUE(l.ok()) << c.what << ": " << l.error;
        // Stops here on a wrong count, since pages[0] is read next.
        ASSERT_EQ(l.d.pages.size(), 1u) << c.what;
        EXPECT_EQ(l.d.pages[0].box[2], c.width) << c.what;
    }
}
