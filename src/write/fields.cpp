// SPDX-License-Identifier: Apache-2.0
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
constexpr int64_t multiline_flag = 1 << 12, password_flag = 1 << 13, push_button_flag = 1 << 16,
                  combo_flag = 1 << 17;

// The entries a field's appearance is made from, each its own or that of
// the nearest field up its /Parent chain that has it (kind none where none
// does), resolved with the key of the object it stands in; each field of
// the chain read in one pass.
enum field_key {
    type_key,
    flags_key,
    da_key,
    dr_key,
    value_key,
    q_key,
    options_key,
    top_index_key,
    parent_key,
    field_keys
};
constexpr std::string_view field_key_names[field_keys] = {"FT", "Ff",  "DA", "DR",    "V",
                                                          "Q",  "Opt", "TI", "Parent"};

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
            else if (length == 2 && i + 1 < s.size() && (byte(i + 1) & 0xC0) == 0x80) {
                unsigned u = (c & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
                out += u <= 0xFF ? static_cast<char>(u) : '?';
            } else
                out += '?';
            i += length;
        }
        return out;
    }
    return s;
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
// /Widths from /FirstChar on (Helvetica's own where a standard Helvetica
// gives none), /MissingWidth of its descriptor for the others, half its
// size where it gives neither.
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

// Helvetica's widths of the codes 32 to 126 (its metrics, as viewers
// know them for the standard font that forms name most).
constexpr double helvetica_widths[] = {
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 222, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};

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
    if (w.widths.empty() && name_is(dict_get(d, font, "BaseFont"), "Helvetica")) {
        w.first = 32;
        w.widths.assign(std::begin(helvetica_widths), std::end(helvetica_widths));
    }
    value missing = dict_get(d, dict_get(d, font, "FontDescriptor"), "MissingWidth");
    if (missing.kind == value_kind::number && std::isfinite(number_of(missing)))
        w.missing = number_of(missing);
    return w;
}

// The lines of a field's text: one for a single-line field (its line ends
// read as spaces, as viewers show them), else split at CR, LF or CR LF and
// wrapped at spaces to lines of at most max_width (in thousandths of the
// font's size), a word wider than that on a line of its own.
std::vector<std::string> lines_of(const std::string &text, bool multiline,
                                  const font_widths &widths, double max_width)
{
    std::vector<std::string> lines(1);
    if (!multiline) {
        for (char c : text)
            lines.back() += c == '\r' || c == '\n' ? ' ' : c;
        return lines;
    }
    double width = 0;      // of the last line
    size_t word_start = 0; // where its last word starts
    double word_width = 0; // and that word's width
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            lines.emplace_back();
            width = word_width = 0;
            word_start = 0;
            continue;
        }
        double w = widths.of(static_cast<unsigned char>(c));
        std::string &line = lines.back();
        if (c == ' ') {
            line += c;
            width += w;
            word_start = line.size();
            word_width = 0;
            continue;
        }
        if (width + w > max_width && word_start > 0) {
            // The word goes on to a line of its own.
            std::string word = line.substr(word_start);
            line.erase(line.find_last_not_of(' ', word_start - 1) + 1);
            lines.push_back(std::move(word));
            width = word_width;
            word_start = 0;
        }
        lines.back() += c;
        width += w;
        word_width += w;
    }
    return lines;
}

// The width of a line in thousandths of the font's size.
double width_of(const std::string &line, const font_widths &widths)
{
    double width = 0;
    for (char c : line)
        width += widths.of(static_cast<unsigned char>(c));
    return width;
}

// The size that fits one line of the given width (in thousandths of the
// size) into a field of w by h inside its border, as viewers size
// automatically: the field's height, smaller where the text would be
// wider than the field, in whole points.
double fitted_size(double width, double w, double h, double border_width)
{
    double size = h - 2 * border_width;
    if (width > 0)
        size = std::min(size, (w - 4 - 2 * border_width) / (width / 1000));
    return std::max(1.0, std::floor(size));
}

