// SPDX-License-Identifier: Apache-2.0
// Where the links and outline items of a document lead: explicit and named
// destinations, the actions that leave the document, and the links of a
// page with their areas.
#pragma once

#include "annotations.h"
#include "layout/geometry.h"
#include "read/decrypt.h"
#include "read/doc.h"
#include "read/value.h"

#include <string>
#include <unordered_map>
#include <vector>

// The view of a destination (ISO 32000-1 §12.3.2.2); unknown for a name
// outside that table.
enum class view_kind { unknown, xyz, fit, fit_h, fit_v, fit_r, fit_b, fit_bh, fit_bv };

// A place in the document: a page, and how the view shows it.
struct destination {
    int64_t page = -1; // an index into d.pages, the first entry of the page
    view_kind view = view_kind::unknown;
    // The view's numbers in the array's order, in the page's default user
    // space (XYZ: left, top, zoom; FitH, FitBH: top; FitV, FitBV: left; FitR:
    // left, bottom, right, top); given[i] is false where null or missing.
    double args[4] = {};
    bool given[4] = {};
};

enum class target_kind {
    none,     // nowhere to follow: no destination, no page of the document, another action
    internal, // a page of the document: dest
    uri,      // actions kept as they stand: /URI,
    launch,   // /Launch
    remote,   // /GoToR
};

// Where a link or an outline item leads.
struct link_target {
    target_kind kind = target_kind::none;
    destination dest;
    // uri, launch, remote: the action dictionary; action_num, its object
    // number when it is an object of its own (-1 when it is written in the
    // link or the item); strings, how the strings in it are decrypted.
    value action;
    int64_t action_num = -1;
    string_key strings;
};

struct page_link {
    rect area; // /Rect, in the page's default user space
    // /QuadPoints, eight numbers per quadrilateral; empty when absent or
    // not a whole number of quadrilaterals.
    std::vector<double> quad_points;
    link_target target;
};

// What resolving destinations needs, read once per document: the first
// index in d.pages of each page object, and the named destinations of the
// catalog's /Names /Dests tree (by the strings' plain bytes) and of its
// /Dests dictionary (by name).
struct destination_lookup {
    const doc *d = nullptr;
    std::unordered_map<int64_t, int64_t> page_index;
    std::unordered_map<std::string, value> tree_names;
    std::unordered_map<std::string, value> dict_names;
    // Named destinations resolved so far, by where their values stand: the
    // links of a manual name a few thousand places many times over.
    mutable std::unordered_map<const unsigned char *, destination> resolved;
    // And by the name or string as written, where no decryption makes its
    // bytes depend on the object that holds it, so that a name given again
    // is neither decoded nor looked up again.
    mutable std::unordered_map<std::string_view, destination> by_written;
};

destination_lookup make_destination_lookup(const doc &d);

// A destination value: an explicit array (its first item a page object, or
// a page's index as some damaged files give it), or a name or string that
// the name tree or /Dests defines, as an array or a dictionary with /D.
// strings: how a string among them is decrypted. page -1 when it leads to
// no page of the document.
destination destination_of(const destination_lookup &l, const value &v, const string_key &strings);

// Where the link annotation or outline item with dictionary dict leads: its
// /Dest, else its /A (/GoTo with its /D; /URI, /Launch, /GoToR kept; a
// Named action's FirstPage and LastPage, the whole page).
link_target target_of(const destination_lookup &l, const value &dict, const string_key &strings);

// a as a link on the page of index page in d.pages (-1: not known); false
// when it is no /Link or has no /Rect. A Named action leads from that page
// too: NextPage and PrevPage to the pages after and before it in the
// document.
bool link_of(const destination_lookup &l, const annotation &a, page_link &out, int64_t page = -1);
