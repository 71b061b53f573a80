// SPDX-License-Identifier: Apache-2.0
// The command-line program, run as a user runs it: arguments in, exit status,
// standard output and error, and the output file out.
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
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

// The environment the program runs in: this process's, with the changes
// of set ("NAME=value" sets NAME, "NAME" unsets it). The paper is Letter
// unless a test says otherwise, whatever the machine's.
std::vector<std::string> environment(const std::vector<std::string> &set)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.push_back(*e);
    std::vector<std::string> changes = {"PAPERSIZE=letter"};
    changes.insert(changes.end(), set.begin(), set.end());
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string &e) { return e.starts_with(name + "="); });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// Runs the program with args; its standard output and error go to files in
// dir, its standard input reads input.
run_result run_brisel(const temp_dir &dir, const std::vector<std::string> &args,
                      const std::string &input = "", const std::vector<std::string> &env = {})
{
    std::vector<std::string> env_strings = environment(env);
    std::vector<char *> envp;
    for (std::string &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(BRISEL_PROGRAM));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string out_file = dir.file("stdout.txt");
    std::string err_file = dir.file("stderr.txt");
    std::string in_file = dir.file("stdin.txt");
    write_file(in_file, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    run_result r;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, BRISEL_PROGRAM, &actions, nullptr, argv.data(), envp.data());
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

// text matches pattern, where * stands for any run of bytes.
bool matches(const std::string &pattern, const std::string &text)
{
    size_t star = pattern.find('*');
    if (star == std::string::npos)
        return pattern == text;
    if (text.compare(0, star, pattern, 0, star) != 0)
        return false;
    std::string rest = pattern.substr(star + 1);
    for (size_t at = star; at <= text.size(); at++)
        if (matches(rest, text.substr(at)))
            return true;
    return false;
}

struct cli_case {
    std::vector<std::string> args; // {in}, {out}, {dir} are filled in
    int status;
    std::string err; // the whole of standard error, * for any run of bytes
    bool written;    // {out} holds a PDF afterwards
};

const std::string hint = "Usage: brisel [OPTIONS] INPUT... OUTPUT\n"
                         "  or:  brisel [OPTIONS] --output-dir=DIR INPUT...\n"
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
        EXPECT_TRUE(matches(expand(c.err, vars), r.err));
        if (c.written)
            EXPECT_EQ(read_file(dir.file("out.pdf")).substr(0, 9), "%PDF-1.5\n");
        else
            EXPECT_FALSE(exists(dir.file("out.pdf")));
    }
}

// The numbers after "q" in the placement of form /F<cell> on the output's
// sheets, the first one found: scale and translation.
std::vector<double> placement(const std::string &pdf, int cell)
{
    size_t placed = pdf.find(" cm /F" + std::to_string(cell) + " Do Q\n");
    if (placed == std::string::npos)
        return {};
    std::istringstream line(pdf.substr(pdf.rfind('\n', placed) + 1));
    std::string op;
    std::vector<double> v(6);
    line >> op >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
    return v;
}

} // namespace

