// Page tree: classifiers, page boxes and the walk into the page list.
#include "brisel_internal.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace
{

// The region's text cut at its end, so that scanners never read past it.
bytes bounded(const region &r)
{
    return r.text.first(static_cast<size_t>(std::clamp<int64_t>(r.end, 0, r.text.size())));
}

int64_t normalise_rotation(int64_t r)
{
    return (r % 360 + 360) % 360;
}

// One number of a box array at i, moving i past it; a sign or point without
// digits reads as 0.
double read_box_number(bytes t, int64_t &i)
{
    int64_t len = static_cast<int64_t>(t.size());
    bool negative = false;
    if (t[static_cast<size_t>(i)] == '+' || t[static_cast<size_t>(i)] == '-') {
        negative = t[static_cast<size_t>(i)] == '-';
        i++;
    }
    double value = 0;
    while (i < len && is_digit(t[static_cast<size_t>(i)]))
        value = value * 10 + (t[static_cast<size_t>(i++)] - '0');
    if (i < len && t[static_cast<size_t>(i)] == '.') {
        i++;
        double weight = 0.1;
        while (i < len && is_digit(t[static_cast<size_t>(i)])) {
            value += (t[static_cast<size_t>(i++)] - '0') * weight;
            weight *= 0.1;
        }
    }
    return negative ? -value : value;
}

// The box in the array that opens at i: four numbers, the last two above 0.
bool box_array_at(bytes t, int64_t i, double out[4])
{
    int64_t end = static_cast<int64_t>(t.size());
    i = skip_ws(t, i + 1);
    double box[4];
    int count = 0;
    while (count < 4 && i < end) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == ']')
            return false;
        if (c == '+' || c == '-' || c == '.' || is_digit(c))
            box[count++] = read_box_number(t, i);
        else
            i++;
        i = skip_ws(t, i);
    }
    if (count < 4 || box[2] <= 0 || box[3] <= 0)
        return false;
    std::copy(box, box + 4, out);
    return true;
}

// The text holding object num's value and the value's first byte: after
// "obj" for a file object, the start of a member's text.
bool object_value(const doc &d, int64_t num, bytes &t, int64_t &pos)
{
    const objrec *rec = doc_find(d, num);
    if (!rec)
        return false;
    if (rec->in_objstm) {
        t = {rec->text, static_cast<size_t>(rec->text_len)};
        pos = skip_ws(t, 0);
        return true;
    }
    t = doc_bytes(d).first(static_cast<size_t>(rec->endobj_pos));
    pos = rec->hdr_pos;
    parse_int_at(t, pos);
    pos = skip_ws(t, pos);
    if (pos < static_cast<int64_t>(t.size()) && is_digit(t[static_cast<size_t>(pos)]))
        parse_int_at(t, pos);
    pos = skip_ws(t, pos);
    if (!kw_at(t, pos, "obj"))
        return false;
    pos = skip_ws(t, pos + 3);
    return true;
}

// The box under the object's own key, which stands at k in t (-1: none),
// written in place or, as in "/MediaBox 9 0 R", as the array of another
// object.
bool box_at(const doc &d, bytes t, int64_t k, std::string_view key, double out[4])
{
    int64_t end = static_cast<int64_t>(t.size());
    if (k < 0)
        return false;
    int64_t i = skip_ws(t, k + 1 + static_cast<int64_t>(key.size()));
    if (i >= end)
        return false;
    if (t[static_cast<size_t>(i)] == '[')
        return box_array_at(t, i, out);
    if (!is_digit(t[static_cast<size_t>(i)]))
        return false;
    int64_t num = parse_int_at(t, i);
    i = skip_ws(t, i);
    if (i < end && is_digit(t[static_cast<size_t>(i)])) {
        parse_int_at(t, i);
        i = skip_ws(t, i);
    }
    if (i >= end || t[static_cast<size_t>(i)] != 'R' ||
        (i + 1 < end && is_alnum(t[static_cast<size_t>(i + 1)])))
        return false;
    bytes value;
    int64_t pos = 0;
    return object_value(d, num, value, pos) && pos < static_cast<int64_t>(value.size()) &&
           value[static_cast<size_t>(pos)] == '[' && box_array_at(value, pos, out);
}

