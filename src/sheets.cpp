// N-up output, the sheets: the objects carried over from the input and
// renumbered, page forms made from source pages, sheet pages and their
// content streams.
#include "brisel_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace
{

// Part of a name, keyword or number token.
bool is_regular(unsigned char c)
{
    return !is_pdf_ws(c) && !is_delimiter(c);
}

// End of the run of regular bytes that starts at i.
int64_t regular_end(bytes t, int64_t i)
{
    while (i < size_of(t) && is_regular(t[static_cast<size_t>(i)]))
        i++;
    return i;
}

// End of the digit run at i, its value (saturated far above any object
// number) in value.
int64_t digits_end(bytes t, int64_t i, int64_t &value)
{
    value = 0;
    while (i < size_of(t) && is_digit(t[static_cast<size_t>(i)])) {
        int digit = t[static_cast<size_t>(i)] - '0';
        value = value < (INT64_MAX - 9) / 10 ? value * 10 + digit : INT64_MAX;
        i++;
    }
    return i;
}

// True when the byte at i ends a token: the end of the text, white space or
// a delimiter.
bool token_ends(bytes t, int64_t i)
{
    return i >= size_of(t) || !is_regular(t[static_cast<size_t>(i)]);
}

// Position after the literal string that opens at i, or the end of the text.
int64_t literal_end(bytes t, int64_t i)
{
    int depth = 0;
    for (; i < size_of(t); i++) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '\\')
            i++;
        else if (c == '(')
            depth++;
        else if (c == ')' && --depth == 0)
            return i + 1;
    }
    return size_of(t);
}

// When the number token that ends at e begins an indirect reference (number,
// generation, R, with any white space between; the generation may be left
// out, as some writers do), the end of the reference; else -1.
int64_t reference_end(bytes t, int64_t e)
{
    int64_t len = size_of(t);
    int64_t q = skip_ws(t, e);
    if (q < len && is_digit(t[static_cast<size_t>(q)])) {
        int64_t generation;
        int64_t g = digits_end(t, q, generation);
        if (!token_ends(t, g) && t[static_cast<size_t>(g)] != 'R')
            return -1;
        q = skip_ws(t, g);
    }
    if (q < len && t[static_cast<size_t>(q)] == 'R' && token_ends(t, q + 1))
        return q + 1;
    return -1;
}

} // namespace

bool next_ref(bytes t, int64_t &pos, ref_span &ref)
{
    int64_t len = size_of(t);
    int64_t i = pos < 0 ? 0 : pos;
    while (i < len) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (is_pdf_ws(c)) {
            i++;
        } else if (c == '%') {
            while (i < len && t[static_cast<size_t>(i)] != '\r' &&
                   t[static_cast<size_t>(i)] != '\n')
                i++;
        } else if (c == '(') {
            i = literal_end(t, i);
        } else if (c == '<' && i + 1 < len && t[static_cast<size_t>(i + 1)] == '<') {
            i += 2;
        } else if (c == '<') {
            while (i < len && t[static_cast<size_t>(i)] != '>')
                i++;
            i++;
        } else if (c == '/') {
            i = regular_end(t, i + 1);
        } else if (is_delimiter(c)) {
            i++;
        } else if (!is_digit(c)) {
            i = regular_end(t, i);
        } else {
            int64_t num;
            int64_t e = digits_end(t, i, num);
            int64_t end = -1;
            if (e < len && t[static_cast<size_t>(e)] == 'R')
                end = token_ends(t, e + 1) ? e + 1 : -1;
            else if (token_ends(t, e))
                end = reference_end(t, e);
            // Object 0 is never an object: "0 R" after a name or keyword is
            // no reference.
            if (end >= 0 && num > 0) {
                ref = {i, end, num};
                pos = end;
                return true;
            }
            // A number that is no reference, or a token that only starts
            // with digits.
            i = token_ends(t, e) ? e : regular_end(t, e);
        }
    }
    pos = len;
    return false;
}