// Every usage error exits with 2 and a hint before any file is read or
// written: the input is a real PDF, yet no output appears.
TEST(Cli, UsageErrorsTouchNoFile)
{
    run_cases({
        {{"-n", "5", "{in}", "{out}"},
         2,
         "brisel: -n: '5' is not a number of pages per sheet (it takes 2, 3, 4, 6, 8, 9, 12 or "
         "16)\n" +
             hint,
         false},
        {{"-n", "0", "{in}", "{out}"}, 2, "brisel: -n: '0' is not a number*\n" + hint, false},
        {{"-n", "258", "{in}", "{out}"}, 2, "brisel: -n: '258' is not a number*\n" + hint, false},
        {{"--pages-per-sheet=-4", "{in}", "{out}"},
         2,
         "brisel: --pages-per-sheet: '-4' is not a number of pages per sheet*\n" + hint,
         false},
        {{"--pages-per=four", "{in}", "{out}"},
         2,
         "brisel: --pages-per: 'four' is not a number of pages per sheet*\n" + hint,
         false},
        {{"-qn4x", "{in}", "{out}"}, 2, "brisel: -n: '4x' is not a number*\n" + hint, false},
        {{"{in}", "{out}", "-n"}, 2, "brisel: option requires an argument -- 'n'\n" + hint, false},
        {{"--grid=3", "{in}", "{out}"},
         2,
         "brisel: --grid: '3' is not a grid (it takes COLUMNSxROWS, 1 to 16 each, such as 3x2)\n" +
             hint,
         false},
        {{"--grid", "17x1", "{in}", "{out}"},
         2,
         "brisel: --grid: '17x1' is not a grid*\n" + hint,
         false},
        {{"-n", "4", "--grid=3x3", "{in}", "{out}"},
         2,
         "brisel: -n 4 and --grid 3x3 disagree: give one of them\n" + hint,
         false},
        {{"--orientation=sideways", "{in}", "{out}"},
         2,
         "brisel: --orientation: 'sideways' is not an orientation (it takes auto, portrait or "
         "landscape)\n" +
             hint,
         false},
        {{"--order=diagonal", "{in}", "{out}"},
         2,
         "brisel: --order: 'diagonal' is not an order (it takes rows or columns)\n" + hint,
         false},
        {{"--paper", "b9", "{in}", "{out}"},
         2,
         "brisel: --paper: 'b9' is not accepted (it takes A6 to A0, B5 to B3, Letter, Legal, "
         "Tabloid, Ledger, Executive (also spelt a4paper), WIDTHxHEIGHT*or first for the first "
         "page's size)\n" +
             hint,
         false},
        {{"--margin=1furlong", "{in}", "{out}"},
         2,
         "brisel: --margin: '1furlong' is not accepted (it takes a number of 0 or more with an "
         "optional unit pt, mm, cm or in*)\n" +
             hint,
         false},
        // The shell split the length from its unit: "cm" is no input.
        {{"--margin=1", "cm", "{in}", "{out}"},
         2,
         "brisel: --margin: no space inside a length: write the unit next to the number, such as "
         "1cm\n" +
             hint,
         false},
        {{"--gutter", "2", "mm", "{in}", "{out}"},
         2,
         "brisel: --gutter: no space inside a length*\n" + hint,
         false},
        {{"--booklet", "--creep=1", "mm", "{in}", "{out}"},
         2,
         "brisel: --creep: no space inside a length*\n" + hint,
         false},
        {{"--border=-1", "{in}", "{out}"},
         2,
         "brisel: --border: '-1' is not accepted (it takes a number of 0 or more*\n" + hint,
         false},
        {{"--pages=1-x", "{in}", "{out}"},
         2,
         "brisel: --pages: '1-x' is not accepted (it takes pages and ranges separated by "
         "commas*\n" +
             hint,
         false},
        {{"--pages=", "{in}", "{out}"},
         2,
         "brisel: --pages: '' is not accepted (it takes pages and ranges separated by commas*\n" +
             hint,
         false},
        {{"-j", "0", "--output-dir={dir}", "{in}"},
         2,
         "brisel: -j: '0' is not a number of jobs (it takes a whole number of 1 or more)\n" + hint,
         false},
        {{"-j", "2", "{in}", "{out}"},
         2,
         "brisel: -j runs the inputs of --output-dir at once: give --output-dir\n" + hint,
         false},
        {{"-o", "{out}", "--output-dir={dir}", "{in}"},
         2,
         "brisel: -o and --output-dir exclude one another*\n" + hint,
         false},
        {{"--output-dir={dir}", "{in}", "{in}"},
         2,
         "brisel: --output-dir: two inputs have the file name 'sample.pdf'\n" + hint,
         false},
        {{"--output-dir={dir}", "-"},
         2,
         "brisel: --output-dir: '-' (standard input) has no file name to write under\n" + hint,
         false},
        {{"-", "-", "{out}"},
         2,
         "brisel: '-' (standard input) is given more than once\n" + hint,
         false},
        {{"--password-file=-", "-", "{out}"},
         2,
         "brisel: --password-file=- and INPUT '-' both read standard input\n" + hint,
         false},
        {{"--output-dir={dir}"}, 2, "brisel: missing INPUT\n" + hint, false},
        {{"-o", "{out}"}, 2, "brisel: missing INPUT\n" + hint, false},
        {{"--frobnicate", "{in}", "{out}"},
         2,
         "brisel: unrecognized option '--frobnicate'\n" + hint,
         false},
        {{"-x", "{in}", "{out}"}, 2, "brisel: invalid option -- 'x'\n" + hint, false},
        {{"--rtl=yes", "{in}", "{out}"},
         2,
         "brisel: option '--rtl' doesn't allow an argument\n" + hint,
         false},
        {{}, 2, "brisel: missing INPUT and OUTPUT\n" + hint, false},
        {{"{in}"}, 2, "brisel: missing OUTPUT after '{in}'\n" + hint, false},
    });
}