// The /Rotate whose key stands at k in t when it is an integer >= 0, else -1.
int64_t rotate_at(bytes t, int64_t k)
{
    if (k < 0)
        return -1;
    int64_t i = k + 7;
    int64_t value = parse_int_at(t, i);
    return value >= 0 ? value : -1;
}

// The keys a /Pages node is read for, found in one pass over its dictionary;
// a page is read for the first page_key_count of them.
enum node_key { key_crop, key_media, key_resources, key_rotate, key_kids, node_key_count };
constexpr size_t page_key_count = key_rotate;
constexpr std::string_view node_key_names[node_key_count] = {"CropBox", "MediaBox", "Resources",
                                                             "Rotate", "Kids"};

struct node_keys {
    bytes text; // the dictionary's region, cut at its end
    int64_t at[node_key_count];
};

node_keys find_node_keys(const region &r, size_t count)
{
    node_keys keys{bounded(r), {}};
    std::fill(std::begin(keys.at), std::end(keys.at), -1);
    find_keys(keys.text, r.start, static_cast<int64_t>(keys.text.size()),
              std::span(node_key_names).first(count), std::span(keys.at).first(count));
    return keys;
}

// What the node num hands down: its own values where it has usable ones,
// else what it received.
page_inherit node_inherit(const doc &d, int64_t num, const node_keys &keys, const page_inherit &up)
{
    page_inherit mine = up;
    int64_t rotate = rotate_at(keys.text, keys.at[key_rotate]);
    if (rotate >= 0)
        mine.rotate = rotate;
    if (box_at(d, keys.text, keys.at[key_crop], "CropBox", mine.crop))
        mine.has_crop = true;
    if (box_at(d, keys.text, keys.at[key_media], "MediaBox", mine.media))
        mine.has_media = true;
    if (keys.at[key_resources] >= 0)
        mine.res_num = num;
    return mine;
}

struct walk {
    doc &d;
    std::span<unsigned char> visited;
};

void append_page(walk &w, const objrec &rec, const page_inherit &up)
{
    pageinfo pi;
    pi.num = rec.num;
    pi.rotate = normalise_rotation(up.rotate);
    fill_pageinfo(w.d, rec, up, pi);
    pagevec_push(w.d.pages, pi);
}

// Most kid numbers a node can list: a quarter of its size plus 4096.
size_t kid_capacity(const objrec &rec)
{
    if (rec.in_objstm)
        return static_cast<size_t>(rec.text_len / 4 + 4096);
    if (rec.endobj_pos > rec.hdr_pos)
        return static_cast<size_t>((rec.endobj_pos - rec.hdr_pos) / 4 + 4096);
    return 4096;
}

// Reads the node's own /Kids array into kids. 0 when there is none (or it is
// not an array), -2 for an inline dictionary, -1 when memory ran out, 1 done.
int read_kids(const node_keys &keys, size_t capacity, std::vector<int64_t> &kids)
{
    bytes t = keys.text;
    int64_t end = static_cast<int64_t>(t.size());
    int64_t k = keys.at[key_kids];
    if (k < 0)
        return 0;
    int64_t i = skip_ws(t, k + 5);
    if (i >= end || t[static_cast<size_t>(i)] != '[')
        return 0;
    i = skip_ws(t, i + 1);
    while (i < end && t[static_cast<size_t>(i)] != ']') {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '<' && i + 1 < end && t[static_cast<size_t>(i + 1)] == '<')
            return -2;
        if (!is_digit(c)) {
            i++;
            continue;
        }
        int64_t num = parse_int_at(t, i);
        if (num > 0 && kids.size() < capacity) {
            try {
                kids.push_back(num);
            } catch (const std::bad_alloc &) {
                return -1;
            }
        }
        i = skip_ws(t, i);
        if (i < end && is_digit(t[static_cast<size_t>(i)])) {
            parse_int_at(t, i);
            i = skip_ws(t, i);
        }
        if (i < end && t[static_cast<size_t>(i)] == 'R')
            i = skip_ws(t, i + 1);
    }
    return 1;
}

