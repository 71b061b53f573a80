// Cross-reference data: the sections that the last "startxref" leads to,
// classic tables and cross-reference streams, read for the definitions they
// name. The index trusts an entry only where it points at a definition of
// its number; the scan supplies the rest.
#pragma once

#include "doc.h"

#include <vector>

struct xref_entry {
    int64_t num = 0;
    int type = 0; // 1: a file object at offset a; 2: member b of object stream a
    int64_t a = 0;
    int64_t b = 0;
};

// The offset the last "startxref" of the file names, or -1.
int64_t last_startxref(bytes t);

// The in-use entries, one per object number (the newest section's), sorted
// by number. d holds the scanned file objects with their stream extents,
// in file order; cross-reference streams are decoded through their filters.
std::vector<xref_entry> read_xref(const doc &d);
