// SPDX-License-Identifier: Apache-2.0
#include "brisel.h"
#include "nup.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{

const std::string em_dash = "\xE2\x80\x94";

// A sound one-page document with an object stream whose filter brisel does
// not decode: the call succeeds and warns that it left the stream out.
std::string pdf_with_a_warning()
{
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 200 200]"});
    b.stream(4, "<< /Type /ObjStm /N 1 /First 4 /Filter /JBIG2Decode >>", "9 0 (unread)");
    return b.build();
}
const char *const the_warning = "object stream 4 left out: its filters are not supported";

// A page below depth nested /Pages nodes.
std::string deep_tree_pdf(int depth,
                          const std::string &page = "<< /Type /Page /MediaBox [0 0 200 200] >>")
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (int k = 0; k < depth; k++)
        b.obj(2 + k, "<< /Type /Pages /Kids [" + std::to_string(3 + k) + " 0 R] /Count 1 >>");
    b.obj(2 + depth, page);
    return b.build();
}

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

// The options call gives the system's reason after the message the
// creation functions give, which stays as it was.
TEST(Api, OptionsCallAddsTheSystemsReason)
{
    temp_dir dir;
    write_file(dir.file("empty.pdf"), "");
    write_file(dir.file("text.pdf"), "no PDF here\n");
    write_file(dir.file("plain"), "a file, not a directory\n");
    write_file(dir.file("locked.pdf"), "%PDF-1.4\n");
    chmod(dir.file("locked.pdf").c_str(), 0);
    bool permissions_bind = access(dir.file("locked.pdf").c_str(), R_OK) != 0;
    ASSERT_EQ(symlink("loop.pdf", dir.file("loop.pdf").c_str()), 0);
    std::string long_name = dir.file(std::string(300, 'n') + ".pdf");
    std::string out = dir.file("out.pdf");
    struct {
        std::string in;
        std::string message; // the creation functions'
        std::string reason;  // what the options call adds
    } cases[] = {
        {dir.file("missing.pdf"), "cannot open " + dir.file("missing.pdf"),
         "No such file or directory"},
        {dir.file("plain/in.pdf"), "cannot open " + dir.file("plain/in.pdf"), "Not a directory"},
        {dir.file("loop.pdf"), "cannot open " + dir.file("loop.pdf"),
         "Too many levels of symbolic links"},
        {long_name, "cannot open " + long_name, "File name too long"},
        {dir.file("locked.pdf"), "cannot open " + dir.file("locked.pdf"), "Permission denied"},
        // Nothing went wrong in the system: nothing is added.
        {dir.file("empty.pdf"), "empty input file: " + dir.file("empty.pdf"), ""},
        {dir.file("text.pdf"),
         "no PDF objects found " + em_dash + " not a PDF: " + dir.file("text.pdf"), ""},
    };
    for (auto &c : cases) {
        if (c.reason == "Permission denied" && !permissions_bind)
            continue;
        EXPECT_EQ(brisel_create(c.in.c_str(), out.c_str(), 4, 0), 0);
        EXPECT_EQ(brisel_last_error(), c.message);
        EXPECT_EQ(brisel_nup(c.in.c_str(), out.c_str(), nullptr), 0);
        EXPECT_EQ(brisel_last_error(), c.reason.empty() ? c.message : c.message + ": " + c.reason);
    }
    // A directory fails as the file system has it (its size cannot be taken,
    // or its bytes cannot be read); the reason is the same on every one.
    EXPECT_EQ(brisel_create(dir.path.c_str(), out.c_str(), 4, 0), 0);
    std::string message = brisel_last_error();
    EXPECT_TRUE(message == "read error on " + dir.path ||
                message == "empty input file: " + dir.path)
        << message;
    EXPECT_EQ(brisel_nup(dir.path.c_str(), out.c_str(), nullptr), 0);
    EXPECT_EQ(brisel_last_error(), message + ": Is a directory");
    EXPECT_FALSE(std::ifstream(out).good()) << "no output on failure";
}

