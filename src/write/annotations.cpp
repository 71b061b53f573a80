// SPDX-License-Identifier: Apache-2.0
// The annotations of a page, their flags and their normal appearances.
#include "annotations.h"

#include <algorithm>
#include <cmath>

namespace
{

// The annotation types of ISO 32000 (the Invisible flag hides only the
// others).
constexpr std::string_view standard_subtypes[] = {
    "Text",    "Link",     "FreeText",   "Line",        "Square",         "Circle",
    "Polygon", "PolyLine", "Highlight",  "Underline",   "Squiggly",       "StrikeOut",
    "Stamp",   "Caret",    "Ink",        "Popup",       "FileAttachment", "Sound",
    "Movie",   "Widget",   "Screen",     "PrinterMark", "TrapNet",        "Watermark",
    "3D",      "Redact",   "Projection", "RichMedia"};

// The first n numbers of an array value (a reference to an array
// followed); false when it has fewer, or one is not finite.
bool numbers_of(const doc &d, const value &v, double *out, int n)
{
    int count = 0;
    array_each(resolve(d, v), [&](const value &item) {
        if (item.kind == value_kind::number)
            out[count++] = number_of(item);
        return count < n;
    });
    return count == n && std::all_of(out, out + n, [](double x) { return std::isfinite(x); });
}

// A rectangle given as two corners in any order.
bool rect_of(const doc &d, const value &v, rect &r)
{
    double n[4];
    if (!numbers_of(d, v, n, 4))
        return false;
    r = {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
    return true;
}

bool has_area(const rect &r)
{
    return r.x1 > r.x0 && r.y1 > r.y0 && std::isfinite(r.x1 - r.x0) && std::isfinite(r.y1 - r.y0);
}

// The object number of a stream that v refers to, or -1.
int64_t stream_num(const doc &d, const value &v)
{
    const objrec *rec = v.kind == value_kind::ref ? doc_find(d, v.num) : nullptr;
    return rec && rec->has_stream ? rec->num : -1;
}

// The normal appearance's stream: /AP /N when it is one, else the entry of
// the state dictionary /N that /AS names, or its only entry when there is
// no /AS (as viewers take it). -1 when there is none.
int64_t normal_appearance(const doc &d, const value &ap, const value &as)
{
    value n = dict_get(resolve(d, ap), "N");
    int64_t num = stream_num(d, n);
    if (num > 0)
        return num;
    value states = resolve(d, n);
    value state = resolve(d, as);
    bool named = state.kind == value_kind::name;
    std::string wanted = name_text(state);
    int64_t found = -1;
    int entries = 0;
    dict_each(states, [&](const token &key, const value &v) {
        entries++;
        if (named && name_text(states.text, key) == wanted) {
            found = stream_num(d, v);
            return false;
        }
        if (!named)
            found = stream_num(d, v);
        return true;
    });
    return named || entries == 1 ? found : -1;
}

// The matrix that turns the page's default user space by the page's
// rotation the other way about p, so that what it holds stays upright when
// the page is turned.
matrix turned_back(int64_t rotate, point p)
{
    if (rotate != 90 && rotate != 180 && rotate != 270)
        return {};
    double c = rotate == 180 ? -1 : 0;
    double s = rotate == 90 ? 1 : rotate == 270 ? -1 : 0;
    return {c, s, -s, c, p.x - c * p.x + s * p.y, p.y - s * p.x - c * p.y};
}

bool finite(const matrix &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// The appearance's /BBox and /Matrix, and where it draws; false when it
// cannot be drawn.
bool place_appearance(const doc &d, const pageinfo &page, annotation &a)
{
    value dict = object_value(d, a.appearance);
    if (!rect_of(d, dict_get(dict, "BBox"), a.bbox))
        return false;
    double m[6];
    // A /Matrix that is no array of six numbers counts as none, as viewers
    // read it.
    if (numbers_of(d, dict_get(dict, "Matrix"), m, 6))
        a.form_matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
    return fit_appearance(page, a);
}

// Reads the annotation of dictionary dict into a, as it stands new.
void read_annotation(const doc &d, const pageinfo &page, const value &dict,
                     const string_key &strings, annotation &a)
{
    static constexpr std::string_view keys[] = {"Subtype",    "F",    "Rect", "AP",     "AS",
                                                "QuadPoints", "Dest", "A",    "Border", "BS",
                                                "C",          "H",    "OC"};
    value found[std::size(keys)];
    dict_get_all(dict, keys, found);
    a.quad_points = found[5];
    a.dest = found[6];
    a.action = found[7];
    a.border = found[8];
    a.border_style = found[9];
    a.colour = found[10];
    a.highlight = found[11];
    if (found[12].kind == value_kind::ref)
        a.optional_content = found[12].num;
    a.dict = dict;
    a.strings = strings;
    value subtype = resolve(d, found[0]);
    if (subtype.kind == value_kind::name)
        a.subtype = name_text(subtype);
    value flags = resolve(d, found[1]);
    if (flags.kind == value_kind::number)
        a.flags = flags.num;
    a.has_rect = rect_of(d, found[2], a.area);
    a.appearance = normal_appearance(d, found[3], found[4]);
    if (a.appearance > 0 && !place_appearance(d, page, a))
        a.appearance = -1;
}

} // namespace

bool fit_appearance(const pageinfo &page, annotation &a)
{
    if (!a.has_rect || !has_area(a.area) || !has_area(a.bbox))
        return false;
    double det = a.form_matrix.a * a.form_matrix.d - a.form_matrix.b * a.form_matrix.c;
    if (det == 0 || !std::isfinite(det))
        return false;
    rect box = bounds(a.form_matrix, a.bbox);
    if (!has_area(box))
        return false;
    double sx = (a.area.x1 - a.area.x0) / (box.x1 - box.x0);
    double sy = (a.area.y1 - a.area.y0) / (box.y1 - box.y0);
    a.placement = {sx, 0, 0, sy, a.area.x0 - sx * box.x0, a.area.y0 - sy * box.y0};
    if (a.flags & annotation_flag::no_rotate)
        a.placement = multiply(a.placement, turned_back(page.rotate, {a.area.x0, a.area.y1}));
    a.to_page = multiply(a.form_matrix, a.placement);
    return finite(a.placement) && finite(a.to_page);
}

std::vector<annotation> page_annotations(const doc &d, const pageinfo &page)
{
    std::vector<annotation> out;
    read_page_annotations(d, page, out);
    return out;
}

void read_page_annotations(const doc &d, const pageinfo &page, std::vector<annotation> &out)
{
    out.clear();
    const objrec *rec = doc_find(d, page.num);
    if (!rec)
        return;
    string_key strings = string_key_of(d, *rec);
    value annots = resolve(d, dict_get(object_value(d, *rec), "Annots"), strings);
    array_each(annots, [&](const value &item) {
        string_key item_strings = strings;
        value dict = resolve(d, item, item_strings);
        if (dict.kind == value_kind::dict)
            read_annotation(d, page, dict, item_strings, out.emplace_back());
        return true;
    });
}

bool shown(const annotation &a, annotation_view view)
{
    if (a.flags & annotation_flag::hidden || a.subtype == "Popup")
        return false;
    if (a.flags & annotation_flag::invisible &&
        std::find(std::begin(standard_subtypes), std::end(standard_subtypes), a.subtype) ==
            std::end(standard_subtypes))
        return false;
    if (view == annotation_view::print)
        return a.flags & annotation_flag::print;
    return !(a.flags & annotation_flag::no_view);
}

bool drawn(const annotation &a, annotation_view view)
{
    return a.appearance > 0 && shown(a, view);
}
