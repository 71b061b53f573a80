// SPDX-License-Identifier: Apache-2.0
// The lexical layer.
#include "lex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace
{

// Does no bounds check, so a caller must already know that 0 <= i < size.
unsigned char at(bytes t, int64_t i)
{
    return t[static_cast<size_t>(i)];
}

// The n bytes at a equal those at b; for the short texts of names and
// keywords a loop is cheaper than a call.
bool same_bytes(const unsigned char *a, const char *b, size_t n)
{
    for (size_t k = 0; k < n; k++)
        if (a[k] != static_cast<unsigned char>(b[k]))
            return false;
    return true;
}

// Gives i back unchanged when the byte there is not regular or the text ends, so a bare "/"
// becomes a name token of one byte.
int64_t regular_end(bytes t, int64_t i)
{
    const unsigned char *p = t.data();
    for (int64_t n = size_of(t); i < n && is_regular(p[i]);)
        i++;
    return i;
}

// Past the literal string that opens at i: balanced parentheses, a
// backslash escaping the byte after it; the end of the text when it does not
// close.
int64_t literal_end(bytes t, int64_t i)
{
    // Counting starts at zero because the loop also reads the opening parenthesis at i and takes
    // depth to 1; i must therefore stand on "(".
    int depth = 0;
    for (int64_t n = size_of(t); i < n; i++) {
        unsigned char c = at(t, i);
        // Steps over the escaped byte as well. A backslash that is the last byte pushes i past the
        // end, which is why an unclosed string returns the size of the text and not i.
        if (c == '\\')
            i++;
        else if (c == '(')
            depth++;
        else if (c == ')' && --depth == 0)
            return i + 1;
    }
    return size_of(t);
}

// Past the hexadecimal string that opens at i, or the end of the text.
int64_t hex_end(bytes t, int64_t i)
{
    // The first ">" ends the string whatever stands before it; bytes that are no hexadecimal
    // digits are left for string_bytes and whole_string to deal with.
    const void *close = memchr(t.data() + i, '>', t.size() - static_cast<size_t>(i));
    return close ? static_cast<const unsigned char *>(close) - t.data() + 1 : size_of(t);
}

} // namespace

// Skips the space before pos and classifies by the first byte left. Every token but end covers at
// least one byte, so a caller that goes on from tok.end makes progress and stops at the end token,
// whose start and end are both the size. A negative pos reads as 0.
token next_token(bytes t, int64_t pos)
{
    const unsigned char *p = t.data();
    int64_t n = size_of(t);
    int64_t i = skip_space(t, pos < 0 ? 0 : pos);
    if (i >= n)
        return {token_kind::end, n, n};
    unsigned char c = p[i];
    if (is_regular(c)) {
        // One pass: the run of regular bytes, and whether it is a number
        // (a sign, digits with at most one point, at least one digit).
        int64_t e = i;
        // "-12.5" counts three digits and one point and is a real; "1.2.3", with two points, and a
        // lone "+", with no digit, fall through to keyword.
        if (c == '+' || c == '-')
            e++;
        int64_t digits = 0, points = 0;
        for (; e < n && (is_digit(p[e]) || p[e] == '.'); e++) {
            if (p[e] == '.')
                points++;
            else
                digits++;
        }
        // The number must stop at the end of the text or at a byte that is not regular, so "12obj"
        // is one keyword and not 12 followed by obj.
        if (digits > 0 && points <= 1 && (e == n || !is_regular(p[e])))
            return {points ? token_kind::real : token_kind::integer, i, e};
        return {token_kind::keyword, i, regular_end(t, e)};
    }
    switch (c) {
    case '/':
        return {token_kind::name, i, regular_end(t, i + 1)};
    case '(':
        return {token_kind::string, i, literal_end(t, i)};
    case '<':
        // Must be tested before the hexadecimal string, or the "<<" of a dictionary would be read
        // as a string up to the next ">".
        if (i + 1 < n && p[i + 1] == '<')
            return {token_kind::dict_open, i, i + 2};
        return {token_kind::hex_string, i, hex_end(t, i)};
    case '>':
        if (i + 1 < n && p[i + 1] == '>')
            return {token_kind::dict_close, i, i + 2};
        return {token_kind::other, i, i + 1};
    case '[':
        return {token_kind::array_open, i, i + 1};
    case ']':
        return {token_kind::array_close, i, i + 1};
    default: // ) { }
        // A stray delimiter is a token of one byte, so that a reader gets past it.
        return {token_kind::other, i, i + 1};
    }
}

