// SPDX-License-Identifier: Apache-2.0
// Unusual but legal syntax, and text that only looks like syntax, in a
// one-page document: each variant must come out as viewers show it, with
// the cross-reference table and (so that the scan alone decides) without it.
#include "error.h"
#include "layout/layout.h"
#include "load_helpers.h"
#include "pdf_fixture.h"
#include "write/assemble.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

const std::string content = "BT /F1 12 Tf 20 100 Td (Marker) Tj ET";

// The parts of the standard document, each replaceable by a variant.
struct parts {
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                       "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
    std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Object 4, whole; empty: the content stream written by the builder.
    std::string content_object;
    std::string content_dict = "<< >>";
    std::string content_data = content;
    std::function<void(pdf_builder &)> more; // further objects
};

pdf_builder builder_of(const parts &p)
{
    pdf_builder b;
    b.obj(1, p.catalog);
    b.obj(2, p.pages);
    b.obj(3, p.page);
    if (p.content_object.empty())
        b.stream(4, p.content_dict, p.content_data);
    else
        b.whole(4, p.content_object);
    b.obj(5, p.font);
    if (p.more)
        p.more(b);
    return b;
}

std::string with_object(std::string(parts::*member), const std::string &text)
{
    parts p;
    p.*member = text;
    return builder_of(p).build();
}

struct variant {
    const char *name;
    std::function<std::string()> pdf;
    const char *content = nullptr; // what the form shows; null: the marker
    bool legal = true;             // false: damaged, but viewers show it
};

