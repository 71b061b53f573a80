// SPDX-License-Identifier: Apache-2.0
#include "brisel.h"
#include "error.h"
#include "layout/layout.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "test_output.h"
#include "write/assemble.h"
#include "write/write_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <iostream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The output image of d under o.
std::string image_of(const doc &d, const nup_options &o = {2, 0, 0, 0})
{
    try {
        return std::string(as_text(assemble(d, make_layout(d, o)).view()));
    } catch (const error &e) {
        ADD_FAILURE() << e.message;
        return {};
    }
}

// Lays out, assembles and writes d to out as the creation functions do;
// the message of the first failure, empty on success.
std::string nup_to(const doc &d, const std::string &out, const nup_options &o = {2, 0, 0, 0})
{
    return error_of([&] {
        buffer image = assemble(d, make_layout(d, o));
        write_output(out.c_str(), image.view());
    });
}

// Writes bytes to out; the message of the failure, empty on success.
std::string write_to(const std::string &out, const std::string &image)
{
    return error_of([&] { write_output(out.c_str(), as_bytes(image)); });
}

std::string octal(mode_t mode)
{
    char text[16];
    snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

// Entries of dir that users other than their owner may open, with their
// modes, added to found.
void note_open_to_others(const std::string &dir, std::vector<std::string> &found)
{
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return;
    while (const dirent *e = readdir(d.get())) {
        std::string name = e->d_name;
        struct stat st;
        if (name != "." && name != ".." &&
            fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (st.st_mode & 077) != 0)
            found.push_back(name + " " + octal(st.st_mode & 07777));
    }
}

// The permission bits of path in octal, "none" when there is no such file.
std::string mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? octal(st.st_mode & 07777) : "none";
}

// Whether the file system of dir makes unnamed files (O_TMPFILE).
bool makes_unnamed_files(const std::string &dir)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The user an unprivileged child runs as when the test runs as root.
struct user_ids {
    uid_t uid;
    gid_t gid;
};

user_ids unprivileged_user()
{
    const passwd *pw = getpwnam("nobody");
    return pw ? user_ids{pw->pw_uid, pw->pw_gid} : user_ids{65534, 65534};
}

// Gives path to the unprivileged user when the test runs as root (the test
// itself is that user otherwise).
void give_to_caller(const std::string &path)
{
    if (geteuid() == 0) {
        user_ids u = unprivileged_user();
        EXPECT_EQ(chown(path.c_str(), u.uid, u.gid), 0) << path;
    }
}

// How a child process that writes is set up.
struct child_setup {
    // The system refuses unnamed files, as some file systems do, so that
    // the writer falls back to a named temporary file.
    bool unnamed_refused = false;
    // The system refuses to change a file's owner, as a file system
    // without owners does, even for root.
    bool owner_refused = false;
    // The child runs as an unprivileged user when the test runs as root.
    bool unprivileged = false;
    // The child stops in the write that would take a file past its first
    // MiB, reports "!" and waits there for its end.
    bool stop_mid_write = false;
    // The child is traced by the test, which steps it through its system
    // calls (step_through).
    bool traced = false;
};

// Where a child that stops mid-write reports it.
int stop_report_fd = -1;

void report_and_wait(int)
{
    const char mark = '!';
    if (write(stop_report_fd, &mark, 1) == 1)
        for (;;)
            pause();
    _exit(1);
}

// Makes openat refuse unnamed files with EOPNOTSUPP, as a file system
// without them does; false when the system has no seccomp filters. The
// filter reads native system calls, the only ones the writer makes.
bool refuse_unnamed_files()
{
    constexpr uint32_t flags_at = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t) +
                                  (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_at),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Makes fchown fail with EPERM; false when the system has no seccomp
// filters.
bool refuse_owner_changes()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchown, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

const std::string cannot_set_up = "cannot set up the child: ";

// Sets the child up as asked; what could not be done, or empty.
std::string set_up_child(const child_setup &s, int report_fd)
{
    if (s.traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0))
        return cannot_set_up + "no tracing";
    if (s.stop_mid_write) {
        stop_report_fd = report_fd;
        struct sigaction stop = {};
        stop.sa_handler = report_and_wait;
        rlimit no_core{0, 0}, one_mib{1 << 20, 1 << 20};
        if (sigaction(SIGXFSZ, &stop, nullptr) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0 ||
            setrlimit(RLIMIT_FSIZE, &one_mib) != 0)
            return cannot_set_up + "no file size limit";
    }
    if (s.unnamed_refused && !refuse_unnamed_files())
        return cannot_set_up + "no seccomp filter";
    if (s.owner_refused && !refuse_owner_changes())
        return cannot_set_up + "no seccomp filter";
    if (s.unprivileged && geteuid() == 0) {
        user_ids u = unprivileged_user();
        if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0)
            return cannot_set_up + "no unprivileged user";
    }
    return {};
}

// A child process that runs f and sends back the text f returns; ended
// and reaped when the object goes, whatever happened before.
struct child {
    pid_t pid = -1;
    int text_fd = -1;
    int status = 0;
    bool reaped = false;
    std::string first; // what stopped_mid_write read of the text