// A booklet has its own grid, orientation and order: a setting it would
// ignore is refused, named as typed; right to left it honours.
TEST(Cli, BookletRefusesWhatItWouldIgnore)
{
    const std::string refused = "brisel: --booklet places two pages on each side of a landscape "
                                "sheet in an order of its own: it takes no ";
    run_cases({
        {{"--booklet", "-n", "2", "{in}", "{out}"}, 2, refused + "-n\n" + hint, false},
        {{"--booklet", "--grid=2x1", "{in}", "{out}"}, 2, refused + "--grid\n" + hint, false},
        {{"--landscape", "--booklet", "{in}", "{out}"}, 2, refused + "--landscape\n" + hint, false},
        {{"--booklet", "--port", "{in}", "{out}"}, 2, refused + "--port\n" + hint, false},
        {{"--booklet", "--orientation=auto", "{in}", "{out}"},
         2,
         refused + "--orientation\n" + hint,
         false},
        {{"--booklet", "--order=rows", "{in}", "{out}"}, 2, refused + "--order\n" + hint, false},
        {{"--booklet", "--bottom-up", "{in}", "{out}"}, 2, refused + "--bottom-up\n" + hint, false},
        {{"-q", "--booklet", "--rtl", "{in}", "{out}"}, 0, "", true},
    });
}

// Failures of the library end with its message after "brisel: " and exit 1.
TEST(Cli, LibraryFailuresCarryTheLibrarysMessage)
{
    temp_dir dir;
    write_file(dir.file("text.pdf"), "no PDF here\n");
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--", dir.file("missing.pdf")},
         "brisel: cannot open " + dir.file("missing.pdf") + ": No such file or directory\n"},
        {{dir.file("text.pdf/in.pdf")},
         "brisel: cannot open " + dir.file("text.pdf/in.pdf") + ": Not a directory\n"},
        {{""}, "brisel: the input path is empty\n"},
        {{"--", dir.file("text.pdf")},
         "brisel: no PDF objects found \xE2\x80\x94 not a PDF: " + dir.file("text.pdf") + "\n"},
        // After "--" a name that starts with a dash is a file.
        {{"--", "-q"}, "brisel: cannot open -q: No such file or directory\n"},
        // A page the document lacks is a fault of the input, not of the usage.
        {{"--pages=7", sample},
         "brisel: --pages: page 7 does not exist (the document has 6 pages)\n"},
        // A frame that would cover the cells whole.
        {{"--border=1000", sample},
         "brisel: border must be narrower than the cells, 306 pt here (got 1000)\n"},
    };
    for (const auto &[args, message] : cases) {
        std::vector<std::string> all = args;
        all.push_back(dir.file("out.pdf"));
        run_result r = run_brisel(dir, all);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir.file("out.pdf")));
    }
    // -q silences the summary, not the reason for a failure.
    run_result quiet = run_brisel(dir, {"-q", dir.file("missing.pdf"), dir.file("out.pdf")});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err,
              "brisel: cannot open " + dir.file("missing.pdf") + ": No such file or directory\n");
}

// What a call repaired or left out is printed with -v, and only then.
TEST(Cli, VerboseTellsTheWarnings)
{
    temp_dir dir;
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 200 200]"});
    b.stream(4, "<< /Type /ObjStm /N 1 /First 4 /Filter /JBIG2Decode >>", "9 0 (unread)");
    write_file(dir.file("in.pdf"), b.build());
    const std::string warning =
        "brisel: warning: object stream 4 left out: its filters are not supported\n";
    for (bool verbose : {false, true}) {
        std::vector<std::string> args = {dir.file("in.pdf"), dir.file("out.pdf")};
        if (verbose)
            args.insert(args.begin(), "-v");
        run_result r = run_brisel(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(warning) != std::string::npos, verbose) << r.err;
        EXPECT_EQ(r.err.find("warning"), r.err.rfind("warning")) << "one warning: " << r.err;
    }
}

