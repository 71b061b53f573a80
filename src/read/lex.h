// The lexical layer: PDF tokens read by position in a text, one at a time,
// without copying. Every reading of PDF syntax goes through it, so that all
// stages agree on what is a comment, a string, a name or a number.
// Character classes are ASCII, whatever locale the host has set.
#pragma once

#include "bytes.h"

#include <string>
#include <string_view>

// The class of each byte, a fixed table: white space (NUL, TAB, LF, FF, CR,
// SPACE), delimiters ( ) < > [ ] { } / %, digits and letters.
namespace char_class
{
constexpr unsigned char ws = 1, delimiter = 2, digit = 4, letter = 8;
constexpr auto table = [] {
    struct {
        unsigned char of[256] = {};
    } t;
    for (unsigned char c : {0, 9, 10, 12, 13, 32})
        t.of[c] = ws;
    for (unsigned char c : std::string_view("()<>[]{}/%"))
        t.of[c] = delimiter;
    for (int c = '0'; c <= '9'; c++)
        t.of[c] = digit;
    for (int c = 'A'; c <= 'Z'; c++)
        t.of[c] = t.of[c + 32] = letter;
    return t;
}();
} // namespace char_class

inline bool is_ws(unsigned char c)
{
    return char_class::table.of[c] & char_class::ws;
}
inline bool is_delimiter(unsigned char c)
{
    return char_class::table.of[c] & char_class::delimiter;
}
// Neither white space nor a delimiter.
inline bool is_regular(unsigned char c)
{
    return !(char_class::table.of[c] & (char_class::ws | char_class::delimiter));
}
inline bool is_digit(unsigned char c)
{
    return char_class::table.of[c] & char_class::digit;
}
inline bool is_letter(unsigned char c)
{
    return char_class::table.of[c] & char_class::letter;
}
inline bool is_alnum(unsigned char c)
{
    return char_class::table.of[c] & (char_class::digit | char_class::letter);
}