// The text string v as single bytes.
std::string field_text(const value &v, const string_key &strings)
{
    return latin_text(plain_string(v, strings));
}

} // namespace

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
    value mk = dict_get(d, a.dict, "MK");
    bool text = name_is(type, "Tx"), choice = name_is(type, "Ch");
    bool combo = choice && flags & combo_flag, list = choice && !combo;
    bool button = name_is(type, "Btn") && flags & push_button_flag;
    if ((!text && !choice && !button) || (text && flags & password_flag))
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

    const value &q = e.found[q_key];
    int64_t quadding = is_integer_value(q) ? q.num : form.quadding;

    double w = a.area.x1 - a.area.x0, h = a.area.y1 - a.area.y0;
    if (!(w > 0) || !(h > 0))
        return false;
    std::string background = colour_operator(d, dict_get(d, mk, "BG"), false);
    std::string border = colour_operator(d, dict_get(d, mk, "BC"), true);
    // A border is drawn where /BS or /Border gives it a width, as viewers
    // draw it; a colour alone draws none.
    double border_width = 0;
    if (!border.empty()) {
        value bs = dict_get(d, a.dict, "BS");
        value width;
        if (bs.kind == value_kind::dict) {
            width = dict_get(d, bs, "W");
            if (width.kind == value_kind::none)
                border_width = 1;
        } else {
            int at = 0;
            array_each(dict_get(d, a.dict, "Border"), [&](const value &item) {
                if (at++ == 2)
                    width = item;
                return at < 3;
            });
        }
        if (width.kind == value_kind::number && std::isfinite(number_of(width)))
            border_width = number_of(width);
        border_width = std::clamp(border_width, 0.0, std::min(w, h) / 2);
    }

    // Variable text is marked as such.
    std::string content = button ? "" : "/Tx BMC\n";
    if (!background.empty())
        content += background + "0 0 " + fmt_num(w) + " " + fmt_num(h) + " re f\n";
    if (border_width > 0)
        content += border + fmt_num(border_width) + " w " + fmt_num(border_width / 2) + " " +
                   fmt_num(border_width / 2) + " " + fmt_num(w - border_width) + " " +
                   fmt_num(h - border_width) + " re S\n";
    double padding = 2 + border_width;
    auto set_font = [&](double size) {
        std::string set = da_text;
        set.replace(font.size_start, font.size_end - font.size_start, fmt_num(size));
        set.replace(font.name_start, font.name_end - font.name_start, name_token(font.name));
        return set;
    };
    auto line_x = [&](double width) {
        return quadding == 1 ? (w - width) / 2 : quadding == 2 ? w - padding - width : padding;
    };

    if (list) {
        // The options from /TI on, one a line from the top, the selected
        // ones white on black; an option is a string or an array of its
        // export value and the text shown.
        struct option {
            std::string shown, exported;
        };
        std::vector<option> options;
        const value &opt = e.found[options_key];
        array_each(opt, [&](const value &item) {
            value v = resolve(d, item);
            option o;
            if (v.kind == value_kind::array) {
                int at = 0;
                array_each(v, [&](const value &part) {
                    std::string t = field_text(resolve(d, part), e.strings[options_key]);
                    (at++ == 0 ? o.exported : o.shown) = t;
                    return at < 2;
                });
            } else {
                o.shown = o.exported = field_text(v, e.strings[options_key]);
            }
            options.push_back(std::move(o));
            return true;
        });
        std::vector<std::string> selected;
        const value &v = e.found[value_key];
        if (v.kind == value_kind::array)
            array_each(v, [&](const value &item) {
                selected.push_back(field_text(resolve(d, item), e.strings[value_key]));
                return true;
            });
        else if (v.kind != value_kind::none)
            selected.push_back(field_text(v, e.strings[value_key]));
        const value &ti = e.found[top_index_key];
        size_t top = is_integer_value(ti) && ti.num > 0 ? static_cast<size_t>(ti.num) : 0;
        double size = font.size;
        if (size == 0) {
            double widest = 0;
            for (const option &o : options)
                widest = std::max(widest, width_of(o.shown, widths));
            size = fitted_size(widest, w, h, border_width);
        }
        double y = h - 1.1 * size;
        for (size_t i = top; i < options.size() && y > -size; i++, y -= 1.1 * size) {
            const option &o = options[i];
            bool chosen = std::find_if(selected.begin(), selected.end(), [&](const auto &s) {
                              return s == o.exported || s == o.shown;
                          }) != selected.end();
            content += "q\n";
            if (chosen)
                content += "0 g\n" + fmt_num(border_width) + " " + fmt_num(y - 0.2 * size) + " " +
                           fmt_num(w - 2 * border_width) + " " + fmt_num(1.1 * size) + " re f\n";
            content += "BT\n" + set_font(size) + "\n" + (chosen ? "1 g\n" : "") +
                       fmt_num(line_x(width_of(o.shown, widths) * size / 1000)) + " " + fmt_num(y) +
                       " Td " + literal_string(o.shown) + " Tj\nET\nQ\n";
        }
    } else {
        // A text field's or combo box's value, a push button's caption
        // (centred).
        std::string shown = button ? field_text(dict_get(d, mk, "CA"), a.strings)
                                   : field_text(e.found[value_key], e.strings[value_key]);
        if (button)
            quadding = 1;
        bool multiline = text && flags & multiline_flag;
        double max_width = w - 2 * padding;
        double size = font.size;
        std::vector<std::string> lines;
        if (size == 0 && multiline) {
            // The largest size up to 20 points at which the wrapped lines
            // fit the field's height.
            for (size = 20; size > 1; size--) {
                lines = lines_of(shown, true, widths, max_width * 1000 / size);
                if (h - 3 - static_cast<double>(lines.size()) * size >= 0.33 * size)
                    break;
            }
        }
        if (size == 0) {
            lines = lines_of(shown, false, widths, 0);
            size = fitted_size(width_of(lines[0], widths), w, h, border_width);
        }
        if (lines.empty() || font.size != 0)
            lines = lines_of(shown, multiline, widths, max_width * 1000 / size);
        if (!shown.empty()) {
            content += "q\nBT\n" + set_font(size) + "\n";
            // One line centred on the field's height; several from its top,
            // a size apart, as viewers set them.
            double leading = size;
            double y = multiline ? h - 1 - padding - size : (h - size) / 2 + size * 0.1;
            double x_before = 0, y_before = 0;
            for (const std::string &line : lines) {
                double x = line_x(width_of(line, widths) * size / 1000);
                content += fmt_num(x - x_before) + " " + fmt_num(y - y_before) + " Td " +
                           literal_string(line) + " Tj\n";
                x_before = x;
                y_before = y;
                y -= leading;
            }
            content += "ET\nQ\n";
        }
    }
    if (!button)
        content += "EMC\n";

    made.content = std::move(content);
    made.bbox = {0, 0, w, h};
    a.bbox = made.bbox;
    a.form_matrix = {};
    return fit_appearance(page, a);
}
