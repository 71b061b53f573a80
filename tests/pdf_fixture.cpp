#include "pdf_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

pdf_builder &pdf_builder::obj(long num, const std::string &body)
{
    sections.back().parts.push_back({num, body});
    return *this;
}

pdf_builder &pdf_builder::stream(long num, const std::string &dict, const std::string &data)
{
    std::string d = dict;
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, ">>") == 0)
        d.erase(d.size() - 2);
    else if (d.empty())
        d = "<<";
    d += " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    sections.back().parts.push_back({num, d});
    return *this;
}

pdf_builder &pdf_builder::raw(const std::string &text)
{
    sections.back().parts.push_back({0, text});
    return *this;
}

pdf_builder &pdf_builder::whole(long num, const std::string &text)
{
    sections.back().parts.push_back({num, text, true});
    return *this;
}

pdf_builder &pdf_builder::object_stream(long num,
                                        const std::vector<std::pair<long, std::string>> &members)
{
    std::string pairs, bodies;
    for (size_t i = 0; i < members.size(); i++) {
        pairs += std::to_string(members[i].first) + " " + std::to_string(bodies.size()) + " ";
        bodies += members[i].second + "\n";
    }
    stream(num,
           "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
               std::to_string(pairs.size()) + " >>",
           pairs + bodies);
    for (size_t i = 0; i < members.size(); i++)
        sections.back().parts.push_back({members[i].first, {}, false, num, static_cast<long>(i)});
    return *this;
}

pdf_builder &pdf_builder::update(xref_form section_form, const std::string &trailer)
{
    sections.push_back({{}, section_form, trailer, {}});
    return *this;
}

pdf_builder &pdf_builder::shift_entry(long num, long delta)
{
    sections.back().shifts.push_back({num, delta});
    return *this;
}

std::vector<long> pdf_builder::page_skeleton(const std::vector<std::string> &pages, long first,
                                             long step)
{
    std::vector<long> nums;
    std::string kids;
    for (size_t i = 0; i < pages.size(); i++) {
        nums.push_back(first + static_cast<long>(i) * step);
        kids += (i ? " " : "") + std::to_string(nums.back()) + " 0 R";
    }
    obj(1, "<< /Type /Catalog /Pages 2 0 R " + (catalog_extra.empty() ? "" : catalog_extra + " ") +
               ">>");
    obj(2, "<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
    for (size_t i = 0; i < pages.size(); i++)
        obj(nums[i],
            "<< /Type /Page /Parent 2 0 R " + (pages[i].empty() ? "" : pages[i] + " ") + ">>");
    return nums;
}

namespace
{

// One row of a cross-reference stream: /W [1 4 2].
std::string xref_row(int type, long field2, long field3)
{
    std::string r(7, '\0');
    r[0] = static_cast<char>(type);
    for (int k = 0; k < 4; k++)
        r[1 + k] = static_cast<char>(field2 >> (24 - 8 * k));
    r[5] = static_cast<char>(field3 >> 8);
    r[6] = static_cast<char>(field3);
    return r;
}

} // namespace

std::string pdf_builder::build() const
{
    std::string out = header;
    long all_max = 0;
    for (const section &s : sections)
        for (const part &p : s.parts)
            all_max = std::max(all_max, p.num);
    long next_stream_num = all_max + 1;
    long max_num = 0; // the greatest number listed so far
    long prev = -1;   // where the section before starts
    for (size_t si = 0; si < sections.size(); si++) {
        const section &s = sections[si];
        xref_form section_form = si == 0 ? form : s.form;
        const std::string &trailer = si == 0 ? trailer_extra : s.trailer;
        // Each number's entry: {type, field 2, field 3}, the newest part
        // of the section deciding.
        std::vector<std::pair<long, std::array<long, 3>>> entries;
        auto set_entry = [&](long num, std::array<long, 3> e) {
            for (auto &[n, old] : entries)
                if (n == num) {
                    old = e;
                    return;
                }
            entries.push_back({num, e});
        };
        for (const part &p : s.parts) {
            if (p.num == 0) {
                out += p.text;
                continue;
            }
            max_num = std::max(max_num, p.num);
            if (p.in_stream) {
                set_entry(p.num, {2, p.in_stream, p.index});
                continue;
            }
            set_entry(p.num, {1, static_cast<long>(out.size()), 0});
            out += p.whole ? p.text : std::to_string(p.num) + " 0 obj\n" + p.text + "\nendobj\n";
        }
        for (auto &[num, delta] : s.shifts)
            for (auto &[n, e] : entries)
                if (n == num)
                    e[1] += delta;
        if (!write_xref)
            continue;
        std::sort(entries.begin(), entries.end(),
                  [](const auto &x, const auto &y) { return x.first < y.first; });
        if (si == 0) {
            // The first section lists every number from 0 on, those it does
            // not hold as free.
            std::vector<std::pair<long, std::array<long, 3>>> full;
            full.push_back({0, {0, 0, 65535}});
            size_t k = 0;
            for (long n = 1; n <= max_num; n++)
                if (k < entries.size() && entries[k].first == n)
                    full.push_back(entries[k++]);
                else
                    full.push_back({n, {0, 0, 65535}});
            entries = full;
        }
        std::string prev_key = prev < 0 ? "" : " /Prev " + std::to_string(prev);
        size_t at = out.size();
        if (section_form == xref_form::table) {
            out += "xref\n";
            char line[32];
            for (size_t i = 0; i < entries.size();) {
                size_t j = i;
                while (j + 1 < entries.size() && entries[j + 1].first == entries[j].first + 1)
                    j++;
                out += std::to_string(entries[i].first) + " " + std::to_string(j - i + 1) + "\n";
                for (; i <= j; i++) {
                    const auto &e = entries[i].second;
                    if (e[0] == 1)
                        snprintf(line, sizeof line, "%010ld 00000 n \n", e[1]);
                    else
                        snprintf(line, sizeof line, "0000000000 65535 f \n");
                    out += line;
                }
            }
            out += "trailer\n<< /Size " + std::to_string(max_num + 1) + " " + trailer + prev_key +
                   " >>\n";
        } else {
            long self = next_stream_num++;
            max_num = std::max(max_num, self);
            entries.push_back({self, {1, static_cast<long>(at), 0}});
            std::string index, rows;
            for (size_t i = 0; i < entries.size();) {
                size_t j = i;
                while (j + 1 < entries.size() && entries[j + 1].first == entries[j].first + 1)
                    j++;
                index += (index.empty() ? "" : " ") + std::to_string(entries[i].first) + " " +
                         std::to_string(j - i + 1);
                for (; i <= j; i++) {
                    const auto &e = entries[i].second;
                    rows += xref_row(static_cast<int>(e[0]), e[1], e[2]);
                }
            }
            out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " +
                   std::to_string(max_num + 1) + " /W [1 4 2] /Index [" + index + "] " + trailer +
                   prev_key + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
                   "\nendstream\nendobj\n";
        }
        out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        prev = static_cast<long>(at);
    }
    out += tail;
    return out;
}

std::string simple_pdf(int pages, double w, double h)
{
    pdf_builder b;
    std::ostringstream box;
    box << "[0 0 " << w << " " << h << "]";
    std::vector<std::string> page_texts;
    for (int i = 0; i < pages; i++)
        page_texts.push_back("/MediaBox " + box.str() +
                             " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(5 + 2 * i) + " 0 R");
    std::vector<long> nums = b.page_skeleton(page_texts, 4, 2);
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; i++)
        b.stream(nums[i] + 1, "<< >>",
                 "BT /F1 96 Tf 72 72 Td (" + std::to_string(i + 1) + ") Tj ET");
    return b.build();
}

std::string zlib_stored(const std::string &data)
{
    std::string out = "\x78\x01";
    size_t pos = 0;
    do {
        size_t n = std::min<size_t>(65535, data.size() - pos);
        bool last = pos + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data, pos, n);
        pos += n;
    } while (pos < data.size());
    unsigned long a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    unsigned long adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((adler >> shift) & 0xff);
    return out;
}

