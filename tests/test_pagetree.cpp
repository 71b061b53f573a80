#include "load_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// An object-stream member whose text is the given bytes (not terminated).
objrec member(const std::string &text)
{
    objrec rec;
    rec.num = 1;
    rec.in_objstm = 1;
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

} // namespace

TEST(ObjType, ClassifiesByTopLevelType)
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
        {"<< /Kind << /Type /Page >> >>", 0},
        {"<< /Type /Catalog /Pages << /Type /Pages >> >>", 2},
        {"<< /T (/Type /Page) >>", 0},
        {"<< /Type /Page", 1},
        {"[/Type /Page]", 1},
    };
    std::string file;
    for (auto &c : cases)
        EXPECT_EQ(obj_type(as_bytes(file), member(c.text)), c.type) << c.text;
}

TEST(ObjType, FileObjectWithoutDictionaryIsNothing)
{
    std::string file = "1 0 obj /Type /Page endobj";
    objrec rec;
    rec.num = 1;
    rec.hdr_pos = 0;
    rec.endobj_pos = 20;
    EXPECT_EQ(obj_type(as_bytes(file), rec), 0);
}

TEST(ObjRotateOwn, TopLevelKeyOnly)
{
    struct {
        std::string text;
        int64_t rotate;
    } cases[] = {
        {"<< /Rotate 90 >>", 90},
        {"<< /Rotate 450 >>", 450},
        {"<< /Rotate -90 >>", -1},
        {"<< /Rotate /X >>", -1},
        {"<< >>", -1},
        {"<< /A << /Rotate 90 >> >>", -1},
        {"<< /A << /Rotate 90 >> /Rotate 180 >>", 180},
        {"<< /T (/Rotate 90) >>", -1},
        {"<< /Annots [<< /Rotate 90 >>] >>", -1},
        {"<< % /Rotate 90\n>>", -1},
        {"<< /Rotate90 >>", -1},
    };
    std::string file;
    for (auto &c : cases)
        EXPECT_EQ(obj_rotate_own(as_bytes(file), member(c.text)), c.rotate) << c.text;
}

TEST(PageBoxes, OwnCropElseMediaElseDefault)
{
    struct {
        std::string text;
        double box[4];
    } cases[] = {
        {"<< /MediaBox [0 0 612 792] >>", {0, 0, 612, 792}},
        {"<< /MediaBox [ 0 0 595.276 841.89 ] >>", {0, 0, 595.276, 841.89}},
        {"<< /MediaBox [0 0 612 792] /CropBox [10 10 600 700] >>", {10, 10, 600, 700}},
        {"<< /CropBox [0 0 0 0] /MediaBox [0 0 612 792] >>", {0, 0, 612, 792}},
        {"<< /MediaBox [0 0 612] >>", {0, 0, 595, 842}},
        {"<< /MediaBox [0 0 612 792 5] >>", {0, 0, 612, 792}},
        {"<< /MediaBox [-10 -20 600 800] >>", {-10, -20, 600, 800}},
        {"<< /MediaBox [0 0 612 -792] >>", {0, 0, 595, 842}},
        {"<< /MediaBox [0 0 .5 +1] >>", {0, 0, 0.5, 1}},
        {"<< /MediaBox 9 0 R >>", {0, 0, 595, 842}},
        {"<< >>", {0, 0, 595, 842}},
        {"<< /MediaBox [0 0 /X 612 792] >>", {0, 0, 612, 792}},
        {"<< /MediaBox [0 0 612 792", {0, 0, 612, 792}},
        {"<< /A << /MediaBox [0 0 10 10] >> /MediaBox [0 0 20 20] >>", {0, 0, 20, 20}},
        {"<< /Annots [<< /CropBox [0 0 10 10] >>] /MediaBox [0 0 20 20] >>", {0, 0, 20, 20}},
    };
    for (auto &c : cases) {
        pageinfo pi;
        pi.box[0] = -1;
        fill_pageinfo(doc{}, member(c.text), page_inherit{}, pi);
        for (int k = 0; k < 4; k++)
            EXPECT_DOUBLE_EQ(pi.box[k], c.box[k]) << c.text << " [" << k << "]";
    }
}

