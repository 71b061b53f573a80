// Markup annotations without an appearance of their own, drawn from their
// entries as viewers draw them: text markup from /QuadPoints, squares and
// circles from /Rect, lines, polygons and polylines from their vertices,
// ink from /InkList, and the note icon of a text annotation.
#pragma once

#include "annotations.h"
#include "fields.h"
#include "read/doc.h"

// The appearance made for a on page, drawn in the page's default user
// space (its placement the identity; a note icon's keeps it upright);
// false when a has an appearance to draw, is of
// another kind, or gives nothing that can be drawn (no colour, too few
// points).
bool make_markup_appearance(const doc &d, const pageinfo &page, annotation &a,
                            made_appearance &made);
