// SPDX-License-Identifier: Apache-2.0
// Sheet pages: each sheet's page object, its page forms and its content
// stream.
#pragma once

#include "buffer.h"
#include "carry.h"
#include "forms.h"
#include "layout/layout.h"
#include "read/doc.h"
#include "sheet_extras.h"

#include <map>
#include <tuple>
#include <vector>

// The page forms written so far, by what they show (the page object, its
// resources, rotation and box), so that a page shown again is drawn from
// the form written first.
using shown_forms =
    std::map<std::tuple<int64_t, int64_t, int64_t, double, double, double, double>, int64_t>;

// How sheets are written: their forms' content, and whether every filled
// cell has a form object of its own (a page shown again gets a small one
// that draws its first form) or a sheet draws a page's first form itself.
struct sheet_settings {
    form_settings forms;
    bool form_per_cell = true;
    extras_settings extras;
    bool valid_names = false; // carried names written valid (carry_map)
    // Threads for decoding and encoding streams: 0 the cores, 1 none.
    int threads = 0;
};

// The page of each page form in the order write_sheet writes them, sheet
// after sheet: the first cell of every page it shows, as shown_forms
// tells them apart.
std::vector<const pageinfo *> forms_in_order(const doc &d, const sheet_layout &layout);

// The objects of sheet s: its page, a form for each filled cell and its
// content stream, numbered as numbering.h gives (a cell that draws an
// earlier form leaves its number free); the forms' content from contents.
// False when a page of the sheet is not in the index or cannot be placed.
bool write_sheet(const doc &d, const sheet_layout &layout, int64_t s, file_image &image,
                 std::vector<int64_t> &offsets, const carry_map &map, form_contents &contents,
                 shown_forms &shown, const sheet_settings &settings, const sheet_extras &extras);