// The same for the output: the system's reason after the creation
// functions' message.
TEST(Api, OptionsCallAddsTheSystemsReasonForTheOutput)
{
    temp_dir dir;
    std::string sample = BRISEL_SOURCE_DIR "/samples/sample.pdf";
    write_file(dir.file("plain"), "a file, not a directory\n");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
    bool permissions_bind = access(dir.file("locked").c_str(), W_OK) != 0;
    ASSERT_EQ(symlink("loop.pdf", dir.file("loop.pdf").c_str()), 0);
    struct {
        std::string out;
        std::string message; // the creation functions'
        std::string reason;  // what the options call adds
    } cases[] = {
        {dir.file("no/such/out.pdf"), "cannot write " + dir.file("no/such/out.pdf"),
         "No such file or directory"},
        {dir.file("plain/out.pdf"), "cannot write " + dir.file("plain/out.pdf"), "Not a directory"},
        {dir.file("sub"), "cannot write " + dir.file("sub"), "Is a directory"},
        {dir.file("sub/"), "cannot write " + dir.file("sub/"), "Is a directory"},
        {dir.file("loop.pdf"), "cannot write " + dir.file("loop.pdf"),
         "Too many levels of symbolic links"},
        {dir.file("locked/out.pdf"), "cannot write " + dir.file("locked/out.pdf"),
         "Permission denied"},
    };
    for (auto &c : cases) {
        if (c.reason == "Permission denied" && !permissions_bind)
            continue;
        EXPECT_EQ(brisel_create(sample.c_str(), c.out.c_str(), 4, 0), 0);
        EXPECT_EQ(brisel_last_error(), c.message);
        EXPECT_EQ(brisel_nup(sample.c_str(), c.out.c_str(), nullptr), 0);
        EXPECT_EQ(brisel_last_error(), c.message + ": " + c.reason);
    }
    // A device is refused by the library itself, not by the system.
    for (int options_call : {0, 1}) {
        EXPECT_EQ(options_call ? brisel_nup(sample.c_str(), "/dev/full", nullptr)
                               : brisel_create(sample.c_str(), "/dev/full", 4, 0),
                  0);
        EXPECT_STREQ(brisel_last_error(), "cannot write /dev/full: not a regular file");
    }
}

