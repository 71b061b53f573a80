// SPDX-License-Identifier: Apache-2.0
// The document outline.
#include "outline.h"

#include "docinfo.h"
#include "hard_limits.h"
#include "links.h"

#include <cmath>

namespace
{

// Fills in what the item's own dictionary gives; read_outline sets its parent and siblings, and
// count_outline its count. A /Count, /C or /F of the wrong kind leaves the item closed, without a
// color or in plain style.
outline_item read_item(const destination_lookup &l, const objrec &rec, const value &dict)
{
    const doc &d = *l.d;
    static constexpr std::string_view keys[] = {"Title", "Count", "C", "F"};
    value found[std::size(keys)];
    dict_get_all(dict, keys, found);
    outline_item item;
    string_key strings = string_key_of(d, rec);
    // The title is resolved with its own copy of the key, so that strings is still the key of the
    // item's object when target_of reads the destination below.
    string_key title_strings = strings;
    value title = resolve(d, found[0], title_strings);
    item.title = plain_string(title, title_strings);
    value count = resolve(d, found[1]);
    item.open = count.kind == value_kind::number && count.num > 0;
    int n = 0;
    // Stops after three numbers, so that a longer array cannot write past color, and at the first
    // component that is not a finite number. An array of two numbers leaves n at 2 and the item
    // without a color.
    array_each(resolve(d, found[2]), [&](const value &c) {
        if (c.kind != value_kind::number || !std::isfinite(number_of(c)))
            return false;
        item.color[n++] = number_of(c);
        return n < 3;
    });
    item.has_color = n == 3;
    value style = resolve(d, found[3]);
    if (style.kind == value_kind::number)
        item.style = style.num;
    item.target = target_of(l, dict, strings);
    return item;
}

// The object of the reference v, unless it is missing or was read already.
const objrec *unvisited(const doc &d, const value &v, zero_table<unsigned char> &visited)
{
    // Only a reference whose number is an index of visited gets past here; a dictionary given
    // directly has no number to mark, so it ends the chain.
    if (v.kind != value_kind::ref || v.num <= 0 || v.num >= static_cast<int64_t>(visited.size()))
        return nullptr;
    const objrec *rec = doc_find(d, v.num);
    if (!rec || visited[static_cast<size_t>(v.num)])
        return nullptr;
    // Marked as soon as it is handed out: this is what ends a /First or /Next loop, and an item
    // reached by two ways stays where it was met first.
    visited[static_cast<size_t>(v.num)] = 1;
    return rec;
}

// The /Count of each item and of the root, from the tree as read.
void count_outline(outline &o)
{
    // Items come before their children: from the end, each item's children
    // are counted before it.
    std::vector<int64_t> shown_below(o.items.size(), 0);
    // What a child adds to the level above: itself, and what is shown below it if it is open. Say
    // A is open with children B and C, and C is closed with one child D: C gets -1, A gets 1 + 1 =
    // 2, and a root holding only A gets 3.
    auto shown = [&](int32_t child) {
        const outline_item &c = o.items[static_cast<size_t>(child)];
        return 1 + (c.open ? shown_below[static_cast<size_t>(child)] : 0);
    };
    for (size_t i = o.items.size(); i-- > 0;) {
        outline_item &item = o.items[i];
        for (int32_t child : item.children)
            shown_below[i] += shown(child);
        item.count = item.open ? shown_below[i] : -shown_below[i];
    }
    o.count = 0;
    for (int32_t child : o.top)
        o.count += shown(child);
}

} // namespace

