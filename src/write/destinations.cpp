// SPDX-License-Identifier: Apache-2.0
// Destinations, explicit and named, the actions of links and outline
// items, and the links of a page.
#include "destinations.h"

#include "docinfo.h"
#include "hard_limits.h"

#include <cmath>
#include <unordered_set>

namespace
{

// The name tree's pairs into names, the first definition of a key winning;
// its nodes are read in order without recursion, each object once, down
// to max_name_tree_depth.
void read_name_tree(const doc &d, const value &root, const string_key &root_strings,
                    std::unordered_map<std::string, value> &names)
{
    struct node {
        value dict;
        string_key strings;
        int depth;
    };
    std::vector<node> stack{{root, root_strings, 1}};
    std::unordered_set<int64_t> visited;
    while (!stack.empty()) {
        node n = stack.back();
        stack.pop_back();
        string_key strings = n.strings;
        value pairs = resolve(d, dict_get(n.dict, "Names"), strings);
        value key;
        array_each(pairs, [&](const value &item) {
            if (key.kind == value_kind::none) {
                key = item;
                return true;
            }
            string_key key_strings = strings;
            value k = resolve(d, key, key_strings);
            if (k.kind == value_kind::string || k.kind == value_kind::hex_string)
                names.try_emplace(plain_string(k, key_strings), item);
            key = value{};
            return true;
        });
        if (n.depth >= max_name_tree_depth)
            continue;
        strings = n.strings;
        value kids = resolve(d, dict_get(n.dict, "Kids"), strings);
        std::vector<node> below;
        array_each(kids, [&](const value &kid) {
            if (kid.kind == value_kind::ref && !visited.insert(kid.num).second)
                return true;
            string_key kid_strings = strings;
            value dict = resolve(d, kid, kid_strings);
            if (dict.kind == value_kind::dict)
                below.push_back({dict, kid_strings, n.depth + 1});
            return true;
        });
        // The first kid on top, so that the tree is read in its order.
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
}

view_kind view_of(const value &v)
{
    static constexpr std::pair<std::string_view, view_kind> kinds[] = {
        {"XYZ", view_kind::xyz},      {"Fit", view_kind::fit},     {"FitH", view_kind::fit_h},
        {"FitV", view_kind::fit_v},   {"FitR", view_kind::fit_r},  {"FitB", view_kind::fit_b},
        {"FitBH", view_kind::fit_bh}, {"FitBV", view_kind::fit_bv}};
    for (auto [name, kind] : kinds)
        if (name_is(v, name))
            return kind;
    return view_kind::unknown;
}

int args_of(view_kind view)
{
    switch (view) {
    case view_kind::xyz:
        return 3;
    case view_kind::fit_r:
        return 4;
    case view_kind::fit_h:
    case view_kind::fit_v:
    case view_kind::fit_bh:
    case view_kind::fit_bv:
        return 1;
    default:
        return 0;
    }
}

// An explicit destination: [page view args...].
destination explicit_destination(const destination_lookup &l, const value &array)
{
    destination out;
    int item_at = 0;
    array_each(array, [&](const value &item) {
        int at = item_at++;
        if (at == 0) {
            if (item.kind == value_kind::ref) {
                auto it = l.page_index.find(item.num);
                out.page = it == l.page_index.end() ? -1 : it->second;
            } else if (is_integer_value(item) && item.num >= 0 &&
                       item.num < static_cast<int64_t>(l.d->pages.size())) {
                out.page = item.num;
            }
            return true;
        }
        if (at == 1) {
            out.view = view_of(resolve(*l.d, item));
            return args_of(out.view) > 0;
        }
        value number = resolve(*l.d, item);
        if (number.kind == value_kind::number && std::isfinite(number_of(number))) {
            out.args[at - 2] = number_of(number);
            out.given[at - 2] = true;
        }
        return at - 1 < args_of(out.view);
    });
    return out;
}

// The destination that a name or a string names, strings decrypted by
// strings: a name belongs to /Dests and a string to the tree, but writers
// mix them up, as viewers allow.
destination named_destination(const destination_lookup &l, const value &named,
                              const string_key &strings)
{
    bool is_name = named.kind == value_kind::name;
    std::string key = is_name ? name_text(named) : plain_string(named, strings);
    auto &first = is_name ? l.dict_names : l.tree_names;
    auto &second = is_name ? l.tree_names : l.dict_names;
    auto it = first.find(key);
    if (it == first.end() && (it = second.find(key)) == second.end())
        return {};
    const unsigned char *at = it->second.text.data() + it->second.start;
    if (auto known = l.resolved.find(at); known != l.resolved.end())
        return known->second;
    value found = resolve(*l.d, it->second);
    if (found.kind == value_kind::dict)
        found = dict_get(*l.d, found, "D");
    destination out =
        found.kind == value_kind::array ? explicit_destination(l, found) : destination{};
    l.resolved.emplace(at, out);
    return out;
}

// The action's kind by its /S: GoTo (internal), URI, Launch, GoToR; none
// for the others.
target_kind action_kind(const doc &d, const value &s)
{
    value name = resolve(d, s);
    if (name_is(name, "GoTo"))
        return target_kind::internal;
    if (name_is(name, "URI"))
        return target_kind::uri;
    if (name_is(name, "Launch"))
        return target_kind::launch;
    if (name_is(name, "GoToR"))
        return target_kind::remote;
    return target_kind::none;
}

// The page a Named action's /N leads to from the page of index from (-1
// where it stands on no page: an outline item): NextPage and PrevPage the
// pages after and before that one in the document, FirstPage and LastPage
// its ends; -1 for another name or a page beyond the ends.
int64_t named_page(const doc &d, const value &n, int64_t from)
{
    int64_t count = static_cast<int64_t>(d.pages.size());
    int64_t page = -1;
    value name = resolve(d, n);
    if (name_is(name, "FirstPage"))
        page = 0;
    else if (name_is(name, "LastPage"))
        page = count - 1;
    else if (from >= 0 && name_is(name, "NextPage"))
        page = from + 1;
    else if (from >= 0 && name_is(name, "PrevPage"))
        page = from - 1;
    return page >= 0 && page < count ? page : -1;
}

// Where a dictionary with the /Dest dest and the /A a leads, from the page
// of index from.
link_target target_from(const destination_lookup &l, const value &dest, const value &a,
                        const string_key &strings, int64_t from)
{
    const doc &d = *l.d;
    link_target out;
    if (dest.kind != value_kind::none) {
        out.dest = destination_of(l, dest, strings);
        if (out.dest.page >= 0) {
            out.kind = target_kind::internal;
            return out;
        }
    }
    string_key held = strings;
    value action = resolve(d, a, held);
    static constexpr std::string_view keys[] = {"S", "D", "N"};
    value found[std::size(keys)];
    dict_get_all(action, keys, found);
    if (name_is(resolve(d, found[0]), "Named")) {
        // The whole page, as viewers show it when they turn to it.
        out.dest.page = named_page(d, found[2], from);
        out.dest.view = view_kind::fit;
        out.kind = out.dest.page >= 0 ? target_kind::internal : target_kind::none;
        return out;
    }
    target_kind kind = action_kind(d, found[0]);
    if (kind == target_kind::internal) {
        out.dest = destination_of(l, found[1], held);
        out.kind = out.dest.page >= 0 ? target_kind::internal : target_kind::none;
        return out;
    }
    if (kind != target_kind::none) {
        out.kind = kind;
        out.action = action;
        out.action_num = a.kind == value_kind::ref ? a.num : -1;
        out.strings = held;
    }
    return out;
}

} // namespace

destination_lookup make_destination_lookup(const doc &d)
{
    destination_lookup l;
    l.d = &d;
    for (size_t i = d.pages.size(); i-- > 0;)
        l.page_index[d.pages[i].num] = static_cast<int64_t>(i);
    int64_t catalog_num = document_catalog(d);
    const objrec *catalog = catalog_num > 0 ? doc_find(d, catalog_num) : nullptr;
    if (!catalog)
        return l;
    value dict = object_value(d, *catalog);
    string_key strings = string_key_of(d, *catalog);
    value names = resolve(d, dict_get(dict, "Names"), strings);
    value tree = resolve(d, dict_get(names, "Dests"), strings);
    if (tree.kind == value_kind::dict)
        read_name_tree(d, tree, strings, l.tree_names);
    value dests = dict_get(d, dict, "Dests");
    dict_each(dests, [&](const token &key, const value &v) {
        l.dict_names.try_emplace(name_text(dests.text, key), v);
        return true;
    });
    return l;
}

destination destination_of(const destination_lookup &l, const value &v, const string_key &strings)
{
    const doc &d = *l.d;
    string_key held = strings;
    value named = resolve(d, v, held);
    if (named.kind == value_kind::name || named.kind == value_kind::string ||
        named.kind == value_kind::hex_string) {
        // Names are never encrypted; strings are when the document is.
        std::string_view written = text_of(named);
        bool plain = named.kind == value_kind::name || !held.handler;
        if (plain)
            if (auto known = l.by_written.find(written); known != l.by_written.end())
                return known->second;
        destination out = named_destination(l, named, held);
        if (plain)
            l.by_written.emplace(written, out);
        return out;
    }
    if (named.kind != value_kind::array)
        return {};
    return explicit_destination(l, named);
}

link_target target_of(const destination_lookup &l, const value &dict, const string_key &strings)
{
    static constexpr std::string_view keys[] = {"Dest", "A"};
    value found[std::size(keys)];
    dict_get_all(dict, keys, found);
    return target_from(l, found[0], found[1], strings, -1);
}

bool link_of(const destination_lookup &l, const annotation &a, page_link &out, int64_t page)
{
    if (a.subtype != "Link" || !a.has_rect)
        return false;
    out.area = a.area;
    out.quad_points.clear();
    bool whole = true;
    array_each(resolve(*l.d, a.quad_points), [&](const value &item) {
        whole = item.kind == value_kind::number && std::isfinite(number_of(item));
        if (whole)
            out.quad_points.push_back(number_of(item));
        return whole;
    });
    if (!whole || out.quad_points.size() % 8 != 0)
        out.quad_points.clear();
    out.target = target_from(l, a.dest, a.action, a.strings, page);
    return true;
}