// An empty path is named as such by the options call, before any file is
// read; the creation functions keep their message.
TEST(Api, EmptyPaths)
{
    temp_dir dir;
    std::string sample = BRISEL_SOURCE_DIR "/samples/sample.pdf";
    EXPECT_EQ(brisel_nup("", dir.file("out.pdf").c_str(), nullptr), 0);
    EXPECT_STREQ(brisel_last_error(), "the input path is empty");
    EXPECT_EQ(brisel_nup(sample.c_str(), "", nullptr), 0);
    EXPECT_STREQ(brisel_last_error(), "the output path is empty");
    EXPECT_EQ(brisel_create("", dir.file("out.pdf").c_str(), 4, 0), 0);
    EXPECT_STREQ(brisel_last_error(), "cannot open ");
    EXPECT_FALSE(std::ifstream(dir.file("out.pdf")).good());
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

TEST(Api, SharedLibraryExportsExactlyThePublicFunctions)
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
    std::set<std::string> expected = {"brisel_init",          "brisel_cleanup",
                                      "brisel_last_error",    "brisel_create",
                                      "brisel_create_sized",  "brisel_create_bordered",
                                      "brisel_options_init",  "brisel_options_check",
                                      "brisel_nup",           "brisel_nup_memory",
                                      "brisel_free",          "brisel_last_error_code",
                                      "brisel_warning_count", "brisel_warning",
                                      "brisel_version",       "brisel_options_init_size",
                                      "brisel_nup_files"};
    // The version script's node is listed as an absolute symbol; every
    // function carries it as its version.
    EXPECT_EQ(symbols.erase("BRISEL_0"), 1u);
    std::set<std::string> unversioned;
    for (const std::string &versioned : symbols) {
        size_t at = versioned.find("@@BRISEL_0");
        if (at == std::string::npos || at + 10 != versioned.size())
            ADD_FAILURE() << versioned << " carries no version BRISEL_0";
        unversioned.insert(versioned.substr(0, at));
    }
    EXPECT_EQ(unversioned, expected);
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

// Calls on several threads at once, each on its own inputs, good and bad:
// every call's result and message are those of the same call made alone,
// and a thread's message is its own. Run under ThreadSanitizer by the tsan
// preset.
TEST(Api, ConcurrentCallsKeepTheirOwnResultsAndMessages)
{
    temp_dir dir;
    write_file(dir.file("good.pdf"), simple_pdf(7));
    write_file(dir.file("junk.pdf"), "no objects here\n");
    std::string want = [&] {
        EXPECT_EQ(brisel_create(dir.file("good.pdf").c_str(), dir.file("alone.pdf").c_str(), 4, 0),
                  1);
        return read_file(dir.file("alone.pdf"));
    }();
    std::string warned = pdf_with_a_warning();
    constexpr int threads = 6, rounds = 20;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            std::string out = dir.file("out" + std::to_string(t) + ".pdf");
            for (int r = 0; r < rounds; r++) {
                switch ((t + r) % 5) {
                case 0:
                    if (brisel_create(dir.file("good.pdf").c_str(), out.c_str(), 4, 0) != 1 ||
                        *brisel_last_error() || read_file(out) != want)
                        wrong++;
                    break;
                case 1:
                    if (brisel_create(dir.file("junk.pdf").c_str(), out.c_str(), 4, 0) != 0 ||
                        std::string(brisel_last_error()).rfind("no PDF objects found", 0) != 0)
                        wrong++;
                    break;
                case 2:
                    if (brisel_create(dir.file("good.pdf").c_str(), out.c_str(), 5, 0) != 0 ||
                        std::string(brisel_last_error()) != "n must be 2, 4, 6, 9 or 16 (got 5)" ||
                        brisel_last_error_code() != BRISEL_ERR_OPTIONS)
                        wrong++;
                    break;
                case 3: {
                    void *bytes = nullptr;
                    size_t size = 0;
                    if (brisel_nup_memory(warned.data(), warned.size(), &bytes, &size, nullptr) !=
                            1 ||
                        brisel_warning_count() != 1 ||
                        std::string(brisel_warning(0)) != the_warning)
                        wrong++;
                    brisel_free(bytes);
                    break;
                }
                default: {
                    void *bytes = nullptr;
                    size_t size = 0;
                    if (brisel_nup_memory("junk", 4, &bytes, &size, nullptr) != 0 || bytes ||
                        brisel_last_error_code() != BRISEL_ERR_NOT_PDF ||
                        brisel_warning_count() != 0)
                        wrong++;
                    break;
                }
                }
            }
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Each code from a small input or setting that gives it, through the
// memory call and the file call alike; a success resets the code.
TEST(Api, EachCodeFromAnInputThatGivesIt)
{
    temp_dir dir;
    pdf_builder no_pages;
    no_pages.obj(1, "<< /Type /Catalog >>");
    pdf_builder unknown_handler;
    unknown_handler.page_skeleton({"/MediaBox [0 0 200 200]"});
    unknown_handler.trailer_extra = "/Root 1 0 R /Encrypt << /Filter /Other /V 1 >>";
    brisel_options bad;
    brisel_options_init(&bad);
    bad.pages_per_sheet = 5;
    struct {
        const char *what;
        std::string pdf;
        const brisel_options *options;
        int code;
    } cases[] = {
        {"sound", simple_pdf(2), nullptr, BRISEL_OK},
        {"a bad setting", simple_pdf(2), &bad, BRISEL_ERR_OPTIONS},
        {"empty", "", nullptr, BRISEL_ERR_NOT_PDF},
        {"text", "no objects here\n", nullptr, BRISEL_ERR_NOT_PDF},
        {"no pages", no_pages.build(), nullptr, BRISEL_ERR_DAMAGED},
        {"an unknown security handler", unknown_handler.build(), nullptr, BRISEL_ERR_UNSUPPORTED},
        {"a page tree past its depth limit, its page without /Type",
         deep_tree_pdf(1100, "<< /MediaBox [0 0 200 200] >>"), nullptr, BRISEL_ERR_LIMIT},
    };
    for (auto &c : cases) {
        void *out = nullptr;
        size_t out_size = 0;
        EXPECT_EQ(brisel_nup_memory(c.pdf.data(), c.pdf.size(), &out, &out_size, c.options),
                  c.code == BRISEL_OK)
            << c.what;
        EXPECT_EQ(brisel_last_error_code(), c.code) << c.what << ": " << brisel_last_error();
        brisel_free(out);
        write_file(dir.file("in.pdf"), c.pdf);
        brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), c.options);
        EXPECT_EQ(brisel_last_error_code(), c.code) << c.what << ": " << brisel_last_error();
    }
    // The file calls' own: an input that cannot be read, an output that
    // cannot be written; the creation functions set the code too.
    write_file(dir.file("in.pdf"), simple_pdf(2));
    EXPECT_EQ(brisel_nup(dir.file("missing.pdf").c_str(), dir.file("out.pdf").c_str(), nullptr), 0);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_READ);
    EXPECT_EQ(brisel_nup(dir.path.c_str(), dir.file("out.pdf").c_str(), nullptr), 0);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_READ) << brisel_last_error();
    EXPECT_EQ(brisel_create(dir.file("in.pdf").c_str(), dir.file("no/out.pdf").c_str(), 4, 0), 0);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_WRITE);
    EXPECT_EQ(brisel_create(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), 5, 0), 0);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_OPTIONS);
    EXPECT_EQ(brisel_create(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), 4, 0), 1);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_OK);
    EXPECT_EQ(brisel_init(), 1);
    EXPECT_EQ(brisel_last_error_code(), BRISEL_OK);
}

