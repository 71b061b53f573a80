// SPDX-License-Identifier: Apache-2.0
// Small PDFs for tests, written from readable object texts: the builder
// fills in stream lengths, object offsets, the cross-reference table and the
// trailer, so a fixture states only what it is about.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// How a section's cross-reference data are written: a classic table, a
// cross-reference stream, or a table whose trailer's /XRefStm names a
// stream holding the entries of the object streams' members.
enum class xref_form { table, stream, hybrid };

struct pdf_builder {
    std::string header = "%PDF-1.7\n";
    // Written after the objects: "trailer\n<< /Size N " + trailer_extra + " >>".
    std::string trailer_extra = "/Root 1 0 R";
    bool write_xref = true;            // false: no xref table, trailer or startxref
    xref_form form = xref_form::table; // of the first section
    std::string tail;                  // bytes appended at the very end
    // Keys added to the catalog that page_skeleton writes.
    std::string catalog_extra;

    // Entries written other than the objects stand: the entry of a number
    // pointing `shift` bytes off its header, at another number's header,
    // or marked free.
    std::vector<std::pair<long, long>> entry_shift;
    std::vector<std::pair<long, long>> entry_at;
    std::vector<long> entry_free;
    bool prev_to_itself = false; // the newest section's /Prev names its own offset

    // Object `num` with the text between "num 0 obj\n" and "\nendobj".
    pdf_builder &obj(long num, const std::string &body);
    // A stream object: "<< dict /Length N >>\nstream\n" data "\nendstream".
    pdf_builder &stream(long num, const std::string &dict, const std::string &data);
    // Raw bytes placed between objects, as they stand.
    pdf_builder &raw(const std::string &text);
    // Object `num` written exactly as text, its header and "endobj"
    // included, and listed in the cross-reference table.
    pdf_builder &whole(long num, const std::string &text);
    // Object stream `num` (uncompressed) holding the members, each a number
    // and its text; the members are listed in cross-reference streams only.
    pdf_builder &object_stream(long num, const std::vector<std::pair<long, std::string>> &members);
    // Starts an incremental update: the objects after it are appended with
    // a cross-reference section of their own, written as `how`, whose
    // /Prev names the section before; its trailer holds `trailer` in place
    // of trailer_extra when given.
    pdf_builder &update(xref_form how, std::optional<std::string> trailer = std::nullopt);

    // The catalog (1), the page tree (2) and one page for each text of
    // `pages`, numbered first, first + step, ...: "<< /Type /Page /Parent 2
    // 0 R " + text + " >>", the text giving the page's boxes, contents and
    // resources. Returns the numbers of the pages, in order.
    std::vector<long> page_skeleton(const std::vector<std::string> &pages, long first = 3,
                                    long step = 1);

    std::string build() const;

  private:
    struct part {
        long num; // 0 for raw text
        std::string text;
        bool whole = false;        // text holds the header and "endobj"
        std::vector<long> members; // an object stream's members
    };
    struct section {
        xref_form form;
        std::vector<part> parts;
        std::optional<std::string> trailer = std::nullopt;
    };
    std::vector<section> updates;
    std::vector<part> parts;
};

// A document of `pages` pages, each with its own content stream drawing its
// number in Helvetica, box [0 0 w h].
std::string simple_pdf(int pages, double w = 612, double h = 792);

// zlib-compressed copy of data (for Flate fixtures), made without zlib: one
// stored deflate block per 65535 bytes, with a correct Adler-32.
std::string zlib_stored(const std::string &data);

// zlib stream of data at level 9, made with zlib.
std::string zlib_compress(const std::string &data);

// ASCII85 of data with its "~>" end; a final short group is written as its
// first n + 1 digits.
std::string to_ascii85(const std::string &data);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const
    {
        return path + "/" + name;
    }
};

void write_file(const std::string &path, const std::string &content);

// Runs f in a child process whose address space may grow by at most
// `extra` bytes past what it holds when it starts, and returns the text f
// returned ("the child ended abnormally" when it did not end normally).
// For tests of memory that cannot be had; sanitizer builds reserve too
// much address space for such a limit.
std::string in_limited_child(size_t extra, const std::function<std::string()> &f);
std::string read_file(const std::string &path);

// pdf with the decoded data of each of its object streams appended, so that
// the objects they hold can be found in it as text.
std::string with_object_streams_expanded(const std::string &pdf);

// The number qpdf --check exits with on pdf (0: no warnings); -1 without
// qpdf.
int qpdf_check_status(const std::string &pdf);
