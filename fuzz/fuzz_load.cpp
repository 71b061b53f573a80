// SPDX-License-Identifier: Apache-2.0
// Loads arbitrary bytes as a document: a load either fails with a message or
// leaves a document whose index and page list hold what they promise. The
// annotations, links, outline and document information of what loads are
// read too, and hold what they promise.

#include "error.h"
#include "fuzz_util.h"
#include "nup.h"
#include "write/annotations.h"
#include "write/destinations.h"
#include "write/docinfo.h"
#include "write/outline.h"

#include <cmath>
#include <new>
#include <vector>

namespace
{

void check_destination(const doc &d, const link_target &t)
{
    if (t.kind == target_kind::internal)
        FUZZ_CHECK(t.dest.page >= 0 && t.dest.page < static_cast<int64_t>(d.pages.size()));
    if (t.kind == target_kind::uri || t.kind == target_kind::launch ||
        t.kind == target_kind::remote)
        FUZZ_CHECK(t.action.kind == value_kind::dict);
}

// The annotations and links of the first pages (a page listed very often
// is read a few times only), the outline and the document information.
void read_the_rest(const doc &d)
{
    destination_lookup lookup = make_destination_lookup(d);
    size_t pages = d.pages.size() < 64 ? d.pages.size() : 64;
    for (size_t i = 0; i < pages; i++)
        for (const annotation &a : page_annotations(d, d.pages[i])) {
            if (a.appearance > 0) {
                FUZZ_CHECK(a.has_rect && a.area.x1 > a.area.x0 && a.area.y1 > a.area.y0);
                FUZZ_CHECK(std::isfinite(a.to_page.a) && std::isfinite(a.to_page.f));
            }
            page_link link;
            if (link_of(lookup, a, link)) {
                FUZZ_CHECK(link.quad_points.size() % 8 == 0);
                check_destination(d, link.target);
            }
        }
    outline o = read_outline(lookup);
    FUZZ_CHECK(static_cast<int64_t>(o.items.size()) <= max_outline_items);
    size_t listed = o.top.size();
    for (size_t i = 0; i < o.items.size(); i++) {
        const outline_item &item = o.items[i];
        FUZZ_CHECK(item.parent < static_cast<int32_t>(i));
        for (int32_t child : item.children)
            FUZZ_CHECK(child > static_cast<int32_t>(i) &&
                       o.items[static_cast<size_t>(child)].parent == static_cast<int32_t>(i));
        listed += item.children.size();
        check_destination(d, item.target);
    }
    FUZZ_CHECK(listed == o.items.size());
    read_document_info(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's length, so that a read past it is caught.
    const std::vector<unsigned char> input(data, data + size);
    doc d;
    try {
        load_document(d, bytes(input.data(), input.size()), "in.pdf");
    } catch (const error &e) {
        FUZZ_CHECK(!e.message.empty());
        return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    check_loaded(d);
    try {
        read_the_rest(d);
    } catch (const std::bad_alloc &) {
    }
    return 0;
}
