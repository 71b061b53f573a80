// SPDX-License-Identifier: Apache-2.0
// brisel: the command-line program, built on the library's options call.
#include "brisel.h"

#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char usage_line[] = "Usage: brisel [OPTIONS] INPUT... OUTPUT\n"
                          "  or:  brisel [OPTIONS] --output-dir=DIR INPUT...\n";

const char help_text[] =
    "Place the pages of the PDF files INPUT, in order, several to a sheet into\n"
    "OUTPUT, or each INPUT into DIR under its name. '-': standard input or output.\n"
    "  -n, --pages-per-sheet=N, --grid=CxR  N: 2,3,4,6,8,9,12,16 (4); C, R: 1 to 16\n"
    "      --orientation=O, --portrait, --landscape  auto (default: pages largest)\n"
    "      --order=rows|columns, --rtl, --bottom-up  fill order (default: rows, ltr)\n"
    "      --paper=SIZE         A6-A0 B5-B3 Letter Legal Tabloid Ledger Executive WxH\n"
    "                           first (page 1's size); default: the system's paper\n"
    "      --margin=LEN, --gutter=LEN  space around the grid, between cells (0)\n"
    "      --border=WIDTH, --marks  frame each page (default 0: none); crop marks\n"
    "      --scale=fit|actual, --rotate-to-fit  actual: own size; pages turned to fit\n"
    "      --pages=RANGES       in order: 1-5,{},8,10- (z: the last page, {}: blank)\n"
    "      --booklet, --signature=P  a booklet, 2 pages a side; signatures of P\n"
    "      --creep=LEN, --duplex=long|short  booklet creep; the edge printers flip\n"
    "      --print-view, --uncompressed  annotations as printed; content decoded\n"
    "      --no-links, --no-outlines, --no-annotations  leave them out\n"
    "      --password=PW, --password-file=F  open an encrypted INPUT (F: 1st line)\n"
    "  -o, --output=FILE, --output-dir=DIR, -j, --jobs=N  (N at once; default cores)\n"
    "  -q, --quiet, -v, --verbose  nothing on success; also the layout and warnings\n"
    "  -h, --help, --version    show this help or the version and exit\n"
    "LEN: a number with an optional unit pt (the default), mm, cm or in.\n"
    "Exit status: 0 done, 1 an input or output failed, 2 a usage error.\n"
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
    opt_signature,
    opt_duplex,
    opt_creep,
    opt_marks,
    opt_rotate_to_fit,
    opt_scale,
    opt_uncompressed,
    opt_no_annotations,
    opt_print_view,
    opt_no_links,
    opt_no_outlines,
    opt_password,
    opt_password_file,
    opt_output_dir,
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
    {"signature", required_argument, nullptr, opt_signature},
    {"duplex", required_argument, nullptr, opt_duplex},
    {"creep", required_argument, nullptr, opt_creep},
    {"marks", no_argument, nullptr, opt_marks},
    {"rotate-to-fit", no_argument, nullptr, opt_rotate_to_fit},
    {"scale", required_argument, nullptr, opt_scale},
    {"uncompressed", no_argument, nullptr, opt_uncompressed},
    {"no-annotations", no_argument, nullptr, opt_no_annotations},
    {"print-view", no_argument, nullptr, opt_print_view},
    {"no-links", no_argument, nullptr, opt_no_links},
    {"no-outlines", no_argument, nullptr, opt_no_outlines},
    {"password", required_argument, nullptr, opt_password},
    {"password-file", required_argument, nullptr, opt_password_file},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, opt_output_dir},
    {"jobs", required_argument, nullptr, 'j'},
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

// The options as typed on the command line ("-n", "--grid", "--por" for
// an abbreviation) that a booklet would ignore; empty when not given.
struct typed_layout {
    std::string pages_per_sheet, grid, orientation, order, bottom_up;
};

