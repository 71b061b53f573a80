// SPDX-License-Identifier: Apache-2.0
// Peak memory of one creation call, for real documents and for generated
// ones built to take memory: decompression bombs, a page listed very often,
// a deep page tree. Each call runs in a child process of its own; the figure
// is the growth of that process's peak resident size during the call, which
// includes the input file read whole.
//
//   memory_bench [FILE...]    (default: samples/sample.pdf, the corpus'
//                              largest files and the generated cases)
#include "brisel.h"
#include "zlib_bombs.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string object(long num, const std::string &body)
{
    return std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
}

std::string stream(long num, const std::string &dict, const std::string &data)
{
    return std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

const std::string text = "BT /F1 24 Tf 72 72 Td (memory) Tj ET\n";

// Catalog, page tree with the given /Kids, page 3 with content 4.
std::string with_kids(const std::string &kids, const std::string &content,
                      const std::string &content_dict = "")
{
    return "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           object(2, "<< /Type /Pages /Kids [" + kids + "] >>") +
           object(3, "<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >>") +
           stream(4, content_dict, content) + "trailer\n<< /Root 1 0 R >>\n";
}

// An object stream holding catalog, page tree and page, padded with
// `padding` bytes of spaces in a fourth member, Flate-compressed.
std::string objstm_bomb(size_t padding)
{
    std::string members[] = {"<< /Type /Catalog /Pages 2 0 R >>\n",
                             "<< /Type /Pages /Kids [3 0 R] >>\n",
                             "<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >>\n"};
    std::string pairs, body;
    for (int i = 0; i < 3; i++) {
        pairs += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
        body += members[i];
    }
    pairs += "6 " + std::to_string(body.size()) + " ";
    body += std::string(padding, ' ');
    std::string data = zlib_of(pairs + body);
    return "%PDF-1.7\n" +
           stream(10,
                  "/Type /ObjStm /N 4 /First " + std::to_string(pairs.size()) +
                      " /Filter /FlateDecode",
                  data) +
           stream(4, "", text) + "trailer\n<< /Root 1 0 R >>\n";
}

std::string repeated(const std::string &item, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += item;
    return out;
}

// Drawing operators with numbers that vary, so that they compress only a few
// times, as real content does.
std::string varied_content(size_t size)
{
    std::string out;
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        out += std::to_string(x % 600) + " " + std::to_string((x >> 10) % 800) + " m " +
               std::to_string((x >> 3) % 600) + " " + std::to_string((x >> 13) % 800) + " l S\n";
    }
    return out;
}

std::string deep_tree(int depth)
{
    std::string out = "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (int k = 2; k < depth + 2; k++)
        out += object(k, "<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] >>");
    return out + object(depth + 2, "<< /Type /Page >>") + "trailer\n<< /Root 1 0 R >>\n";
}

std::string many_pages(int pages)
{
    std::string kids, objects;
    for (int i = 0; i < pages; i++) {
        long page = 10 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        objects += object(page, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << "
                                "/F1 3 0 R >> >> /Contents " +
                                    std::to_string(page + 1) + " 0 R >>");
        objects += stream(page + 1, "/Filter /FlateDecode", zlib_of(repeated(text, 40)));
    }
    return "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           object(2, "<< /Type /Pages /Kids [" + kids + "] >>") +
           object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") + objects +
           "trailer\n<< /Root 1 0 R >>\n";
}

struct input {
    std::string name;
    std::function<std::string()> bytes;
};

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A figure of /proc/self/status in KiB (VmRSS, VmHWM), -1 when unknown.
long status_kib(const char *field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, std::strlen(field), field) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

