// SPDX-License-Identifier: Apache-2.0
// Form fields drawn with their values: the appearances the options call
// makes for text fields and combo boxes, read back from its output, and
// placed where pdftoppm draws the field of the input.
#include "load_helpers.h"
#include "nup.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A one-page document whose only annotation is widget (object 5), its
// interactive form with acroform's further entries; object 6 is an
// appearance of its own (drawing "0 0 m S"), 7 Helvetica with widths for
// A (600) and B (700), 8 a composite font, 9 a parent field.
std::string form_document(const std::string &widget, const std::string &acroform,
                          const std::string &parent = "<< /FT /Tx /V (AB) >>")
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DR << /Font << "
             "/Helv 7 0 R >> >> /DA (/Helv 0 Tf 0 g)" +
                 acroform + " >> >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
             "/Annots [5 0 R] >>");
    b.stream(4, "<< >>", "");
    // The first of two keys counts: the widget's own /F before Print.
    b.obj(5, "<< /Type /Annot /Subtype /Widget /Rect [10 10 110 30] " + widget + " /F 4 >>");
    b.stream(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] >>", "0 0 m S");
    b.obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [600 "
             "700] >>");
    b.obj(8, "<< /Type /Font /Subtype /Type0 /BaseFont /Any /Encoding /Identity-H >>");
    b.obj(9, parent);
    return b.build();
}

// The content of each appearance the output made (they alone begin with
// /Tx BMC here, or with a push button's caption).
std::vector<std::string> made_contents(const std::string &pdf)
{
    std::vector<std::string> out;
    for (const std::string begin : {"stream\n/Tx BMC\n", "stream\nq\nBT\n"})
        for (size_t at = pdf.find(begin); at != std::string::npos; at = pdf.find(begin, at + 1)) {
            size_t start = at + 7;
            out.push_back(pdf.substr(start, pdf.find("\nendstream", start) - start));
        }
    return out;
}

std::string nup_one(const std::string &pdf)
{
    nup_request request;
    request.layout.cols = 1;
    request.layout.rows = 1;
    buffer out = nup_memory(as_bytes(pdf), "in.pdf", request);
    return std::string(as_text(out.view()));
}

} // namespace

