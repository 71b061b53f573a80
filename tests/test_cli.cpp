// The command-line program, run as a user runs it: arguments in, exit status,
// standard output and error, and the output file out.
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <fstream>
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
run_result run_brisel(const temp_dir &dir, const std::vector<std::string> &args,
                      const std::string &input = "")
{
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

const std::string hint = "Usage: brisel [OPTIONS] INPUT OUTPUT\n"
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
         "brisel: pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 "
         "(got 5)\n" +
             hint,
         false},
        {{"--pages-per-sheet=-4", "{in}", "{out}"},
         2,
         "brisel: invalid pages per sheet '-4' (must be 2, 3, 4, 6, 8, 9, 12 or 16)\n" + hint,
         false},
        {{"-n", "four", "{in}", "{out}"},
         2,
         "brisel: invalid pages per sheet 'four'*\n" + hint,
         false},
        {{"-n4x", "{in}", "{out}"}, 2, "brisel: invalid pages per sheet '4x'*\n" + hint, false},
        {{"{in}", "{out}", "-n"}, 2, "brisel: option requires an argument -- 'n'\n" + hint, false},
        {{"--grid=3", "{in}", "{out}"}, 2, "brisel: invalid grid '3'*\n" + hint, false},
        {{"--grid=17x1", "{in}", "{out}"},
         2,
         "brisel: columns and rows must both be 1 to 16*(got 17 x 1)\n" + hint,
         false},
        {{"--orientation=sideways", "{in}", "{out}"},
         2,
         "brisel: invalid orientation 'sideways' (must be auto, portrait or landscape)\n" + hint,
         false},
        {{"--order=diagonal", "{in}", "{out}"},
         2,
         "brisel: invalid order 'diagonal'*\n" + hint,
         false},
        {{"--paper", "b9", "{in}", "{out}"},
         2,
         "brisel: paper must be A5, A4, A3, B5, B4, Letter, Legal, Tabloid or WIDTHxHEIGHT*(got "
         "'b9')\n" +
             hint,
         false},
        {{"--margin=1furlong", "{in}", "{out}"},
         2,
         "brisel: margin must be a length of 0 or more*(got '1furlong')\n" + hint,
         false},
        {{"--border=-1", "{in}", "{out}"}, 2, "brisel: border must be a length*\n" + hint, false},
        {{"--pages=1-x", "{in}", "{out}"},
         2,
         "brisel: pages must be pages and ranges separated by commas*(got '1-x')\n" + hint,
         false},
        {{"--booklet", "-n", "2", "{in}", "{out}"},
         2,
         "brisel: booklet places two pages on each side of a landscape sheet*\n" + hint,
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
        {{}, 2, "brisel: missing INPUT and OUTPUT\n" + hint, false},
        {{"{in}"}, 2, "brisel: missing OUTPUT after '{in}'\n" + hint, false},
        {{"{in}", "{out}", "{dir}/more.pdf"},
         2,
         "brisel: extra operand '{dir}/more.pdf'\n" + hint,
         false},
        {{"-", "{out}"}, 2, "brisel: '-' is not accepted as a path*\n" + hint, false},
        {{"{in}", "-"}, 2, "brisel: '-' is not accepted as a path*\n" + hint, false},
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
         "brisel: pages: page 7 does not exist (the document has 6 pages)\n"},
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
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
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
    write_file(dir.file("pw.txt"), "secret\n");
    write_file(dir.file("crlf.txt"), "secret\r\nnext line\n");
    struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {{in, out}, "", 1, "brisel: encrypted PDF: a password is needed to open " + in + "\n"},
        {{"--password=wrong", in, out},
         "",
         1,
         "brisel: encrypted PDF: the password does not open " + in + "\n"},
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
    "--pages-per-sheet", "--grid",       "--orientation", "--portrait",    "--landscape",
    "--order",           "--rtl",        "--bottom-up",   "--paper",       "--margin",
    "--gutter",          "--border",     "--pages",       "--booklet",     "--uncompressed",
    "--no-annotations",  "--print-view", "--no-links",    "--no-outlines", "--password",
    "--password-file",   "--quiet",      "--verbose",     "--help",        "--version",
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
    const std::string summary = "brisel: 6 pages -> 2 sheets (4-up, 612 x 792 pt) in *.* s\n";
    run_cases({
        {{"{in}", "{out}"}, 0, summary, true},
        // Two pages of a portrait document side by side on a landscape sheet.
        {{"{in}", "--pages-per-sheet", "2", "{out}"},
         0,
         "brisel: 6 pages -> 3 sheets (2-up, 792 x 612 pt) in * s\n",
         true},
        {{"-n9", "--paper=A3", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 1 sheet (9-up, 841.89 x 1190.55 pt) in * s\n",
         true},
        {{"--grid=3x1", "--landscape", "--pages=z-1,1", "{in}", "{out}"},
         0,
         "brisel: 7 pages -> 3 sheets (3-up, 792 x 612 pt) in * s\n",
         true},
        {{"--booklet", "--paper=a4", "{in}", "{out}"},
         0,
         "brisel: 6 pages -> 4 sheets (2-up, 841.89 x 595.28 pt) in * s\n",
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
