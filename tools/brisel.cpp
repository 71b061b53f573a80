// brisel: the command-line program, built on the library's options call.
#include "brisel.h"

#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char usage_line[] = "Usage: brisel [OPTIONS] INPUT OUTPUT\n";

const char help_text[] =
    "Place the pages of the PDF file INPUT several to a sheet into OUTPUT.\n"
    "LEN: a number with an optional unit pt (the default), mm, cm or in.\n"
    "\n"
    "  -n, --pages-per-sheet=N  2, 3, 4, 6, 8, 9, 12 or 16 (default 4)\n"
    "      --grid=CxR           C columns and R rows, 1 to 16 each\n"
    "      --orientation=O      auto (default: shows pages largest), portrait or\n"
    "                           landscape; --portrait and --landscape say the same\n"
    "      --order=rows|columns, --rtl, --bottom-up  fill order (default: rows, ltr)\n"
    "      --paper=SIZE         A5 A4 A3 B5 B4 Letter Legal Tabloid, or WxH such as\n"
    "                           210x297mm (default: the first page's size)\n"
    "      --margin=LEN, --gutter=LEN  space around the grid, between cells (0)\n"
    "      --border=WIDTH       frame each page, a line WIDTH wide (default 0: none)\n"
    "      --pages=RANGES       pages in order, such as 1-5,8,10- (z: the last page)\n"
    "      --booklet            a folded booklet: 2 pages a side on landscape sheets\n"
    "      --uncompressed       page content decoded, not compressed (to inspect it)\n"
    "      --no-links, --no-outlines  leave out links, the outline (bookmarks)\n"
    "      --no-annotations, --print-view  annotations not drawn, or as printed\n"
    "      --password=PW, --password-file=F  open an encrypted INPUT (F: 1st line)\n"
    "  -q, --quiet, -v, --verbose  nothing on success; also the layout and warnings\n"
    "  -h, --help, --version    show this help or the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the input or output failed, 2 a usage error.\n"
    "Report bugs to the brisel maintainers (security problems: SECURITY.md).\n";

enum long_only : int {
    opt_grid = 256,
    opt_orientation,
    opt_portrait,
    opt_landscape,
    opt_order,
    opt_rtl,
    opt_bottom_up,
    opt_paper,
    opt_margin,
    opt_gutter,
    opt_border,
    opt_pages,
    opt_booklet,
    opt_uncompressed,
    opt_no_annotations,
    opt_print_view,
    opt_no_links,
    opt_no_outlines,
    opt_password,
    opt_password_file,
    opt_version,
};

const option long_options[] = {
    {"pages-per-sheet", required_argument, nullptr, 'n'},
    {"grid", required_argument, nullptr, opt_grid},
    {"orientation", required_argument, nullptr, opt_orientation},
    {"portrait", no_argument, nullptr, opt_portrait},
    {"landscape", no_argument, nullptr, opt_landscape},
    {"order", required_argument, nullptr, opt_order},
    {"rtl", no_argument, nullptr, opt_rtl},
    {"bottom-up", no_argument, nullptr, opt_bottom_up},
    {"paper", required_argument, nullptr, opt_paper},
    {"margin", required_argument, nullptr, opt_margin},
    {"gutter", required_argument, nullptr, opt_gutter},
    {"border", required_argument, nullptr, opt_border},
    {"pages", required_argument, nullptr, opt_pages},
    {"booklet", no_argument, nullptr, opt_booklet},
    {"uncompressed", no_argument, nullptr, opt_uncompressed},
    {"no-annotations", no_argument, nullptr, opt_no_annotations},
    {"print-view", no_argument, nullptr, opt_print_view},
    {"no-links", no_argument, nullptr, opt_no_links},
    {"no-outlines", no_argument, nullptr, opt_no_outlines},
    {"password", required_argument, nullptr, opt_password},
    {"password-file", required_argument, nullptr, opt_password_file},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// Overwrites a secret so that it does not outlive its use.
void wipe(std::string &secret)
{
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); i++)
        p[i] = 0;
    secret.clear();
}

