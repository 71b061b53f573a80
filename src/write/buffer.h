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

class output_file;

// The output file as it is built. Kept whole in memory, or written to an
// output file as it goes: texts gathered in a buffer of a few MiB that is
// written when full, and long stretches of the input (stream data carried
// unchanged) handed to the file as they are, never copied into the buffer.
class file_image
{
  public:
    // Text gathered before it is written, at most.
    static constexpr uint64_t text_bound = uint64_t{4} << 20;

    // An image that keeps the whole file.
    file_image();
    // An image written to file as it is built.
    explicit file_image(output_file &file);

    // Bytes of the file so far: the offset of the next byte.
    uint64_t size() const
    {
        return written_ + text_.size() + waiting_input_;
    }
    void put(std::initializer_list<std::string_view> parts);
    void append(bytes b);
    // Places data, which must outlive the image, next: handed on where it
    // stands when it is long, else copied as text.
    void refer(bytes data);
    // Writes what is gathered to the file.
    void flush();
    // The whole file, of an image that keeps it.
    buffer take();

  private:
    void append_text(bytes b);

    output_file *file_ = nullptr;
    buffer text_;
    // The input's stretches that follow text written before them, in order.
    struct waiting_piece {
        uint64_t text_end; // the text before it ends here
        bytes data;
    };
    std::vector<waiting_piece> waiting_;
    uint64_t waiting_input_ = 0; // their bytes
    uint64_t written_ = 0;       // bytes handed to the file
    uint64_t text_written_ = 0;  // of them, text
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
