// The output file image: header, catalog, page tree, sheets, carried
// objects, cross-reference table and trailer.
#pragma once

#include "buffer.h"
#include "layout/layout.h"
#include "read/doc.h"
#include "sheets.h"

// The whole output for d's pages under layout, in pieces: written text,
// and stretches of the input written from where they stand.
file_image assemble_image(const doc &d, const sheet_layout &layout,
                          const sheet_settings &settings = {});
// The same in one buffer.
buffer assemble(const doc &d, const sheet_layout &layout, const sheet_settings &settings = {});
