// SPDX-License-Identifier: Apache-2.0
// Hostile input: generated documents aimed at the reader's limits, cut and
// mutated real documents, and the regression inputs found by fuzzing. Every
// call must end with 1 and an output that qpdf checks without a complaint, or
// with 0 and a message and no output. How long a case may take is bounded by
// the TIMEOUT these tests carry in CTest; the sanitizer build catches any
// memory fault or leak on the way.
#include "brisel.h"
#include "error.h"
#include "hard_limits.h"
#include "load_helpers.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "write/buffer.h"
#include "zlib_bombs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/wait.h>

namespace
{

struct options {
    int n = 4;
    int order = 0;
    int page_size = -1;
    int border_width = 0;
};

// qpdf's exit status on a file (0: no errors or warnings), with what it said.
int qpdf_check(const std::string &path, std::string &said)
{
    std::string log = path + ".qpdf";
    std::string cmd = "qpdf --check '" + path + "' >'" + log + "' 2>&1";
    int status = std::system(cmd.c_str());
    said = read_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One call on pdf: 1 with an empty message and a file qpdf accepts, or 0
// with a message and no file. Returns the call's result.
int expect_clean_end(const std::string &pdf, const options &o = {})
{
    temp_dir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    int ok = o.border_width > 0
                 ? brisel_create_bordered(in.c_str(), out.c_str(), o.n, o.order, o.border_width)
                 : brisel_create_sized(in.c_str(), out.c_str(), o.n, o.order, o.page_size);
    std::string message = brisel_last_error();
    if (ok != 1) {
        EXPECT_EQ(ok, 0);
        EXPECT_NE(message, "") << "a failed call leaves a message";
        EXPECT_FALSE(std::filesystem::exists(out)) << "a failed call writes nothing";
        return ok;
    }
    EXPECT_EQ(message, "");
    std::string said;
    int status = qpdf_check(out, said);
    EXPECT_EQ(status, 0) << said;
    return ok;
}

std::string repeat(const std::string &item, size_t times)
{
    std::string out;
    out.reserve(item.size() * times);
    for (size_t i = 0; i < times; i++)
        out += item;
    return out;
}

std::string digits(size_t count, char first = '1')
{
    return first + std::string(count - 1, '7');
}

const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string text = "BT /F1 24 Tf 72 72 Td (hostile) Tj ET";

// Catalog 1, page tree 2 with the page 3, whose content is object 4 and font
// object 5; page_extra goes into the page's dictionary.
pdf_builder one_page(const std::string &page_extra = "", const std::string &content = text,
                     const std::string &content_dict = "<< >>")
{
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 612 792] " + page_extra +
                     " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R"});
    b.stream(4, content_dict, content);
    b.obj(5, font);
    return b;
}

// The same page whose content is Flate data as given.
std::string flate_page(const std::string &data)
{
    pdf_builder b = one_page("", data, "<< /Filter /FlateDecode >>");
    return b.build();
}

// A stream whose dictionary is written as given (the /Length included).
std::string raw_stream(long num, const std::string &dict, const std::string &data)
{
    return std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
}

// Catalog, page tree and page as members of object stream 10 (object 4 is
// the content, 5 the font, outside it). header and first override the
// stream's pair list and /First; data == "" means: made from the members.
struct objstm_spec {
    std::string n = {};       // /N; "" for the true count
    std::string first = {};   // /First; "" for the true value
    std::string header = {};  // the pairs; "" for the true ones
    std::string padding = {}; // extra bytes after the members
    bool flate = true;
};

std::string objstm_doc(const objstm_spec &s)
{
    std::vector<std::pair<int, std::string>> members = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
            "R >> >> /Contents 4 0 R >>"},
    };
    std::string pairs, body;
    for (auto &[num, member] : members) {
        pairs += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += member + "\n";
    }
    if (!s.padding.empty()) {
        pairs += "6 " + std::to_string(body.size()) + " ";
        body += s.padding;
    }
    std::string header = s.header.empty() ? pairs : s.header;
    std::string n = s.n.empty() ? std::to_string(members.size() + !s.padding.empty()) : s.n;
    std::string first = s.first.empty() ? std::to_string(header.size()) : s.first;
    std::string data = header + body;
    std::string stored = s.flate ? zlib_of(data) : data;
    std::string dict = "<< /Type /ObjStm /N " + n + " /First " + first +
                       (s.flate ? " /Filter /FlateDecode" : "") + " /Length " +
                       std::to_string(stored.size()) + " >>";
    pdf_builder b;
    b.write_xref = false;
    b.raw(raw_stream(10, dict, stored));
    b.stream(4, "<< >>", text);
    b.obj(5, font);
    b.tail = "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return b.build();
}

// A file whose last "startxref" leads to cross-reference stream headers whose
// /Prev values are given as offsets of the headers themselves: prevs[i] is
// the index of the header that header i points back to.
std::string prev_chain(const std::vector<int> &prevs)
{
    pdf_builder pages = one_page();
    pages.write_xref = false;
    std::string body = pages.build();
    std::vector<size_t> at;
    std::vector<std::string> headers;
    for (size_t i = 0; i < prevs.size(); i++) {
        std::string dict = "<< /Type /XRef /Size 12 /Root 1 0 R /Prev PREV" + std::to_string(i) +
                           "__________ /Length 0 >>";
        headers.push_back(raw_stream(static_cast<long>(20 + i), dict, ""));
    }
    for (const std::string &h : headers) {
        at.push_back(body.size());
        body += h;
    }
    for (size_t i = 0; i < prevs.size(); i++) {
        std::string key = "PREV" + std::to_string(i) + "__________";
        char value[32];
        snprintf(value, sizeof value, "%0*zu", static_cast<int>(key.size()),
                 at[static_cast<size_t>(prevs[i])]);
        body.replace(body.find(key), key.size(), value);
    }
    return body + "startxref\n" + std::to_string(at.back()) + "\n%%EOF\n";
}

std::string pages_with_kids(const std::string &kids, long page_num = 3)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    b.raw(std::to_string(page_num) +
          " 0 obj\n<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
          ">> /Contents 4 0 R >>\nendobj\n");
    b.stream(4, "<< >>", text);
    b.obj(5, font);
    return b.build();
}

