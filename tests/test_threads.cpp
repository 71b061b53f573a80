// SPDX-License-Identifier: Apache-2.0
// Threads change nothing but the time: the same bytes, warnings and
// failures for any number of them.
#include "error.h"
#include "layout/settings.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "write/assemble.h"

#include "brisel.h"
#include "corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Page i's text: a few lines to a few thousand, so that pages differ in
// the work they take.
std::string page_text(int i)
{
    std::string text = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 5 + (i * 37) % 300; line++)
        text += "(Page " + std::to_string(i + 1) + ", line " + std::to_string(line) + ") '\n";
    return text + "ET";
}

// Pages whose content comes in each way a file stores it: Flate, an
// array of Flate streams, plain, two filters, a filter not supported (told
// and left out) and Flate cut short (kept as far as it goes); every tenth
// page turned.
std::string mixed_pdf(int pages)
{
    pdf_builder b;
    std::vector<std::string> texts;
    auto first = [](int i) { return 10 + 5 * i; };
    for (int i = 0; i < pages; i++) {
        std::string contents = i % 6 == 1 ? "[" + std::to_string(first(i) + 1) + " 0 R " +
                                                std::to_string(first(i) + 2) + " 0 R " +
                                                std::to_string(first(i) + 3) + " 0 R]"
                                          : std::to_string(first(i) + 1) + " 0 R";
        texts.push_back("/MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>" +
                        std::string(i % 10 == 9 ? " /Rotate 90" : "") + " /Contents " + contents);
    }
    std::vector<long> nums = b.page_skeleton(texts, first(0), 5);
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; i++) {
        std::string text = page_text(i);
        long c = nums[static_cast<size_t>(i)] + 1;
        switch (i % 6) {
        case 0:
            b.stream(c, "<< /Filter /FlateDecode >>", zlib_compress(text));
            break;
        case 1:
            for (long k = 0; k < 3; k++)
                b.stream(c + k, "<< /Filter /FlateDecode >>",
                         zlib_compress(
                             text.substr(text.size() * k / 3, text.size() / 3 + (k == 2 ? 3 : 0))));
            break;
        case 2:
            b.stream(c, "<< >>", text);
            break;
        case 3:
            b.stream(c, "<< /Filter [/ASCII85Decode /FlateDecode] >>",
                     to_ascii85(zlib_compress(text)));
            break;
        case 4:
            b.stream(c, i % 12 == 4 ? "<< /Filter /JBIG2Decode >>" : "<< /Filter /FlateDecode >>",
                     zlib_compress(text));
            break;
        case 5:
            b.stream(c, "<< /Filter /FlateDecode >>", zlib_compress(text).substr(0, 200));
            break;
        }
    }
    return b.build();
}

// Pages with many links each, to pages and out of the document: links
// enough for many object streams in the output.
std::string linked_pdf(int pages, int links)
{
    pdf_builder b;
    std::vector<std::string> texts;
    for (int i = 0; i < pages; i++) {
        std::string annots;
        for (int k = 0; k < links; k++) {
            std::string rect =
                "/Rect [" + std::to_string(10 + k) + " 10 " + std::to_string(40 + k) + " 30]";
            annots += k % 2 ? "<< /Type /Annot /Subtype /Link " + rect + " /Dest [" +
                                  std::to_string(3 + (i + k) % pages) + " 0 R /XYZ 0 " +
                                  std::to_string(k) + " 0] >> "
                            : "<< /Type /Annot /Subtype /Link " + rect +
                                  " /A << /S /URI /URI (https://example.org/page/" +
                                  std::to_string(i) + "/link/" + std::to_string(k) + ") >> >> ";
        }
        texts.push_back("/MediaBox [0 0 612 792] /Contents " + std::to_string(3 + pages + i) +
                        " 0 R /Annots [" + annots + "]");
    }
    std::vector<long> nums = b.page_skeleton(texts, 3);
    for (int i = 0; i < pages; i++)
        b.stream(3 + pages + i, "<< >>", page_text(i));
    return b.build();
}

struct outcome {
    std::string bytes;
    std::vector<std::string> warnings;
    std::string failure;
    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const outcome &o)
{
    return out << o.bytes.size() << " bytes, " << o.warnings.size() << " warnings, failure '"
               << o.failure << "'";
}

