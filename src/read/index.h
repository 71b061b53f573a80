// The object index: trailer facts, object headers found by scanning, stream
// extents, cleanup, object streams and one entry per object number.
#pragma once

#include "decrypt.h"
#include "doc.h"

// Builds the index of d.file into d: d.root, d.info and d.encrypted from
// the newest trailers, d.objs with one entry per object number, d.blocks,
// d.max_objnum and the lookup table. An encrypted document is opened as
// encrypted says before its object streams are read (or fails); without
// it, its object streams are read as they stand. The cross-reference data
// give the index where every entry points at a readable definition of its
// number and the document uses no number they leave out (true); else the
// scan of the whole file repairs it, with a warning (false).
bool build_index(doc &d, const open_request *encrypted = nullptr);
// The index built again by the scan of the whole file, as for data that
// are not sound, with the warning "cross-reference data ignored: why"; right
// after build_index, whose decoding it gives back to d.decoded.
void rebuild_index_by_scan(doc &d, const open_request *encrypted, const char *why);

// Where the body of an object that starts at `from` ends: at endobj, or at
// the header "N G obj" of a later object standing before it. An object
// without an "endobj" of its own reaches to a later object's.
int64_t object_body_end(bytes file, int64_t from, int64_t endobj);
