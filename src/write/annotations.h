// SPDX-License-Identifier: Apache-2.0
// The annotations of a page: what they are, whether a viewer shows them,
// and where their appearances draw.
#pragma once

#include "layout/geometry.h"
#include "read/decrypt.h"
#include "read/doc.h"
#include "read/value.h"

#include <string>
#include <vector>

// Bits of an annotation's /F (ISO 32000-1 §12.5.3).
namespace annotation_flag
{
constexpr int64_t invisible = 1, hidden = 2, print = 4, no_zoom = 8, no_rotate = 16, no_view = 32;
}

// Which annotations are drawn: those a viewer shows on screen, or those it
// prints.
enum class annotation_view { screen, print };

struct annotation {
    value dict;          // its dictionary
    string_key strings;  // how the strings in dict are decrypted
    std::string subtype; // /Subtype: Link, Widget, Stamp...; empty when it has none
    int64_t flags = 0;   // /F
    bool has_rect = false;
    rect area; // /Rect, its corners put in order
    // The normal appearance to draw: /AP /N, or the state of it that /AS
    // names; -1 when there is none that can be drawn (no /Rect, a /BBox of
    // no area, a /Matrix without inverse).
    int64_t appearance = -1;
    rect bbox;          // its /BBox, corners in order
    matrix form_matrix; // its /Matrix
    // Where it draws (ISO 32000-1 §12.5.5), in the page's default user
    // space: placement maps the box that /Matrix makes of /BBox onto /Rect
    // (turned back about the upper left corner of /Rect for NoRotate, so
    // that it stays upright on a turned page). placement is what a content
    // stream gives as "cm" before the appearance's "Do", which applies
    // /Matrix itself; to_page is /Matrix then placement, the whole map from
    // the appearance's space.
    matrix placement;
    matrix to_page;
    // What a link reads, found in the same pass over the dictionary: where
    // it leads (/QuadPoints, /Dest, /A) and how it shows (/Border, /BS, /C,
    // /H); kind none where absent.
    value quad_points, dest, action;
    value border, border_style, colour, highlight;
    // The optional content (/OC) it belongs to: a group or membership
    // dictionary's object, or -1; drawn only where that content is shown.
    int64_t optional_content = -1;
};

// Where an appearance of box a.bbox and matrix a.form_matrix draws on
// page: a.placement and a.to_page; false when it cannot be drawn (no /Rect
// of some area, a box of none, a matrix without inverse).
bool fit_appearance(const pageinfo &page, annotation &a);

// The annotations that the page's /Annots lists, in order; entries that are
// no dictionary are left out.
std::vector<annotation> page_annotations(const doc &d, const pageinfo &page);
// The same into out, emptied first: its storage serves page after page.
void read_page_annotations(const doc &d, const pageinfo &page, std::vector<annotation> &out);

// Whether a viewer shows a on screen, or prints it: never when Hidden, nor
// a pop-up (its parent's appearance stands for it), nor an annotation of a
// kind outside ISO 32000 flagged Invisible; on screen unless NoView,
// printed only with Print.
bool shown(const annotation &a, annotation_view view);
// Shown, with an appearance to draw.
bool drawn(const annotation &a, annotation_view view);