// The n-up of pdf under r with the given threads; limit, when not 0, is the
// decoded-bytes budget of the call.
outcome nup_with(const std::string &pdf, nup_request r, int threads, uint64_t limit = 0)
{
    outcome o;
    clear_warnings();
    r.sheets.threads = threads;
    try {
        doc d;
        load_document(d, as_bytes(pdf), "in.pdf", r.read);
        if (limit)
            d.decoded.limit = limit;
        sheet_layout layout = make_layout(d, r.layout);
        buffer image = assemble(d, layout, r.sheets);
        o.bytes.assign(reinterpret_cast<const char *>(image.data()), image.size());
    } catch (const error &e) {
        o.failure = e.message;
    }
    o.warnings = warnings();
    clear_warnings();
    return o;
}

// The same under the creation functions' settings.
outcome create_with(const std::string &pdf, const nup_options &n, int threads)
{
    outcome o;
    clear_warnings();
    doc d;
    load_document(d, as_bytes(pdf), "in.pdf");
    sheet_layout layout = make_layout(d, n);
    sheet_settings settings;
    settings.threads = threads;
    buffer image = assemble(d, layout, settings);
    o.bytes.assign(reinterpret_cast<const char *>(image.data()), image.size());
    o.warnings = warnings();
    clear_warnings();
    return o;
}

struct request_row {
    const char *name;
    bool uncompressed;
    const char *pages; // nullptr: every page
    bool booklet;
};

const request_row request_rows[] = {
    {"default", false, nullptr, false},
    {"uncompressed", true, nullptr, false},
    {"pages shown again", true, "1-3,1,z-2,2", false},
    {"booklet, kept as stored", false, nullptr, true},
};

nup_request request_of(const request_row &row)
{
    nup_request r;
    r.sheets.forms.keep_stored = !row.uncompressed;
    if (row.pages)
        r.layout.pages = parse_selection(row.pages);
    r.layout.booklet = row.booklet;
    return r;
}

} // namespace

TEST(ConcurrentThreads, TheSameBytesAndWarningsForAnyThreads)
{
    for (int pages : {3, 17, 150}) {
        std::string pdf = mixed_pdf(pages);
        for (const request_row &row : request_rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(pages) + " pages");
            outcome one = nup_with(pdf, request_of(row), 1);
            ASSERT_EQ(one.failure, "");
            EXPECT_EQ(one.warnings.empty(), pages < 6);
            for (int threads : {2, 8, 0})
                EXPECT_EQ(nup_with(pdf, request_of(row), threads), one) << threads << " threads";
        }
        for (nup_options n : {nup_options{}, nup_options{9, 1, 0, 2}}) {
            outcome one = create_with(pdf, n, 1);
            for (int threads : {2, 8, 0})
                EXPECT_EQ(create_with(pdf, n, threads), one) << threads << " threads";
        }
    }
}

// The links' object streams, compressed on threads, come out as one
// thread writes them.
TEST(ConcurrentThreads, LinkObjectStreamsAreTheSameForAnyThreads)
{
    std::string pdf = linked_pdf(200, 40);
    outcome one = nup_with(pdf, nup_request{}, 1);
    ASSERT_EQ(one.failure, "");
    size_t streams = 0;
    for (size_t at = one.bytes.find("/Type /ObjStm"); at != std::string::npos;
         at = one.bytes.find("/Type /ObjStm", at + 1))
        streams++;
    EXPECT_GE(streams, 16u);
    for (int threads : {2, 8, 0})
        EXPECT_EQ(nup_with(pdf, nup_request{}, threads), one) << threads << " threads";
}

// The decoded-bytes budget runs out at the same page, with the same
// message, however many threads decode the pages ahead; a budget that is
// just enough is enough for any of them.
TEST(ConcurrentThreads, TheBudgetRunsOutWhereOneThreadFindsIt)
{
    std::string pdf = mixed_pdf(150);
    for (const request_row &row : request_rows) {
        SCOPED_TRACE(row.name);
        // What the whole call decodes, told by a call that spends nothing of
        // it past the end.
        uint64_t total = 0;
        {
            nup_request r = request_of(row);
            r.sheets.threads = 1;
            doc d;
            load_document(d, as_bytes(pdf), "in.pdf", r.read);
            sheet_layout layout = make_layout(d, r.layout);
            uint64_t before = d.decoded.used;
            assemble(d, layout, r.sheets);
            total = d.decoded.used;
            ASSERT_GT(total, before);
        }
        for (uint64_t limit : {total, total - 1, total / 2, total / 5}) {
            outcome one = nup_with(pdf, request_of(row), 1, limit);
            if (limit == total)
                EXPECT_EQ(one.failure, "");
            else
                EXPECT_EQ(one.failure,
                          "decoded data exceed the limit of " + std::to_string(limit) + " bytes");
            for (int threads : {2, 8})
                EXPECT_EQ(nup_with(pdf, request_of(row), threads, limit), one)
                    << limit << " bytes, " << threads << " threads";
        }
    }
}

