// SPDX-License-Identifier: Apache-2.0
// End-to-end n-up benchmark: brisel_nup with its defaults (4-up) on given
// PDFs and on documents generated here (text-like Flate content, embedded
// fonts, one small image per page, once with classic cross-reference tables
// and once with object streams and a cross-reference stream; and documents of
// large images), beside its peers: the copy floor (cp, then fsync), a plain
// rewrite by qpdf and by mutool clean, an n-up script on MuPDF's API
// (nup_mupdf.js under mutool run) and one on pikepdf (nup_pikepdf.py), each
// when installed, and the floor of reading the input, inflating every Flate
// stream of it with zlib and writing a file of the output's size. Every
// output is on disk before its clock stops: the library syncs its own, and
// the others are synced once they are written. Each n-up's output is checked
// (its sheets, qpdf --check) before it is timed. Every timed command runs in
// a process of its own, so that its peak resident set is its own; times are
// medians.
//
//   nup_bench [-r RUNS] [-s SIZES] [-I SIZES] [-k DIR] [-G] [-b OTHER]
//             [-p NAMES] [-C] [-c NAME=COMMAND] [-o FILE] [FILE.pdf ...]
//     -r RUNS   timed runs per command (default 5), after one warm-up run
//     -s SIZES  page counts of the generated text documents (default
//               100,1000,10000; 0: none)
//     -I SIZES  sizes in MB of the generated image documents (default 42;
//               0: none)
//     -k DIR    write the generated documents into DIR and keep them
//     -G        no generated documents, only the files given
//     -b OTHER  another build of this program (an older library, say), whose
//               n-up runs in the same rounds; a second set of tables gives
//               its figures
//     -p NAMES  the commands beside the n-up, of cp, qpdf, clean, mupdf,
//               pikepdf and floor (default all)
//     -C        the creation functions too (brisel_create, 4-up)
//     -c NAME=COMMAND  another n-up command, its words split at spaces;
//               {in} and {out} stand for the input and output (repeatable)
//     -o FILE   the figures also as tab-separated lines, for scripts
//
// Prints Markdown tables; the last lines compare 10,000 with 1,000 pages.
#include "brisel.h"

#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/syscall.h>

extern char **environ;

namespace
{
// Time spent in fsync by the library, which flushes its output to disk
// before it replaces the target.
double fsync_seconds = 0;
} // namespace

// Takes the place of the C library's fsync for this program (the library is
// linked in statically) to time each call.
extern "C" int fsync(int fd)
{
    auto start = std::chrono::steady_clock::now();
    int rc = static_cast<int>(syscall(SYS_fsync, fd));
    fsync_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc;
}

namespace
{

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start)
{
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double mb(double bytes)
{
    return bytes / 1e6;
}

bool read_whole(const std::string &path, std::string &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    bool ok = size >= 0 && fread(out.data(), 1, out.size(), f) == out.size();
    fclose(f);
    return ok;
}

// Writes data to path and puts it on disk.
bool write_whole(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size() && fflush(f) == 0 &&
              fsync(fileno(f)) == 0;
    return fclose(f) == 0 && ok;
}

int64_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string deflate_text(const std::string &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()),
              Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------------------
// Generated documents

// Deterministic pseudo-random numbers, so that every run writes the same files.
struct lcg {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n)
    {
        return next() % n;
    }
};

// Writes objects in file order and keeps what the cross-reference data
// needs. With object streams every object that is not a stream goes into a
// stream of up to 100 members, and the table becomes a cross-reference stream.
struct pdf_writer {
    struct xref_entry {
        int type = 0; // 0 free, 1 at an offset, 2 member of an object stream
        int64_t field2 = 0;
        int64_t field3 = 0;
    };
    bool use_objstm = false;
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<xref_entry> xref{1};
    std::vector<std::pair<int64_t, std::string>> pending;

    int64_t fresh()
    {
        xref.emplace_back();
        return static_cast<int64_t>(xref.size() - 1);
    }

    void top_level(int64_t num, const std::string &body)
    {
        xref[static_cast<size_t>(num)] = {1, static_cast<int64_t>(out.size()), 0};
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }

    void object(int64_t num, const std::string &body)
    {
        if (!use_objstm) {
            top_level(num, body);
            return;
        }
        pending.emplace_back(num, body);
        if (pending.size() == 100)
            flush_members();
    }

    void stream(int64_t num, const std::string &dict, const std::string &data)
    {
        top_level(num, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                           data + "\nendstream");
    }

    // A stream whose /Length is an object of its own, written after it.
    void stream_indirect_length(int64_t num, const std::string &dict, const std::string &data)
    {
        int64_t length = fresh();
        top_level(num, "<< " + dict + " /Length " + std::to_string(length) + " 0 R >>\nstream\n" +
                           data + "\nendstream");
        object(length, std::to_string(data.size()));
    }

    void flush_members()
    {
        if (pending.empty())
            return;
        int64_t container = fresh();
        std::string head, body;
        for (size_t k = 0; k < pending.size(); k++) {
            head += std::to_string(pending[k].first) + " " + std::to_string(body.size()) + " ";
            body += pending[k].second + "\n";
            xref[static_cast<size_t>(pending[k].first)] = {2, container, static_cast<int64_t>(k)};
        }
        stream(container,
               "/Type /ObjStm /N " + std::to_string(pending.size()) + " /First " +
                   std::to_string(head.size()) + " /Filter /FlateDecode",
               deflate_text(head + body));
        pending.clear();
    }

