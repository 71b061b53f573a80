// Small PDFs for tests, written from readable object texts: the builder
// fills in stream lengths, object offsets, the cross-reference data (a table
// or a stream for the file and for each update) and the trailer, so a
// fixture states only what it is about.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How a section of a file lists its objects: a classic table and trailer,
// or a cross-reference stream (rows of /W [1 4 2], not compressed, numbered
// one above every object of the builder) that holds the trailer's keys.
enum class xref_form { table, stream };

struct pdf_builder {
    std::string header = "%PDF-1.7\n";
    // Written after the objects: "trailer\n<< /Size N " + trailer_extra + " >>".
    std::string trailer_extra = "/Root 1 0 R";
    xref_form form = xref_form::table; // of the first section
    bool write_xref = true;            // false: no cross-reference data, trailer or startxref
    std::string tail;                  // bytes appended at the very end
    // Keys added to the catalog that page_skeleton writes.
    std::string catalog_extra;

    // Object `num` with the text between "num 0 obj\n" and "\nendobj".
    pdf_builder &obj(long num, const std::string &body);
    // A stream object: "<< dict /Length N >>\nstream\n" data "\nendstream".
    pdf_builder &stream(long num, const std::string &dict, const std::string &data);
    // Raw bytes placed between objects, as they stand.
    pdf_builder &raw(const std::string &text);
    // Object `num` written exactly as text, its header and "endobj"
    // included, and listed in the cross-reference table.
    pdf_builder &whole(long num, const std::string &text);
    // Object stream `num` (not compressed) holding the members, each
    // "num body"; a cross-reference stream lists each member as its entry
    // of type 2, a table lists only the object stream.
    pdf_builder &object_stream(long num, const std::vector<std::pair<long, std::string>> &members);
    // Starts an incremental update: what is added next is written after the
    // file so far and listed by a section of its own, in the given form, whose
    // trailer (or stream dictionary) holds `trailer` and /Prev to the section
    // before.
    pdf_builder &update(xref_form section_form, const std::string &trailer = "/Root 1 0 R");
    // The current section's entry for `num` points `delta` bytes away from
    // the object's header (for tests of cross-reference data that are wrong).
    pdf_builder &shift_entry(long num, long delta);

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
        bool whole = false; // text holds the header and "endobj"
        long in_stream = 0; // a member of this object stream
        long index = 0;     // its place in the object stream
    };
    struct section {
        std::vector<part> parts;
        xref_form form = xref_form::table;
        std::string trailer;
        std::vector<std::pair<long, long>> shifts;
    };
    std::vector<section> sections{1};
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
