// SPDX-License-Identifier: Apache-2.0
// The writer's records: the output file as it is built, the objects bound
// for object streams, and the printing of numbers and strings.
#pragma once

#include "byte_buffer.h"
#include "bytes.h"
#include "layout/geometry.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The output file as it is built: texts in a buffer of its own, and long
// stretches of the input (stream data carried unchanged) referred to where
// they stand, so that they reach the file by gather writes, not copied.
class file_image
{
  public:
    uint64_t size() const
    {
        return text_.size() + referred_;
    }
    void reserve_more(uint64_t n)
    {
        text_.reserve_more(n);
    }
    void put(std::initializer_list<std::string_view> parts)
    {
        text_.put(parts);
    }
    void append(bytes b)
    {
        text_.append(b);
    }
    // Places data, which must outlive the image, next: referred to when it
    // is long, else copied.
    void refer(bytes data);
    // The file's bytes in order.
    std::vector<bytes> pieces() const;
    // The file's bytes in one buffer.
    buffer flatten() const;

  private:
    struct piece {
        uint64_t text_end; // the text before it ends here
        bytes data;
    };
    buffer text_;
    std::vector<piece> referred_pieces_;
    uint64_t referred_ = 0;
};

// Objects to be written into object streams rather than one by one: their
// numbers and texts, in order.
struct packed_objects {
    std::vector<int64_t> nums;
    std::string texts;
    std::vector<size_t> ends; // where each text ends in texts

    void add(int64_t num, std::initializer_list<std::string_view> parts)
    {
        nums.push_back(num);
        for (std::string_view part : parts)
            texts += part;
        ends.push_back(texts.size());
    }
    // The text appended to texts since the last object's end is that of
    // object num: objects built in place, with no text of their own.
    void add_appended(int64_t num)
    {
        nums.push_back(num);
        ends.push_back(texts.size());
    }
};

// A number as every number of the output is printed: an integer without a
// point, anything else with four decimals, a full stop as the separator
// whatever the locale.
std::string fmt_num(double x);
// The same printing appended to out, with no text of its own: the many
// numbers of links, drawings and forms.
void append_num(std::string &out, double x);
// "[x0 y0 x1 y1]": a rectangle as /Rect, /BBox and /MediaBox give it.
void append_rect(std::string &out, const rect &r);
// "x y w h": a rectangle as the "re" operator takes it.
void append_re(std::string &out, const rect &r);
// "a b c d e f": a matrix as "cm" takes it (in brackets for /Matrix).
void append_matrix(std::string &out, const matrix &m);
// bytes as a literal string.
std::string literal_string(std::string_view bytes);
// A name token for the name whose bytes are given: "/" and the bytes, each
// one outside "!".."~", "#" and the delimiters written as #xx; NULs, which
// no name may hold, left out.
std::string name_token(std::string_view bytes);