    std::string finish(int64_t root)
    {
        flush_members();
        if (!use_objstm) {
            size_t at = out.size();
            out += "xref\n0 " + std::to_string(xref.size()) + "\n0000000000 65535 f \n";
            char entry[32];
            for (size_t i = 1; i < xref.size(); i++) {
                snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                         static_cast<long long>(xref[i].field2));
                out += entry;
            }
            out += "trailer\n<< /Size " + std::to_string(xref.size()) + " /Root " +
                   std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
            return std::move(out);
        }
        int64_t self = fresh();
        xref[static_cast<size_t>(self)] = {1, static_cast<int64_t>(out.size()), 0};
        std::string rows;
        for (const xref_entry &e : xref) {
            uint64_t f2 = static_cast<uint64_t>(e.field2);
            unsigned char row[7] = {
                static_cast<unsigned char>(e.type),   static_cast<unsigned char>(f2 >> 24),
                static_cast<unsigned char>(f2 >> 16), static_cast<unsigned char>(f2 >> 8),
                static_cast<unsigned char>(f2),       static_cast<unsigned char>(e.field3 >> 8),
                static_cast<unsigned char>(e.field3)};
            rows.append(reinterpret_cast<const char *>(row), sizeof row);
        }
        size_t at = out.size();
        stream(self,
               "/Type /XRef /Size " + std::to_string(xref.size()) + " /W [1 4 2] /Root " +
                   std::to_string(root) + " 0 R /Filter /FlateDecode",
               deflate_text(rows));
        out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        return std::move(out);
    }
};

std::vector<std::string> make_words(lcg &rng)
{
    static const char *const syllables[] = {"al", "be", "con", "de", "er",  "for", "ge", "in",
                                            "ka", "lo", "men", "ne", "or",  "pro", "qu", "re",
                                            "st", "ti", "un",  "ve", "wor", "xe",  "yo", "ze"};
    std::vector<std::string> words;
    for (int i = 0; i < 400; i++) {
        std::string w;
        for (uint32_t s = 1 + rng.below(4); s > 0; s--)
            w += syllables[rng.below(24)];
        words.push_back(w);
    }
    return words;
}

// About 8 KB of text operators in the style of a TeX page: lines of words
// with kerning, a running head and the page number, and the page's image.
std::string page_content(lcg &rng, const std::vector<std::string> &words, int page)
{
    std::string s = "q 100 0 0 75 440 680 cm /Im1 Do Q\n";
    s += "BT /F2 9 Tf 72 760 Td (Generated document, page " + std::to_string(page) + ") Tj ET\n";
    for (int line = 0; line < 50; line++) {
        s += "BT /F" + std::to_string(1 + (line % 7 == 0 ? 3 : rng.below(3))) + " 10 Tf 72 " +
             std::to_string(740 - 13 * line) + " Td [";
        for (uint32_t w = 6 + rng.below(6); w > 0; w--) {
            // Frequent words come up far more often than rare ones.
            const std::string &word =
                words[rng.below(1 + rng.below(static_cast<uint32_t>(words.size())))];
            static const char *const kerns[] = {"28", "-28", "56", "83", "-250"};
            s += "(" + word.substr(0, 2) + ")" + kerns[rng.below(5)] + "(" + word.substr(2) +
                 ")-333";
        }
        s += "]TJ ET\n";
    }
    return s;
}

// A small RGB picture: a gradient with some noise, as scanned figures have.
std::string page_image(lcg &rng, int page)
{
    std::string pixels;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            pixels += static_cast<char>((x * 6 + page) & 0xFF);
            pixels += static_cast<char>((y * 8) & 0xFF);
            pixels += static_cast<char>(rng.below(8) * 32);
        }
    return deflate_text(pixels);
}

// A stand-in for an embedded Type 1 font program: binary, compressible.
std::string font_program(lcg &rng)
{
    std::string data;
    for (int i = 0; i < 40000; i++)
        data += static_cast<char>(rng.below(5) == 0 ? rng.next() & 0xFF : "glyphdata"[i % 9]);
    return data;
}

