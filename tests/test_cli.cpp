// The command-line program, run as a user runs it: arguments in, exit status,
// standard output and error, and the output file out.
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace
{

const std::string sample = BRISEL_SOURCE_DIR "/samples/sample.pdf";

struct run_result {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the program with args; its standard output and error go to files in dir.
run_result run_brisel(const temp_dir &dir, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(BRISEL_PROGRAM));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string out_file = dir.file("stdout.txt");
    std::string err_file = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    run_result r;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, BRISEL_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
}

bool exists(const std::string &path)
{
    return std::ifstream(path).good();
}

// Replaces every {name} in text by its value from the pairs.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>> &vars)
{
    for (const auto &[name, value] : vars)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

struct cli_case {
    std::vector<std::string> args; // {in}, {out}, {dir} are filled in
    int status;
    std::string err; // regular expression the whole of standard error matches
    bool written;    // {out} holds a PDF afterwards
};

const std::string hint = "Usage: brisel \\[OPTIONS\\] INPUT OUTPUT\n"
                         "Try 'brisel --help' for more information.\n";

void run_cases(const std::vector<cli_case> &cases)
{
    for (const cli_case &c : cases) {
        temp_dir dir;
        std::vector<std::pair<std::string, std::string>> vars = {
            {"in", sample}, {"out", dir.file("out.pdf")}, {"dir", dir.path}};
        std::vector<std::string> args;
        std::string shown;
        for (const std::string &a : c.args) {
            args.push_back(expand(a, vars));
            shown += " " + a;
        }
        run_result r = run_brisel(dir, args);
        SCOPED_TRACE("brisel" + shown + "\n" + r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(expand(c.err, vars))));
        if (c.written)
            EXPECT_EQ(read_file(dir.file("out.pdf")).substr(0, 9), "%PDF-1.4\n");
        else
            EXPECT_FALSE(exists(dir.file("out.pdf")));
    }
}

} // namespace

// Every usage error exits with 2 and a hint before any file is read or
// written: the input is a real PDF, yet no output appears.
TEST(Cli, UsageErrorsTouchNoFile)
{
    run_cases({
        {{"-n", "5", "{in}", "{out}"},
         2,
         "brisel: invalid pages per sheet '5' \\(must be 2, 4, 6, 9 or 16\\)\n" + hint,
         false},
        {{"--pages-per-sheet=-4", "{in}", "{out}"},
         2,
         "brisel: invalid pages per sheet '-4'.*\n" + hint,
         false},
        {{"-n", "four", "{in}", "{out}"},
         2,
         "brisel: invalid pages per sheet 'four'.*\n" + hint,
         false},
        {{"-n4x", "{in}", "{out}"}, 2, "brisel: invalid pages per sheet '4x'.*\n" + hint, false},
        {{"{in}", "{out}", "-n"}, 2, "brisel: option requires an argument -- 'n'\n" + hint, false},
        {{"{in}", "{out}", "--paper"},
         2,
         "brisel: option '--paper' requires an argument\n" + hint,
         false},
        {{"--paper", "b5", "{in}", "{out}"},
         2,
         "brisel: invalid paper 'b5' \\(must be a4, letter or a3\\)\n" + hint,
         false},
        {{"--border=-1", "{in}", "{out}"},
         2,
         "brisel: invalid border width '-1' \\(must be a whole number of points, 0 or more\\)\n" +
             hint,
         false},
        {{"--border", "1.5", "{in}", "{out}"},
         2,
         "brisel: invalid border width '1.5'.*\n" + hint,
         false},
        {{"--border", "wide", "{in}", "{out}"},
         2,
         "brisel: invalid border width 'wide'.*\n" + hint,
         false},
        {{"--border", "99999999999", "{in}", "{out}"},
         2,
         "brisel: invalid border width '99999999999'.*\n" + hint,
         false},
        {{"--frobnicate", "{in}", "{out}"},
         2,
         "brisel: unrecognized option '--frobnicate'\n" + hint,
         false},
        {{"-x", "{in}", "{out}"}, 2, "brisel: invalid option -- 'x'\n" + hint, false},
        {{"--rtl=yes", "{in}", "{out}"},
         2,
         "brisel: option '--rtl' doesn't allow an argument\n" + hint,
         false},
        {{"--pa", "a4", "{in}", "{out}"},
         2,
         "brisel: option '--pa' is ambiguous.*\n" + hint,
         false},
        {{}, 2, "brisel: missing INPUT and OUTPUT\n" + hint, false},
        {{"{in}"}, 2, "brisel: missing OUTPUT after '{in}'\n" + hint, false},
        {{"{in}", "{out}", "{dir}/more.pdf"},
         2,
         "brisel: extra operand '{dir}/more.pdf'\n" + hint,
         false},
        {{"-", "{out}"},
         2,
         "brisel: '-' is not accepted as a path \\(standard input and output are not "
         "supported\\)\n" +
             hint,
         false},
        {{"{in}", "-"}, 2, "brisel: '-' is not accepted as a path.*\n" + hint, false},
        // The options are checked before the input is looked at.
        {{"-n", "3", "{dir}/missing.pdf", "{out}"},
         2,
         "brisel: invalid pages per sheet '3'.*\n" + hint,
         false},
    });
}