// An encrypted input opens with its password, given on the command line,
// in a file or on standard input; without it the program says what is
// missing.
TEST(Cli, PasswordsOpenEncryptedInput)
{
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf is not installed";
    temp_dir dir;
    std::string in = dir.file("locked.pdf"), out = dir.file("out.pdf");
    ASSERT_EQ(std::system(
                  ("qpdf --encrypt secret owner 256 -- '" + std::string(sample) + "' '" + in + "'")
                      .c_str()),
              0);
    const std::string password_hint =
        "brisel: give the password with --password=PW or --password-file=FILE\n";
    write_file(dir.file("pw.txt"), "secret\n");
    write_file(dir.file("crlf.txt"), "secret\r\nnext line\n");
    struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {{in, out},
         "",
         1,
         "brisel: encrypted PDF: a password is needed to open " + in + "\n" + password_hint},
        {{"--password=wrong", in, out},
         "",
         1,
         "brisel: encrypted PDF: the password does not open " + in + "\n" + password_hint},
        {{"-q", "--password=secret", in, out}, "", 0, ""},
        {{"-q", "--password=owner", in, out}, "", 0, ""},
        {{"-q", "--password-file", dir.file("pw.txt"), in, out}, "", 0, ""},
        {{"-q", "--password-file", dir.file("crlf.txt"), in, out}, "", 0, ""},
        {{"-q", "--password-file=-", in, out}, "secret", 0, ""},
        {{"--password-file", dir.file("none.txt"), in, out},
         "",
         1,
         "brisel: cannot read the password from " + dir.file("none.txt") +
             ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        std::remove(out.c_str());
        run_result r = run_brisel(dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(exists(out), c.status == 0);
    }
}

const char *const every_option[] = {
    "--pages-per-sheet", "--grid",       "--orientation",   "--portrait",    "--landscape",
    "--order",           "--rtl",        "--bottom-up",     "--paper",       "--margin",
    "--gutter",          "--border",     "--pages",         "--booklet",     "--uncompressed",
    "--no-annotations",  "--print-view", "--no-links",      "--no-outlines", "--password",
    "--password-file",   "--quiet",      "--verbose",       "--help",        "--version",
    "--output",          "--output-dir", "--jobs",          "--signature",   "--duplex",
    "--creep",           "--marks",      "--rotate-to-fit", "--scale",
};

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
        std::string last;
        for (std::string line; std::getline(lines, line); count++) {
            EXPECT_LE(line.size(), 80u) << line;
            last = line;
        }
        EXPECT_LE(count, 24) << "one screen";
        for (const char *option : every_option)
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        EXPECT_NE(last.find("Report bugs"), std::string::npos) << "ends with where to report";
    }
}

// The manual page documents every option that --help lists.
TEST(Cli, ManualPageNamesEveryOption)
{
    std::string page = read_file(BRISEL_SOURCE_DIR "/man/brisel.1.in");
    for (std::string option : every_option) {
        std::string escaped;
        for (char c : option)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << option;
    }
}

