// SPDX-License-Identifier: Apache-2.0
// The standard security handler against qpdf: documents encrypted by qpdf
// with each revision, whose /Encrypt values qpdf prints; the file key must
// be the one qpdf reports for the same password, and decrypting the raw
// bytes of the file must give back the strings and streams written.
#include "codec/crypto.h"
#include "pdf_fixture.h"
#include "read/security.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;

std::span<const unsigned char> text(const std::string &s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

std::string as_string(const byte_vec &v)
{
    return {v.begin(), v.end()};
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool have_qpdf()
{
    std::string ignored;
    return run_capture("qpdf --version 2>/dev/null", ignored) == 0;
}

// ---------------------------------------------------------------------------
// Objects as qpdf prints them: dictionaries, arrays, names, numbers,
// references, hex and literal strings, keywords. Enough of the syntax for
// the trailer and the encryption dictionary.

struct value {
    enum kind_t { none, name, number, string, ref, dict, array, keyword } kind = none;
    std::string text; // name without '/', number, string bytes, keyword
    long num = 0, gen = 0;
    std::map<std::string, value> entries;
    std::vector<value> items;

    const value &operator[](const std::string &key) const
    {
        static const value missing;
        auto it = entries.find(key);
        return it == entries.end() ? missing : it->second;
    }
};

struct reader {
    const std::string &s;
    size_t pos = 0;

    static bool delimiter(char c)
    {
        return std::isspace(static_cast<unsigned char>(c)) || std::strchr("/[]<>()", c);
    }
    void skip()
    {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
            pos++;
    }
    std::string word()
    {
        size_t start = pos;
        while (pos < s.size() && !delimiter(s[pos]))
            pos++;
        return s.substr(start, pos - start);
    }
    value parse()
    {
        value v;
        skip();
        if (pos >= s.size())
            return v;
        if (s.compare(pos, 2, "<<") == 0) {
            pos += 2;
            v.kind = value::dict;
            for (skip(); pos < s.size() && s.compare(pos, 2, ">>") != 0; skip()) {
                value key = parse();
                if (key.kind != value::name)
                    return {};
                v.entries[key.text] = parse();
            }
            pos += 2;
        } else if (s[pos] == '[') {
            pos++;
            v.kind = value::array;
            for (skip(); pos < s.size() && s[pos] != ']'; skip())
                v.items.push_back(parse());
            pos++;
        } else if (s[pos] == '<') {
            size_t end = s.find('>', pos);
            v.kind = value::string;
            v.text = from_hex(s.substr(pos + 1, end - pos - 1));
            pos = end + 1;
        } else if (s[pos] == '(') {
            v.kind = value::string;
            int depth = 1;
            for (pos++; pos < s.size(); pos++) {
                char c = s[pos];
                if (c == '\\' && pos + 1 < s.size()) {
                    char e = s[++pos];
                    const char *from = "nrtbf", *to = "\n\r\t\b\f";
                    if (const char *f = std::strchr(from, e); f && e)
                        v.text += to[f - from];
                    else if (e >= '0' && e <= '7') {
                        int code = 0;
                        for (int i = 0; i < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7';
                             i++)
                            code = code * 8 + (s[pos++] - '0');
                        pos--;
                        v.text += static_cast<char>(code);
                    } else
                        v.text += e;
                    continue;
                }
                if (c == '(')
                    depth++;
                if (c == ')' && --depth == 0)
                    break;
                v.text += c;
            }
            pos++;
        } else if (s[pos] == '/') {
            pos++;
            v.kind = value::name;
            v.text = word();
        } else {
            v.text = word();
            bool numeric =
                !v.text.empty() && (std::isdigit(static_cast<unsigned char>(v.text[0])) ||
                                    v.text[0] == '-' || v.text[0] == '+');
            v.kind = numeric ? value::number : value::keyword;
            if (v.text.empty())
                pos++; // a stray delimiter
            // "N G R" is a reference.
            size_t save = pos;
            if (numeric) {
                skip();
                std::string g = word();
                skip();
                std::string r = word();
                if (!g.empty() && std::isdigit(static_cast<unsigned char>(g[0])) && r == "R") {
                    v.kind = value::ref;
                    v.num = std::stol(v.text);
                    v.gen = std::stol(g);
                } else {
                    pos = save;
                }
            }
        }
        return v;
    }
};

value parse_object(const std::string &printed)
{
    // A stream is printed as "Object is stream.  Dictionary:" and its
    // dictionary.
    std::string s = printed.substr(std::min(printed.find("<<"), printed.size()));
    reader r{s};
    return r.parse();
}

// ---------------------------------------------------------------------------
// One encrypted document and what qpdf says of it.

struct qpdf_doc {
    std::string path;
    std::string bytes; // the file as written
    std::string password_arg;

    explicit qpdf_doc(std::string p, const std::string &password)
        : path(std::move(p)), bytes(read_file(path)), password_arg("--password=" + quote(password))
    {
    }

    std::string show(const std::string &what, const std::string &extra = "") const
    {
        std::string out;
        run_capture("qpdf " + password_arg + " --show-object=" + what + " " + extra + " " +
                        quote(path) + " 2>/dev/null",
                    out);
        return out;
    }
    value object(long num) const
    {
        return parse_object(show(std::to_string(num)));
    }

    // The raw bytes of a stream in the file, from the offset qpdf reports.
    std::string raw_stream(long num) const
    {
        size_t at = offset(num);
        long length = std::stol(object(num)["Length"].text);
        size_t start = bytes.find("stream", at);
        if (start == std::string::npos)
            return {};
        start += 6;
        if (bytes.compare(start, 2, "\r\n") == 0)
            start += 2;
        else
            start += 1;
        return bytes.substr(start, static_cast<size_t>(length));
    }

    // The raw bytes of the string of `key` in the dictionary of object num.
    std::string raw_string(long num, const std::string &key) const
    {
        size_t at = bytes.find("/" + key, offset(num));
        reader r{bytes, at + key.size() + 1};
        return r.parse().text;
    }

    size_t offset(long num) const
    {
        std::string xref;
        run_capture("qpdf " + password_arg + " --show-xref " + quote(path) + " 2>/dev/null", xref);
        std::istringstream lines(xref);
        std::string prefix = std::to_string(num) + "/0: uncompressed; offset = ";
        for (std::string l; std::getline(lines, l);)
            if (l.rfind(prefix, 0) == 0)
                return std::stoul(l.substr(prefix.size()));
        return std::string::npos;
    }
};

// The /Encrypt values and the first /ID element, as the reader will fill
// them.
encrypt_dict encrypt_values(const qpdf_doc &doc)
{
    value trailer = parse_object(doc.show("trailer"));
    value e = doc.object(trailer["Encrypt"].num);
    encrypt_dict d;
    d.filter = e["Filter"].text;
    d.v = std::stoi(e["V"].text);
    d.r = std::stoi(e["R"].text);
    if (e["Length"].kind == value::number)
        d.length_bits = std::stoi(e["Length"].text);
    d.o = e["O"].text;
    d.u = e["U"].text;
    d.oe = e["OE"].text;
    d.ue = e["UE"].text;
    d.perms = e["Perms"].text;
    d.p = static_cast<int32_t>(std::stol(e["P"].text));
    d.encrypt_metadata = e["EncryptMetadata"].text != "false";
    d.id0 = trailer["ID"].items.at(0).text;
    for (const auto &[name, filter] : e["CF"].entries)
        d.filter_methods[name] = filter["CFM"].text;
    auto method = [&](const std::string &key) {
        std::string name = e[key].text;
        return name.empty() || name == "Identity" ? name : d.filter_methods[name];
    };
    d.stm_method = method("StmF");
    d.str_method = method("StrF");
    return d;
}

struct qpdf_key {
    std::string key; // hex
    bool owner = false;
};

qpdf_key key_from_qpdf(const qpdf_doc &doc)
{
    std::string out;
    run_capture("qpdf --show-encryption-key --show-encryption " + doc.password_arg + " " +
                    quote(doc.path) + " 2>/dev/null",
                out);
    qpdf_key k;
    std::string label = "Encryption key = ";
    size_t at = out.find(label);
    if (at != std::string::npos)
        k.key = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    k.owner = out.find("Supplied password is owner password") != std::string::npos;
    return k;
}

// The document that qpdf encrypts: a title in /Info, a content stream and a
// metadata stream, each with text we can look for after decryption.
const std::string title = "A title of forty-seven bytes, so padding is long";
const std::string content = "BT /F1 24 Tf 72 700 Td (Encrypted content) Tj ET";
const std::string metadata = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>metadata</x:xmpmeta>";

std::string plain_document()
{
    pdf_builder b;
    b.trailer_extra = "/Root 1 0 R /Info 5 0 R";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "<< >>", content);
    b.obj(5, "<< /Title (" + title + ") >>");
    b.stream(6, "<< /Type /Metadata /Subtype /XML >>", metadata);
    return b.build();
}

struct qpdf_case {
    std::string label;
    std::string key_options; // key length and options of --encrypt, up to "--"
    std::string user, owner;
    int r;
};

const std::vector<qpdf_case> qpdf_cases = {
    {"RC4 40-bit", "40 --", "user pw", "owner pw", 2},
    {"RC4 128-bit", "128 --use-aes=n --", "user pw", "owner pw", 3},
    {"RC4 128-bit, empty user password", "128 --use-aes=n --", "", "owner pw", 3},
    {"RC4 128-bit, 36-byte password", "128 --use-aes=n --", "abcdefghijklmnopqrstuvwxyz0123456789",
     "owner pw", 3},
    {"RC4 128-bit crypt filters", "128 --use-aes=n --force-V4 --", "user pw", "owner pw", 4},
    {"RC4 128-bit, clear metadata", "128 --use-aes=n --cleartext-metadata --", "user pw",
     "owner pw", 4},
    {"AES-128", "128 --use-aes=y --", "user pw", "owner pw", 4},
    {"AES-128, empty user password", "128 --use-aes=y --", "", "owner pw", 4},
    {"AES-128, clear metadata", "128 --use-aes=y --cleartext-metadata --", "user pw", "owner pw",
     4},
    {"AES-256 R5", "256 --force-R5 --", "user pw", "owner pw", 5},
    {"AES-256 R5, empty user password", "256 --force-R5 --", "", "owner pw", 5},
    {"AES-256", "256 --", "user pw", "owner pw", 6},
    {"AES-256, empty user password", "256 --", "", "owner pw", 6},
    {"AES-256, clear metadata", "256 --cleartext-metadata --", "user pw", "owner pw", 6},
    {"AES-256, 127-byte password", "256 --", std::string(127, 'p'), "owner pw", 6},
};

// For each case, both passwords: the key is qpdf's, the owner flag is
// qpdf's, and the raw title, content and metadata of the file decrypt to
// what was written. A wrong password opens nothing.
TEST(SecurityQpdf, EachRevisionOpensWithBothPasswordsAndDecrypts)
{
    if (!have_qpdf())
        GTEST_SKIP() << "qpdf is not installed";
    temp_dir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, plain_document());
    int n = 0;
    for (const qpdf_case &c : qpdf_cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file("enc" + std::to_string(n++) + ".pdf");
        std::string ignored;
        ASSERT_EQ(run_capture("qpdf --allow-weak-crypto --stream-data=preserve --encrypt " +
                                  quote(c.user) + " " + quote(c.owner) + " " + c.key_options + " " +
                                  quote(plain) + " " + quote(path) + " 2>&1",
                              ignored),
                  0)
            << ignored;
        encrypt_dict d = encrypt_values(qpdf_doc(path, c.owner));
        ASSERT_EQ(d.r, c.r);

        for (const std::string &password : {c.user, c.owner}) {
            SCOPED_TRACE("password '" + password + "'");
            qpdf_doc doc(path, password);
            qpdf_key expected = key_from_qpdf(doc);
            ASSERT_FALSE(expected.key.empty());
            security_handler h;
            ASSERT_EQ(security_open(d, password, h), security_status::ok);
            EXPECT_EQ(to_hex({h.key, h.key_size}), expected.key);
            EXPECT_EQ(h.owner, expected.owner);
            EXPECT_EQ(h.revision, c.r);
            EXPECT_EQ(h.perms_valid, c.r >= 5);

            value trailer = parse_object(doc.show("trailer"));
            long info = trailer["Info"].num;
            value catalog = doc.object(trailer["Root"].num);
            long meta = catalog["Metadata"].num;
            long page = doc.object(catalog["Pages"].num)["Kids"].items.at(0).num;
            long contents = doc.object(page)["Contents"].num;

            EXPECT_EQ(as_string(security_decrypt(h, crypt_use::string, info, 0,
                                                 text(doc.raw_string(info, "Title")))),
                      title);
            EXPECT_EQ(as_string(security_decrypt(h, crypt_use::stream, contents, 0,
                                                 text(doc.raw_stream(contents)))),
                      content);
            // The caller gives metadata streams no method when
            // /EncryptMetadata is false.
            crypt_method m =
                h.encrypt_metadata ? security_method(h, crypt_use::stream) : crypt_method::none;
            EXPECT_EQ(as_string(security_decrypt(h, m, meta, 0, text(doc.raw_stream(meta)))),
                      metadata);
        }

        // Revision 2 keys have 5 bytes whatever /Length says.
        if (c.r == 2) {
            encrypt_dict v2 = d;
            v2.v = 2;
            v2.length_bits = 128;
            security_handler h;
            ASSERT_EQ(security_open(v2, c.user, h), security_status::ok);
            EXPECT_EQ(h.key_size, 5u);
        }

        // Past 32 bytes (revisions 2 to 4) or 127 (5 and 6) a password is cut.
        if (c.user.size() >= (c.r >= 5 ? 127u : 32u)) {
            security_handler h;
            ASSERT_EQ(security_open(d, c.user + "tail", h), security_status::ok);
            EXPECT_EQ(to_hex({h.key, h.key_size}), key_from_qpdf(qpdf_doc(path, c.user)).key);
        }

        security_handler wrong;
        EXPECT_EQ(security_open(d, "wrong", wrong), security_status::wrong_password);
        EXPECT_EQ(wrong.key_size, 0u);
    }
}