struct command {
    brisel_options options;
    int verbosity = 1; // 0 quiet, 1 summary, 2 verbose
    std::vector<const char *> in_paths;
    const char *out_path = nullptr;   // with -o, or the last operand
    const char *output_dir = nullptr; // a batch: each input into it
    int jobs = 0;                     // a batch's inputs at once; 0: the cores
    std::string paper;                // the system's paper, when none is given
    typed_layout typed;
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

// The last part of a path.
const char *file_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The option getopt has just read, as the command line has it: "-n", or a
// long one up to its "=" ("--grid", "--pag" for an abbreviation).
std::string typed_option(char **argv, int c)
{
    const char *word = argv[optind - 1];
    if (optarg && optarg == word && optind >= 2)
        word = argv[optind - 2]; // the value came as a word of its own
    if (strncmp(word, "--", 2) != 0)
        return std::string("-") + static_cast<char>(c);
    return std::string(word, strcspn(word, "="));
}

// The setting a booklet would ignore or contradict, as typed; empty when
// there is none. A booklet has its own grid (two cells), orientation
// (landscape) and order of pages; right to left it honours, for a spine
// on the right.
std::string ignored_by_booklet(const typed_layout &t)
{
    for (const std::string *typed :
         {&t.pages_per_sheet, &t.grid, &t.orientation, &t.order, &t.bottom_up})
        if (!typed->empty())
            return *typed;
    return {};
}

// Whether the library takes a record of defaults with set's settings: the
// program judges the values it reads by the library's own rules.
template <class Set> bool accepted_alone(Set set)
{
    brisel_options alone;
    brisel_options_init(&alone);
    set(alone);
    return brisel_options_check(&alone) != 0;
}

bool is_unit(const char *word)
{
    for (const char *unit : {"pt", "mm", "cm", "in"})
        if (strcasecmp(word, unit) == 0)
            return true;
    return false;
}

// A length option whose value the shell split from its unit ("--margin=1
// cm"), before the options are read: the unit would otherwise pass for an
// input. The option as typed, or empty.
std::string split_length(int argc, char **argv)
{
    auto length_option = [](std::string_view word) {
        if (word.size() < 4)
            return false;
        for (std::string_view name : {"--margin", "--gutter", "--border", "--creep"})
            if (name.starts_with(word))
                return true;
        return false;
    };
    for (int i = 2; i < argc && strcmp(argv[i - 1], "--") != 0; i++) {
        if (!is_unit(argv[i]))
            continue;
        std::string_view before = argv[i - 1];
        size_t eq = before.find('=');
        if (eq != before.npos && before.starts_with("--") && length_option(before.substr(0, eq)))
            return std::string(before.substr(0, eq));
        if (i >= 3 && length_option(argv[i - 2]))
            return argv[i - 2];
    }
    return {};
}

// What a length option accepts.
const char length_values[] =
    "a number of 0 or more with an optional unit pt, mm, cm or in, such as 18, 0.5in or 12.7mm";
const char paper_values[] =
    "A6 to A0, B5 to B3, Letter, Legal, Tabloid, Ledger, Executive (also spelt a4paper), "
    "WIDTHxHEIGHT with an optional unit such as 210x297mm, or first for the first page's size";

// The check of one text setting with the program's words: the library
// judges the value alone in a record of defaults.
std::string text_setting_error(const std::string &typed, const char *value,
                               const char *brisel_options::*field, const char *accepts)
{
    if (accepted_alone([&](brisel_options &alone) {
            alone.*field = value;
            // Only a booklet takes a creep above 0.
            alone.booklet = field == &brisel_options::creep;
        }))
        return {};
    return typed + ": " + quoted(value) + " is not accepted (it takes " + accepts + ")";
}

// The first word of the first line of /etc/papersize that is not a
// comment, or empty.
std::string papersize_file()
{
    FILE *f = fopen("/etc/papersize", "r");
    if (!f)
        return {};
    char line[256];
    std::string name;
    while (name.empty() && fgets(line, sizeof line, f)) {
        const char *word = line + strspn(line, " \t");
        if (*word != '#')
            name.assign(word, strcspn(word, " \t\r\n#"));
    }
    fclose(f);
    return name;
}

// The paper of the locale that the environment names (LC_ALL, LC_PAPER,
// LANG), as the C library's locale data give its size: A4, Letter, or the
// size in millimetres; A4 where the C library tells none.
std::string locale_paper()
{
#ifdef __GLIBC__
    locale_t locale = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale)
        return "A4";
    // A number item comes back in the place of the text, as the first 32
    // bits of a union with the pointer.
    auto number = [&](nl_item item) {
        const char *text = nl_langinfo_l(item, locale);
        uint32_t n;
        memcpy(&n, &text, sizeof n);
        return n;
    };
    uint32_t width = number(_NL_PAPER_WIDTH), height = number(_NL_PAPER_HEIGHT);
    freelocale(locale);
    if (width == 0 || width >= 10000 || height == 0 || height >= 10000)
        return "A4";
    if (width == 216 && height == 279)
        return "Letter";
    if (width == 210 && height == 297)
        return "A4";
    return std::to_string(width) + "x" + std::to_string(height) + "mm";
#else
    return "A4";
#endif
}

