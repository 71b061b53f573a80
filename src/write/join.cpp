// SPDX-License-Identifier: Apache-2.0
// Several documents joined into one.
#include "join.h"

#include "assemble.h"
#include "carry.h"
#include "destinations.h"
#include "docinfo.h"
#include "error.h"
#include "hard_limits.h"
#include "read/decrypt.h"
#include "read/value.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{

std::string ref_text(int64_t num)
{
    return std::to_string(num) + " 0 R";
}

// Every object of d numbered from first_num on: its pages first, then
// the rest of the index but for object streams and cross-reference
// streams, whose contents the index holds already. Names are written valid,
// as the options call writes them.
carry_map number_all(const doc &d, int64_t first_num)
{
    carry_map map;
    map.first_num = first_num;
    map.valid_names = true;
    auto add = [&](int64_t num) {
        if (map.slot.emplace(num, map.old_num.size()).second)
            map.old_num.push_back(num);
    };
    for (const pageinfo &page : d.pages)
        add(page.num);
    for (const objrec &rec : d.objs)
        if (!rec.is_objstm && !name_is(dict_get(object_value(d, rec), "Type"), "XRef"))
            add(rec.num);
    return map;
}

// A value of the input as the joined document writes it.
std::string carried(const value &v, const carry_map &map, const string_key &strings)
{
    return carried_value(as_bytes(text_of(v)), map, strings);
}

// The dictionary's entries as the joined document writes them, f(key,
// value) for each: the key as a carried name, the first entry of a name
// only, as the reader reads it.
template <class F> void carried_entries(const value &dict, const carry_map &map, F f)
{
    std::unordered_set<std::string> seen;
    dict_each(dict, [&](const token &key, const value &v) {
        if (seen.insert(name_text(dict.text, key)).second)
            f(key, carried_value(slice(dict.text, key.start, key.end), map), v);
        return true;
    });
}

// The dictionary's entries but those skip names, written after out.
template <class Skip>
void put_entries(std::string &out, const value &dict, const carry_map &map,
                 const string_key &strings, Skip skip)
{
    carried_entries(dict, map, [&](const token &key, const std::string &name, const value &v) {
        if (!skip(key))
            out += " " + name + " " + carried(v, map, strings);
    });
}

// The page as its own object: its entries, with its box, rotation and
// resources (its own or inherited) written in it, its parent the joined
// page tree.
std::string page_object(const doc &d, const pageinfo &page, const carry_map &map)
{
    std::string text = "<< /Type /Page /Parent 2 0 R /MediaBox ";
    append_rect(text, {page.box[0], page.box[1], page.box[2], page.box[3]});
    text += " /Rotate " + std::to_string(page.rotate);
    if (const objrec *holder = page.res_num > 0 ? doc_find(d, page.res_num) : nullptr) {
        value resources = dict_get(object_value(d, *holder), "Resources");
        if (resources.kind != value_kind::none)
            text += " /Resources " + carried(resources, map, string_key_of(d, *holder));
    }
    if (const objrec *rec = doc_find(d, page.num)) {
        value dict = object_value(d, *rec);
        static constexpr std::string_view written[] = {"Type",    "Parent", "MediaBox",
                                                       "CropBox", "Rotate", "Resources"};
        put_entries(text, dict, map, string_key_of(d, *rec), [&](const token &key) {
            for (std::string_view name : written)
                if (name_is(dict.text, key, name))
                    return true;
            return false;
        });
    }
    return text + " >>";
}

// The items of an array value, each as the joined document writes it,
// after out.
void put_items(std::string &out, const value &array, const carry_map &map,
               const string_key &strings)
{
    array_each(array, [&](const value &item) {
        out += " " + carried(item, map, strings);
        return true;
    });
}

// A file name as a text string: as it is when it is ASCII, else read as
// UTF-8.
std::string name_title(std::string_view path)
{
    std::string name(path.substr(path.find_last_of('/') + 1));
    for (unsigned char c : name)
        if (c >= 0x80)
            return text_string_1x("\xEF\xBB\xBF" + name);
    return name;
}

