// SPDX-License-Identifier: Apache-2.0
// Several documents joined into one: pages in order with what they inherit,
// each document's outline under an item of its own, its named destinations,
// form fields and optional content; and the options call on several files.
#include "brisel.h"
#include "load_helpers.h"
#include "read/value.h"
#include "write/destinations.h"
#include "write/docinfo.h"
#include "write/join.h"
#include "write/outline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

// Two pages, 3 and 4, under page tree 2; the catalog's and the pages'
// extra entries, and more objects.
std::string two_pages(const std::string &catalog_extra, const std::string &tree_extra,
                      const std::vector<std::pair<long, std::string>> &more = {},
                      const std::string &trailer_extra = "")
{
    pdf_builder b;
    b.trailer_extra += trailer_extra;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] " + tree_extra + " >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    for (const auto &[num, text] : more)
        b.obj(num, text);
    return b.build();
}

// The documents' texts loaded, joined and loaded again.
struct joined {
    std::vector<loaded_doc> inputs;
    buffer bytes;
    loaded_doc result;
};

void join(joined &j, const std::vector<std::pair<std::string, std::string>> &named_texts)
{
    std::vector<joined_document> parts;
    j.inputs.reserve(named_texts.size());
    for (const auto &[name, text] : named_texts) {
        j.inputs.push_back(load_text(text));
        ASSERT_TRUE(j.inputs.back().ok()) << j.inputs.back().error;
    }
    for (size_t i = 0; i < named_texts.size(); i++)
        parts.push_back({&j.inputs[i].d, named_texts[i].first});
    j.bytes = join_documents(parts);
    j.result = load_text(std::string(as_text(j.bytes.view())));
    ASSERT_TRUE(j.result.ok()) << j.result.error;
}

} // namespace

// Each page keeps the box, rotation and resources it inherits; a page
// listed twice stays listed twice.
TEST(Join, PagesKeepWhatTheyInherit)
{
    std::string a = two_pages("",
                              "/MediaBox [0 0 100 200] /CropBox [10 10 90 190] /Rotate 90 "
                              "/Resources << /Font << /F1 9 0 R >> >>",
                              {{5, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] >>"},
                               {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}});
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Rotate 180 >>");
    joined j;
    join(j, {{"a.pdf", a}, {"b.pdf", b.build()}});
    const doc &d = j.result.d;
    std::vector<pageinfo> expected = j.inputs[0].d.pages;
    expected.insert(expected.end(), j.inputs[1].d.pages.begin(), j.inputs[1].d.pages.end());
    ASSERT_EQ(d.pages.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.pages[i].rotate, expected[i].rotate);
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(d.pages[i].box[k], expected[i].box[k], 1e-9);
    }
    EXPECT_EQ(d.pages[2].num, d.pages[3].num);
    EXPECT_NE(d.pages[0].num, d.pages[2].num);
    // The font the first document's pages inherit, reached from each page.
    value resources = dict_get(d, object_value(d, d.pages[1].num), "Resources");
    value font = dict_get(d, dict_get(d, resources, "Font"), "F1");
    EXPECT_TRUE(name_is(dict_get(font, "BaseFont"), "Courier"));
    EXPECT_NE(dict_get(object_value(d, d.pages[0].num), "Annots").kind, value_kind::none);
}

