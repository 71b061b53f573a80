#include "brisel.h"
#include "brisel_internal.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace
{

const std::string em_dash = "\xE2\x80\x94";

} // namespace

TEST(Api, LastErrorIsNeverNullAndStable)
{
    const char *a = brisel_last_error();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, brisel_last_error());
    EXPECT_EQ(brisel_init(), 1);
    EXPECT_EQ(brisel_init(), 1);
    EXPECT_STREQ(brisel_last_error(), "");
}

TEST(Api, FileLevelMessages)
{
    temp_dir dir;
    write_file(dir.file("empty.pdf"), "");
    write_file(dir.file("text.pdf"), "hello, this is no PDF at all\n");
    struct {
        std::string in;
        int n;
        std::string message;
    } cases[] = {
        {dir.file("missing.pdf"), 3, "cannot open " + dir.file("missing.pdf")},
        {dir.file("empty.pdf"), 4, "empty input file: " + dir.file("empty.pdf")},
        {dir.file("text.pdf"), 4,
         "no PDF objects found " + em_dash + " not a PDF: " + dir.file("text.pdf")},
    };
    for (auto &c : cases) {
        EXPECT_EQ(brisel_create(c.in.c_str(), dir.file("out.pdf").c_str(), c.n, 0), 0);
        EXPECT_EQ(brisel_last_error(), c.message);
        EXPECT_FALSE(std::ifstream(dir.file("out.pdf")).good()) << "no output on failure";
    }
}

TEST(Api, DirectoryAsInputFailsCleanly)
{
    temp_dir dir;
    EXPECT_EQ(brisel_create(dir.path.c_str(), dir.file("out.pdf").c_str(), 4, 0), 0);
    EXPECT_STRNE(brisel_last_error(), "");
}

TEST(Api, NullPathsOpenNothing)
{
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    EXPECT_EQ(brisel_create(nullptr, out.c_str(), 4, 0), 0);
    EXPECT_STREQ(brisel_last_error(), "NULL path argument");
    EXPECT_EQ(brisel_create_sized(out.c_str(), nullptr, 4, 0, 0), 0);
    EXPECT_STREQ(brisel_last_error(), "NULL path argument");
    EXPECT_EQ(brisel_create_bordered(nullptr, nullptr, 4, 0, 1), 0);
    EXPECT_STREQ(brisel_last_error(), "NULL path argument");
    EXPECT_FALSE(std::ifstream(out).good());
}

TEST(Api, EachCallLeavesOnlyItsOwnMessage)
{
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    brisel_create(nullptr, out.c_str(), 4, 0);
    brisel_create(dir.file("a.pdf").c_str(), out.c_str(), 4, 0);
    EXPECT_EQ(brisel_last_error(), "cannot open " + dir.file("a.pdf"));
    brisel_cleanup();
    EXPECT_STREQ(brisel_last_error(), "");
    brisel_create(nullptr, out.c_str(), 4, 0);
    brisel_init();
    EXPECT_STREQ(brisel_last_error(), "");
}

TEST(Api, LongPathIsCutToTheBuffer)
{
    std::string path = "/nonexistent/" + std::string(3000, 'p');
    EXPECT_EQ(brisel_create(path.c_str(), "/tmp/x.pdf", 4, 0), 0);
    std::string message = brisel_last_error();
    EXPECT_EQ(message.size(), 1023u);
    EXPECT_EQ(message, ("cannot open " + path).substr(0, 1023));
}

TEST(Api, SharedLibraryExportsExactlyTheSixFunctions)
{
    std::string cmd = std::string("nm -D --defined-only ") + BRISEL_SHARED_LIB;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> symbols;
    std::array<char, 512> line;
    while (fgets(line.data(), line.size(), p)) {
        std::string l = line.data();
        std::string name = l.substr(l.find_last_of(' ') + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        symbols.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    std::set<std::string> expected = {"brisel_init",         "brisel_cleanup",
                                      "brisel_last_error",   "brisel_create",
                                      "brisel_create_sized", "brisel_create_bordered"};
    // The version script's node name is listed as an absolute symbol by some
    // linkers; anything else is an unwanted export.
    symbols.erase("BRISEL_0");
    EXPECT_EQ(symbols, expected);
}

TEST(DocModel, VectorsGrowFromTheirFirstCapacityByDoubling)
{
    objvec objs;
    for (int i = 0; i < 128; i++)
        objvec_push(objs, objrec{});
    EXPECT_EQ(objs.capacity(), 128u);
    objvec_push(objs, objrec{});
    EXPECT_EQ(objs.capacity(), 256u);
    EXPECT_EQ(objs.size(), 129u);

    pagevec pages;
    for (int i = 0; i < 65; i++)
        pagevec_push(pages, pageinfo{});
    EXPECT_EQ(pages.capacity(), 128u);

    arena blocks;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(arena_alloc(blocks, 16), nullptr);
    EXPECT_EQ(blocks.items.capacity(), 4u);
    ASSERT_NE(arena_alloc(blocks, 16), nullptr);
    EXPECT_EQ(blocks.items.capacity(), 8u);
    arena_release_last(blocks);
    EXPECT_EQ(blocks.items.size(), 4u);
}

TEST(DocModel, ArenaRefusesABlockThatCannotBeHad)
{
    arena blocks;
    EXPECT_EQ(arena_alloc(blocks, UINT64_MAX / 2), nullptr);
    EXPECT_TRUE(blocks.items.empty());
}

TEST(DocModel, FreeIsSafeOnEmptyAndRepeated)
{
    doc d;
    doc_free(d);
    doc_free(d);
    EXPECT_EQ(d.root, 0);
    EXPECT_EQ(doc_load(nullptr, d), -1);
    EXPECT_STREQ(g_err, "NULL path argument");
    EXPECT_EQ(d.root, -1) << "a load starts from the initial state";
    EXPECT_EQ(d.len, 0);
    doc_free(d);
    EXPECT_EQ(d.root, 0);
}

namespace
{

long resident_kib()
{
    long pages_total = 0, pages_resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
        pages_resident = -1;
    fclose(f);
    return pages_resident * 4;
}

} // namespace

// Each call below fails after the input was read whole; whatever it took must
// be given back, or two thousand calls of a megabyte each would show.
TEST(Api, RepeatedFailingCallsKeepMemoryFlat)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "freed memory stays in the sanitizer's quarantine; LeakSanitizer checks here";
#endif
    temp_dir dir;
    write_file(dir.file("junk.pdf"), std::string(1 << 20, 'x'));
    std::string in = dir.file("junk.pdf"), out = dir.file("out.pdf");
    for (int i = 0; i < 20; i++)
        brisel_create(in.c_str(), out.c_str(), 4, 0);
    long before = resident_kib();
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(brisel_create(in.c_str(), out.c_str(), 4, 0), 0);
    long after = resident_kib();
    EXPECT_LT(after - before, 8 * 1024) << "resident KiB before " << before << ", after " << after;
}