namespace
{

// The signed integer whose sign or first digit stands at i, its digits
// ending at end or at the first other byte, which i is left at; digits
// beyond the range saturate.
inline int64_t signed_digits(bytes t, int64_t &i, int64_t end)
{
    // Reads p[i] before any check against end, so i must lie inside the text.
    const unsigned char *p = t.data();
    bool negative = p[i] == '-';
    if (p[i] == '+' || p[i] == '-')
        i++;
    // Below this, ten times the value plus a digit cannot overflow.
    constexpr int64_t safe = (INT64_MAX - 9) / 10;
    int64_t value = 0;
    for (; i < end && is_digit(p[i]); i++) {
        int digit = p[i] - '0';
        // At 922337203685477580 a further digit 7 still fits and gives INT64_MAX exactly; an 8
        // lowers the limit to ...579 and saturates. Once there, the value stays at INT64_MAX for
        // all later digits.
        value = value > safe && value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    // The magnitude is at most INT64_MAX, so the negation cannot overflow.
    return negative ? -value : value;
}

} // namespace

int64_t integer_value(bytes t, const token &tok)
{
    int64_t i = tok.start;
    // A real is cut at its point, since the digits stop there: "-12.5" gives -12 and ".5" gives 0.
    // Tokens of other kinds give 0.
    return is_number(tok) ? signed_digits(t, i, tok.end) : 0;
}

// Reads an integer straight from the text without building a token. pos and value are written only
// on success, so a caller can try something else from the same place after false.
bool next_integer(bytes t, int64_t &pos, int64_t &value)
{
    const unsigned char *p = t.data();
    int64_t n = size_of(t);
    int64_t i = skip_space(t, pos < 0 ? 0 : pos);
    if (i >= n)
        return false;
    // Where the first digit has to stand; if i is still here after the digits are read, there were
    // none.
    int64_t start = p[i] == '+' || p[i] == '-' ? i + 1 : i;
    int64_t v = signed_digits(t, i, n);
    // A regular byte right after the digits means a longer token: "12.5" and "12obj" fail, while
    // "12/" succeeds and leaves pos on the slash.
    if (i == start || (i < n && is_regular(p[i])))
        return false;
    value = v;
    pos = i;
    return true;
}

// Takes integer tokens too. It relies on next_token having let through only a sign, digits and at
// most one point, and so does not check the bytes after the point.
double real_value(bytes t, const token &tok)
{
    if (!is_number(tok))
        return 0;
    int64_t i = tok.start;
    bool negative = at(t, i) == '-';
    if (at(t, i) == '+' || at(t, i) == '-')
        i++;
    double value = 0;
    for (; i < tok.end && is_digit(at(t, i)); i++)
        value = value * 10 + (at(t, i) - '0');
    if (i < tok.end && at(t, i) == '.') {
        // Each digit after the point counts a tenth of the one before: "1.25" is 1 + 2 * 0.1 + 5 *
        // 0.01, up to rounding.
        double weight = 0.1;
        for (i++; i < tok.end; i++) {
            value += (at(t, i) - '0') * weight;
            weight *= 0.1;
        }
    }
    return negative ? -value : value;
}

bool keyword_is(bytes t, const token &tok, std::string_view word)
{
    // The lengths are compared first because same_bytes reads word.size() bytes without looking at
    // where the token or the text ends.
    return tok.kind == token_kind::keyword &&
           tok.end - tok.start == static_cast<int64_t>(word.size()) &&
           same_bytes(t.data() + tok.start, word.data(), word.size());
}

bool name_is(bytes t, const token &tok, std::string_view name)
{
    if (tok.kind != token_kind::name)
        return false;
    bytes raw = slice(t, tok.start + 1, tok.end);
    if (raw.size() == name.size())
        return same_bytes(raw.data(), name.data(), name.size());
    // Only escapes make a name longer than what it stands for.
    if (raw.size() < name.size() || memchr(raw.data(), '#', raw.size()) == nullptr)
        return false;
    // Reached only for a longer raw name that holds a "#", so the usual comparison builds no
    // string.
    return name_text(t, tok) == name;
}

std::string name_text(bytes t, const token &tok)
{
    std::string name;
    if (tok.kind != token_kind::name)
        return name;
    for (int64_t i = tok.start + 1; i < tok.end; i++) {
        // Both digits must lie inside the token, else high or low is -1 and the "#" stands for
        // itself: "/A#20B" gives "A B", but "/A#2" stays "A#2".
        int high = i + 2 < tok.end ? hex_digit(at(t, i + 1)) : -1;
        int low = high >= 0 ? hex_digit(at(t, i + 2)) : -1;
        if (at(t, i) == '#' && low >= 0) {
            name += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            name += static_cast<char>(at(t, i));
        }
    }
    return name;
}

std::string string_bytes(bytes t, const token &tok)
{
    std::string out;
    std::string_view text = as_text(slice(t, tok.start, tok.end));
    if (tok.kind == token_kind::hex_string) {
        // The first digit of a pair waiting for its second, or -1. Whatever is no digit is
        // skipped, the closing ">" included, so a pair may be split by white space.
        int high = -1;
        for (char c : text.substr(1)) {
            int digit = hex_digit(static_cast<unsigned char>(c));
            if (digit < 0)
                continue;
            if (high < 0) {
                high = digit;
            } else {
                out += static_cast<char>(high << 4 | digit);
                high = -1;
            }
        }
        // An odd last digit is completed with a zero: "<414>" gives the bytes 0x41 and 0x40.
        if (high >= 0)
            out += static_cast<char>(high << 4);
        return out;
    }
    if (tok.kind != token_kind::string || text.empty())
        return out;
    // Inside the outer parentheses (the last one absent when the string is
    // left open).
    int64_t depth = 0;
    size_t n = text.size();
    for (size_t i = 1; i < n; i++) {
        char c = text[i];
        if (c == '\\') {
            // A backslash with nothing after it is dropped.
            if (++i >= n)
                break;
            char e = text[i];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case '\r':
                // An escaped line end adds nothing to the string, and CR LF has to go as one, or
                // its LF would be added as a byte.
                if (i + 1 < n && text[i + 1] == '\n')
                    i++;
                break;
            case '\n':
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    // Takes at most two more octal digits, three in all: "\1012" is "A" followed
                    // by "2". Three digits can exceed a byte, so "\777" (511) is cut to 255.
                    for (int k = 0; k < 2 && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '7';
                         k++)
                        value = value * 8 + (text[++i] - '0');
                    out += static_cast<char>(value & 0xff);
                } else {
                    out += e; // ( ) \ and any other byte stand for themselves
                }
            }
            // Keeps escaped parentheses away from the depth count below.
            continue;
        }
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (depth-- == 0)
                break;
        } else if (c == '\r') {
            // CR and CR LF are line ends, read as LF.
            if (i + 1 < n && text[i + 1] == '\n')
                i++;
            c = '\n';
        }
        out += c;
    }
    return out;
}

