// Byte-level scanners over raw PDF text. Character classes are ASCII,
// whatever locale the host has set.
#include "brisel_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

// True when name stands at pos (the byte after a slash) and is delimited:
// it ends at bound or is followed by none of letter, digit, '+', '-', '_'.
bool name_delimited_at(bytes t, int64_t pos, int64_t bound, std::string_view name)
{
    int64_t n = static_cast<int64_t>(name.size());
    if (pos + n > bound)
        return false;
    for (int64_t k = 0; k < n; k++)
        if (t[static_cast<size_t>(pos + k)] != static_cast<unsigned char>(name[k]))
            return false;
    if (pos + n == bound)
        return true;
    unsigned char c = t[static_cast<size_t>(pos + n)];
    return !is_alnum(c) && c != '+' && c != '-' && c != '_';
}

// Position just after the literal string that opens at pos ("("), or -1 when
// the text ends inside it.
int64_t skip_literal_string(bytes t, int64_t pos, int64_t bound)
{
    int depth = 0;
    for (int64_t i = pos; i < bound; i++) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '\\') {
            i++;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return -1;
}

// Position of the line end (CR or LF) that closes the comment at pos, or bound.
int64_t skip_comment(bytes t, int64_t pos, int64_t bound)
{
    while (pos < bound && t[static_cast<size_t>(pos)] != '\r' &&
           t[static_cast<size_t>(pos)] != '\n')
        pos++;
    return pos;
}

// The bytes at which the state of a key search can change; the search steps
// over runs of other bytes at once.
bool is_key_scan_stop(unsigned char c)
{
    switch (c) {
    case '%':
    case '(':
    case '<':
    case '>':
    case '[':
    case ']':
    case '/':
    case 'o': // perhaps the keyword "obj" of the next object
        return true;
    default:
        return false;
    }
}

// Position just after the ">" that closes the hexadecimal string at pos, or
// -1 when the text ends inside it.
int64_t skip_hex_string(bytes t, int64_t pos, int64_t bound)
{
    while (pos < bound && t[static_cast<size_t>(pos)] != '>')
        pos++;
    return pos < bound ? pos + 1 : -1;
}

// Reads digits at i in signed 64-bit arithmetic. Overflowing runs wrap
// (computed unsigned, so the reading never traps).
int64_t read_digits(bytes t, int64_t &i)
{
    uint64_t value = 0;
    int64_t len = size_of(t);
    while (i < len && is_digit(t[static_cast<size_t>(i)])) {
        value = value * 10 + (t[static_cast<size_t>(i)] - '0');
        i++;
    }
    return static_cast<int64_t>(value);
}

} // namespace