int64_t resolve_node(walk &w, int64_t num, const page_inherit &up, int depth)
{
    bytes file = doc_bytes(w.d);
    const objrec *rec = doc_find(w.d, num);
    if (!rec)
        return -1;
    int type = obj_type(file, *rec);
    if (type == 1) {
        append_page(w, *rec, up);
        return 1;
    }
    if (type != 2)
        return -1;
    if (num >= 0 && num < static_cast<int64_t>(w.visited.size())) {
        if (w.visited[static_cast<size_t>(num)])
            return -1;
        w.visited[static_cast<size_t>(num)] = 1;
    }
    // A real tree is a few levels deep; a deeper one is refused rather than
    // allowed to exhaust the stack.
    if (depth > max_page_tree_depth)
        return -1;
    region r;
    if (!dict_region(file, *rec, r))
        return 0;
    node_keys keys = find_node_keys(r, node_key_count);
    std::vector<int64_t> kids;
    int got = read_kids(keys, kid_capacity(*rec), kids);
    if (got <= 0)
        return got;
    if (kids.empty())
        return 0;
    page_inherit mine = node_inherit(w.d, rec->num, keys, up);
    // A page listed again by this node is the same page again: its entry is
    // copied rather than read anew, so that a page listed very often costs
    // no more than one reading of its dictionary.
    std::unordered_map<int64_t, size_t> listed;
    for (int64_t kid : kids) {
        if (auto it = listed.find(kid); it != listed.end()) {
            pageinfo again = w.d.pages[it->second];
            pagevec_push(w.d.pages, again);
            continue;
        }
        const objrec *kid_rec = doc_find(w.d, kid);
        if (!kid_rec)
            return -1;
        int kid_type = obj_type(file, *kid_rec);
        if (kid_type == 1) {
            size_t before = w.d.pages.size();
            append_page(w, *kid_rec, mine);
            if (w.d.pages.size() > before)
                listed.emplace(kid, before);
        } else if (kid_type != 2 || resolve_node(w, kid, mine, depth + 1) < 0) {
            return -1;
        }
    }
    return static_cast<int64_t>(w.d.pages.size());
}

} // namespace

int obj_type(bytes file, const objrec &rec)
{
    region r;
    if (!dict_region(file, rec, r))
        return 0;
    bytes t = bounded(r);
    int64_t end = static_cast<int64_t>(t.size());
    for (int64_t k = find_name_top(t, r.start, end, "Type"); k >= 0;
         k = find_name_top(t, k + 1, end, "Type")) {
        int64_t q = skip_ws(t, k + 5);
        if (q + 5 > end ||
            std::string_view(reinterpret_cast<const char *>(t.data() + q), 5) != "/Page")
            continue;
        if (q + 5 == end || !is_alnum(t[static_cast<size_t>(q + 5)]))
            return 1;
        if (t[static_cast<size_t>(q + 5)] != 's')
            return 0;
        return q + 6 == end || !is_alnum(t[static_cast<size_t>(q + 6)]) ? 2 : 0;
    }
    return 0;
}

int64_t obj_rotate_own(bytes file, const objrec &rec)
{
    region r;
    if (!dict_region(file, rec, r))
        return -1;
    bytes t = bounded(r);
    return rotate_at(t, find_key(t, r.start, static_cast<int64_t>(t.size()), "Rotate"));
}

void fill_pageinfo(const doc &d, const objrec &rec, const page_inherit &up, pageinfo &pi)
{
    static constexpr double default_box[4] = {0, 0, 595, 842};
    region r;
    node_keys keys{};
    std::fill(std::begin(keys.at), std::end(keys.at), -1);
    if (dict_region(doc_bytes(d), rec, r))
        keys = find_node_keys(r, page_key_count);
    pi.res_num = keys.at[key_resources] >= 0 ? rec.num : up.res_num;
    if (box_at(d, keys.text, keys.at[key_crop], "CropBox", pi.box))
        return;
    if (up.has_crop) {
        std::copy(up.crop, up.crop + 4, pi.box);
        return;
    }
    if (box_at(d, keys.text, keys.at[key_media], "MediaBox", pi.box))
        return;
    if (up.has_media) {
        std::copy(up.media, up.media + 4, pi.box);
        return;
    }
    std::copy(default_box, default_box + 4, pi.box);
}

int64_t resolve_pages(doc &d, int64_t num, std::span<unsigned char> visited)
{
    walk w{d, visited};
    return resolve_node(w, num, page_inherit{}, 1);
}
