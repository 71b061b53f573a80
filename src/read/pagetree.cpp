// SPDX-License-Identifier: Apache-2.0
// The page tree: the catalog, the walk into the page list, inheritance,
// boxes and rotation.
#include "pagetree.h"

#include "error.h"
#include "hard_limits.h"
#include "value.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{

// The box an array value gives: its first four numbers, two corners in any
// order, as lower left and upper right; false unless it has a finite width
// and height. A reference to an array object is followed.
bool box_of(const doc &d, const value &v, double out[4])
{
    value array = resolve(d, v);
    double box[4];
    int count = 0;
    array_each(array, [&](const value &item) {
        if (item.kind == value_kind::number)
            box[count++] = number_of(item);
        return count < 4;
    });
    if (count < 4)
        return false;
    double x0 = std::min(box[0], box[2]), x1 = std::max(box[0], box[2]);
    double y0 = std::min(box[1], box[3]), y1 = std::max(box[1], box[3]);
    if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0))
        return false;
    out[0] = x0;
    out[1] = y0;
    out[2] = x1;
    out[3] = y1;
    return true;
}

// A /Rotate value turned into 0..359 (a number's integer part, -90 being
// 270), or -1 when there is none.
int64_t rotation_of(const doc &d, const value &v)
{
    value r = resolve(d, v);
    return r.kind == value_kind::number ? (r.num % 360 + 360) % 360 : -1;
}

// The keys a page or a /Pages node is read for, found in one pass over its
// dictionary (the first entry of each name).
struct node_keys {
    value dict;
    value type, crop, media, resources, rotate, kids, contents, parent;
};

// 1 for /Type /Page, 2 for /Type /Pages, 0 otherwise.
int type_of(const doc &d, const value &type)
{
    value name = resolve(d, type);
    if (name_is(name, "Page"))
        return 1;
    return name_is(name, "Pages") ? 2 : 0;
}

node_keys read_node_keys(const doc &d, const objrec &rec)
{
    static constexpr std::string_view names[] = {"Type",   "CropBox", "MediaBox", "Resources",
                                                 "Rotate", "Kids",    "Contents", "Parent"};
    node_keys keys;
    keys.dict = object_value(d, rec);
    value found[std::size(names)];
    dict_get_all(keys.dict, names, found);
    keys.type = found[0];
    keys.crop = found[1];
    keys.media = found[2];
    keys.resources = found[3];
    keys.rotate = found[4];
    keys.kids = found[5];
    keys.contents = found[6];
    keys.parent = found[7];
    return keys;
}

// What a /Pages node hands down to the nodes and pages below it.
struct page_inherit {
    int64_t rotate = 0;
    bool has_crop = false;
    double crop[4] = {};
    bool has_media = false;
    double media[4] = {};
    int64_t res_num = -1;
};

// The attributes a page or a node has usable values of itself.
struct own_attributes {
    int64_t rotate = -1; // 0..359; -1 when it has none
    bool has_crop = false;
    double crop[4] = {};
    bool has_media = false;
    double media[4] = {};
    bool has_resources = false;
};

own_attributes own_of(const doc &d, const node_keys &keys)
{
    own_attributes own;
    own.rotate = rotation_of(d, keys.rotate);
    own.has_crop = box_of(d, keys.crop, own.crop);
    own.has_media = box_of(d, keys.media, own.media);
    own.has_resources = keys.resources.kind != value_kind::none;
    return own;
}

// What the object num hands down: its own attributes where it has them,
// else what it received.
page_inherit inherit_from(int64_t num, const own_attributes &own, const page_inherit &up)
{
    page_inherit mine = up;
    if (own.rotate >= 0)
        mine.rotate = own.rotate;
    if (own.has_crop) {
        mine.has_crop = true;
        std::copy(own.crop, own.crop + 4, mine.crop);
    }
    if (own.has_media) {
        mine.has_media = true;
        std::copy(own.media, own.media + 4, mine.media);
    }
    if (own.has_resources)
        mine.res_num = num;
    return mine;
}