std::vector<variant> variants()
{
    std::vector<variant> v;
    // Comments where white space may stand.
    v.push_back({"comment after obj in the catalog", [] {
                     parts p;
                     pdf_builder b;
                     b.whole(1, "1 0 obj % the catalog\n" + p.catalog + "\nendobj\n");
                     b.obj(2, p.pages);
                     b.obj(3, p.page);
                     b.stream(4, p.content_dict, p.content_data);
                     b.obj(5, p.font);
                     return b.build();
                 }});
    v.push_back({"comment after obj in the page tree and the page", [] {
                     parts p;
                     pdf_builder b;
                     b.obj(1, p.catalog);
                     b.whole(2, "2 0 obj%tree\n" + p.pages + "\nendobj\n");
                     b.whole(3, "3 0 obj\n% the page\n% of the file\n" + p.page + "\nendobj\n");
                     b.stream(4, p.content_dict, p.content_data);
                     b.obj(5, p.font);
                     return b.build();
                 }});
    v.push_back({"comment after obj in the content stream", [] {
                     parts p;
                     p.content_object = "4 0 obj % content\n<< /Length " +
                                        std::to_string(content.size()) + " >>\nstream\n" + content +
                                        "\nendstream\nendobj\n";
                     return builder_of(p).build();
                 }});
    v.push_back({"comments between keys, values and items", [] {
                     return with_object(&parts::page,
                                        "<< /Type % type\n/Page /Parent 2 0 R /MediaBox % box\n"
                                        "[0 % x\n0 200 % w\n200] /Resources << /Font << /F1 5 "
                                        "0 % split\nR >> >> /Contents 4 0 R % last\n>>");
                 }});
    v.push_back({"comment in the kids", [] {
                     return with_object(
                         &parts::pages,
                         "<< /Type /Pages /Kids [% one\n3 0 R % page\n] /Count 1 >>");
                 }});
    v.push_back({"comment before stream", [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length " + std::to_string(content.size()) +
                                        " % length\n>> % dict\nstream\n" + content +
                                        "\nendstream\nendobj\n";
                     return builder_of(p).build();
                 }});
    // Text in strings and comments that looks like syntax.
    v.push_back({"endobj, >> and stream in a string of the page", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R /T (endobj >> stream) "
                                        "/MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
                                        ">> >> /Contents 4 0 R >>");
                 }});
    v.push_back({"a header in a string of the page", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R /T (see 4 0 obj << >> "
                                        "endobj) /MediaBox [0 0 200 200] /Resources << /Font << "
                                        "/F1 5 0 R >> >> /Contents 4 0 R >>");
                 }});
    v.push_back({"a header in a comment of the page", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R % 3 0 obj << >> endobj\n"
                                        "/MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
                                        ">> >> /Contents 4 0 R >>");
                 }});
    v.push_back({"a header in the catalog's string", [] {
                     return with_object(
                         &parts::catalog,
                         "<< /Type /Catalog /Lang (Chapter 3 0 obj) /Pages 2 0 R >>");
                 }});
    v.push_back({"a page dictionary in a string of the info dictionary", [] {
                     parts p;
                     p.more = [](pdf_builder &b) {
                         b.obj(6, "<< /Title (3 0 obj << /Type /Page /MediaBox [0 0 9 9] >> "
                                  "endobj 4 0 obj << /Length 3 >> stream\nEVL\nendstream "
                                  "endobj) >>");
                     };
                     pdf_builder b = builder_of(p);
                     b.trailer_extra = "/Root 1 0 R /Info 6 0 R";
                     return b.build();
                 }});
    v.push_back({"parentheses and percent signs in strings", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R /T (a \\) b (c) 100% d) "
                                        "/U (%) /MediaBox [0 0 200 200] /Resources << /Font << /F1 "
                                        "5 0 R >> >> /Contents 4 0 R >>");
                 }});
    v.push_back({"a parenthesis in a comment", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R % ( opens nothing\n"
                                        "/MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
                                        ">> >> /Contents 4 0 R >>");
                 }});
    v.push_back({"hexadecimal strings with spaces and an odd digit", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R /T <41 4 2 3> /MediaBox [0 0 "
                                        "200 200] /Resources << /Font << /F1 5 0 R >> >> /Contents "
                                        "4 0 R >>");
                 }});
    v.push_back({"a nested /Contents before the page's own", [] {
                     return with_object(
                         &parts::page, "<< /Type /Page /Parent 2 0 R /X << /Contents 9 0 R "
                                       "/MediaBox [0 0 9 9] >> /MediaBox [0 0 200 200] "
                                       "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
                 }});
    // Names.
    v.push_back({"names with #xx escapes", [] {
                     parts p;
                     p.catalog = "<< /Type /Cat#61log /Pag#65s 2 0 R >>";
                     p.pages = "<< /#54ype /Pages /Kids [3 0 R] /Count 1 >>";
                     p.page = "<< /Type /Pag#65 /Parent 2 0 R /MediaBox [0 0 200 200] "
                              "/Resources << /Font << /F#31 5 0 R >> >> /Contents 4 0 R >>";
                     return builder_of(p).build();
                 }});
    // White space and delimiters.
    v.push_back({"no white space between tokens", [] {
                     parts p;
                     pdf_builder b;
                     b.whole(1, "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n");
                     b.whole(2, "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n");
                     b.whole(3, "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources"
                                "<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>endobj\n");
                     b.whole(4, "4 0 obj<</Length " + std::to_string(content.size()) +
                                    ">>stream\n" + content + "\nendstream\nendobj\n");
                     b.whole(5, "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n");
                     return b.build();
                 }});
    v.push_back({"form feeds, tabs and NULs as white space", [] {
                     using namespace std::string_literals;
                     return with_object(&parts::page,
                                        "<<\f/Type\t/Page\0/Parent 2\f0\tR /MediaBox "
                                        "[0\f0\t200\0"
                                        "200] /Resources << /Font << /F1 5 0 R >> >> /Contents "
                                        "4 0 R >>"s);
                 }});
    v.push_back({"carriage returns as line ends", [] {
                     std::string pdf = builder_of({}).build();
                     // Same length, so every offset stays right; the
                     // stream keyword keeps its line feed.
                     for (char &c : pdf)
                         if (c == '\n')
                             c = '\r';
                     for (size_t at = pdf.find("stream\r"); at != std::string::npos;
                          at = pdf.find("stream\r", at + 1))
                         if (at == 0 || pdf[at - 1] != 'd')
                             pdf[at + 6] = '\n';
                     return pdf;
                 }});
    v.push_back({"stream keyword followed by CR LF", [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length " + std::to_string(content.size()) +
                                        " >>\nstream\r\n" + content + "\r\nendstream\nendobj\n";
                     return builder_of(p).build();
                 }});
    // Numbers and values.
    v.push_back({"numbers written in every legal form", [] {
                     return with_object(&parts::page,
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [.0 -0 +200 "
                                        "200.000] /Resources << /Font << /F1 5 0 R >> >> "
                                        "/Contents 4 0 R >>");
                 }});
    v.push_back({"null values and an empty dictionary", [] {
                     return with_object(
                         &parts::page, "<< /Type /Page /Parent 2 0 R /Rotate null /CropBox null "
                                       "/Annots [] /Group << >> /MediaBox [0 0 200 200] "
                                       "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
                 }});
    // Indirect values.
    v.push_back({"length in an object after the stream", [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length 6 0 R >>\nstream\n" + content +
                                        "\nendstream\nendobj\n";
                     p.more = [](pdf_builder &b) { b.obj(6, std::to_string(content.size())); };
                     return builder_of(p).build();
                 }});
    v.push_back({"contents as an array object, split between tokens",
                 [] {
                     parts p;
                     p.page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                              "/Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>";
                     p.content_data = "BT /F1 12 Tf 20 100 Td";
                     p.more = [](pdf_builder &b) {
                         b.stream(6, "<< >>", "(Marker) Tj ET");
                         b.obj(7, "[4 0 R 6 0 R]");
                     };
                     return builder_of(p).build();
                 },
                 "BT /F1 12 Tf 20 100 Td\n(Marker) Tj ET"});
    v.push_back({"box, resources and rotation inherited", [] {
                     parts p;
                     p.pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] "
                               "/Resources << /Font << /F1 5 0 R >> >> >>";
                     p.page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
                     return builder_of(p).build();
                 }});
    v.push_back({"filters named in an array, with null parameters", [] {
                     parts p;
                     std::string hex;
                     for (unsigned char c : content) {
                         char two[3];
                         snprintf(two, sizeof two, "%02x", c);
                         hex += two;
                     }
                     p.content_dict = "<< /Filter [/ASCIIHexDecode] /DecodeParms [null] >>";
                     p.content_data = hex + ">";
                     return builder_of(p).build();
                 }});
    // Damage that viewers read past.
    v.push_back({"endstream misspelt",
                 [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length " + std::to_string(content.size()) +
                                        " >>\nstream\n" + content + "\nendstrem\nendobj\n";
                     return builder_of(p).build();
                 },
                 nullptr, false});
    v.push_back({"endstream with a damaged byte",
                 [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length " + std::to_string(content.size()) +
                                        " >>\nstream\n" + content + "\nendstre\xA7m\nendobj\n";
                     // A stream after it, whose "endstream" a search would find.
                     p.more = [](pdf_builder &b) { b.stream(6, "<< >>", "unused"); };
                     return builder_of(p).build();
                 },
                 nullptr, false});
    v.push_back({"endstream missing",
                 [] {
                     parts p;
                     p.content_object = "4 0 obj\n<< /Length " + std::to_string(content.size()) +
                                        " >>\nstream\n" + content + "\nendobj\n";
                     return builder_of(p).build();
                 },
                 nullptr, false});
    // The end of the file.
    v.push_back({"bytes after the end marker", [] {
                     pdf_builder b = builder_of({});
                     b.tail = "\n% written by hand\n";
                     return b.build();
                 }});
    return v;
}

// The text of the output's first form and the font its /F1 names.
struct shown_form {
    std::string error;
    size_t pages = 0;
    double box[4] = {};
    std::string form;
    std::string font;
};

shown_form show(const std::string &pdf)
{
    shown_form s;
    loaded_doc l = load_text(pdf);
    if (!l.ok()) {
        s.error = l.error;
        return s;
    }
    s.pages = l.d.pages.size();
    if (s.pages > 0)
        std::copy(l.d.pages[0].box, l.d.pages[0].box + 4, s.box);
    std::string out;
    try {
        out = std::string(as_text(assemble(l.d, make_layout(l.d, {2, 0, -1, 0})).view()));
    } catch (const error &e) {
        s.error = e.message;
        return s;
    }
    // Sheet 3, form 4.
    size_t at = out.find("\n4 0 obj\n");
    size_t end = at == std::string::npos ? at : out.find("endobj\n", at);
    if (end == std::string::npos)
        return s;
    s.form = out.substr(at + 1, end - at);
    std::string dict = s.form.substr(0, s.form.find("stream\n"));
    size_t f1 = dict.find("/F1 ");
    if (f1 == std::string::npos)
        f1 = dict.find("/F#31 ");
    if (f1 == std::string::npos)
        return s;
    long num = std::stol(dict.substr(dict.find(' ', f1) + 1));
    size_t font_at = out.find("\n" + std::to_string(num) + " 0 obj\n");
    if (font_at != std::string::npos)
        s.font = out.substr(font_at + 1, out.find("endobj\n", font_at) - font_at);
    return s;
}

} // namespace

TEST(Syntax, UnusualButLegalFormsComeOutAsViewersShowThem)
{
    for (const variant &v : variants()) {
        for (bool with_xref : {true, false}) {
            SCOPED_TRACE(std::string(v.name) + (with_xref ? "" : ", without the table"));
            std::string pdf = v.pdf();
            if (!with_xref) {
                size_t table = pdf.rfind("xref");
                ASSERT_NE(table, std::string::npos);
                pdf.erase(table);
            } else if (v.legal) {
                int checked = qpdf_check_status(pdf);
                EXPECT_TRUE(checked == 0 || checked == -1) << "qpdf --check exits with " << checked;
            }
            shown_form s = show(pdf);
            ASSERT_EQ(s.error, "");
            EXPECT_EQ(s.pages, 1u);
            EXPECT_EQ(std::vector<double>(s.box, s.box + 4), (std::vector<double>{0, 0, 200, 200}));
            EXPECT_NE(s.form.find(std::string("stream\n") +
                                  (v.content ? v.content : content.c_str()) + "\nendstream"),
                      std::string::npos)
                << s.form;
            EXPECT_NE(s.font.find("Helvetica"), std::string::npos) << s.form;
        }
    }
}