// The object key takes three bytes of the object number and two of the
// generation: an object 70000 (three bytes) of generation 258 (two), with
// a title encrypted here, must read back in qpdf as the title. RC4 both
// encrypts and decrypts.
TEST(SecurityQpdf, ObjectKeyOfLargeNumbersAndGenerations)
{
    if (!have_qpdf())
        GTEST_SKIP() << "qpdf is not installed";
    temp_dir dir;
    std::string plain = dir.file("plain.pdf"), path = dir.file("r3.pdf");
    write_file(plain, plain_document());
    std::string out;
    ASSERT_EQ(run_capture("qpdf --allow-weak-crypto --encrypt u o 128 --use-aes=n -- " +
                              quote(plain) + " " + quote(path) + " 2>&1",
                          out),
              0)
        << out;
    qpdf_doc doc(path, "u");
    encrypt_dict d = encrypt_values(doc);
    security_handler h;
    ASSERT_EQ(security_open(d, "u", h), security_status::ok);
    value trailer = parse_object(doc.show("trailer"));
    std::string encrypt_text = doc.show(std::to_string(trailer["Encrypt"].num));

    const long num = 70000, gen = 258;
    std::string cipher =
        as_string(security_decrypt(h, crypt_method::rc4, num, gen, text("Moved object")));
    // Objects 1 to 3 of generation 0, then object 70000 of generation 258.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Count 0 /Kids [] >>", encrypt_text};
    std::string file = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); i++) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    size_t moved = file.size();
    file += std::to_string(num) + " " + std::to_string(gen) + " obj\n<< /Title <" +
            to_hex(text(cipher)) + "> >>\nendobj\n";
    size_t xref = file.size();
    char entry[32];
    file += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        file += entry;
    }
    std::snprintf(entry, sizeof entry, "%010zu %05ld n \n", moved, gen);
    file += std::to_string(num) + " 1\n" + entry;
    file += "trailer\n<< /Size " + std::to_string(num + 1) + " /Root 1 0 R /Info " +
            std::to_string(num) + " " + std::to_string(gen) + " R /Encrypt 3 0 R /ID [<" +
            to_hex(text(d.id0)) + "> <" + to_hex(text(d.id0)) + ">] >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    std::string crafted = dir.file("crafted.pdf");
    write_file(crafted, file);
    qpdf_doc moved_doc(crafted, "u");
    value info = parse_object(moved_doc.show(std::to_string(num) + "," + std::to_string(gen)));
    EXPECT_EQ(info["Title"].text, "Moved object");
}