TEST(PageBoxes, BoxNumbersUseTheDigitWeights)
{
    std::string text = "<< /MediaBox [0 0 595.276 841.89] >>";
    pageinfo pi;
    fill_pageinfo(doc{}, member(text), page_inherit{}, pi);
    double w = 595 + 2 * 0.1 + 7 * (0.1 * 0.1) + 6 * (0.1 * 0.1 * 0.1);
    EXPECT_EQ(pi.box[2], w);
}

TEST(PageBoxes, InheritedCropAndMediaBoxes)
{
    page_inherit crop_and_media;
    crop_and_media.has_crop = true;
    std::copy_n(std::begin({1.0, 2.0, 300.0, 400.0}), 4, crop_and_media.crop);
    crop_and_media.has_media = true;
    std::copy_n(std::begin({0.0, 0.0, 500.0, 600.0}), 4, crop_and_media.media);
    page_inherit media_only = crop_and_media;
    media_only.has_crop = false;
    struct {
        const char *what;
        std::string text;
        page_inherit up;
        double box[4];
    } cases[] = {
        {"own crop first", "<< /CropBox [5 5 50 50] >>", crop_and_media, {5, 5, 50, 50}},
        {"inherited crop before own media",
         "<< /MediaBox [0 0 20 20] >>",
         crop_and_media,
         {1, 2, 300, 400}},
        {"own media before inherited media",
         "<< /MediaBox [0 0 20 20] >>",
         media_only,
         {0, 0, 20, 20}},
        {"inherited media", "<< >>", media_only, {0, 0, 500, 600}},
        {"default", "<< >>", page_inherit{}, {0, 0, 595, 842}},
    };
    for (auto &c : cases) {
        pageinfo pi;
        fill_pageinfo(doc{}, member(c.text), c.up, pi);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(pi.box[k], c.box[k]) << c.what << " [" << k << "]";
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
        {"reference to no array", "/MediaBox 9 0 R", "", "<< /A 1 >>", {0, 0, 595, 842}},
        {"degenerate array", "/MediaBox 9 0 R", "", "[0 0 0 0]", {0, 0, 595, 842}},
        {"reference to a missing object", "/MediaBox 8 0 R", "", "[0 0 300 400]", {0, 0, 595, 842}},
        {"number without R", "/MediaBox 9 0 /X", "", "[0 0 300 400]", {0, 0, 595, 842}},
    };
    for (auto &c : cases) {
        pdf_builder b = catalog_builder();
        b.obj(2, "<< /Type /Pages " + c.parent_keys + " /Kids [3 0 R] >>");
        b.obj(3, "<< /Type /Page " + c.page + " >>");
        b.obj(9, c.object9);
        doc d;
        ASSERT_EQ(load_text(b.build(), d), 0) << c.what << ": " << g_err;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(d.pages[0].box[k], c.box[k]) << c.what << " [" << k << "]";
    }
}