// The system's paper: PAPERSIZE, else /etc/papersize, else the locale's;
// "" when its name is not one brisel knows (where it came from in from).
std::string system_paper(std::string &from)
{
    const char *env = getenv("PAPERSIZE");
    if (env && *env) {
        from = "PAPERSIZE";
        return env;
    }
    from = "/etc/papersize";
    std::string name = papersize_file();
    if (!name.empty())
        return name;
    from = "the locale";
    return locale_paper();
}

// Fills cmd from the command line; -1 to go on, else the exit status.
int parse_args(int argc, char **argv, command &cmd)
{
    brisel_options &o = cmd.options;
    // getopt reports unknown options and missing arguments itself, prefixed
    // with argv[0]; the program's messages all start "brisel: ".
    argv[0] = const_cast<char *>("brisel");
    std::string split = split_length(argc, argv);
    bool paper_given = false;
    std::string error; // a usage error of a value, reported after getopt's own
    auto bad = [&](const std::string &typed, const char *text, const char *what,
                   const char *accepts) {
        if (error.empty())
            error = typed + ": " + quoted(text) + " is not " + what + " (it takes " + accepts + ")";
    };
    std::vector<std::pair<std::string, const char * brisel_options::*>> text_settings;
    std::string typed_paper;
    int c;
    while ((c = getopt_long(argc, argv, "n:o:j:qvh", long_options, nullptr)) != -1) {
        std::string typed = typed_option(argv, c);
        switch (c) {
        case 'n':
            cmd.typed.pages_per_sheet = typed;
            if (!parse_count(optarg, o.pages_per_sheet) || o.pages_per_sheet == 0 ||
                !accepted_alone([&](brisel_options &a) { a.pages_per_sheet = o.pages_per_sheet; }))
                bad(typed, optarg, "a number of pages per sheet", "2, 3, 4, 6, 8, 9, 12 or 16");
            break;
        case opt_grid:
            cmd.typed.grid = typed;
            if (!parse_grid(optarg, o.columns, o.rows) || o.columns == 0 || o.rows == 0 ||
                !accepted_alone([&](brisel_options &a) {
                    a.columns = o.columns;
                    a.rows = o.rows;
                }))
                bad(typed, optarg, "a grid", "COLUMNSxROWS, 1 to 16 each, such as 3x2");
            break;
        case opt_orientation:
            cmd.typed.orientation = typed;
            if (strcmp(optarg, "auto") == 0)
                o.orientation = BRISEL_AUTO;
            else if (strcmp(optarg, "portrait") == 0)
                o.orientation = BRISEL_PORTRAIT;
            else if (strcmp(optarg, "landscape") == 0)
                o.orientation = BRISEL_LANDSCAPE;
            else
                bad(typed, optarg, "an orientation", "auto, portrait or landscape");
            break;
        case opt_portrait:
            cmd.typed.orientation = typed;
            o.orientation = BRISEL_PORTRAIT;
            break;
        case opt_landscape:
            cmd.typed.orientation = typed;
            o.orientation = BRISEL_LANDSCAPE;
            break;
        case opt_order:
            cmd.typed.order = typed;
            if (strcmp(optarg, "rows") == 0)
                o.columns_first = 0;
            else if (strcmp(optarg, "columns") == 0)
                o.columns_first = 1;
            else
                bad(typed, optarg, "an order", "rows or columns");
            break;
        case opt_rtl:
            o.right_to_left = 1;
            break;
        case opt_bottom_up:
            cmd.typed.bottom_up = typed;
            o.bottom_to_top = 1;
            break;
        case opt_paper:
            paper_given = true;
            typed_paper = typed;
            o.paper = strcasecmp(optarg, "first") == 0 ? nullptr : optarg;
            break;
        case opt_margin:
            o.margin = optarg;
            text_settings.emplace_back(typed, &brisel_options::margin);
            break;
        case opt_gutter:
            o.gutter = optarg;
            text_settings.emplace_back(typed, &brisel_options::gutter);
            break;
        case opt_border:
            o.border = optarg;
            text_settings.emplace_back(typed, &brisel_options::border);
            break;
        case opt_pages:
            o.pages = optarg;
            text_settings.emplace_back(typed, &brisel_options::pages);
            break;
        case opt_booklet:
            o.booklet = 1;
            break;
        case opt_signature:
            if (!parse_count(optarg, o.signature) || o.signature == 0 ||
                !accepted_alone([&](brisel_options &a) { a.signature = o.signature; }))
                bad(typed, optarg, "a signature", "a multiple of 4 from 4 to 256");
            break;
        case opt_duplex:
            if (strcmp(optarg, "long") == 0)
                o.duplex = BRISEL_DUPLEX_LONG;
            else if (strcmp(optarg, "short") == 0)
                o.duplex = BRISEL_DUPLEX_SHORT;
            else
                bad(typed, optarg, "a duplex edge", "long or short");
            break;
        case opt_creep:
            o.creep = optarg;
            text_settings.emplace_back(typed, &brisel_options::creep);
            break;
        case opt_marks:
            o.marks = 1;
            break;
        case opt_rotate_to_fit:
            o.rotate_to_fit = 1;
            break;
        case opt_scale:
            if (strcmp(optarg, "fit") == 0)
                o.scale = BRISEL_SCALE_FIT;
            else if (strcmp(optarg, "actual") == 0)
                o.scale = BRISEL_SCALE_ACTUAL;
            else
                bad(typed, optarg, "a scale", "fit or actual");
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
        case 'o':
            cmd.out_path = optarg;
            break;
        case opt_output_dir:
            cmd.output_dir = optarg;
            break;
        case 'j':
            if (!parse_count(optarg, cmd.jobs) || cmd.jobs == 0)
                bad(typed, optarg, "a number of jobs", "a whole number of 1 or more");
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
    if (!split.empty())
        return usage_error(split + ": no space inside a length: write the unit next to the "
                                   "number, such as 1cm");
    if (!error.empty())
        return usage_error(error);
    for (const auto &[typed, field] : text_settings) {
        const char *accepts = field == &brisel_options::pages
                                  ? "pages and ranges separated by commas, such as 1-5,8,10- (z "
                                    "is the last page, z-1 every page in reverse)"
                                  : length_values;
        std::string message = text_setting_error(typed, o.*field, field, accepts);
        if (!message.empty())
            return usage_error(message);
    }
    if (o.paper) {
        std::string message =
            text_setting_error(typed_paper, o.paper, &brisel_options::paper, paper_values);
        if (!message.empty())
            return usage_error(message);
    }
    if (o.pages_per_sheet && o.columns && o.pages_per_sheet != o.columns * o.rows)
        return usage_error(cmd.typed.pages_per_sheet + " " + std::to_string(o.pages_per_sheet) +
                           " and " + cmd.typed.grid + " " + std::to_string(o.columns) + "x" +
                           std::to_string(o.rows) + " disagree: give one of them");
    if (o.booklet || o.signature) {
        std::string ignored = ignored_by_booklet(cmd.typed);
        if (!ignored.empty())
            return usage_error(std::string(o.booklet ? "--booklet" : "--signature") +
                               " places two pages on each side of a landscape sheet "
                               "in an order of its own: it takes no " +
                               ignored);
    }
    // A creep of 0 moves nothing, with a booklet or without.
    if (o.creep && !o.booklet && !o.signature &&
        !accepted_alone([&](brisel_options &a) { a.creep = o.creep; }))
        return usage_error("--creep moves the pages of a booklet toward its fold: give "
                           "--booklet or --signature");
    if (!paper_given) {
        std::string from;
        cmd.paper = system_paper(from);
        std::string message =
            text_setting_error(from, cmd.paper.c_str(), &brisel_options::paper, paper_values);
        if (!message.empty())
            return usage_error(message + "; or give --paper");
        o.paper = cmd.paper.c_str();
    }

    for (int i = optind; i < argc; i++)
        cmd.in_paths.push_back(argv[i]);
    if (cmd.output_dir && cmd.out_path)
        return usage_error("-o and --output-dir exclude one another: give one OUTPUT or one DIR");
    if (cmd.in_paths.empty())
        return usage_error(cmd.output_dir || cmd.out_path ? "missing INPUT"
                                                          : "missing INPUT and OUTPUT");
    if (!cmd.output_dir && !cmd.out_path) {
        if (cmd.in_paths.size() == 1)
            return usage_error("missing OUTPUT after " + quoted(cmd.in_paths[0]));
        cmd.out_path = cmd.in_paths.back();
        cmd.in_paths.pop_back();
    }
    if (cmd.jobs && !cmd.output_dir)
        return usage_error("-j runs the inputs of --output-dir at once: give --output-dir");
    int from_stdin = 0;
    for (const char *path : cmd.in_paths)
        from_stdin += strcmp(path, "-") == 0;
    if (from_stdin > 1)
        return usage_error("'-' (standard input) is given more than once");
    if (from_stdin && cmd.output_dir)
        return usage_error("--output-dir: '-' (standard input) has no file name to write under");
    if (from_stdin && cmd.password_file && strcmp(cmd.password_file, "-") == 0)
        return usage_error("--password-file=- and INPUT '-' both read standard input");
    if (cmd.output_dir) {
        std::set<std::string> names;
        for (const char *path : cmd.in_paths)
            if (!names.insert(file_name(path)).second)
                return usage_error("--output-dir: two inputs have the file name " +
                                   quoted(file_name(path)));
    }
    // The library judges the values the program does not know (a later
    // setting); a bad one is a usage error.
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

// The sheet for people: the name of its paper when it has one, else its
// size in points.
std::string sheet_text(double w, double h)
{
    struct paper {
        const char *name;
        double w, h;
    };
    static constexpr paper papers[] = {
        {"A6", 297.64, 419.53},   {"A5", 419.53, 595.28},   {"A4", 595.28, 841.89},
        {"A3", 841.89, 1190.55},  {"A2", 1190.55, 1683.78}, {"A1", 1683.78, 2383.94},
        {"A0", 2383.94, 3370.39}, {"B5", 498.9, 708.66},    {"B4", 708.66, 1000.63},
        {"B3", 1000.63, 1417.32}, {"Letter", 612, 792},     {"Legal", 612, 1008},
        {"Tabloid", 792, 1224},   {"Executive", 522, 756},
    };
    double shorter = w < h ? w : h, longer = w < h ? h : w;
    for (const paper &p : papers)
        if (fabs(p.w - shorter) < 0.01 && fabs(p.h - longer) < 0.01)
            return p.name;
    return points_text(w) + " x " + points_text(h) + " pt";
}

// A failure of the library, in the program's words where they differ.
void report_failure(const char *prefix)
{
    const char *message = brisel_last_error();
    // The library names its settings; the program's are its options.
    bool page_setting = strncmp(message, "pages: ", 7) == 0;
    fprintf(stderr, "brisel: %s%s%s\n", prefix, page_setting ? "--" : "", message);
    if (brisel_last_error_code() == BRISEL_ERR_PASSWORD)
        fputs("brisel: give the password with --password=PW or --password-file=FILE\n", stderr);
}

// The whole of f; false with errno set when it cannot be read.
bool read_all(FILE *f, std::string &bytes)
{
    char block[1 << 16];
    for (size_t got; (got = fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, got);
    return !ferror(f);
}

// The n-up to standard output, made in memory and written once it is whole.
bool nup_to_stdout(const char *in_path, brisel_options &o)
{
    std::string input;
    bool from_stdin = strcmp(in_path, "-") == 0;
    FILE *f = from_stdin ? stdin : fopen(in_path, "rb");
    // Worded as the library words its own reading.
    if (!f || !read_all(f, input)) {
        fprintf(stderr, "brisel: %s %s: %s\n", f ? "read error on" : "cannot open",
                from_stdin ? "standard input" : in_path, strerror(errno));
        if (f && !from_stdin)
            fclose(f);
        return false;
    }
    if (!from_stdin)
        fclose(f);
    void *out = nullptr;
    size_t out_size = 0;
    if (!brisel_nup_memory(input.data(), input.size(), &out, &out_size, &o)) {
        report_failure(from_stdin ? "standard input: " : (std::string(in_path) + ": ").c_str());
        return false;
    }
    bool written = fwrite(out, 1, out_size, stdout) == out_size && fflush(stdout) == 0;
    int saved = errno;
    brisel_free(out);
    if (!written)
        fprintf(stderr, "brisel: cannot write standard output: %s\n", strerror(saved));
    return written;
}

// Several inputs to standard output: by way of a file of one's own that
// is copied once the n-up has succeeded.
bool nup_files_to_stdout(const std::vector<const char *> &in_paths, brisel_options &o)
{
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/brisel-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        fprintf(stderr, "brisel: cannot make a file in %s: %s\n", dir && *dir ? dir : "/tmp",
                strerror(errno));
        return false;
    }
    close(fd);
    bool done = brisel_nup_files(in_paths.data(), in_paths.size(), path.c_str(), &o);
    if (!done)
        report_failure("");
    FILE *f = done ? fopen(path.c_str(), "rb") : nullptr;
    std::string bytes;
    if (done && (!f || !read_all(f, bytes))) {
        fprintf(stderr, "brisel: cannot read %s: %s\n", path.c_str(), strerror(errno));
        done = false;
    }
    if (f)
        fclose(f);
    unlink(path.c_str());
    if (done &&
        (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || fflush(stdout) != 0)) {
        fprintf(stderr, "brisel: cannot write standard output: %s\n", strerror(errno));
        done = false;
    }
    return done;
}

// The lines -v and the summary print after a success: the warnings of the
// calling thread's last call, the layout, the summary.
void describe(const command &cmd, const char *out_path, const brisel_report &report, double seconds)
{
    const brisel_options &o = cmd.options;
    if (cmd.verbosity >= 2)
        for (size_t i = 0; i < brisel_warning_count(); i++)
            fprintf(stderr, "brisel: warning: %s\n", brisel_warning(i));
    if (cmd.verbosity >= 2)
        fprintf(stderr, "brisel: %s: %d x %d grid, %s first, %s, %s, margin %s, gutter %s%s%s\n",
                out_path, report.columns, report.rows, o.columns_first ? "columns" : "rows",
                o.right_to_left ? "right to left" : "left to right",
                o.bottom_to_top ? "bottom to top" : "top to bottom", o.margin ? o.margin : "0",
                o.gutter ? o.gutter : "0", o.border ? ", border " : "", o.border ? o.border : "");
    if (cmd.verbosity >= 2 && report.shrunk > 0)
        fprintf(stderr, "brisel: %s: %s larger than %s, shrunk to fit\n", out_path,
                plural(report.shrunk, "page").c_str(),
                report.shrunk == 1 ? "its cell" : "their cells");
    // Sheets printed on both sides are counted with their sides.
    std::string sheets = plural(report.sheets, "sheet");
    if (report.sides != report.sheets)
        sheets += ", " + plural(report.sides, "side");
    std::string layout = o.booklet || o.signature
                             ? std::string("booklet")
                             : std::to_string(report.columns * report.rows) + "-up";
    if (cmd.verbosity >= 1)
        fprintf(stderr, "brisel: %s -> %s (%s, %s) in %.2f s\n",
                plural(report.pages, "page").c_str(), sheets.c_str(), layout.c_str(),
                sheet_text(report.sheet_width, report.sheet_height).c_str(), seconds);
}

int run(command &cmd)
{
    auto start = std::chrono::steady_clock::now();
    brisel_report report{};
    report.size = sizeof report;
    brisel_options o = cmd.options;
    o.report = &report;
    std::vector<const char *> inputs = cmd.in_paths;
    for (const char *&path : inputs)
        if (strcmp(path, "-") == 0)
            path = "/dev/stdin";
    bool to_stdout = strcmp(cmd.out_path, "-") == 0;
    bool done;
    if (to_stdout && inputs.size() == 1)
        done = nup_to_stdout(cmd.in_paths[0], o);
    else if (to_stdout)
        done = nup_files_to_stdout(inputs, o);
    else if (!(done = brisel_nup_files(inputs.data(), inputs.size(), cmd.out_path, &o)))
        report_failure("");
    if (!done)
        return 1;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    describe(cmd, cmd.out_path, report, elapsed.count());
    return 0;
}

// Each input into the output directory under its file name, jobs at once;
// a failure is reported with the input's name and the others go on. With
// a terminal, the count done so far on one line.
int run_batch(command &cmd)
{
    struct stat dir;
    errno = 0;
    if (stat(cmd.output_dir, &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        fprintf(stderr, "brisel: --output-dir: cannot write into %s: %s\n", cmd.output_dir,
                strerror(errno ? errno : ENOTDIR));
        return 1;
    }
    size_t total = cmd.in_paths.size();
    unsigned cores = std::thread::hardware_concurrency();
    size_t jobs = cmd.jobs > 0 ? static_cast<size_t>(cmd.jobs) : cores > 0 ? cores : 1;
    jobs = std::min(jobs, total);
    bool progress = cmd.verbosity >= 1 && isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    size_t done = 0, failed = 0;
    std::mutex printing;
    auto say = [&](const std::string &line) {
        // The line of progress is cleared first, and drawn again after.
        if (!line.empty())
            fprintf(stderr, "%s%s", progress ? "\r\x1b[K" : "", line.c_str());
        if (progress)
            fprintf(stderr, "\r%zu/%zu files", done, total);
    };
    auto work = [&] {
        for (size_t i; (i = next++) < total;) {
            const char *in = cmd.in_paths[i];
            std::string out = std::string(cmd.output_dir) + "/" + file_name(in);
            brisel_report report{};
            report.size = sizeof report;
            brisel_options o = cmd.options;
            o.report = &report;
            auto start = std::chrono::steady_clock::now();
            struct stat in_stat, out_stat;
            bool same = stat(in, &in_stat) == 0 && stat(out.c_str(), &out_stat) == 0 &&
                        in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
            bool ok = !same && brisel_nup(in, out.c_str(), &o);
            std::string message = same ? std::string("the output would replace the input")
                                  : ok ? std::string()
                                       : std::string(brisel_last_error());
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            std::lock_guard<std::mutex> hold(printing);
            done++;
            if (!ok) {
                failed++;
                say("brisel: " + std::string(in) + ": " + message + "\n");
            } else if (cmd.verbosity >= 2) {
                say("");
                if (progress)
                    fputs("\r\x1b[K", stderr);
                describe(cmd, out.c_str(), report, elapsed.count());
            } else {
                say("");
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < jobs; t++)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    if (progress)
        fputs("\n", stderr);
    if (failed > 0 && cmd.verbosity >= 1)
        fprintf(stderr, "brisel: %zu of %zu files failed\n", failed, total);
    return failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    command cmd;
    brisel_options_init(&cmd.options);
    int status = parse_args(argc, argv, cmd);
    if (status >= 0)
        return status;
    return cmd.output_dir ? run_batch(cmd) : run(cmd);
}