std::string deep_chain(int depth)
{
    std::string out = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    for (int k = 2; k < depth + 2; k++)
        out += std::to_string(k) + " 0 obj\n<< /Type /Pages /Kids [" + std::to_string(k + 1) +
               " 0 R] >>\nendobj\n";
    out += std::to_string(depth + 2) + " 0 obj\n<< /Type /Page >>\nendobj\n";
    return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string repeated_page(int times)
{
    std::string kids;
    for (int i = 0; i < times; i++)
        kids += "3 0 R ";
    return pages_with_kids(kids);
}

std::string with_box(const std::string &box, const std::string &second_box = "[0 0 612 792]")
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] >>");
    b.obj(3, "<< /Type /Page /MediaBox " + box + " /Contents 4 0 R >>");
    b.stream(4, "<< >>", text);
    b.obj(6, "<< /Type /Page /MediaBox " + second_box + " /Contents 4 0 R >>");
    return b.build();
}

std::string with_rotate(const std::string &own, const std::string &inherited)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Rotate " + inherited + " /Kids [3 0 R 6 0 R] >>");
    b.obj(3, "<< /Type /Page /MediaBox [0 0 612 792] /Rotate " + own + " /Contents 4 0 R >>");
    b.stream(4, "<< >>", text);
    b.obj(6, "<< /Type /Page /MediaBox [0 0 300 500] /Contents 4 0 R >>");
    return b.build();
}

struct hostile_case {
    std::string name;
    std::function<std::string()> make;
    options opts = {};
};

std::vector<hostile_case> structure_cases()
{
    std::vector<hostile_case> c;
    // Trailer chains that loop.
    c.push_back({"PrevPointsAtItself", [] { return prev_chain({0}); }});
    c.push_back({"PrevPairLoops", [] { return prev_chain({1, 0}); }});
    c.push_back({"PrevChainOf40Loops", [] {
                     std::vector<int> prevs;
                     for (int i = 0; i < 40; i++)
                         prevs.push_back((i + 39) % 40);
                     return prev_chain(prevs);
                 }});
    c.push_back({"ClassicTrailerPrevToItself", [] {
                     pdf_builder b = one_page();
                     b.trailer_extra = "/Root 1 0 R /Prev 0";
                     std::string pdf = b.build();
                     size_t sx = pdf.rfind("startxref\n");
                     std::string xref = pdf.substr(sx + 10, pdf.find('\n', sx + 10) - sx - 10);
                     pdf.replace(pdf.rfind("/Prev 0"), 7, "/Prev " + xref);
                     return pdf;
                 }});
    // Page trees that loop, nest too deep or list one page very often.
    c.push_back({"PagesNodeIsItsOwnKid", [] { return pages_with_kids("2 0 R 3 0 R"); }});
    c.push_back({"PagesCycleOfTwo", [] {
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
                     b.obj(3, "<< /Type /Pages /Kids [4 0 R 2 0 R] >>");
                     b.obj(4, "<< /Type /Page >>");
                     return b.build();
                 }});
    c.push_back({"PagesChain100000Deep", [] { return deep_chain(100000); }});
    c.push_back({"PageListed100000Times", [] { return repeated_page(100000); }, {16, 0, -1, 0}});
    c.push_back(
        {"DictionaryNesting100000Deep", [] {
             return one_page("/X " + std::string(100000, '<') + std::string(100000, '[')).build();
         }});
    // Runs of objects that never end: each must not send the reader to the
    // end of the file again (the time bound catches a quadratic reading).
    for (const auto &[name, item] : std::vector<std::pair<std::string, std::string>>{
             {"HeadersWithoutEndobj", "1 0 obj\n"},
             {"DictionariesWithoutEnd", "1 0 obj <<\n"},
             {"StringsWithoutEnd", "1 0 obj (\n"},
             {"StreamsWithoutEndstream", "1 0 obj <</Length 1>>stream\nx\n"},
         })
        c.push_back({"Many" + name, [item = item] {
                         return one_page().build() + repeat(item, (3 << 20) / item.size());
                     }});
    c.push_back({"ManyTrailersBeforeOneStartxref", [] {
                     pdf_builder b = one_page();
                     b.write_xref = false;
                     std::string pdf = b.build();
                     size_t xref = pdf.size();
                     return pdf + "xref\n" + repeat("trailer\n<< /Size 1 >>\n", 100000) +
                            "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
                            "\n%%EOF\n";
                 }});
    // Objects without "endobj" reach to the last one in the file: neither
    // the catalog search nor the carried copies may take each of them to
    // the end of the file.
    c.push_back({"RegionsSharingOneEndobj", [] {
                     std::string pdf;
                     for (int i = 1; i <= 50000; i++)
                         pdf += std::to_string(i) + " 0 obj << /Type /X\n";
                     return pdf + "endobj\n";
                 }});
    // Every object opens a string that the file never closes: reading each
    // body to the end of the file must not be done once per object.
    c.push_back({"StringsLeftOpenInEveryObject", [] {
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
                     b.obj(3, "<< /Type /Page >>");
                     std::string open;
                     for (int i = 10; i < 150010; i++)
                         open += std::to_string(i) + " 0 obj\n[(x\nendobj\n";
                     b.raw(open);
                     return b.build();
                 }});
    c.push_back({"PagesSharingOneEndobj",
                 [] {
                     std::string kids, pages;
                     for (int i = 10; i < 30010; i++) {
                         kids += std::to_string(i) + " 0 R ";
                         pages += std::to_string(i) + " 0 obj << /Type /Page /X /Y >>\n";
                     }
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
                     b.raw(pages + "endobj\n");
                     return b.build();
                 },
                 {16, 0, -1, 0}});
    auto carried_chain = [](const std::string &item_open, const std::string &item_close) {
        pdf_builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
        b.stream(4, "<< >>", text);
        std::string chain;
        for (int i = 10; i < 30010; i++)
            chain += std::to_string(i) + " 0 obj " + item_open + std::to_string(i + 1) + " 0 R" +
                     item_close + "\n";
        b.raw(chain + "endobj\n");
        return b.build();
    };
    c.push_back({"CarriedChainWithoutEndobj", [=] { return carried_chain("<< /R ", " >>"); }});
    c.push_back(
        {"CarriedChainOfUnclosedDictionaries", [=] { return carried_chain("<< /R ", ""); }});
    // Carried objects damaged in each way the reader tolerates.
    c.push_back({"CarriedObjectsDamaged", [] {
                     const char *bodies[] = {
                         "<< /A 99999999999999999999 /B foo /C 1.2.3 /D ) /E { >>",
                         "<< /A 1 ] /B [2 >> 3] /A 4 /C >>",
                         "<< 1 /A 2 [/X] /B << /C (open",
                         "[<41 4g2> /N#zz /M#00 0 0 R R <4142",
                         "<< /A 1 >> trailing junk (",
                     };
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
                     b.obj(3, "<< /Type /Page /Resources << /ExtGState << /G1 10 0 R /G2 11 0 R "
                              "/G3 12 0 R /G4 13 0 R /G5 14 0 R >> >> >>");
                     for (int i = 0; i < 5; i++)
                         b.obj(10 + i, bodies[i]);
                     return b.build();
                 }});
    c.push_back({"LargePageListed20000Times",
                 [] {
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [" + repeat("3 0 R ", 20000) + "] >>");
                     b.obj(3, "<< /X [" + repeat("0 ", 500000) + "] /Type /Page >>");
                     return b.build();
                 },
                 {16, 0, -1, 0}});
    // A page is read once however many nodes list it.
    c.push_back({"LargePageListedBy20000Nodes",
                 [] {
                     std::string nodes, kids;
                     for (int i = 10; i < 20010; i++) {
                         kids += std::to_string(i) + " 0 R ";
                         nodes +=
                             std::to_string(i) + " 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n";
                     }
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
                     b.obj(3, "<< /X [" + repeat("0 ", 250000) + "] /Type /Page >>");
                     b.raw(nodes);
                     return b.build();
                 },
                 {16, 0, -1, 0}});
    // Object numbers at and beyond the limits.
    c.push_back({"PageIsObjectZero", [] { return pages_with_kids("0 0 R", 0); }});
    c.push_back(
        {"PageIsLargestObjectNumber", [] { return pages_with_kids("8388607 0 R", 8388607); }});
    c.push_back({"PageIsOneBeyondLargestObjectNumber",
                 [] { return pages_with_kids("8388608 0 R", 8388608); }});
    c.push_back({"PageNumberOf10000Digits", [] {
                     std::string big = digits(10000);
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     b.obj(2, "<< /Type /Pages /Kids [" + big + " 0 R] >>");
                     b.raw(big + " 0 obj\n<< /Type /Page >>\nendobj\n");
                     return b.build();
                 }});
    c.push_back({"GenerationOf10000Digits", [] {
                     pdf_builder b = one_page();
                     b.raw("7 " + digits(10000) + " obj\n<< /Type /Page >>\nendobj\n");
                     return b.build();
                 }});
    c.push_back({"RootOf10000Digits", [] {
                     pdf_builder b = one_page();
                     b.trailer_extra = "/Root " + digits(10000) + " 0 R";
                     return b.build();
                 }});
    c.push_back({"KidsOf10000DigitRuns",
                 [] { return pages_with_kids(digits(10000) + " " + digits(10000) + " R 3 0 R"); }});
    return c;
}

