// Markup annotations drawn from their entries.
#include "markup.h"

#include "buffer.h"
#include "hard_limits.h"
#include "read/value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{

// The finite numbers of an array value, at most limit of them.
std::vector<double> numbers(const doc &d, const value &v, size_t limit = max_markup_numbers)
{
    std::vector<double> out;
    array_each(resolve(d, v), [&](const value &item) {
        if (item.kind == value_kind::number && std::isfinite(number_of(item)))
            out.push_back(number_of(item));
        return out.size() < limit;
    });
    return out;
}

// What is drawn, and the box around all of it.
struct drawing {
    std::string content;
    rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};

    void cover(point p, double reach)
    {
        box = {std::min(box.x0, p.x - reach), std::min(box.y0, p.y - reach),
               std::max(box.x1, p.x + reach), std::max(box.y1, p.y + reach)};
    }
    void op(const std::string &text)
    {
        content += text;
    }
    void move(point p, double reach)
    {
        content += fmt_num(p.x) + " " + fmt_num(p.y) + " m\n";
        cover(p, reach);
    }
    void line(point p, double reach)
    {
        content += fmt_num(p.x) + " " + fmt_num(p.y) + " l\n";
        cover(p, reach);
    }
    void curve(point a, point b, point c, double reach)
    {
        for (point p : {a, b, c}) {
            content += fmt_num(p.x) + " " + fmt_num(p.y) + " ";
            cover(p, reach);
        }
        content += "c\n";
    }
};