// The hashed password of revision 6 runs 64 rounds and then as many as the
// last byte of each round's output asks. These documents, made by qpdf
// 11.3, were picked for their round counts: 64 (the least), 65, and more
// than 100.
// Each opens with "user pw" and with "owner pw"; /P is -4.
struct recorded_r6 {
    std::string rounds;              // of the hashes for the user, then for the owner password
    std::string o, u, oe, ue, perms; // hex
    std::string key;                 // qpdf's, hex
};

const std::vector<recorded_r6> recorded = {
    {"user 65 68, owner 64 72 64",
     "e0b9815c00e5c569a12f79f2a2bc01c5902ee6c4e68caa2ac38a0aa7536e7f894653de740f30dc3869189f6f3e448"
     "a"
     "87",
     "322d46692b5cb8d3095f6e6855bd3f049a13addda924510cb5bf903dd2c2cef08186a94ed3362610d7f57afced209"
     "b"
     "23",
     "ee11813c8acd86e405de2d6802ee4041677f1d65f9137097d4914f69af6a5cf3",
     "ae2ac2616fa5d201f56889d9b4c51f8395ba340af9dc9c237e2a14f9722f0332",
     "e18dc0068fbc0106b3efe9fb4ef2a46b",
     "eec186c8788147a9692d54b1676c6894761d2245eb6c51adbdd11dec1aa21223"},
    {"user 64 76, owner 65 73 67",
     "f76ea81d230fa784bb0d5daef90b99c788f10e1bd03c06e88104d569b9761990545a187d1278a657f19e3a7befa96"
     "6"
     "7d",
     "1c517eb0779520a2fcf78ea8111c59688f7ce1ceac54a995e85e26707120c854467835ef7f19d15c628e7952bb01e"
     "3"
     "c9",
     "34c0fa577780b7514335c436f5662212f06886f197bf0e19688f24dea1ec3f7b",
     "be922c6fd937f2488906fbe59b14dcff575deb2b6e1311c89d8a7a8037d8e016",
     "ffede4fbb35219a1e993e668d8bb49c8",
     "aa95447611b11b11d62c3567a33221025ae3190ae10d9c737d5c76128cf9898c"},
    {"user 83 68, owner 67 68 65",
     "be0009d06ff36fc348dc91457dad69681f449de2429a2ae434ec43f0b92d91ffef2c869c67589e86c3290d4278945"
     "a"
     "05",
     "03a0cdb2d1ed61ffd73702972c1b1bca38afb636833e57bb8541f1b7cebaa5904500e94c80b140ea3a766fe2d3bbb"
     "1"
     "8b",
     "997b19769d8d5fc85c1e83b0dfaa0ee1b533c9928b42efcd337a67335fe009cb",
     "510647f77777b2e0235384dca0a62db417c7c5144cb77271e3e25640a22a2c0a",
     "3197bb237c8ae829e4fc4d57f767b656",
     "ad96355d8ccfc8770ad5650d3342a338fdb0ee106f71dddee112400a8586c877"},
    // The user password's first hash ends after round 65 on a last byte of
    // 34, equal to 66 - 32.
    {"user 66 66, owner 77 72 65",
     "59e82e359b9df4b52df5140b8de5eff52ed82a2f7e3c69fe58e0d02c17ce42abe3bcde87cc9ae737def806ecfc656"
     "f"
     "86",
     "932f6656021b7611d7df428f3521796e8653f842bc2a73db3caf4fbb66a1e83e78b28563abb7c74b27fa50373e939"
     "f"
     "75",
     "b9c08bd0cb1b74eae8312eef07f94408d924b4a92c275e956dc70ac0c6421cd2",
     "a0f95713d6b2f968c522e4c8b2160f129733076e0fba6497dadc8bbf9e912715",
     "a7bfcdefd93d87e82f70ae0866d50015",
     "63d153d23b685e004d33901e2f516d4f274e8afe80663a40a6037bb91d20be57"},
    // The owner password's first hash goes on past a round whose last byte
    // is one more than the bound.
    {"user 66 75, owner 71 73 66",
     "7e9860bda80345619f907482662cc32d18fdc1ff373193e26b34dcff26d1def2b9c6b6768d6ad470303bff6f2ed8"
     "dc3d",
     "7a174a1d1696776174e236e060d756f8350278228c4dcf193f78ad76f6361ffe6066472087bb41d813ad1f773673"
     "0db2",
     "6d6357fed7681b0f666236bebef8887dbdc48e35e19e453583180a1ea040bc1b",
     "9bdfafa35975479fe90dfd99235d4322db2832555740c5b176baa37cd2a9f439",
     "40b3c250222e327fc7840e75067ef968",
     "113351c93ad91171db53e21f317225b6fc8c24876b38b5fdef2de93cc34df8fe"},
};