std::string generate(int pages, bool use_objstm)
{
    lcg rng{static_cast<uint64_t>(pages) * 2 + (use_objstm ? 1 : 0)};
    std::vector<std::string> words = make_words(rng);
    pdf_writer w;
    w.use_objstm = use_objstm;
    int64_t catalog = w.fresh();
    int64_t root = w.fresh();

    std::string fonts;
    for (int f = 1; f <= 4; f++) {
        int64_t font = w.fresh(), descriptor = w.fresh(), program = w.fresh();
        std::string plain = font_program(rng);
        w.stream(program,
                 "/Length1 " + std::to_string(plain.size()) +
                     " /Length2 0 /Length3 0 /Filter /FlateDecode",
                 deflate_text(plain));
        w.object(descriptor, "<< /Type /FontDescriptor /FontName /Gen" + std::to_string(f) +
                                 " /Flags 4 /FontBBox [-40 -250 1000 750] /ItalicAngle 0 "
                                 "/Ascent 700 /Descent -200 /CapHeight 680 /StemV 80 /FontFile " +
                                 std::to_string(program) + " 0 R >>");
        std::string widths;
        for (int c = 32; c < 127; c++)
            widths += std::to_string(400 + rng.below(300)) + " ";
        w.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Gen" + std::to_string(f) +
                           " /FirstChar 32 /LastChar 126 /Widths [" + widths +
                           "] /FontDescriptor " + std::to_string(descriptor) + " 0 R >>");
        fonts += "/F" + std::to_string(f) + " " + std::to_string(font) + " 0 R ";
    }

    // Two levels of /Pages nodes, up to 50 pages each.
    constexpr int per_node = 50;
    constexpr size_t distinct_pages = 10000;
    std::vector<std::string> texts, images;
    std::string node_kids;
    for (int first = 0; first < pages; first += per_node) {
        int64_t node = w.fresh();
        std::string kids;
        int count = std::min(per_node, pages - first);
        for (int p = first; p < first + count; p++) {
            int64_t content = w.fresh(), image = w.fresh(), page = w.fresh();
            // Past the first distinct pages their content and pictures come
            // again, so that very long documents are quick to make.
            size_t slot = static_cast<size_t>(p) % distinct_pages;
            if (slot == texts.size()) {
                texts.push_back(deflate_text(page_content(rng, words, p + 1)));
                images.push_back(page_image(rng, p));
            }
            if (use_objstm)
                w.stream(content, "/Filter /FlateDecode", texts[slot]);
            else
                w.stream_indirect_length(content, "/Filter /FlateDecode", texts[slot]);
            w.stream(image,
                     "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8 /Filter /FlateDecode",
                     images[slot]);
            w.object(page, "<< /Type /Page /Parent " + std::to_string(node) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                               ">> /XObject << /Im1 " + std::to_string(image) +
                               " 0 R >> /ProcSet [/PDF /Text /ImageC] >> /Contents " +
                               std::to_string(content) + " 0 R >>");
            kids += std::to_string(page) + " 0 R ";
        }
        w.object(node, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Count " +
                           std::to_string(count) + " /Kids [" + kids + "] >>");
        node_kids += std::to_string(node) + " 0 R ";
    }
    w.object(root,
             "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + node_kids + "] >>");
    w.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    return w.finish(catalog);
}