// A successful call's warnings stay readable until the thread's next call;
// a failed call and a sound input leave none.
TEST(Api, WarningsOfTheLastCall)
{
    std::string warned = pdf_with_a_warning(), sound = simple_pdf(1);
    void *out = nullptr;
    size_t out_size = 0;
    ASSERT_EQ(brisel_nup_memory(warned.data(), warned.size(), &out, &out_size, nullptr), 1);
    brisel_free(out);
    ASSERT_EQ(brisel_warning_count(), 1u);
    EXPECT_STREQ(brisel_warning(0), the_warning);
    EXPECT_EQ(brisel_warning(1), nullptr);
    EXPECT_EQ(brisel_warning(SIZE_MAX), nullptr);
    EXPECT_EQ(brisel_nup_memory("junk", 4, &out, &out_size, nullptr), 0);
    EXPECT_EQ(brisel_warning_count(), 0u);
    ASSERT_EQ(brisel_nup_memory(sound.data(), sound.size(), &out, &out_size, nullptr), 1);
    brisel_free(out);
    EXPECT_EQ(brisel_warning_count(), 0u);
    EXPECT_EQ(brisel_warning(0), nullptr);
}

// A startxref that points off its table is repaired by the scan and says
// so; the same document with its startxref right says nothing.
TEST(Api, BrokenStartxrefIsAWarning)
{
    std::string sound = simple_pdf(2);
    size_t at = sound.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    size_t digits = at + strlen("startxref\n");
    std::string broken = sound.substr(0, digits) + "17" + sound.substr(sound.find('\n', digits));
    void *out = nullptr;
    size_t out_size = 0;
    ASSERT_EQ(brisel_nup_memory(sound.data(), sound.size(), &out, &out_size, nullptr), 1);
    brisel_free(out);
    EXPECT_EQ(brisel_warning_count(), 0u) << brisel_warning(0);
    ASSERT_EQ(brisel_nup_memory(broken.data(), broken.size(), &out, &out_size, nullptr), 1)
        << brisel_last_error();
    brisel_free(out);
    ASSERT_GE(brisel_warning_count(), 1u);
    EXPECT_NE(std::string(brisel_warning(0)).find("cross-reference data ignored"),
              std::string::npos)
        << brisel_warning(0);
}

TEST(Api, VersionIsTheHeaders)
{
    EXPECT_STREQ(brisel_version(), BRISEL_VERSION_STRING);
    EXPECT_EQ(std::to_string(BRISEL_VERSION_MAJOR) + "." + std::to_string(BRISEL_VERSION_MINOR) +
                  "." + std::to_string(BRISEL_VERSION_PATCH),
              BRISEL_VERSION_STRING);
}

// The in-memory entry point writes what the file functions write.
TEST(Api, InMemoryCallGivesTheFileFunctionsBytes)
{
    temp_dir dir;
    std::string pdf = simple_pdf(5, 300, 400);
    write_file(dir.file("in.pdf"), pdf);
    ASSERT_EQ(
        brisel_create_bordered(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), 4, 1, 2),
        1);
    buffer image = nup_memory(as_bytes(pdf), "in.pdf", {4, 1, -1, 2});
    EXPECT_EQ(std::string(as_text(image.view())), read_file(dir.file("out.pdf")));
}

