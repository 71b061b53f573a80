// SPDX-License-Identifier: Apache-2.0
// The classes of PDF's bytes, shared by the lexical layer and the filters
// that read text (ASCIIHex, ASCII85). ASCII, whatever locale the host has
// set.
#pragma once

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