// The outline: an item per document, titled by its /Title or else its file
// name (UTF-8 made UTF-16BE), leading to its first page, its own outline
// below it.
TEST(Join, OutlineHasAnItemForEachDocument)
{
    std::string with_outline =
        two_pages("/Outlines 6 0 R", "",
                  {{6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"},
                   {7, "<< /Title (Inner) /Parent 6 0 R /Dest [4 0 R /Fit] >>"},
                   {8, "<< /Title (Report) >>"}},
                  " /Info 8 0 R");
    joined j;
    join(j, {{"dir/a.pdf", with_outline}, {"dir/\xC3\xA9t\xC3\xA9.pdf", two_pages("", "")}});
    destination_lookup lookup = make_destination_lookup(j.result.d);
    outline o = read_outline(lookup);
    ASSERT_EQ(o.top.size(), 2u);
    const outline_item &first = o.items[static_cast<size_t>(o.top[0])];
    const outline_item &second = o.items[static_cast<size_t>(o.top[1])];
    EXPECT_EQ(first.title, "Report");
    EXPECT_EQ(second.title, std::string("\xFE\xFF\x00\xE9\x00t\x00\xE9\x00.\x00p\x00"
                                        "d\x00"
                                        "f",
                                        16));
    EXPECT_EQ(first.target.dest.page, 0);
    EXPECT_EQ(second.target.dest.page, 2);
    ASSERT_EQ(first.children.size(), 1u);
    const outline_item &inner = o.items[static_cast<size_t>(first.children[0])];
    EXPECT_EQ(inner.title, "Inner");
    EXPECT_EQ(inner.target.dest.page, 1);
    EXPECT_TRUE(second.children.empty());
}

// Each document's item is titled as a PDF 1.x reader reads a text string:
// its /Title as the document has it, one in UTF-8 made UTF-16BE; without
// one, its file name, UTF-8 made UTF-16BE (a sequence that is no UTF-8 read
// as U+FFFD).
TEST(Join, TitlesAreTextStrings)
{
    auto utf16 = [](std::initializer_list<unsigned> units) {
        std::string out = "\xFE\xFF";
        for (unsigned u : units) {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
        }
        return out;
    };
    struct {
        const char *info_title; // the /Info entry's text; null: no /Info
        std::string name;
        std::string title;
    } cases[] = {
        {"(Report)", "a.pdf", "Report"},
        {"<FEFF00520065>", "a.pdf", utf16({'R', 'e'})},
        {"<EFBBBF52C3A9>", "a.pdf", utf16({'R', 0xE9})},
        {nullptr, "dir/a.pdf", "a.pdf"},
        {nullptr, "dir/\xC3\xA9\xF0\x9F\x93\x84.pdf",
         utf16({0xE9, 0xD83D, 0xDCC4, '.', 'p', 'd', 'f'})},
        {nullptr, "dir/\xFF\xED\xA0\x80\xF4\x90\x80\x80.pdf",
         utf16(
             {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, '.', 'p', 'd', 'f'})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " " + (c.info_title ? c.info_title : "without /Info"));
        std::string pdf =
            c.info_title
                ? two_pages("", "", {{8, std::string("<< /Title ") + c.info_title + " >>"}},
                            " /Info 8 0 R")
                : two_pages("", "");
        joined j;
        join(j, {{c.name, pdf}});
        outline o = read_outline(make_destination_lookup(j.result.d));
        ASSERT_EQ(o.top.size(), 1u);
        EXPECT_EQ(o.items[static_cast<size_t>(o.top[0])].title, c.title);
    }
}

// A destination is written as the place its own document gives: a name
// as the place it names there, a page given by its index in its own
// document (as damaged files have it) as that page, whether the document
// has names or not; the view keeps its numbers.
TEST(Join, DestinationsLeadToTheirOwnDocumentsPlaces)
{
    std::string b = two_pages(
        "/Dests << /index [1 /Fit] /view [4 0 R /XYZ 10 20 null] >>", "",
        {{5, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest /index >>"},
         {9, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /GoTo /D /view >> >>"},
         {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest [1 /FitH 30] >>"}});
    b.replace(b.find("/Annots [5 0 R]"), 15, "/Annots [5 0 R 9 0 R 10 0 R]");
    std::string c = two_pages(
        "", "", {{5, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest [1 /Fit] >>"}});
    joined j;
    join(j,
         {{"a.pdf", two_pages("", "", {{5, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] >>"}})},
          {"b.pdf", b},
          {"c.pdf", c}});
    const doc &d = j.result.d;
    destination_lookup lookup = make_destination_lookup(d);
    std::vector<link_target> targets;
    for (size_t page : {2, 4})
        array_each(dict_get(d, object_value(d, d.pages[page].num), "Annots"),
                   [&](const value &item) {
                       targets.push_back(target_of(lookup, resolve(d, item), {}));
                       return true;
                   });
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].dest.page, 3);
    EXPECT_EQ(targets[0].dest.view, view_kind::fit);
    EXPECT_EQ(targets[1].dest.page, 3);
    EXPECT_EQ(targets[1].dest.view, view_kind::xyz);
    EXPECT_EQ(targets[1].dest.args[0], 10);
    EXPECT_EQ(targets[1].dest.args[1], 20);
    EXPECT_TRUE(targets[1].dest.given[0] && targets[1].dest.given[1]);
    EXPECT_FALSE(targets[1].dest.given[2]);
    EXPECT_EQ(targets[2].dest.page, 3);
    EXPECT_EQ(targets[2].dest.view, view_kind::fit_h);
    EXPECT_EQ(targets[2].dest.args[0], 30);
    EXPECT_EQ(targets[3].dest.page, 5);
}

// The entries the joined document writes of a page, as of every carried
// object: names written valid, and of a key given again, the first value.
TEST(Join, PageEntriesAreWrittenAsCarriedValues)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /K\xE9y /V\xE9 /Annots [5 0 R] /Annots [6 0 R] >>");
    b.obj(5, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /N\xE9 1 >>");
    b.obj(6, "<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] >>");
    joined j;
    join(j, {{"a.pdf", b.build()}});
    std::string file(as_text(j.bytes.view()));
    EXPECT_EQ(file.find('\xE9'), std::string::npos);
    EXPECT_NE(file.find("/K#E9y /V#E9"), std::string::npos);
    EXPECT_NE(file.find("/N#E9 1"), std::string::npos);
    const doc &d = j.result.d;
    value page = object_value(d, d.pages[0].num);
    int annots = 0;
    dict_each(page, [&](const token &key, const value &v) {
        if (name_is(page.text, key, "Annots")) {
            annots++;
            value first;
            array_each(v, [&](const value &item) {
                first = resolve(d, item);
                return false;
            });
            EXPECT_TRUE(name_is(dict_get(first, "Subtype"), "Text"));
        }
        return true;
    });
    EXPECT_EQ(annots, 1);
}

// Each document's named destinations lead to its own pages, though both
// use the same name (one in its tree, the other in /Dests), and a name only
// the other document defines leads nowhere; form fields and optional
// content of all are in the joined catalog.
TEST(Join, NamesFieldsAndOptionalContentOfAll)
{
    std::string a =
        two_pages("/Names << /Dests 6 0 R >> /AcroForm << /Fields [11 0 R] /DA (/Helv 0 Tf 0 g) >> "
                  "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>",
                  "",
                  {{5, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest (two) >>"},
                   {6, "<< /Names [(only-a) [3 0 R /Fit] (two) [4 0 R /Fit]] >>"},
                   {8, "<< /Type /OCG /Name (A layer) >>"},
                   {11, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 5 5] >>"}});
    std::string b = two_pages(
        "/Dests << /two [4 0 R /Fit] >> /AcroForm << /Fields [11 0 R] /NeedAppearances true >> "
        "/OCProperties << /OCGs [8 0 R] /D << /Order [8 0 R] >> >>",
        "",
        {{5, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A 7 0 R >>"},
         {7, "<< /S /GoTo /D /two /Next << /S /GoTo /D (only-a) >> >>"},
         {8, "<< /Type /OCG /Name (B layer) >>"},
         {9, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest (only-a) >>"},
         {11, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /Rect [0 0 5 5] >>"}});
    b.replace(b.find("/Annots [5 0 R]"), 15, "/Annots [5 0 R 9 0 R]");
    joined j;
    join(j, {{"a.pdf", a}, {"b.pdf", b}});
    const doc &d = j.result.d;
    destination_lookup lookup = make_destination_lookup(d);
    EXPECT_TRUE(lookup.tree_names.empty());
    EXPECT_TRUE(lookup.dict_names.empty());
    // The first link of each document's first page, and the second of the
    // second document's.
    auto link = [&](size_t page, int index) {
        value annots = dict_get(d, object_value(d, d.pages[page].num), "Annots");
        value found;
        int at = 0;
        array_each(annots, [&](const value &item) {
            found = resolve(d, item);
            return at++ < index;
        });
        return found;
    };
    EXPECT_EQ(target_of(lookup, link(0, 0), {}).dest.page, 1);
    EXPECT_EQ(target_of(lookup, link(2, 0), {}).dest.page, 3);
    EXPECT_EQ(target_of(lookup, link(2, 1), {}).dest.page, -1);

    value catalog = object_value(d, document_catalog(d));
    value form = dict_get(d, catalog, "AcroForm");
    int fields = 0;
    array_each(dict_get(d, form, "Fields"), [&](const value &field) {
        EXPECT_TRUE(name_is(dict_get(d, resolve(d, field), "Subtype"), "Widget"));
        fields++;
        return true;
    });
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(dict_get(d, form, "NeedAppearances").kind, value_kind::boolean);
    EXPECT_EQ(dict_get(d, form, "DA").kind, value_kind::string);
    value oc = dict_get(d, catalog, "OCProperties");
    int groups = 0, off = 0;
    array_each(dict_get(d, oc, "OCGs"), [&](const value &) { return ++groups, true; });
    array_each(dict_get(d, dict_get(d, oc, "D"), "OFF"),
               [&](const value &) { return ++off, true; });
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(off, 1);
}

// What the joined catalog cannot hold of a later input's form and layer
// settings is told, and layers that no input orders are all listed: no
// empty /Order.
TEST(Join, SettingsOfALaterInputLeftOutAreWarnings)
{
    std::string a = two_pages("/AcroForm << /Fields [] /DA (/Helv 0 Tf 0 g) >> "
                              "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>",
                              "", {{8, "<< /Type /OCG /Name (A layer) >>"}});
    std::string b = two_pages("/AcroForm << /Fields [] /DA (/Cour 0 Tf 0 g) >> "
                              "/OCProperties << /OCGs [8 0 R] /D << /BaseState /OFF >> >>",
                              "", {{8, "<< /Type /OCG /Name (B layer) >>"}});
    clear_warnings();
    joined j;
    join(j, {{"a.pdf", a}, {"b.pdf", b}});
    std::vector<std::string> said = warnings();
    EXPECT_EQ(said, (std::vector<std::string>{
                        "the form settings of b.pdf left out: the first form's are kept",
                        "optional content settings of b.pdf left out: only /OFF and /Order "
                        "are joined"}));
    EXPECT_EQ(std::string(as_text(j.bytes.view())).find("/Order"), std::string::npos);
    clear_warnings();
    joined alone;
    join(alone, {{"a.pdf", a}, {"a2.pdf", a}});
    EXPECT_EQ(warnings().size(), 1u) << "the second form's /DA alone";
}

// The options call on several files: one input gives brisel_nup's bytes;
// the page selection counts across the inputs; a bad argument or input is
// named and nothing is written.
TEST(Join, SeveralFilesCall)
{
    temp_dir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), out = dir.file("out.pdf");
    write_file(a, simple_pdf(3, 300, 400));
    write_file(b, simple_pdf(2, 400, 300));
    brisel_options o;
    brisel_options_init(&o);
    brisel_report report{sizeof report, 0, 0, 0, 0, 0, 0, 0, 0};
    o.report = &report;
    ASSERT_EQ(brisel_nup(a.c_str(), out.c_str(), &o), 1);
    std::string single = read_file(out);
    const char *one[] = {a.c_str()};
    ASSERT_EQ(brisel_nup_files(one, 1, out.c_str(), &o), 1) << brisel_last_error();
    EXPECT_EQ(read_file(out), single);

    const char *both[] = {a.c_str(), b.c_str()};
    ASSERT_EQ(brisel_nup_files(both, 2, out.c_str(), &o), 1) << brisel_last_error();
    EXPECT_EQ(report.pages, 5);
    EXPECT_EQ(report.sheets, 2);
    o.pages = "z,1,4";
    ASSERT_EQ(brisel_nup_files(both, 2, out.c_str(), &o), 1) << brisel_last_error();
    EXPECT_EQ(report.pages, 3);
    o.pages = "6";
    EXPECT_EQ(brisel_nup_files(both, 2, out.c_str(), &o), 0);
    EXPECT_STREQ(brisel_last_error(), "pages: page 6 does not exist (the document has 5 pages)");
    o.pages = nullptr;

    std::remove(out.c_str());
    std::string missing = dir.file("missing.pdf");
    const char *with_missing[] = {a.c_str(), missing.c_str()};
    const char *with_null[] = {a.c_str(), nullptr};
    const char *with_empty[] = {a.c_str(), ""};
    struct {
        const char *const *inputs;
        size_t count;
        const char *out;
        std::string message;
    } failures[] = {
        {with_missing, 2, out.c_str(), "cannot open " + missing + ": No such file or directory"},
        {with_null, 2, out.c_str(), "NULL path argument"},
        {with_empty, 2, out.c_str(), "the input path is empty"},
        {nullptr, 2, out.c_str(), "NULL path argument"},
        {both, 0, out.c_str(), "no input paths"},
        {both, 2, nullptr, "NULL path argument"},
        {both, 2, "", "the output path is empty"},
    };
    for (const auto &f : failures) {
        EXPECT_EQ(brisel_nup_files(f.inputs, f.count, f.out, &o), 0) << f.message;
        EXPECT_EQ(brisel_last_error(), f.message);
        EXPECT_FALSE(std::ifstream(out).good());
    }
}