bool is_named(const value &v)
{
    return v.kind == value_kind::name || v.kind == value_kind::string ||
           v.kind == value_kind::hex_string;
}

// The names of the views, as destinations write them.
const char *view_name(view_kind view)
{
    switch (view) {
    case view_kind::xyz:
        return "XYZ";
    case view_kind::fit_h:
        return "FitH";
    case view_kind::fit_v:
        return "FitV";
    case view_kind::fit_r:
        return "FitR";
    case view_kind::fit_b:
        return "FitB";
    case view_kind::fit_bh:
        return "FitBH";
    case view_kind::fit_bv:
        return "FitBV";
    case view_kind::fit:
    case view_kind::unknown:
        break;
    }
    return "Fit";
}

// The place that the destination v leads to in the document of l, as the
// joined document writes it: its page under its new number, with the view
// and the numbers it gives (null where it gives none); null where it leads
// to no page of the document. An unknown view shows the whole page.
std::string destination_text(const destination_lookup &l, const value &v, const string_key &strings,
                             const carry_map &map)
{
    destination dest = destination_of(l, v, strings);
    if (dest.page < 0)
        return "null";
    int64_t page = carried_num(map, l.d->pages[static_cast<size_t>(dest.page)].num);
    std::string out = "[" + ref_text(page) + " /" + view_name(dest.view);
    int args = dest.view == view_kind::xyz     ? 3
               : dest.view == view_kind::fit_r ? 4
               : dest.view == view_kind::fit_h || dest.view == view_kind::fit_v ||
                       dest.view == view_kind::fit_bh || dest.view == view_kind::fit_bv
                   ? 1
                   : 0;
    for (int i = 0; i < args; i++)
        out += " " + (dest.given[i] ? fmt_num(dest.args[i]) : std::string("null"));
    return out + "]";
}

// Whether the destination v leads elsewhere in the joined document than in
// its own unless it is written again: a name or a string (the joined
// document has none of the names), or an array that gives its page by its
// index in its own document.
bool leads_elsewhere(const doc &d, const value &v)
{
    value target = resolve(d, v);
    if (is_named(target))
        return true;
    bool by_index = false;
    array_each(target, [&](const value &item) {
        by_index = is_integer_value(item);
        return false;
    });
    return by_index;
}

// Whether the dictionary has a destination that leads elsewhere: its
// /Dest, as a GoTo action its /D, or that of the GoTo action written in its
// /A.
bool has_destination_elsewhere(const doc &d, const value &dict, int depth = 0)
{
    if (dict.kind != value_kind::dict)
        return false;
    static constexpr std::string_view keys[] = {"Dest", "S", "D", "A"};
    value found[std::size(keys)];
    dict_get_all(dict, keys, found);
    if (leads_elsewhere(d, found[0]))
        return true;
    if (name_is(found[1], "GoTo") && leads_elsewhere(d, found[2]))
        return true;
    return depth == 0 && found[3].kind == value_kind::dict &&
           has_destination_elsewhere(d, found[3], 1);
}

// The dictionary with each destination that leads elsewhere (see
// leads_elsewhere) written as the place its own document gives, so that
// names and pages of different documents cannot meet in the joined one.
std::string with_explicit_destinations(const destination_lookup &l, const value &dict,
                                       const string_key &strings, const carry_map &map,
                                       int depth = 0)
{
    const doc &d = *l.d;
    bool go_to = name_is(dict_get(dict, "S"), "GoTo");
    std::string out = "<<";
    carried_entries(dict, map, [&](const token &key, const std::string &name, const value &v) {
        out += " " + name + " ";
        string_key held = strings;
        value target = resolve(d, v, held);
        bool names_target =
            name_is(dict.text, key, "Dest") || (go_to && name_is(dict.text, key, "D"));
        if (names_target && leads_elsewhere(d, target))
            out += destination_text(l, v, strings, map);
        else if (depth == 0 && name_is(dict.text, key, "A") && v.kind == value_kind::dict)
            out += with_explicit_destinations(l, v, strings, map, 1);
        else
            out += carried(v, map, strings);
    });
    return out + " >>";
}