struct command {
    brisel_options options;
    int verbosity = 1; // 0 quiet, 1 summary, 2 verbose
    const char *in_path = nullptr;
    const char *out_path = nullptr;
    std::string password;
    const char *password_file = nullptr;
    ~command()
    {
        wipe(password);
    }
};

// The first line of path ("-": standard input) into password; false with
// errno set when it cannot be read.
bool read_password(const char *path, std::string &password)
{
    bool from_stdin = strcmp(path, "-") == 0;
    FILE *f = from_stdin ? stdin : fopen(path, "rb");
    if (!f)
        return false;
    password.clear();
    for (int c; (c = fgetc(f)) != EOF && c != '\n';)
        password += static_cast<char>(c);
    bool failed = ferror(f) != 0;
    int saved = errno;
    if (!from_stdin)
        fclose(f);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    errno = saved;
    return !failed;
}

// The hint that follows every usage error; the exit status is 2.
int usage_hint()
{
    fputs(usage_line, stderr);
    fputs("Try 'brisel --help' for more information.\n", stderr);
    return 2;
}

int usage_error(const std::string &message)
{
    fprintf(stderr, "brisel: %s\n", message.c_str());
    return usage_hint();
}

std::string quoted(const char *text)
{
    return std::string("'") + text + "'";
}

// A whole decimal number from 0 to INT_MAX and nothing else.
bool parse_count(const char *text, int &value)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// "CxR": two whole numbers around an x.
bool parse_grid(const char *text, int &cols, int &rows)
{
    const char *x = strpbrk(text, "xX");
    if (!x)
        return false;
    std::string first(text, x);
    return parse_count(first.c_str(), cols) && parse_count(x + 1, rows);
}

