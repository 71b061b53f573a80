// SPDX-License-Identifier: Apache-2.0
// The output file image: header, catalog, page tree, sheets, carried
// objects, cross-reference table and trailer.
#pragma once

#include "buffer.h"
#include "layout/layout.h"
#include "read/doc.h"
#include "sheets.h"

#include <vector>

// Writes the whole output for d's pages under layout into image, in
// order.
void assemble_into(file_image &image, const doc &d, const sheet_layout &layout,
                   const sheet_settings &settings = {});
// The same in one buffer.
buffer assemble(const doc &d, const sheet_layout &layout, const sheet_settings &settings = {});
// The cross-reference table for offsets (-1: a free entry) and the
// trailer, with /Info when info is above 0, at the end of image.
void write_xref_table(file_image &image, const std::vector<int64_t> &offsets, int64_t info);