// The page's box: crop box (own, else inherited), else media box (own, else
// inherited), else the default; its rotation (own, else inherited); the
// holder of its resources (itself when it has its own, else the one handed
// down).
pageinfo page_of(int64_t num, const own_attributes &own, const page_inherit &up)
{
    static constexpr double default_box[4] = {0, 0, 595, 842};
    page_inherit all = inherit_from(num, own, up);
    pageinfo pi;
    pi.num = num;
    pi.rotate = all.rotate % 360;
    pi.res_num = all.res_num;
    // The crop box shows the part of the media box it covers; without a
    // media box it stands alone, and one that misses the media box gives
    // way to it.
    if (all.has_crop && all.has_media) {
        const double *crop = all.crop, *media = all.media;
        double shown[4] = {std::max(crop[0], media[0]), std::max(crop[1], media[1]),
                           std::min(crop[2], media[2]), std::min(crop[3], media[3])};
        bool overlaps = shown[2] > shown[0] && shown[3] > shown[1];
        std::copy(overlaps ? shown : media, (overlaps ? shown : media) + 4, pi.box);
    } else if (all.has_crop || all.has_media) {
        const double *box = all.has_crop ? all.crop : all.media;
        std::copy(box, box + 4, pi.box);
    } else {
        std::copy(default_box, default_box + 4, pi.box);
    }
    return pi;
}

// What an entry of the page tree is: by its /Type, or, for a dictionary
// without any /Type (damaged files lose the key or garble it), by its
// shape. Such a dictionary is a node when it has /Kids. Listed as a kid, it
// belongs to the tree when its /Parent names the node that lists it or it
// has a page's /MediaBox or /Contents, and is then a page unless it has
// /Kids: a kid number that names an unrelated object (an outline item, a
// font descriptor) does not make it a page. A stream is neither.
enum class tree_kind { other, page, node };

// What an entry's dictionary says, read once however many nodes list it.
struct entry_facts {
    tree_kind kind = tree_kind::other; // by /Type; without one, a node with /Kids, else a page
    bool typed = false;                // /Type /Page or /Type /Pages
    bool mistyped = false;             // another /Type, but a page's entries
    bool shows_page = false;           // without /Type: a /MediaBox or /Contents
    int64_t parent = -1;               // without /Type: the node its /Parent names
    // Where its /Kids value starts in its object's text, read again only
    // when the node is walked; -1 without /Kids.
    int64_t kids_at = -1;
    own_attributes own;
};

entry_facts facts_of(const doc &d, const objrec &rec, const node_keys &keys)
{
    entry_facts f;
    f.own = own_of(d, keys);
    if (keys.kids.kind != value_kind::none)
        f.kids_at = keys.kids.start;
    int type = type_of(d, keys.type);
    if (type != 0) {
        f.kind = type == 1 ? tree_kind::page : tree_kind::node;
        f.typed = true;
    } else if (keys.type.kind == value_kind::none && keys.dict.kind == value_kind::dict &&
               !rec.has_stream) {
        f.kind = keys.kids.kind != value_kind::none ? tree_kind::node : tree_kind::page;
        f.shows_page =
            keys.media.kind != value_kind::none || keys.contents.kind != value_kind::none;
        f.parent = object_number(keys.parent);
    } else if (keys.dict.kind == value_kind::dict && !rec.has_stream &&
               keys.kids.kind == value_kind::none && keys.media.kind != value_kind::none &&
               keys.resources.kind != value_kind::none && keys.contents.kind != value_kind::none) {
        // A wrong /Type on a dictionary with a page's /MediaBox, /Contents
        // and /Resources and no /Kids: a page, as viewers show it.
        f.kind = tree_kind::page;
        f.mistyped = true;
    }
    return f;
}

tree_kind kind_as_kid(const entry_facts &f, int64_t listed_by)
{
    if (f.typed || f.mistyped || f.kind == tree_kind::other || f.shows_page ||
        f.parent == listed_by)
        return f.kind;
    return tree_kind::other;
}

// A tree's root: only a dictionary with /Type /Page or /Pages, or with
// /Kids, is one.
tree_kind kind_as_root(const entry_facts &f)
{
    return f.typed || f.kind == tree_kind::node ? f.kind : tree_kind::other;
}