// Fills cmd from the command line; -1 to go on, else the exit status.
int parse_args(int argc, char **argv, command &cmd)
{
    brisel_options &o = cmd.options;
    // getopt reports unknown options and missing arguments itself, prefixed
    // with argv[0]; the program's messages all start "brisel: ".
    argv[0] = const_cast<char *>("brisel");
    int c;
    while ((c = getopt_long(argc, argv, "n:qvh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'n':
            if (!parse_count(optarg, o.pages_per_sheet) || o.pages_per_sheet == 0)
                return usage_error("invalid pages per sheet " + quoted(optarg) +
                                   " (must be 2, 3, 4, 6, 8, 9, 12 or 16)");
            break;
        case opt_grid:
            if (!parse_grid(optarg, o.columns, o.rows) || o.columns == 0 || o.rows == 0)
                return usage_error("invalid grid " + quoted(optarg) +
                                   " (must be COLUMNSxROWS, 1 to 16 each, such as 3x2)");
            break;
        case opt_orientation:
            if (strcmp(optarg, "auto") == 0)
                o.orientation = BRISEL_AUTO;
            else if (strcmp(optarg, "portrait") == 0)
                o.orientation = BRISEL_PORTRAIT;
            else if (strcmp(optarg, "landscape") == 0)
                o.orientation = BRISEL_LANDSCAPE;
            else
                return usage_error("invalid orientation " + quoted(optarg) +
                                   " (must be auto, portrait or landscape)");
            break;
        case opt_portrait:
            o.orientation = BRISEL_PORTRAIT;
            break;
        case opt_landscape:
            o.orientation = BRISEL_LANDSCAPE;
            break;
        case opt_order:
            if (strcmp(optarg, "rows") == 0)
                o.columns_first = 0;
            else if (strcmp(optarg, "columns") == 0)
                o.columns_first = 1;
            else
                return usage_error("invalid order " + quoted(optarg) +
                                   " (must be rows or columns)");
            break;
        case opt_rtl:
            o.right_to_left = 1;
            break;
        case opt_bottom_up:
            o.bottom_to_top = 1;
            break;
        case opt_paper:
            o.paper = optarg;
            break;
        case opt_margin:
            o.margin = optarg;
            break;
        case opt_gutter:
            o.gutter = optarg;
            break;
        case opt_border:
            o.border = optarg;
            break;
        case opt_pages:
            o.pages = optarg;
            break;
        case opt_booklet:
            o.booklet = 1;
            break;
        case opt_uncompressed:
            o.uncompressed = 1;
            break;
        case opt_no_annotations:
            o.no_annotations = 1;
            break;
        case opt_print_view:
            o.print_view = 1;
            break;
        case opt_no_links:
            o.no_links = 1;
            break;
        case opt_no_outlines:
            o.no_outlines = 1;
            break;
        case opt_password:
            cmd.password = optarg;
            cmd.password_file = nullptr;
            break;
        case opt_password_file:
            cmd.password_file = optarg;
            break;
        case 'q':
            cmd.verbosity = 0;
            break;
        case 'v':
            cmd.verbosity = 2;
            break;
        case 'h':
            fputs(usage_line, stdout);
            fputs(help_text, stdout);
            return 0;
        case opt_version:
            puts("brisel " BRISEL_VERSION);
            return 0;
        default: // getopt has printed what is wrong
            return usage_hint();
        }
    }
    int operands = argc - optind;
    if (operands == 0)
        return usage_error("missing INPUT and OUTPUT");
    if (operands == 1)
        return usage_error("missing OUTPUT after " + quoted(argv[optind]));
    if (operands > 2)
        return usage_error("extra operand " + quoted(argv[optind + 2]));
    cmd.in_path = argv[optind];
    cmd.out_path = argv[optind + 1];
    for (const char *path : {cmd.in_path, cmd.out_path})
        if (strcmp(path, "-") == 0)
            return usage_error("'-' is not accepted as a path (standard input and output "
                               "are not supported)");
    // The library judges the values; a bad one is a usage error.
    if (!brisel_options_check(&o))
        return usage_error(brisel_last_error());
    if (cmd.password_file && !read_password(cmd.password_file, cmd.password)) {
        fprintf(stderr, "brisel: cannot read the password from %s: %s\n", cmd.password_file,
                strerror(errno));
        return 1;
    }
    o.password = cmd.password.c_str();
    return -1;
}

// A length in points for people: at most two decimals, no trailing zeros.
std::string points_text(double x)
{
    char text[64];
    snprintf(text, sizeof text, "%.2f", x);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string plural(long long count, const char *word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

int run(command &cmd)
{
    auto start = std::chrono::steady_clock::now();
    brisel_report report{};
    report.size = sizeof report;
    cmd.options.report = &report;
    if (!brisel_nup(cmd.in_path, cmd.out_path, &cmd.options)) {
        fprintf(stderr, "brisel: %s\n", brisel_last_error());
        return 1;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const brisel_options &o = cmd.options;
    if (cmd.verbosity >= 2)
        for (size_t i = 0; i < brisel_warning_count(); i++)
            fprintf(stderr, "brisel: warning: %s\n", brisel_warning(i));
    if (cmd.verbosity >= 2)
        fprintf(stderr, "brisel: %s: %d x %d grid, %s first, %s, %s, margin %s, gutter %s%s%s\n",
                cmd.out_path, report.columns, report.rows, o.columns_first ? "columns" : "rows",
                o.right_to_left ? "right to left" : "left to right",
                o.bottom_to_top ? "bottom to top" : "top to bottom", o.margin ? o.margin : "0",
                o.gutter ? o.gutter : "0", o.border ? ", border " : "", o.border ? o.border : "");
    if (cmd.verbosity >= 1)
        fprintf(stderr, "brisel: %s -> %s (%d-up, %s x %s pt) in %.2f s\n",
                plural(report.pages, "page").c_str(), plural(report.sheets, "sheet").c_str(),
                report.columns * report.rows, points_text(report.sheet_width).c_str(),
                points_text(report.sheet_height).c_str(), elapsed.count());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    command cmd;
    brisel_options_init(&cmd.options);
    int status = parse_args(argc, argv, cmd);
    if (status >= 0)
        return status;
    return run(cmd);
}