// ---------------------------------------------------------------------------
// Carried objects

int64_t carried_num(const carry_map &map, int64_t old_num)
{
    auto it = map.slot.find(old_num);
    return it == map.slot.end() ? -1 : map.first_num + static_cast<int64_t>(it->second);
}

namespace
{

void carry_refs_in(bytes text, carry_map &map)
{
    int64_t pos = 0;
    ref_span ref;
    while (next_ref(text, pos, ref))
        if (map.slot.emplace(ref.num, map.old_num.size()).second)
            map.old_num.push_back(ref.num);
}

// The name that the /Type at the top level of the entry's dictionary gives,
// without its slash; empty when there is none.
std::string_view type_of(bytes file, const objrec &rec)
{
    region r;
    if (!dict_region(file, rec, r))
        return {};
    bytes t = r.text.first(static_cast<size_t>(std::min(r.end, size_of(r.text))));
    int64_t key = find_key(t, r.start, r.end, "Type");
    if (key < 0)
        return {};
    int64_t v = skip_ws(t, key + 5);
    if (v >= size_of(t) || t[static_cast<size_t>(v)] != '/')
        return {};
    int64_t end = regular_end(t, v + 1);
    return {reinterpret_cast<const char *>(t.data() + v + 1), static_cast<size_t>(end - v - 1)};
}

// Objects that belong to the input's own structure: never copied, so that
// a carried object cannot pull in the input's pages.
bool is_structural(bytes file, const objrec &rec)
{
    std::string_view type = type_of(file, rec);
    return type == "Page" || type == "Pages" || type == "Catalog";
}

// The text of the input object that is copied: a member's text, a stream's
// dictionary (with the white space before "stream"), or the body between
// the object's header and "endobj". False when there is none to copy.
// Where the body that starts at `from` ends: at its "endobj", or at the
// header of a later object standing before it. An object without an
// "endobj" of its own reaches to a later object's; copied whole, a run of
// such objects would hold the rest of the file each.
int64_t own_end(bytes file, int64_t from, int64_t endobj)
{
    for (int64_t k = find_kw(file.first(static_cast<size_t>(endobj)), from, "obj"); k >= 0;
         k = find_kw(file.first(static_cast<size_t>(endobj)), k + 3, "obj")) {
        // "N G obj": the number and generation before the keyword.
        int64_t i = k - 1;
        int digit_runs = 0;
        for (; digit_runs < 2; digit_runs++) {
            while (i >= from && is_pdf_ws(file[static_cast<size_t>(i)]))
                i--;
            if (i < from || !is_digit(file[static_cast<size_t>(i)]))
                break;
            while (i >= from && is_digit(file[static_cast<size_t>(i)]))
                i--;
        }
        if (digit_runs == 2)
            return i + 1;
    }
    return endobj;
}

bool carried_text(bytes file, const objrec &rec, bytes &text)
{
    if (rec.in_objstm) {
        if (!rec.text || rec.text_len <= 0)
            return false;
        text = {rec.text, static_cast<size_t>(rec.text_len)};
        return true;
    }
    int64_t len = size_of(file);
    if (rec.has_stream) {
        if (rec.dict_pos < 0 || rec.stream_kw_pos <= rec.dict_pos || rec.stream_kw_pos > len ||
            rec.data_pos < 0 || rec.data_end < rec.data_pos || rec.data_end > len)
            return false;
        text = file.subspan(static_cast<size_t>(rec.dict_pos),
                            static_cast<size_t>(rec.stream_kw_pos - rec.dict_pos));
        return true;
    }
    if (rec.hdr_pos < 0 || rec.hdr_pos >= len || rec.endobj_pos <= 0 || rec.endobj_pos > len)
        return false;
    int64_t i = rec.hdr_pos;
    int64_t value;
    i = skip_ws(file, digits_end(file, i, value));
    if (i < len && is_digit(file[static_cast<size_t>(i)]))
        i = skip_ws(file, digits_end(file, i, value));
    if (kw_at(file, i, "obj"))
        i = skip_ws(file, i + 3);
    int64_t body = own_end(file, i, rec.endobj_pos) - i;
    if (body < 1 || body > 268435455)
        return false;
    text = file.subspan(static_cast<size_t>(i), static_cast<size_t>(body));
    return true;
}

// The value of /OCProperties in the catalog's dictionary: a dictionary or a
// reference; empty when there is none.
std::string oc_properties(const doc &d)
{
    bytes file = doc_bytes(d);
    const objrec *catalog = d.root > 0 ? doc_find(d, d.root) : nullptr;
    if (!catalog || type_of(file, *catalog) != "Catalog") {
        catalog = nullptr;
        for (const objrec &rec : d.objs)
            if (type_of(file, rec) == "Catalog") {
                catalog = &rec;
                break;
            }
    }
    region r;
    if (!catalog || !dict_region(file, *catalog, r))
        return {};
    bytes t = r.text.first(static_cast<size_t>(std::min(r.end, size_of(r.text))));
    int64_t key = find_key(t, r.start, r.end, "OCProperties");
    if (key < 0)
        return {};
    int64_t v = skip_ws(t, key + 13);
    if (v + 1 < size_of(t) && t[static_cast<size_t>(v)] == '<')
        return dict_text_at(t, v);
    int64_t pos = v;
    ref_span ref;
    if (next_ref(t, pos, ref) && ref.start == v)
        return std::string(reinterpret_cast<const char *>(t.data() + ref.start),
                           static_cast<size_t>(ref.end - ref.start));
    return {};
}

// The stream dictionary with its references rewritten and a direct /Length
// of data_len in place of the input's value (or added when it has none).
std::string carried_stream_dict(bytes dict, int64_t data_len, const carry_map &map)
{
    std::string text = rewrite_refs(dict, map);
    bytes t = as_bytes(text);
    std::string length = std::to_string(data_len);
    int64_t key = find_key(t, 0, size_of(t), "Length");
    if (key < 0)
        return text.insert(2, " /Length " + length);
    int64_t v = skip_ws(t, key + 7);
    int64_t end = v;
    if (v < size_of(t) && is_digit(t[static_cast<size_t>(v)])) {
        int64_t value;
        end = digits_end(t, v, value);
        int64_t ref_end = reference_end(t, end);
        if (ref_end >= 0)
            end = ref_end;
    } else if (v < size_of(t) && t[static_cast<size_t>(v)] == '[') {
        while (end < size_of(t) && t[static_cast<size_t>(end)] != ']')
            end++;
        end = std::min(end + 1, size_of(t));
    } else if (v < size_of(t) && t[static_cast<size_t>(v)] == '/') {
        end = regular_end(t, v + 1);
    } else {
        end = regular_end(t, v);
    }
    return text.replace(static_cast<size_t>(v), static_cast<size_t>(end - v),
                        (v == key + 7 ? " " : "") + length);
}

bool put_null(buf &image, int64_t num)
{
    return buf_put(image, {std::to_string(num), " 0 obj\nnull\nendobj\n"});
}

} // namespace