// Through the options call: the setting is checked, and any value gives the
// same file.
TEST(ConcurrentThreads, TheSettingIsCheckedAndChangesNoByte)
{
    brisel_options o;
    brisel_options_init(&o);
    for (int bad : {-1, 1025}) {
        o.threads = bad;
        EXPECT_EQ(brisel_options_check(&o), 0);
        EXPECT_STREQ(
            brisel_last_error(),
            ("threads must be 0 (as many as the cores) to 1024 (got " + std::to_string(bad) + ")")
                .c_str());
        EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_OPTIONS);
    }
    std::string pdf = mixed_pdf(60);
    std::string first;
    for (int uncompressed : {0, 1})
        for (int threads : {1, 2, 8, 0}) {
            o.threads = threads;
            o.uncompressed = uncompressed;
            void *out = nullptr;
            size_t size = 0;
            ASSERT_EQ(brisel_nup_memory(pdf.data(), pdf.size(), &out, &size, &o), 1)
                << brisel_last_error();
            std::string bytes(static_cast<const char *>(out), size);
            brisel_free(out);
            if (threads == 1)
                first = bytes;
            EXPECT_EQ(bytes, first) << threads << " threads, uncompressed " << uncompressed;
        }
}

// From a file to a file, the input read as the call needs it: the same
// file for any threads.
TEST(ConcurrentThreads, FilesAreTheSameForAnyThreads)
{
    temp_dir dir;
    std::string in = dir.file("in.pdf"), pdf = mixed_pdf(120);
    write_file(in, pdf);
    brisel_options o;
    brisel_options_init(&o);
    for (int uncompressed : {0, 1}) {
        o.uncompressed = uncompressed;
        std::string first;
        for (int threads : {1, 8}) {
            o.threads = threads;
            std::string out = dir.file("out" + std::to_string(threads) + ".pdf");
            ASSERT_EQ(brisel_nup(in.c_str(), out.c_str(), &o), 1) << brisel_last_error();
            if (threads == 1)
                first = read_file(out);
            else
                EXPECT_EQ(read_file(out), first) << "uncompressed " << uncompressed;
        }
    }
}

// Encrypted input, its content decrypted on the threads: the same file for
// any threads (qpdf encrypts the fixture).
TEST(ConcurrentThreads, EncryptedInputIsTheSameForAnyThreads)
{
    if (!tool_present("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    temp_dir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, mixed_pdf(120));
    for (const char *how : {"256", "128 --use-aes=n"}) {
        std::string in = dir.file("in.pdf");
        std::string command = "qpdf --allow-weak-crypto --encrypt '' owner " + std::string(how) +
                              " -- " + plain + " " + in + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string pdf = read_file(in);
        ASSERT_NE(pdf.find("/Encrypt"), std::string::npos);
        for (bool uncompressed : {false, true}) {
            nup_request r;
            r.sheets.forms.keep_stored = !uncompressed;
            outcome one = nup_with(pdf, r, 1);
            ASSERT_EQ(one.failure, "") << how;
            for (int threads : {2, 8})
                EXPECT_EQ(nup_with(pdf, r, threads), one)
                    << how << (uncompressed ? ", uncompressed, " : ", ") << threads << " threads";
        }
    }
}

// Real documents: the same output for 1, 2 and 8 threads, content kept as
// stored and decoded; the encrypted ones that open with the empty password
// decrypted on the threads too.
TEST(CorpusThreads, TheSameBytesForAnyThreads)
{
    if (std::string why = cannot_run(); !why.empty())
        GTEST_SKIP() << why;
    int compared = 0;
    for (const manifest_row &row : read_manifest()) {
        if (row.junk())
            continue;
        std::ifstream f(corpus_dir + "/" + row.file, std::ios::binary);
        std::string pdf{std::istreambuf_iterator<char>(f), {}};
        for (bool uncompressed : {false, true}) {
            nup_request r;
            r.sheets.forms.keep_stored = !uncompressed;
            outcome one = nup_with(pdf, r, 1);
            if (!one.failure.empty())
                continue;
            compared++;
            for (int threads : {2, 8})
                EXPECT_EQ(nup_with(pdf, r, threads), one)
                    << row.file << (uncompressed ? ", uncompressed, " : ", ") << threads
                    << " threads";
        }
    }
    EXPECT_GT(compared, 0);
}