encrypt_dict recorded_dict(const recorded_r6 &rec)
{
    encrypt_dict d;
    d.filter = "Standard";
    d.v = 5;
    d.r = 6;
    d.length_bits = 256;
    d.o = from_hex(rec.o);
    d.u = from_hex(rec.u);
    d.oe = from_hex(rec.oe);
    d.ue = from_hex(rec.ue);
    d.perms = from_hex(rec.perms);
    d.p = -4;
    d.stm_method = d.str_method = "AESV3";
    d.filter_methods["StdCF"] = "AESV3";
    return d;
}

// The rounds below: the owner password is first tried as the user
// password, so its second and third hashes are the owner's.
TEST(Security, RecordedRevision6RoundCounts)
{
    for (const recorded_r6 &rec : recorded) {
        encrypt_dict d = recorded_dict(rec);
        for (std::string password : {"user pw", "owner pw"}) {
            security_handler h;
            ASSERT_EQ(security_open(d, password, h), security_status::ok)
                << rec.rounds << ", " << password;
            EXPECT_EQ(to_hex({h.key, h.key_size}), rec.key) << rec.rounds << ", " << password;
            EXPECT_EQ(h.owner, password == "owner pw");
            EXPECT_TRUE(h.perms_valid);
        }
    }
}

// /P does not enter the key of revision 6, so a changed /P still opens;
// /Perms, which holds /P encrypted, tells it. A /Perms of other bytes does
// too.
TEST(Security, PermsTellsAChangedP)
{
    encrypt_dict d = recorded_dict(recorded[0]);
    d.p = -3904;
    security_handler h;
    ASSERT_EQ(security_open(d, "user pw", h), security_status::ok);
    EXPECT_EQ(to_hex({h.key, h.key_size}), recorded[0].key);
    EXPECT_FALSE(h.perms_valid);
    d = recorded_dict(recorded[0]);
    d.perms[3] ^= 1;
    ASSERT_EQ(security_open(d, "user pw", h), security_status::ok);
    EXPECT_FALSE(h.perms_valid);
    d.perms.resize(15);
    ASSERT_EQ(security_open(d, "user pw", h), security_status::ok);
    EXPECT_FALSE(h.perms_valid);
}

