// SPDX-License-Identifier: Apache-2.0
// Annotations drawn over their pages.
#include "drawings.h"

#include "error.h"
#include "markup.h"
#include "read/value.h"

// Turns a page's annotations into drawing operators on the sheets that show the page. Reading a
// page makes the appearances it can and keeps, beside each annotation, an index into the shared
// list made; planning then adds one cell_drawing per cell, which points either at that index or at
// an appearance of the input. Both steps add to roots what has to be carried, so they must be done
// before the carry_map exists that the last two functions take. Those two agree on numbers by
// order alone: the appearance at index i is object first_num + i.
void read_page_for_cells(const doc &d, const pageinfo &page, int64_t page_number,
                         const form_defaults &form, const extras_settings &settings,
                         std::vector<made_appearance> &made, carry_roots &roots, page_read &r)
{
    read_page_annotations(d, page, r.annotations);
    r.made.clear();
    for (annotation &a : r.annotations) {
        made_appearance one;
        // The form field is tried first and markup only when that makes nothing, so an annotation
        // gets at most one made appearance.
        bool making = settings.annotations && shown(a, settings.view) &&
                      (make_field_appearance(d, page, form, a, one) ||
                       make_markup_appearance(d, page, a, one));
        // Pushed for every annotation, so that r.made stays parallel to r.annotations. The size is
        // taken before the appearance is appended below and is therefore its index: with 4 already
        // made, this one is 4.
        r.made.push_back(making ? static_cast<int64_t>(made.size()) : -1);
        // Links show through the sheet's own; any other shown with nothing
        // to draw is missed.
        if (settings.annotations && shown(a, settings.view) && !making && a.appearance <= 0 &&
            a.subtype != "Link")
            warn("a %s annotation on page %lld left out: it has no appearance that can be drawn",
                 a.subtype.empty() ? "nameless" : a.subtype.c_str(),
                 static_cast<long long>(page_number));
        if (making) {
            // Resources taken from the input may refer to its objects, so their text is kept as a
            // root. This has to come before one is moved away.
            if (one.resources.kind == value_kind::dict)
                roots.texts.push_back(
                    slice(one.resources.text, one.resources.start, one.resources.end));
            made.push_back(std::move(one));
        }
    }
}

void plan_drawing(const annotation &a, int64_t made, const extras_settings &settings, int64_t sheet,
                  const pageinfo &page, const cell_place &place,
                  std::vector<cell_drawing> &drawings, carry_roots &roots)
{
    bool making = made >= 0;
    // A made appearance needs no further test, since it was made only for an annotation that the
    // settings show.
    if (!making && !(settings.annotations && drawn(a, settings.view)))
        return;
    rect box{page.box[0], page.box[1], page.box[2], page.box[3]};
    drawings.push_back({sheet, page_to_sheet(page, place), box, a.placement,
                        making ? 0 : a.appearance, made, a.optional_content, place.clipped,
                        place.clip});
    // Only an appearance of the input is carried; a made one is written as a new object, and its
    // resources became roots when the page was read.
    if (!making) {
        roots.objects.push_back(a.appearance);
        roots.forms.push_back(a.appearance);
    }
    if (a.optional_content > 0)
        roots.objects.push_back(a.optional_content);
}

void draw_on_sheets(const std::vector<cell_drawing> &drawings, const carry_map &map,
                    int64_t first_num, std::vector<sheet_extras> &sheets)
{
    // Names are counted per sheet, as each sheet has its own resources: every sheet starts again
    // at /A0 and /OC0.
    std::vector<int> named(sheets.size(), 0);
    std::vector<int> oc_named(sheets.size(), 0);
    for (const cell_drawing &c : drawings) {
        int64_t num = c.made >= 0 ? first_num + c.made : carried_num(map, c.appearance);
        // Left before a name is taken, so a skipped drawing leaves neither a gap in the names nor
        // a resource without an object.
        if (num < 0)
            continue;
        sheet_extras &s = sheets[static_cast<size_t>(c.sheet)];
        std::string name = "/A" + std::to_string(named[static_cast<size_t>(c.sheet)]++);
        s.xobjects += " " + name + " " + std::to_string(num) + " 0 R";
        // Drawn only where its optional content is shown, as the viewer
        // would show it.
        std::string begin, end;
        // Where the optional content was not carried, the annotation is drawn without the marks
        // around it.
        if (int64_t oc = c.optional_content > 0 ? carried_num(map, c.optional_content) : -1;
            oc >= 0) {
            std::string oc_name = "/OC" + std::to_string(oc_named[static_cast<size_t>(c.sheet)]++);
            s.properties += " " + oc_name + " " + std::to_string(oc) + " 0 R";
            begin = "/OC " + oc_name + " BDC ";
            end = " EMC";
        }
        // Clipped to the page's box, as the page's own drawing is.
        if (c.cut) {
            // The cut is in the sheet's space, so it is set before any matrix. What opens last
            // closes first: /OC /OC0 BDC q ... Q EMC, which is why Q goes in front of the end
            // built so far.
            begin += "q ";
            append_re(begin, c.cut_area);
            begin += " re W n ";
            end = " Q" + end;
        }
        std::string &out = s.drawing;
        out += begin;
        out += "q ";
        // The order matters: after to_sheet the coordinates are the page's, in which the clip box
        // is given, and only then does placement move the appearance into its place.
        append_matrix(out, c.to_sheet);
        out += " cm ";
        append_re(out, c.clip);
        out += " re W n ";
        append_matrix(out, c.placement);
        out += " cm " + name + " Do Q" + end + "\n";
    }
}

void write_made_appearances(const std::vector<made_appearance> &made, const carry_map &map,
                            int64_t first_num, file_image &image, std::vector<int64_t> &offsets)
{
    int64_t num = first_num;
    for (const made_appearance &m : made) {
        // The offset is taken before the object's header is written, so it points at the object
        // number. The table must already reach up to the last made number.
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
        image.put({std::to_string(num++), " 0 obj\n"});
        std::string resources;
        if (m.resources.kind == value_kind::dict)
            resources = " /Resources " +
                        carried_value(slice(m.resources.text, m.resources.start, m.resources.end),
                                      map, m.strings);
        else if (!m.own_resources.empty())
            resources = " /Resources " + m.own_resources;
        std::string bbox;
        append_rect(bbox, m.bbox);
        // The length counts the content alone, not the line break before endstream.
        image.put({"<< /Type /XObject /Subtype /Form /BBox ", bbox, resources, " /Length ",
                   std::to_string(m.content.size()), " >>\nstream\n", m.content,
                   "\nendstream\nendobj\n"});
    }
}