    child(const child_setup &s, const std::function<std::string()> &f)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string text = set_up_child(s, fds[1]);
            if (text.empty())
                text = f();
            ssize_t n = write(fds[1], text.data(), text.size());
            _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        close(fds[1]);
        text_fd = fds[0];
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;
    ~child()
    {
        if (pid > 0 && !reaped)
            kill(pid, SIGKILL);
        wait();
        if (text_fd >= 0)
            close(text_fd);
    }

    // True once the child has ended; never waits.
    bool ended()
    {
        if (!reaped && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            reaped = true;
        return reaped || pid <= 0;
    }
    void wait()
    {
        if (!reaped && pid > 0 && waitpid(pid, &status, 0) == pid)
            reaped = true;
    }
    // Waits for the child's first byte: true when the child reports that
    // it stopped mid-write; any other byte begins its text.
    bool stopped_mid_write()
    {
        char mark = 0;
        if (text_fd < 0 || read(text_fd, &mark, 1) != 1)
            return false;
        if (mark != '!')
            first.assign(1, mark);
        return mark == '!';
    }
    // The text the child sent, once it has ended.
    std::string text()
    {
        std::string text = first;
        char chunk[256];
        for (ssize_t n; text_fd >= 0 && (n = read(text_fd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
        wait();
        if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the child ended abnormally";
        return text;
    }
};

std::string in_child(const child_setup &s, const std::function<std::string()> &f)
{
    child c(s, f);
    return c.text();
}

// Lets a traced child run one system call at a time, calling look at the
// start and at the end of each, until the child ends.
void step_through(child &c, const std::function<void()> &look)
{
    int status = 0;
    if (c.pid <= 0 || waitpid(c.pid, &status, 0) != c.pid)
        return;
    if (WIFSTOPPED(status))
        ptrace(PTRACE_SETOPTIONS, c.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    for (int pass_on = 0; WIFSTOPPED(status); pass_on = 0) {
        if (WSTOPSIG(status) == (SIGTRAP | 0x80))
            look();
        else if (WSTOPSIG(status) != SIGSTOP)
            pass_on = WSTOPSIG(status);
        if (ptrace(PTRACE_SYSCALL, c.pid, nullptr, pass_on) != 0 ||
            waitpid(c.pid, &status, 0) != c.pid)
            return;
    }
    c.status = status;
    c.reaped = true;
}

// True, with a note, when a child could not be set up as a case needs.
bool not_set_up(const std::string &text)
{
    if (text.rfind(cannot_set_up, 0) != 0)
        return false;
    std::cout << text << ", not tried\n";
    return true;
}

// The two ways the writer makes its new file: without a name where the
// file system allows, and under a hidden name where it does not.
struct file_kind {
    const char *name;
    bool unnamed_refused;
};
const file_kind file_kinds[] = {{"unnamed file", false}, {"named file", true}};

} // namespace

// ---------------------------------------------------------------------------
// The file image

TEST(NupFile, OnePageTwoUpSkeletonByteForByte)
{
    loaded_doc l = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    ASSERT_EQ(nup_to(l.d, out, {2, 0, 1, 0}), "");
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
        loaded_doc l = doc_of_n_pages(c.pages);
        std::string file = image_of(l.d, {c.n, 0, 0, 0});
        EXPECT_NE(file.find(c.kids), std::string::npos) << file;
        xref_view x = read_xref(file);
        ASSERT_TRUE(x.ok) << x.problem;
        EXPECT_EQ(x.size, c.size);
    }
}

TEST(NupFile, OptionFailureCreatesNoFile)
{
    loaded_doc l = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    EXPECT_EQ(nup_to(l.d, out, {5, 0, 0, 0}), "n must be 2, 4, 6, 9 or 16 (got 5)");
    EXPECT_FALSE(fs::exists(out));
}

TEST(NupFile, PageMissingFromTheIndexFailsTheBuildWithItsOwnMessage)
{
    loaded_doc l = doc_of_n_pages(2);
    l.d.pages[1].num = 99;
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    EXPECT_EQ(nup_to(l.d, out, {2, 0, 1, 0}),
              "failed to build output (damaged page tree or content)");
    EXPECT_FALSE(fs::exists(out));
}

// From bytes to bytes and from file to file, the same output; a failure of
// either leaves no file.
TEST(NupFile, MemoryAndFileEntryPointsAgree)
{
    temp_dir dir;
    std::string pdf = simple_pdf(7, 400, 300);
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    const nup_options o = {6, 1, 2, 3};
    std::string from_memory;
    EXPECT_EQ(error_of([&] {
                  from_memory = std::string(as_text(nup_memory(as_bytes(pdf), "x", o).view()));
              }),
              "");
    EXPECT_EQ(error_of([&] { nup_file(in.c_str(), out.c_str(), o); }), "");
    EXPECT_EQ(read_file(out), from_memory);
    EXPECT_EQ(read_xref(from_memory).ok, true);

    // The name given stands for the input in messages: the path for a file.
    const std::string not_pdf = "no PDF objects found \xE2\x80\x94 not a PDF: ";
    struct {
        std::string input;
        nup_options o;
        std::string from_file, from_memory;
    } failures[] = {
        {"junk", o, not_pdf + in, not_pdf + "x"},
        {pdf,
         {5, 0, 0, 0},
         "n must be 2, 4, 6, 9 or 16 (got 5)",
         "n must be 2, 4, 6, 9 or 16 (got 5)"},
    };
    for (auto &c : failures) {
        std::string bad_out = dir.file("bad.pdf");
        write_file(in, c.input);
        EXPECT_EQ(error_of([&] { nup_file(in.c_str(), bad_out.c_str(), c.o); }), c.from_file);
        EXPECT_EQ(error_of([&] { nup_memory(as_bytes(c.input), "x", c.o); }), c.from_memory);
        EXPECT_FALSE(fs::exists(bad_out));
    }
    EXPECT_EQ(error_of([&] { nup_file(dir.file("none.pdf").c_str(), out.c_str(), o); }),
              "cannot open " + dir.file("none.pdf"));
    EXPECT_EQ(read_file(out), from_memory) << "a failed call leaves the old output";
}

TEST(NupFile, OutputLargerThanTheFirstStorageIsWrittenWhole)
{
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 612 792] /Contents 4 0 R"});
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

// ---------------------------------------------------------------------------
// Writing

TEST(NupWrite, MissingDirectoryAndUnwritablePlaces)
{
    const std::string image = "%PDF-1.4\n";
    temp_dir dir;
    std::string missing = dir.file("no/such/dir/out.pdf");
    EXPECT_EQ(write_to(missing, image), "cannot write " + missing);
    EXPECT_FALSE(fs::exists(dir.file("no")));

    // Nobody, root included, creates files in /proc.
    EXPECT_EQ(write_to("/proc/brisel-out.pdf", image), "cannot write /proc/brisel-out.pdf");

    // A directory where the file should be.
    fs::create_directory(dir.file("taken"));
    EXPECT_EQ(write_to(dir.file("taken"), image), "cannot write " + dir.file("taken"));
    EXPECT_TRUE(fs::is_directory(dir.file("taken")));
    EXPECT_TRUE(leftovers(dir.path, {"taken"}).empty());
}

TEST(NupWrite, ReadOnlyDirectory)
{
    temp_dir dir;
    std::string ro = dir.file("ro");
    fs::create_directory(ro);
    write_file(ro + "/out.pdf", "old");
    chmod(ro.c_str(), 0555);
    if (access(ro.c_str(), W_OK) == 0) {
        chmod(ro.c_str(), 0755);
        GTEST_SKIP() << "permissions do not bind this user";
    }
    std::string message = write_to(ro + "/out.pdf", "%PDF-1.4\n");
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(message, "cannot write " + ro + "/out.pdf");
    EXPECT_EQ(read_file(ro + "/out.pdf"), "old");
    EXPECT_TRUE(leftovers(ro, {"out.pdf"}).empty());
}

TEST(NupWrite, ExistingFileIsReplacedWholeAndKeepsItsPermissions)
{
    loaded_doc l = doc_of_n_pages(1);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    write_file(out, std::string(100000, '#'));
    chmod(out.c_str(), 0640);
    ASSERT_EQ(nup_to(l.d, out), "");
    std::string file = read_file(out);
    EXPECT_EQ(file, image_of(l.d)) << "nothing of the old content is left";
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty());
}

// A reader that opened the old file keeps reading the old file: the new
// one takes its place by name, not by being written over.
TEST(NupWrite, ReplacementIsANewFile)
{
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    write_file(out, "old contents");
    int reader = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write_to(out, "%PDF-1.4\nnew\n"), "");
    char text[32] = {};
    ssize_t n = pread(reader, text, sizeof text - 1, 0);
    close(reader);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "old contents");
    EXPECT_EQ(read_file(out), "%PDF-1.4\nnew\n");
}