int64_t next_byte(bytes t, int64_t from, int64_t end, unsigned char c)
{
    if (from < 0 || end <= from)
        return -1;
    const void *hit = memchr(t.data() + from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const unsigned char *>(hit) - t.data() : -1;
}

bool is_pdf_ws(unsigned char c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_delimiter(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool is_alnum(unsigned char c)
{
    return is_letter(c) || is_digit(c);
}

int64_t skip_ws(bytes t, int64_t pos)
{
    int64_t len = size_of(t);
    while (pos >= 0 && pos < len && is_pdf_ws(t[static_cast<size_t>(pos)]))
        pos++;
    return pos;
}

bool kw_at(bytes t, int64_t pos, std::string_view kw)
{
    int64_t len = size_of(t);
    int64_t k = static_cast<int64_t>(kw.size());
    if (pos < 0 || pos + k > len)
        return false;
    for (int64_t i = 0; i < k; i++)
        if (t[static_cast<size_t>(pos + i)] != static_cast<unsigned char>(kw[i]))
            return false;
    if (pos > 0 && is_alnum(t[static_cast<size_t>(pos - 1)]))
        return false;
    return pos + k == len || !is_alnum(t[static_cast<size_t>(pos + k)]);
}

int64_t find_kw(bytes t, int64_t start, std::string_view kw)
{
    int64_t len = size_of(t);
    int64_t k = static_cast<int64_t>(kw.size());
    if (k == 0)
        return -1;
    const unsigned char first = static_cast<unsigned char>(kw[0]);
    for (int64_t i = start < 0 ? 0 : start; i + k <= len; i++) {
        i = next_byte(t, i, len - k + 1, first);
        if (i < 0)
            return -1;
        if (kw_at(t, i, kw))
            return i;
    }
    return -1;
}

int64_t find_name(bytes t, int64_t start, int64_t end, std::string_view name)
{
    int64_t bound = std::min(end, size_of(t));
    int64_t n = static_cast<int64_t>(name.size());
    for (int64_t p = start < 0 ? 0 : start; p + 1 + n <= bound; p++) {
        p = next_byte(t, p, bound - n, '/');
        if (p < 0)
            return -1;
        if (name_delimited_at(t, p + 1, bound, name))
            return p;
    }
    return -1;
}

int64_t find_name_top(bytes t, int64_t start, int64_t end, std::string_view name)
{
    int64_t bound = std::min(end, size_of(t));
    if (start < 0 || bound <= start)
        return -1;
    int depth = 0;
    int64_t i = start;
    while (i < bound) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '%') {
            i = skip_comment(t, i, bound);
        } else if (c == '(') {
            i = skip_literal_string(t, i, bound);
            if (i < 0)
                return -1;
        } else if (c == '<') {
            if (i + 1 >= bound)
                return -1;
            if (t[static_cast<size_t>(i + 1)] == '<') {
                depth++;
                i += 2;
            } else {
                i = skip_hex_string(t, i, bound);
                if (i < 0)
                    return -1;
            }
        } else if (c == '>') {
            if (i + 1 < bound && t[static_cast<size_t>(i + 1)] == '>') {
                if (depth > 0)
                    depth--;
                i += 2;
            } else {
                i++;
            }
        } else if (c == '/' && depth <= 1 && name_delimited_at(t, i + 1, bound, name)) {
            return i;
        } else {
            i++;
        }
    }
    return -1;
}

void find_keys(bytes t, int64_t start, int64_t end, std::span<const std::string_view> names,
               std::span<int64_t> at)
{
    std::fill(at.begin(), at.end(), -1);
    size_t missing = names.size();
    int64_t bound = std::min(end, size_of(t));
    if (start < 0)
        start = 0;
    // depth counts dictionaries, arrays counts brackets inside the
    // object's own dictionary; a key stands at depth 1 outside any array.
    int depth = 0;
    int arrays = 0;
    int64_t i = start;
    while (i < bound && missing > 0) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '%') {
            i = skip_comment(t, i, bound);
        } else if (c == '(') {
            i = skip_literal_string(t, i, bound);
            if (i < 0)
                return;
        } else if (c == '<') {
            if (i + 1 < bound && t[static_cast<size_t>(i + 1)] == '<') {
                depth++;
                i += 2;
            } else {
                i = skip_hex_string(t, i, bound);
                if (i < 0)
                    return;
            }
        } else if (c == '>') {
            if (i + 1 < bound && t[static_cast<size_t>(i + 1)] == '>') {
                if (--depth <= 0)
                    return; // the dictionary closed without the keys still missing
                i += 2;
            } else {
                i++;
            }
        } else if (c == '[') {
            arrays++;
            i++;
        } else if (c == ']') {
            if (arrays > 0)
                arrays--;
            i++;
        } else if (c == '/' && depth == 1 && arrays == 0) {
            for (size_t k = 0; k < names.size(); k++)
                if (at[k] < 0 && name_delimited_at(t, i + 1, bound, names[k])) {
                    at[k] = i;
                    missing--;
                }
            i++;
        } else if (c == 'o' && kw_at(t, i, "obj") &&
                   (i == 0 || t[static_cast<size_t>(i - 1)] != '/')) {
            // The next object's header: a dictionary that has not closed
            // by now (its object lacks "endobj") ends here.
            return;
        } else {
            // A byte that leaves the state as it is (a name's slash too when
            // it stands deeper), and those that follow it up to the next
            // that may change it.
            i++;
            while (i < bound && !is_key_scan_stop(t[static_cast<size_t>(i)]))
                i++;
        }
    }
}

int64_t find_key(bytes t, int64_t start, int64_t end, std::string_view name)
{
    int64_t at = -1;
    find_keys(t, start, end, {&name, 1}, {&at, 1});
    return at;
}

int64_t parse_int_at(bytes t, int64_t &pos)
{
    int64_t len = size_of(t);
    int64_t i = pos;
    if (i < 0 || i >= len)
        return -1;
    i = skip_ws(t, i);
    if (i >= len)
        return -1;
    bool negative = false;
    if (t[static_cast<size_t>(i)] == '-') {
        negative = true;
        if (++i >= len)
            return -1;
    }
    if (!is_digit(t[static_cast<size_t>(i)]))
        return -1;
    int64_t value = read_digits(t, i);
    pos = i;
    return negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}

