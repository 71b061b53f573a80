// SPDX-License-Identifier: Apache-2.0
// One n-up from start to end: load, lay out, assemble; from bytes to bytes
// and from file to file.
#pragma once

#include "layout/layout.h"
#include "layout/settings.h"
#include "read/doc.h"
#include "write/buffer.h"
#include "write/sheets.h"

#include <span>
#include <string_view>

// Loads the PDF held in input into d (which keeps pointing into input):
// index, refusal of an empty index, page tree. An encrypted file is opened
// with password when open_encrypted is set, else refused. name stands for
// the input in messages.
struct read_request {
    bool open_encrypted = false;
    std::string_view password;
};
void load_document(doc &d, bytes input, const char *name, const read_request &read = {});
// The same for an input file, read on demand: it must outlive d.
void load_document(doc &d, const input_file &input, const char *name,
                   const read_request &read = {});

// What the options call asks: its layout, how an encrypted input is
// opened, how the sheets are written (content kept as stored, a page shown
// again drawn from its first form, annotations drawn as a screen shows
// them, links, the outline and the information kept, unless it asks
// otherwise; carried names written valid).
struct nup_request {
    layout_request layout;
    read_request read{true, {}};
    sheet_settings sheets{{true}, false, {true, annotation_view::screen, true, true, true}, true};
};

// The n-up of the PDF held in input, as the output file's bytes; the layout
// it used in *used when that is given.
buffer nup_memory(bytes input, const char *name, const nup_request &r,
                  sheet_layout *used = nullptr);
// The same under the creation functions' settings, which are checked once
// the input is loaded: an input that cannot be read is reported first.
buffer nup_memory(bytes input, const char *name, const nup_options &o);

// Reads in_path, n-ups it and replaces out_path with the result; the
// layout it used.
sheet_layout nup_file(const char *in_path, const char *out_path, const nup_request &r);
sheet_layout nup_file(const char *in_path, const char *out_path, const nup_options &o);
// Reads every path of in_paths and n-ups their pages in order as one
// document (see join_documents) into out_path; a single path is n-upped as
// nup_file does it. The layout it used.
sheet_layout nup_files(std::span<const char *const> in_paths, const char *out_path,
                       const nup_request &r);