// Catalog 1 (as given), node 2 with a media box and the resources that
// name the font, and the objects given; object 4 is the content of every
// page, 5 the font. A page is << /Type /Page /Parent 2 0 R /Contents 4 0 R >>.
std::string recovery_doc(const std::string &catalog, const std::string &kids,
                         const std::vector<std::pair<long, std::string>> &objs)
{
    pdf_builder b;
    if (!catalog.empty())
        b.obj(1, catalog);
    b.obj(2, "<< /Type /Pages /MediaBox [0 0 300 400] /Resources << /Font << /F1 5 0 R >> >> "
             "/Kids [" +
                 kids + "] >>");
    b.stream(4, "<< >>", text);
    b.obj(5, font);
    for (auto &[num, body] : objs)
        b.obj(num, body);
    if (catalog.empty())
        b.trailer_extra = "";
    return b.build();
}

const std::string recovered_page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";

// Page trees that break, each in one of the ways that recovery n-ups.
std::vector<hostile_case> recovery_path_cases()
{
    std::vector<hostile_case> c;
    c.push_back({"RecoveryCatalogWithoutPages", [] {
                     return recovery_doc("<< /Type /Catalog >>", "", {{6, recovered_page}});
                 }});
    c.push_back(
        {"RecoveryPagesNamesAFont", [] {
             return recovery_doc("<< /Type /Catalog /Pages 5 0 R >>", "", {{6, recovered_page}});
         }});
    c.push_back({"RecoveryKidOfTheWrongType", [] {
                     return recovery_doc("<< /Type /Catalog /Pages 2 0 R >>", "5 0 R 6 0 R 4 0 R",
                                         {{6, recovered_page}});
                 }});
    c.push_back({"RecoveryKidMissing", [] {
                     return recovery_doc("<< /Type /Catalog /Pages 2 0 R >>", "9 0 R 6 0 R",
                                         {{6, recovered_page}});
                 }});
    c.push_back({"RecoveryCycle", [] {
                     return recovery_doc(
                         "<< /Type /Catalog /Pages 2 0 R >>", "6 0 R 7 0 R",
                         {{6, recovered_page},
                          {7, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 6 0 R] >>"}});
                 }});
    c.push_back({"RecoveryNoCatalog", [] { return recovery_doc("", "", {{6, recovered_page}}); }});
    c.push_back({"RecoveryTwoCatalogs", [] {
                     return recovery_doc("", "6 0 R",
                                         {{6, recovered_page},
                                          {8, "<< /Type /Catalog /Pages 9 0 R >>"},
                                          {7, "<< /Type /Catalog /Pages 2 0 R >>"}});
                 }});
    c.push_back({"RecoveryUntypedNodeAndPage", [] {
                     return recovery_doc("<< /Type /Catalog /Pages 7 0 R >>", "",
                                         {{7, "<< /Kids [6 0 R] /Rotate 90 >>"},
                                          {6, "<< /Parent 7 0 R /Contents 4 0 R "
                                              "/Resources << /Font << /F1 5 0 R >> >> >>"}});
                 }});
    return c;
}

// Recovery at scale: many catalogs that all name one broken tree are each
// tried once and the tree is read once; many page objects outside any tree,
// and /Parent chains that are long, shared or loop, are each climbed once.
std::vector<hostile_case> recovery_bound_cases()
{
    std::vector<hostile_case> c;
    c.push_back({"Recovery100000CatalogsOneBrokenTree", [] {
                     std::string catalogs;
                     for (int i = 10; i < 100010; i++)
                         catalogs += std::to_string(i) +
                                     " 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
                     pdf_builder b;
                     b.obj(2, "<< /Type /Pages /Kids [9 0 R " + repeat("8 0 R ", 100000) + "] >>");
                     b.obj(8, font);
                     b.raw(catalogs);
                     b.obj(3, "<< /Type /Page /MediaBox [0 0 300 400] >>");
                     b.trailer_extra = "";
                     return b.build();
                 }});
    c.push_back({"Recovery30000PageObjects",
                 [] {
                     std::string pages;
                     for (int i = 10; i < 30010; i++)
                         pages += std::to_string(i) + " 0 obj " + recovered_page + " endobj\n";
                     return recovery_doc("<< /Type /Catalog >>", "", {}) + pages;
                 },
                 {16, 0, -1, 0}});
    // 30,000 pages whose parents stand near the foot of a chain of 100,000
    // nodes: each climb stops at the depth limit or at a node climbed before.
    c.push_back({"RecoveryParentChain100000Deep",
                 [] {
                     std::string chain;
                     for (int i = 10; i < 100010; i++)
                         chain += std::to_string(i) + " 0 obj << /Type /Pages /Rotate 90 /Parent " +
                                  std::to_string(i + 1) + " 0 R >> endobj\n";
                     std::string pages;
                     for (int i = 0; i < 30000; i++)
                         pages += std::to_string(200000 + i) +
                                  " 0 obj << /Type /Page /Contents 4 0 R /Parent " +
                                  std::to_string(10 + i % 100) + " 0 R >> endobj\n";
                     return recovery_doc("<< /Type /Catalog >>", "", {}) + chain + pages;
                 },
                 {16, 0, -1, 0}});
    c.push_back({"RecoveryParentChainsLoop", [] {
                     std::string pages;
                     for (int i = 0; i < 1000; i++)
                         pages += std::to_string(100 + i) +
                                  " 0 obj << /Type /Page /Contents 4 0 R /Parent " +
                                  std::to_string(10 + i % 3) + " 0 R >> endobj\n";
                     return recovery_doc("<< /Type /Catalog >>", "",
                                         {{10, "<< /Type /Pages /Parent 11 0 R >>"},
                                          {11, "<< /Type /Pages /Parent 12 0 R >>"},
                                          {12, "<< /Type /Pages /Parent 10 0 R >>"}}) +
                            pages;
                 }});
    return c;
}

std::vector<hostile_case> length_cases()
{
    std::vector<hostile_case> c;
    auto content_with = [](const std::string &dict) {
        pdf_builder b = one_page();
        b.write_xref = false;
        std::string pdf = b.build();
        size_t at = pdf.find("4 0 obj\n");
        size_t end = pdf.find("endobj\n", at) + 7;
        pdf.replace(at, end - at, raw_stream(4, dict, text));
        return pdf + "trailer\n<< /Root 1 0 R >>\n";
    };
    const std::vector<std::pair<std::string, std::string>> lengths = {
        {"Negative", "-5"},
        {"Int64Min", "-9223372036854775808"},
        {"Beyond64Bits", "99999999999999999999"},
        {"Int64Max", "9223372036854775807"},
        {"Int64MaxLess1", "9223372036854775806"},
        {"SelfReference", "4 0 R"},
        {"ReferenceToNegative", "7 0 R"},
        {"ReferenceToReference", "8 0 R"},
        {"ReferenceToMissing", "99 0 R"},
        {"Digits10000", digits(10000)},
        {"ArrayNegative", "[ -1 ]"},
        {"ArrayInt64Max", "[ 9223372036854775807 ]"},
        {"Name", "/Length"},
    };
    for (const auto &[name, length] : lengths) {
        c.push_back({"ContentLength" + name, [=, length = length] {
                         std::string pdf = content_with("<< /Length " + length + " >>");
                         // 7 holds a negative length, 8 refers on to 7.
                         return pdf + "7 0 obj\n-40\nendobj\n8 0 obj\n7 0 R\nendobj\n";
                     }});
    }
    // A content stream written in place after /Contents, with lengths that do
    // not fit.
    const std::vector<std::pair<std::string, std::string>> inline_lengths = {
        {"Int64Max", "9223372036854775807"},
        {"NearInt64Max", "9223372036854775000"},
        {"Negative", "-1"},
        {"BeyondFile", "100000"},
    };
    for (const auto &[name, length] : inline_lengths) {
        c.push_back({"InlineContentLength" + name, [length = length] {
                         pdf_builder b;
                         b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                         b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
                         b.obj(3, "<< /Type /Page /Contents << /Length " + length +
                                      " >>\nstream\n" + text + "\nendstream >>");
                         return b.build();
                     }});
    }
    return c;
}

std::vector<hostile_case> objstm_cases()
{
    std::vector<hostile_case> c;
    c.push_back({"ObjStmIntact", [] { return objstm_doc({}); }});
    c.push_back({"ObjStmStored", [] { return objstm_doc({.flate = false}); }});
    for (std::string n :
         {"0", "-1", "100001", "100000", "9223372036854775807", "99999999999999999999", "1"})
        c.push_back({"ObjStmN" + std::string(n[0] == '-' ? "Negative" : "") + n.substr(n[0] == '-'),
                     [=] { return objstm_doc({.n = n}); }});
    const std::vector<std::pair<std::string, std::string>> firsts = {
        {"Negative", "-1"},
        {"Zero", "0"},
        {"BeyondData", "100000"},
        {"Int64Max", "9223372036854775807"},
        {"NearInt64Max", "9223372036854775000"},
        {"Digits400", digits(400)},
    };
    for (const auto &[name, first] : firsts)
        c.push_back(
            {"ObjStmFirst" + name, [first = first] { return objstm_doc({.first = first}); }});
    struct header_case {
        const char *name;
        std::string header;
    };
    for (const header_case &h : std::vector<header_case>{
             {"NegativeOffset", "1 0 2 -34 3 70 "},
             {"DecreasingOffsets", "1 70 2 34 3 0 "},
             {"EqualOffsets", "1 0 2 0 3 0 "},
             {"OffsetBeyondData", "1 0 2 34 3 100000 "},
             {"OffsetNearInt64Max", "1 0 2 34 3 9223372036854775800 "},
             {"OffsetInt64Max", "1 0 2 34 9223372036854775807 3 "},
             {"OffsetsOverflowToNegative", "1 0 2 9223372036854775807 3 18446744073709551615 "},
             {"ObjectNumbersHuge", "99999999999999999999 0 8388608 34 -3 70 "},
             {"HeaderCutShort", "1 0 2"},
             {"HeaderOfLetters", "a b c d e f "},
             {"HeaderOfRs", "R R R R R R "},
         })
        c.push_back({std::string("ObjStm") + h.name,
                     [header = h.header] { return objstm_doc({.header = header}); }});
    // Decompression bombs: a few kilobytes that inflate a thousandfold.
    c.push_back({"ObjStmBomb", [] { return objstm_doc({.padding = std::string(8 << 20, ' ')}); }});
    c.push_back({"ContentBomb", [] { return flate_page(zlib_of(std::string(8 << 20, ' '))); }});
    c.push_back({"ContentBombOnManySheets", [] {
                     pdf_builder b;
                     b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
                     std::string kids;
                     for (int i = 0; i < 200; i++)
                         kids += "3 0 R ";
                     b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
                     b.obj(3, "<< /Type /Page /Contents [4 0 R 4 0 R 4 0 R 4 0 R] >>");
                     std::string data = zlib_of(std::string(1 << 20, ' '));
                     b.stream(4, "<< /Filter /FlateDecode >>", data);
                     return b.build();
                 }});
    return c;
}

std::vector<hostile_case> flate_cases()
{
    std::vector<hostile_case> c;
    const std::string good = zlib_of(text + std::string(2000, ' ') + text);
    auto both = [&](const std::string &name, const std::string &data) {
        c.push_back({"FlateContent" + name, [=] { return flate_page(data); }});
        c.push_back({"FlateObjStm" + name, [=] {
                         std::string pdf = objstm_doc({});
                         size_t at = pdf.find("10 0 obj\n");
                         size_t end = pdf.find("endobj\n", at) + 7;
                         pdf.replace(at, end - at,
                                     raw_stream(10,
                                                "<< /Type /ObjStm /N 3 /First 12 /Filter "
                                                "/FlateDecode /Length " +
                                                    std::to_string(data.size()) + " >>",
                                                data));
                         return pdf;
                     }});
    };
    both("Empty", "");
    both("OneByte", "\x78");
    both("HeaderOnly", "\x78\x9c");
    both("MethodNot8", "\x79\x9c" + good.substr(2));
    both("PresetDictionary", "\x78\xbc" + good.substr(2));
    both("BlockType3", std::string("\x78\x9c\x07\x00\x00", 5));
    both("StoredLengthNotComplemented", std::string("\x78\x01\x01\x05\x00\x00\x00hello", 12));
    both("StoredLengthBeyondInput", std::string("\x78\x01\x01\xff\xff\x00\x00hello", 12));
    both("TooManyLengthCodes", "\x78\x9c\xfd\xff\xff\xff\xff");
    both("OversubscribedCodeLengths", "\x78\x9c\x05\xe0\xff\xff\xff\xff\xff\xff");
    both("NonFinalBlockThenEnd", std::string("\x78\x01\x00\x00\x00\xff\xff", 7));
    for (size_t cut = 3; cut < good.size(); cut += good.size() / 8 + 1)
        both("CutAt" + std::to_string(cut), good.substr(0, cut));
    std::mt19937 random(20261222);
    for (int k = 0; k < 12; k++) {
        std::string bad = good;
        for (int flips = 0; flips < 3; flips++) {
            size_t at = 2 + random() % (bad.size() - 2);
            bad[at] = static_cast<char>(bad[at] ^ (1 << (random() % 8)));
        }
        both("BitFlips" + std::to_string(k), bad);
    }
    std::string garbage = "\x78\x9c";
    for (int i = 0; i < 512; i++)
        garbage += static_cast<char>(random());
    both("Garbage", garbage);
    return c;
}

std::vector<hostile_case> ending_cases()
{
    std::vector<hostile_case> c;
    const std::vector<std::pair<std::string, std::string>> tails = {
        {"OpenDictionary", "<<"},
        {"OpenDictionaries", std::string(5000, '<')},
        {"OpenKidsArray", "9 0 obj\n<< /Type /Pages /Kids ["},
        {"OpenString", "9 0 obj\n<< /T (unclosed \\"},
        {"OpenStrings", std::string(5000, '(')},
        {"CloseDelimiters", std::string(3000, ')') + std::string(3000, '>')},
        {"StreamWithoutEnd", "9 0 obj\n<< /Length 5 >>\nstream\nabc"},
        {"StreamKeywordLast", "9 0 obj\n<< /Length 5 >>\nstream"},
        {"HeaderLast", "9 0 obj"},
        {"ObjLast", "obj"},
        {"StartxrefWithoutNumber", "startxref\n"},
        {"StartxrefHuge", "startxref\n99999999999999999999999\n"},
        {"StartxrefNegative", "startxref\n-5\n"},
        {"StartxrefAtItself", "startxref\n0"},
        {"TrailerOpen", "trailer\n<< /Root"},
        {"XrefLast", "xref"},
        {"CommentWithoutEnd", "% a comment"},
        {"HexStringOpen", "9 0 obj\n<< /T <0a1b"},
    };
    for (const auto &[name, tail] : tails)
        c.push_back({"Tail" + name, [tail = tail] {
                         pdf_builder b = one_page();
                         b.tail = tail;
                         return b.build();
                     }});
    // Cross-reference subsections that begin at the largest integer: their
    // entries' numbers cannot be computed and are passed over.
    c.push_back({"XrefSubsectionAtTheLargestNumber", [] {
                     pdf_builder b = one_page();
                     b.write_xref = false;
                     std::string pdf = b.build();
                     size_t xref = pdf.size();
                     return pdf + "xref\n9223372036854775807 2\n0000000009 00000 n \n" +
                            "0000000009 00000 n \ntrailer\n<< /Root 1 0 R >>\nstartxref\n" +
                            std::to_string(xref) + "\n%%EOF\n";
                 }});
    c.push_back({"XrefStreamIndexAtTheLargestNumber", [] {
                     pdf_builder b = one_page();
                     b.write_xref = false;
                     std::string pdf = b.build();
                     size_t xref = pdf.size();
                     return pdf +
                            raw_stream(20,
                                       "<< /Type /XRef /Size 3 /Root 1 0 R /Index "
                                       "[9223372036854775807 2] /W [1 1 1] /Length 6 >>",
                                       std::string("\x01\x09\x00\x01\x09\x00", 6)) +
                            "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
                 }});
    // Every startxref points to the end, where the tail stands.
    c.push_back({"StartxrefAtOpenDictionary", [] {
                     pdf_builder b = one_page();
                     b.write_xref = false;
                     std::string pdf = b.build();
                     return pdf + "startxref\n" + std::to_string(pdf.size() + 20) + "\n<< /Prev";
                 }});
    return c;
}

std::vector<hostile_case> box_cases()
{
    std::vector<hostile_case> c;
    const std::string e308 = digits(309);   // about 1.8e308
    const std::string beyond = digits(400); // infinite as a double
    const std::string tiny = "0." + std::string(320, '0') + "1";
    const std::vector<std::pair<std::string, std::string>> boxes = {
        {"Zero", "[0 0 0 0]"},
        {"ZeroWidth", "[0 0 0 792]"},
        {"ZeroHeight", "[0 0 612 0]"},
        {"E308", "[0 0 " + e308 + " " + e308 + "]"},
        {"E308Wide", "[0 0 " + e308 + " 1]"},
        {"NegativeE308Origin", "[-" + e308 + " -" + e308 + " " + e308 + " " + e308 + "]"},
        {"Infinite", "[0 0 " + beyond + " " + beyond + "]"},
        {"Tiny", "[0 0 " + tiny + " " + tiny + "]"},
        {"OriginBeyondCorner", "[1000 1000 612 792]"},
        {"ExponentForm", "[0 0 1e308 1e308]"},
        {"Empty", "[]"},
        {"Unclosed", "[0 0 612"},
    };
    for (const auto &[name, box] : boxes) {
        c.push_back({"FirstBox" + name, [box = box] { return with_box(box); }});
        c.push_back({"SecondBox" + name,
                     [box = box] { return with_box("[0 0 612 792]", box); },
                     {4, 0, 0, 2}});
    }
    return c;
}

std::vector<hostile_case> rotate_cases()
{
    std::vector<hostile_case> c;
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Minus90", "-90"},
        {"Minus1", "-1"},
        {"MinusZero", "-0"},
        {"Zero", "0"},
        {"One", "1"},
        {"45", "45"},
        {"90", "90"},
        {"180", "180"},
        {"270", "270"},
        {"359", "359"},
        {"360", "360"},
        {"450", "450"},
        {"Minus450", "-450"},
        {"Int32Max", "2147483647"},
        {"Int32MaxPlus1", "2147483648"},
        {"Int64Max", "9223372036854775807"},
        {"Int64Min", "-9223372036854775808"},
        {"Int64MaxPlus1", "9223372036854775808"},
        {"Uint64Max", "18446744073709551615"},
        {"Digits10000", digits(10000)},
        {"Plus90", "+90"},
        {"Fraction", "90.5"},
        {"Exponent", "9e1"},
        {"Reference", "7 0 R"},
        {"Name", "/Ninety"},
    };
    for (const auto &[name, value] : values) {
        c.push_back({"OwnRotate" + name, [value = value] { return with_rotate(value, "0"); }});
        c.push_back({"InheritedRotate" + name,
                     [value = value] { return with_rotate("-1", value); },
                     {2, 1, -1, 1}});
    }
    return c;
}

std::vector<hostile_case> all_cases()
{
    std::vector<hostile_case> all;
    for (auto make : {structure_cases, recovery_path_cases, recovery_bound_cases, length_cases,
                      objstm_cases, flate_cases, ending_cases, box_cases, rotate_cases}) {
        auto part = make();
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

void PrintTo(const hostile_case &c, std::ostream *os)
{
    *os << c.name;
}

class HostileInput : public testing::TestWithParam<hostile_case>
{
};

TEST_P(HostileInput, EndsCleanly)
{
    expect_clean_end(GetParam().make(), GetParam().opts);
}

INSTANTIATE_TEST_SUITE_P(Generated, HostileInput, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<hostile_case> &info) {
                             return info.param.name;
                         });

// Not a test: writes the generated cases of up to 100 KB into the directory
// named by BRISEL_FUZZ_SEEDS, as seeds for the fuzz targets (.ci/fuzz).
TEST(HostileSeeds, DISABLED_WriteFuzzSeeds)
{
    const char *dir = std::getenv("BRISEL_FUZZ_SEEDS");
    if (!dir)
        GTEST_SKIP() << "BRISEL_FUZZ_SEEDS is not set";
    for (const hostile_case &c : all_cases()) {
        std::string pdf = c.make();
        if (pdf.size() <= 100000)
            write_file(std::string(dir) + "/" + c.name + ".pdf", pdf);
    }
}

// Cases whose outcome is known, beyond ending cleanly.
TEST(HostileOutcome, LimitsAreReportedOrTolerated)
{
    EXPECT_EQ(expect_clean_end(deep_chain(100000)), 1);
    EXPECT_EQ(expect_clean_end(pages_with_kids("8388607 0 R", 8388607)), 1);
    EXPECT_EQ(expect_clean_end(pages_with_kids("8388608 0 R", 8388608)), 0);
    EXPECT_EQ(expect_clean_end(prev_chain({0})), 1);
    EXPECT_EQ(expect_clean_end(prev_chain({1, 0})), 1);
    EXPECT_EQ(expect_clean_end(repeated_page(1000), {16, 0, -1, 0}), 1);
}

// Streams that decode a thousandfold or more per filter stage: the call's
// budget of decoded bytes (1 GiB for a small file) is charged with every
// stage and every stream decoded again, and stops the call that would pass
// it; an object stream that nothing uses stops nothing. Their memory is
// measured by bench/memory_bench.
TEST(HostileOutcome, DecompressionBombsStopAtTheBudget)
{
    constexpr uint64_t gib = uint64_t{1} << 30;
    static const std::string flate1 = "/FlateDecode", flate2 = "[/FlateDecode /FlateDecode]",
                             flate3 = "[/FlateDecode /FlateDecode /FlateDecode]";
    // A page of content [6 0 R 7 0 R] on `pages` pages, the two streams of
    // the given filters and data.
    auto joined = [](int pages, const std::string &filters, const std::string &six,
                     const std::string &seven, const std::string &objstm = "") {
        pdf_builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < pages; i++) {
            kids += std::to_string(10 + i) + " 0 R ";
            b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                          "/Font << /F1 5 0 R >> >> /Contents [6 0 R 7 0 R] >>");
        }
        b.obj(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
        b.obj(5, font);
        b.stream(6, "<< /Filter " + filters + " >>", six);
        b.stream(7, "<< /Filter " + filters + " >>", seven);
        if (!objstm.empty())
            b.stream(20, "<< /Type /ObjStm /N 1 /First 4 /Filter " + flate2 + " >>", objstm);
        return b.build();
    };
    const std::string small = zlib_of(text);
    for (const std::string prefix : {"", "a prefix"}) {
        std::string expected = prefix + std::string(2 << 20, '\0');
        std::string z = zlib_of_repeated('\0', 2 << 20, prefix), got(expected.size() + 1, 'x');
        uLongf size = got.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(got.data()), &size,
                             reinterpret_cast<const Bytef *>(z.data()), z.size()),
                  Z_OK);
        got.resize(size);
        ASSERT_TRUE(got == expected) << "zlib_of_repeated makes a sound zlib stream";
    }
    struct {
        const char *name;
        std::function<std::string()> make;
        bool succeeds;
    } cases[] = {
        // 600 MiB decoded from each stream of the array.
        {"one stage",
         [&] {
             std::string bomb = zlib_of_repeated(' ', 600 << 20);
             return joined(1, flate1, bomb, bomb);
         },
         false},
        {"two stages",
         [&] {
             std::string bomb = zlib_of(zlib_of_repeated(' ', gib));
             return joined(1, flate2, bomb, zlib_of(small));
         },
         false},
        {"three stages of zeros",
         [&] {
             std::string bomb = zlib_of(zlib_of(zlib_of_repeated('\0', gib)));
             return joined(1, flate3, zlib_of(zlib_of(small)), bomb);
         },
         false},
        // 80 MiB a page, within the budget once, past it on 16 pages.
        {"a shared array on one page",
         [&] {
             std::string bomb = zlib_of(zlib_of_repeated(' ', 40 << 20));
             return joined(1, flate2, bomb, bomb);
         },
         true},
        {"a shared array on 16 pages",
         [&] {
             std::string bomb = zlib_of(zlib_of_repeated(' ', 40 << 20));
             return joined(16, flate2, bomb, bomb);
         },
         false},
        {"an unreferenced object stream",
         [&] { return joined(1, flate1, small, small, zlib_of(zlib_of_repeated(' ', gib))); },
         true},
        // The catalog, the page tree and the page in an object stream whose
        // last member holds 1 GiB of spaces: the members before it are read.
        {"a bomb among an object stream's members",
         [&] {
             std::string members[] = {"<< /Type /Catalog /Pages 2 0 R >>\n",
                                      "<< /Type /Pages /Count 1 /Kids [3 0 R] >>\n",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                      "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
                                      ">>\n"};
             std::string header, body;
             long nums[] = {1, 2, 3};
             for (int i = 0; i < 3; i++) {
                 header += std::to_string(nums[i]) + " " + std::to_string(body.size()) + " ";
                 body += members[i];
             }
             header += "6 " + std::to_string(body.size()) + " ";
             pdf_builder b;
             b.write_xref = false;
             b.stream(10,
                      "<< /Type /ObjStm /N 4 /First " + std::to_string(header.size()) +
                          " /Filter [/FlateDecode /FlateDecode] >>",
                      zlib_of(zlib_of_repeated(' ', gib, header + body)));
             b.stream(4, "<< >>", text);
             b.obj(5, font);
             b.tail = "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
             return b.build();
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ok = expect_clean_end(c.make());
        EXPECT_EQ(ok, c.succeeds ? 1 : 0) << brisel_last_error();
        if (!c.succeeds) {
            EXPECT_EQ(std::string(brisel_last_error()),
                      "decoded data exceed the limit of 1073741824 bytes");
        }
    }
}

// Each path of page-tree recovery, and recovery at scale, gives an output.
TEST(HostileOutcome, RecoveryGivesOutputs)
{
    for (auto make : {recovery_path_cases, recovery_bound_cases})
        for (const hostile_case &c : make()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(expect_clean_end(c.make(), c.opts), 1) << brisel_last_error();
        }
}

// The body of object num in a written file, from its header line to endobj.
std::string object_body(const std::string &file, long num)
{
    std::string header = "\n" + std::to_string(num) + " 0 obj\n";
    size_t at = file.find(header);
    if (at == std::string::npos)
        return {};
    at += header.size();
    return file.substr(at, file.find("endobj\n", at) - at);
}

// A page shown in several cells is written once: with the creation
// functions every later cell keeps a form object of its own that draws the
// first; the options call draws the first form itself. A form for the same
// page inherited with another rotation is built anew.
TEST(HostileOutcome, RepeatedPagesAreWrittenOnce)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R 7 0 R 3 0 R] >>");
    b.obj(3, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    b.stream(4, "<< /Filter /FlateDecode >>", zlib_of(text));
    b.obj(5, font);
    b.obj(7, "<< /Type /Pages /Rotate 90 /Kids [3 0 R] >>");
    temp_dir dir;
    write_file(dir.file("in.pdf"), b.build());
    ASSERT_EQ(brisel_create(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), 4, 0), 1);
    std::string out = read_file(dir.file("out.pdf"));
    // Sheet page 3, forms 4 to 7, content 8.
    std::string first = object_body(out, 4);
    EXPECT_NE(first.find("(hostile) Tj"), std::string::npos) << first;
    std::string drawing = "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << "
                          "/XObject << /P 4 0 R >> >> /Length 6 >> stream\n/P Do\nendstream";
    EXPECT_NE(object_body(out, 5).find(drawing), std::string::npos) << object_body(out, 5);
    EXPECT_NE(object_body(out, 7).find(drawing), std::string::npos) << object_body(out, 7);
    std::string turned = object_body(out, 6);
    EXPECT_NE(turned.find("/Matrix [0 -1 1 0 0 612]"), std::string::npos) << turned;
    std::string said;
    EXPECT_EQ(qpdf_check(dir.file("out.pdf"), said), 0) << said;
    // The options call: the sheet names form 4 for cells 0, 1 and 3.
    brisel_options o;
    brisel_options_init(&o);
    ASSERT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("nup.pdf").c_str(), &o), 1);
    std::string nup = read_file(dir.file("nup.pdf"));
    EXPECT_NE(nup.find("/XObject << /F0 4 0 R /F1 4 0 R /F2 6 0 R /F3 4 0 R >>"),
              std::string::npos);
    EXPECT_EQ(qpdf_check(dir.file("nup.pdf"), said), 0) << said;
}