// Scanned pictures: pages of an 8-bit RGB image of 800 × 600 each (1.44 MB)
// whose noise leaves its Flate data nearly as large as its pixels, under a
// line of text; 29 pages make 42 MB. Past the 29th page the pictures come
// again (each page its own object), so that large documents are quick to
// make.
std::string generate_images(int pages)
{
    constexpr int width = 800, height = 600, distinct = 29;
    std::vector<std::string> pictures;
    lcg rng{42};
    pdf_writer w;
    int64_t catalog = w.fresh();
    int64_t root = w.fresh();
    int64_t font = w.fresh();
    w.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (int p = 0; p < pages; p++) {
        int64_t content = w.fresh(), image = w.fresh(), page = w.fresh();
        if (p < distinct) {
            std::string pixels;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    for (int c = 0; c < 3; c++)
                        pixels += static_cast<char>((x + y) / 4 + c * 80 + p + rng.below(64));
            pictures.push_back(deflate_text(pixels));
        }
        w.stream(image,
                 "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                     std::to_string(height) +
                     " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                 pictures[static_cast<size_t>(p % distinct)]);
        w.stream(
            content, "/Filter /FlateDecode",
            deflate_text("q 576 0 0 432 18 300 cm /Im1 Do Q\nBT /F1 12 Tf 72 760 Td (Picture " +
                         std::to_string(p + 1) + ") Tj ET\n"));
        w.object(page, "<< /Type /Page /Parent " + std::to_string(root) +
                           " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                           std::to_string(font) + " 0 R >> /XObject << /Im1 " +
                           std::to_string(image) + " 0 R >> >> /Contents " +
                           std::to_string(content) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    w.object(root, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    w.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    return w.finish(catalog);
}

// ---------------------------------------------------------------------------
// Child processes

struct child_result {
    bool ok = false;
    double wall = 0;    // from starting the command to its output on disk
    double peak_mb = 0; // its peak resident set
    double cpu = 0;     // its user and system time, and that of syncing its output
    std::string output; // what it wrote to its standard output
};

double cpu_seconds(const rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The measuring side of a run: starts the command from this small process
// (a process started straight from a large parent would begin with that
// parent's peak resident set), waits for it, syncs the file it wrote (sync,
// or "-" for a command that syncs its own) and appends its figures to the
// standard output the command shared.
int measure_child(const char *sync, char **argv)
{
    auto start = bench_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return 1;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    if (strcmp(sync, "-") != 0) {
        int fd = open(sync, O_RDONLY);
        if (fd < 0 || fsync(fd) != 0)
            code = -1;
        if (fd >= 0)
            close(fd);
    }
    double wall = seconds_since(start);
    getrusage(RUSAGE_SELF, &after);
    double cpu = cpu_seconds(usage) + cpu_seconds(after) - cpu_seconds(before);
    printf("\n@@ %.9f %ld %d %.6f\n", wall, usage.ru_maxrss, code, cpu);
    return 0;
}

// Runs args through the measuring process; sync names the file to put on
// disk once the command has exited, empty when the command syncs its own.
child_result run_child(const std::string &self, const std::vector<std::string> &args,
                       const std::string &sync = "")
{
    child_result result;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(self.c_str()));
    argv.push_back(const_cast<char *>("--measure"));
    argv.push_back(const_cast<char *>(sync.empty() ? "-" : sync.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fd[1]);
    if (rc != 0) {
        close(pipe_fd[0]);
        return result;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipe_fd[0], chunk, sizeof chunk)) > 0)
        result.output.append(chunk, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t mark = result.output.rfind("\n@@ ");
    if (mark == std::string::npos)
        return result;
    long peak_kib = 0;
    int code = -1;
    if (sscanf(result.output.c_str() + mark, "\n@@ %lf %ld %d %lf", &result.wall, &peak_kib, &code,
               &result.cpu) != 4)
        return result;
    result.output.resize(mark);
    result.peak_mb = static_cast<double>(peak_kib) * 1024 / 1e6;
    // qpdf exits with 3 when it repaired something on the way.
    result.ok = code == 0 || (code == 3 && args[0] == "qpdf");
    return result;
}

bool installed(const char *program)
{
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The child side of a brisel run: one brisel_nup call with the default
// settings; on standard output its time, the part spent in fsync, the pages
// placed, the sheet's size and the grid.
int nup_child(const char *in, const char *out)
{
    brisel_report report{};
    report.size = sizeof report;
    brisel_options options;
    brisel_options_init(&options);
    options.report = &report;
    auto start = bench_clock::now();
    int ok = brisel_nup(in, out, &options);
    double call = seconds_since(start);
    if (!ok) {
        fprintf(stderr, "%s\n", brisel_last_error());
        return 1;
    }
    printf("%.9f %.9f %lld %.4f %.4f %d %d\n", call, fsync_seconds, report.pages,
           report.sheet_width, report.sheet_height, report.columns, report.rows);
    return 0;
}

// The child side of a run of the creation functions: one brisel_create
// call, 4-up, rows first.
int create_child(const char *in, const char *out)
{
    if (!brisel_create(in, out, 4, 0)) {
        fprintf(stderr, "%s\n", brisel_last_error());
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The floor: read, inflate with zlib, write

struct flate_stream {
    size_t pos;
    size_t stored;
    size_t decoded;
};

// zlib decodes from pos until the end of its stream; 0 when that fails.
size_t inflate_at(const std::string &file, size_t pos, std::vector<unsigned char> &scratch,
                  size_t &consumed)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return 0;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(file.data() + pos));
    zs.avail_in = static_cast<uInt>(std::min<size_t>(file.size() - pos, UINT32_MAX));
    size_t produced = 0;
    int rc;
    do {
        if (produced == scratch.size())
            scratch.resize(scratch.size() * 2);
        zs.next_out = scratch.data() + produced;
        zs.avail_out = static_cast<uInt>(scratch.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = scratch.size() - zs.avail_out;
    } while (rc == Z_OK);
    consumed = zs.total_in;
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? produced : 0;
}

// Every stream whose dictionary (from the "obj" before it) names
// /FlateDecode, found by its "stream" keyword; the data after it is passed
// over once zlib has decoded it.
std::vector<flate_stream> find_flate_streams(const std::string &file)
{
    std::vector<flate_stream> found;
    std::vector<unsigned char> scratch(1 << 20);
    size_t pos = 0;
    while ((pos = file.find("stream", pos)) != std::string::npos) {
        size_t kw = pos;
        pos += 6;
        if (kw == 0 || isalnum(static_cast<unsigned char>(file[kw - 1])) || pos >= file.size())
            continue;
        size_t data = pos;
        if (file[data] == '\r')
            data++;
        if (data < file.size() && file[data] == '\n')
            data++;
        if (data == pos)
            continue;
        size_t from = kw > 65536 ? kw - 65536 : 0;
        size_t obj = file.rfind("obj", kw);
        if (obj == std::string::npos || obj < from)
            continue;
        std::string_view dict(file.data() + obj, kw - obj);
        if (dict.find("/FlateDecode") == std::string_view::npos)
            continue;
        size_t consumed = 0;
        size_t decoded = inflate_at(file, data, scratch, consumed);
        if (decoded == 0)
            continue;
        found.push_back({data, consumed, decoded});
        pos = data + consumed;
    }
    return found;
}

// One floor run: the input read whole, every Flate stream inflated, a file
// of the output's size written (from a buffer prepared beforehand) and put on
// disk; wall and CPU time.
void floor_run(const std::string &in, const std::string &out,
               const std::vector<flate_stream> &flate, const std::string &image, double &wall,
               double &cpu)
{
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = bench_clock::now();
    std::string file;
    read_whole(in, file);
    size_t largest = 0;
    for (const flate_stream &s : flate)
        largest = std::max(largest, s.decoded);
    std::vector<unsigned char> block(largest + 1);
    z_stream zs{};
    inflateInit(&zs);
    for (const flate_stream &s : flate) {
        inflateReset(&zs);
        zs.next_in = reinterpret_cast<Bytef *>(file.data() + s.pos);
        zs.avail_in = static_cast<uInt>(s.stored);
        zs.next_out = block.data();
        zs.avail_out = static_cast<uInt>(block.size());
        inflate(&zs, Z_FINISH);
    }
    inflateEnd(&zs);
    write_whole(out, image);
    wall = seconds_since(start);
    getrusage(RUSAGE_SELF, &after);
    cpu = cpu_seconds(after) - cpu_seconds(before);
}

// ---------------------------------------------------------------------------
// The commands beside the n-up

// A command that runs in every round after the n-up. Its words may hold
// {in} and {out}, and those of an n-up command {w} and {h} (the sheet's size
// in points) and {cols} and {rows} (the grid), which take brisel's values for
// the input, so that every n-up makes the same sheets.
struct peer {
    std::string key;  // its name in -p and in the figures file
    std::string name; // its column
    std::vector<std::string> words;
    bool nup = false;  // an n-up, checked as one; else a rewrite of every page
    bool copy = false; // a plain copy of the input, not checked
};

// qpdf's page count of a file, -1 when it cannot tell.
long long qpdf_pages(const std::string &path)
{
    std::string cmd = "qpdf --show-npages '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    long long pages = -1;
    if (fscanf(p, "%lld", &pages) != 1)
        pages = -1;
    return pclose(p) == 0 ? pages : -1;
}

// qpdf --check passes: no error and no warning.
bool qpdf_check(const std::string &path)
{
    std::string cmd = "qpdf --check '" + path + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Whether an n-up's output is right: its sheets as many as the grid makes of
// the input's pages, and qpdf finds nothing wrong in it. Empty when it is,
// else what is wrong.
std::string check_nup(const std::string &path, long long pages, int cells)
{
    long long want = cells > 0 ? (pages + cells - 1) / cells : -1;
    long long got = qpdf_pages(path);
    if (got != want)
        return "wrong output: " + std::to_string(got) + " pages, not " + std::to_string(want);
    if (!qpdf_check(path))
        return "wrong output: qpdf --check fails";
    return "";
}

std::string format_number(double x)
{
    char text[32];
    snprintf(text, sizeof text, "%.4f", x);
    return text;
}

std::vector<std::string> fill_words(const std::vector<std::string> &words, const std::string &in,
                                    const std::string &out, double w, double h, int cols, int rows)
{
    std::vector<std::string> filled;
    for (const std::string &word : words) {
        if (word == "{in}")
            filled.push_back(in);
        else if (word == "{out}")
            filled.push_back(out);
        else if (word == "{w}")
            filled.push_back(format_number(w));
        else if (word == "{h}")
            filled.push_back(format_number(h));
        else if (word == "{cols}")
            filled.push_back(std::to_string(cols));
        else if (word == "{rows}")
            filled.push_back(std::to_string(rows));
        else
            filled.push_back(word);
    }
    return filled;
}

// ---------------------------------------------------------------------------
// One input

// Medians over the rounds (peak: the largest) of one command.
struct figures {
    bool ok = false;
    double wall = -1, cpu = -1, peak = 0;
    int64_t out_bytes = -1;
    std::vector<double> walls, cpus;

    void add(const child_result &c)
    {
        walls.push_back(c.wall);
        cpus.push_back(c.cpu);
        peak = std::max(peak, c.peak_mb);
    }
    void finish()
    {
        ok = !walls.empty();
        if (ok) {
            wall = median(walls);
            cpu = median(cpus);
        }
    }
};

// A build's n-up: the process's figures, the call's time and fsync time and
// what the call reported.
struct nup_figures {
    figures process;
    std::vector<double> calls, syncs;
    double call = 0, fsync = 0;
    long long pages = 0;
    double sheet_width = 0, sheet_height = 0;
    int columns = 0, rows = 0;
    std::string wrong; // what is wrong with its output, if anything

    // What the call reported: its times, and the pages and sheets it made.
    void read_report(const child_result &c, double &call_time, double &synced)
    {
        sscanf(c.output.c_str(), "%lf %lf %lld %lf %lf %d %d", &call_time, &synced, &pages,
               &sheet_width, &sheet_height, &columns, &rows);
    }
    void add(const child_result &c)
    {
        double call_time = 0, synced = 0;
        read_report(c, call_time, synced);
        calls.push_back(call_time);
        syncs.push_back(synced);
        process.add(c);
    }
    void finish()
    {
        process.finish();
        call = median(calls);
        fsync = median(syncs);
    }
};

struct row {
    std::string name;
    int64_t in_bytes = 0;
    nup_figures brisel, other;  // other: the build given with -b
    std::vector<figures> peers; // in the order of the peer list
    figures floor;
    std::vector<std::string> notes;
};

struct bench_setup {
    std::string self, other, scratch;
    int runs = 5;
    std::vector<peer> peers;
    bool floor = true;
};

// Runs brisel's n-up (and the other build's) through the measuring process;
// the target is removed first, as for every command, so that none pays for
// freeing the previous run's file.
child_result run_nup(const bench_setup &b, const std::string &build, const std::string &in,
                     const std::string &out)
{
    unlink(out.c_str());
    return run_child(b.self, {build, "--nup", in, out});
}

bool measure(const bench_setup &b, const std::string &path, const std::string &name, row &r)
{
    r.name = name;
    r.in_bytes = file_size(path);
    if (r.in_bytes < 0)
        return false;
    std::vector<flate_stream> flate;
    if (b.floor) {
        std::string file;
        if (!read_whole(path, file))
            return false;
        flate = find_flate_streams(file);
    }
    r.peers.assign(b.peers.size(), figures{});
    std::vector<bool> failed(b.peers.size(), false);
    std::vector<std::vector<std::string>> args(b.peers.size());

    // The commands take turns within each round, so that whatever else the
    // machine is doing weighs on all of them alike.
    std::string out = b.scratch + "/out.pdf";
    std::string tool_out = b.scratch + "/tool.pdf";
    std::string image;
    for (int i = 0; i <= b.runs; i++) {
        // The other build runs first in every other round, so that neither
        // build always follows the same command.
        bool other_first = !b.other.empty() && i % 2 == 1;
        child_result oc;
        if (other_first)
            oc = run_nup(b, b.other, path, out);
        child_result c = run_nup(b, b.self, path, out);
        if (!c.ok) {
            fprintf(stderr, "brisel failed on %s\n", path.c_str());
            return false;
        }
        if (i == 0) {
            double call_time, synced;
            r.brisel.read_report(c, call_time, synced);
            r.brisel.process.out_bytes = file_size(out);
            r.brisel.wrong = check_nup(out, r.brisel.pages, r.brisel.columns * r.brisel.rows);
            if (!r.brisel.wrong.empty())
                r.notes.push_back(name + ": brisel: " + r.brisel.wrong);
            image.assign(static_cast<size_t>(std::max<int64_t>(r.brisel.process.out_bytes, 0)),
                         'x');
            for (size_t k = 0; k < b.peers.size(); k++)
                args[k] = fill_words(b.peers[k].words, path, tool_out, r.brisel.sheet_width,
                                     r.brisel.sheet_height, r.brisel.columns, r.brisel.rows);
        }
        // Each round starts one command further on, so that no command
        // always follows the same one.
        for (size_t turn = 0; turn < b.peers.size(); turn++) {
            size_t k = (turn + static_cast<size_t>(i)) % b.peers.size();
            if (failed[k])
                continue;
            const peer &p = b.peers[k];
            unlink(tool_out.c_str());
            child_result tc = run_child(b.self, args[k], tool_out);
            if (!tc.ok) {
                failed[k] = true; // no figure for a command that fails
                r.notes.push_back(name + ": " + p.name + " failed");
                continue;
            }
            if (i == 0) {
                r.peers[k].out_bytes = file_size(tool_out);
                std::string wrong;
                if (p.nup)
                    wrong = check_nup(tool_out, r.brisel.pages, r.brisel.columns * r.brisel.rows);
                else if (!p.copy && qpdf_pages(tool_out) != r.brisel.pages)
                    wrong = "wrong output: not the input's " + std::to_string(r.brisel.pages) +
                            " pages";
                if (!wrong.empty()) {
                    failed[k] = true;
                    r.notes.push_back(name + ": " + p.name + ": " + wrong);
                }
                continue;
            }
            r.peers[k].add(tc);
        }
        unlink(tool_out.c_str());
        if (!b.other.empty() && !other_first)
            oc = run_nup(b, b.other, path, out);
        if (i == 0 && oc.ok)
            r.other.process.out_bytes = file_size(out);
        if (b.floor) {
            child_result fc;
            floor_run(path, tool_out, flate, image, fc.wall, fc.cpu);
            if (i > 0)
                r.floor.add(fc);
            unlink(tool_out.c_str());
        }
        if (i == 0)
            continue; // warm-up
        if (oc.ok)
            r.other.add(oc);
        r.brisel.add(c);
    }
    r.brisel.finish();
    r.other.finish();
    r.floor.finish();
    r.floor.out_bytes = r.brisel.process.out_bytes;
    for (size_t k = 0; k < b.peers.size(); k++) {
        if (failed[k])
            r.peers[k] = figures{};
        else
            r.peers[k].finish();
    }
    unlink(out.c_str());
    return true;
}

std::string ratio(double a, double b)
{
    char text[32];
    if (a < 0 || b <= 0)
        return "-";
    snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string secs(double t)
{
    char text[32];
    if (t < 0)
        return "-";
    snprintf(text, sizeof text, "%.4f", t);
    return text;
}

std::string megabytes(double bytes)
{
    char text[32];
    if (bytes < 0)
        return "-";
    snprintf(text, sizeof text, "%.2f", mb(bytes));
    return text;
}

std::string peak(const figures &f)
{
    char text[32];
    if (!f.ok)
        return "-";
    snprintf(text, sizeof text, "%.1f", f.peak);
    return text;
}

// The commands beside the n-up in the tables' order: the peers, then the
// floor.
std::vector<std::pair<std::string, const figures *>> beside(const bench_setup &b, const row &r)
{
    std::vector<std::pair<std::string, const figures *>> list;
    for (size_t k = 0; k < b.peers.size(); k++)
        list.emplace_back(b.peers[k].name, &r.peers[k]);
    if (b.floor)
        list.emplace_back("floor", &r.floor);
    return list;
}

void print_rule(size_t columns)
{
    printf("|---|");
    for (size_t k = 1; k < columns; k++)
        printf("--:|");
    printf("\n");
}

// Three tables for one build's n-up (the library's, or the other build's):
// wall times with brisel's ratio to each command, CPU times likewise, and the
// peak memory and output size of every command.
void print_tables(const bench_setup &b, const std::vector<row> &rows, nup_figures row::*build,
                  const std::string &label)
{
    if (rows.empty())
        return;
    std::vector<std::pair<std::string, const figures *>> names = beside(b, rows[0]);

    printf("Wall time, %s (s; /X: %s's time over X's):\n\n", label.c_str(), label.c_str());
    printf("| input | in MB | pages | out MB | out / in | %s s | call s | fsync s |",
           label.c_str());
    for (auto &n : names)
        printf(" %s s |", n.first.c_str());
    for (auto &n : names)
        printf(" /%s |", n.first.c_str());
    printf("\n");
    print_rule(8 + 2 * names.size());
    for (const row &r : rows) {
        const nup_figures &n = r.*build;
        const figures &p = n.process;
        printf("| %s | %.2f | %lld | %s | %s | %s | %s | %s |", r.name.c_str(),
               mb(static_cast<double>(r.in_bytes)), n.pages,
               megabytes(static_cast<double>(p.out_bytes)).c_str(),
               ratio(static_cast<double>(p.out_bytes), static_cast<double>(r.in_bytes)).c_str(),
               secs(p.ok ? p.wall : -1).c_str(), secs(p.ok ? n.call : -1).c_str(),
               secs(p.ok ? n.fsync : -1).c_str());
        for (auto &c : beside(b, r))
            printf(" %s |", secs(c.second->ok ? c.second->wall : -1).c_str());
        for (auto &c : beside(b, r))
            printf(" %s |", ratio(p.ok ? p.wall : -1, c.second->ok ? c.second->wall : -1).c_str());
        printf("\n");
    }

    printf("\nCPU time, user and system (s; the floor's is the benchmark's own):\n\n");
    printf("| input | %s cpu s |", label.c_str());
    for (auto &n : names)
        printf(" %s cpu s |", n.first.c_str());
    for (auto &n : names)
        printf(" cpu /%s |", n.first.c_str());
    printf("\n");
    print_rule(2 + 2 * names.size());
    for (const row &r : rows) {
        const figures &p = (r.*build).process;
        printf("| %s | %s |", r.name.c_str(), secs(p.ok ? p.cpu : -1).c_str());
        for (auto &c : beside(b, r))
            printf(" %s |", secs(c.second->ok ? c.second->cpu : -1).c_str());
        for (auto &c : beside(b, r))
            printf(" %s |", ratio(p.ok ? p.cpu : -1, c.second->ok ? c.second->cpu : -1).c_str());
        printf("\n");
    }

    printf("\nPeak resident set of each process (MB; budget: input + output + 64 MB) and "
           "output size (MB):\n\n");
    printf("| input | %s peak MB | budget MB |", label.c_str());
    for (size_t k = 0; k < b.peers.size(); k++)
        printf(" %s peak MB |", b.peers[k].name.c_str());
    for (size_t k = 0; k < b.peers.size(); k++)
        printf(" %s out MB |", b.peers[k].name.c_str());
    printf("\n");
    print_rule(3 + 2 * b.peers.size());
    for (const row &r : rows) {
        const figures &p = (r.*build).process;
        printf("| %s | %s | %.1f |", r.name.c_str(), peak(p).c_str(),
               mb(static_cast<double>(r.in_bytes + std::max<int64_t>(p.out_bytes, 0))) + 64);
        for (const figures &f : r.peers)
            printf(" %s |", peak(f).c_str());
        for (const figures &f : r.peers)
            printf(" %s |", megabytes(f.ok ? static_cast<double>(f.out_bytes) : -1).c_str());
        printf("\n");
    }
    printf("\n");
}

// One line per input and command, tab-separated: input, command, wall s,
// cpu s, peak MB, output bytes, input bytes, input pages; "-1" where there is
// no figure.
void write_figures(const bench_setup &b, const std::vector<row> &rows, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        perror(path.c_str());
        return;
    }
    auto line = [&](const row &r, const std::string &key, const figures &g) {
        fprintf(f, "%s\t%s\t%.6f\t%.6f\t%.1f\t%lld\t%lld\t%lld\n", r.name.c_str(), key.c_str(),
                g.ok ? g.wall : -1.0, g.ok ? g.cpu : -1.0, g.ok ? g.peak : -1.0,
                static_cast<long long>(g.ok ? g.out_bytes : -1), static_cast<long long>(r.in_bytes),
                r.brisel.pages);
    };
    for (const row &r : rows) {
        line(r, "brisel", r.brisel.process);
        if (!b.other.empty())
            line(r, "other", r.other.process);
        for (size_t k = 0; k < b.peers.size(); k++)
            line(r, b.peers[k].key, r.peers[k]);
        if (b.floor)
            line(r, "floor", r.floor);
    }
    fclose(f);
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(sep, from);
        if (to == std::string::npos)
            to = text.size();
        if (to > from)
            parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// A Python that has pikepdf, or empty.
std::string python_with_pikepdf()
{
    for (const char *python : {"python3", "/usr/bin/python3"}) {
        std::string cmd = std::string(python) + " -c 'import pikepdf' >/dev/null 2>&1";
        if (system(cmd.c_str()) == 0)
            return python;
    }
    return "";
}

void usage()
{
    fprintf(stderr,
            "usage: nup_bench [-r RUNS] [-s SIZES] [-I SIZES] [-k DIR] [-G] [-b OTHER] [-p NAMES] "
            "[-C] [-c NAME=COMMAND] [-o FILE] [FILE.pdf ...]\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--nup") == 0)
        return nup_child(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "--create") == 0)
        return create_child(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "--measure") == 0)
        return measure_child(argv[2], argv + 3);
    if (argc == 2 && strcmp(argv[1], "--idle") == 0)
        return 0;

    bench_setup b;
    std::vector<int> sizes = {100, 1000, 10000};
    std::vector<int> image_sizes = {42};
    bool generated = true, creation = false;
    std::string keep, figures_path;
    std::string chosen = "cp,qpdf,clean,mupdf,pikepdf,floor";
    std::vector<peer> extra;
    std::vector<std::string> files;
    auto numbers = [](const char *text) {
        std::vector<int> list;
        for (const std::string &part : split(text, ','))
            if (atoi(part.c_str()) > 0)
                list.push_back(atoi(part.c_str()));
        return list;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "-r" && more) {
            b.runs = std::max(1, atoi(argv[++i]));
        } else if (a == "-s" && more) {
            sizes = numbers(argv[++i]);
        } else if (a == "-I" && more) {
            image_sizes = numbers(argv[++i]);
        } else if (a == "-k" && more) {
            keep = argv[++i];
        } else if (a == "-G") {
            generated = false;
        } else if (a == "-b" && more) {
            b.other = argv[++i];
        } else if (a == "-p" && more) {
            chosen = argv[++i];
        } else if (a == "-C") {
            creation = true;
        } else if (a == "-c" && more) {
            std::string spec = argv[++i];
            size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) {
                usage();
                return 2;
            }
            extra.push_back({spec.substr(0, eq), spec.substr(0, eq),
                             split(spec.substr(eq + 1), ' '), true, false});
        } else if (a == "-o" && more) {
            figures_path = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (!generated) {
        sizes.clear();
        image_sizes.clear();
    }
    char scratch_template[] = "/tmp/brisel-nup-bench-XXXXXX";
    if (!mkdtemp(scratch_template)) {
        perror("mkdtemp");
        return 1;
    }
    b.scratch = scratch_template;
    std::string dir = keep.empty() ? b.scratch : keep;
    b.self = "/proc/self/exe";
    {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0)
            b.self.assign(exe, static_cast<size_t>(n));
    }

    // The commands beside the n-up, those chosen with -p that are installed.
    std::vector<std::string> wanted = split(chosen, ',');
    auto want = [&](const std::string &key) {
        return std::find(wanted.begin(), wanted.end(), key) != wanted.end();
    };
    std::vector<std::string> skipped;
    const std::string bench_dir = BRISEL_BENCH_DIR;
    if (want("cp"))
        b.peers.push_back({"cp", "cp + sync", {"cp", "{in}", "{out}"}, false, true});
    if (want("qpdf")) {
        if (installed("qpdf"))
            b.peers.push_back({"qpdf", "qpdf", {"qpdf", "{in}", "{out}"}, false, false});
        else
            skipped.push_back("qpdf (qpdf is not installed)");
    }
    if (want("clean") || want("mupdf")) {
        bool mutool = installed("mutool");
        if (want("clean") && mutool)
            b.peers.push_back(
                {"clean", "mutool clean", {"mutool", "clean", "{in}", "{out}"}, false, false});
        if (want("mupdf") && mutool)
            b.peers.push_back({"mupdf",
                               "MuPDF n-up",
                               {"mutool", "run", bench_dir + "/nup_mupdf.js", "{in}", "{out}",
                                "{w}", "{h}", "{cols}", "{rows}"},
                               true,
                               false});
        if (!mutool)
            skipped.push_back("mutool clean and the MuPDF n-up (mutool is not installed: "
                              "Debian's mupdf-tools)");
    }
    if (want("pikepdf")) {
        std::string python = python_with_pikepdf();
        if (!python.empty())
            b.peers.push_back({"pikepdf",
                               "pikepdf n-up",
                               {python, bench_dir + "/nup_pikepdf.py", "{in}", "{out}", "{w}",
                                "{h}", "{cols}", "{rows}"},
                               true,
                               false});
        else
            skipped.push_back(
                "the pikepdf n-up (no Python with pikepdf: Debian's python3-pikepdf)");
    }
    if (creation)
        b.peers.push_back(
            {"create", "brisel_create", {b.self, "--create", "{in}", "{out}"}, true, false});
    for (const peer &p : extra)
        b.peers.push_back(p);
    b.floor = want("floor");

    printf("brisel_nup with its defaults (4-up), median of %d runs after one warm-up; every "
           "command is a process of its own with its output synced to disk (the library syncs "
           "its own), call s is the brisel_nup call alone, fsync s the part of it in fsync\n",
           b.runs);
    child_result idle = run_child(b.self, {b.self, "--idle"});
    printf("peak MB counts the whole process; this program doing nothing peaks at %.1f MB\n",
           idle.peak_mb);
    for (const std::string &s : skipped)
        printf("skipped: %s\n", s.c_str());
    printf("\n");

    std::vector<row> rows;
    auto run = [&](const std::string &path, const std::string &name) {
        fprintf(stderr, "%s\n", name.c_str());
        row r;
        if (measure(b, path, name, r))
            rows.push_back(std::move(r));
    };
    for (const std::string &path : files)
        run(path, path.substr(path.rfind('/') + 1));
    auto run_generated = [&](const std::string &name, std::string data) {
        std::string path = dir + "/" + name + ".pdf";
        bool written = write_whole(path, data);
        data.clear();
        data.shrink_to_fit();
        if (!written) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return;
        }
        run(path, name);
        if (keep.empty())
            unlink(path.c_str());
    };
    for (bool use_objstm : {false, true})
        for (int pages : sizes)
            run_generated("gen-" + std::to_string(pages) + (use_objstm ? "-objstm" : "-classic"),
                          generate(pages, use_objstm));
    for (int size : image_sizes) {
        // 1.441 MB a page.
        int pages = std::max(1, static_cast<int>(std::lround(size / 1.441)));
        run_generated(size == 42 ? "gen-images" : "gen-images-" + std::to_string(size) + "mb",
                      generate_images(pages));
    }

    print_tables(b, rows, &row::brisel, "brisel");
    for (const char *kind : {"classic", "objstm"}) {
        const row *small = nullptr, *large = nullptr;
        for (const row &r : rows) {
            if (r.name == std::string("gen-1000-") + kind)
                small = &r;
            if (r.name == std::string("gen-10000-") + kind)
                large = &r;
        }
        if (small && large && small->brisel.process.ok && large->brisel.process.ok)
            printf("10,000 / 1,000 pages (%s): %.2f (process), %.2f (call)\n", kind,
                   large->brisel.process.wall / small->brisel.process.wall,
                   large->brisel.call / small->brisel.call);
    }
    for (const row &r : rows)
        for (const std::string &note : r.notes)
            printf("note: %s\n", note.c_str());
    if (!b.other.empty()) {
        printf("\nThe same rounds with %s (\"other\"):\n\n", b.other.c_str());
        print_tables(b, rows, &row::other, "other");
    }
    if (!figures_path.empty())
        write_figures(b, rows, figures_path);
    rmdir(b.scratch.c_str());
    return 0;
}