std::string zlib_compress(const std::string &data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(data.data()), data.size(), 9);
    out.resize(size);
    return out;
}

std::string to_ascii85(const std::string &data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        uint64_t group = 0;
        size_t n = std::min<size_t>(4, data.size() - i);
        for (size_t k = 0; k < 4; ++k)
            group = group * 256 + (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + group % 85);
            group /= 85;
        }
        out.append(digits, n + 1);
    }
    return out + "~>";
}

temp_dir::temp_dir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string in_limited_child(size_t extra, const std::function<std::string()> &f)
{
    size_t held = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            held = std::stoull(line.substr(7)) * 1024;
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rlimit limit{held + extra, held + extra};
        setrlimit(RLIMIT_AS, &limit);
        std::string text = f();
        ssize_t n = write(fds[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    if (child < 0 || waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus) ||
        WEXITSTATUS(wstatus) != 0)
        return "the child ended abnormally";
    return text;
}

std::string with_object_streams_expanded(const std::string &pdf)
{
    std::string out = pdf;
    for (size_t at = pdf.find("/Type /ObjStm"); at != std::string::npos;
         at = pdf.find("/Type /ObjStm", at + 1)) {
        size_t length_at = pdf.find("/Length ", at);
        size_t data = pdf.find("stream\n", at);
        if (length_at == std::string::npos || data == std::string::npos)
            break;
        unsigned long length = std::strtoul(pdf.c_str() + length_at + 8, nullptr, 10);
        data += 7;
        std::string decoded(64u << 20, '\0');
        uLongf size = decoded.size();
        if (uncompress(reinterpret_cast<Bytef *>(decoded.data()), &size,
                       reinterpret_cast<const Bytef *>(pdf.data() + data),
                       std::min<unsigned long>(length, pdf.size() - data)) == Z_OK)
            out += "\n" + decoded.substr(0, size);
    }
    return out;
}

int qpdf_check_status(const std::string &pdf)
{
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0)
        return -1;
    temp_dir dir;
    write_file(dir.file("in.pdf"), pdf);
    int status = std::system(("qpdf --check '" + dir.file("in.pdf") + "' >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
