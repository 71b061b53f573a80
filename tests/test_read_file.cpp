// SPDX-License-Identifier: Apache-2.0
// Reading the input on demand: what loading leaves unread, the output the
// same as from the whole input in memory, a file that changes while it is
// read, and the copying of carried data from the input file.
#include "brisel.h"
#include "error.h"
#include "layout/layout.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "read/read_file.h"
#include "write/assemble.h"
#include "write/write_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Image data that compress badly and are never zero, so that bytes left
// unloaded (zeros in the image) are told from bytes read.
std::string image_data(size_t n, unsigned seed)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<char>((seed >> 16) % 255 + 1);
    }
    return data;
}

const char *image_dict = "<< /Type /XObject /Subtype /Image /Width 256 /Height 256 "
                         "/ColorSpace /DeviceGray /BitsPerComponent 8";

// Two pages, each drawing one image of `size` bytes; the images are
// carried unchanged into the output.
pdf_builder images_pdf(size_t size)
{
    pdf_builder b;
    b.page_skeleton({"/MediaBox [0 0 200 300] /Contents 5 0 R /Resources << /XObject "
                     "<< /Im0 7 0 R >> >>",
                     "/MediaBox [0 0 200 300] /Contents 6 0 R /Resources << /XObject "
                     "<< /Im0 8 0 R >> >>"});
    b.stream(5, "<<", "q 200 0 0 300 0 0 cm /Im0 Do Q");
    b.stream(6, "<<", "q 100 0 0 100 0 0 cm /Im0 Do Q");
    b.stream(7, image_dict, image_data(size, 1));
    b.stream(8, image_dict, image_data(size, 2));
    return b;
}

struct nup_result {
    int ok = 0;
    std::string out;
    std::string message;
    std::vector<std::string> warnings;
};

std::vector<std::string> call_warnings()
{
    std::vector<std::string> all;
    for (size_t i = 0; i < brisel_warning_count(); i++)
        all.push_back(brisel_warning(i));
    return all;
}

nup_result nup_from_file(const temp_dir &dir, const std::string &pdf)
{
    write_file(dir.file("in.pdf"), pdf);
    nup_result r;
    r.ok = brisel_nup(dir.file("in.pdf").c_str(), dir.file("out.pdf").c_str(), nullptr);
    r.message = brisel_last_error();
    r.warnings = call_warnings();
    if (r.ok)
        r.out = read_file(dir.file("out.pdf"));
    return r;
}

nup_result nup_from_memory(const std::string &pdf)
{
    nup_result r;
    void *out = nullptr;
    size_t size = 0;
    r.ok = brisel_nup_memory(pdf.data(), pdf.size(), &out, &size, nullptr);
    r.message = brisel_last_error();
    r.warnings = call_warnings();
    if (r.ok)
        r.out.assign(static_cast<const char *>(out), size);
    brisel_free(out);
    return r;
}

// Writes the default n-up of d, read from in, to path as the file call
// does: carried data copied from the input file.
void write_nup_of(const doc &d, const input_file &in, const std::string &path)
{
    output_file file(path.c_str(), &in);
    file_image out(file);
    assemble_into(out, d, make_layout(d, layout_request{}), {});
    out.flush();
    file.commit();
}

// Whether the image holds zeros all over [from, to): nothing read there.
bool unread(const input_file &in, int64_t from, int64_t to)
{
    bytes b = slice(in.view(), from, to);
    for (unsigned char c : b)
        if (c != 0)
            return false;
    return !b.empty();
}

// pdf (one classic table) laid out as a linearized file is: a table that
// lists no object right after the header, which the last startxref names and
// whose /Prev leads to the table of every object at the end.
std::string linearized_layout(const std::string &pdf)
{
    size_t header = pdf.find("1 0 obj");
    size_t table = pdf.rfind("\nxref\n") + 1;
    size_t trailer = pdf.find("trailer", table);
    std::string first_table = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 9 /Root 1 0 R "
                              "/Prev 0000000000 >>\nstartxref\n0\n%%EOF\n";
    size_t shift = first_table.size();
    std::string objects = pdf.substr(header, table - header);
    std::string main_table;
    std::istringstream lines(pdf.substr(table, trailer - table));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() == 19 && line[17] == 'n') {
            char offset[11];
            snprintf(offset, sizeof offset, "%010zu", std::stoul(line.substr(0, 10)) + shift);
            line.replace(0, 10, offset);
        }
        main_table += line + "\n";
    }
    std::string prev = std::to_string(header + shift + objects.size());
    first_table.replace(first_table.find("0000000000 >>"), 10,
                        std::string(10 - prev.size(), '0') + prev);
    return pdf.substr(0, header) + first_table + objects + main_table +
           "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n" + std::to_string(header) + "\n%%EOF\n";
}

} // namespace