// Inflated padding between the members of an object stream is dropped, and
// the members before and after it keep their texts.
TEST(HostileOutcome, ObjStmPaddingBetweenMembersLeavesMembersIntact)
{
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>\n";
    std::string pages = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>\n";
    std::string padding(2 << 20, ' ');
    std::string page = "<< /Type /Page /MediaBox [0 0 300 400] /Contents 4 0 R >>";
    size_t at_pad = catalog.size() + pages.size(), at_page = at_pad + padding.size();
    std::string pairs = "1 0 2 " + std::to_string(catalog.size()) + " 6 " + std::to_string(at_pad) +
                        " 3 " + std::to_string(at_page) + " ";
    std::string data = zlib_of(pairs + catalog + pages + padding + page);
    pdf_builder b;
    b.write_xref = false;
    b.raw(raw_stream(10,
                     "<< /Type /ObjStm /N 4 /First " + std::to_string(pairs.size()) +
                         " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>",
                     data));
    b.stream(4, "<< >>", text);
    b.tail = "trailer\n<< /Root 1 0 R >>\n";
    std::string pdf = b.build();
    loaded_doc l = load_text(pdf);
    ASSERT_TRUE(l.ok()) << l.error;
    const doc &d = l.d;
    const objrec *member = doc_find(d, 3);
    ASSERT_TRUE(member && member->in_objstm);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(member->text), member->text_len), page);
    EXPECT_EQ(doc_find(d, 6), nullptr) << "the padding is no member";
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].box[3], 400);
    EXPECT_EQ(expect_clean_end(pdf), 1);
}