// The exported memory call writes the bytes the file call writes; a failure
// hands out nothing and leaves the message.
TEST(Api, MemoryCallGivesTheFileCallsBytes)
{
    temp_dir dir;
    std::string pdf = simple_pdf(5, 300, 400);
    write_file(dir.file("in.pdf"), pdf);
    brisel_options o;
    brisel_options_init(&o);
    o.pages_per_sheet = 2;
    brisel_report report{sizeof report, 0, 0, 0, 0, 0, 0, 0, 0};
    o.report = &report;
    ASSERT_EQ(brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), &o), 1);
    void *out = nullptr;
    size_t out_size = 0;
    report = {sizeof report, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(brisel_nup_memory(pdf.data(), pdf.size(), &out, &out_size, &o), 1)
        << brisel_last_error();
    EXPECT_EQ(std::string(static_cast<const char *>(out), out_size),
              read_file(dir.file("out.pdf")));
    EXPECT_EQ(report.sheets, 3);
    brisel_free(out);

    out = &out_size;
    out_size = 7;
    EXPECT_EQ(brisel_nup_memory("junk", 4, &out, &out_size, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_size, 0u);
    EXPECT_NE(std::string(brisel_last_error()), "");
    EXPECT_EQ(brisel_nup_memory(nullptr, 0, &out, &out_size, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    brisel_free(nullptr);
}

// Memory that cannot be had ends the call with "out of memory": a page whose
// content inflates to 400 MB, n-upped into memory with its content decoded
// (a file is written as it is made and holds no such amount), in a process
// allowed 128 MB more than it holds.
TEST(Api, AllocationFailureIsReported)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    std::string zeros(400u << 20, '\0');
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    std::string packed(size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                        reinterpret_cast<const Bytef *>(zeros.data()), zeros.size(), 9),
              Z_OK);
    packed.resize(size);
    std::string().swap(zeros);
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 612 792] /Contents 4 0 R"});
    b.stream(4, "<< /Filter /FlateDecode >>", packed);
    const std::string pdf = b.build();
    brisel_options o;
    brisel_options_init(&o);
    o.uncompressed = 1;
    auto n_up = [&] {
        void *out = nullptr;
        size_t out_size = 0;
        int ok = brisel_nup_memory(pdf.data(), pdf.size(), &out, &out_size, &o);
        brisel_free(out);
        return ok;
    };
    std::string message = in_limited_child(128u << 20, [&] {
        return n_up() ? std::string("the call succeeded") : std::string(brisel_last_error());
    });
    EXPECT_EQ(message, "out of memory");
    std::string code = in_limited_child(128u << 20, [&] {
        n_up();
        return std::to_string(brisel_last_error_code());
    });
    EXPECT_EQ(code, std::to_string(BRISEL_ERR_MEMORY));
}

// A file too large for the memory there is: the read error, and from the
// options call the reason.
TEST(Api, InputLargerThanTheMemoryIsAReadError)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    temp_dir dir;
    std::string in = dir.file("large.pdf");
    write_file(in, "%PDF-1.4\n");
    ASSERT_EQ(truncate(in.c_str(), 256 << 20), 0); // sparse: no disk space taken
    std::string out = dir.file("out.pdf");
    std::string messages = in_limited_child(64u << 20, [&] {
        brisel_create(in.c_str(), out.c_str(), 4, 0);
        std::string first = brisel_last_error();
        brisel_nup(in.c_str(), out.c_str(), nullptr);
        return first + "\n" + brisel_last_error();
    });
    EXPECT_EQ(messages,
              "read error on " + in + "\nread error on " + in + ": Cannot allocate memory");
}

// Content joined from an array keeps the streams it can decode and says
// which one it left out.
TEST(Api, ContentStreamLeftOutIsAWarning)
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>");
    b.stream(4, "<< >>", "0 0 m 10 10 l S");
    b.stream(5, "<< /Filter /JBIG2Decode >>", "not decoded");
    std::string pdf = b.build();
    void *out = nullptr;
    size_t out_size = 0;
    ASSERT_EQ(brisel_nup_memory(pdf.data(), pdf.size(), &out, &out_size, nullptr), 1)
        << brisel_last_error();
    brisel_free(out);
    ASSERT_EQ(brisel_warning_count(), 1u);
    EXPECT_STREQ(brisel_warning(0), "content stream 5 left out: its filters are not supported");
}