// Runs one call in a child, which builds its input itself and then resets
// its peak resident size, so that the figure belongs to the call alone.
// Prints the input size, the result, the output size and the growth of the
// peak resident size over the resident size before the call.
void measure(const input &in, const std::string &dir)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        std::string in_path = dir + "/in.pdf", out_path = dir + "/out.pdf";
        size_t in_size = 0;
        {
            std::string pdf = in.bytes();
            in_size = pdf.size();
            std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
            f.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        }
        std::filesystem::remove(out_path);
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = status_kib("VmRSS:");
        auto start = std::chrono::steady_clock::now();
        int ok = brisel_create(in_path.c_str(), out_path.c_str(), 4, 0);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        long growth = status_kib("VmHWM:") - before;
        std::error_code ec;
        auto out_size = std::filesystem::file_size(out_path, ec);
        double in_mib = static_cast<double>(in_size) / (1 << 20);
        std::printf("%-52s %10.3f %3d %10.3f %10.1f %8.1f %7.2f  %s\n", in.name.c_str(), in_mib, ok,
                    ec ? 0.0 : static_cast<double>(out_size) / (1 << 20), growth / 1024.0,
                    growth / 1024.0 / std::max(in_mib, 1e-6), took.count(),
                    ok ? "" : brisel_last_error());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<input> inputs;
    for (int i = 1; i < argc; i++) {
        std::string path = argv[i];
        inputs.push_back(
            {std::filesystem::path(path).filename().string(), [path] { return read_all(path); }});
    }
    if (inputs.empty()) {
        std::string source = BRISEL_SOURCE_DIR;
        inputs.push_back(
            {"samples/sample.pdf", [source] { return read_all(source + "/samples/sample.pdf"); }});
        std::vector<std::filesystem::path> corpus;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(BRISEL_CORPUS_DIR, ec))
            if (e.path().extension() == ".pdf")
                corpus.push_back(e.path());
        std::sort(corpus.begin(), corpus.end(), [](const auto &a, const auto &b) {
            return std::filesystem::file_size(a) > std::filesystem::file_size(b);
        });
        for (size_t i = 0; i < corpus.size() && i < 6; i++) {
            std::string path = corpus[i].string();
            inputs.push_back({corpus[i].filename().string(), [path] { return read_all(path); }});
        }
        inputs.push_back(
            {"generated: 2,000 pages, Flate content", [] { return many_pages(2000); }});
        inputs.push_back({"generated: object stream bomb, 64 MiB decoded",
                          [] { return objstm_bomb(64u << 20); }});
        inputs.push_back({"generated: object stream bomb, 256 MiB decoded",
                          [] { return objstm_bomb(256u << 20); }});
        inputs.push_back({"generated: 8 object stream bombs, 64 MiB each", [] {
                              std::string pdf = objstm_bomb(64u << 20);
                              std::string extra = zlib_of("1 0 " + std::string(64u << 20, ' '));
                              for (int k = 0; k < 7; k++)
                                  pdf += stream(20 + k,
                                                "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
                                                extra);
                              return pdf;
                          }});
        inputs.push_back({"generated: content bomb, 64 MiB decoded", [] {
                              return with_kids("3 0 R", zlib_of(std::string(64u << 20, ' ')),
                                               "/Filter /FlateDecode");
                          }});
        // Bombs that the budget of decoded bytes stops (1 GiB for these).
        auto joined = [](int pages, const std::string &filters, const std::string &six,
                         const std::string &seven, const std::string &objstm = "") {
            std::string kids, pdf = "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>");
            for (int i = 0; i < pages; i++) {
                kids += std::to_string(10 + i) + " 0 R ";
                pdf += object(10 + i,
                              "<< /Type /Page /MediaBox [0 0 612 792] /Contents [6 0 R 7 0 R] >>");
            }
            pdf += object(2, "<< /Type /Pages /Kids [" + kids + "] >>") +
                   stream(6, "/Filter " + filters, six) + stream(7, "/Filter " + filters, seven);
            if (!objstm.empty())
                pdf += stream(20, "/Type /ObjStm /N 1 /First 4 /Filter [/FlateDecode /FlateDecode]",
                              objstm);
            return pdf + "trailer\n<< /Root 1 0 R >>\n";
        };
        const uint64_t gib = uint64_t{1} << 30;
        const std::string two = "[/FlateDecode /FlateDecode]",
                          three = "[/FlateDecode /FlateDecode /FlateDecode]";
        inputs.push_back({"bomb: one stage, 2 x 600 MiB in one array", [=] {
                              std::string bomb = zlib_of_repeated(' ', 600 << 20);
                              return joined(1, "/FlateDecode", bomb, bomb);
                          }});
        inputs.push_back({"bomb: two stages, 1 GiB", [=] {
                              return joined(1, two, zlib_of(zlib_of_repeated(' ', gib)),
                                            zlib_of(zlib_of(text)));
                          }});
        inputs.push_back({"bomb: three stages of zeros, 1 GiB", [=] {
                              return joined(1, three, zlib_of(zlib_of(zlib_of(text))),
                                            zlib_of(zlib_of(zlib_of_repeated('\0', gib))));
                          }});
        inputs.push_back({"bomb: two stages, PNG rows of 16 MiB, 1 GiB", [=] {
                              return joined(1,
                                            two + " /DecodeParms [null << /Predictor 10 /Columns "
                                                  "16777216 >>]",
                                            zlib_of(zlib_of_repeated('\0', gib)),
                                            zlib_of(zlib_of(text)));
                          }});
        inputs.push_back({"bomb: shared array, 16 pages x 2 x 40 MiB", [=] {
                              std::string bomb = zlib_of(zlib_of_repeated(' ', 40 << 20));
                              return joined(16, two, bomb, bomb);
                          }});
        inputs.push_back({"bomb: unreferenced object stream, 1 GiB", [=] {
                              std::string small = zlib_of(text);
                              return joined(1, "/FlateDecode", small, small,
                                            zlib_of(zlib_of_repeated(' ', gib)));
                          }});
        inputs.push_back({"generated: 100 KiB content, page listed 1,000 times", [] {
                              return with_kids(repeated("3 0 R ", 1000),
                                               zlib_of(varied_content(100 << 10)),
                                               "/Filter /FlateDecode");
                          }});
        inputs.push_back({"generated: 100 KiB content, page listed 30,000 times", [] {
                              return with_kids(repeated("3 0 R ", 30000),
                                               zlib_of(varied_content(100 << 10)),
                                               "/Filter /FlateDecode");
                          }});
        inputs.push_back({"generated: page listed 100,000 times",
                          [] { return with_kids(repeated("3 0 R ", 100000), text); }});
        inputs.push_back({"generated: page tree 100,000 deep", [] { return deep_tree(100000); }});
        inputs.push_back({"generated: one page numbered 8,388,607", [] {
                              return "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                                     object(2, "<< /Type /Pages /Kids [8388607 0 R] >>") +
                                     object(8388607, "<< /Type /Page >>");
                          }});
        inputs.push_back(
            {"generated: 1 MiB page dictionary listed 20,000 times", [] {
                 return "%PDF-1.7\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                        object(2, "<< /Type /Pages /Kids [" + repeated("3 0 R ", 20000) + "] >>") +
                        object(3, "<< /X [" + repeated("0 ", 500000) + "] /Type /Page >>");
             }});
        inputs.push_back({"generated: 3 MiB of objects without endobj",
                          [] { return repeated("1 0 obj <<\n", 300000); }});
        inputs.push_back({"generated: 4 MiB of digits",
                          [] { return "1 0 obj " + std::string(4u << 20, '7') + " 0 obj"; }});
    }
    char dir_template[] = "/tmp/brisel-memory-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%-52s %10s %3s %10s %10s %8s %7s\n", "input", "in MiB", "ok", "out MiB",
                "peak MiB", "peak/in", "s");
    for (const input &in : inputs)
        measure(in, dir_template);
    std::filesystem::remove_all(dir_template);
    return 0;
}
