// SPDX-License-Identifier: Apache-2.0
// Loader benchmark: writes a large uncompressed PDF (pages with content
// streams and many small streams, every length indirect) and times reading
// and loading it (read_input and load_document, as the creation functions
// do), with the process's peak resident memory. Each size runs in a child
// process of its own, so that the peaks do not mix.
//
//   load_bench [pages ...]     default: 5000 10000
#include "error.h"
#include "nup.h"
#include "read/read_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{

constexpr int streams_per_page = 10;

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the document to path and returns its object count; offsets are
// tracked for a correct cross-reference table.
long write_document(const char *path, int pages)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    std::vector<long> offsets(1, 0);
    long pos = 0;
    auto put = [&](const std::string &s) {
        fwrite(s.data(), 1, s.size(), f);
        pos += static_cast<long>(s.size());
    };
    auto begin_obj = [&]() {
        offsets.push_back(pos);
        return static_cast<long>(offsets.size() - 1);
    };
    // A stream whose /Length is the next object.
    auto stream_with_indirect_length = [&](const std::string &dict, const std::string &data) {
        long num = begin_obj();
        put(std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(num + 1) +
            " 0 R >>\nstream\n" + data + "\nendstream\nendobj\n");
        long len_num = begin_obj();
        put(std::to_string(len_num) + " 0 obj\n" + std::to_string(data.size()) + "\nendobj\n");
        return num;
    };
    put("%PDF-1.4\n");
    long catalog = begin_obj();
    put(std::to_string(catalog) + " 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    long root = begin_obj();
    // The root's /Kids are written last, once the page numbers are known;
    // its number is fixed now and its offset patched below.
    std::vector<long> kids;
    std::string drawing;
    for (int i = 0; i < 12; i++)
        drawing += "0.5 0 0 0.5 " + std::to_string(10 * i) + " 20 cm 0 0 m 100 100 l S\n";
    for (int p = 0; p < pages; p++) {
        std::string xobjects;
        for (int k = 0; k < streams_per_page; k++) {
            long form = stream_with_indirect_length("/Type /XObject /Subtype /Form /BBox [0 0 100 "
                                                    "100]",
                                                    drawing);
            xobjects += "/X" + std::to_string(k) + " " + std::to_string(form) + " 0 R ";
        }
        long content = stream_with_indirect_length("", drawing + "BT /F1 12 Tf (page " +
                                                           std::to_string(p + 1) + ") Tj ET");
        long page = begin_obj();
        put(std::to_string(page) +
            " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            "/Resources << /XObject << " +
            xobjects + ">> >> /Contents " + std::to_string(content) + " 0 R >>\nendobj\n");
        kids.push_back(page);
    }
    offsets[static_cast<size_t>(root)] = pos;
    std::string list;
    for (long k : kids)
        list += std::to_string(k) + " 0 R ";
    put(std::to_string(root) + " 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) +
        " /Kids [" + list + "] >>\nendobj\n");
    long xref = pos;
    put("xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n");
    char entry[32];
    for (size_t i = 1; i < offsets.size(); i++) {
        snprintf(entry, sizeof entry, "%010ld 00000 n \n", offsets[i]);
        put(entry);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    fclose(f);
    return static_cast<long>(offsets.size() - 1);
}

int run(int pages)
{
    char path[] = "/tmp/brisel-load-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    close(fd);
    long objects = write_document(path, pages);
    long before = peak_kib();
    auto start = std::chrono::steady_clock::now();
    doc d;
    input_file in;
    std::string message;
    try {
        in = read_input(path);
        load_document(d, in, path);
    } catch (const error &e) {
        message = e.message;
    } catch (const std::bad_alloc &) {
        message = "out of memory";
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long after = peak_kib();
    bool loaded = message.empty();
    double mb = static_cast<double>(in.size()) / 1e6;
    printf("pages %6d  objects %7ld  file %7.1f MB  load %s  %6.3f s  %7.1f MB/s  "
           "peak RSS %7.1f MB (before load %5.1f MB)  peak/file %.2f\n",
           pages, objects, mb, loaded ? "ok  " : "FAIL", seconds, mb / seconds,
           static_cast<double>(after) / 1024, static_cast<double>(before) / 1024,
           in.size() ? static_cast<double>(after) * 1024 / static_cast<double>(in.size()) : 0.0);
    if (!loaded)
        printf("  %s\n", message.c_str());
    bool ok = loaded && d.pages.size() == static_cast<size_t>(pages);
    unlink(path);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {5000, 10000};
    int failures = 0;
    for (int pages : sizes) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            int code = run(pages);
            fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failures ? 1 : 0;
}
