// SPDX-License-Identifier: Apache-2.0
#include "pdf_fixture.h"

#include <algorithm>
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
    (updates.empty() ? parts : updates.back().parts).push_back({num, body, false, {}});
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
    return obj(num, d);
}

pdf_builder &pdf_builder::raw(const std::string &text)
{
    return obj(0, text);
}

pdf_builder &pdf_builder::whole(long num, const std::string &text)
{
    (updates.empty() ? parts : updates.back().parts).push_back({num, text, true, {}});
    return *this;
}

pdf_builder &pdf_builder::object_stream(long num,
                                        const std::vector<std::pair<long, std::string>> &members)
{
    std::string head, body;
    std::vector<long> nums;
    for (const auto &[member, text] : members) {
        head += std::to_string(member) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
        nums.push_back(member);
    }
    stream(num,
           "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
               std::to_string(head.size()) + " >>",
           head + body);
    (updates.empty() ? parts : updates.back().parts).back().members = nums;
    return *this;
}

pdf_builder &pdf_builder::update(xref_form how, std::optional<std::string> trailer)
{
    updates.push_back({how, {}, std::move(trailer)});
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

struct fixture_entry {
    long num;
    int type; // 1: at offset a; 2: member b of object stream a
    long a;
    long b;
};

// A cross-reference stream's rows, /W [1 4 2], one /Index pair per entry.
std::string xref_rows(const std::vector<fixture_entry> &entries, std::string &index)
{
    std::string rows;
    for (const fixture_entry &e : entries) {
        index += std::to_string(e.num) + " 1 ";
        rows += static_cast<char>(e.type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += static_cast<char>((e.a >> shift) & 0xff);
        rows += static_cast<char>((e.b >> 8) & 0xff);
        rows += static_cast<char>(e.b & 0xff);
    }
    return rows;
}

} // namespace

std::string pdf_builder::build() const
{
    std::string out = header;
    std::vector<section> sections{{form, parts, std::nullopt}};
    sections.insert(sections.end(), updates.begin(), updates.end());
    long top = 0;
    for (const section &sec : sections)
        for (const part &p : sec.parts) {
            top = std::max(top, p.num);
            for (long m : p.members)
                top = std::max(top, m);
        }
    std::vector<std::pair<long, long>> offsets; // every section's so far
    long prev = -1;
    long highest = 0;
    for (size_t k = 0; k < sections.size(); k++) {
        const section &sec = sections[k];
        std::vector<fixture_entry> entries;
        long max_num = 0;
        for (const part &p : sec.parts) {
            if (p.num == 0) {
                out += p.text;
                continue;
            }
            long at = static_cast<long>(out.size());
            offsets.push_back({p.num, at});
            entries.push_back({p.num, 1, at, 0});
            for (size_t m = 0; m < p.members.size(); m++)
                entries.push_back({p.members[m], 2, p.num, static_cast<long>(m)});
            max_num = std::max(max_num, p.num);
            out += p.whole ? p.text : std::to_string(p.num) + " 0 obj\n" + p.text + "\nendobj\n";
        }
        if (!write_xref)
            continue;
        auto offset_of = [&](long num) {
            long found = -1;
            for (const auto &[n, at] : offsets)
                if (n == num)
                    found = at;
            return found;
        };
        for (fixture_entry &e : entries) {
            for (const auto &[num, shift] : entry_shift)
                if (e.num == num && e.type == 1)
                    e.a += shift;
            for (const auto &[num, other] : entry_at)
                if (e.num == num && e.type == 1)
                    e.a = offset_of(other);
        }
        std::erase_if(entries, [&](const fixture_entry &e) {
            return std::find(entry_free.begin(), entry_free.end(), e.num) != entry_free.end();
        });
        std::sort(entries.begin(), entries.end(),
                  [](const fixture_entry &a, const fixture_entry &b) { return a.num < b.num; });
        bool newest = k + 1 == sections.size();
        const std::string &trailer = sec.trailer ? *sec.trailer : trailer_extra;
        std::string prev_key = prev >= 0 ? " /Prev " + std::to_string(prev) : "";
        // /Size: one above the highest number listed so far, this
        // section's own stream included.
        for (const fixture_entry &e : entries)
            highest = std::max(highest, e.num);
        if (sec.form != xref_form::table)
            highest = std::max(highest, top + 1 + static_cast<long>(k));
        std::string size =
            std::to_string(k == 0 && sec.form == xref_form::table ? max_num + 1 : highest + 1);
        long xref = static_cast<long>(out.size());
        if (newest && prev_to_itself)
            prev_key = " /Prev " + std::to_string(xref);
        if (sec.form == xref_form::stream) {
            long self = top + 1 + static_cast<long>(k);
            entries.push_back({self, 1, xref, 0});
            std::string index;
            std::string rows = xref_rows(entries, index);
            index.pop_back();
            out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + size +
                   " /W [1 4 2] /Index [" + index + "] " + trailer + prev_key + " /Length " +
                   std::to_string(rows.size()) + " >>\nstream\n" + rows +
                   "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
            prev = xref;
            continue;
        }
        std::string extra;
        if (sec.form == xref_form::hybrid) {
            std::vector<fixture_entry> members;
            for (const fixture_entry &e : entries)
                if (e.type == 2)
                    members.push_back(e);
            std::string index;
            std::string rows = xref_rows(members, index);
            index.pop_back();
            long self = top + 1 + static_cast<long>(k);
            extra = " /XRefStm " + std::to_string(xref);
            out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + size +
                   " /W [1 4 2] /Index [" + index + "] /Length " + std::to_string(rows.size()) +
                   " >>\nstream\n" + rows + "\nendstream\nendobj\n";
            xref = static_cast<long>(out.size());
            if (newest && prev_to_itself)
                prev_key = " /Prev " + std::to_string(xref);
        }
        char row[32];
        if (k == 0) {
            // One subsection from 0, a free entry for each number not used.
            std::vector<long> at(static_cast<size_t>(max_num) + 1, -1);
            for (const fixture_entry &e : entries)
                if (e.type == 1)
                    at[static_cast<size_t>(e.num)] = e.a;
            out += "xref\n0 " + std::to_string(max_num + 1) + "\n0000000000 65535 f \n";
            for (long i = 1; i <= max_num; i++) {
                if (at[static_cast<size_t>(i)] >= 0)
                    snprintf(row, sizeof row, "%010ld 00000 n \n", at[static_cast<size_t>(i)]);
                else
                    snprintf(row, sizeof row, "0000000000 65535 f \n");
                out += row;
            }
        } else {
            out += "xref\n";
            for (const fixture_entry &e : entries)
                if (e.type == 1) {
                    snprintf(row, sizeof row, "%010ld 00000 n \n", e.a);
                    out += std::to_string(e.num) + " 1\n" + row;
                }
        }
        out += "trailer\n<< /Size " + size + " " + trailer + prev_key + extra + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        prev = xref;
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
