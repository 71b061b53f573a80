// SPDX-License-Identifier: Apache-2.0
// The outline: nesting, state, looks and destinations, loops cut and depth
// bounded; and an encrypted document whose outline, information,
// annotations and destinations read back plain.
#include "corpus.h"
#include "hard_limits.h"
#include "load_helpers.h"
#include "write/annotations.h"
#include "write/destinations.h"
#include "write/docinfo.h"
#include "write/outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Pages 3 and 4, the outline root 10 and the items given; the catalog's
// extra entries.
std::string outline_pdf(const std::vector<std::pair<long, std::string>> &items,
                        const std::string &catalog_extra = "/Outlines 10 0 R")
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    for (auto &[num, text] : items)
        b.obj(num, text);
    return b.build();
}

outline outline_of(const std::string &pdf)
{
    loaded_doc l = load_text(pdf);
    EXPECT_TRUE(l.ok()) << l.error;
    if (!l.ok())
        return {};
    return read_outline(make_destination_lookup(l.d));
}

std::vector<std::string> titles(const outline &o)
{
    std::vector<std::string> out;
    for (const outline_item &item : o.items)
        out.push_back(item.title);
    return out;
}

} // namespace

// Titles, nesting, open and closed items with their counts worked out anew
// (the input's may be wrong), colours, styles and destinations; an item
// whose page is not in the document keeps its place.
TEST(Outline, NestedItemsWithTheirLooksAndDestinations)
{
    outline o = outline_of(outline_pdf(
        {
            {10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 4 >>"},
            {11, "<< /Title (One) /Parent 10 0 R /Next 12 0 R /First 14 0 R /Last 14 0 R /Count 1 "
                 "/Dest [3 0 R /Fit] >>"},
            {14, "<< /Title (One.a) /Parent 11 0 R /Dest [4 0 R /XYZ 0 500 null] /C [0 0.5 1] /F "
                 "2 >>"},
            {12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /Next 13 0 R /First 15 0 R /Last 16 "
                 "0 R /Count -2 /A << /S /GoTo /D [4 0 R /Fit] >> >>"},
            {15, "<< /Title 20 0 R /Parent 12 0 R /Next 16 0 R /First 17 0 R /Last 17 0 R /Count "
                 "1 >>"},
            {17, "<< /Title (Two.a.i) /Parent 15 0 R /Dest [99 0 R /Fit] >>"},
            {16, "<< /Title <FEFF00540077006F002E0062> /Parent 12 0 R /Prev 15 0 R >>"},
            {13, "<< /Title (Three) /Parent 10 0 R /Prev 12 0 R /A << /S /URI /URI "
                 "(http://example.org/) >> /C [1 0 0] /F 3 >>"},
            {20, "(Two.a)"},
        },
        "/Outlines 10 0 R /PageMode /UseOutlines"));
    EXPECT_EQ(titles(o),
              (std::vector<std::string>{"One", "One.a", "Two", "Two.a", "Two.a.i",
                                        std::string("\xFE\xFF\0T\0w\0o\0.\0b", 12), "Three"}));
    ASSERT_EQ(o.items.size(), 7u);
    EXPECT_EQ(o.top, (std::vector<int32_t>{0, 2, 6}));
    std::vector<int32_t> parents, counts;
    for (const outline_item &item : o.items) {
        parents.push_back(item.parent);
        counts.push_back(static_cast<int32_t>(item.count));
    }
    EXPECT_EQ(parents, (std::vector<int32_t>{-1, 0, -1, 2, 3, 2, -1}));
    EXPECT_EQ(o.items[2].children, (std::vector<int32_t>{3, 5}));
    // Two is closed, with three items below it once opened (Two.a is open).
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 0, -3, 1, 0, 0, 0}));
    EXPECT_EQ(o.count, 4);
    EXPECT_TRUE(o.items[0].open);
    EXPECT_FALSE(o.items[2].open);
    EXPECT_EQ(o.page_mode, "UseOutlines");

    EXPECT_TRUE(o.items[1].has_color);
    EXPECT_DOUBLE_EQ(o.items[1].color[1], 0.5);
    EXPECT_DOUBLE_EQ(o.items[1].color[2], 1);
    EXPECT_EQ(o.items[1].style, 2);
    EXPECT_FALSE(o.items[0].has_color);
    EXPECT_EQ(o.items[6].style, 3);

    EXPECT_EQ(o.items[0].target.kind, target_kind::internal);
    EXPECT_EQ(o.items[0].target.dest.page, 0);
    EXPECT_EQ(o.items[1].target.dest.page, 1);
    EXPECT_EQ(o.items[1].target.dest.view, view_kind::xyz);
    EXPECT_EQ(o.items[2].target.dest.page, 1);
    EXPECT_EQ(o.items[3].target.kind, target_kind::none);
    EXPECT_EQ(o.items[4].target.kind, target_kind::none);
    EXPECT_EQ(o.items[6].target.kind, target_kind::uri);
}