// With sound cross-reference data loading reads every object but the data
// of its streams (long ones are not read, short ones are read with the
// objects around them and given back); the data of the page contents are
// read when the forms decode them, those of the carried images never, not
// even to write them.
TEST(ReadOnDemand, StreamDataAreReadOnlyWhereDecoded)
{
    for (size_t size : {size_t{1} << 20, size_t{40000}}) {
        SCOPED_TRACE(size);
        temp_dir dir;
        std::string pdf = images_pdf(size).build();
        write_file(dir.file("in.pdf"), pdf);
        input_file in = read_input(dir.file("in.pdf").c_str());
        doc d;
        load_document(d, in, "in.pdf");
        ASSERT_EQ(d.pages.size(), 2u);
        const objrec *image = doc_find(d, 7);
        ASSERT_TRUE(image && image->has_stream);
        // Beyond the chunks the data begin and end in.
        int64_t inside = image->data_pos + 2 * load_chunk,
                inside_end = image->data_end - 2 * load_chunk;
        EXPECT_TRUE(unread(in, inside, inside_end));
        // Every byte outside stream data is read.
        auto read_as_in_file = [&](int64_t from, int64_t to) {
            return as_text(slice(in.view(), from, to)) ==
                   std::string_view(pdf).substr(static_cast<size_t>(from),
                                                static_cast<size_t>(to - from));
        };
        for (const objrec &rec : d.objs) {
            if (rec.in_objstm)
                continue;
            int64_t body_end = rec.has_stream ? int64_t{rec.data_pos} : rec.endobj_pos + 6;
            EXPECT_TRUE(read_as_in_file(rec.hdr_pos, body_end)) << rec.num;
            if (rec.has_stream) {
                EXPECT_TRUE(read_as_in_file(rec.data_end, rec.endobj_pos + 6)) << rec.num;
            }
        }
        write_nup_of(d, in, dir.file("out.pdf"));
        EXPECT_TRUE(unread(in, inside, inside_end)) << "written from the file, not from memory";
        EXPECT_NE(read_file(dir.file("out.pdf")).find(image_data(size, 1)), std::string::npos);
    }
}

// A linearized file's trailers are not looked for through its whole body:
// its image data stay unread too.
TEST(ReadOnDemand, LinearizedFileLeavesDataUnread)
{
    temp_dir dir;
    std::string pdf = linearized_layout(images_pdf(1 << 20).build());
    write_file(dir.file("in.pdf"), pdf);
    input_file in = read_input(dir.file("in.pdf").c_str());
    doc d;
    load_document(d, in, "in.pdf");
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_TRUE(call_warnings().empty());
    const objrec *image = doc_find(d, 8);
    ASSERT_TRUE(image && image->has_stream);
    EXPECT_TRUE(unread(in, image->data_pos + 4 * load_chunk, image->data_end - 4 * load_chunk));
    nup_result file = nup_from_file(dir, pdf);
    nup_result memory = nup_from_memory(pdf);
    ASSERT_EQ(file.ok, 1) << file.message;
    EXPECT_TRUE(file.out == memory.out);
    EXPECT_EQ(file.warnings, memory.warnings);
    EXPECT_TRUE(file.warnings.empty());
}