// Gives the source text of the string, not its decoded bytes, and mends it where needed so that it
// closes by itself. A string that is already well formed comes back byte for byte.
std::string whole_string(bytes t, const token &tok)
{
    std::string_view text = as_text(slice(t, tok.start, tok.end));
    if (tok.kind == token_kind::hex_string) {
        std::string_view inside = text.substr(1);
        bool closed = !inside.empty() && inside.back() == '>';
        if (closed)
            inside.remove_suffix(1);
        bool sound = std::all_of(inside.begin(), inside.end(), [](char c) {
            return hex_digit(static_cast<unsigned char>(c)) >= 0 ||
                   is_ws(static_cast<unsigned char>(c));
        });
        if (closed && sound)
            return std::string(text);
        // Only digits and white space are kept, and the ">" is added: "<41zz4" becomes "<414>".
        std::string out = "<";
        for (char c : inside)
            if (hex_digit(static_cast<unsigned char>(c)) >= 0 ||
                is_ws(static_cast<unsigned char>(c)))
                out += c;
        return out + ">";
    }
    // Unlike in string_bytes, the outer parenthesis is counted here, so 0 at the end means the
    // string is closed.
    int64_t depth = 0;
    bool escaped = false;
    for (char c : text) {
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '(')
            depth++;
        else if (c == ')')
            depth--;
    }
    if (depth == 0 && !escaped)
        return std::string(text);
    // A backslash left at the very end would escape the first ")" added, so it is taken off.
    // "(a(b" ends at depth 2 and becomes "(a(b))".
    std::string out(text.substr(0, text.size() - (escaped ? 1 : 0)));
    out.append(static_cast<size_t>(depth > 0 ? depth : 0), ')');
    return out;
}