// Failures of the library end with its message after "brisel: " and exit 1.
TEST(Cli, LibraryFailuresCarryTheLibrarysMessage)
{
    temp_dir dir;
    write_file(dir.file("text.pdf"), "no PDF here\n");
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing.pdf"), "brisel: cannot open " + dir.file("missing.pdf") + "\n"},
        {dir.file("text.pdf"),
         "brisel: no PDF objects found \xE2\x80\x94 not a PDF: " + dir.file("text.pdf") + "\n"},
        // After "--" a name that starts with a dash is a file.
        {"-q", "brisel: cannot open -q\n"},
    };
    for (const auto &[in, message] : cases) {
        std::vector<std::string> args = {"--", in, dir.file("out.pdf")};
        run_result r = run_brisel(dir, args);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir.file("out.pdf")));
    }
    // -q silences the summary, not the reason for a failure.
    run_result quiet = run_brisel(dir, {"-q", dir.file("missing.pdf"), dir.file("out.pdf")});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "brisel: cannot open " + dir.file("missing.pdf") + "\n");
}

TEST(Cli, VersionAndHelpGoToStandardOutput)
{
    temp_dir dir;
    run_result version = run_brisel(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brisel " BRISEL_VERSION "\n");
    EXPECT_EQ(version.err, "");

    for (const char *flag : {"-h", "--help"}) {
        run_result help = run_brisel(dir, {flag, "ignored.pdf"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        std::istringstream lines(help.out);
        int count = 0;
        for (std::string line; std::getline(lines, line); count++)
            EXPECT_LE(line.size(), 80u) << line;
        EXPECT_LE(count, 24) << "one screen";
        for (const char *option :
             {"-n, --pages-per-sheet=N", "--rtl", "--paper=SIZE", "--border=WIDTH", "-q, --quiet",
              "-v, --verbose", "-h, --help", "--version", "(default 4)", "(default left-to-right)",
              "(default: the size of", "default 0, no frame"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

// The manual page documents every option that --help lists.
TEST(Cli, ManualPageNamesEveryOption)
{
    std::string page = read_file(BRISEL_SOURCE_DIR "/man/brisel.1.in");
    for (const char *option :
         {"\\-n ", "\\-\\-pages\\-per\\-sheet", "\\-\\-rtl", "\\-\\-paper", "\\-\\-border", "\\-q ",
          "\\-\\-quiet", "\\-v ", "\\-\\-verbose", "\\-h ", "\\-\\-help", "\\-\\-version"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
}

TEST(Cli, RunsTheJob)
{
    const std::string summary = "brisel: 6 pages -> 2 sheets \\(4-up, 612 x 792 pt\\) in "
                                "[0-9]+\\.[0-9][0-9] s\n";
    run_cases({
        {{"{in}", "{out}"}, 0, summary, true},
        {{"{in}", "--pages-per-sheet", "2", "{out}"}, 0, "brisel: 6 pages -> 3 sheets .*\n", true},
        {{"-n9", "--paper=A3", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 1 sheet \\(9-up, 841.89 x 1190.55 pt\\) .*\n",
         true},
        {{"-q", "{in}", "{out}"}, 0, "", true},
        {{"-v", "--rtl", "--border=1", "{in}", "{out}"},
         0,
         "brisel: .*sample.pdf: 6 pages, [0-9]+ objects\n"
         "brisel: {out}: 2 x 2 grid, first page's size, rows right-to-left, border 1 pt\n" +
             summary,
         true},
        {{"-qv", "{in}", "{out}"}, 0, "brisel: .*\nbrisel: .*\n" + summary, true},
        {{"-vq", "{in}", "{out}"}, 0, "", true},
        {{"{in}", "{dir}/no/such/dir/out.pdf"},
         1,
         "brisel: cannot write {dir}/no/such/dir/out.pdf\n",
         false},
    });
}

// No exported function takes a paper size and a border together; the
// program does, and the sheets show both.
TEST(Cli, PaperWithBorder)
{
    temp_dir dir;
    run_result r = run_brisel(
        dir, {"--paper", "a4", "--border", "2", "-n", "2", "--rtl", sample, dir.file("out.pdf")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("brisel: 6 pages -> 3 sheets \\(2-up, "
                                                   "595.28 x 841.89 pt\\) in .* s\n")))
        << r.err;
    std::string pdf = read_file(dir.file("out.pdf"));
    EXPECT_NE(pdf.find("/MediaBox [0 0 595.2800 841.8900]"), std::string::npos);
    EXPECT_NE(pdf.find("0 0 0 RG 2 w\n"), std::string::npos);
    // Right-to-left: the sheet's first page, form /F0, is placed in the right
    // half: "q s 0 0 s tx ty cm /F0 Do Q" with tx half the sheet's width.
    size_t placed = pdf.find(" cm /F0 Do Q\n");
    ASSERT_NE(placed, std::string::npos);
    std::istringstream line(pdf.substr(pdf.rfind('\n', placed) + 1));
    std::string op, scale, zero, zero2, scale2, tx;
    line >> op >> scale >> zero >> zero2 >> scale2 >> tx;
    EXPECT_EQ(op, "q");
    EXPECT_EQ(tx, "297.6400");
}