point mid(point a, point b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

double distance(point a, point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The border's width: /BS /W, else the third number of /Border, else 1.
double border_width(const doc &d, const annotation &a)
{
    value bs = resolve(d, a.border_style);
    if (bs.kind == value_kind::dict) {
        value w = dict_get(d, bs, "W");
        return w.kind == value_kind::number && std::isfinite(number_of(w))
                   ? std::max(0.0, number_of(w))
                   : 1;
    }
    std::vector<double> border = numbers(d, a.border, 3);
    return border.size() == 3 ? std::max(0.0, border[2]) : 1;
}

// An ellipse inside r, as four Bézier arcs.
void ellipse(drawing &out, const rect &r, double reach)
{
    constexpr double k = 0.5523; // the arcs' control points, a quarter circle's
    double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    double rx = (r.x1 - r.x0) / 2, ry = (r.y1 - r.y0) / 2;
    out.move({cx + rx, cy}, reach);
    out.curve({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}, reach);
    out.curve({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}, reach);
    out.curve({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}, reach);
    out.curve({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}, reach);
    out.op("h\n");
}

// The quadrilaterals of /QuadPoints, each its upper left, upper right,
// lower left and lower right corners as viewers read them.
std::vector<std::array<point, 4>> quads(const doc &d, const annotation &a)
{
    std::vector<double> n = numbers(d, a.quad_points);
    std::vector<std::array<point, 4>> out;
    for (size_t i = 0; i + 8 <= n.size(); i += 8)
        out.push_back({point{n[i], n[i + 1]}, point{n[i + 2], n[i + 3]}, point{n[i + 4], n[i + 5]},
                       point{n[i + 6], n[i + 7]}});
    return out;
}

// Text markup: a highlight filled over each quadrilateral (its ends
// rounded, multiplied with the page under it), a line under it, through
// its middle, or a wave along its foot.
bool text_markup(const doc &d, const annotation &a, const std::string &colour, drawing &out)
{
    std::vector<std::array<point, 4>> qs = quads(d, a);
    if (qs.empty())
        return false;
    bool highlight = a.subtype == "Highlight";
    out.op(colour);
    for (const auto &[ul, ur, ll, lr] : qs) {
        double h = distance(ul, ll);
        if (!(h > 0))
            continue;
        if (highlight) {
            // Ends bulging out by a quarter of the height.
            double h4 = h / 4;
            double ux = (ur.x - ul.x) / std::max(distance(ul, ur), 1e-9),
                   uy = (ur.y - ul.y) / std::max(distance(ul, ur), 1e-9);
            auto out_by = [&](point p, double s, double t) {
                return point{p.x + ux * s - uy * t, p.y + uy * s + ux * t};
            };
            out.move(ll, 0);
            out.curve(out_by(ll, -h4, h4), out_by(ul, -h4, -h4), ul, 0);
            out.line(ur, 0);
            out.curve(out_by(ur, h4, -h4), out_by(lr, h4, h4), lr, 0);
            out.op("h f\n");
            continue;
        }
        double w = h / 14;
        out.op(fmt_num(w) + " w\n");
        if (a.subtype == "Underline") {
            out.move(ll, w);
            out.line(lr, w);
        } else if (a.subtype == "StrikeOut") {
            out.move(mid(ul, ll), w);
            out.line(mid(ur, lr), w);
        } else {
            // Squiggly: a wave a sixth of the height high, a sixth long.
            double length = distance(ll, lr), step = h / 6;
            if (!(length > 0))
                continue;
            double ux = (lr.x - ll.x) / length, uy = (lr.y - ll.y) / length;
            double vx = (ul.x - ll.x) / h, vy = (ul.y - ll.y) / h;
            int steps = static_cast<int>(std::min(length / step, max_squiggle_turns));
            out.move(ll, w);
            for (int k = 1; k <= steps; k++) {
                double s = k * step, up = k % 2 ? step : 0;
                out.line({ll.x + ux * s + vx * up, ll.y + uy * s + vy * up}, w);
            }
        }
        out.op("S\n");
    }
    return true;
}

// The note icon of a text annotation: a sheet with lines whose upper left
// corner is that of /Rect, on a square of 24 units filled with /C where it
// gives a colour.
void note_icon(const annotation &a, const std::string &colour, drawing &out)
{
    double x = a.area.x0, y = a.area.y1 - 24;
    if (!colour.empty()) {
        out.op(colour + fmt_num(x) + " " + fmt_num(y) + " 24 24 re f\n");
    }
    out.op("1 g 0.533 0.541 0.522 RG 1 w\n" + fmt_num(x + 3.5) + " " + fmt_num(y + 1.5) +
           " 17 22 re b\n");
    for (double line : {18.5, 14.5, 10.5, 6.5})
        out.op(fmt_num(x + 6) + " " + fmt_num(y + line) + " m " + fmt_num(x + 18) + " " +
               fmt_num(y + line) + " l S\n");
}

} // namespace

bool make_markup_appearance(const doc &d, const pageinfo &page, annotation &a,
                            made_appearance &made)
{
    static constexpr std::string_view kinds[] = {"Highlight", "Underline", "Squiggly", "StrikeOut",
                                                 "Square",    "Circle",    "Line",     "Polygon",
                                                 "PolyLine",  "Ink",       "Text"};
    if (a.appearance > 0 || !a.has_rect ||
        std::find(std::begin(kinds), std::end(kinds), a.subtype) == std::end(kinds))
        return false;
    std::string stroke = colour_operator(d, a.colour, true);
    std::string fill = colour_operator(d, a.colour, false);
    std::string interior = colour_operator(d, dict_get(d, a.dict, "IC"), false);
    double width = border_width(d, a);
    drawing out;
    const std::string &t = a.subtype;
    bool text_kind = t == "Highlight" || t == "Underline" || t == "Squiggly" || t == "StrikeOut";
    if (text_kind) {
        if (fill.empty() || !text_markup(d, a, t == "Highlight" ? fill : stroke, out))
            return false;
    } else if (t == "Text") {
        note_icon(a, fill, out);
        out.box = {a.area.x0, a.area.y1 - 24, a.area.x0 + 24, a.area.y1};
    } else {
        // Shapes: stroked with /C where the border has a width, filled with
        // /IC (the line, polyline and ink are not filled).
        bool closed = t == "Square" || t == "Circle" || t == "Polygon";
        bool stroked = !stroke.empty() && width > 0, filled = closed && !interior.empty();
        if (!stroked && !filled)
            return false;
        double reach = stroked ? width / 2 : 0;
        out.op((stroked ? stroke + fmt_num(width) + " w\n" : "") + (filled ? interior : ""));
        if (t == "Square" || t == "Circle") {
            // Inside /Rect, the border included.
            rect r{a.area.x0 + reach, a.area.y0 + reach, a.area.x1 - reach, a.area.y1 - reach};
            if (!(r.x1 > r.x0) || !(r.y1 > r.y0))
                return false;
            if (t == "Square") {
                out.op(fmt_num(r.x0) + " " + fmt_num(r.y0) + " " + fmt_num(r.x1 - r.x0) + " " +
                       fmt_num(r.y1 - r.y0) + " re\n");
                out.cover({r.x0, r.y0}, reach);
                out.cover({r.x1, r.y1}, reach);
            } else {
                ellipse(out, r, reach);
            }
        } else {
            std::vector<std::vector<double>> paths;
            if (t == "Line")
                paths.push_back(numbers(d, dict_get(a.dict, "L"), 4));
            else if (t == "Ink")
                array_each(resolve(d, dict_get(a.dict, "InkList")), [&](const value &item) {
                    paths.push_back(numbers(d, item));
                    return paths.size() < max_ink_strokes;
                });
            else
                paths.push_back(numbers(d, dict_get(a.dict, "Vertices")));
            bool any = false;
            for (const std::vector<double> &p : paths) {
                if (p.size() < 4)
                    continue;
                any = true;
                out.move({p[0], p[1]}, reach);
                for (size_t i = 2; i + 1 < p.size(); i += 2)
                    out.line({p[i], p[i + 1]}, reach);
                if (closed)
                    out.op("h\n");
            }
            if (!any)
                return false;
        }
        out.op(stroked && filled ? "B\n" : filled ? "f\n" : "S\n");
    }
    if (!(out.box.x1 > out.box.x0) || !(out.box.y1 > out.box.y0) ||
        !std::isfinite(out.box.x1 - out.box.x0) || !std::isfinite(out.box.y1 - out.box.y0))
        return false;
    // A highlight multiplies with the page under it; /CA makes any of them
    // translucent.
    value ca = dict_get(d, a.dict, "CA");
    double opacity = ca.kind == value_kind::number && std::isfinite(number_of(ca))
                         ? std::clamp(number_of(ca), 0.0, 1.0)
                         : 1;
    std::string state;
    if (t == "Highlight")
        state += " /BM /Multiply";
    if (opacity < 1)
        state += " /CA " + fmt_num(opacity) + " /ca " + fmt_num(opacity);
    made.content = std::move(out.content);
    if (!state.empty()) {
        made.own_resources = "<< /ExtGState << /G <<" + state + " >> >> >>";
        made.content = "/G gs\n" + made.content;
    }
    made.bbox = out.box;
    a.bbox = out.box;
    a.form_matrix = {};
    if (t == "Text") {
        // Viewers keep the icon upright and at its size however the page is
        // turned, as if it were flagged NoRotate: its square turns about
        // the corner of /Rect.
        a.area = out.box;
        a.flags |= annotation_flag::no_rotate;
        return fit_appearance(page, a);
    }
    a.placement = {};
    a.to_page = {};
    return true;
}