// What the joined catalog gathers from each document's.
struct joined_catalog {
    std::string fields;    // each form's fields
    std::string form_more; // the first form's other entries
    bool need_appearances = false;
    std::string ocgs, oc_off, oc_order; // optional content
    std::string lang;
};

// Whether the dictionary has an entry other than those named.
bool has_other_entries(const value &dict, std::initializer_list<std::string_view> joined)
{
    bool other = false;
    dict_each(dict, [&](const token &key, const value &) {
        other = std::none_of(joined.begin(), joined.end(),
                             [&](std::string_view name) { return name_is(dict.text, key, name); });
        return !other;
    });
    return other;
}

void gather_catalog(const doc &d, std::string_view name, const carry_map &map, joined_catalog &c)
{
    const objrec *catalog = doc_find(d, document_catalog(d));
    if (!catalog)
        return;
    value dict = object_value(d, *catalog);
    const string_key catalog_strings = string_key_of(d, *catalog);

    string_key strings = catalog_strings;
    value form = resolve(d, dict_get(dict, "AcroForm"), strings);
    if (form.kind == value_kind::dict) {
        string_key held = strings;
        put_items(c.fields, resolve(d, dict_get(form, "Fields"), held), map, held);
        value need = resolve(d, dict_get(form, "NeedAppearances"));
        c.need_appearances = c.need_appearances || (need.kind == value_kind::boolean && need.num);
        if (c.form_more.empty())
            put_entries(c.form_more, form, map, strings, [&](const token &key) {
                return name_is(form.text, key, "Fields") ||
                       name_is(form.text, key, "NeedAppearances");
            });
        else if (has_other_entries(form, {"Fields", "NeedAppearances"}))
            warn("the form settings of %.*s left out: the first form's are kept",
                 static_cast<int>(name.size()), name.data());
    }

    strings = catalog_strings;
    value oc = resolve(d, dict_get(dict, "OCProperties"), strings);
    if (oc.kind == value_kind::dict) {
        string_key held = strings;
        put_items(c.ocgs, resolve(d, dict_get(oc, "OCGs"), held), map, held);
        held = strings;
        value config = resolve(d, dict_get(oc, "D"), held);
        string_key config_strings = held;
        put_items(c.oc_off, resolve(d, dict_get(config, "OFF"), held), map, held);
        held = config_strings;
        put_items(c.oc_order, resolve(d, dict_get(config, "Order"), held), map, held);
        if (has_other_entries(config, {"OFF", "Order", "Name", "Creator"}))
            warn("optional content settings of %.*s left out: only /OFF and /Order are joined",
                 static_cast<int>(name.size()), name.data());
    }

    value lang = dict_get(dict, "Lang");
    if (c.lang.empty() && lang.kind != value_kind::none)
        c.lang = carried(lang, map, catalog_strings);
}

} // namespace