std::string rewrite_refs(bytes text, const carry_map &map)
{
    std::string out;
    out.reserve(text.size() + 16);
    int64_t pos = 0;
    int64_t copied = 0;
    ref_span ref;
    while (next_ref(text, pos, ref)) {
        int64_t num = carried_num(map, ref.num);
        if (num < 0)
            continue;
        out.append(reinterpret_cast<const char *>(text.data() + copied),
                   static_cast<size_t>(ref.start - copied));
        out += std::to_string(num);
        out += " 0 R";
        copied = ref.end;
    }
    out.append(reinterpret_cast<const char *>(text.data() + copied),
               text.size() - static_cast<size_t>(copied));
    return out;
}

std::string page_resources_dict(const doc &d, const pageinfo &page)
{
    const objrec *holder = page.res_num > 0 ? doc_find(d, page.res_num) : nullptr;
    region r;
    if (!holder || !dict_region(doc_bytes(d), *holder, r))
        return {};
    bytes t = r.text.first(static_cast<size_t>(std::min(r.end, size_of(r.text))));
    int64_t key = find_key(t, r.start, r.end, "Resources");
    if (key < 0)
        return {};
    int64_t v = skip_ws(t, key + 10);
    if (v >= size_of(t))
        return {};
    if (t[static_cast<size_t>(v)] == '<')
        return dict_text_at(t, v);
    if (!is_digit(t[static_cast<size_t>(v)]))
        return {};
    int64_t num = parse_int_at(t, v);
    const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
    if (!rec)
        return {};
    if (rec->in_objstm) {
        bytes member{rec->text, static_cast<size_t>(rec->text_len)};
        for (int64_t i = 0; i < size_of(member); i++)
            if (member[static_cast<size_t>(i)] == '<')
                return dict_text_at(member, i);
        return {};
    }
    region own;
    if (!dict_region(doc_bytes(d), *rec, own))
        return {};
    return dict_text_at(own.text.first(static_cast<size_t>(own.end)), own.start);
}