// A buffer never grows past its limit: the file image of a page shown in
// ten thousand cells, each with a megabyte of content, ends the call instead
// of taking the machine's memory.
TEST(HostileLimits, BufferRefusesToGrowPastItsLimit)
{
    const std::string past_limit = "failed to build output: it would pass the limit of " +
                                   std::to_string(max_buffer_size) + " bytes";
    buffer b;
    b.append(std::string_view("kept"));
    try {
        b.reserve_more(max_buffer_size);
        ADD_FAILURE() << "the buffer grew past its limit";
    } catch (const error &e) {
        EXPECT_EQ(e.message, past_limit);
    }
    EXPECT_EQ(std::string(as_text(b.view())), "kept") << "what it held stays";
}

// A document cut after every hundredth byte.
void expect_cuts_end_cleanly(const std::string &pdf)
{
    for (size_t cut = 100; cut < pdf.size(); cut += 100) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        expect_clean_end(pdf.substr(0, cut));
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(HostileCuts, SampleCutEveryHundredBytes)
{
    expect_cuts_end_cleanly(read_file(BRISEL_SOURCE_DIR "/samples/sample.pdf"));
}

// The inputs that fuzzing found to fail once, kept as they were minimised.
TEST(HostileRegress, FuzzFindingsEndCleanly)
{
    std::filesystem::path dir = BRISEL_SOURCE_DIR "/tests/fixtures/regress";
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no regression inputs";
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::string pdf = read_file(entry.path().string());
        for (int n : {2, 16}) {
            expect_clean_end(pdf, {n, 1, -1, 1});
            // The options call's way, as its fuzz target takes it: encrypted
            // input opened with the empty password, annotations, links and
            // the outline written.
            nup_request request;
            request.layout.n = n;
            try {
                buffer out = nup_memory(as_bytes(pdf), "in.pdf", request);
                int status = qpdf_check_status(std::string(as_text(out.view())));
                EXPECT_TRUE(status == 0 || status == -1) << status;
            } catch (const error &e) {
                EXPECT_NE(e.message, "");
            }
        }
    }
}

