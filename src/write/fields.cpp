// Form fields drawn with their values.
#include "fields.h"

#include "buffer.h"
#include "docinfo.h"
#include "hard_limits.h"
#include "read/lex.h"

#include <algorithm>
#include <cmath>

namespace
{

// Bits of a field's /Ff (ISO 32000-1 §12.7.4).
constexpr int64_t multiline_flag = 1 << 12, password_flag = 1 << 13, combo_flag = 1 << 17;

// The entries a field's appearance is made from, each its own or that of
// the nearest field up its /Parent chain that has it (kind none where none
// does), resolved with the key of the object it stands in; each field of
// the chain read in one pass.
enum field_key { type_key, flags_key, da_key, dr_key, value_key, q_key, parent_key, field_keys };
constexpr std::string_view field_key_names[field_keys] = {"FT", "Ff", "DA",    "DR",
                                                          "V",  "Q",  "Parent"};

struct field_entries {
    value found[field_keys];
    string_key strings[field_keys];
};

field_entries inherited_entries(const doc &d, const annotation &a)
{
    field_entries e;
    value node = a.dict;
    string_key node_strings = a.strings;
    for (int depth = 0; depth < max_field_depth && node.kind == value_kind::dict; depth++) {
        value here[field_keys];
        dict_get_all(node, field_key_names, here);
        for (int k = 0; k < parent_key; k++)
            if (e.found[k].kind == value_kind::none && here[k].kind != value_kind::none) {
                e.strings[k] = node_strings;
                e.found[k] = resolve(d, here[k], e.strings[k]);
            }
        node = resolve(d, here[parent_key], node_strings);
    }
    return e;
}

// A text string's characters as single bytes, as a simple font with a
// Latin encoding draws them: UTF-16BE and UTF-8 (each with its byte order
// mark) mapped to Latin-1, '?' for what lies beyond; PDFDocEncoding kept as
// it is.
std::string latin_text(const std::string &s)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    std::string out;
    if (s.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        for (size_t i = 2; i + 1 < s.size(); i += 2) {
            unsigned u = byte(i) << 8 | byte(i + 1);
            if (u >= 0xD800 && u < 0xDC00)
                i += 2; // a surrogate pair: one character, beyond Latin-1
            out += u <= 0xFF ? static_cast<char>(u) : '?';
        }
        return out;
    }
    if (s.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        for (size_t i = 3; i < s.size();) {
            unsigned char c = byte(i);
            size_t length = c < 0x80       ? 1
                            : c >> 5 == 6  ? 2
                            : c >> 4 == 14 ? 3
                            : c >> 3 == 30 ? 4
                                           : 1;
            if (length == 1)
                out += c < 0x80 ? static_cast<char>(c) : '?';
            else if (length == 2 && i + 1 < s.size())
                out += static_cast<char>((c & 0x1F) << 6 | (byte(i + 1) & 0x3F));
            else
                out += '?';
            i += length;
        }
        return out;
    }
    return s;
}

// A colour array of 1, 3 or 4 numbers as the operator that sets it (gray,
// RGB, CMYK), for filling or, with stroke, for stroking; empty for none.
std::string colour_operator(const doc &d, const value &colour, bool stroke)
{
    std::vector<double> c;
    array_each(resolve(d, colour), [&](const value &item) {
        if (item.kind == value_kind::number && std::isfinite(number_of(item)))
            c.push_back(number_of(item));
        return c.size() < 5;
    });
    static constexpr const char *fill[] = {"", "g", "", "rg", "k"};
    static constexpr const char *strokes[] = {"", "G", "", "RG", "K"};
    if (c.size() != 1 && c.size() != 3 && c.size() != 4)
        return {};
    std::string out;
    for (double x : c)
        out += fmt_num(x) + " ";
    return out + (stroke ? strokes : fill)[c.size()] + "\n";
}

// The font that /DA sets: the operands of its Tf.
struct da_font {
    std::string name;
    double size = 0;
    size_t size_start = 0, size_end = 0; // where the size stands in /DA
    size_t name_start = 0, name_end = 0; // and the name
};