const char *const broken_tree_message = "could not resolve the page tree (obj %ld is not a "
                                        "/Pages or /Page object, or tree is broken)";

// The walk of the page trees of one document. Nodes are marked when they
// are entered, roots when they are tried, and the marks are shared by every
// catalog tried, so that no node is read twice however many catalogs or
// nodes name it.
enum walk_mark : unsigned char { unmarked, entered_node, tried_root };

struct walk {
    doc &d;
    zero_table<unsigned char> marks;
    // The facts of each entry read, by object number: the slot plus one in
    // `facts`, 0 when it has not been read.
    zero_table<int32_t> facts_slot;
    std::vector<entry_facts> facts;
    int64_t root = -1;     // the tree's root
    bool broken = false;   // a kid or the root missing, or neither a page nor a node
    bool too_deep = false; // nodes nested deeper than a tree may be
    bool quiet = false;    // a trial walk, which adds no warnings
};

// The entry's facts, read from its dictionary the first time.
const entry_facts &facts_in(walk &w, const objrec &rec)
{
    int32_t &slot = w.facts_slot[static_cast<size_t>(rec.num)];
    if (slot == 0) {
        w.facts.push_back(facts_of(w.d, rec, read_node_keys(w.d, rec)));
        slot = static_cast<int32_t>(w.facts.size());
        if (w.facts.back().mistyped && !w.quiet)
            warn("object %ld taken as a page despite its /Type", static_cast<long>(rec.num));
    }
    return w.facts[static_cast<size_t>(slot) - 1];
}

// The numbers of the objects the node's /Kids names: an array, or one
// object named in place of an array (as damaged files have it). An inline
// dictionary is a page that cannot be placed, as pages are objects here:
// the document is refused rather than shown without it.
std::vector<int64_t> kids_of(const doc &d, const objrec &rec, const entry_facts &f)
{
    std::vector<int64_t> kids;
    if (f.kids_at < 0)
        return kids;
    value named = read_value(object_value(d, rec).text, f.kids_at);
    value array = resolve(d, named);
    if (named.kind == value_kind::ref && array.kind != value_kind::array) {
        if (array.kind == value_kind::dict)
            kids.push_back(named.num);
        return kids;
    }
    array_each(array, [&](const value &item) {
        if (item.kind == value_kind::dict)
            fail(error_kind::unsupported,
                 "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be "
                 "indirect objects");
        int64_t num = object_number(item);
        if (num > 0)
            kids.push_back(num);
        return true;
    });
    return kids;
}

// Appends the pages below the node. A kid that is missing or neither a page
// nor a node is left out, and the walk goes on with the next one; a node
// entered before (a loop, or a node listed by two parents) adds nothing. A
// page listed again, by this node or another, is not read again.
void walk_node(walk &w, const objrec &rec, const page_inherit &up, int depth)
{
    // A real tree is a few levels deep; a deeper one is not walked further,
    // so that the stack holds, and its pages are found by their /Type.
    if (depth > max_page_tree_depth) {
        w.broken = w.too_deep = true;
        return;
    }
    // The node's facts, read when it was met; the reference lasts until
    // the kids' facts are read.
    const entry_facts &node = facts_in(w, rec);
    std::vector<int64_t> kids = kids_of(w.d, rec, node);
    if (kids.empty())
        return;
    page_inherit mine = inherit_from(rec.num, node.own, up);
    for (int64_t kid : kids) {
        const objrec *kid_rec = doc_find(w.d, kid);
        if (!kid_rec) {
            w.broken = true;
            continue;
        }
        unsigned char &mark = w.marks[static_cast<size_t>(kid)];
        if (mark == entered_node)
            continue;
        entry_facts f = facts_in(w, *kid_rec);
        switch (kind_as_kid(f, rec.num)) {
        case tree_kind::page:
            w.d.pages.push_back(page_of(kid, f.own, mine));
            break;
        case tree_kind::node:
            mark = entered_node;
            walk_node(w, *kid_rec, mine, depth + 1);
            break;
        case tree_kind::other:
            w.broken = true;
            break;
        }
    }
}

