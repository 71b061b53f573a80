// Geometry of the placement: affine matrices, rectangles, and where a point
// of a source page lands on its sheet.
#pragma once

#include "read/doc.h"

// [a b c d e f] as PDF writes a matrix: the point (x, y) goes to
// (a x + c y + e, b x + d y + f).
struct matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct point {
    double x = 0, y = 0;
};

// An upright rectangle: lower left (x0, y0), upper right (x1, y1).
struct rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// first, then second: the product first × second of ISO 32000-1 §8.3.4.
matrix multiply(const matrix &first, const matrix &second);
point apply(const matrix &m, point p);
// The smallest upright rectangle that holds the image of r under m.
rect bounds(const matrix &m, const rect &r);

// Where a page goes in its cell: the form's scale and translation, and the
// frame around it.
struct cell_place {
    double scale = 0;
    double tx = 0;
    double ty = 0;
    double frame_x = 0;
    double frame_y = 0;
    double frame_w = 0;
    double frame_h = 0;
    int turn = 0; // the page's turn, degrees anticlockwise
    bool clipped = false;
    rect clip;
};

// The page form's /Matrix: the page turned by its rotation, clockwise as
// /Rotate turns it, about the origin and moved back by the box's upper
// corner (90, 180 and 270; any other rotation draws the page upright).
matrix page_form_matrix(const pageinfo &page);
// The "cm" the sheet draws a page's form with: its scale, turn and
// translation.
matrix cell_matrix(const cell_place &place);
// From the page's default user space (where its /Rect, /QuadPoints and
// destinations are given) into the space of the sheet that shows it at
// place: the form's /Matrix, then the "cm" the sheet draws the form with.
matrix page_to_sheet(const pageinfo &page, const cell_place &place);
