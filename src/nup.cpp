// SPDX-License-Identifier: Apache-2.0
// One n-up from start to end.
#include "nup.h"

#include "error.h"
#include "read/index.h"
#include "read/pagetree.h"
#include "read/read_file.h"
#include "write/assemble.h"
#include "write/join.h"
#include "write/write_file.h"

#include <utility>
#include <vector>

namespace
{

// Loads input and lays it out: the creation functions' settings are
// checked against the document, the options call's before.
template <class Settings, class Input>
sheet_layout load_and_lay_out(doc &d, const Input &input, const char *name, const Settings &s,
                              const read_request &read)
{
    load_document(d, input, name, read);
    return make_layout(d, s);
}

// The n-up of d under layout, kept whole.
buffer nup_image(const doc &d, const sheet_layout &layout, const sheet_settings &sheets)
{
    file_image image;
    assemble_into(image, d, layout, sheets);
    return image.take();
}

// Replaces out_path with the n-up of d under layout, written as it is
// made: the target is checked and the new file made before the first byte.
// Stretches of the input file, where d reads one, are copied from it.
void write_nup(const doc &d, const sheet_layout &layout, const sheet_settings &sheets,
               const char *out_path)
{
    output_file file(out_path, d.input);
    file_image image(file);
    assemble_into(image, d, layout, sheets);
    image.flush();
    file.commit();
}

template <class Settings>
sheet_layout nup_of_file(const char *in_path, const char *out_path, const Settings &s,
                         const read_request &read, const sheet_settings &sheets)
{
    input_file in = read_input(in_path);
    doc d;
    sheet_layout layout = load_and_lay_out(d, in, in_path, s, read);
    write_nup(d, layout, sheets, out_path);
    return layout;
}

} // namespace

void load_document(doc &d, const input_file &input, const char *name, const read_request &read)
{
    d.input = &input;
    load_document(d, input.view(), name, read);
}

void load_document(doc &d, bytes input, const char *name, const read_request &read)
{
    d.file = input;
    d.decoded.limit = decoded_budget_for(input.size());
    open_request encrypted{read.password, name};
    const open_request *opening = read.open_encrypted ? &encrypted : nullptr;
    bool from_xref = build_index(d, opening);
    if (d.objs.empty())
        fail(error_kind::not_pdf, "no PDF objects found \xE2\x80\x94 not a PDF: %s", name);
    if (d.encrypted && !d.security)
        fail(error_kind::unsupported, "encrypted PDFs are not supported: %s", name);
    // A page tree that breaks is recovered from every object of the file,
    // also those the cross-reference data leave out.
    if (from_xref && !load_whole_tree(d))
        rebuild_index_by_scan(d, opening, "the page tree is broken");
    if (d.pages.empty())
        load_pages(d);
}

buffer nup_memory(bytes input, const char *name, const nup_request &r, sheet_layout *used)
{
    doc d;
    sheet_layout layout = load_and_lay_out(d, input, name, r.layout, r.read);
    buffer image = nup_image(d, layout, r.sheets);
    if (used)
        *used = std::move(layout);
    return image;
}

buffer nup_memory(bytes input, const char *name, const nup_options &o)
{
    doc d;
    sheet_layout layout = load_and_lay_out(d, input, name, o, {});
    return nup_image(d, layout, {});
}

sheet_layout nup_file(const char *in_path, const char *out_path, const nup_request &r)
{
    return nup_of_file(in_path, out_path, r.layout, r.read, r.sheets);
}

sheet_layout nup_file(const char *in_path, const char *out_path, const nup_options &o)
{
    return nup_of_file(in_path, out_path, o, {}, {});
}

sheet_layout nup_files(std::span<const char *const> in_paths, const char *out_path,
                       const nup_request &r)
{
    if (in_paths.size() == 1)
        return nup_file(in_paths[0], out_path, r);
    buffer joined;
    {
        std::vector<input_file> files;
        std::vector<doc> docs(in_paths.size());
        std::vector<joined_document> parts;
        for (size_t i = 0; i < in_paths.size(); i++) {
            files.push_back(read_input(in_paths[i]));
            // Joining copies the documents' bytes: each is read whole.
            files[i].load_all();
            load_document(docs[i], files[i].view(), in_paths[i], r.read);
            parts.push_back({&docs[i], in_paths[i]});
        }
        joined = join_documents(parts);
    }
    doc d;
    sheet_layout layout = load_and_lay_out(d, joined.view(), in_paths[0], r.layout, {});
    write_nup(d, layout, r.sheets, out_path);
    return layout;
}
