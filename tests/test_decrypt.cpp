// SPDX-License-Identifier: Apache-2.0
// Encrypted input through the options call: documents encrypted here with
// every feature of the standard handler that qpdf cannot write (crypt
// filters of a stream's own, metadata left plain), and documents that qpdf
// encrypts in each revision; their output is a plain document that shows
// what the input shows.
#include "brisel.h"
#include "codec/crypto.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

using bytes_of = std::vector<unsigned char>;

std::span<const unsigned char> span_of(const std::string &s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string rc4_of(std::span<const unsigned char> key, std::string data)
{
    rc4_state s;
    rc4_init(s, key);
    rc4_apply(s, {reinterpret_cast<unsigned char *>(data.data()), data.size()});
    return data;
}

const unsigned char padding[32] = {0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e,
                                   0x56, 0xff, 0xfa, 0x01, 0x08, 0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68,
                                   0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a};

std::string padded(const std::string &password)
{
    std::string p = password.substr(0, 32);
    p.append(reinterpret_cast<const char *>(padding), 32 - p.size());
    return p;
}

// MD5 of data, then 50 more times of its first n bytes (revisions 3 and 4).
std::string md5_51(const std::string &data, size_t n)
{
    unsigned char d[md5_size];
    md5(span_of(data), d);
    for (int i = 0; i < 50; i++)
        md5({d, n}, d);
    return std::string(reinterpret_cast<char *>(d), n);
}

// RC4 with key, then 19 more times with key XOR i (revisions 3 and 4).
std::string rc4_20(const std::string &key, std::string data)
{
    for (int i = 0; i < 20; i++) {
        std::string k = key;
        for (char &c : k)
            c = static_cast<char>(c ^ i);
        data = rc4_of(span_of(k), data);
    }
    return data;
}

// A document encrypted here with the standard handler of revision 4: crypt
// filters with RC4 (/CFM /V2), an empty user password, metadata left plain.
struct v4_document {
    std::string id = "0123456789abcdef";
    std::string key; // the file key
    std::string o, u;
    int32_t p = -4;

    v4_document()
    {
        o = rc4_20(md5_51(padded("owner"), 16), padded(""));
        std::string seed = padded("") + o;
        for (int i = 0; i < 4; i++)
            seed += static_cast<char>((static_cast<uint32_t>(p) >> (8 * i)) & 0xff);
        seed += id + "\xff\xff\xff\xff"; // metadata not encrypted
        key = md5_51(seed, 16);
        unsigned char check[md5_size];
        md5(span_of(std::string(reinterpret_cast<const char *>(padding), 32) + id), check);
        u = rc4_20(key, std::string(reinterpret_cast<char *>(check), 16)) + std::string(16, '\0');
    }
    // The data of object num (generation 0), encrypted.
    std::string encrypted(long num, const std::string &data) const
    {
        std::string seed = key;
        seed += static_cast<char>(num & 0xff);
        seed += static_cast<char>((num >> 8) & 0xff);
        seed += static_cast<char>((num >> 16) & 0xff);
        seed += std::string(2, '\0');
        unsigned char object_key[md5_size];
        md5(span_of(seed), object_key);
        return rc4_of(object_key, data);
    }
    std::string encrypt_dict() const
    {
        return "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 16 "
               "/AuthEvent /DocOpen >> >> /StmF /StdCF /StrF /StdCF /O " +
               hex(o) + " /U " + hex(u) + " /P " + std::to_string(p) + " /EncryptMetadata false >>";
    }
};

const std::string content = "BT /F1 12 Tf 20 100 Td (Marker) Tj ET /X1 Do /X2 Do";
const std::string identity_form = "0 0 1 rg 0 0 5 5 re f";
const std::string own_filter_form = "1 0 0 rg 5 5 5 5 re f";
const std::string metadata = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

// own_filter: the filter entries of form 6, which its data are plain under.
std::string
v4_pdf(const v4_document &e,
       const std::string &own_filter = "/Filter [/Crypt] /DecodeParms [<< /Name /Identity >>]")
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 8 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 "
             "0 R >> /XObject << /X1 6 0 R /X2 7 0 R >> /Properties << /P1 << /Title " +
                 hex(e.encrypted(3, "Page (title)")) + " >> >> >> /Contents 4 0 R >>");
    b.stream(4, "<< >>", e.encrypted(4, content));
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Note " +
                 hex(e.encrypted(5, "font note\r")) + " >>");
    // A crypt filter of the stream's own: Identity leaves the data plain,
    // StdCF encrypts them as the document's method would.
    b.stream(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] " + own_filter + " >>",
             identity_form);
    b.stream(7,
             "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Metadata 8 0 R /Filter /Crypt "
             "/DecodeParms << /Type /CryptFilterDecodeParms /Name /StdCF >> >>",
             e.encrypted(7, own_filter_form));
    b.stream(8, "<< /Type /Metadata /Subtype /XML >>", metadata);
    b.obj(9, e.encrypt_dict());
    b.trailer_extra = "/Root 1 0 R /Encrypt 9 0 R /ID [" + hex(e.id) + " " + hex(e.id) + "]";
    return b.build();
}