TEST(NupWrite, NewFileGetsTheUsualPermissions)
{
    temp_dir dir;
    std::string out = dir.file("new.pdf");
    mode_t old_mask = umask(027);
    std::string message = write_to(out, "%PDF-1.4\n");
    umask(old_mask);
    ASSERT_EQ(message, "");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(NupWrite, RelativePathInTheWorkingDirectory)
{
    temp_dir dir;
    std::string saved = fs::current_path();
    fs::current_path(dir.path);
    std::string message = write_to("plain.pdf", "%PDF-1.4\n");
    fs::current_path(saved);
    EXPECT_EQ(message, "");
    EXPECT_EQ(read_file(dir.file("plain.pdf")), "%PDF-1.4\n");
    EXPECT_TRUE(leftovers(dir.path, {"plain.pdf"}).empty());
}

TEST(NupWrite, SymbolicLinkStaysAndItsTargetIsReplaced)
{
    const std::string image = "%PDF-1.4\nimage\n";
    temp_dir dir;
    fs::create_directory(dir.file("real"));
    std::string target = dir.file("real/target.pdf");
    write_file(target, "old");
    std::string link = dir.file("link.pdf");
    fs::create_symlink("real/target.pdf", link);
    ASSERT_EQ(write_to(link, image), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), image);
    EXPECT_TRUE(leftovers(dir.file("real"), {"target.pdf"}).empty());
    EXPECT_TRUE(leftovers(dir.path, {"real", "link.pdf"}).empty());

    // A chain of links, one of them absolute, leads to the same file.
    std::string chain = dir.file("chain.pdf");
    fs::create_symlink(link, dir.file("absolute.pdf"));
    fs::create_symlink("absolute.pdf", chain);
    ASSERT_EQ(write_to(chain, "%PDF-1.4\nagain\n"), "");
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_EQ(read_file(target), "%PDF-1.4\nagain\n");

    // A dangling link gets its target created.
    std::string dangling = dir.file("dangling.pdf");
    fs::create_symlink("real/created.pdf", dangling);
    ASSERT_EQ(write_to(dangling, image), "");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read_file(dir.file("real/created.pdf")), image);

    // A loop of links is no place to write.
    fs::create_symlink("loop-b", dir.file("loop-a"));
    fs::create_symlink("loop-a", dir.file("loop-b"));
    EXPECT_EQ(write_to(dir.file("loop-a"), image), "cannot write " + dir.file("loop-a"));
    EXPECT_TRUE(fs::is_symlink(dir.file("loop-a")));
}