bool ends_objects(bytes t, const token &tok)
{
    static constexpr std::string_view words[] = {"obj",  "endobj",  "stream",   "endstream",
                                                 "xref", "trailer", "startxref"};
    // The shortest of the words has three letters, so shorter keywords skip the comparisons.
    if (tok.kind != token_kind::keyword || tok.end - tok.start < 3)
        return false;
    for (std::string_view w : words)
        if (keyword_is(t, tok, w))
            return true;
    return false;
}

namespace
{

// The kinds of the open arrays and dictionaries, innermost last, one bit
// each (1: dictionary); the first 64 levels without allocating.
class nesting
{
  public:
    bool empty() const
    {
        return depth == 0;
    }
    bool top_is_dict() const
    {
        // Needs a level to be open: at depth 0 the subtraction would wrap round. balanced_end asks
        // empty() first, here and before pop().
        size_t k = depth - 1;
        return k < 64 ? (inner >> k) & 1 : deeper[k - 64];
    }
    void push(bool dict)
    {
        // The bit is written for arrays as well, because pop() leaves the old bit of a closed
        // level in place.
        if (depth < 64)
            inner = dict ? inner | uint64_t{1} << depth : inner & ~(uint64_t{1} << depth);
        else
            deeper.push_back(dict);
        depth++;
    }
    void pop()
    {
        depth--;
        // depth has already been lowered and is now the index of the level removed: going from 65
        // to 64 drops an entry of deeper, going from 64 to 63 touches only the count.
        if (depth >= 64)
            deeper.pop_back();
    }

  private:
    // Bit k tells the kind of level k, the outermost being 0; bits from depth upwards are left
    // over and mean nothing.
    uint64_t inner = 0;
    std::vector<bool> deeper;
    size_t depth = 0;
};

} // namespace

// Walks from the opening bracket at open to the one that matches it, without recursion, and
// returns the position after it with closed set. When an object-ending keyword or the end of the
// text comes first, it returns that position with closed false.
int64_t balanced_end(bytes t, int64_t open, bool &closed)
{
    const unsigned char *p = t.data();
    int64_t n = size_of(t);
    nesting open_kinds;
    closed = false;
    for (int64_t i = open; i < n;) {
        unsigned char c = p[i];
        switch (c) {
        case '%':
            // Comments, strings and names are passed over whole, so that brackets or keywords
            // inside them do not count.
            i = comment_end(t, i);
            break;
        case '(':
            i = literal_end(t, i);
            break;
        case '<':
            if (i + 1 < n && p[i + 1] == '<') {
                open_kinds.push(true);
                i += 2;
            } else {
                i = hex_end(t, i);
            }
            break;
        case '>':
            if (i + 1 < n && p[i + 1] == '>') {
                i += 2;
                // A closer that does not fit the innermost open kind is passed over and closes
                // nothing. In "<< /A [1 2 >> endobj" the ">>" meets an open array, so the walk
                // goes on and stops at endobj.
                if (!open_kinds.empty() && open_kinds.top_is_dict()) {
                    open_kinds.pop();
                    if (open_kinds.empty()) {
                        closed = true;
                        return i;
                    }
                }
            } else {
                i++;
            }
            break;
        case '[':
            open_kinds.push(false);
            i++;
            break;
        case ']':
            i++;
            if (!open_kinds.empty() && !open_kinds.top_is_dict()) {
                open_kinds.pop();
                if (open_kinds.empty()) {
                    closed = true;
                    return i;
                }
            }
            break;
        case '/':
            i = regular_end(t, i + 1);
            break;
        default:
            if (!is_regular(c)) {
                i++;
                break;
            }
            int64_t e = regular_end(t, i + 1);
            // Only keywords that start with these letters end objects.
            if ((c == 'o' || c == 'e' || c == 's' || c == 'x' || c == 't') &&
                ends_objects(t, {token_kind::keyword, i, e}))
                return i;
            i = e;
            break;
        }
    }
    return n;
}

