// The document's own entries: its catalog, the /Info dictionary and the
// catalog's /Lang.
#pragma once

#include "buffer.h"
#include "read/doc.h"

#include <string>

// The catalog: the one whose page tree gave the pages; when none did (the
// pages are the file's page objects), the trailer's /Root when the index
// holds it, else the first object of /Type /Catalog, else object 1; -1 when
// there is none.
int64_t document_catalog(const doc &d);

// The /Info entries kept, and the catalog's /Lang: each string's bytes,
// decrypted (the text encoding, PDFDocEncoding or UTF-16BE with its byte
// order mark, left as it is); empty when absent or no string.
struct document_info {
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
    std::string creator;
    std::string creation_date;
    std::string mod_date;
    std::string lang;
};

document_info read_document_info(const doc &d);
// Writes the /Info dictionary of info into packed as object num, with this
// program as its producer.
void write_document_info(const document_info &info, int64_t num, packed_objects &packed);

// A text string as a PDF 1.x reader reads it: one in UTF-8 (with its byte
// order mark, which only PDF 2.0 knows) re-encoded as UTF-16BE with its
// own, a sequence that is no UTF-8 read as U+FFFD; any other as it is.
std::string text_string_1x(const std::string &s);
