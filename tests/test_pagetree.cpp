// SPDX-License-Identifier: Apache-2.0
#include "hard_limits.h"
#include "load_helpers.h"
#include "read/pagetree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace
{

// An object-stream member whose text is the given bytes (not terminated).
objrec member(const std::string &text)
{
    objrec rec;
    rec.num = 1;
    rec.in_objstm = true;
    rec.text = reinterpret_cast<const unsigned char *>(text.data());
    rec.text_len = static_cast<int64_t>(text.size());
    return rec;
}

struct page_fact {
    int64_t num;
    int64_t rotate;
    bool operator==(const page_fact &) const = default;
};

std::vector<page_fact> page_facts(const doc &d)
{
    std::vector<page_fact> facts;
    for (const pageinfo &p : d.pages)
        facts.push_back({p.num, p.rotate});
    return facts;
}

std::ostream &operator<<(std::ostream &os, const page_fact &f)
{
    return os << "{" << f.num << ", " << f.rotate << "}";
}

const std::string broken_tree = "could not resolve the page tree (obj 2 is not a /Pages or /Page "
                                "object, or tree is broken)";

// A one-page document: catalog 1, root 2 with the given keys, page 3 with
// its own text, and the extra objects.
std::string one_page(const std::string &root_keys, const std::string &page,
                     const std::vector<std::pair<long, std::string>> &extra = {})
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages " + root_keys + " /Kids [3 0 R] >>");
    b.obj(3, page);
    for (auto &[num, text] : extra)
        b.obj(num, text);
    return b.build();
}

} // namespace

TEST(ObjType, ClassifiesByTheDictionarysOwnType)
{
    struct {
        std::string text;
        int type;
    } cases[] = {
        {"<< /Type /Page >>", 1},
        {"<< /Type/Page>>", 1},
        {"<< /Type /Pages >>", 2},
        {"<< /Type /PageLabels >>", 0},
        {"<< /Type /Pagesx >>", 0},
        {"<< /Type /Pag#65 >>", 1},
        {"<< /Typ#65 /Pages >>", 2},
        {"<< /Kind << /Type /Page >> >>", 0},
        // The first /Type entry is the dictionary's.
        {"<< /Type /Catalog /Pages << /Type /Pages >> >>", 0},
        {"<< /Type /Catalog /Type /Page >>", 0},
        {"<< /T (/Type /Page) >>", 0},
        {"<< % /Type /Page\n>>", 0},
        {"<< /Type % the kind\n/Page >>", 1},
        {"<< /Type /Page", 1},
        {"[/Type /Page]", 0},
        {"/Page", 0},
    };
    doc d;
    for (auto &c : cases)
        EXPECT_EQ(obj_type(d, member(c.text)), c.type) << c.text;
}

TEST(ObjType, FileObjectWithoutDictionaryIsNothing)
{
    loaded_doc l = index_text("1 0 obj /Type /Page endobj");
    ASSERT_EQ(l.d.objs.size(), 1u);
    EXPECT_EQ(obj_type(l.d, l.d.objs[0]), 0);
}

