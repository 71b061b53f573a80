// SPDX-License-Identifier: Apache-2.0
// Cross-reference data: the sections that the last "startxref" leads to
// through /Prev, classic tables, cross-reference streams and hybrid files,
// read for the definitions they name and the trailers they give; and the
// reading of one file object from the header an entry points at.
#pragma once

#include "doc.h"
#include "value.h"

#include <string>
#include <vector>

// One entry for each in-use number, for up to millions of them: numbers
// are at most max_object_number, which 24 bits hold.
struct xref_entry {
    int32_t num : 24 = 0;
    int32_t type : 8 = 0; // 1: a file object at offset a; 2: member b of object stream a
    int32_t b = 0;        // -1 for a place beyond 32 bits, which no object stream has
    int64_t a = 0;
};
static_assert(sizeof(xref_entry) <= 16, "a cross-reference entry stays compact");

struct xref_data {
    // The in-use entries, one per object number (the newest section's),
    // sorted by number.
    std::vector<xref_entry> entries;
    // The trailer dictionaries, newest first: a classic table's trailer, a
    // cross-reference stream's dictionary.
    std::vector<value> trailers;
    // The cross-reference streams read, as file objects with their extents.
    std::vector<objrec> streams;
    // Empty when every section of the chain was read whole; else why not.
    std::string fault;
};

// The offset the last "startxref" of the file names, or -1.
int64_t last_startxref(bytes t);

// The chain of sections from the last "startxref", each visited once and
// at most max_trailer_headers of them. Cross-reference streams are read
// from their headers and decoded through their filters (d gives the file;
// its index is not used).
xref_data read_xref(const doc &d);

// How a file object read from its header ends.
enum class object_read {
    none,      // no header of an object above 0, or no value after it
    whole,     // its value and "endobj" after it; a stream's dictionary and "stream"
    no_endobj, // its value, then the end of the file section or another header
};
// The file object whose header stands at offset (white space before it
// passed over): its header, its value's extent and the "endobj" after it;
// for a stream, its dictionary, its "stream" keyword and where its data
// begin (their end is for stream_end_by_length).
object_read file_object_at(bytes t, int64_t offset, objrec &rec);
// A stream's data end from its length, where "endstream" and then
// "endobj" follow them; false, rec as it was, when they do not.
bool stream_end_by_length(bytes t, objrec &rec, int64_t length);