// A file size limit makes the kernel refuse the write part way, as a full
// disk would; the old file must survive and no temporary file may remain.
TEST(NupWrite, ShortWriteLeavesTheOldFileIntact)
{
    loaded_doc l = doc_of_n_pages(200);
    temp_dir dir;
    std::string out = dir.file("out.pdf");
    write_file(out, "old contents");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message = nup_to(l.d, out);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(message, "short write to " + out);
    EXPECT_EQ(read_file(out), "old contents");
    EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty());
}

// Nothing but a regular file is replaced or opened for writing: a pipe
// that nobody reads would hold the call for ever, and a device or a socket
// is no file to replace.
TEST(NupWrite, TargetsThatAreNoRegularFileAreRefused)
{
    temp_dir dir;
    std::string fifo = dir.file("pipe"), socket_path = dir.file("socket");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    fs::create_symlink("pipe", dir.file("to-pipe"));
    struct {
        std::string path;
        bool (*still)(const fs::path &);
    } cases[] = {
        {fifo, [](const fs::path &p) { return fs::is_fifo(p); }},
        {dir.file("to-pipe"), [](const fs::path &p) { return fs::is_fifo(p); }},
        {socket_path, [](const fs::path &p) { return fs::is_socket(p); }},
        {"/dev/null", [](const fs::path &p) { return fs::is_character_file(p); }},
        {"/dev/full", [](const fs::path &p) { return fs::is_character_file(p); }},
    };
    loaded_doc l = doc_of_n_pages(1);
    for (auto &c : cases) {
        if (!fs::exists(c.path)) {
            std::cout << "no " << c.path << ", not tried\n";
            continue;
        }
        EXPECT_EQ(nup_to(l.d, c.path), "cannot write " + c.path + ": not a regular file");
        EXPECT_TRUE(c.still(c.path)) << c.path;
    }
    close(sock);
    EXPECT_TRUE(leftovers(dir.path, {"pipe", "socket", "to-pipe"}).empty());
}

