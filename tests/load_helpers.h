// SPDX-License-Identifier: Apache-2.0
// Documents for tests: loaded from PDF text by the library's loader, or
// built by hand, each with the bytes its doc points into.
#pragma once

#include "error.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "read/doc.h"
#include "read/index.h"

#include <memory>
#include <new>
#include <string>

// A doc and the bytes it reads; error holds the loader's message when
// loading failed (the doc then holds what was loaded before the failure).
struct loaded_doc {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const input_file> input; // or the file it reads on demand
    doc d;
    std::string error;
    bool ok() const
    {
        return error.empty();
    }
};

// Loads pdf as the creation functions load an input named "in.pdf".
inline loaded_doc load_text(const std::string &pdf)
{
    loaded_doc l;
    l.bytes = std::make_shared<const std::string>(pdf);
    try {
        load_document(l.d, as_bytes(*l.bytes), "in.pdf");
    } catch (const error &e) {
        l.error = e.message;
    } catch (const std::bad_alloc &) {
        l.error = "out of memory";
    }
    return l;
}

// Builds only the object index of pdf, without the page tree.
inline loaded_doc index_text(const std::string &pdf)
{
    loaded_doc l;
    l.bytes = std::make_shared<const std::string>(pdf);
    l.d.file = as_bytes(*l.bytes);
    build_index(l.d);
    return l;
}

// Page tree fixture: catalog 1, page-tree root 2.
inline pdf_builder catalog_builder()
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    return b;
}
