// SPDX-License-Identifier: Apache-2.0
// Object streams: their members added to the index.
#pragma once

#include "doc.h"

// True when rec is a stream whose dictionary says /Type /ObjStm.
bool is_object_stream(const doc &d, const objrec &rec);

// Every object stream of the index is marked (is_objstm) and appends its
// members at the end of d.objs, their texts in blocks of d.blocks. A stream that cannot be decoded
// adds nothing.
void expand_object_streams(doc &d);