// A link planted in a sticky directory open to all is followed only as the
// kernel's protected-symlinks rule would follow it: when it is the
// caller's own or the directory owner's, never another user's.
TEST(NupWrite, PlantedSymbolicLinksAreNotFollowed)
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) {
        GTEST_SKIP() << (nobody ? "needs root to plant another user's link"
                                : "no user nobody to plant a link");
    }
    struct {
        const char *what;
        mode_t dir_mode;
        bool dir_of_nobody, link_of_nobody;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky directory open to all", 01777, false, true, false},
        {"the caller's own link there", 01777, false, false, true},
        {"the directory owner's link", 01777, true, true, true},
        {"another user's link in a directory open to all, not sticky", 0777, false, true, true},
        {"another user's link in a sticky directory others may not write", 01755, false, true,
         true},
    };
    const std::string image = "%PDF-1.4\nplanted\n";
    for (auto &c : cases) {
        temp_dir top;
        chmod(top.path.c_str(), 0755);
        std::string secret = top.file("secret"), shared = top.file("shared");
        write_file(secret, "secret");
        chmod(secret.c_str(), 0600);
        fs::create_directory(shared);
        std::string link = shared + "/report.pdf";
        fs::create_symlink(secret, link);
        if (c.link_of_nobody) {
            ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        if (c.dir_of_nobody) {
            ASSERT_EQ(chown(shared.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        chmod(shared.c_str(), c.dir_mode);
        std::string message = write_to(link, image);
        if (c.followed) {
            EXPECT_EQ(message, "") << c.what;
            EXPECT_EQ(read_file(secret), image) << c.what;
        } else {
            EXPECT_EQ(message, "cannot write " + link + ": the symbolic link " + link +
                                   ", in a sticky directory open to all, belongs to another user")
                << c.what;
            EXPECT_EQ(read_file(secret), "secret") << c.what;
        }
        EXPECT_TRUE(fs::is_symlink(link)) << c.what;
        chmod(shared.c_str(), 0755);
    }
}

// Root replaces another user's file as that user's, with its group and
// mode; the replacement is a new file (a new inode).
TEST(NupWrite, ReplacedFileKeepsItsOwnerWhereTheCallerMay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    user_ids u = unprivileged_user();
    for (const file_kind &kind : file_kinds) {
        temp_dir dir;
        std::string out = dir.file("out.pdf");
        write_file(out, "old");
        ASSERT_EQ(chown(out.c_str(), u.uid, u.gid), 0);
        chmod(out.c_str(), 0640);
        struct stat before;
        ASSERT_EQ(stat(out.c_str(), &before), 0);
        std::string message = in_child({.unnamed_refused = kind.unnamed_refused},
                                       [&] { return write_to(out, "%PDF-1.4\nnew\n"); });
        if (not_set_up(message))
            continue;
        EXPECT_EQ(message, "") << kind.name;
        struct stat after;
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, u.uid) << kind.name;
        EXPECT_EQ(after.st_gid, u.gid) << kind.name;
        EXPECT_EQ(mode_of(out), "0640") << kind.name;
        EXPECT_NE(after.st_ino, before.st_ino) << kind.name;
        EXPECT_EQ(read_file(out), "%PDF-1.4\nnew\n") << kind.name;
    }
}

// Where the system refuses root the old file's owner (a file system
// without owners, a server that takes root for nobody), the replacement is
// written as the caller's, and the call says so.
TEST(NupWrite, OwnerThatCannotBeKeptIsAWarning)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    user_ids u = unprivileged_user();
    for (const file_kind &kind : file_kinds) {
        temp_dir dir;
        std::string out = dir.file("out.pdf");
        write_file(out, "old");
        ASSERT_EQ(chown(out.c_str(), u.uid, u.gid), 0);
        std::string message =
            in_child({.unnamed_refused = kind.unnamed_refused, .owner_refused = true}, [&] {
                clear_warnings();
                std::string failure = write_to(out, "%PDF-1.4\nnew\n");
                std::string said;
                for (const std::string &line : warnings())
                    said += line + "\n";
                return failure.empty() ? said : failure;
            });
        if (not_set_up(message))
            continue;
        EXPECT_EQ(message, out + " belongs to the caller: the owner and group " +
                               std::to_string(u.uid) + ":" + std::to_string(u.gid) +
                               " of the file it replaces could not be kept (" + strerror(EPERM) +
                               ")\n")
            << kind.name;
        struct stat after;
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 0u) << kind.name;
        EXPECT_EQ(read_file(out), "%PDF-1.4\nnew\n") << kind.name;
        EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty()) << kind.name;
    }
}

TEST(NupWrite, OutputOverItsOwnInput)
{
    temp_dir dir;
    std::string path = dir.file("doc.pdf");
    std::string input = simple_pdf(3);
    write_file(path, input);
    ASSERT_EQ(error_of([&] { nup_file(path.c_str(), path.c_str(), {2, 0, -1, 0}); }), "");
    std::string file = read_file(path);
    EXPECT_EQ(file, std::string(as_text(nup_memory(as_bytes(input), "x", {2, 0, -1, 0}).view())));
    EXPECT_NE(file.find("/Count 2 /Kids [3 0 R 7 0 R]"), std::string::npos);
    EXPECT_TRUE(leftovers(dir.path, {"doc.pdf"}).empty());
}

// ---------------------------------------------------------------------------
// What others see of the output file, and what the caller may replace

TEST(NupWrite, NewFileHasTheModeOfAnyNewFileEitherWay)
{
    const mode_t masks[] = {022, 027, 077, 0};
    for (const file_kind &kind : file_kinds) {
        for (mode_t mask : masks) {
            temp_dir dir;
            std::string out = dir.file("new.pdf");
            std::string message = in_child({.unnamed_refused = kind.unnamed_refused}, [&] {
                umask(mask);
                return write_to(out, "%PDF-1.4\n");
            });
            if (not_set_up(message))
                break;
            EXPECT_EQ(message, "") << kind.name;
            EXPECT_EQ(mode_of(out), octal(0666 & ~mask)) << kind.name << ", umask " << octal(mask);
            EXPECT_TRUE(leftovers(dir.path, {"new.pdf"}).empty()) << kind.name;
        }
    }
}