bool font_of(const std::string &da, da_font &font)
{
    bytes t(reinterpret_cast<const unsigned char *>(da.data()), da.size());
    token previous[2];
    bool found = false;
    for (int64_t pos = 0;;) {
        token tok = next_token(t, pos);
        if (tok.kind == token_kind::end || tok.end <= pos)
            break;
        pos = tok.end;
        if (keyword_is(t, tok, "Tf") && previous[0].kind == token_kind::name &&
            is_number(previous[1])) {
            font.name = name_text(t, previous[0]);
            font.size = real_value(t, previous[1]);
            font.size_start = static_cast<size_t>(previous[1].start);
            font.size_end = static_cast<size_t>(previous[1].end);
            font.name_start = static_cast<size_t>(previous[0].start);
            font.name_end = static_cast<size_t>(previous[0].end);
            found = std::isfinite(font.size) && font.size >= 0;
        }
        previous[0] = previous[1];
        previous[1] = tok;
    }
    return found;
}

// The widths of a simple font's codes in thousandths of its size:
// /Widths from /FirstChar on, /MissingWidth of its descriptor for the
// others, half its size where it gives neither (the standard fonts).
struct font_widths {
    int64_t first = 0;
    std::vector<double> widths;
    double missing = 500;

    double of(unsigned char c) const
    {
        int64_t i = c - first;
        return i >= 0 && i < static_cast<int64_t>(widths.size()) ? widths[static_cast<size_t>(i)]
                                                                 : missing;
    }
};

font_widths widths_of(const doc &d, const value &font)
{
    font_widths w;
    value first = dict_get(d, font, "FirstChar");
    if (is_integer_value(first))
        w.first = first.num;
    array_each(dict_get(d, font, "Widths"), [&](const value &item) {
        w.widths.push_back(item.kind == value_kind::number && std::isfinite(number_of(item))
                               ? number_of(item)
                               : 0);
        return w.widths.size() < 256;
    });
    value missing = dict_get(d, dict_get(d, font, "FontDescriptor"), "MissingWidth");
    if (missing.kind == value_kind::number && std::isfinite(number_of(missing)))
        w.missing = number_of(missing);
    return w;
}

// The lines of a field's text: one for a single-line field (its line ends
// read as spaces, as viewers show them), else split at CR, LF or CR LF.
std::vector<std::string> lines_of(const std::string &text, bool multiline)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            lines.back() += c;
            continue;
        }
        if (!multiline) {
            lines.back() += ' ';
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            i++;
        lines.emplace_back();
    }
    return lines;
}

} // namespace

form_defaults read_form_defaults(const doc &d)
{
    form_defaults form;
    const objrec *catalog = doc_find(d, document_catalog(d));
    if (!catalog)
        return form;
    string_key strings = string_key_of(d, *catalog);
    value acroform = resolve(d, dict_get(object_value(d, *catalog), "AcroForm"), strings);
    if (acroform.kind != value_kind::dict)
        return form;
    value need = resolve(d, dict_get(acroform, "NeedAppearances"));
    form.need_appearances = need.kind == value_kind::boolean && need.num != 0;
    form.resources_strings = form.appearance_strings = strings;
    form.resources = resolve(d, dict_get(acroform, "DR"), form.resources_strings);
    form.appearance_string = resolve(d, dict_get(acroform, "DA"), form.appearance_strings);
    value q = resolve(d, dict_get(acroform, "Q"));
    if (is_integer_value(q))
        form.quadding = q.num;
    return form;
}