TEST(ObjType, TypeByReference)
{
    loaded_doc l = index_text("1 0 obj << /Type 2 0 R >> endobj 2 0 obj /Pages endobj");
    const objrec *rec = doc_find(l.d, 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(obj_type(l.d, *rec), 2);
}

// The page's rotation: its own /Rotate when that is a number, else the 180
// its parent hands down; reduced to 0..359, negative values included.
TEST(PageRotation, OwnTopLevelValueElseInherited)
{
    struct {
        std::string page_keys;
        int64_t rotate;
    } cases[] = {
        {"/Rotate 90", 90},           {"/Rotate 0", 0},
        {"/Rotate 450", 90},          {"/Rotate 360", 0},
        {"/Rotate 90.0", 90},         {"/Rotate 270.9", 270},
        {"/Rotate 9 0 R", 270},       {"/Rotate -90", 270},
        {"/Rotate -450", 270},        {"/Rotate -360", 0},
        {"/Rotate /X", 180},          {"", 180},
        {"/A << /Rotate 90 >>", 180}, {"/A << /Rotate 90 >> /Rotate 0", 0},
        {"/T (/Rotate 90)", 180},     {"/Annots [<< /Rotate 90 >>]", 180},
        {"% /Rotate 90\n", 180},      {"/Rotate90", 180},
    };
    for (auto &c : cases) {
        loaded_doc l = load_text(
            one_page("/Rotate 180", "<< /Type /Page " + c.page_keys + " >>", {{9, "270"}}));
        ASSERT_TRUE(l.ok()) << c.page_keys << ": " << l.error;
        ASSERT_EQ(l.d.pages.size(), 1u);
        EXPECT_EQ(l.d.pages[0].rotate, c.rotate) << c.page_keys;
    }
}

TEST(PageBoxes, OwnCropElseMediaElseDefault)
{
    struct {
        std::string page;
        double box[4];
    } cases[] = {
        {"<< /Type /Page /MediaBox [0 0 612 792] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [ 0 0 595.276 841.89 ] >>", {0, 0, 595.276, 841.89}},
        {"<< /Type /Page /MediaBox [0 0 612 792] /CropBox [10 10 600 700] >>", {10, 10, 600, 700}},
        {"<< /Type /Page /CropBox [0 0 0 0] /MediaBox [0 0 612 792] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [0 0 612] >>", {0, 0, 595, 842}},
        {"<< /Type /Page /MediaBox [0 0 612 792 5] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [-10 -20 600 800] >>", {-10, -20, 600, 800}},
        // Corners in any order; an upper corner below zero is a box too.
        {"<< /Type /Page /MediaBox [0 0 612 -792] >>", {0, -792, 612, 0}},
        {"<< /Type /Page /MediaBox [612 792 0 0] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [0 0 612 0] >>", {0, 0, 595, 842}},
        // A corner beyond the range of numbers gives no width.
        {"<< /Type /Page /MediaBox [-1" + std::string(400, '7') + " 0 612 792] >>",
         {0, 0, 595, 842}},
        // The crop box shows the part of the media box it covers.
        {"<< /Type /Page /MediaBox [0 0 460 345] /CropBox [0 0 460.8 345.6] >>", {0, 0, 460, 345}},
        {"<< /Type /Page /MediaBox [0 0 612 792] /CropBox [-20 100 300 900] >>",
         {0, 100, 300, 792}},
        {"<< /Type /Page /MediaBox [0 0 612 792] /CropBox [700 700 800 800] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [0 0 .5 +1] >>", {0, 0, 0.5, 1}},
        {"<< /Type /Page /MediaBox 9 0 R >>", {0, 0, 595, 842}},
        {"<< /Type /Page >>", {0, 0, 595, 842}},
        {"<< /Type /Page /MediaBox [0 0 /X 612 792] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [0 0 % comment ]\n612 792] >>", {0, 0, 612, 792}},
        {"<< /Type /Page /MediaBox [0 0 612 792", {0, 0, 612, 792}},
        {"<< /Type /Page /A << /MediaBox [0 0 10 10] >> /MediaBox [0 0 20 20] >>", {0, 0, 20, 20}},
        {"<< /Type /Page /Annots [<< /CropBox [0 0 10 10] >>] /MediaBox [0 0 20 20] >>",
         {0, 0, 20, 20}},
        {"<< /Type /Page /MediaBox [0 0 20 20] /MediaBox [0 0 30 30] >>", {0, 0, 20, 20}},
    };
    for (auto &c : cases) {
        loaded_doc l = load_text(one_page("", c.page));
        ASSERT_TRUE(l.ok()) << c.page << ": " << l.error;
        for (int k = 0; k < 4; k++)
            EXPECT_DOUBLE_EQ(l.d.pages[0].box[k], c.box[k]) << c.page << " [" << k << "]";
    }
}

// Box numbers are summed digit by digit, so that a box is the same double
// as it always was and the output writes the same bytes.
TEST(PageBoxes, BoxNumbersUseTheDigitWeights)
{
    loaded_doc l = load_text(one_page("", "<< /Type /Page /MediaBox [0 0 595.276 841.89] >>"));
    ASSERT_TRUE(l.ok()) << l.error;
    double w = 595 + 2 * 0.1 + 7 * (0.1 * 0.1) + 6 * (0.1 * 0.1 * 0.1);
    EXPECT_EQ(l.d.pages[0].box[2], w);
}

// The parent (object 2) holds a crop box, a media box or both.
TEST(PageBoxes, InheritedCropAndMediaBoxes)
{
    const std::string crop_and_media = "/CropBox [1 2 300 400] /MediaBox [0 0 500 600]";
    const std::string media_only = "/MediaBox [0 0 500 600]";
    struct {
        const char *what;
        std::string parent_keys;
        std::string page_keys;
        double box[4];
    } cases[] = {
        {"own crop first", crop_and_media, "/CropBox [5 5 50 50]", {5, 5, 50, 50}},
        {"inherited crop within own media",
         crop_and_media,
         "/MediaBox [0 0 20 20]",
         {1, 2, 20, 20}},
        {"own media before inherited media", media_only, "/MediaBox [0 0 20 20]", {0, 0, 20, 20}},
        {"inherited media", media_only, "", {0, 0, 500, 600}},
        {"unusable own crop: inherited media", media_only, "/CropBox [0 0 0 0]", {0, 0, 500, 600}},
        {"unusable inherited crop: own media",
         "/CropBox [1 2 3]",
         "/MediaBox [0 0 20 20]",
         {0, 0, 20, 20}},
        {"default", "", "", {0, 0, 595, 842}},
    };
    for (auto &c : cases) {
        loaded_doc l = load_text(one_page(c.parent_keys, "<< /Type /Page " + c.page_keys + " >>"));
        ASSERT_TRUE(l.ok()) << c.what << ": " << l.error;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(l.d.pages[0].box[k], c.box[k]) << c.what << " [" << k << "]";
    }
}

// A box written as a reference is the array of the object it names.
TEST(PageBoxes, BoxByReference)
{
    struct {
        const char *what;
        std::string page;
        std::string parent_keys;
        std::string object9;
        double box[4];
    } cases[] = {
        {"media box by reference", "/MediaBox 9 0 R", "", "[0 0 300 400]", {0, 0, 300, 400}},
        {"crop box by reference",
         "/MediaBox [0 0 612 792] /CropBox 9 0 R",
         "",
         "[ 5 5 50 60 ]",
         {5, 5, 50, 60}},
        {"inherited by reference", "", "/MediaBox 9 0 R", "[0 0 300 400]", {0, 0, 300, 400}},
        {"reference without generation", "/MediaBox 9 R", "", "[0 0 300 400]", {0, 0, 300, 400}},
        {"reference split by a comment",
         "/MediaBox 9 % the box\n0 R",
         "",
         "[0 0 300 400]",
         {0, 0, 300, 400}},
        {"reference to no array", "/MediaBox 9 0 R", "", "<< /A 1 >>", {0, 0, 595, 842}},
        {"degenerate array", "/MediaBox 9 0 R", "", "[0 0 0 0]", {0, 0, 595, 842}},
        {"reference to a missing object", "/MediaBox 8 0 R", "", "[0 0 300 400]", {0, 0, 595, 842}},
        {"number without R", "/MediaBox 9 0 /X", "", "[0 0 300 400]", {0, 0, 595, 842}},
        {"one token 9R is no reference", "/MediaBox 9R", "", "[0 0 300 400]", {0, 0, 595, 842}},
    };
    for (auto &c : cases) {
        loaded_doc l = load_text(
            one_page(c.parent_keys, "<< /Type /Page " + c.page + " >>", {{9, c.object9}}));
        ASSERT_TRUE(l.ok()) << c.what << ": " << l.error;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(l.d.pages[0].box[k], c.box[k]) << c.what << " [" << k << "]";
    }
}

// Page-tree fixtures: catalog 1, root 2, the other objects as given. A
// load that succeeds gives the pages (number and effective rotation); one
// that fails, its message.
TEST(PageTree, WalkOrderRotationAndFailures)
{
    const std::string inline_pages =
        "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 "
        "pages must be indirect objects";
    struct {
        const char *what;
        std::vector<std::pair<long, std::string>> objs;
        std::vector<page_fact> pages;
        std::string message;
    } cases[] = {
        {"root is a page", {{2, "<< /Type /Page /Rotate 90 >>"}}, {{2, 90}}, ""},
        {"rotation handed down",
         {{2, "<< /Type /Pages /Rotate 90 /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Pages /Rotate 180 /Kids [5 0 R 6 0 R] >>"},
          {5, "<< /Type /Page >>"},
          {6, "<< /Type /Page /Rotate 270 >>"}},
         {{3, 90}, {5, 180}, {6, 270}},
         ""},
        {"rotation normalised",
         {{2, "<< /Type /Pages /Rotate 450 /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {{3, 90}},
         ""},
        {"negative rotation inherited",
         {{2, "<< /Type /Pages /Rotate 90 /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages /Rotate -90 /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 270}},
         ""},
        {"rotation by reference",
         {{2, "<< /Type /Pages /Rotate 7 0 R /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {7, "90"}},
         {{3, 90}},
         ""},
        {"nested /Rotate is not the node's",
         {{2, "<< /Type /Pages /Kids [3 0 R] /X << /Rotate 90 >> >>"}, {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"depth first in /Kids order",
         {{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"},
          {4, "<< /Type /Pages /Kids [6 0 R 5 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {5, "<< /Type /Page >>"},
          {6, "<< /Type /Page >>"}},
         {{6, 0}, {5, 0}, {3, 0}},
         ""},
        {"a page listed twice",
         {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {{3, 0}, {3, 0}},
         ""},
        // Bare integers are object numbers each, not pairs of a number and
        // a generation: object 5 is missing here, and left out.
        {"bare integers name objects",
         {{2, "<< /Type /Pages /Kids [3 5 7] >>"},
          {3, "<< /Type /Page >>"},
          {7, "<< /Type /Page >>"}},
         {{3, 0}, {7, 0}},
         ""},
        {"references without generation",
         {{2, "<< /Type /Pages /Kids [3 R 4 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"references split by comments and line feeds",
         {{2, "<< /Type /Pages /Kids [3 % first\n0\nR 4 0 % second\nR] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"a comment in the node's dictionary",
         {{2, "<< /Type /Pages % no /Kids [9 0 R] >> here\n/Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"/Type written with an escape",
         {{2, "<< /Type /Pag#65s /Kids [3 0 R] >>"}, {3, "<< /Type /P#61ge >>"}},
         {{3, 0}},
         ""},
        {"nested /Kids is not the node's",
         {{2, "<< /Type /Pages /X << /Kids [9 0 R] >> /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"kids by reference",
         {{2, "<< /Type /Pages /Kids 7 0 R >>"}, {7, "[3 0 R]"}, {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        // Object 3 would be a page as the kid of 2; it is no page object of
        // the file.
        {"one token 3R is no reference",
         {{2, "<< /Type /Pages /Kids [3R] >>"}, {3, "<< /Parent 2 0 R >>"}},
         {},
         "document has no pages"},
        {"empty kids", {{2, "<< /Type /Pages /Kids [ ] >>"}}, {}, "document has no pages"},
        {"no kids", {{2, "<< /Type /Pages >>"}}, {}, "document has no pages"},
        {"missing kid", {{2, "<< /Type /Pages /Kids [3 0 R] >>"}}, {}, broken_tree},
        {"kid that is a catalog",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Catalog >>"}},
         {},
         broken_tree},
        // A node listed again adds nothing at its repetition.
        {"loop back to an ancestor",
         {{2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages /Kids [3 0 R 2 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"a node listed by two parents",
         {{2, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"},
          {4, "<< /Type /Pages /Kids [6 0 R] >>"},
          {5, "<< /Type /Pages /Kids [6 0 R 3 0 R] >>"},
          {6, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 0}, {3, 0}},
         ""},
        {"inline page in the root's kids",
         {{2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] >>"}, {3, "<< /Type /Page >>"}},
         {},
         inline_pages},
        // At any depth: a page that cannot be placed refuses the document.
        {"inline page one level down",
         {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Pages /Kids [<< /Type /Page >>] >>"}},
         {},
         inline_pages},
    };
    for (auto &c : cases) {
        pdf_builder b = catalog_builder();
        for (auto &[num, text] : c.objs)
            b.obj(num, text);
        loaded_doc l = load_text(b.build());
        EXPECT_EQ(l.error, c.message) << c.what;
        if (l.ok()) {
            EXPECT_EQ(page_facts(l.d), c.pages) << c.what;
        }
    }
}

TEST(PageTree, InheritedBoxesAndResources)
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /MediaBox [0 0 400 500] /Resources << /Font << >> >> "
             "/Kids [3 0 R 4 0 R] >>");
    b.obj(3, "<< /Type /Page /Annots [<< /Resources 9 0 R /MediaBox [0 0 1 1] >>] >>");
    b.obj(4, "<< /Type /Pages /CropBox [10 10 200 300] /Resources 9 0 R /Kids [5 0 R 6 0 R] >>");
    b.obj(5, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    b.obj(6, "<< /Type /Page /CropBox [0 0 50 60] /Resources << >> >>");
    b.obj(9, "<< >>");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    ASSERT_EQ(l.d.pages.size(), 3u);
    struct {
        double box[4];
        int64_t res_num;
    } expected[] = {
        {{0, 0, 400, 500}, 2},
        {{10, 10, 200, 300}, 4},
        {{0, 0, 50, 60}, 6},
    };
    for (size_t i = 0; i < 3; i++) {
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(l.d.pages[i].box[k], expected[i].box[k]) << "page " << i << " [" << k << "]";
        EXPECT_EQ(l.d.pages[i].res_num, expected[i].res_num) << "page " << i;
    }
}

TEST(PageTree, PageWithoutResourcesAnywhere)
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Contents 4 0 R >>");
    b.stream(4, "<< >>", "0 0 m");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.d.pages[0].res_num, -1);
}

namespace
{

// A chain of `depth` nested /Pages nodes (2, 3, ...) with one page at the
// bottom.
std::string pages_chain(int depth)
{
    std::string pdf = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    for (int i = 0; i < depth; i++)
        pdf += std::to_string(2 + i) + " 0 obj\n<< /Type /Pages /Kids [" + std::to_string(3 + i) +
               " 0 R] >>\nendobj\n";
    pdf += std::to_string(2 + depth) + " 0 obj\n<< /Type /Page >>\nendobj\n";
    return pdf;
}

} // namespace

// A chain of /Pages nodes deeper than a tree may be is not walked to its
// foot; its page is found by its /Type, with a warning.
TEST(PageTree, TooDeepATreeIsRecoveredByType)
{
    for (int depth : {max_page_tree_depth, max_page_tree_depth + 1, 10000}) {
        clear_warnings();
        loaded_doc l = load_text(pages_chain(depth));
        ASSERT_TRUE(l.ok()) << depth << ": " << l.error;
        ASSERT_EQ(l.d.pages.size(), 1u) << depth;
        EXPECT_EQ(l.d.pages[0].num, 2 + depth) << depth;
        std::vector<std::string> listed = warnings();
        bool told = std::any_of(listed.begin(), listed.end(), [](const std::string &w) {
            return w.find("too deep") != std::string::npos;
        });
        EXPECT_EQ(told, depth > max_page_tree_depth) << depth;
    }
}

// A kid whose /Type is wrong but which has a page's entries is a page.
TEST(PageTree, MistypedKidWithAPagesEntriesIsAPage)
{
    std::string page_entries = "/MediaBox [0 0 200 300] /Contents 5 0 R /Resources << >>";
    struct {
        const char *what;
        std::string kid;
        size_t pages;
    } cases[] = {
        {"typed /Font", "<< /Type /Font " + page_entries + " >>", 2},
        {"without /Resources", "<< /Type /Font /MediaBox [0 0 200 300] /Contents 5 0 R >>", 1},
        {"with /Kids", "<< /Type /Font " + page_entries + " /Kids [] >>", 1},
    };
    for (auto &c : cases) {
        pdf_builder b = catalog_builder();
        b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
        b.obj(3, "<< /Type /Page /MediaBox [0 0 100 100] /Contents 5 0 R >>");
        b.obj(4, c.kid);
        b.stream(5, "<< >>", "0 0 m 10 10 l S");
        loaded_doc l = load_text(b.build());
        ASSERT_TRUE(l.ok()) << c.what << ": " << l.error;
        EXPECT_EQ(l.d.pages.size(), c.pages) << c.what;
        if (c.pages == 2) {
            EXPECT_EQ(l.d.pages[1].box[3], 300) << c.what;
        }
    }
}

namespace
{

struct recovery_case {
    const char *what;
    std::vector<std::pair<long, std::string>> objs;
    std::vector<page_fact> pages;
    std::string message;
};

// Loads the objects, in the order given, with /Root 1 0 R; checks the
// pages of a load that succeeds, the message of one that fails.
void expect_recovery(const recovery_case &c)
{
    pdf_builder b;
    for (auto &[num, text] : c.objs)
        b.obj(num, text);
    loaded_doc l = load_text(b.build());
    EXPECT_EQ(l.error, c.message) << c.what;
    if (l.ok()) {
        EXPECT_EQ(page_facts(l.d), c.pages) << c.what;
    }
}

const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";

} // namespace

// A tree that breaks keeps the pages it reaches: a kid that is missing, of
// another kind or a stream is left out, and the walk goes on.
TEST(PageTreeRecovery, KeepsThePagesTheTreeReaches)
{
    const recovery_case cases[] = {
        {"missing kid between pages",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"kid of another kind",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"},
          {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"a stream as a kid",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [5 0 R 3 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {5, "<< /Parent 2 0 R /Length 3 >>\nstream\nabc\nendstream"}},
         {{3, 0}},
         ""},
        {"missing node one level down",
         {{1, catalog},
          {2, "<< /Type /Pages /Rotate 90 /Kids [4 0 R 3 0 R] >>"},
          {4, "<< /Type /Pages /Kids [6 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 90}},
         ""},
        {"a loop and a missing kid",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {4, "<< /Type /Pages /Kids [2 0 R 8 0 R 5 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {5, "<< /Type /Page >>"}},
         {{3, 0}, {5, 0}},
         ""},
        // Damaged files lose /Type: a dictionary without one is a node when
        // it has /Kids, and a kid is a page when it shows that it is one.
        {"root without /Type, with /Kids",
         {{1, catalog}, {2, "<< /Rotate 90 /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {{3, 90}},
         ""},
        {"kid without /Type whose /Parent names the node",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Parent 2 0 R >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"kid without /Type with a media box",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /MediaBox [0 0 200 300] >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"kid without /Type with content",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Contents 3 0 R /Ty0e /Page >>"}},
         {{3, 0}, {4, 0}},
         ""},
        {"kid without /Type that is a node",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Parent 2 0 R /Rotate 180 /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 180}},
         ""},
        // A kid number that names an unrelated object does not make a page
        // of it.
        {"kid without /Type that is an outline item",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Title (Chapter 1) /Parent 7 0 R /Next 8 0 R >>"}},
         {{3, 0}},
         ""},
        {"kid whose /Type names something else",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Type /Parent 2 0 R /MediaBox [0 0 10 10] >>"}},
         {{3, 0}},
         ""},
        {"root without /Type and without /Kids is no page",
         {{1, catalog}, {2, "<< /MediaBox [0 0 200 300] /Contents 3 0 R >>"}},
         {},
         broken_tree},
        {"/Kids naming one page instead of an array",
         {{1, catalog}, {2, "<< /Type /Pages /Kids 3 0 R >>"}, {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"/Kids naming one node instead of an array",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids 4 0 R >>"},
          {4, "<< /Type /Pages /Rotate 90 /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 90}},
         ""},
        // Object 5 is no tree as the first catalog's root, and a page as the
        // kid of the second catalog's tree.
        {"a root tried before, listed as a kid",
         {{1, "<< /Type /Catalog /Pages 5 0 R >>"},
          {5, "<< /Parent 2 0 R /MediaBox [0 0 200 300] >>"},
          {6, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [5 0 R] >>"}},
         {{5, 0}},
         ""},
        // Without any page object in the file, the reason the tree gave.
        {"no page reached, none in the file",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"}, {4, "<< /Type /Font >>"}},
         {},
         broken_tree},
    };
    for (const recovery_case &c : cases)
        expect_recovery(c);
}

// When no catalog's tree gives a page, the page objects of the file are the
// document's pages, in file order, each once, with what their /Parent
// chains hand down.
TEST(PageTreeRecovery, PageObjectsOfTheFileWhenNoTreeGivesAPage)
{
    const recovery_case cases[] = {
        {"catalog without /Pages: page objects in file order",
         {{1, "<< /Type /Catalog >>"},
          {5, "<< /Type /Page >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Font >>"}},
         {{5, 0}, {3, 0}},
         ""},
        {"/Pages names a font",
         {{1, "<< /Type /Catalog /Pages 4 0 R >>"},
          {4, "<< /Type /Font >>"},
          {3, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
        {"no catalog at all",
         {{2, "<< /Type /Pages /Rotate 90 /Kids [7 0 R] >>"},
          {3, "<< /Type /Page /Parent 2 0 R >>"},
          {4, "<< /Type /Page /Parent 2 0 R /Rotate 0 >>"}},
         {{3, 90}, {4, 0}},
         ""},
        {"a tree of no page: the pages its /Parent chains still name",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [9 0 R] >>"},
          {3, "<< /Type /Page /Parent 5 0 R >>"},
          {5, "<< /Type /Pages /Parent 6 0 R /Kids [8 0 R] >>"},
          {6, "<< /Type /Pages /Rotate 270 /Kids [5 0 R] >>"}},
         {{3, 270}},
         ""},
        {"the nearest ancestor's value",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [ ] >>"},
          {3, "<< /Type /Page /Parent 5 0 R >>"},
          {4, "<< /Type /Page /Parent 6 0 R >>"},
          {5, "<< /Type /Pages /Rotate 90 /Parent 6 0 R >>"},
          {6, "<< /Type /Pages /Rotate 180 >>"}},
         {{3, 90}, {4, 180}},
         ""},
        {"/Parent chains that loop",
         {{1, catalog},
          {3, "<< /Type /Page /Parent 5 0 R >>"},
          {4, "<< /Type /Page /Parent 6 0 R >>"},
          {5, "<< /Type /Pages /Parent 6 0 R >>"},
          {6, "<< /Type /Pages /Rotate 90 /Parent 5 0 R >>"}},
         {{3, 90}, {4, 90}},
         ""},
        {"a /Parent that is no node hands nothing down",
         {{1, catalog},
          {3, "<< /Type /Page /Parent 5 0 R >>"},
          {5, "<< /Type /Font /Rotate 90 >>"}},
         {{3, 0}},
         ""},
        {"a /Parent that is missing",
         {{1, catalog}, {3, "<< /Type /Page /Parent 5 0 R /Rotate 90 >>"}},
         {{3, 90}},
         ""},
        // A page the tree reaches makes the tree the document's: the page
        // objects of the file outside it stay out.
        {"one page reached",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R 9 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Page >>"}},
         {{3, 0}},
         ""},
    };
    for (const recovery_case &c : cases)
        expect_recovery(c);
}

// Boxes and resources come down the /Parent chain as they come down a walk.
TEST(PageTreeRecovery, ParentChainHandsDownBoxesAndResources)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 9 0 R >>");
    b.obj(3, "<< /Type /Page /Parent 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 5 0 R /CropBox [10 10 100 100] /Resources << >> >>");
    b.obj(5, "<< /Type /Pages /Parent 6 0 R /MediaBox [0 0 400 500] >>");
    b.obj(6, "<< /Type /Pages /Resources << /Font << >> >> /MediaBox [0 0 10 10] >>");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    ASSERT_EQ(l.d.pages.size(), 2u);
    const double box3[4] = {0, 0, 400, 500}, box4[4] = {10, 10, 100, 100};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(l.d.pages[0].box[k], box3[k]) << "[" << k << "]";
        EXPECT_EQ(l.d.pages[1].box[k], box4[k]) << "[" << k << "]";
    }
    EXPECT_EQ(l.d.pages[0].res_num, 6);
    EXPECT_EQ(l.d.pages[1].res_num, 4);
}

// A page object in an object stream stands where its object stream stands.
TEST(PageTreeRecovery, PageObjectsOfObjectStreamsInFileOrder)
{
    std::string members = "7 0 8 25 ";
    std::string texts = "<< /Type /Page /Rotate 90 >><< /Type /Font >>";
    std::string first = std::to_string(members.size());
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(5, "<< /Type /Page >>");
    b.stream(10, "<< /Type /ObjStm /N 2 /First " + first + " >>", members + texts);
    b.obj(3, "<< /Type /Page >>");
    loaded_doc l = load_text(b.build());
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(page_facts(l.d), (std::vector<page_fact>{{5, 0}, {7, 90}, {3, 0}}));
}

// Each way the pages are found other than the catalog's tree gives them says
// so on the call's warnings; a sound tree says nothing.
TEST(PageTree, RepairsAreWarnings)
{
    const std::string page = "<< /Type /Page /MediaBox [0 0 100 100] >>";
    struct {
        const char *what;
        std::string catalog, pages;
        size_t found;
        const char *warning; // the start of a line, or null for none
    } cases[] = {
        {"a sound tree", "<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", 1, nullptr},
        {"a kid missing", "<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Count 2 /Kids [3 0 R 9 0 R] >>", 1, "page tree of object 2 is broken"},
        {"the catalog names no tree", "<< /Type /Catalog >>", "<< /Count 1 /Kids [3 0 R] >>", 1,
         "page tree lost"},
    };
    for (auto &c : cases) {
        pdf_builder b;
        b.obj(1, c.catalog);
        b.obj(2, c.pages);
        b.obj(3, page);
        clear_warnings();
        loaded_doc l = load_text(b.build());
        ASSERT_TRUE(l.ok()) << c.what << ": " << l.error;
        EXPECT_EQ(l.d.pages.size(), c.found) << c.what;
        std::vector<std::string> said = warnings();
        if (!c.warning) {
            EXPECT_TRUE(said.empty()) << c.what << ": " << said.front();
            continue;
        }
        // Where the tree is broken the index is also built again by the
        // scan, which says so too.
        EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                                [&](const std::string &w) { return w.rfind(c.warning, 0) == 0; }))
            << c.what << ": " << (said.empty() ? "no warning" : said.back());
    }
}