int run(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char *tool)
{
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// The options call on in, with a password (null: none given); the message
// on failure.
std::string nup(const std::string &in, const std::string &out, const char *password,
                int columns = 2)
{
    brisel_options o;
    brisel_options_init(&o);
    o.columns = columns;
    o.rows = 1;
    o.password = password;
    return brisel_nup(in.c_str(), out.c_str(), &o) ? "" : brisel_last_error();
}

// The object numbered num in a written file, from its header to "endobj".
std::string object_in(const std::string &file, long num)
{
    std::string header = "\n" + std::to_string(num) + " 0 obj\n";
    size_t at = file.find(header);
    if (at == std::string::npos)
        return {};
    return file.substr(at + 1, file.find("endobj\n", at) - at);
}

} // namespace

// Everything the reader takes from an encrypted document comes out plain:
// page content, the strings of resources and carried objects, carried
// stream data (through a crypt filter of a stream's own too, which the
// output drops), and metadata that the document left plain stays as it is.
TEST(Decrypt, EveryStringAndStreamComesOutPlain)
{
    v4_document e;
    std::string pdf = v4_pdf(e);
    if (have("qpdf")) {
        EXPECT_EQ(qpdf_check_status(pdf), 0) << "the fixture is a valid encrypted document";
    }
    temp_dir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    ASSERT_EQ(nup(in, out, nullptr, 1), "");
    std::string file = read_file(out);
    EXPECT_EQ(file.find("/Encrypt"), std::string::npos);
    // Sheet 3, its form 4, carried objects from 6 on: the font 6, the forms
    // 7 and 8, the metadata 9.
    std::string form = object_in(file, 4);
    EXPECT_NE(form.find("/Title (Page \\(title\\))"), std::string::npos) << form;
    EXPECT_NE(form.find("stream\n" + content + "\nendstream"), std::string::npos) << form;
    EXPECT_NE(object_in(file, 6).find("/Note (font note\\r)"), std::string::npos)
        << object_in(file, 6);
    for (auto [num, data] :
         {std::pair{7, identity_form}, std::pair{8, own_filter_form}, std::pair{9, metadata}}) {
        std::string carried = object_in(file, num);
        EXPECT_NE(carried.find("stream\n" + data + "\nendstream"), std::string::npos) << carried;
        EXPECT_EQ(carried.find("Crypt"), std::string::npos) << carried;
    }
    if (have("qpdf")) {
        EXPECT_EQ(qpdf_check_status(file), 0);
    }
    // The creation functions still refuse encrypted documents.
    EXPECT_EQ(brisel_create(in.c_str(), out.c_str(), 2, 0), 0);
    EXPECT_EQ(std::string(brisel_last_error()), "encrypted PDFs are not supported: " + in);
}

// A stream naming a crypt filter the document does not define cannot be
// decrypted: it is left out, with a warning, rather than passed on
// encrypted in a file that is not.
TEST(Decrypt, StreamOfAnUnknownCryptFilterIsLeftOutWithAWarning)
{
    v4_document e;
    std::string pdf = v4_pdf(e);
    size_t at = pdf.find("/Name /StdCF");
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, 12, "/Name /OthCF");
    temp_dir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    ASSERT_EQ(nup(in, out, nullptr, 1), "");
    std::string file = read_file(out);
    EXPECT_EQ(object_in(file, 8).rfind("8 0 obj\nnull\n", 0), 0u) << object_in(file, 8);
    EXPECT_EQ(file.find(e.encrypted(7, own_filter_form)), std::string::npos);
    ASSERT_EQ(brisel_warning_count(), 1u);
    EXPECT_STREQ(brisel_warning(0),
                 "object 7: stream left out: its crypt filter /OthCF is unknown");
    EXPECT_EQ(brisel_warning(1), nullptr);
    // The sound document warns of nothing.
    write_file(in, v4_pdf(e));
    ASSERT_EQ(nup(in, out, nullptr, 1), "");
    EXPECT_EQ(brisel_warning_count(), 0u);
}