// Appends the pages of the tree whose root is num: one page, or the pages
// below a node.
void walk_tree(walk &w, int64_t num)
{
    w.root = num;
    w.broken = w.too_deep = false;
    const objrec *rec = doc_find(w.d, num);
    if (!rec) {
        w.broken = true;
        return;
    }
    unsigned char &mark = w.marks[static_cast<size_t>(num)];
    if (mark != unmarked)
        return;
    mark = tried_root;
    entry_facts f = facts_in(w, *rec);
    switch (kind_as_root(f)) {
    case tree_kind::page:
        w.d.pages.push_back(page_of(num, f.own, page_inherit{}));
        break;
    case tree_kind::node:
        mark = entered_node;
        walk_node(w, *rec, page_inherit{}, 1);
        break;
    case tree_kind::other:
        w.broken = true;
        break;
    }
}

// The page-tree root named by the catalog: the catalog itself when it is a
// page or a /Pages node, else its /Pages when that names an object above 0.
int64_t page_tree_root(const doc &d, int64_t catalog)
{
    const objrec *rec = doc_find(d, catalog);
    if (!rec)
        return -1;
    static constexpr std::string_view names[] = {"Type", "Pages"};
    value found[std::size(names)];
    dict_get_all(object_value(d, *rec), names, found);
    if (type_of(d, found[0]) != 0)
        return catalog;
    int64_t root = object_number(found[1]);
    return root > 0 ? root : -1;
}

// Why a catalog gave no page, for the message of a document refused.
struct no_pages {
    enum { no_reference, broken, too_deep, empty } why;
    int64_t num; // the catalog without /Pages, else the root of its tree
};

// Fills d.pages from the tree of the catalog; false, with the reason, when
// that gives no page.
bool pages_of_catalog(walk &w, int64_t catalog, no_pages &reason)
{
    int64_t root = page_tree_root(w.d, catalog);
    if (root < 0) {
        reason = {no_pages::no_reference, catalog};
        return false;
    }
    walk_tree(w, root);
    if (w.too_deep) {
        if (!w.quiet)
            warn("page tree of object %ld too deep: its pages found by their /Type",
                 static_cast<long>(root));
        w.d.pages.clear();
    }
    if (!w.d.pages.empty()) {
        if (w.broken && !w.quiet)
            warn("page tree of object %ld is broken: the pages it still reaches are kept",
                 static_cast<long>(root));
        return true;
    }
    reason = {w.too_deep ? no_pages::too_deep
              : w.broken ? no_pages::broken
                         : no_pages::empty,
              root};
    return false;
}

// The catalogs and the pages of the file by their /Type, each in file
// order (a member of an object stream where its object stream stands).
struct typed_objects {
    std::vector<const objrec *> catalogs;
    std::vector<const objrec *> pages;
};

typed_objects typed_objects_of(const doc &d)
{
    typed_objects found;
    for (const objrec &rec : d.objs) {
        value type = dict_get(d, object_value(d, rec), "Type");
        if (name_is(type, "Catalog"))
            found.catalogs.push_back(&rec);
        else if (name_is(type, "Page"))
            found.pages.push_back(&rec);
    }
    auto file_order = [](const objrec *a, const objrec *b) {
        return std::pair(a->defined_at, a->member_index) <
               std::pair(b->defined_at, b->member_index);
    };
    std::sort(found.catalogs.begin(), found.catalogs.end(), file_order);
    std::sort(found.pages.begin(), found.pages.end(), file_order);
    return found;
}

// What the /Parent chains of pages found outside any tree hand down. Each
// node's share is worked out once, from its own keys and its parent's
// share, so that pages with long chains in common cost one pass over the
// chain between them.
struct parent_chains {
    const doc &d;
    // Per object number: 0 not yet met, -1 on the chain being climbed, else
    // the slot plus one of its share in `shares`.
    zero_table<int32_t> state;
    std::vector<page_inherit> shares;
};

