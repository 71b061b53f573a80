// Loading fixtures from memory: a temporary file per load.
#pragma once

#include "brisel_internal.h"
#include "pdf_fixture.h"

#include <string>

// Writes pdf to a temporary file and loads it into d; the result of doc_load.
inline int load_text(const std::string &pdf, doc &d)
{
    temp_dir dir;
    std::string path = dir.file("in.pdf");
    write_file(path, pdf);
    return doc_load(path.c_str(), d);
}

// Page tree fixture: catalog 1, page-tree root 2.
inline pdf_builder catalog_builder()
{
    pdf_builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    return b;
}