// Resident size of the process in KiB, -1 when unknown.
long resident_kib()
{
    long total = 0, resident = -1;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &total, &resident) != 2)
        resident = -1;
    fclose(f);
    return resident * 4;
}

// A thousand calls, half failing and half succeeding, leave the process as
// large as it was after the first few. Under AddressSanitizer the freed
// memory is held back on purpose, so there the leak checker at exit judges.
TEST(HostileRepeated, ThousandCallsKeepResidentSizeFlat)
{
    temp_dir dir;
    std::string good = dir.file("good.pdf"), bad = dir.file("bad.pdf"), out = dir.file("out.pdf");
    write_file(good, simple_pdf(9));
    write_file(bad, repeated_page(2000) + "trailer << /Encrypt 9 0 R >>");
    auto round = [&] {
        ASSERT_EQ(brisel_create(good.c_str(), out.c_str(), 4, 0), 1);
        ASSERT_EQ(brisel_create(bad.c_str(), out.c_str(), 4, 0), 0);
    };
    for (int i = 0; i < 20; i++)
        round();
    [[maybe_unused]] long before = resident_kib();
    for (int i = 0; i < 500; i++)
        round();
    [[maybe_unused]] long after = resident_kib();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after - before, 4 * 1024) << "resident KiB before " << before << ", after " << after;