// A stream naming its own crypt filter, and data too short for AES.
TEST(Security, NamedFiltersAndShortData)
{
    security_handler h;
    ASSERT_EQ(security_open(recorded_dict(recorded[0]), "user pw", h), security_status::ok);
    crypt_method m = crypt_method::rc4;
    EXPECT_TRUE(security_filter_method(h, "Identity", m));
    EXPECT_EQ(m, crypt_method::none);
    EXPECT_TRUE(security_filter_method(h, "StdCF", m));
    EXPECT_EQ(m, crypt_method::aes_256);
    EXPECT_FALSE(security_filter_method(h, "OtherCF", m));
    for (size_t n : {0, 1, 15, 16, 17, 31})
        EXPECT_TRUE(security_decrypt(h, crypt_use::stream, 1, 0, text(std::string(n, 'x'))).empty())
            << n;
    // No method: the data as it is.
    EXPECT_EQ(as_string(security_decrypt(h, crypt_method::none, 1, 0, text("plain"))), "plain");
    // A handler no password opened decrypts nothing.
    security_handler closed;
    closed.stream_method = crypt_method::aes_256;
    EXPECT_TRUE(
        security_decrypt(closed, crypt_use::stream, 1, 0, text(std::string(48, 'x'))).empty());
}

// Cases of malformed or unknown dictionaries, refused before any password
// is tried.
TEST(Security, UnknownOrMalformedDictionariesAreRefused)
{
    encrypt_dict base;
    base.filter = "Standard";
    base.v = 2;
    base.r = 3;
    base.length_bits = 128;
    base.o = std::string(32, 'o');
    base.u = std::string(32, 'u');
    base.id0 = "0123456789abcdef";
    encrypt_dict aes = base;
    aes.v = 5;
    aes.r = 6;
    aes.o = std::string(48, 'o');
    aes.u = std::string(48, 'u');
    aes.oe = std::string(32, 'e');
    aes.ue = std::string(32, 'e');
    aes.stm_method = aes.str_method = "AESV3";

    struct row {
        std::string label;
        encrypt_dict d;
        security_status expected;
    };
    std::vector<row> rows;
    auto add = [&](const std::string &label, const encrypt_dict &from, auto change,
                   security_status expected) {
        encrypt_dict d = from;
        change(d);
        rows.push_back({label, d, expected});
    };
    using st = security_status;
    add(
        "another handler", base, [](encrypt_dict &d) { d.filter = "FooSecurity"; },
        st::unsupported);
    add(
        "no handler", base, [](encrypt_dict &d) { d.filter.clear(); }, st::unsupported);
    add(
        "V 3", base, [](encrypt_dict &d) { d.v = 3; }, st::unsupported);
    add(
        "V 0", base, [](encrypt_dict &d) { d.v = 0; }, st::unsupported);
    add(
        "R 1", base, [](encrypt_dict &d) { d.r = 1; }, st::unsupported);
    add(
        "R 4 with V 2", base, [](encrypt_dict &d) { d.r = 4; }, st::unsupported);
    add(
        "R 7", aes, [](encrypt_dict &d) { d.r = 7; }, st::unsupported);
    add(
        "R 6 with V 4", aes, [](encrypt_dict &d) { d.v = 4; }, st::unsupported);
    add(
        "Length 36", base, [](encrypt_dict &d) { d.length_bits = 36; }, st::unsupported);
    add(
        "Length 132", base, [](encrypt_dict &d) { d.length_bits = 132; }, st::unsupported);
    add(
        "Length 44", base, [](encrypt_dict &d) { d.length_bits = 44; }, st::unsupported);
    add(
        "AESV3 with V 4", base,
        [](encrypt_dict &d) {
            d.v = d.r = 4;
            d.stm_method = "AESV3";
        },
        st::unsupported);
    add(
        "V2 with V 5", aes, [](encrypt_dict &d) { d.str_method = "V2"; }, st::unsupported);
    add(
        "unknown method", aes, [](encrypt_dict &d) { d.stm_method = "ROT13"; }, st::unsupported);
    add(
        "O of 31 bytes", base, [](encrypt_dict &d) { d.o.resize(31); }, st::malformed);
    add(
        "U of 31 bytes", base, [](encrypt_dict &d) { d.u.resize(31); }, st::malformed);
    add(
        "U of 47 bytes", aes, [](encrypt_dict &d) { d.u.resize(47); }, st::malformed);
    add(
        "O of 32 bytes for R 6", aes, [](encrypt_dict &d) { d.o.resize(32); }, st::malformed);
    add(
        "OE of 31 bytes", aes, [](encrypt_dict &d) { d.oe.resize(31); }, st::malformed);
    add(
        "no UE", aes, [](encrypt_dict &d) { d.ue.clear(); }, st::malformed);
    // Well-formed, so the password is tried, and it is wrong.
    add(
        "R 3", base, [](encrypt_dict &) {}, st::wrong_password);
    add(
        "R 6", aes, [](encrypt_dict &) {}, st::wrong_password);
    add(
        "R 6, O and U of 127 bytes", aes,
        [](encrypt_dict &d) {
            d.o.resize(127);
            d.u.resize(127);
        },
        st::wrong_password);

    for (const row &r : rows) {
        security_handler h;
        EXPECT_EQ(security_open(r.d, "", h), r.expected) << r.label;
        EXPECT_EQ(h.key_size, 0u) << r.label;
    }
}

} // namespace