TEST(FieldAppearances, MadeFromTheFieldsValue)
{
    const std::string need = " /NeedAppearances true";
    const std::string text = "/FT /Tx /DA (/Helv 10 Tf 1 0 0 rg) ";
    struct {
        const char *name;
        std::string widget, acroform;
        // What the made appearance holds; empty: none is made.
        std::vector<std::string> made;
        const char *absent = nullptr; // what it does not hold
    } cases[] = {
        {"asked for, over the field's own",
         text + "/V (AB) /AP << /N 6 0 R >>",
         need,
         {"/Helv 10 Tf 1 0 0 rg\n2 6 Td (AB) Tj\n"}},
        {"not asked for: the field's own drawn", text + "/V (AB) /AP << /N 6 0 R >>", "", {}},
        {"a field without one of its own", text + "/V (AB)", "", {"2 6 Td (AB) Tj"}},
        {"UTF-16", text + "/V <FEFF0041006C006900630065>", need, {"(Alice) Tj"}},
        {"UTF-16 beyond Latin-1", text + "/V <FEFF00E920AC>", need, {"(\xE9?) Tj"}},
        {"UTF-8",
         text + "/V (\xEF\xBB\xBF"
                "A\xC3\xA9)",
         need,
         {"(A\xE9) Tj"}},
        // U+0142 and U+0100 are two bytes of UTF-8 beyond Latin-1.
        {"UTF-8 beyond Latin-1",
         text + "/V (\xEF\xBB\xBF"
                "\xC5\x82\xC4\x80)",
         need,
         {"(?\?) Tj"}},
        {"escaped for a literal string", text + "/V (a\\(b\\\\)", need, {"(a\\(b\\\\) Tj"}},
        // Type, value from the parent, /DA from the form: a size of 0 fits
        // the field's height (20), in whole points; its width (96 inside)
        // where the text is wider.
        {"inherited", "/Parent 9 0 R", need, {"/Helv 20 Tf 0 g\n2 2 Td (AB) Tj"}},
        {"fitted to the width",
         "/FT /Tx /DA (/Helv 0 Tf) /V (ABABABAB)",
         need,
         {"/Helv 18 Tf\n2 2.8000 Td (ABABABAB) Tj"}},
        // Several lines: the largest size up to 20 whose lines fit.
        {"multiline fitted",
         "/FT /Tx /Ff 4096 /DA (/Helv 0 Tf) /V (AB AB AB)",
         need,
         {"/Helv 12 Tf\n2 5 Td (AB AB AB) Tj\nET"}},
        {"multiline wrapped at spaces",
         text + "/V (AB AB AB AB AB AB AB AB) /Ff 4096",
         need,
         {"(AB AB AB AB AB) Tj\n0 -10 Td (AB AB AB) Tj\nET"}},
        // A and B are 13 points wide at 10 points.
        {"centred", text + "/V (AB) /Q 1", need, {"43.5000 6 Td (AB) Tj"}},
        {"right", text + "/V (AB) /Q 2", need, {"85 6 Td (AB) Tj"}},
        {"right by the form's /Q", text + "/V (AB)", need + " /Q 2", {"85 6 Td (AB) Tj"}},
        {"multiline",
         text + "/V (A\rB\r\nAB) /Ff 4096",
         need,
         {"2 7 Td (A) Tj\n0 -10 Td (B) Tj\n0 -10 Td (AB) Tj\n"}},
        {"one line: line ends as spaces", text + "/V (A\rB)", need, {"(A B) Tj"}},
        {"background and border",
         text + "/V (AB) /MK << /BG [1 1 0] /BC [0 0 1] >> /BS << /W 2 >>",
         need,
         {"1 1 0 rg\n0 0 100 20 re f\n", "0 0 1 RG\n2 w 1 1 98 18 re S\n", "4 6 Td (AB) Tj"}},
        {"gray and CMYK",
         text + "/V (AB) /MK << /BG [0.5] /BC [0 0 0 1] >> /BS << >>",
         need,
         {"0.5000 g\n", "0 0 0 1 K\n1 w "}},
        {"a border by /Border",
         text + "/V (AB) /MK << /BC [0 0 1] >> /Border [0 0 3]",
         need,
         {"0 0 1 RG\n3 w 1.5000 1.5000 97 17 re S\n"}},
        // A border colour alone draws no border, as viewers show it.
        {"no border without a width",
         text + "/V (AB) /MK << /BC [0 0 1] >>",
         need,
         {"(AB) Tj"},
         "re S"},
        {"empty", text + "/V ()", need, {"/Tx BMC\nEMC\n"}},
        {"combo box", "/FT /Ch /Ff 131072 /DA (/Helv 10 Tf) /V (AB)", need, {"(AB) Tj"}},
        // A list box's options from the top, the selected one white on
        // black, 11 points apart.
        {"list box",
         "/FT /Ch /DA (/Helv 10 Tf) /Opt [(A) [(b) (B)] (AB)] /V (b)",
         need,
         {"BT\n/Helv 10 Tf\n2 9 Td (A) Tj",
          "0 g\n0 -4 100 11 re f\nBT\n/Helv 10 Tf\n1 g\n2 -2 Td (B) Tj"},
         "(AB)"},
        {"list box from /TI",
         "/FT /Ch /DA (/Helv 10 Tf) /Opt [(A) [(b) (B)] (AB)] /V [(AB)] /TI 1",
         need,
         {"/Helv 10 Tf\n2 9 Td (B) Tj",
          "0 g\n0 -4 100 11 re f\nBT\n/Helv 10 Tf\n1 g\n2 -2 Td (AB) Tj"}},
        {"list box fitted to its widest option",
         "/FT /Ch /DA (/Helv 0 Tf) /Opt [(A) (ABABABAB)]",
         need,
         {"/Helv 18 Tf\n2 0.2000 Td (A) Tj"}},
        // A push button's caption, centred.
        {"push button",
         "/FT /Btn /Ff 65536 /DA (/Helv 0 Tf 0 g) /MK << /CA (AB) >>",
         need,
         {"/Helv 20 Tf 0 g\n37 2 Td (AB) Tj"}},
        {"check box", "/FT /Btn /DA (/Helv 10 Tf) /V /Yes", need, {}},
        {"password", text + "/V (AB) /Ff 8192", need, {}},
        {"hidden", text + "/V (AB) /F 2", need, {}},
        {"a composite font",
         "/FT /Tx /DA (/T0 10 Tf) /DR << /Font << /T0 8 0 R >> >> /V (AB)",
         need,
         {}},
        {"a font the resources lack", "/FT /Tx /DA (/Nope 10 Tf) /V (AB)", need, {}},
        {"no Tf", "/FT /Tx /DA (0 g) /V (AB)", need + " /DA (0 g)", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = nup_one(form_document(c.widget, c.acroform));
        std::vector<std::string> made = made_contents(out);
        if (c.made.empty()) {
            EXPECT_TRUE(made.empty()) << made.front();
        } else {
            ASSERT_EQ(made.size(), 1u);
            for (const std::string &part : c.made)
                EXPECT_NE(made[0].find(part), std::string::npos) << made[0];
            if (c.absent) {
                EXPECT_EQ(made[0].find(c.absent), std::string::npos) << made[0];
            }
            // Drawn with the form's font, carried.
            EXPECT_NE(out.find("/BaseFont /Helvetica"), std::string::npos);
        }
        int status = qpdf_check_status(out);
        EXPECT_TRUE(status == 0 || status == -1) << status;
    }
}

// pdftoppm makes the appearances of a form that asks for them: the value,
// in red, lands where it draws it on the input.
TEST(FieldAppearances, DrawnWherePdftoppmDrawsTheInputsField)
{
    if (!tool_present("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    for (const char *widget : {
             "/FT /Tx /DA (1 0 0 rg /Helv 10 Tf) /V (Hello)",
             "/FT /Tx /DA (1 0 0 rg /Helv 10 Tf) /V (Hello) /Q 1",
             "/FT /Tx /DA (1 0 0 rg /Helv 10 Tf) /V (Hello) /Q 2",
             // Sized to the field: its height, its width.
             "/FT /Tx /DA (1 0 0 rg /Helv 0 Tf) /V (Hello)",
             "/FT /Tx /DA (1 0 0 rg /Helv 0 Tf) /V (Hello, a longer value) /Q 1",
             "/FT /Tx /Ff 4096 /DA (1 0 0 rg /Helv 0 Tf) /V (Hello you)",
             // A push button's caption; a list box's options.
             "/FT /Btn /Ff 65536 /DA (1 0 0 rg /Helv 0 Tf) /MK << /CA (Press) >>",
             "/FT /Ch /DA (1 0 0 rg /Helv 0 Tf) /Opt [(One) (Two)] /TI 0",
             "/FT /Ch /DA (1 0 0 rg /Helv 8 Tf) /Opt [(One) (Two)]",
             // A border colour without a width: no frame (it would be red).
             "/FT /Ch /Ff 131072 /DA (1 0 0 rg /Helv 10 Tf) /Opt [(Hello)] /V (Hello) /MK << /BC "
             "[1 0 0] >>",
         }) {
        SCOPED_TRACE(widget);
        std::string pdf = form_document(widget, " /NeedAppearances true");
        // Helvetica as the standard font, with its own widths.
        size_t at = pdf.find(" /FirstChar 65 /Widths [600 700]");
        ASSERT_NE(at, std::string::npos);
        pdf.replace(at, 32, std::string(32, ' '));
        picture input, output;
        temp_dir dir;
        write_file(dir.file("in.pdf"), pdf);
        write_file(dir.file("out.pdf"), nup_one(pdf));
        ASSERT_TRUE(render_page(dir.file("in.pdf"), 1, "", dir.file("i"), input));
        ASSERT_TRUE(render_page(dir.file("out.pdf"), 1, "", dir.file("o"), output));
        ASSERT_EQ(input.w, output.w);
        auto red = [](const picture &p) {
            int x0 = p.w, x1 = -1, y0 = p.h, y1 = -1;
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++)
                    if (p.at(x, y)[0] > 200 && p.at(x, y)[1] < 80) {
                        x0 = std::min(x0, x), x1 = std::max(x1, x);
                        y0 = std::min(y0, y), y1 = std::max(y1, y);
                    }
            return std::vector<int>{x0, y0, x1, y1};
        };
        std::vector<int> want = red(input), got = red(output);
        ASSERT_GE(want[2], want[0]) << "pdftoppm drew no value on the input";
        for (size_t k = 0; k < 4; k++)
            EXPECT_NEAR(got[k], want[k], 2) << k;
    }
}