outline read_outline(const destination_lookup &l)
{
    const doc &d = *l.d;
    outline o;
    int64_t catalog_num = document_catalog(d);
    const objrec *catalog = catalog_num > 0 ? doc_find(d, catalog_num) : nullptr;
    if (!catalog)
        return o;
    value catalog_dict = object_value(d, *catalog);
    value mode = dict_get(d, catalog_dict, "PageMode");
    // Read before the outline is looked for, so that page_mode is returned even when there are no
    // items.
    if (mode.kind == value_kind::name)
        o.page_mode = name_text(mode);

    zero_table<unsigned char> visited(static_cast<size_t>(d.max_objnum) + 1);
    value root_ref = dict_get(catalog_dict, "Outlines");
    // The root is marked as visited too, so an item that leads back to it ends its chain.
    const objrec *root = unvisited(d, root_ref, visited);
    if (!root)
        return o;
    // The sibling chains still open, innermost last: the next item of each
    // and the parent they share.
    struct chain {
        value next;
        int32_t parent;
        int depth;
    };
    // The walk keeps its own stack instead of recursing. Each round either drops the innermost
    // chain or reads one item, and the children's chain goes on top, so an item's whole subtree is
    // read before its next sibling.
    std::vector<chain> chains{{dict_get(object_value(d, *root), "First"), -1, 1}};
    while (!chains.empty() && static_cast<int64_t>(o.items.size()) < max_outline_items) {
        // This reference holds only until the push at the end of the round, which may move the
        // chains.
        chain &c = chains.back();
        const objrec *rec = unvisited(d, c.next, visited);
        if (!rec) {
            chains.pop_back();
            continue;
        }
        value dict = object_value(d, *rec);
        // The chain is moved on before the children are pushed, so that it resumes at the next
        // sibling once they are done.
        c.next = dict_get(dict, "Next");
        int32_t parent = c.parent;
        int depth = c.depth;
        auto index = static_cast<int32_t>(o.items.size());
        o.items.push_back(read_item(l, *rec, dict));
        o.items.back().parent = parent;
        // Taken after the push_back above, since that may move the items and the children vectors
        // inside them.
        std::vector<int32_t> &siblings =
            parent < 0 ? o.top : o.items[static_cast<size_t>(parent)].children;
        if (!siblings.empty()) {
            o.items.back().prev = siblings.back();
            o.items[static_cast<size_t>(siblings.back())].next = index;
        }
        siblings.push_back(index);
        // At the deepest level allowed the children are left out, while the siblings are still
        // read.
        if (depth < max_outline_depth)
            chains.push_back({dict_get(dict, "First"), index, depth + 1});
    }
    // Counted only now, so that the counts cover just the items kept, not those cut by a limit or
    // a loop.
    count_outline(o);
    return o;
}

void write_outline(const doc &d, const sheet_layout &layout, const carry_map &map,
                   const std::unordered_map<int64_t, int64_t> &first, const outline &tree,
                   int64_t root, packed_objects &packed)
{
    // Items are numbered by their index: with root 50, item 0 is object 51. The caller must keep
    // the numbers from root to root plus the number of items free for the outline.
    auto item_num = [&](int32_t i) { return root + 1 + i; };
    auto ref = [](int64_t n) { return std::to_string(n) + " 0 R"; };
    auto ends = [&](const std::vector<int32_t> &children) {
        return children.empty() ? std::string()
                                : " /First " + ref(item_num(children.front())) + " /Last " +
                                      ref(item_num(children.back()));
    };
    packed.add(root, {"<< /Type /Outlines", ends(tree.top),
                      tree.count ? " /Count " + std::to_string(tree.count) : "", " >>"});
    for (size_t i = 0; i < tree.items.size(); i++) {
        const outline_item &item = tree.items[i];
        std::string links;
        if (item.prev >= 0)
            links += " /Prev " + ref(item_num(item.prev));
        if (item.next >= 0)
            links += " /Next " + ref(item_num(item.next));
        std::string looks;
        // An item without children has count 0 and gets no /Count.
        if (item.count != 0)
            looks += " /Count " + std::to_string(item.count);
        if (item.has_color)
            looks += " /C [" + fmt_num(item.color[0]) + " " + fmt_num(item.color[1]) + " " +
                     fmt_num(item.color[2]) + "]";
        if (item.style != 0)
            looks += " /F " + std::to_string(item.style);
        std::string entry;
        append_target_entry(entry, d, layout, map, first, item.target);
        packed.add(item_num(static_cast<int32_t>(i)),
                   {"<< /Title ", literal_string(text_string_1x(item.title)), " /Parent ",
                    ref(item.parent < 0 ? root : item_num(item.parent)), links, ends(item.children),
                    looks, entry, " >>"});
    }
}
