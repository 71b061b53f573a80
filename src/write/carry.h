// Carried objects: the input objects that the pages' resources reach,
// collected, renumbered and copied into the output.
#pragma once

#include "buffer.h"
#include "read/decrypt.h"
#include "read/doc.h"

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The input objects copied into the output: all that the placed pages'
// resources and the catalog's /OCProperties reach, in the order first met, numbered
// from first_num on.
struct carry_map {
    std::vector<int64_t> old_num;
    std::unordered_map<int64_t, size_t> slot; // old number -> position in old_num
    int64_t first_num = 0;
    // The catalog's /OCProperties value as the output writes it, or empty.
    std::string oc_properties;
    // The resources dictionary each holder gives its placed pages, as the
    // output writes it (empty: none): written once, copied into every form.
    std::unordered_map<int64_t, std::string> resources;
    std::unordered_set<int64_t> forms; // old numbers of the carry_roots' forms
    // Names written valid (#xx for every byte a name may not hold as
    // written); else copied as read where their escapes are sound, as the
    // creation functions write them.
    bool valid_names = false;
};

// What is carried beside the pages' resources: objects (annotations'
// appearances, links' actions), and the objects that texts refer to. Of
// the objects, forms are those drawn as Form XObjects (appearances): each
// is written with /Subtype /Form where its dictionary lacks it, as viewers
// draw it on the input's page and refuse to through "Do".
struct carry_roots {
    std::vector<int64_t> objects;
    std::vector<bytes> texts;
    std::vector<int64_t> forms;
};

// The carry list of the pages that cell_pages places (indices into d.pages,
// -1 for a blank cell) and of more, numbered from first_num on: the
// resources of pages left out of a selection are not carried.
carry_map collect_carried(const doc &d, int64_t first_num, std::span<const int64_t> cell_pages,
                          const carry_roots &more = {}, bool valid_names = false);
// The output number of a carried input object, or -1.
int64_t carried_num(const carry_map &map, int64_t old_num);
// The first value of text as the output writes it: references to carried
// objects renumbered (any other reference null), and damage repaired so
// that it parses as the reader read it: unreadable tokens become null,
// integers beyond 64 bits are clamped, open strings, arrays and
// dictionaries are closed, a key given again keeps its first value.
// Strings are decrypted with strings where it has a handler.
std::string carried_value(bytes text, const carry_map &map, const string_key &strings = {});
// The page's resources dictionary (own or inherited) as the output writes
// it, or empty.
const std::string &page_resources(const carry_map &map, const pageinfo &page);
// The carried objects under their new numbers, each offset recorded.
void write_carried_objects(const doc &d, const carry_map &map, file_image &image,
                           std::vector<int64_t> &offsets);
