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
// streams, whose contents the index holds already.
carry_map number_all(const doc &d, int64_t first_num)
{
    carry_map map;
    map.first_num = first_num;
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

// The dictionary's entries but those skip names, written after out.
template <class Skip>
void put_entries(std::string &out, const value &dict, const carry_map &map,
                 const string_key &strings, Skip skip)
{
    dict_each(dict, [&](const token &key, const value &v) {
        if (!skip(key))
            out += " " + std::string(as_text(slice(dict.text, key.start, key.end))) + " " +
                   carried(v, map, strings);
        return true;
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

// A file name as a text string: as it is when it is ASCII, else from
// UTF-8 into UTF-16BE with its byte order mark (a byte that is no UTF-8
// stands for itself).
std::string name_title(std::string_view path)
{
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    bool ascii = true;
    for (unsigned char c : name)
        ascii = ascii && c < 0x80;
    if (ascii)
        return std::string(name);
    std::string out = "\xFE\xFF";
    auto put16 = [&](uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t u = extra ? c & (0x3F >> extra) : c;
        bool sound = extra == 0 ? c < 0x80 : i + static_cast<size_t>(extra) < name.size();
        for (int k = 1; sound && k <= extra; k++) {
            auto next = static_cast<unsigned char>(name[i + k]);
            sound = (next & 0xC0) == 0x80;
            u = u << 6 | (next & 0x3F);
        }
        if (!sound) {
            put16(c);
            i++;
            continue;
        }
        if (u >= 0x10000) {
            put16(0xD800 + ((u - 0x10000) >> 10));
            put16(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            put16(u);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool is_named(const value &v)
{
    return v.kind == value_kind::name || v.kind == value_kind::string ||
           v.kind == value_kind::hex_string;
}

// The explicit destination that the name or string named stands for in
// the document of l, as the joined document writes it; null where the
// document defines no such name. A name belongs to /Dests and a string to
// the tree, but writers mix them up, as viewers allow.
std::string explicit_destination_text(const destination_lookup &l, const value &named,
                                      const string_key &strings, const carry_map &map)
{
    const doc &d = *l.d;
    bool is_name = named.kind == value_kind::name;
    std::string key = is_name ? name_text(named.text, {token_kind::name, named.start, named.end})
                              : plain_string(named, strings);
    auto &first = is_name ? l.dict_names : l.tree_names;
    auto &second = is_name ? l.tree_names : l.dict_names;
    auto it = first.find(key);
    if (it == first.end() && (it = second.find(key)) == second.end())
        return "null";
    value found = resolve(d, it->second);
    if (found.kind == value_kind::dict)
        found = dict_get(d, found, "D");
    return found.kind == value_kind::array ? carried(found, map, {}) : "null";
}

// Whether the dictionary leads to a named destination: by its /Dest, as a
// GoTo action by its /D, or by the GoTo action written in its /A.
bool leads_to_name(const doc &d, const value &dict, int depth = 0)
{
    if (dict.kind != value_kind::dict)
        return false;
    if (is_named(resolve(d, dict_get(dict, "Dest"))))
        return true;
    if (name_is(dict_get(dict, "S"), "GoTo") && is_named(resolve(d, dict_get(dict, "D"))))
        return true;
    value action = dict_get(dict, "A");
    return depth == 0 && action.kind == value_kind::dict && leads_to_name(d, action, 1);
}

// The dictionary with each named destination it leads to (see
// leads_to_name) written as the explicit one its document gives the name,
// so that names of different documents cannot meet in the joined one.
std::string with_explicit_destinations(const destination_lookup &l, const value &dict,
                                       const string_key &strings, const carry_map &map,
                                       int depth = 0)
{
    const doc &d = *l.d;
    bool go_to = name_is(dict_get(dict, "S"), "GoTo");
    std::string out = "<<";
    dict_each(dict, [&](const token &key, const value &v) {
        out += " " + std::string(as_text(slice(dict.text, key.start, key.end))) + " ";
        string_key held = strings;
        value target = resolve(d, v, held);
        bool names_target =
            name_is(dict.text, key, "Dest") || (go_to && name_is(dict.text, key, "D"));
        if (names_target && is_named(target))
            out += explicit_destination_text(l, target, held, map);
        else if (depth == 0 && name_is(dict.text, key, "A") && v.kind == value_kind::dict)
            out += with_explicit_destinations(l, v, strings, map, 1);
        else
            out += carried(v, map, strings);
        return true;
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

void gather_catalog(const doc &d, const carry_map &map, joined_catalog &c)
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
        // Links, outline items and actions that lead to a named destination
        // are written again, leading to the place itself.
        destination_lookup names = make_destination_lookup(d);
        if (!names.tree_names.empty() || !names.dict_names.empty())
            for (const objrec &rec : d.objs) {
                if (rec.is_objstm || rec.has_stream || doc_find(d, rec.num) != &rec ||
                    written.count(carried_num(map, rec.num)))
                    continue;
                value dict = object_value(d, rec);
                if (!leads_to_name(d, dict))
                    continue;
                int64_t num = carried_num(map, rec.num);
                offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.size());
                image.put({std::to_string(num), " 0 obj\n",
                           with_explicit_destinations(names, dict, string_key_of(d, rec), map),
                           "\nendobj\n"});
            }
        gather_catalog(d, map, catalog);
    }

    // The outline: an item for each document, its own outline below it.
    for (size_t k = 0; k < docs.size(); k++) {
        const doc &d = *docs[k].d;
        const carry_map &map = maps[k];
        int64_t num = first_item + static_cast<int64_t>(k);
        std::string title = read_document_info(d).title;
        if (title.empty())
            title = name_title(docs[k].name);
        std::string item = "<< /Title " + literal_string(title) + " /Parent 3 0 R /Count 1";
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
        more += " /OCProperties << /OCGs [" + catalog.ocgs + " ] /D << /Order [" +
                catalog.oc_order + " ] /OFF [" + catalog.oc_off + " ] >> >>";
    if (!catalog.lang.empty())
        more += " /Lang " + catalog.lang;
    offsets[1] = static_cast<int64_t>(image.size());
    image.put({"1 0 obj\n<< /Type /Catalog /Pages 2 0 R", more, " >>\nendobj\n"});
    offsets[2] = static_cast<int64_t>(image.size());
    image.put({"2 0 obj\n<< /Type /Pages /Count ", std::to_string(page_count), " /Kids [", kids,
               " ] >>\nendobj\n"});
    write_xref_table(image, offsets, -1);
    return image.flatten();
}