#endif
}

} // namespace

// Real documents from the corpus, cut and mutated (with a fixed seed).
namespace
{

std::string corpus_file(const std::string &name)
{
    return BRISEL_CORPUS_DIR "/" + name;
}

const char *const mutated_files[] = {
    "xrefstm-objstm-xelatex-cjk-type0-1p.pdf", "hybrid-incremental-objstm-qpdf-good17-30p.pdf",
    "table-multi-contents-qpdf.pdf",           "table-duplicate-page-ref-qpdf-2p.pdf",
    "incremental-xrefstm-rotate90-pdfcpu.pdf", "table-mediabox-resources-inherited-qpdf-3p.pdf",
    "damaged-length-endobj-pdfjs.pdf",
};

// Insertions that change a document's structure rather than its text.
const char *const tokens[] = {
    "<<",      ">>",       "(",        ")",         "[",  "]",           " 0 R",
    " obj",    "endobj",   "stream\n", "endstream", "-1", "99999999999", "/Type /Pages",
    "/Kids [", "/Length ", "/ObjStm",  "%",         "\\"};

std::string mutate(const std::string &pdf, std::mt19937 &random)
{
    std::string m = pdf;
    int changes = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < changes && !m.empty(); k++) {
        size_t at = random() % m.size();
        switch (random() % 4) {
        case 0:
            m[at] = static_cast<char>(random());
            break;
        case 1:
            m.insert(at, tokens[random() % std::size(tokens)]);
            break;
        case 2:
            m.erase(at, 1 + random() % 64);
            break;
        default:
            m[at] = static_cast<char>('0' + random() % 10);
            break;
        }
    }
    return m;
}

TEST(CorpusHostile, MutatedDocumentsEndCleanly)
{
    if (!std::filesystem::exists(corpus_file(mutated_files[0])))
        GTEST_SKIP() << "no corpus at " BRISEL_CORPUS_DIR;
    std::mt19937 random(9);
    for (const char *name : mutated_files) {
        std::string pdf = read_file(corpus_file(name));
        for (int k = 0; k < 40; k++) {
            SCOPED_TRACE(std::string(name) + " mutant " + std::to_string(k));
            std::string m = mutate(pdf, random);
            expect_clean_end(m, {k % 2 ? 4 : 9, k % 2, k % 3 - 1, k % 4 == 0});
            if (testing::Test::HasFailure())
                return;
        }
    }
}

TEST(CorpusHostile, CutEveryHundredBytes)
{
    std::string name = corpus_file("hybrid-incremental-objstm-qpdf-good17-30p.pdf");
    if (!std::filesystem::exists(name))
        GTEST_SKIP() << "no corpus at " BRISEL_CORPUS_DIR;
    expect_cuts_end_cleanly(read_file(name));
}

} // namespace