// A crypt filter decrypts the data as stored, before any other filter:
// a stream whose /Crypt follows another filter cannot be decrypted, and is
// left out with a warning rather than decrypted with the document's method
// or passed on with its /Crypt.
TEST(Decrypt, StreamWithCryptAfterAnotherFilterIsLeftOutWithAWarning)
{
    v4_document e;
    for (const std::string misplaced :
         {"/Filter [/ASCIIHexDecode /Crypt] /DecodeParms [null << /Name /Identity >>]",
          "/Filter [/Crypt /Crypt] /DecodeParms [<< /Name /Identity >> << /Name /Identity >>]"}) {
        SCOPED_TRACE(misplaced);
        temp_dir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, v4_pdf(e, misplaced));
        ASSERT_EQ(nup(in, out, nullptr, 1), "");
        std::string file = read_file(out);
        EXPECT_EQ(object_in(file, 7).rfind("7 0 obj\nnull\n", 0), 0u) << object_in(file, 7);
        EXPECT_EQ(file.find("Crypt"), std::string::npos);
        ASSERT_EQ(brisel_warning_count(), 1u);
        EXPECT_STREQ(brisel_warning(0),
                     "object 6: stream left out: /Crypt follows another filter in its /Filter");
    }
}

// Documents qpdf encrypts, in every revision: the options call opens them
// with the user password or the owner password, and each sheet shows what
// qpdf's decrypted copy shows.
TEST(Decrypt, EachRevisionQpdfWritesOpensAndLooksAsItsPlainCopy)
{
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or pdftoppm is not installed";
    struct {
        const char *name;
        const char *user;
        const char *settings; // qpdf's --encrypt arguments after the passwords
    } cases[] = {
        {"RC4 40 bits (revision 2)", "", "40"},
        {"RC4 128 bits (revision 3)", "", "128 --use-aes=n"},
        {"RC4 crypt filters (revision 4)", "", "128 --use-aes=n --force-V4"},
        {"AES-128 (revision 4)", "", "128 --use-aes=y"},
        {"AES-128, metadata plain", "", "128 --use-aes=y --cleartext-metadata"},
        {"AES-256 (revision 5)", "", "256 --force-R5"},
        {"AES-256 (revision 6)", "", "256"},
        {"AES-256 with a user password", "user", "256"},
        {"RC4 128 bits with a user password", "user", "128 --use-aes=n"},
    };
    temp_dir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, simple_pdf(3, 300, 200));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        ASSERT_EQ(run("qpdf --allow-weak-crypto --encrypt '" + std::string(c.user) + "' owner " +
                      c.settings + " -- '" + plain + "' '" + in + "' 2>/dev/null"),
                  0);
        std::vector<const char *> passwords = {c.user, "owner"};
        for (const char *password : passwords) {
            ASSERT_EQ(nup(in, out, *password ? password : nullptr), "") << password;
            EXPECT_EQ(qpdf_check_status(read_file(out)), 0);
            // The sheet beside the same n-up of the plain document.
            ASSERT_EQ(nup(plain, dir.file("plain-out.pdf"), nullptr), "");
            EXPECT_EQ(run("pdftoppm -r 20 -gray '" + out + "' '" + dir.file("a") +
                          "' && pdftoppm -r 20 -gray '" + dir.file("plain-out.pdf") + "' '" +
                          dir.file("b") + "' && cmp -s '" + dir.file("a-1.pgm") + "' '" +
                          dir.file("b-1.pgm") + "' && cmp -s '" + dir.file("a-2.pgm") + "' '" +
                          dir.file("b-2.pgm") + "'"),
                      0);
        }
        // What a password that opens nothing says.
        if (*c.user) {
            EXPECT_EQ(nup(in, out, nullptr), "encrypted PDF: a password is needed to open " + in);
            EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_PASSWORD);
            EXPECT_EQ(nup(in, out, "wrong"), "encrypted PDF: the password does not open " + in);
            EXPECT_EQ(brisel_last_error_code(), BRISEL_ERR_PASSWORD);
        }
    }
}

// A handler other than the standard one is named in the message.
TEST(Decrypt, UnsupportedHandlersAreNamed)
{
    struct {
        const char *encrypt;
        const char *message;
    } cases[] = {
        {"<< /Filter /Adobe.PubSec /V 4 /R 4 >>",
         "encrypted PDF with the security handler Adobe.PubSec, which brisel does not support: "},
        {"<< /Filter /Standard /V 3 /R 3 /O <00> /U <00> /P -4 >>",
         "encrypted PDF with a standard security handler of version 3, revision 3, which brisel "
         "does not support: "},
        {"7", "encrypted PDF whose /Encrypt dictionary is missing or damaged: "},
    };
    temp_dir dir;
    for (const auto &c : cases) {
        pdf_builder b;
        b.page_skeleton({""});
        b.obj(4, c.encrypt);
        b.trailer_extra = "/Root 1 0 R /Encrypt 4 0 R /ID [<00><00>]";
        std::string in = dir.file("in.pdf");
        write_file(in, b.build());
        EXPECT_EQ(nup(in, dir.file("out.pdf"), nullptr), c.message + in);
    }
}