// A target whose name is as long as a name may be is written and replaced,
// whichever way the file is made: the temporary name does not grow with it.
TEST(NupWrite, LongestNamesAreWrittenAndReplaced)
{
    for (const file_kind &kind : file_kinds) {
        temp_dir dir;
        std::string name = std::string(251, 'n') + ".pdf";
        std::string out = dir.file(name);
        std::string message = in_child({.unnamed_refused = kind.unnamed_refused}, [&] {
            std::string first = write_to(out, "%PDF-1.4\nfirst\n");
            return first.empty() ? write_to(out, "%PDF-1.4\nsecond\n") : first;
        });
        if (not_set_up(message))
            continue;
        EXPECT_EQ(message, "") << kind.name;
        EXPECT_EQ(read_file(out), "%PDF-1.4\nsecond\n") << kind.name;
        EXPECT_TRUE(leftovers(dir.path, {name}).empty()) << kind.name;
    }
}

// A replacement takes the permission bits of the file it replaces, whatever
// the umask, and never its set-user-id, set-group-id or sticky bit.
TEST(NupWrite, ReplacedFileKeepsItsPermissionBitsAndNothingMore)
{
    struct {
        mode_t old_mode, new_mode;
    } cases[] = {
        {0600, 0600},  {0640, 0640},  {0666, 0666},  {0444, 0444},
        {04755, 0755}, {02750, 0750}, {06777, 0777}, {01644, 0644},
    };
    for (const file_kind &kind : file_kinds) {
        for (auto &c : cases) {
            temp_dir dir;
            std::string out = dir.file("out.pdf");
            write_file(out, "old");
            chmod(out.c_str(), c.old_mode);
            if (mode_of(out) != octal(c.old_mode) || access(out.c_str(), W_OK) != 0) {
                std::cout << "mode " << octal(c.old_mode)
                          << " cannot be given or binds this user, not tried\n";
                continue;
            }
            std::string message = in_child({.unnamed_refused = kind.unnamed_refused}, [&] {
                umask(077);
                return write_to(out, "%PDF-1.4\nnew\n");
            });
            if (not_set_up(message))
                break;
            EXPECT_EQ(message, "") << kind.name;
            EXPECT_EQ(read_file(out), "%PDF-1.4\nnew\n") << kind.name;
            EXPECT_EQ(mode_of(out), octal(c.new_mode))
                << kind.name << ", old mode " << octal(c.old_mode);
            EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty()) << kind.name;
        }
    }
}

// Another user looking at the directory never finds an entry that he may
// open while a private file is replaced: looked at after every system call
// of the writer, which is every state the writer leaves the directory in,
// and polled while a large output is written.
TEST(NupWrite, NoDirectoryEntryIsOpenToOthersWhileTheOutputIsWritten)
{
    for (const file_kind &kind : file_kinds) {
        for (bool stepping : {true, false}) {
            const std::string image(stepping ? 1 << 20 : 32 << 20, '%');
            temp_dir dir;
            std::string out = dir.file("private.pdf");
            write_file(out, "old");
            chmod(out.c_str(), 0600);
            std::vector<std::string> open_to_others;
            auto look = [&] { note_open_to_others(dir.path, open_to_others); };
            child writer({.unnamed_refused = kind.unnamed_refused, .traced = stepping}, [&] {
                umask(022);
                return write_to(out, image);
            });
            if (stepping) {
                step_through(writer, look);
            } else {
                for (bool ended = false; !ended; look())
                    ended = writer.ended();
            }
            std::string message = writer.text();
            if (not_set_up(message))
                continue;
            std::string label = std::string(kind.name) + (stepping ? ", stepped" : ", polled");
            EXPECT_EQ(message, "") << label;
            EXPECT_TRUE(open_to_others.empty()) << label << ": " << open_to_others.front();
            EXPECT_EQ(mode_of(out), "0600") << label;
            EXPECT_TRUE(read_file(out) == image) << label;
            EXPECT_TRUE(leftovers(dir.path, {"private.pdf"}).empty()) << label;
        }
    }
}

// A call killed in the middle of its write leaves the target as it was and,
// with an unnamed file, nothing else; a named file it leaves behind is open
// to its owner alone.
TEST(NupWrite, CallKilledMidWriteLeavesNoPartialFile)
{
    const std::string image(4 << 20, '%');
    for (const file_kind &kind : file_kinds) {
        for (bool replacing : {true, false}) {
            temp_dir dir;
            if (!kind.unnamed_refused && !makes_unnamed_files(dir.path)) {
                std::cout << "no unnamed files in " << dir.path << ", not tried\n";
                continue;
            }
            std::string out = dir.file("out.pdf");
            std::vector<std::string> names;
            if (replacing) {
                write_file(out, "old");
                chmod(out.c_str(), 0600);
                names = {"out.pdf"};
            }
            child writer({.unnamed_refused = kind.unnamed_refused, .stop_mid_write = true},
                         [&] { return write_to(out, image); });
            if (!writer.stopped_mid_write()) {
                std::string message = writer.text();
                if (!not_set_up(message))
                    ADD_FAILURE() << kind.name << ": the writer did not stop: " << message;
                continue;
            }
            std::string label = std::string(kind.name) + (replacing ? ", replacing" : ", new");
            if (!kind.unnamed_refused) {
                EXPECT_TRUE(leftovers(dir.path, names).empty()) << label << ": seen mid-write";
            }
            kill(writer.pid, SIGKILL);
            writer.wait();
            EXPECT_TRUE(WIFSIGNALED(writer.status) && WTERMSIG(writer.status) == SIGKILL) << label;
            if (replacing) {
                EXPECT_EQ(read_file(out), "old") << label;
                EXPECT_EQ(mode_of(out), "0600") << label;
            } else {
                EXPECT_FALSE(fs::exists(out)) << label;
            }
            if (!kind.unnamed_refused) {
                EXPECT_TRUE(leftovers(dir.path, names).empty()) << label;
            }
            std::vector<std::string> open_to_others;
            note_open_to_others(dir.path, open_to_others);
            EXPECT_TRUE(open_to_others.empty()) << label << ": " << open_to_others.front();
        }
    }
}