int64_t read_int_adv(bytes t, int64_t &pos)
{
    int64_t len = size_of(t);
    int64_t i = pos;
    if (i < 0 || i >= len)
        return -1;
    i = skip_ws(t, i);
    if (i >= len) {
        pos = len;
        return -1;
    }
    bool negative = false;
    unsigned char c = t[static_cast<size_t>(i)];
    if (c == '-' || c == '+') {
        negative = c == '-';
        if (++i >= len) {
            pos = len;
            return -1;
        }
    }
    c = t[static_cast<size_t>(i)];
    if (!is_digit(c)) {
        pos = c == 'R' ? i : i + 1;
        return -1;
    }
    int64_t value = read_digits(t, i);
    pos = i;
    return negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}

std::string dict_text_at(bytes t, int64_t pos)
{
    int64_t len = size_of(t);
    if (pos < 0 || pos + 1 >= len || t[static_cast<size_t>(pos)] != '<' ||
        t[static_cast<size_t>(pos + 1)] != '<')
        return {};
    int depth = 1;
    int64_t i = pos + 2;
    while (i + 1 < len) {
        unsigned char c = t[static_cast<size_t>(i)];
        unsigned char next = t[static_cast<size_t>(i + 1)];
        if (c == '<' && next == '<') {
            depth++;
            i += 2;
        } else if (c == '>' && next == '>') {
            if (--depth == 0) {
                try {
                    return std::string(reinterpret_cast<const char *>(t.data() + pos),
                                       static_cast<size_t>(i + 2 - pos));
                } catch (const std::bad_alloc &) {
                    return {};
                }
            }
            i += 2;
        } else if (c == '(') {
            i = skip_literal_string(t, i, len);
            if (i < 0)
                return {};
        } else {
            i++;
        }
    }
    return {};
}

int64_t dict_stream_kw(bytes t, int64_t pos)
{
    int64_t len = size_of(t);
    if (pos < 0 || pos >= len)
        return -1;
    int64_t depth = 0;
    int64_t i = pos;
    while (i < len) {
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '<' || c == '>') {
            if (i + 1 >= len)
                return -1;
            if (t[static_cast<size_t>(i + 1)] != c) {
                i++;
                continue;
            }
            depth += c == '<' ? 1 : -1;
            i += 2;
            if (c == '>' && depth == 0) {
                int64_t q = skip_ws(t, i);
                return kw_at(t, q, "stream") ? q : -1;
            }
        } else if (c == '(') {
            if (i + 1 >= len)
                return -1;
            i = skip_literal_string(t, i, len);
            if (i < 0 || i >= len)
                return -1;
        } else {
            i++;
        }
    }
    return -1;
}

void parse_length(bytes t, int64_t start, int64_t end, int64_t &direct_len, int64_t &ref_num)
{
    direct_len = -1;
    ref_num = -1;
    end = std::min(end, size_of(t));
    bytes bounded = t.first(static_cast<size_t>(std::max<int64_t>(end, 0)));
    for (int64_t b = find_name(t, start, end, "Length"); b >= 0;
         b = find_name(t, b + 1, end, "Length")) {
        int64_t i = skip_ws(bounded, b + 7);
        if (i >= end)
            return;
        unsigned char c = t[static_cast<size_t>(i)];
        if (c == '[') {
            int64_t last = -1;
            for (int64_t p = i + 1; p < end && t[static_cast<size_t>(p)] != ']';) {
                int64_t at = p;
                int64_t v = parse_int_at(bounded, at);
                if (at != p) {
                    if (v >= 0)
                        last = v;
                    p = at;
                } else {
                    p++;
                }
            }
            if (last >= 0) {
                direct_len = last;
                return;
            }
        } else if (is_digit(c) || c == '-') {
            int64_t at = i;
            int64_t v = parse_int_at(t, at);
            if (v < 0)
                continue;
            int64_t q = skip_ws(bounded, at);
            if (q < end && is_digit(t[static_cast<size_t>(q)])) {
                parse_int_at(bounded, q);
                q = skip_ws(bounded, q);
            }
            if (q < end && t[static_cast<size_t>(q)] == 'R' &&
                (q + 1 == end || !is_alnum(t[static_cast<size_t>(q + 1)]))) {
                ref_num = v;
                return;
            }
            direct_len = v;
            return;
        }
    }
}
