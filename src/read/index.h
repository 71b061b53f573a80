// The object index: trailer facts, object headers found by scanning, stream
// extents, cleanup, object streams and one entry per object number.
#pragma once

#include "decrypt.h"
#include "doc.h"

// Builds the index of d.file into d: d.root and d.encrypted from the newest
// trailer information, d.objs with one entry per object number, d.blocks,
// d.max_objnum and the lookup table. An encrypted document is opened as
// encrypted says before its object streams are read (or fails); without
// it, its object streams are read as they stand.
void build_index(doc &d, const open_request *encrypted = nullptr);

// Where the body of an object that starts at `from` ends: at endobj, or at
// the header "N G obj" of a later object standing before it. An object
// without an "endobj" of its own reaches to a later object's.
int64_t object_body_end(bytes file, int64_t from, int64_t endobj);
