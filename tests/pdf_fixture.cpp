#include "pdf_fixture.h"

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
    parts.push_back({num, body});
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
    parts.push_back({num, d});
    return *this;
}

pdf_builder &pdf_builder::raw(const std::string &text)
{
    parts.push_back({0, text});
    return *this;
}

pdf_builder &pdf_builder::whole(long num, const std::string &text)
{
    parts.push_back({num, text, true});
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

std::string pdf_builder::build() const
{
    std::string out = header;
    std::vector<std::pair<long, size_t>> offsets;
    long max_num = 0;
    for (const part &p : parts) {
        if (p.num == 0) {
            out += p.text;
            continue;
        }
        offsets.push_back({p.num, out.size()});
        max_num = std::max(max_num, p.num);
        out += p.whole ? p.text : std::to_string(p.num) + " 0 obj\n" + p.text + "\nendobj\n";
    }
    if (write_xref) {
        std::vector<long> at(max_num + 1, -1);
        for (auto &[num, off] : offsets)
            at[num] = static_cast<long>(off);
        size_t xref = out.size();
        out += "xref\n0 " + std::to_string(max_num + 1) + "\n0000000000 65535 f \n";
        char entry[32];
        for (long i = 1; i <= max_num; i++) {
            if (at[i] >= 0)
                snprintf(entry, sizeof entry, "%010ld 00000 n \n", at[i]);
            else
                snprintf(entry, sizeof entry, "0000000000 65535 f \n");
            out += entry;
        }
        out += "trailer\n<< /Size " + std::to_string(max_num + 1) + " " + trailer_extra +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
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