// Read on demand or whole, the output is the same, on sound files and on
// files that the scan repairs (which read the whole file first).
TEST(ReadOnDemand, OutputAsFromTheWholeInput)
{
    struct row {
        const char *what;
        pdf_builder b;
    };
    std::vector<row> rows;
    rows.push_back({"classic table", images_pdf(300000)});
    rows.push_back({"cross-reference stream", images_pdf(300000)});
    rows.back().b.form = xref_form::stream;
    rows.push_back({"small streams", images_pdf(100)});
    rows.push_back({"an entry off its header", images_pdf(300000)});
    rows.back().b.entry_shift = {{7, 5}};
    rows.push_back({"no cross-reference data", images_pdf(300000)});
    rows.back().b.write_xref = false;
    rows.push_back({"an incremental update", images_pdf(300000)});
    rows.back().b.update(xref_form::stream).stream(8, image_dict, image_data(200000, 3));
    std::string long_length = images_pdf(300000).build();
    size_t at = long_length.find("/Length 300000");
    ASSERT_NE(at, std::string::npos);
    long_length.replace(at, 14, "/Length 900000");
    temp_dir dir;
    auto check = [&](const char *what, const std::string &pdf) {
        nup_result file = nup_from_file(dir, pdf);
        nup_result memory = nup_from_memory(pdf);
        EXPECT_EQ(file.ok, 1) << what << ": " << file.message;
        EXPECT_EQ(memory.ok, 1) << what << ": " << memory.message;
        EXPECT_TRUE(file.out == memory.out) << what;
        EXPECT_EQ(file.warnings, memory.warnings) << what;
        return file.warnings;
    };
    for (const row &r : rows)
        check(r.what, r.b.build());
    EXPECT_FALSE(check("a length past the data", long_length).empty());
}

// A file that shrinks after loading fails the write with a read error and
// leaves no output; one that shrinks before its objects are read fails the
// load the same way.
TEST(ReadOnDemand, AFileThatChangesIsAReadError)
{
    temp_dir dir;
    std::string pdf = images_pdf(1 << 20).build();
    std::string in_path = dir.file("in.pdf"), out_path = dir.file("out.pdf");
    std::string changed = "read error on " + in_path + ": the file changed while it was read";
    auto read_error = [](auto f) {
        try {
            f();
        } catch (const error &e) {
            return e.kind == error_kind::read ? e.message : "kind " + std::to_string(int(e.kind));
        }
        return std::string("no error");
    };
    write_file(in_path, pdf);
    {
        input_file in = read_input(in_path.c_str());
        doc d;
        load_document(d, in, in_path.c_str());
        ASSERT_EQ(truncate(in_path.c_str(), static_cast<off_t>(pdf.size() / 2)), 0);
        EXPECT_EQ(read_error([&] { write_nup_of(d, in, out_path); }), changed);
        EXPECT_NE(access(out_path.c_str(), F_OK), 0) << "no output";
    }
    write_file(in_path, pdf);
    {
        input_file in = read_input(in_path.c_str());
        ASSERT_EQ(truncate(in_path.c_str(), 1000), 0);
        doc d;
        EXPECT_EQ(read_error([&] { load_document(d, in, in_path.c_str()); }), changed);
    }
}

// Carried data reach the output whole whether the kernel copies them or
// they are read and written (an output open for appending refuses
// copy_file_range), and a range past the file's end is a read error.
TEST(ReadOnDemand, CopyFromTheInputFile)
{
    temp_dir dir;
    std::string data = image_data(3 << 20, 4);
    write_file(dir.file("in"), data);
    input_file in = read_input(dir.file("in").c_str());
    ASSERT_GE(in.fd(), 0);
    bytes piece = slice(in.view(), 12345, size_of(in.view()) - 777);
    for (int flags : {0, O_APPEND}) {
        std::string out_path = dir.file("out" + std::to_string(flags));
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | flags, 0600);
        ASSERT_GE(out, 0);
        int reason = -1;
        EXPECT_TRUE(in.copy_to(out, piece, reason));
        close(out);
        EXPECT_TRUE(read_file(out_path) == data.substr(12345, data.size() - 12345 - 777)) << flags;
    }
    ASSERT_EQ(truncate(dir.file("in").c_str(), 100000), 0);
    int out = open(dir.file("short").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int reason = 0;
    EXPECT_THROW(in.copy_to(out, piece, reason), error);
    close(out);
    EXPECT_THROW(in.load(200000, 300000), error);
}
