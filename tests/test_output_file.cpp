#include "brisel.h"
#include "brisel_internal.h"
#include "pdf_fixture.h"
#include "test_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Names in dir other than the ones given: what a write left behind.
std::vector<std::string> leftovers(const std::string &dir, std::vector<std::string> expected)
{
    std::vector<std::string> extra;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            extra.push_back(name);
    }
    return extra;
}

} // namespace

TEST(NupFile, OnePageTwoUpSkeletonByteForByte)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    ASSERT_EQ(nup_doc(d, out.c_str(), 2, 0, 1, 0), 1) << g_err;
    EXPECT_STREQ(g_err, "");
    std::string file = read_file(out);
    std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::string catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string root = "2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R]>>\nendobj\n";
    ASSERT_EQ(file.compare(0, head.size() + catalog.size() + root.size(), head + catalog + root), 0)
        << file;
    xref_view x = read_xref(file);
    ASSERT_TRUE(x.ok) << x.problem;
    EXPECT_EQ(x.size, 7);
    EXPECT_EQ(x.offsets[1], static_cast<int64_t>(head.size()));
    EXPECT_EQ(x.offsets[2], static_cast<int64_t>(head.size() + catalog.size()));
    EXPECT_EQ(x.offsets[5], -1) << "the empty cell's form is free";
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
}

TEST(NupFile, NumberingAndPageTreeForSeveralSheets)
{
    struct {
        int pages, n;
        const char *kids;
        int64_t size;
    } cases[] = {
        {3, 2, "/Count 2 /Kids [3 0 R 7 0 R]>>", 11},
        {5, 4, "/Count 2 /Kids [3 0 R 9 0 R]>>", 15},
        {16, 16, "/Count 1 /Kids [3 0 R]>>", 21},
        {17, 16, "/Count 2 /Kids [3 0 R 21 0 R]>>", 39},
    };
    for (auto &c : cases) {
        doc d = doc_of_n_pages(c.pages);
        temp_dir dir;
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(nup_doc(d, out.c_str(), c.n, 0, 0, 0), 1) << g_err;
        std::string file = read_file(out);
        EXPECT_NE(file.find(c.kids), std::string::npos) << file;
        xref_view x = read_xref(file);
        ASSERT_TRUE(x.ok) << x.problem;
        EXPECT_EQ(x.size, c.size);
    }
}

TEST(NupFile, OptionFailureCreatesNoFile)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    EXPECT_EQ(nup_doc(d, out.c_str(), 5, 0, 0, 0), 0);
    EXPECT_STREQ(g_err, "n must be 2, 4, 6, 9 or 16 (got 5)");
    EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------------------
// Writing

TEST(NupWrite, MissingDirectoryAndUnwritablePlaces)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string missing = dir.file("no/such/dir/out.pdf");
    EXPECT_EQ(nup_doc(d, missing.c_str(), 2, 0, 0, 0), 0);
    EXPECT_EQ(std::string(g_err), "cannot write " + missing);
    EXPECT_FALSE(fs::exists(dir.file("no")));

    // Nobody, root included, creates files in /proc.
    EXPECT_EQ(nup_doc(d, "/proc/brisel-out.pdf", 2, 0, 0, 0), 0);
    EXPECT_STREQ(g_err, "cannot write /proc/brisel-out.pdf");

    // A directory where the file should be.
    fs::create_directory(dir.file("taken"));
    EXPECT_EQ(nup_doc(d, dir.file("taken").c_str(), 2, 0, 0, 0), 0);
    EXPECT_EQ(std::string(g_err), "cannot write " + dir.file("taken"));
    EXPECT_TRUE(fs::is_directory(dir.file("taken")));
    EXPECT_TRUE(leftovers(dir.path, {"taken"}).empty());
}

TEST(NupWrite, ReadOnlyDirectory)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string ro = dir.file("ro");
    fs::create_directory(ro);
    write_file(ro + "/out.pdf", "old");
    chmod(ro.c_str(), 0555);
    if (access(ro.c_str(), W_OK) == 0) {
        chmod(ro.c_str(), 0755);
        GTEST_SKIP() << "permissions do not bind this user";
    }
    EXPECT_EQ(nup_doc(d, (ro + "/out.pdf").c_str(), 2, 0, 0, 0), 0);
    EXPECT_EQ(std::string(g_err), "cannot write " + ro + "/out.pdf");
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(read_file(ro + "/out.pdf"), "old");
}

TEST(NupWrite, ExistingFileIsReplacedWholeAndKeepsItsPermissions)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    write_file(out, std::string(100000, '#'));
    chmod(out.c_str(), 0640);
    ASSERT_EQ(nup_doc(d, out.c_str(), 2, 0, 0, 0), 1) << g_err;
    std::string file = read_file(out);
    EXPECT_EQ(file.compare(0, 8, "%PDF-1.4"), 0);
    EXPECT_EQ(file.find('#'), std::string::npos) << "nothing of the old content is left";
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty());
}

