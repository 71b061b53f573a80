// The document's catalog, its /Info and its /Lang.
#include "docinfo.h"

#include "read/decrypt.h"
#include "read/value.h"

int64_t document_catalog(const doc &d)
{
    if (d.catalog > 0)
        return d.catalog;
    if (d.root != -1 && doc_find(d, d.root))
        return d.root;
    for (const objrec &rec : d.objs)
        if (name_is(dict_get(d, object_value(d, rec), "Type"), "Catalog"))
            return rec.num;
    return doc_find(d, 1) ? 1 : -1;
}

document_info read_document_info(const doc &d)
{
    document_info out;
    // A string may be an object of its own, with its own key.
    auto string_of = [&](const value &dict, const string_key &strings, std::string_view key) {
        string_key held = strings;
        return plain_string(resolve(d, dict_get(dict, key), held), held);
    };
    if (const objrec *info = d.info > 0 ? doc_find(d, d.info) : nullptr) {
        string_key strings = string_key_of(d, *info);
        value dict = object_value(d, *info);
        out.title = string_of(dict, strings, "Title");
        out.author = string_of(dict, strings, "Author");
        out.subject = string_of(dict, strings, "Subject");
        out.keywords = string_of(dict, strings, "Keywords");
        out.creator = string_of(dict, strings, "Creator");
        out.creation_date = string_of(dict, strings, "CreationDate");
        out.mod_date = string_of(dict, strings, "ModDate");
    }
    int64_t catalog = document_catalog(d);
    if (const objrec *rec = catalog > 0 ? doc_find(d, catalog) : nullptr)
        out.lang = string_of(object_value(d, *rec), string_key_of(d, *rec), "Lang");
    return out;
}