void collect_refs(const doc &d, carry_map &map)
{
    // Pages that share their resources (a page listed many times) are read
    // once.
    std::unordered_set<int64_t> holders;
    for (const pageinfo &page : d.pages)
        if (holders.insert(page.res_num).second)
            carry_refs_in(as_bytes(page_resources_dict(d, page)), map);
    map.oc_properties = oc_properties(d);
    carry_refs_in(as_bytes(map.oc_properties), map);
    // Everything the carried objects refer to is carried too, in the order
    // first met; the list grows while it is walked.
    bytes file = doc_bytes(d);
    for (size_t i = 0; i < map.old_num.size(); i++) {
        const objrec *rec = doc_find(d, map.old_num[i]);
        bytes text;
        if (rec && !is_structural(file, *rec) && carried_text(file, *rec, text))
            carry_refs_in(text, map);
    }
}

int write_carried_objects(const doc &d, const carry_map &map, buf &image,
                          std::vector<int64_t> &offsets)
{
    bytes file = doc_bytes(d);
    for (size_t i = 0; i < map.old_num.size(); i++) {
        int64_t num = map.first_num + static_cast<int64_t>(i);
        offsets[static_cast<size_t>(num)] = static_cast<int64_t>(image.len);
        const objrec *rec = doc_find(d, map.old_num[i]);
        bytes text;
        if (!rec || is_structural(file, *rec) || !carried_text(file, *rec, text)) {
            if (!put_null(image, num))
                return 0;
            continue;
        }
        std::string header = std::to_string(num) + " 0 obj\n";
        bool ok;
        if (rec->in_objstm) {
            ok = buf_put(image, {header, rewrite_refs(text, map), "\nendobj\n"});
        } else if (rec->has_stream) {
            bytes data = file.subspan(static_cast<size_t>(rec->data_pos),
                                      static_cast<size_t>(rec->data_end - rec->data_pos));
            ok = buf_put(image, {header,
                                 carried_stream_dict(text, size_of(data), map),
                                 "stream\n",
                                 {reinterpret_cast<const char *>(data.data()), data.size()},
                                 "\nendstream\nendobj\n"});
        } else {
            std::string body = rewrite_refs(text, map);
            bool ends_line = is_pdf_ws(static_cast<unsigned char>(body.back()));
            ok = buf_put(image, {header, body, ends_line ? "" : "\n", "endobj\n"});
        }
        if (!ok)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Page forms

namespace
{

bytes region_bytes(const region &r)
{
    return r.text.first(static_cast<size_t>(std::clamp<int64_t>(r.end, 0, size_of(r.text))));
}

// A stream object's dictionary and data; false when it is no stream or its
// data is empty.
bool stream_parts(bytes file, const objrec &rec, bytes &dict, bytes &data)
{
    if (!rec.has_stream || rec.in_objstm || !carried_text(file, rec, dict))
        return false;
    data = file.subspan(static_cast<size_t>(rec.data_pos),
                        static_cast<size_t>(rec.data_end - rec.data_pos));
    return !data.empty();
}

// Appends the decoded data of stream object rec to content: 1 appended, 0
// nothing (no stream, or data that cannot be decoded), -1 out of memory.
int decoded_stream(bytes file, const objrec &rec, buf &content)
{
    bytes dict, data;
    if (!stream_parts(file, rec, dict, data))
        return 0;
    return decode_stream_data(dict, data, content);
}

bytes buf_bytes(const buf &b)
{
    return {b.data.get(), static_cast<size_t>(b.len)};
}

// The length of a stream written in place after /Contents, from its
// dictionary [v, k): direct, or the integer held by a plain file object.
int64_t in_place_length(const doc &d, bytes t, int64_t v, int64_t k)
{
    int64_t direct, ref;
    parse_length(t, v, k, direct, ref);
    if (direct >= 0)
        return direct;
    const objrec *rec = ref > 0 ? doc_find(d, ref) : nullptr;
    if (!rec || rec->has_stream || rec->in_objstm || rec->hdr_pos < 0)
        return -1;
    bytes file = doc_bytes(d);
    int64_t i = rec->hdr_pos;
    if (parse_int_at(file, i) < 0)
        return -1;
    i = skip_ws(file, i);
    if (i < size_of(file) && is_digit(file[static_cast<size_t>(i)]))
        parse_int_at(file, i);
    i = skip_ws(file, i);
    if (kw_at(file, i, "obj"))
        i += 3;
    return parse_int_at(file, i);
}

// Appends the content streams listed by the array that opens at t[v] to
// content; 1, or -1 when memory ran out.
int append_array(const doc &d, bytes t, int64_t v, buf &content)
{
    bytes file = doc_bytes(d);
    bool any = false;
    for (int64_t i = v + 1; i < size_of(t) && t[static_cast<size_t>(i)] != ']';) {
        if (!is_digit(t[static_cast<size_t>(i)])) {
            i++;
            continue;
        }
        int64_t num = parse_int_at(t, i);
        i = skip_ws(t, i);
        if (i < size_of(t) && is_digit(t[static_cast<size_t>(i)])) {
            parse_int_at(t, i);
            i = skip_ws(t, i);
        }
        if (i < size_of(t) && t[static_cast<size_t>(i)] == 'R')
            i = skip_ws(t, i + 1);
        const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
        if (!rec)
            continue;
        // Streams of one page divide only between tokens: a line feed
        // keeps the last token of one from running into the next.
        uint64_t before = content.len;
        if (any) {
            buf_append(content, "\n", 1);
            if (!content.data)
                return -1;
        }
        int got = decoded_stream(file, *rec, content);
        if (got < 0)
            return -1;
        if (got > 0) {
            any = true;
        } else if (content.data) {
            content.len = before;
            content.data.get()[before] = 0;
        }
    }
    return 1;
}

} // namespace

int page_content(const doc &d, const objrec &page, buf &content, bytes &out)
{
    out = {};
    bytes file = doc_bytes(d);
    region r;
    if (!dict_region(file, page, r))
        return 1;
    bytes t = region_bytes(r);
    // A page without an "endobj" of its own ends at the next object.
    if (!page.in_objstm)
        t = t.first(static_cast<size_t>(own_end(t, r.start, size_of(t))));
    // The page's own key: an annotation's /Contents written inline before it
    // is text, not content.
    int64_t key = find_key(t, r.start, size_of(t), "Contents");
    if (key < 0)
        return 1;
    int64_t v = skip_ws(t, key + 9);
    if (v >= size_of(t))
        return 1;
    unsigned char c = t[static_cast<size_t>(v)];
    if (is_digit(c)) {
        int64_t num = parse_int_at(t, v);
        const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
        bytes dict, data;
        if (!rec)
            return 1;
        if (!rec->has_stream) {
            // An object holding the array of content streams.
            bytes body;
            if (!carried_text(file, *rec, body) || body.empty() || body[0] != '[')
                return 1;
            if (append_array(d, body, 0, content) < 0)
                return -1;
            if (content.data && content.len > 0)
                out = buf_bytes(content);
            return 1;
        }
        if (!stream_parts(file, *rec, dict, data))
            return 1;
        // Unfiltered content is used where it stands, without a copy.
        if (find_key(dict, 0, size_of(dict), "Filter") < 0) {
            out = data;
            return 1;
        }
        int got = decode_stream_data(dict, data, content);
        if (got < 0)
            return -1;
        if (got > 0)
            out = buf_bytes(content);
        return 1;
    }
    if (c == '[') {
        if (append_array(d, t, v, content) < 0)
            return -1;
        if (content.data && content.len > 0)
            out = buf_bytes(content);
        return 1;
    }
    if (c == '<' && v + 1 < size_of(t) && t[static_cast<size_t>(v + 1)] == '<') {
        int64_t k = dict_stream_kw(t, v);
        if (k < 0)
            return 1;
        int64_t length = in_place_length(d, t, v, k);
        if (length < 0)
            return 1;
        int64_t start = k + 7;
        if (k + 6 == size_of(t))
            start = k + 6;
        else if (k + 7 < size_of(t) && t[static_cast<size_t>(k + 6)] == '\r' &&
                 t[static_cast<size_t>(k + 7)] == '\n')
            start = k + 8;
        if (start > size_of(t) || length > size_of(t) - start)
            return 1;
        buf_append(content, t.data() + start, static_cast<uint64_t>(length));
        if (!content.data)
            return -1;
        out = buf_bytes(content);
    }
    return 1;
}

namespace
{

bool same_page(const form_memo &memo, const pageinfo &page)
{
    return memo.num == page.num && memo.res_num == page.res_num && memo.rotate == page.rotate &&
           std::equal(page.box, page.box + 4, memo.box);
}

} // namespace

int write_page_form(const doc &d, const pageinfo &page, int64_t rot, int64_t form_num, buf &image,
                    std::vector<int64_t> &offsets, const carry_map &map, buf &content,
                    form_memo &memo)
{
    const objrec *rec = doc_find(d, page.num);
    if (!rec)
        return 0;
    if (same_page(memo, page)) {
        std::string header = std::to_string(form_num) + " 0 obj\n";
        offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.len);
        buf_reserve(image, header.size() + memo.body_len);
        if (!image.data) {
            set_error("failed to build output");
            return 0;
        }
        unsigned char *at = image.data.get() + image.len;
        std::memcpy(at, header.data(), header.size());
        std::memcpy(at + header.size(), image.data.get() + memo.body_pos, memo.body_len);
        image.len += header.size() + memo.body_len;
        image.data.get()[image.len] = 0;
        return 1;
    }
    content.len = 0;
    if (content.data)
        content.data.get()[0] = 0;
    bytes data;
    if (page_content(d, *rec, content, data) < 0) {
        set_error("out of memory");
        return 0;
    }
    std::string resources = page_resources_dict(d, page);
    const double *box = page.box;
    std::string line = "<< /Type /XObject /Subtype /Form /BBox [" + fmt_num(box[0]) + " " +
                       fmt_num(box[1]) + " " + fmt_num(box[2]) + " " + fmt_num(box[3]) + "]";
    if (rot == 90)
        line += " /Matrix [0 -1 1 0 0 " + fmt_num(box[2]) + "]";
    else if (rot == 180)
        line += " /Matrix [-1 0 0 -1 " + fmt_num(box[2]) + " " + fmt_num(box[3]) + "]";
    else if (rot == 270)
        line += " /Matrix [0 1 -1 0 " + fmt_num(box[3]) + " 0]";
    line += " /Length " + fmt_num(static_cast<double>(data.size()));
    if (!resources.empty())
        line += " /Resources " + rewrite_refs(as_bytes(resources), map);
    line += " >> stream\n";
    offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.len);
    std::string header = std::to_string(form_num) + " 0 obj\n";
    if (!buf_put(image, {header,
                         line,
                         {reinterpret_cast<const char *>(data.data()), data.size()},
                         "\nendstream",
                         "\nendobj\n"})) {
        set_error("failed to build output");
        return 0;
    }
    memo.num = page.num;
    memo.res_num = page.res_num;
    memo.rotate = page.rotate;
    std::copy(page.box, page.box + 4, memo.box);
    memo.rotation = rot;
    memo.body_pos = static_cast<uint64_t>(offsets[static_cast<size_t>(form_num)]) + header.size();
    memo.body_len = image.len - memo.body_pos;
    return 1;
}