// A write cut short, as by a full disk, leaves the old file and nothing else
// whichever way the new file is made.
TEST(NupWrite, ShortWriteLeavesTheOldFileIntactEitherWay)
{
    const std::string image(100000, '%');
    for (const file_kind &kind : file_kinds) {
        temp_dir dir;
        std::string out = dir.file("out.pdf");
        write_file(out, "old contents");
        std::string message = in_child({.unnamed_refused = kind.unnamed_refused}, [&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit small{1000, 1000};
            setrlimit(RLIMIT_FSIZE, &small);
            return write_to(out, image);
        });
        if (not_set_up(message))
            continue;
        EXPECT_EQ(message, "short write to " + out) << kind.name;
        EXPECT_EQ(read_file(out), "old contents") << kind.name;
        EXPECT_TRUE(leftovers(dir.path, {"out.pdf"}).empty()) << kind.name;
    }
}

// Run as an unprivileged user (nobody when the test runs as root): a file
// the caller may not write is refused and stays as it was, as writing into
// it would be refused, even where the caller may replace it; a file the
// caller may write is replaced, also when it is the call's own input.
TEST(NupWrite, FileTheCallerMayNotWriteIsRefused)
{
    const bool root = geteuid() == 0;
    const std::string input = simple_pdf(3);
    const std::string output(as_text(nup_memory(as_bytes(input), "x", {2, 0, -1, 0}).view()));
    struct {
        const char *what;
        bool callers_dir; // else the directory is root's
        mode_t dir_mode;
        bool callers_file; // else the file is root's
        mode_t file_mode;
        bool over_input; // the output replaces the call's input
        bool refused;
    } cases[] = {
        {"its own read-only file", true, 0755, true, 0444, false, true},
        {"its own read-only input", true, 0755, true, 0444, true, true},
        {"its own file", true, 0755, true, 0644, false, false},
        {"its own input", true, 0755, true, 0644, true, false},
        {"another user's file, in a directory open to all", false, 0777, false, 0644, false, true},
        {"another user's file open to all", false, 0777, false, 0666, false, false},
        {"another user's file open to all, in a sticky directory", false, 01777, false, 0666, false,
         true},
        {"its own file, in another user's directory", false, 0755, true, 0644, false, true},
    };
    for (const file_kind &kind : file_kinds) {
        for (auto &c : cases) {
            if (!root && !(c.callers_dir && c.callers_file)) {
                std::cout << c.what << ": needs another user's files, not tried\n";
                continue;
            }
            temp_dir top;
            chmod(top.path.c_str(), 0755);
            std::string dir = top.file("case");
            fs::create_directory(dir);
            std::string path = dir + "/doc.pdf";
            write_file(path, input);
            if (c.callers_file)
                give_to_caller(path);
            if (c.callers_dir)
                give_to_caller(dir);
            chmod(path.c_str(), c.file_mode);
            chmod(dir.c_str(), c.dir_mode);
            std::string message =
                in_child({.unnamed_refused = kind.unnamed_refused, .unprivileged = true}, [&] {
                    if (c.over_input)
                        return error_of([&] {
                            nup_file(path.c_str(), path.c_str(), {2, 0, -1, 0});
                        });
                    return write_to(path, output);
                });
            chmod(dir.c_str(), 0755);
            if (not_set_up(message))
                break;
            std::string label = std::string(kind.name) + ", " + c.what;
            EXPECT_EQ(message, c.refused ? "cannot write " + path : "") << label;
            EXPECT_EQ(read_file(path), c.refused ? input : output) << label;
            EXPECT_EQ(mode_of(path), octal(c.file_mode)) << label;
            EXPECT_TRUE(leftovers(dir, {"doc.pdf"}).empty()) << label;
        }
    }
}

// ---------------------------------------------------------------------------
// Writing as the output is made

