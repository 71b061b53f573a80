// SPDX-License-Identifier: Apache-2.0
// Page forms: each source page as a Form XObject of the output.
#pragma once

#include "buffer.h"
#include "carry.h"
#include "read/doc.h"

#include <vector>

// How page forms hold their content: kept as the file stores it (a single
// content stream's bytes with its filters, nothing decoded; content that
// must be decoded, several streams or one written in place, is compressed
// with Flate), or decoded and written uncompressed.
struct form_settings {
    bool keep_stored = false;
};

// Writes the form object form_num for page into image. content: a buffer
// for decoded page content, reused from form to form so that its storage is
// obtained once. False when the page is not in the index.
bool write_page_form(const doc &d, const pageinfo &page, int64_t form_num, file_image &image,
                     std::vector<int64_t> &offsets, const carry_map &map, buffer &content,
                     const form_settings &settings);

// Writes form_num as a small form that draws shown, the form of the same
// page written before, so that a page shown in many cells is written once.
void write_form_drawing(const pageinfo &page, int64_t form_num, int64_t shown, file_image &image,
                        std::vector<int64_t> &offsets);