// ---------------------------------------------------------------------------
// Sheets

int write_sheet(const doc &d, const sheet_layout &layout, int64_t s, buf &image,
                std::vector<int64_t> &offsets, const carry_map &map, buf &content_buf,
                form_memo &memo)
{
    int64_t page_num = 3 + s * (layout.n + 2);
    int64_t content_num = page_num + layout.n + 1;
    int64_t first = s * layout.n;
    int filled =
        static_cast<int>(std::min<int64_t>(layout.n, static_cast<int64_t>(d.pages.size()) - first));

    // Pages first, each in the default graphics state; the frames after
    // them, so that no page inherits the border's line width.
    std::string draw, frames;
    std::vector<int64_t> rotations(static_cast<size_t>(filled));
    for (int j = 0; j < filled; j++) {
        const pageinfo &page = d.pages[static_cast<size_t>(first + j)];
        if (!doc_find(d, page.num))
            return 0;
        cell_place p;
        int64_t rot = same_page(memo, page) ? memo.rotation : effective_rotation(d, page);
        rotations[static_cast<size_t>(j)] = rot;
        if (!place_cell(layout, j, page, rot, p))
            return 0;
        draw += "q " + fmt_num(p.scale) + " 0 0 " + fmt_num(p.scale) + " " + fmt_num(p.tx) + " " +
                fmt_num(p.ty) + " cm /F" + std::to_string(j) + " Do Q\n";
        frames += fmt_num(p.frame_x) + " " + fmt_num(p.frame_y) + " " + fmt_num(p.frame_w) + " " +
                  fmt_num(p.frame_h) + " re S\n";
    }
    std::string content = draw;
    if (layout.border_width > 0)
        content += "0 0 0 RG " + fmt_num(layout.border_width) + " w\n" + frames;
    if (content.empty())
        content = "% blank sheet\n";

    std::string forms;
    for (int j = 0; j < filled; j++)
        forms += "/F" + std::to_string(j) + " " + std::to_string(page_num + 1 + j) + " 0 R ";
    offsets[static_cast<size_t>(page_num)] = static_cast<int64_t>(image.len);
    if (!buf_put(image,
                 {std::to_string(page_num), " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ",
                  fmt_num(layout.sheet_w), " ", fmt_num(layout.sheet_h), "] /Contents ",
                  std::to_string(content_num), " 0 R /Resources << /XObject << ", forms,
                  ">> >> >>\nendobj\n"})) {
        set_error("failed to build output");
        return 0;
    }
    for (int j = 0; j < filled; j++)
        if (!write_page_form(d, d.pages[static_cast<size_t>(first + j)],
                             rotations[static_cast<size_t>(j)], page_num + 1 + j, image, offsets,
                             map, content_buf, memo))
            return 0;
    offsets[static_cast<size_t>(content_num)] = static_cast<int64_t>(image.len);
    if (!buf_put(image, {std::to_string(content_num), " 0 obj\n<< /Length ",
                         std::to_string(content.size()), " >>\nstream\n", content,
                         "endstream\nendobj\n"})) {
        set_error("failed to build output");
        return 0;
    }
    return 1;
}