// What the chain from the page's /Parent hands down. The climb stops where
// the chain leaves the page-tree nodes of the index, meets itself again, or
// grows past the depth a tree may have.
page_inherit inherited_from_parents(parent_chains &c, const node_keys &page_keys)
{
    struct link {
        int64_t num;
        own_attributes own;
    };
    std::vector<link> chain;
    page_inherit share;
    int64_t num = object_number(page_keys.parent);
    while (static_cast<int>(chain.size()) < max_page_tree_depth) {
        const objrec *rec = doc_find(c.d, num);
        if (!rec)
            break;
        int32_t &state = c.state[static_cast<size_t>(num)];
        if (state > 0)
            share = c.shares[static_cast<size_t>(state) - 1];
        if (state != 0)
            break;
        node_keys keys = read_node_keys(c.d, *rec);
        entry_facts f = facts_of(c.d, *rec, keys);
        if (kind_as_root(f) != tree_kind::node)
            break;
        state = -1;
        chain.push_back({num, f.own});
        num = object_number(keys.parent);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        share = inherit_from(it->num, it->own, share);
        c.shares.push_back(share);
        c.state[static_cast<size_t>(it->num)] = static_cast<int32_t>(c.shares.size());
    }
    return share;
}

// The pages of a file whose trees give none: its page objects in file
// order, each with what its /Parent chain hands down.
void pages_of_file(doc &d, const std::vector<const objrec *> &pages)
{
    parent_chains chains{d, zero_table<int32_t>(static_cast<size_t>(d.max_objnum) + 1), {}};
    for (const objrec *rec : pages) {
        node_keys keys = read_node_keys(d, *rec);
        d.pages.push_back(page_of(rec->num, own_of(d, keys), inherited_from_parents(chains, keys)));
    }
}

} // namespace

int obj_type(const doc &d, const objrec &rec)
{
    return type_of(d, dict_get(object_value(d, rec), "Type"));
}

bool load_whole_tree(doc &d)
{
    if (d.root <= 0 || !doc_find(d, d.root))
        return false;
    size_t numbers = static_cast<size_t>(d.max_objnum) + 1;
    walk w{d, zero_table<unsigned char>(numbers), zero_table<int32_t>(numbers), {}};
    w.quiet = true;
    no_pages reason;
    if (pages_of_catalog(w, d.root, reason) && !w.broken) {
        d.catalog = d.root;
        return true;
    }
    d.pages.clear();
    return false;
}

// The trailer's catalog; else the catalogs of the file, the last first;
// else object 1 when there is neither. The first of them whose tree gives a
// page is the document's; when none does, the page objects of the file are
// its pages. A document without any is refused with the reason the first
// catalog gave.
void load_pages(doc &d)
{
    size_t numbers = static_cast<size_t>(d.max_objnum) + 1;
    walk w{d, zero_table<unsigned char>(numbers), zero_table<int32_t>(numbers), {}};
    no_pages first{no_pages::no_reference, 1};
    bool tried = false;
    auto try_catalog = [&](int64_t catalog) {
        no_pages reason;
        if (pages_of_catalog(w, catalog, reason)) {
            d.catalog = catalog;
            return true;
        }
        if (!tried)
            first = reason;
        tried = true;
        return false;
    };
    // A valid file ends here, without a pass over the index.
    if (d.root != -1 && doc_find(d, d.root) && try_catalog(d.root))
        return;
    typed_objects typed = typed_objects_of(d);
    for (auto it = typed.catalogs.rbegin(); it != typed.catalogs.rend(); ++it)
        if ((*it)->num != d.root && try_catalog((*it)->num)) {
            warn("the catalog is object %ld: the trailer's /Root gives no pages",
                 static_cast<long>(d.catalog));
            return;
        }
    if (!tried && try_catalog(1)) {
        warn("the catalog is object 1: the trailer names none that gives pages");
        return;
    }
    if (!typed.pages.empty()) {
        warn("page tree lost: the %zu objects of /Type /Page taken in file order",
             typed.pages.size());
        pages_of_file(d, typed.pages);
        return;
    }
    switch (first.why) {
    case no_pages::no_reference:
        fail(error_kind::damaged, "catalog (obj %ld) has no /Pages reference",
             static_cast<long>(first.num));
    case no_pages::too_deep:
        fail(error_kind::limit, broken_tree_message, static_cast<long>(first.num));
    case no_pages::broken:
        fail(error_kind::damaged, broken_tree_message, static_cast<long>(first.num));
    case no_pages::empty:
        fail(error_kind::damaged, "document has no pages");
    }
}