// Page-tree fixtures: catalog 1, root 2, the other objects as given.
TEST(PageTree, WalkOrderRotationAndFailures)
{
    struct {
        const char *what;
        std::vector<std::pair<long, std::string>> objs;
        int result;
        std::vector<page_fact> pages;
    } cases[] = {
        {"root is a page", {{2, "<< /Type /Page /Rotate 90 >>"}}, 0, {{2, 0}}},
        {"rotation handed down",
         {{2, "<< /Type /Pages /Rotate 90 /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {4, "<< /Type /Pages /Rotate 180 /Kids [5 0 R 6 0 R] >>"},
          {5, "<< /Type /Page >>"},
          {6, "<< /Type /Page /Rotate 270 >>"}},
         0,
         {{3, 90}, {5, 180}, {6, 180}}},
        {"rotation normalised",
         {{2, "<< /Type /Pages /Rotate 450 /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         0,
         {{3, 90}}},
        {"negative rotation ignored",
         {{2, "<< /Type /Pages /Rotate 90 /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages /Rotate -90 /Kids [3 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         0,
         {{3, 90}}},
        {"nested /Rotate is not the node's",
         {{2, "<< /Type /Pages /Kids [3 0 R] /X << /Rotate 90 >> >>"}, {3, "<< /Type /Page >>"}},
         0,
         {{3, 0}}},
        {"depth first in /Kids order",
         {{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"},
          {4, "<< /Type /Pages /Kids [6 0 R 5 0 R] >>"},
          {3, "<< /Type /Page >>"},
          {5, "<< /Type /Page >>"},
          {6, "<< /Type /Page >>"}},
         0,
         {{6, 0}, {5, 0}, {3, 0}}},
        {"a page listed twice",
         {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         0,
         {{3, 0}, {3, 0}}},
        {"bare integers pair up",
         {{2, "<< /Type /Pages /Kids [3 5 7] >>"},
          {3, "<< /Type /Page >>"},
          {7, "<< /Type /Page >>"}},
         0,
         {{3, 0}, {7, 0}}},
        {"nested /Kids is not the node's",
         {{2, "<< /Type /Pages /X << /Kids [9 0 R] >> /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         0,
         {{3, 0}}},
        {"empty kids", {{2, "<< /Type /Pages /Kids [ ] >>"}}, -1, {}},
        {"kids by reference", {{2, "<< /Type /Pages /Kids 7 0 R >>"}, {7, "[3 0 R]"}}, -1, {}},
        {"missing kid", {{2, "<< /Type /Pages /Kids [3 0 R] >>"}}, -1, {}},
        {"kid that is a catalog",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Catalog >>"}},
         -1,
         {}},
        {"loop back to an ancestor",
         {{2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages /Kids [3 0 R 2 0 R] >>"},
          {3, "<< /Type /Page >>"}},
         -1,
         {{3, 0}}},
        {"inline page one level down",
         {{2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages /Kids [<< /Type /Page >>] >>"}},
         -1,
         {}},
    };
    for (auto &c : cases) {
        pdf_builder b = catalog_builder();
        for (auto &[num, text] : c.objs)
            b.obj(num, text);
        doc d;
        EXPECT_EQ(load_text(b.build(), d), c.result) << c.what << ": " << g_err;
        EXPECT_EQ(page_facts(d), c.pages) << c.what;
    }
}

TEST(PageTree, ResolveResultCodes)
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] >>");
    b.obj(3, "<< /Type /Page >>");
    b.obj(4, "<< /Type /Pages /Kids [2 0 R] >>");
    b.obj(5, "<< /Type /Pages /Kids [6 0 R] >>");
    b.obj(6, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>");
    doc d;
    load_text(b.build(), d);
    std::vector<unsigned char> visited(static_cast<size_t>(d.max_objnum) + 1);
    EXPECT_EQ(resolve_pages(d, 2, visited), -2) << "inline dictionary in the root's own /Kids";
    std::fill(visited.begin(), visited.end(), 0);
    EXPECT_EQ(resolve_pages(d, 4, visited), -1) << "one level down it is a broken tree";
    std::fill(visited.begin(), visited.end(), 0);
    d.pages.clear();
    EXPECT_EQ(resolve_pages(d, 3, visited), 1);
    EXPECT_EQ(resolve_pages(d, 5, visited), 3) << "the whole list's length";
    EXPECT_EQ(resolve_pages(d, 99, visited), -1);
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
    doc d;
    ASSERT_EQ(load_text(b.build(), d), 0) << g_err;
    ASSERT_EQ(d.pages.size(), 3u);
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
            EXPECT_EQ(d.pages[i].box[k], expected[i].box[k]) << "page " << i << " [" << k << "]";
        EXPECT_EQ(d.pages[i].res_num, expected[i].res_num) << "page " << i;
    }
}

TEST(PageTree, PageWithoutResourcesAnywhere)
{
    pdf_builder b = catalog_builder();
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Contents 4 0 R >>");
    b.stream(4, "<< >>", "0 0 m");
    doc d;
    ASSERT_EQ(load_text(b.build(), d), 0) << g_err;
    EXPECT_EQ(d.pages[0].res_num, -1);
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

TEST(PageTree, DepthIsLimited)
{
    struct {
        int depth;
        int result;
    } cases[] = {{max_page_tree_depth, 0}, {max_page_tree_depth + 1, -1}, {100000, -1}};
    for (auto &c : cases) {
        doc d;
        EXPECT_EQ(load_text(pages_chain(c.depth), d), c.result) << c.depth;
        if (c.result < 0)
            EXPECT_STREQ(g_err, "could not resolve the page tree (obj 2 is not a /Pages or /Page "
                                "object, or tree is broken)");
        else
            EXPECT_EQ(d.pages.size(), 1u);
    }
}