// A letter or digit on either side makes the text part of a longer word; any other neighbour, or
// the edge of the text, is accepted.
bool kw_at(bytes t, int64_t pos, std::string_view kw)
{
    int64_t n = size_of(t);
    int64_t k = static_cast<int64_t>(kw.size());
    if (pos < 0 || pos + k > n || !same_bytes(t.data() + pos, kw.data(), kw.size()))
        return false;
    if (pos > 0 && is_alnum(at(t, pos - 1)))
        return false;
    return pos + k == n || !is_alnum(at(t, pos + k));
}

int64_t find_kw(bytes t, int64_t start, std::string_view kw)
{
    int64_t n = size_of(t);
    int64_t k = static_cast<int64_t>(kw.size());
    // An empty keyword has no first byte for the search below to look for.
    if (k == 0)
        return -1;
    for (int64_t i = start < 0 ? 0 : start; i + k <= n; i++) {
        // The length covers just the positions where the whole keyword still fits: with 10 bytes
        // and a keyword of 3, positions 0 to 7.
        const void *hit = memchr(t.data() + i, kw[0], static_cast<size_t>(n - k + 1 - i));
        if (!hit)
            return -1;
        // Jumps to the hit; if the keyword is not there, the i++ of the loop resumes one byte
        // after it.
        i = static_cast<const unsigned char *>(hit) - t.data();
        if (kw_at(t, i, kw))
            return i;
    }
    return -1;
}

namespace
{

// The first position from start where a keyword of `length` bytes that
// begins with 'e' stands as keyword_at tells; -1 when there is none.
int64_t find_e_keyword(bytes t, int64_t start, int64_t length, bool (*keyword_at)(bytes, int64_t))
{
    int64_t n = size_of(t);
    for (int64_t i = start < 0 ? 0 : start; i + length <= n; i++) {
        // Stops where `length` bytes no longer fit, so length has to be that of the keyword
        // keyword_at looks for.
        const void *hit = memchr(t.data() + i, 'e', static_cast<size_t>(n - length + 1 - i));
        if (!hit)
            return -1;
        i = static_cast<const unsigned char *>(hit) - t.data();
        if (keyword_at(t, i))
            return i;
    }
    return -1;
}

} // namespace

bool endobj_at(bytes t, int64_t pos)
{
    constexpr std::string_view kw = "endobj";
    int64_t n = size_of(t);
    if (pos < 0 || pos + 6 > n || !same_bytes(t.data() + pos, kw.data(), kw.size()))
        return false;
    if (pos > 0 && is_alnum(at(t, pos - 1)))
        return false;
    // Only a letter after it spoils the keyword, so a header glued on, as in "endobj5 0 obj",
    // still leaves an endobj here; kw_at would refuse it.
    return pos + 6 == n || !is_letter(at(t, pos + 6));
}

int64_t find_endobj(bytes t, int64_t start)
{
    return find_e_keyword(t, start, 6, endobj_at);
}

object_header header_at(bytes t, int64_t pos)
{
    object_header h;
    token num = next_token(t, pos);
    // The number must start exactly at pos, without space or sign before it; the end token is
    // refused by its kind before its start is read as a byte.
    if (num.start != pos || num.kind != token_kind::integer || !is_digit(at(t, num.start)))
        return h;
    token kw = next_token(t, num.end);
    int64_t gen = 0;
    // The generation may be absent: "5 obj" is taken as generation 0.
    if (kw.kind == token_kind::integer && is_digit(at(t, kw.start))) {
        gen = integer_value(t, kw);
        kw = next_token(t, kw.end);
    }
    if (!keyword_is(t, kw, "obj"))
        return h;
    h.start = pos;
    h.num = integer_value(t, num);
    h.gen = gen;
    h.end = kw.end;
    return h;
}