// Chains that meet an item again are cut there; an outline without a
// root, or with one that is no object, is empty.
TEST(Outline, LoopsAreCut)
{
    struct {
        const char *name;
        std::vector<std::pair<long, std::string>> items;
        std::vector<std::string> titles;
    } cases[] = {
        {"siblings in a ring",
         {{10, "<< /First 11 0 R >>"},
          {11, "<< /Title (a) /Next 12 0 R >>"},
          {12, "<< /Title (b) /Next 11 0 R >>"}},
         {"a", "b"}},
        {"an item its own sibling",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /Next 11 0 R >>"}},
         {"a"}},
        {"an item its own child",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /First 11 0 R /Count 1 >>"}},
         {"a"}},
        {"the root a child",
         {{10, "<< /First 11 0 R >>"},
          {11, "<< /Title (a) /First 10 0 R /Next 12 0 R >>"},
          {12, "<< /Title (b) >>"}},
         {"a", "b"}},
        {"a child that is an uncle",
         {{10, "<< /First 11 0 R >>"},
          {11, "<< /Title (a) /Next 12 0 R >>"},
          {12, "<< /Title (b) /First 11 0 R /Next 13 0 R >>"},
          {13, "<< /Title (c) >>"}},
         {"a", "b", "c"}},
        {"items in place", {{10, "<< /First << /Title (a) >> >>"}}, {}},
        {"missing items", {{10, "<< /First 99 0 R >>"}}, {}},
        {"no root", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outline o = outline_of(outline_pdf(c.items));
        EXPECT_EQ(titles(o), c.titles);
    }
    EXPECT_TRUE(outline_of(outline_pdf({}, "/Outlines << /First 11 0 R >>")).items.empty());
}

// Items nested beyond the limit are left out, without a deep recursion.
TEST(Outline, DepthIsBounded)
{
    std::vector<std::pair<long, std::string>> items = {{10, "<< /First 11 0 R >>"}};
    const long deep = max_outline_depth + 50;
    for (long i = 0; i < deep; i++)
        items.push_back({11 + i, "<< /Title (" + std::to_string(i) + ") /First " +
                                     std::to_string(12 + i) + " 0 R /Count 1 >>"});
    outline o = outline_of(outline_pdf(items));
    ASSERT_EQ(o.items.size(), static_cast<size_t>(max_outline_depth));
    EXPECT_EQ(o.items.back().parent, max_outline_depth - 2);
    EXPECT_EQ(o.count, max_outline_depth);
}

// A document that qpdf encrypts (with objects in object streams, whose
// strings the stream's encryption covers, and without): outline titles,
// document information, an annotation's strings, an action kept and named
// destinations, whose keys in the tree and in the link are encrypted
// strings, all read back plain.
TEST(EncryptedDocument, StringsReadBackPlain)
{
    if (!tool_present("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 20 0 R >> /Lang "
             "(en-GB) >>");
    b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [5 0 R 6 0 R] >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.obj(5, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest (chapter two) >>");
    b.obj(6, "<< /Type /Annot /Subtype /Link /Rect [10 40 50 60] /Contents (a note) /A << /S /URI "
             "/URI (http://example.org/) >> >>");
    b.obj(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
    b.obj(11, "<< /Title (Chapter one) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] >>");
    b.obj(12, "<< /Title 13 0 R /Parent 10 0 R /Prev 11 0 R /A << /S /GoTo /D (chapter two) >> >>");
    b.obj(13, "<FEFF0032>");
    b.obj(20, "<< /Kids [21 0 R] >>");
    b.obj(21, "<< /Limits [(chapter two) (chapter two)] /Names [(chapter two) [4 0 R /Fit]] >>");
    b.obj(30, "<< /Title (The title) /Author (Ann) >>");
    b.trailer_extra = "/Root 1 0 R /Info 30 0 R";
    temp_dir dir;
    write_file(dir.file("plain.pdf"), b.build());
    struct {
        const char *streams;  // qpdf's --object-streams
        const char *settings; // its --encrypt arguments after the passwords
    } cases[] = {
        {"disable", "256"},
        {"disable", "128 --use-aes=n"},
        {"generate", "256"},
        {"generate", "128 --use-aes=y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.streams) + ", " + c.settings);
        std::string command =
            "qpdf --allow-weak-crypto --object-streams=" + std::string(c.streams) +
            " --encrypt '' owner " + c.settings + " -- " + shell_quoted(dir.file("plain.pdf")) +
            " " + shell_quoted(dir.file("in.pdf")) + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto pdf = std::make_shared<const std::string>(read_file(dir.file("in.pdf")));
        ASSERT_EQ(pdf->find("Chapter one"), std::string::npos) << "the strings are encrypted";
        doc d;
        load_document(d, as_bytes(*pdf), "in.pdf", {true, ""});
        ASSERT_TRUE(d.security);
        bool members = std::any_of(d.objs.begin(), d.objs.end(),
                                   [](const objrec &rec) { return rec.in_objstm; });
        EXPECT_EQ(members, std::string(c.streams) == "generate");

        destination_lookup lookup = make_destination_lookup(d);
        outline o = read_outline(lookup);
        const std::string two("\xFE\xFF\0"
                              "2",
                              4);
        EXPECT_EQ(titles(o), (std::vector<std::string>{"Chapter one", two}));
        ASSERT_EQ(o.items.size(), 2u);
        EXPECT_EQ(o.items[1].target.kind, target_kind::internal);
        EXPECT_EQ(o.items[1].target.dest.page, 1);

        document_info info = read_document_info(d);
        EXPECT_EQ(info.title, "The title");
        EXPECT_EQ(info.author, "Ann");
        EXPECT_EQ(info.lang, "en-GB");

        std::vector<annotation> annots = page_annotations(d, d.pages[0]);
        ASSERT_EQ(annots.size(), 2u);
        page_link to_chapter, to_web;
        ASSERT_TRUE(link_of(lookup, annots[0], to_chapter));
        EXPECT_EQ(to_chapter.target.kind, target_kind::internal);
        EXPECT_EQ(to_chapter.target.dest.page, 1);
        EXPECT_EQ(plain_string(dict_get(annots[1].dict, "Contents"), annots[1].strings), "a note");
        ASSERT_TRUE(link_of(lookup, annots[1], to_web));
        ASSERT_EQ(to_web.target.kind, target_kind::uri);
        EXPECT_EQ(plain_string(dict_get(to_web.target.action, "URI"), to_web.target.strings),
                  "http://example.org/");
    }
}