namespace
{

// A document whose output is several times the buffer that gathers the
// output's text: each page's content Flate-compressed, which the creation
// functions write decoded, the last one longer than that buffer, and on
// each page an image carried unchanged.
std::string large_document(int pages)
{
    pdf_builder b;
    std::vector<std::string> texts;
    for (int i = 0; i < pages; i++) {
        long content = 3 + pages + i, image = 3 + 2 * pages + i;
        texts.push_back("/MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                        " 0 R /Resources << /XObject << /Im0 " + std::to_string(image) +
                        " 0 R >> >>");
    }
    b.page_skeleton(texts);
    for (int i = 0; i < pages; i++) {
        size_t length = i + 1 < pages ? 1500000 : 5 * file_image::text_bound / 4;
        std::string content;
        while (content.size() < length)
            content += std::to_string(i) + " 0 m 612 792 l S\n";
        b.stream(3 + pages + i, "<< /Filter /FlateDecode >>", zlib_compress(content));
    }
    for (int i = 0; i < pages; i++) {
        std::string pixels(300000, '\0');
        for (size_t k = 0; k < pixels.size(); k++)
            pixels[k] = static_cast<char>((k * 2654435761u + static_cast<size_t>(i)) >> 13);
        b.stream(3 + 2 * pages + i,
                 "<< /Type /XObject /Subtype /Image /Width 100 /Height 1000 /ColorSpace "
                 "/DeviceRGB /BitsPerComponent 8 >>",
                 pixels);
    }
    return b.build();
}

} // namespace

// The file written as it is made holds the bytes the memory call returns,
// with every offset of its cross-reference table right, across the writes
// of the gathered text, of texts longer than the buffer and of the input's
// carried bytes.
TEST(NupWrite, OutputWrittenAsItIsMadeIsTheOneBuiltWhole)
{
    const std::string input = large_document(7);
    temp_dir dir;
    write_file(dir.file("in.pdf"), input);
    std::string out = dir.file("out.pdf");
    for (const nup_options &o : {nup_options{2, 0, 0, 0}, nup_options{4, 1, 1, 2}}) {
        ASSERT_EQ(error_of([&] { nup_file(dir.file("in.pdf").c_str(), out.c_str(), o); }), "");
        std::string file = read_file(out);
        EXPECT_GT(file.size(), 3 * file_image::text_bound);
        EXPECT_TRUE(file == as_text(nup_memory(as_bytes(input), "x", o).view()))
            << "n " << o.n << ": the file differs from the memory call's output";
        xref_view x = read_xref(file);
        EXPECT_TRUE(x.ok) << x.problem;
        EXPECT_TRUE(leftovers(dir.path, {"in.pdf", "out.pdf"}).empty());
    }
}

// A failure after the first bytes have gone to the new file, at a page it
// cannot build or at a write the system refuses (a file size limit, as a
// full disk), leaves the target as it was and nothing beside it, whichever
// way the file is made.
TEST(NupWrite, FailureAfterWritingStartedLeavesNothingBehind)
{
    const std::string input = large_document(7);
    loaded_doc intact = load_text(input), broken = load_text(input);
    ASSERT_TRUE(intact.ok()) << intact.error;
    sheet_layout layout = make_layout(intact.d, nup_options{2, 0, 0, 0});
    // A page the index lacks, on the last sheet: that sheet fails.
    broken.d.pages.back().num = 99999;
    const rlim_t six_mib = 6 << 20;
    struct {
        const char *what;
        const doc &d;
        rlim_t file_size_limit;
        std::string message;
        // Bytes made when the call failed, at least: the buffer holds less
        // than twice its bound, so past that the rest went to the file.
        uint64_t least_made;
    } causes[] = {
        {"a page that cannot be built", broken.d, RLIM_INFINITY,
         "failed to build output (damaged page tree or content)", 2 * file_image::text_bound},
        {"a write refused", intact.d, six_mib, "short write to ", six_mib},
    };
    for (auto &c : causes) {
        for (const file_kind &kind : file_kinds) {
            for (bool replacing : {true, false}) {
                temp_dir dir;
                std::string out = dir.file("out.pdf");
                std::vector<std::string> names;
                if (replacing) {
                    write_file(out, "old contents");
                    names = {"out.pdf"};
                }
                std::string message = in_child({.unnamed_refused = kind.unnamed_refused}, [&] {
                    signal(SIGXFSZ, SIG_IGN);
                    rlimit limit{c.file_size_limit, c.file_size_limit};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return cannot_set_up + "no file size limit";
                    uint64_t made = 0;
                    std::string failure = error_of([&] {
                        output_file file(out.c_str());
                        file_image image(file);
                        try {
                            assemble_into(image, c.d, layout);
                        } catch (const error &) {
                            made = image.size();
                            throw;
                        }
                        image.flush();
                        file.commit();
                    });
                    return made >= c.least_made
                               ? failure
                               : "nothing was written before the failure: " + failure;
                });
                if (not_set_up(message))
                    continue;
                std::string label =
                    std::string(c.what) + ", " + kind.name + (replacing ? ", replacing" : ", new");
                EXPECT_EQ(message, c.file_size_limit == six_mib ? c.message + out : c.message)
                    << label;
                if (replacing) {
                    EXPECT_EQ(read_file(out), "old contents") << label;
                } else {
                    EXPECT_FALSE(fs::exists(out)) << label;
                }
                EXPECT_TRUE(leftovers(dir.path, names).empty()) << label;
            }
        }
    }
}