// The value of a hexadecimal digit, or -1.
inline int hex_digit(unsigned char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Past the white space at pos.
inline int64_t skip_ws(bytes t, int64_t pos)
{
    const unsigned char *p = t.data();
    for (int64_t n = size_of(t); pos >= 0 && pos < n && is_ws(p[pos]);)
        pos++;
    return pos;
}
// The line end of the comment that begins at i, or the end of the text.
inline int64_t comment_end(bytes t, int64_t i)
{
    const unsigned char *p = t.data();
    for (int64_t n = size_of(t); i < n && p[i] != '\r' && p[i] != '\n';)
        i++;
    return i;
}
// Past the white space and comments at pos. Inline: every token is read
// after it.
inline int64_t skip_space(bytes t, int64_t pos)
{
    const unsigned char *p = t.data();
    int64_t n = size_of(t);
    if (pos < 0)
        return pos;
    for (;;) {
        while (pos < n && is_ws(p[pos]))
            pos++;
        if (pos >= n || p[pos] != '%')
            return pos;
        pos = comment_end(t, pos);
    }
}

enum class token_kind {
    end,        // the text ends
    integer,    // 12, -3, +5
    real,       // +.5, 4., -0.25
    name,       // /Type, from its slash
    string,     // ( ... ), nested parentheses and escapes included
    hex_string, // < ... >
    dict_open,  // <<
    dict_close, // >>
    array_open,
    array_close,
    keyword, // any other run of regular bytes: R, obj, true, null, a damaged number
    other,   // a stray delimiter: ) > { }
};

// A token: its kind and its bytes t[start, end). An unclosed string ends
// with the text.
struct token {
    token_kind kind = token_kind::end;
    int64_t start = 0;
    int64_t end = 0;
};

// The token at or after pos, white space and comments skipped.
token next_token(bytes t, int64_t pos);

inline bool is_number(const token &tok)
{
    return tok.kind == token_kind::integer || tok.kind == token_kind::real;
}
// A number's integer part; digits beyond the range saturate at INT64_MAX
// (or its negative), so that an overflowing number never names another
// object.
int64_t integer_value(bytes t, const token &tok);
double real_value(bytes t, const token &tok);
// The integer token at or after pos, read as integer_value reads it, with
// pos moved past it; false, pos as it was, when the next token is none.
bool next_integer(bytes t, int64_t &pos, int64_t &value);
bool keyword_is(bytes t, const token &tok, std::string_view word);
// A name token equal to name (given without its slash), #xx escapes decoded.
bool name_is(bytes t, const token &tok, std::string_view name);
// A name token's text without its slash, #xx escapes decoded.
std::string name_text(bytes t, const token &tok);

// The bytes a string token stands for: a literal string's escapes decoded
// (\n \r \t \b \f \( \) \\, up to three octal digits, a backslash before
// a line end joining the lines, any other backslash dropped) and its line
// ends read as LF; a hexadecimal string's digit pairs, an odd last digit
// followed by 0, other bytes passed over.
std::string string_bytes(bytes t, const token &tok);
// A string token made whole: a literal string with a ")" for each
// parenthesis the text leaves open (a last backslash, which escapes
// nothing, dropped); a hexadecimal string with only its digits and white
// space, and its ">". A string that is whole already is its own text.
std::string whole_string(bytes t, const token &tok);

// A keyword that ends an object or a file section: obj, endobj, stream,
// endstream, xref, trailer, startxref. None of them can stand inside a
// value, so an array or dictionary still open when one comes was never
// closed.
bool ends_objects(bytes t, const token &tok);

// Past the array or dictionary whose opening "[" or "<<" stands at open,
// with everything nested in it; closed tells whether its closing delimiter
// was found (else it ends with the text or before a keyword that ends
// objects). A closing delimiter that does not close the innermost open
// array or dictionary is passed over, so that a stray "]" does not end a
// dictionary; reading a nested value alone therefore ends it where reading
// its container does. Token by token as next_token reads them, but without
// making each token.
int64_t balanced_end(bytes t, int64_t open, bool &closed);

// The keyword kw at pos with no letter or digit on either side: the test
// the index scan uses to find "obj", "endobj", "stream" and the trailer's
// keywords in raw file bytes.
bool kw_at(bytes t, int64_t pos, std::string_view kw);
// The first such keyword at or after start, or -1.
int64_t find_kw(bytes t, int64_t start, std::string_view kw);

// "endobj" at pos: the keyword, no letter or digit before it and no letter
// after it (a digit may follow: a header glued to it, "endobj5 0 obj").
bool endobj_at(bytes t, int64_t pos);
// The first such "endobj" at or after start, or -1.
int64_t find_endobj(bytes t, int64_t start);

// An object header "num gen obj": where its number starts, its numbers and
// the end of "obj"; start -1 when there is none.
struct object_header {
    int64_t start = -1;
    int64_t num = 0;
    int64_t gen = 0;
    int64_t end = -1;
    bool found() const
    {
        return start >= 0;
    }
};
// The header whose number begins at pos: two unsigned integers and "obj",
// comments allowed between them, or "num obj" as some writers leave out the
// generation (read as 0).
object_header header_at(bytes t, int64_t pos);
// The header whose keyword "obj" stands at obj_kw, found by reading back
// over white space, the generation, white space and the number, no further
// than from, and then read forwards. A letter before the number makes it
// part of a word, except at the end of "endobj" or "%%EOF" (a header glued
// to the object or file section before it).
object_header header_before(bytes t, int64_t obj_kw, int64_t from = 0);

// The first byte of stream data after the keyword "stream" at stream_kw:
// after spaces or tabs and one line end (CR LF, LF, or a CR alone); one
// byte on when no line end follows.
int64_t stream_data_start(bytes t, int64_t stream_kw);
// "endstream" at pos with no letter or digit after it. The byte before is
// not looked at: binary data may end in any byte right before the keyword.
bool endstream_at(bytes t, int64_t pos);
// The first such "endstream" at or after start, or -1.
int64_t find_endstream(bytes t, int64_t start);
// Where stream data that begin at data_pos end when "endstream" stands at
// endstream: the line end before the keyword is not data.
int64_t data_end_before(bytes t, int64_t data_pos, int64_t endstream);
