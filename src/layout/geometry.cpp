// Geometry of the placement.
#include "geometry.h"

#include <algorithm>

matrix multiply(const matrix &m, const matrix &n)
{
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

point apply(const matrix &m, point p)
{
    return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

rect bounds(const matrix &m, const rect &r)
{
    point corners[4] = {apply(m, {r.x0, r.y0}), apply(m, {r.x1, r.y0}), apply(m, {r.x0, r.y1}),
                        apply(m, {r.x1, r.y1})};
    rect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const point &p : corners) {
        out.x0 = std::min(out.x0, p.x);
        out.y0 = std::min(out.y0, p.y);
        out.x1 = std::max(out.x1, p.x);
        out.y1 = std::max(out.y1, p.y);
    }
    return out;
}

matrix page_form_matrix(const pageinfo &page)
{
    const double *box = page.box;
    switch (page.rotate) {
    case 90:
        return {0, -1, 1, 0, 0, box[2]};
    case 180:
        return {-1, 0, 0, -1, box[2], box[3]};
    case 270:
        return {0, 1, -1, 0, box[3], 0};
    default:
        return {};
    }
}

matrix cell_matrix(const cell_place &place)
{
    double s = place.scale;
    switch (place.turn) {
    case 90:
        return {0, s, -s, 0, place.tx, place.ty};
    case 180:
        return {-s, 0, 0, -s, place.tx, place.ty};
    case 270:
        return {0, -s, s, 0, place.tx, place.ty};
    default:
        return {s, 0, 0, s, place.tx, place.ty};
    }
}

matrix page_to_sheet(const pageinfo &page, const cell_place &place)
{
    return multiply(page_form_matrix(page), cell_matrix(place));
}
