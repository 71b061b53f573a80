// SPDX-License-Identifier: Apache-2.0
// The callers' settings: the creation functions' and the options record,
// checked and turned into the layout's request.
#pragma once

#include "brisel.h"
#include "layout.h"

#include <string_view>
#include <vector>

// The settings of the creation functions.
struct nup_options {
    int n = 4;
    int order = 0;        // 0: rows left to right, 1: right to left
    int page_size = -1;   // -1: the first page's size; 0 A4, 1 Letter, 2 A3
    int border_width = 0; // 0: no frames
};

// The request of the creation functions, their settings checked with their
// messages.
layout_request creation_request(const nup_options &o);
// The request of brisel_nup's settings, checked: an error naming the setting
// and what it accepts when one is bad.
layout_request options_request(const brisel_options &o);
// The creation functions' layout: creation_request, then make_layout.
sheet_layout make_layout(const doc &d, const nup_options &o);

// A length: a number of 0 or more with an optional unit pt (the default),
// mm, cm or in, in points; false when text is none.
bool parse_length(std::string_view text, double &points);
// A paper: a name (A6 to A0, B5 to B3, Letter, Legal, Tabloid, Ledger,
// Executive, in any case, also as LaTeX spells them: "a4paper") or
// WIDTHxHEIGHT with an optional unit, in points; false when text is none.
bool parse_paper(std::string_view text, double &w, double &h);
// The items of a page selection (such as "1-5,8,10-", "z-1"; pages counted
// from 1, z the last), in order; an error naming the selection when it is
// malformed.
std::vector<page_range> parse_selection(std::string_view selection);