buffer join_documents(std::span<const joined_document> docs)
{
    // Object numbers: catalog 1, page tree 2, outline root 3, then the
    // documents' outline items, then each document's objects.
    const int64_t first_item = 4;
    std::vector<carry_map> maps;
    int64_t next = first_item + static_cast<int64_t>(docs.size());
    for (const joined_document &j : docs) {
        maps.push_back(number_all(*j.d, next));
        next += static_cast<int64_t>(maps.back().old_num.size());
    }
    // The reader would pass over objects numbered beyond its limit.
    if (next - 1 > max_object_number)
        fail(error_kind::limit,
             "the inputs hold more objects together than one document may (%lld)",
             static_cast<long long>(max_object_number));
    std::vector<int64_t> offsets(static_cast<size_t>(next), -1);
    file_image image;
    image.put({"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"});

    joined_catalog catalog;
    std::unordered_set<int64_t> written;
    std::string kids;
    int64_t page_count = 0;
    for (size_t k = 0; k < docs.size(); k++) {
        const doc &d = *docs[k].d;
        const carry_map &map = maps[k];
        // The pages are written after the other objects, which leave
        // their numbers to null objects; the table leads to the pages.
        write_carried_objects(d, map, image, offsets);
        for (const pageinfo &page : d.pages) {
            int64_t num = carried_num(map, page.num);
            kids += " " + ref_text(num);
            page_count++;
            if (!written.insert(num).second)
                continue; // the page is listed again
            offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
            image.put({std::to_string(num), " 0 obj\n", page_object(d, page, map), "\nendobj\n"});
        }
        // Links, outline items and actions whose destination would lead
        // elsewhere are written again, leading to the place itself.
        destination_lookup places = make_destination_lookup(d);
        for (const objrec &rec : d.objs) {
            if (rec.is_objstm || rec.has_stream || doc_find(d, rec.num) != &rec ||
                written.count(carried_num(map, rec.num)))
                continue;
            value dict = object_value(d, rec);
            if (!has_destination_elsewhere(d, dict))
                continue;
            int64_t num = carried_num(map, rec.num);
            offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
            image.put({std::to_string(num), " 0 obj\n",
                       with_explicit_destinations(places, dict, string_key_of(d, rec), map),
                       "\nendobj\n"});
        }
        gather_catalog(d, docs[k].name, map, catalog);
    }

    // The outline: an item for each document, its own outline below it.
    for (size_t k = 0; k < docs.size(); k++) {
        const doc &d = *docs[k].d;
        const carry_map &map = maps[k];
        int64_t num = first_item + static_cast<int64_t>(k);
        std::string title = read_document_info(d).title;
        if (title.empty())
            title = name_title(docs[k].name);
        std::string item =
            "<< /Title " + literal_string(text_string_1x(title)) + " /Parent 3 0 R /Count 1";
        if (k > 0)
            item += " /Prev " + ref_text(num - 1);
        if (k + 1 < docs.size())
            item += " /Next " + ref_text(num + 1);
        if (!d.pages.empty())
            item += " /Dest [" + ref_text(carried_num(map, d.pages[0].num)) + " /Fit]";
        const objrec *catalog_rec = doc_find(d, document_catalog(d));
        value root = catalog_rec ? dict_get(d, object_value(d, *catalog_rec), "Outlines") : value{};
        value first = dict_get(root, "First"), last = dict_get(root, "Last");
        // The chain starts at /First; /Last is kept where the input has one.
        if (first.kind == value_kind::ref)
            item += " /First " + carried(first, map, {});
        if (first.kind == value_kind::ref && last.kind == value_kind::ref)
            item += " /Last " + carried(last, map, {});
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
        image.put({std::to_string(num), " 0 obj\n", item, " >>\nendobj\n"});
    }
    int64_t last_item = first_item + static_cast<int64_t>(docs.size()) - 1;
    offsets[3] = static_cast<int64_t>(image.size());
    image.put({"3 0 obj\n<< /Type /Outlines /First ", ref_text(first_item), " /Last ",
               ref_text(last_item), " /Count ", std::to_string(docs.size()), " >>\nendobj\n"});

    std::string more = " /Outlines 3 0 R";
    if (!catalog.fields.empty() || !catalog.form_more.empty())
        more += " /AcroForm << /Fields [" + catalog.fields + " ]" +
                (catalog.need_appearances ? " /NeedAppearances true" : "") + catalog.form_more +
                " >>";
    if (!catalog.ocgs.empty())
        // An empty /Order would list no layer at all; without one, viewers
        // list them all.
        more += " /OCProperties << /OCGs [" + catalog.ocgs + " ] /D <<" +
                (catalog.oc_order.empty() ? "" : " /Order [" + catalog.oc_order + " ]") +
                " /OFF [" + catalog.oc_off + " ] >> >>";
    if (!catalog.lang.empty())
        more += " /Lang " + catalog.lang;
    offsets[1] = static_cast<int64_t>(image.size());
    image.put({"1 0 obj\n<< /Type /Catalog /Pages 2 0 R", more, " >>\nendobj\n"});
    offsets[2] = static_cast<int64_t>(image.size());
    image.put({"2 0 obj\n<< /Type /Pages /Count ", std::to_string(page_count), " /Kids [", kids,
               " ] >>\nendobj\n"});
    write_xref_table(image, offsets, -1);
    return image.take();
}
