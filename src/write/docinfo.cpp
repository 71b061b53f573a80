// The document's catalog, its /Info and its /Lang, and the /Info written.
#include "docinfo.h"

#include "read/decrypt.h"
#include "read/value.h"

#include <utility>

// Finds the catalog, gathers the text entries of /Info and the catalog's /Lang as decrypted bytes,
// and writes a new /Info. Reading and writing meet in document_info: the bytes are held there in
// the encoding they came in, and write_document_info passes them through text_string_1x just
// before they are written. In the search for the catalog the scan that reads object after object
// comes only after the two direct answers have failed, and a result of -1 leaves the language
// empty.
int64_t document_catalog(const doc &d)
{
    if (d.catalog > 0)
        return d.catalog;
    if (d.root != -1 && doc_find(d, d.root))
        return d.root;
    for (const objrec &rec : d.objs)
        if (name_is(dict_get(d, object_value(d, rec), "Type"), "Catalog"))
            return rec.num;
    return doc_find(d, 1) ? 1 : -1;
}

document_info read_document_info(const doc &d)
{
    document_info out;
    // A string may be an object of its own, with its own key.
    auto string_of = [&](const value &dict, const string_key &strings, std::string_view key) {
        // A copy for each entry, as resolve may change the key for a string that is an object of
        // its own, and the next entry must start from the dictionary's key again.
        string_key held = strings;
        return plain_string(resolve(d, dict_get(dict, key), held), held);
    };
    if (const objrec *info = d.info > 0 ? doc_find(d, d.info) : nullptr) {
        string_key strings = string_key_of(d, *info);
        value dict = object_value(d, *info);
        out.title = string_of(dict, strings, "Title");
        out.author = string_of(dict, strings, "Author");
        out.subject = string_of(dict, strings, "Subject");
        out.keywords = string_of(dict, strings, "Keywords");
        out.creator = string_of(dict, strings, "Creator");
        out.creation_date = string_of(dict, strings, "CreationDate");
        out.mod_date = string_of(dict, strings, "ModDate");
    }
    int64_t catalog = document_catalog(d);
    if (const objrec *rec = catalog > 0 ? doc_find(d, catalog) : nullptr)
        out.lang = string_of(object_value(d, *rec), string_key_of(d, *rec), "Lang");
    return out;
}

std::string text_string_1x(const std::string &s)
{
    if (!s.starts_with("\xEF\xBB\xBF"))
        return s;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    std::string out = "\xFE\xFF";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (size_t i = 3; i < s.size();) {
        unsigned char c = byte(i);
        // The lead byte gives the length: C3 has the top bits 110, so two bytes, and C3 A9 becomes
        // 3 << 6 | 29h = E9h. A stray continuation byte gives 0, which fails below.
        size_t length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        uint32_t code = length == 1   ? c
                        : length == 2 ? c & 0x1F
                        : length == 3 ? c & 0x0F
                                      : c & 0x07;
        // The length is checked before the loop reads on, so a sequence cut off by the end of the
        // string is not read past it.
        bool sound = length > 0 && i + length <= s.size();
        for (size_t k = 1; sound && k < length; k++) {
            sound = (byte(i + k) & 0xC0) == 0x80;
            code = code << 6 | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and what lies past U+10FFFF are no
        // characters.
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        sound =
            sound && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!sound) {
            unit(0xFFFD);
            // Only one byte is skipped, so that a good character right after a broken lead byte is
            // still read; the overlong C0 80 thus gives two U+FFFD.
            i++;
            continue;
        }
        if (code > 0xFFFF) {
            // A surrogate pair: U+1F600 less 10000h is F600h, whose upper ten bits give D83D and
            // lower ten DE00.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
        i += length;
    }
    return out;
}

void write_document_info(const document_info &info, int64_t num, packed_objects &packed)
{
    std::string entries;
    for (auto [key, text] :
         {std::pair{"Title", &info.title}, std::pair{"Author", &info.author},
          std::pair{"Subject", &info.subject}, std::pair{"Keywords", &info.keywords},
          std::pair{"Creator", &info.creator}, std::pair{"CreationDate", &info.creation_date},
          std::pair{"ModDate", &info.mod_date}})
        if (!text->empty())
            entries += std::string(" /") + key + " " + literal_string(text_string_1x(*text));
    packed.add(num, {"<<", entries, " /Producer (brisel " BRISEL_VERSION ") >>"});
}