TEST(Cli, RunsTheJob)
{
    const std::string summary = "brisel: 6 pages -> 2 sheets (4-up, Letter) in *.* s\n";
    run_cases({
        {{"{in}", "{out}"}, 0, summary, true},
        // Two pages of a portrait document side by side on a landscape sheet.
        {{"{in}", "--pages-per-sheet", "2", "{out}"},
         0,
         "brisel: 6 pages -> 3 sheets (2-up, Letter) in * s\n",
         true},
        {{"-n9", "--paper=A3", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 1 sheet (9-up, A3) in * s\n",
         true},
        {{"--grid=3x1", "--landscape", "--pages=z-1,1", "{in}", "{out}"},
         0,
         "brisel: 7 pages -> 3 sheets (3-up, Letter) in * s\n",
         true},
        {{"--booklet", "--paper=a4", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 2 sheets, 4 sides (booklet, A4) in * s\n",
         true},
        {{"-q", "{in}", "{out}"}, 0, "", true},
        {{"-v", "--rtl", "--border=1", "{in}", "{out}"},
         0,
         "brisel: {out}: 2 x 2 grid, rows first, right to left, top to bottom, margin 0, "
         "gutter 0, border 1\n" +
             summary,
         true},
        {{"-qv", "{in}", "{out}"}, 0, "brisel: *\n" + summary, true},
        {{"-vq", "{in}", "{out}"}, 0, "", true},
        {{"{in}", "{dir}/no/such/dir/out.pdf"},
         1,
         "brisel: cannot write {dir}/no/such/dir/out.pdf: No such file or directory\n",
         false},
    });
}

// The settings for print: each a usage error when bad or when a booklet
// would ignore the setting beside it; the summary counts sheets and sides
// where they differ.
TEST(Cli, ImpositionSettings)
{
    run_cases({
        {{"--signature=6", "{in}", "{out}"},
         2,
         "brisel: --signature: '6' is not a signature (it takes a multiple of 4 from 4 to 256)\n" +
             hint,
         false},
        {{"--signature=260", "{in}", "{out}"},
         2,
         "brisel: --signature: '260' is not*\n" + hint,
         false},
        {{"--signature=0", "{in}", "{out}"}, 2, "brisel: --signature: '0' is not*\n" + hint, false},
        {{"--signature=eight", "{in}", "{out}"},
         2,
         "brisel: --signature: 'eight' is not*\n" + hint,
         false},
        {{"--duplex=sideways", "{in}", "{out}"},
         2,
         "brisel: --duplex: 'sideways' is not a duplex edge (it takes long or short)\n" + hint,
         false},
        {{"--booklet", "--creep=-1", "{in}", "{out}"},
         2,
         "brisel: --creep: '-1' is not accepted (it takes a number of 0 or more*\n" + hint,
         false},
        {{"--booklet", "--creep=wide", "{in}", "{out}"},
         2,
         "brisel: --creep: 'wide' is not accepted*\n" + hint,
         false},
        {{"--creep=2mm", "{in}", "{out}"},
         2,
         "brisel: --creep moves the pages of a booklet toward its fold: give --booklet or "
         "--signature\n" +
             hint,
         false},
        // A creep of 0 moves nothing, and is no error without a booklet.
        {{"--creep=0", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 2 sheets (4-up, Letter) in * s\n",
         true},
        {{"--creep=0mm", "-n", "2", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 3 sheets (2-up, Letter) in * s\n",
         true},
        {{"--scale=huge", "{in}", "{out}"},
         2,
         "brisel: --scale: 'huge' is not a scale (it takes fit or actual)\n" + hint,
         false},
        {{"--booklet", "--order=rows", "{in}", "{out}"},
         2,
         "brisel: --booklet places two pages*it takes no --order\n" + hint,
         false},
        {{"--signature=8", "--order=columns", "{in}", "{out}"},
         2,
         "brisel: --signature places two pages*it takes no --order\n" + hint,
         false},
        {{"--booklet", "--bottom-up", "{in}", "{out}"},
         2,
         "brisel: --booklet places*it takes no --bottom-up\n" + hint,
         false},
        {{"--signature=8", "--grid=2x1", "{in}", "{out}"},
         2,
         "brisel: --signature places*it takes no --grid\n" + hint,
         false},
        {{"--signature=8", "-n", "2", "{in}", "{out}"},
         2,
         "brisel: --signature places*it takes no -n\n" + hint,
         false},
        {{"--booklet", "--landscape", "{in}", "{out}"},
         2,
         "brisel: --booklet places*it takes no --landscape\n" + hint,
         false},
        {{"--signature=4", "--portrait", "{in}", "{out}"},
         2,
         "brisel: --signature places*it takes no --portrait\n" + hint,
         false},
        {{"--pages=1,{},_,2", "{in}", "{out}"},
         0,
         "brisel: 2 pages -> 1 sheet (4-up, Letter) in * s\n",
         true},
        {{"--signature=4", "--paper=A4", "--creep=1mm", "--duplex=long", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 2 sheets, 4 sides (booklet, A4) in * s\n",
         true},
        {{"--booklet", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 2 sheets, 4 sides (booklet, Letter) in * s\n",
         true},
        {{"--duplex=short", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 1 sheet, 2 sides (4-up, Letter) in * s\n",
         true},
        {{"-v", "--scale=actual", "--paper=A4", "{in}", "{out}"},
         0,
         "brisel: {out}: 2 x 2 grid*\nbrisel: {out}: 6 pages larger than their cells, shrunk to "
         "fit\nbrisel: 6 pages -> 2 sheets (4-up, A4) in * s\n",
         true},
        {{"-v", "--scale=actual", "--paper=Tabloid", "-n2", "{in}", "{out}"},
         0,
         "brisel: {out}: 2 x 1 grid*\nbrisel: 6 pages -> 3 sheets (2-up, Tabloid) in * s\n",
         true},
        {{"--marks", "--rotate-to-fit", "--scale=actual", "--paper=A3", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 2 sheets (4-up, A3) in * s\n",
         true},
    });
}

// A paper, a frame and an order given together reach the sheets.
TEST(Cli, SettingsReachTheSheets)
{
    temp_dir dir;
    run_result r = run_brisel(dir, {"--paper", "a4", "--border", "2", "-n", "2", "--portrait",
                                    "--rtl", sample, dir.file("out.pdf")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string pdf = read_file(dir.file("out.pdf"));
    EXPECT_NE(pdf.find("/MediaBox [0 0 595.2800 841.8900]"), std::string::npos);
    EXPECT_NE(pdf.find("0 0 0 RG 2 w\n"), std::string::npos);
    // Two pages one above the other on a portrait sheet: the first, form
    // /F0, in the upper half.
    std::vector<double> first = placement(pdf, 0), second = placement(pdf, 1);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_GT(first[5], 841.89 / 2 - 1);
    EXPECT_LT(second[5], 841.89 / 2);
}

TEST(Cli, AnnotationsLinksAndOutlinesLeftOutByTheirFlags)
{
    // The first page links to the second and has a stamp printed but not
    // shown on screen (NoView, Print); the outline leads to the second page.
    std::string pdf =
        pdf_builder()
            .obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>")
            .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>")
            .obj(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 8 0 R] >>")
            .obj(4, "<< /Type /Page /Parent 2 0 R >>")
            .obj(5, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest [4 0 R /Fit] >>")
            .obj(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>")
            .obj(7, "<< /Title (Second) /Parent 6 0 R /Dest [4 0 R /Fit] >>")
            .obj(8, "<< /Type /Annot /Subtype /Stamp /Rect [0 0 20 20] /F 36 /AP << /N 9 0 R >> >>")
            .stream(9, "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] >>", "0 0 m S")
            .build();
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    const std::string link = "/Subtype /Link", outline = "/Title (Second)", drawn = "/A0 Do";
    struct {
        std::vector<std::string> flags;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{}, {link, outline}, {drawn}},
        {{"--print-view"}, {link, outline, drawn}, {}},
        {{"--no-links"}, {outline}, {link}},
        {{"--no-outlines"}, {link}, {"/Outlines"}},
        {{"--print-view", "--no-annotations"}, {link, outline}, {drawn}},
        {{"--no-links", "--no-outlines"}, {}, {link, "/Outlines"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.flags;
        for (std::string a : {"-n", "2", "--uncompressed"})
            args.push_back(a);
        args.push_back(dir.file("in.pdf"));
        args.push_back(dir.file("out.pdf"));
        run_result r = run_brisel(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = with_object_streams_expanded(read_file(dir.file("out.pdf")));
        for (const std::string &text : c.present)
            EXPECT_NE(out.find(text), std::string::npos) << text;
        for (const std::string &text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
}

// The sheet the summary reports: its paper's name, or its size.
std::string sheet_size(const run_result &r)
{
    size_t open = r.err.find("-up, "), close = r.err.find(") in ");
    return open == std::string::npos || close == std::string::npos
               ? r.err
               : r.err.substr(open + 5, close - open - 5);
}

// Without --paper the sheets take the system's paper: PAPERSIZE, else
// /etc/papersize, else the paper of the locale's data (LC_PAPER), else A4.
TEST(Cli, SystemPaperByDefault)
{
    temp_dir dir;
    struct {
        std::vector<std::string> args, env;
        std::string size;
    } cases[] = {
        {{}, {"PAPERSIZE=a4"}, "A4"},
        {{}, {"PAPERSIZE=Letter"}, "Letter"},
        {{}, {"PAPERSIZE=a3paper"}, "A3"},
        {{}, {"PAPERSIZE=100x200mm"}, "283.46 x 566.93 pt"},
        {{"--paper=A5"}, {"PAPERSIZE=a4"}, "A5"},
        // The first page's size, as the library's default.
        {{"--paper=first"}, {"PAPERSIZE=a4"}, "Letter"},
        {{"-n", "16", "--paper=first"}, {"PAPERSIZE=a4"}, "Letter"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(sample);
        args.push_back(dir.file("out.pdf"));
        run_result r = run_brisel(dir, args, "", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sheet_size(r), c.size) << c.env[0] << (c.args.empty() ? "" : " " + c.args[0]);
    }
    run_result bad = run_brisel(dir, {sample, dir.file("out.pdf")}, "", {"PAPERSIZE=b9"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(
        matches("brisel: PAPERSIZE: 'b9' is not accepted*; or give --paper\n" + hint, bad.err))
        << bad.err;

    // The locale decides only where neither PAPERSIZE nor /etc/papersize
    // does: its paper as the C library's locale data give it, the locales
    // compiled here so that the machine's own do not matter.
    if (exists("/etc/papersize"))
        GTEST_SKIP() << "/etc/papersize decides the paper on this machine";
    if (std::system("command -v localedef >/dev/null 2>&1") != 0 ||
        !exists("/usr/share/i18n/locales/en_US"))
        GTEST_SKIP() << "localedef or the locales' sources are missing (Debian: locales)";
    for (const char *locale : {"en_US", "fr_CA", "de_DE"}) {
        std::string command = std::string("localedef -i ") + locale + " -f UTF-8 '" +
                              dir.file(std::string(locale) + ".UTF-8") + "' >/dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str()); // warnings give 1
        ASSERT_TRUE(exists(dir.file(std::string(locale) + ".UTF-8"))) << command;
    }
    const std::string locpath = "LOCPATH=" + dir.file("");
    // glibc's newlocale keeps the list it makes of LOCPATH, which the leak
    // checker of the sanitizers' build would report as the program's.
    write_file(dir.file("lsan.supp"), "leak:__argz_add_sep\n");
    const std::string suppressions = "LSAN_OPTIONS=suppressions=" + dir.file("lsan.supp");
    struct {
        std::vector<std::string> env;
        std::string size;
    } locales[] = {
        {{"LC_ALL", "LC_PAPER", "LANG=en_US.UTF-8"}, "Letter"},
        {{"LC_ALL", "LC_PAPER=fr_CA.UTF-8", "LANG=de_DE.UTF-8"}, "Letter"},
        {{"LC_ALL", "LC_PAPER=de_DE.UTF-8", "LANG=en_US.UTF-8"}, "A4"},
        {{"LC_ALL=de_DE.UTF-8", "LC_PAPER=en_US.UTF-8", "LANG=en_US.UTF-8"}, "A4"},
        // A locale the machine lacks, and none.
        {{"LC_ALL", "LC_PAPER", "LANG=en_CA.UTF-8"}, "A4"},
        {{"LC_ALL", "LC_PAPER", "LANG=C.UTF-8"}, "A4"},
        {{"LC_ALL", "LC_PAPER", "LANG"}, "A4"},
    };
    for (const auto &l : locales) {
        std::vector<std::string> env = {"PAPERSIZE", locpath, suppressions};
        env.insert(env.end(), l.env.begin(), l.env.end());
        run_result r = run_brisel(dir, {sample, dir.file("out.pdf")}, "", env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sheet_size(r), l.size) << l.env[0] << " " << l.env[1] << " " << l.env[2];
    }
}

// '-' reads the input from standard input (not seekable, whole) and writes
// the output to standard output once the n-up has succeeded; /dev/stdin
// is a path like any other.
TEST(Cli, PipesBothWays)
{
    temp_dir dir;
    std::string pdf = read_file(sample), out = dir.file("out.pdf");
    std::string expected;
    {
        run_result r = run_brisel(dir, {"-q", sample, out});
        ASSERT_EQ(r.status, 0) << r.err;
        expected = read_file(out);
        std::remove(out.c_str());
    }
    struct {
        std::vector<std::string> args;
        std::string input;
        bool to_stdout;
    } cases[] = {
        {{"-q", "-", out}, pdf, false},      {{"-q", "/dev/stdin", out}, pdf, false},
        {{"-q", sample, "-"}, "", true},     {{"-q", "-", "-"}, pdf, true},
        {{"-q", "-o", "-", "-"}, pdf, true},
    };
    for (const auto &c : cases) {
        run_result r = run_brisel(dir, c.args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.to_stdout) {
            EXPECT_EQ(r.out, expected) << c.args[1] << " " << c.args[2];
            EXPECT_FALSE(exists(out));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(out), expected) << c.args[1];
            std::remove(out.c_str());
        }
    }
    // Larger than a pipe holds, and a failure that writes nothing to
    // standard output.
    std::string big = simple_pdf(2000);
    run_result large = run_brisel(dir, {"-q", "-", "-"}, big);
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(large.out.substr(0, 5), "%PDF-");
    EXPECT_GT(large.out.size(), 65536u);
    for (const std::string &input : {std::string("no PDF here\n"), std::string()}) {
        run_result failed = run_brisel(dir, {"-", "-"}, input);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, "");
        EXPECT_TRUE(matches("brisel: standard input: *\n", failed.err)) << failed.err;
    }
    run_result missing = run_brisel(dir, {dir.file("none.pdf"), "-"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "brisel: cannot open " + dir.file("none.pdf") + ": No such file or directory\n");
}

namespace
{

// A two-page document whose first page links to its second and whose
// outline has one item leading there; its pages draw `name`1 and `name`2.
std::string linked_pdf(const std::string &name, const std::string &info)
{
    pdf_builder b;
    if (!info.empty())
        b.trailer_extra += " /Info 9 0 R";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] "
                "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                ">> >> >> >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] /Contents 10 0 R >>")
        .obj(4, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>")
        .obj(5, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest [4 0 R /Fit] >>")
        .obj(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>")
        .obj(7, "<< /Title (" + name + " second) /Parent 6 0 R /Dest [4 0 R /Fit] >>")
        .stream(10, "<<>>", "BT /F1 24 Tf 20 100 Td (" + name + "1) Tj ET")
        .stream(11, "<<>>", "BT /F1 24 Tf 20 100 Td (" + name + "2) Tj ET");
    if (!info.empty())
        b.obj(9, "<< /Title (" + info + ") >>");
    return b.build();
}

} // namespace

// Several inputs make one document: their pages in order, each input's
// links leading to its own pages, an outline item for each input (its
// /Title, else its file name) above its own outline.
TEST(Cli, SeveralInputsMakeOneDocument)
{
    temp_dir dir;
    write_file(dir.file("a.pdf"), linked_pdf("Alpha", "Title of A"));
    write_file(dir.file("b.pdf"), linked_pdf("Beta", ""));
    std::string out = dir.file("out.pdf");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir.file("a.pdf"), dir.file("b.pdf"), out},
          std::vector<std::string>{"-o", out, dir.file("a.pdf"), dir.file("b.pdf")}}) {
        std::vector<std::string> all = {"--grid=1x1", "--uncompressed", "--paper=first"};
        all.insert(all.end(), args.begin(), args.end());
        run_result r = run_brisel(dir, all);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(matches("brisel: 4 pages -> 4 sheets (1-up, 200 x 200 pt) in * s\n", r.err))
            << r.err;
        std::string pdf = with_object_streams_expanded(read_file(out));
        // Sheets are objects 3, 6, 9 and 12: each link leads to the next.
        EXPECT_NE(pdf.find("/Dest [6 0 R"), std::string::npos);
        EXPECT_NE(pdf.find("/Dest [12 0 R"), std::string::npos);
        for (const char *title : {"/Title (Title of A)", "/Title (b.pdf)", "/Title (Alpha second)",
                                  "/Title (Beta second)"})
            EXPECT_NE(pdf.find(title), std::string::npos) << title;
        EXPECT_EQ(qpdf_check_status(read_file(out)) > 0, false);
    }
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
        std::string text = dir.file("out.txt");
        ASSERT_EQ(std::system(("pdftotext '" + out + "' '" + text + "'").c_str()), 0);
        std::string words = read_file(text);
        size_t a1 = words.find("Alpha1"), a2 = words.find("Alpha2"), b1 = words.find("Beta1"),
               b2 = words.find("Beta2");
        ASSERT_NE(b2, std::string::npos) << words;
        EXPECT_LT(a1, a2);
        EXPECT_LT(a2, b1);
        EXPECT_LT(b1, b2);
    }
    // --pages counts across the inputs; a failing input is named.
    run_result picked = run_brisel(dir, {"--pages=z,2", dir.file("a.pdf"), dir.file("b.pdf"), out});
    EXPECT_TRUE(matches("brisel: 2 pages -> 1 sheet *", picked.err)) << picked.err;
    write_file(dir.file("c.pdf"), "no PDF here\n");
    run_result failed = run_brisel(dir, {dir.file("a.pdf"), dir.file("c.pdf"), out});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err,
              "brisel: no PDF objects found \xE2\x80\x94 not a PDF: " + dir.file("c.pdf") + "\n");
}

// A batch writes each input into the directory under its own name, several
// at once; one that fails is named and the others are written.
TEST(Cli, OutputDirectoryRunsABatch)
{
    temp_dir dir;
    std::string out_dir = dir.file("out");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    std::vector<std::string> args = {"--output-dir", out_dir, "-j", "3"};
    for (int i = 0; i < 8; i++) {
        std::string in = dir.file("in" + std::to_string(i) + ".pdf");
        write_file(in, i == 5 ? std::string("no PDF here\n") : simple_pdf(i + 1));
        args.push_back(in);
    }
    run_result r = run_brisel(dir, args);
    EXPECT_EQ(r.status, 1);
    std::string bad = dir.file("in5.pdf");
    EXPECT_EQ(r.err, "brisel: " + bad + ": no PDF objects found \xE2\x80\x94 not a PDF: " + bad +
                         "\nbrisel: 1 of 8 files failed\n");
    for (int i = 0; i < 8; i++) {
        std::string made = out_dir + "/in" + std::to_string(i) + ".pdf";
        EXPECT_EQ(exists(made), i != 5) << made;
        if (i != 5) {
            EXPECT_EQ(read_file(made).substr(0, 5), "%PDF-");
        }
    }
    // All well: nothing said, status 0; the inputs' own directory is
    // refused for each input rather than replacing it.
    run_result quiet = run_brisel(dir, {"--output-dir=" + out_dir, dir.file("in0.pdf")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    run_result same = run_brisel(dir, {"-q", "--output-dir", dir.path, dir.file("in0.pdf")});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err,
              "brisel: " + dir.file("in0.pdf") + ": the output would replace the input\n");
    EXPECT_EQ(read_file(dir.file("in0.pdf")), simple_pdf(1));
    run_result no_dir = run_brisel(dir, {"--output-dir", dir.file("none"), dir.file("in0.pdf")});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_EQ(no_dir.err, "brisel: --output-dir: cannot write into " + dir.file("none") +
                              ": No such file or directory\n");
}

// On a terminal a batch shows how many files are done, on one line that
// each count overwrites.
TEST(Cli, BatchShowsProgressOnATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    temp_dir dir;
    std::string out_dir = dir.file("out");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    write_file(dir.file("a.pdf"), simple_pdf(1));
    write_file(dir.file("b.pdf"), simple_pdf(2));
    std::vector<std::string> args = {
        BRISEL_PROGRAM, "-j", "1", "--output-dir", out_dir, dir.file("a.pdf"), dir.file("b.pdf")};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = environment({});
    std::vector<char *> envp;
    for (std::string &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, ptsname(master), O_RDWR, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, BRISEL_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    std::string shown;
    char block[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(master, block, sizeof block)) > 0;)
        shown.append(block, static_cast<size_t>(got));
    close(master);
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(shown, "\r1/2 files\r2/2 files\r\n");
}
