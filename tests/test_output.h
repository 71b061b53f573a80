// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the output tests: hand-made documents and a reader of
// the cross-reference table that the writer produces.
#pragma once

#include "load_helpers.h"
#include "read/doc.h"

#include "error.h"

#include <cstring>
#include <string>
#include <vector>

// The message of the error that f throws; empty when it throws none.
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const error &e) {
        return e.message;
    }
    return {};
}

struct page_spec {
    double box[4] = {0, 0, 612, 792};
    int64_t rotate = 0;
};

// A document whose objects are bare page dictionaries, one per page, with
// the index read from the built file and the page list filled in as the
// page tree walk would.
inline loaded_doc doc_of_pages(const std::vector<page_spec> &pages)
{
    pdf_builder b;
    for (size_t i = 0; i < pages.size(); i++)
        b.obj(static_cast<long>(i) + 1, "<< /Type /Page >>");
    loaded_doc l = index_text(b.build());
    for (size_t i = 0; i < pages.size(); i++) {
        pageinfo pi;
        pi.num = static_cast<int64_t>(i) + 1;
        pi.rotate = pages[i].rotate;
        std::copy(std::begin(pages[i].box), std::end(pages[i].box), pi.box);
        l.d.pages.push_back(pi);
    }
    return l;
}

inline loaded_doc doc_of_n_pages(int count)
{
    return doc_of_pages(std::vector<page_spec>(static_cast<size_t>(count)));
}

// The cross-reference table of a written file, checked on the way: the
// table at the offset after the last startxref, entries of exactly 20 bytes,
// every in-use entry at the first digit of "i 0 obj", /Size equal to the
// entry count.
struct xref_view {
    bool ok = false;
    std::string problem;
    int64_t size = 0;
    std::vector<int64_t> offsets; // -1 for a free entry
};

inline xref_view read_xref(const std::string &file)
{
    xref_view x;
    size_t sx = file.rfind("startxref ");
    if (sx == std::string::npos) {
        x.problem = "no startxref";
        return x;
    }
    size_t at = std::stoul(file.substr(sx + 10));
    size_t eol = file.find('\n', at + 7);
    if (file.compare(at, 7, "xref\n0 ") != 0 || eol == std::string::npos) {
        x.problem = "no table at the startxref offset";
        return x;
    }
    x.size = std::stoll(file.substr(at + 7, eol - at - 7));
    size_t entry = eol + 1;
    for (int64_t i = 0; i < x.size; i++, entry += 20) {
        std::string e = file.substr(entry, 20);
        if (e.size() != 20 || e[10] != ' ' || e[16] != ' ' || e[18] != ' ' || e[19] != '\n') {
            x.problem = "entry " + std::to_string(i) + " is not 20 bytes: " + e;
            return x;
        }
        if (e[17] == 'f') {
            x.offsets.push_back(-1);
            continue;
        }
        int64_t off = std::stoll(e.substr(0, 10));
        std::string header = std::to_string(i) + " 0 obj\n";
        if (e.substr(11, 5) != "00000" ||
            file.compare(static_cast<size_t>(off), header.size(), header) != 0 ||
            (off > 0 && file[static_cast<size_t>(off) - 1] != '\n')) {
            x.problem = "entry " + std::to_string(i) + " does not point at its object";
            return x;
        }
        x.offsets.push_back(off);
    }
    std::string trailer = "trailer\n<< /Size " + std::to_string(x.size) + " /Root 1 0 R >>\n";
    if (file.compare(entry, trailer.size(), trailer) != 0) {
        x.problem = "trailer does not follow the table";
        return x;
    }
    x.ok = true;
    return x;
}

// A file written by pdf_builder with its object index as the loader reads
// it and the given pages in place of the page tree walk's, so that the
// writer's tests state their pages themselves.
struct page_of {
    int64_t num;
    int64_t res_num;
    double box[4] = {0, 0, 612, 792};
    int64_t rotate = 0;
};

inline loaded_doc doc_of_file(const std::string &text, const std::vector<page_of> &pages)
{
    loaded_doc l = index_text(text);
    doc &d = l.d;
    for (const page_of &p : pages) {
        pageinfo pi;
        pi.num = p.num;
        pi.res_num = p.res_num;
        pi.rotate = p.rotate;
        std::copy(std::begin(p.box), std::end(p.box), pi.box);
        d.pages.push_back(pi);
    }
    return l;
}