bool make_field_appearance(const doc &d, const pageinfo &page, const form_defaults &form,
                           annotation &a, made_appearance &made)
{
    if (a.subtype != "Widget" || (a.appearance > 0 && !form.need_appearances))
        return false;
    field_entries e = inherited_entries(d, a);
    const value &flags_value = e.found[flags_key];
    int64_t flags = is_integer_value(flags_value) ? flags_value.num : 0;
    const value &type = e.found[type_key];
    bool text = name_is(type, "Tx"), combo = name_is(type, "Ch") && flags & combo_flag;
    if ((!text && !combo) || flags & password_flag)
        return false;

    value da = e.found[da_key];
    string_key da_strings = e.strings[da_key];
    if (da.kind != value_kind::string && da.kind != value_kind::hex_string) {
        da = form.appearance_string;
        da_strings = form.appearance_strings;
    }
    std::string da_text = plain_string(da, da_strings);
    da_font font;
    if (!font_of(da_text, font))
        return false;
    made.resources = e.found[dr_key];
    made.strings = e.strings[dr_key];
    if (made.resources.kind != value_kind::dict) {
        made.resources = form.resources;
        made.strings = form.resources_strings;
    }
    value font_dict = dict_get(d, dict_get(d, made.resources, "Font"), font.name);
    if (font_dict.kind != value_kind::dict || name_is(dict_get(d, font_dict, "Subtype"), "Type0"))
        return false;
    font_widths widths = widths_of(d, font_dict);

    std::string shown = latin_text(plain_string(e.found[value_key], e.strings[value_key]));
    const value &q = e.found[q_key];
    int64_t quadding = is_integer_value(q) ? q.num : form.quadding;

    double w = a.area.x1 - a.area.x0, h = a.area.y1 - a.area.y0;
    if (!(w > 0) || !(h > 0))
        return false;
    value mk = dict_get(d, a.dict, "MK");
    std::string background = colour_operator(d, dict_get(d, mk, "BG"), false);
    std::string border = colour_operator(d, dict_get(d, mk, "BC"), true);
    double border_width = 0;
    if (!border.empty()) {
        value bw = dict_get(d, dict_get(d, a.dict, "BS"), "W");
        border_width = bw.kind == value_kind::number && std::isfinite(number_of(bw))
                           ? std::clamp(number_of(bw), 0.0, std::min(w, h) / 2)
                           : 1;
    }

    std::string content = "/Tx BMC\n";
    if (!background.empty())
        content += background + "0 0 " + fmt_num(w) + " " + fmt_num(h) + " re f\n";
    if (border_width > 0)
        content += border + fmt_num(border_width) + " w " + fmt_num(border_width / 2) + " " +
                   fmt_num(border_width / 2) + " " + fmt_num(w - border_width) + " " +
                   fmt_num(h - border_width) + " re S\n";
    bool multiline = text && flags & multiline_flag;
    std::vector<std::string> lines = lines_of(shown, multiline);
    if (!shown.empty()) {
        // A size of 0 fits the text to the field: a line to its height, at
        // most 12 points; several lines at 12.
        double padding = 2 + border_width;
        double size = font.size;
        if (size == 0)
            size = multiline ? 12 : std::clamp((h - 2 * border_width) * 0.7, 1.0, 12.0);
        std::string set_font = da_text;
        set_font.replace(font.size_start, font.size_end - font.size_start, fmt_num(size));
        set_font.replace(font.name_start, font.name_end - font.name_start, name_token(font.name));
        content += "q\nBT\n" + set_font + "\n";
        double leading = size * 1.15;
        // One line centred on the field's height; several from its top.
        double y = multiline ? h - padding - size * 0.8 : (h - size) / 2 + size * 0.1;
        double x_before = 0, y_before = 0;
        for (const std::string &line : lines) {
            double width = 0;
            for (char c : line)
                width += widths.of(static_cast<unsigned char>(c)) * size / 1000;
            double x = quadding == 1   ? (w - width) / 2
                       : quadding == 2 ? w - padding - width
                                       : padding;
            content += fmt_num(x - x_before) + " " + fmt_num(y - y_before) + " Td " +
                       literal_string(line) + " Tj\n";
            x_before = x;
            y_before = y;
            y -= leading;
        }
        content += "ET\nQ\n";
    }
    content += "EMC\n";

    made.content = std::move(content);
    made.bbox = {0, 0, w, h};
    a.bbox = made.bbox;
    a.form_matrix = {};
    return fit_appearance(page, a);
}