object_header header_before(bytes t, int64_t obj_kw, int64_t from)
{
    // The backward walk does not go below this, so a header found starts at `from` or later.
    int64_t lowest = std::max<int64_t>(from, 0);
    int64_t i = obj_kw - 1;
    auto back_over = [&](auto cls) {
        while (i >= lowest && cls(at(t, i)))
            i--;
    };
    // "N G obj" backwards: white space, the generation, white space, the
    // number.
    back_over(is_ws);
    if (i < lowest || !is_digit(at(t, i)))
        return {};
    // For "12 0 obj" with obj_kw 5, i goes from 4 over the space to 3, over "0" to 2, over the
    // space to 1 and over "12" to -1; the header then starts at 0 and ends at 8, which is obj_kw +
    // 3.
    back_over(is_digit);
    if (i < lowest || !is_ws(at(t, i)))
        return {};
    back_over(is_ws);
    if (i < lowest || !is_digit(at(t, i)))
        return {};
    back_over(is_digit);
    // A letter before the number makes it part of a word, except where the
    // header is glued to the end of the object or file section before it
    // ("endobj5 0 obj", "%%EOF4 0 obj").
    if (i >= 0 && is_letter(at(t, i))) {
        auto ends_with = [&](std::string_view word) {
            int64_t k = static_cast<int64_t>(word.size());
            return i + 1 >= k && same_bytes(t.data() + i + 1 - k, word.data(), word.size());
        };
        if (!ends_with("%%EOF") && !ends_with("endobj"))
            return {};
    }
    // The walk back only finds where to start; reading forwards applies the full rules, and the
    // end must fall right after this very "obj".
    object_header h = header_at(t, i + 1);
    return h.end == obj_kw + 3 ? h : object_header{};
}

int64_t stream_data_start(bytes t, int64_t stream_kw)
{
    int64_t len = size_of(t);
    // Past the six letters of "stream".
    int64_t k = stream_kw + 6;
    if (k >= len)
        return k;
    // Spaces some writers leave before the line end are passed over.
    int64_t i = k;
    while (i < len && (at(t, i) == ' ' || at(t, i) == '\t'))
        i++;
    // CR LF is passed as one line end, and a CR alone counts as one too.
    if (i < len && at(t, i) == '\r')
        return i + 1 < len && at(t, i + 1) == '\n' ? i + 2 : i + 1;
    if (i < len && at(t, i) == '\n')
        return i + 1;
    // With no line end after the blanks, just one byte after the keyword is passed over, and any
    // further blanks stay in the data.
    return k + 1;
}

bool endstream_at(bytes t, int64_t pos)
{
    constexpr std::string_view kw = "endstream";
    int64_t n = size_of(t);
    if (pos < 0 || pos + 9 > n || !same_bytes(t.data() + pos, kw.data(), kw.size()))
        return false;
    // The byte before is not looked at, unlike in endobj_at, because stream data can run right up
    // to the keyword and end in a letter or digit.
    return pos + 9 == n || !is_alnum(at(t, pos + 9));
}

int64_t find_endstream(bytes t, int64_t start)
{
    return find_e_keyword(t, start, 9, endstream_at);
}

// Takes off at most one line end before endstream; earlier ones stay in the data. With data_pos
// 10, endstream 15 and CR LF at 13 and 14 the data end at 13. The tests against data_pos keep the
// end from falling before the start, also for empty data.
int64_t data_end_before(bytes t, int64_t data_pos, int64_t endstream)
{
    if (endstream > data_pos && at(t, endstream - 1) == '\n')
        return endstream - 2 >= data_pos && at(t, endstream - 2) == '\r' ? endstream - 2
                                                                         : endstream - 1;
    if (endstream > data_pos && at(t, endstream - 1) == '\r')
        return endstream - 1;
    return endstream;
}
