// SPDX-License-Identifier: Apache-2.0
// Joins arbitrary bytes with themselves: the document, loaded as the
// options call loads it, joined twice over into one. What loads joins, and
// the joined document loads again, with every page twice in order, each
// with its box and rotation, the index holding what it promises.

#include "error.h"
#include "fuzz_util.h"
#include "nup.h"
#include "write/join.h"

#include <algorithm>
#include <cmath>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    doc d;
    try {
        load_document(d, bytes(data, size), "in.pdf", {true, {}});
    } catch (const error &) {
        return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    buffer joined;
    try {
        joined_document parts[] = {{&d, "a.pdf"}, {&d, "b.pdf"}};
        joined = join_documents(parts);
    } catch (const error &e) {
        FUZZ_CHECK(e.kind == error_kind::limit);
        return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    doc j;
    try {
        load_document(j, joined.view(), "joined.pdf");
    } catch (const error &e) {
        std::fprintf(stderr, "the joined document does not load: %s\n", e.message.c_str());
        std::abort();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    check_loaded(j);
    FUZZ_CHECK(j.pages.size() == 2 * d.pages.size());
    for (size_t i = 0; i < j.pages.size(); i++) {
        const pageinfo &a = d.pages[i % d.pages.size()], &b = j.pages[i];
        FUZZ_CHECK(a.rotate == b.rotate);
        // The joined document writes numbers with four decimals, so a box
        // narrower than that cannot be kept: it gives way to the default.
        if (a.box[2] - a.box[0] < 1e-3 || a.box[3] - a.box[1] < 1e-3)
            continue;
        for (int k = 0; k < 4; k++)
            FUZZ_CHECK(std::fabs(a.box[k] - b.box[k]) <= 1e-4 * std::max(1.0, std::fabs(a.box[k])));
    }
    return 0;
}