TEST(NupWrite, NewFileGetsTheUsualPermissions)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("new.pdf");
    mode_t old_mask = umask(027);
    int ok = nup_doc(d, out.c_str(), 2, 0, 0, 0);
    umask(old_mask);
    ASSERT_EQ(ok, 1) << g_err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(NupWrite, SymbolicLinkStaysAndItsTargetIsReplaced)
{
    doc d = doc_of_n_pages(1);
    temp_dir dir;
    fs::create_directory(dir.file("real"));
    std::string target = dir.file("real/target.pdf");
    write_file(target, "old");
    std::string link = dir.file("link.pdf");
    fs::create_symlink("real/target.pdf", link);
    ASSERT_EQ(nup_doc(d, link.c_str(), 2, 0, 0, 0), 1) << g_err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target).compare(0, 8, "%PDF-1.4"), 0);
    EXPECT_TRUE(leftovers(dir.file("real"), {"target.pdf"}).empty());

    // A dangling link gets its target created.
    std::string dangling = dir.file("dangling.pdf");
    fs::create_symlink("real/created.pdf", dangling);
    ASSERT_EQ(nup_doc(d, dangling.c_str(), 2, 0, 0, 0), 1) << g_err;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(fs::is_regular_file(dir.file("real/created.pdf")));

    // A loop of links is no place to write.
    fs::create_symlink("loop-b", dir.file("loop-a"));
    fs::create_symlink("loop-a", dir.file("loop-b"));
    EXPECT_EQ(nup_doc(d, dir.file("loop-a").c_str(), 2, 0, 0, 0), 0);
    EXPECT_EQ(std::string(g_err), "cannot write " + dir.file("loop-a"));
}

// A file size limit makes the kernel refuse the write part way, as a full
// disk would; the old file must survive and no temporary file may remain.
TEST(NupWrite, ShortWriteLeavesTheOldFileIntact)
{
    doc d = doc_of_n_pages(200);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    write_file(out, "old contents");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int ok = nup_doc(d, out.c_str(), 2, 0, 0, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(std::string(g_err), "short write to " + out);
    EXPECT_EQ(read_file(out), "old contents");
    EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty());
}

TEST(NupWrite, FullDeviceIsAShortWrite)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    doc d = doc_of_n_pages(1);
    EXPECT_EQ(nup_doc(d, "/dev/full", 2, 0, 0, 0), 0);
    EXPECT_STREQ(g_err, "short write to /dev/full");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is written to, never replaced";
}

TEST(NupWrite, OutputOverItsOwnInput)
{
    temp_dir dir;
    std::string path = dir.file("doc.pdf");
    std::string input = simple_pdf(3);
    write_file(path, input);
    ASSERT_EQ(brisel_create(path.c_str(), path.c_str(), 2, 0), 1) << brisel_last_error();
    std::string file = read_file(path);
    EXPECT_NE(file, input);
    xref_view x = read_xref(file);
    ASSERT_TRUE(x.ok) << x.problem;
    EXPECT_NE(file.find("/Count 2 /Kids [3 0 R 7 0 R]"), std::string::npos);
    EXPECT_TRUE(leftovers(dir.path, {"doc.pdf"}).empty());
}

TEST(NupFile, PageMissingFromTheIndexFailsTheBuildWithItsOwnMessage)
{
    doc d = doc_of_n_pages(2);
    d.pages[1].num = 99;
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    set_error("an earlier call's message");
    EXPECT_EQ(nup_doc(d, out.c_str(), 2, 0, 1, 0), 0);
    EXPECT_STREQ(g_err, "failed to build output (damaged page tree or content)");
    EXPECT_FALSE(fs::exists(out));
}

TEST(NupFile, OutputLargerThanTheFirstStorageIsWrittenWhole)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    std::string content;
    while (content.size() < 3000000)
        content += "0 0 m 612 792 l S\n";
    b.stream(4, "<< >>", content);
    temp_dir dir;
    write_file(dir.file("in.pdf"), b.build());
    std::string out = dir.file("out.pdf");
    ASSERT_EQ(brisel_create(dir.file("in.pdf").c_str(), out.c_str(), 2, 0), 1)
        << brisel_last_error();
    std::string file = read_file(out);
    EXPECT_GT(file.size(), 3000000u);
    xref_view x = read_xref(file);
    ASSERT_TRUE(x.ok) << x.problem;
    EXPECT_NE(file.find("/Length " + std::to_string(content.size()) + " >> stream\n" + content),
              std::string::npos);
}
