// SPDX-License-Identifier: Apache-2.0
// The writer's records and number printing.
#include "buffer.h"

#include "hard_limits.h"
#include "read/lex.h"
#include "write_file.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace
{

// Below this a copy costs less than a piece of its own.
constexpr size_t least_referred = 4096;

} // namespace

file_image::file_image()
{
    text_.reserve_more(1u << 20);
}

file_image::file_image(output_file &file) : file_(&file)
{
    text_.reserve_more(text_bound);
}

void file_image::put(std::initializer_list<std::string_view> parts)
{
    if (!file_) {
        text_.put(parts);
        return;
    }
    for (std::string_view part : parts)
        append_text(as_bytes(part));
}

void file_image::append(bytes b)
{
    if (file_)
        append_text(b);
    else
        text_.append(b);
}

void file_image::append_text(bytes b)
{
    // The text of a file keeps the limit of the buffer that would hold it
    // whole: a page shown in many cells cannot fill the disk either.
    if (b.size() > max_buffer_size - text_written_ - text_.size())
        fail_buffer_limit();
    if (text_.size() + b.size() > text_bound)
        flush();
    if (b.size() <= text_bound) {
        text_.append(b);
        return;
    }
    // A text longer than the buffer (a page's content) is written from
    // where it stands.
    output_piece whole[] = {{b}};
    file_->write(whole);
    written_ += b.size();
    text_written_ += b.size();
}

void file_image::refer(bytes data)
{
    if (data.size() < least_referred) {
        append(data);
        return;
    }
    if (!file_) {
        text_.append(data);
        return;
    }
    waiting_.push_back({text_.size(), data});
    waiting_input_ += data.size();
    // Written as often as text is, so that write-back keeps up.
    if (text_.size() + waiting_input_ >= text_bound)
        flush();
}

void file_image::flush()
{
    if (!file_ || size() == written_)
        return;
    std::vector<output_piece> pieces;
    pieces.reserve(2 * waiting_.size() + 1);
    bytes text = text_.view();
    uint64_t from = 0;
    for (const waiting_piece &p : waiting_) {
        if (p.text_end > from)
            pieces.push_back(
                {text.subspan(static_cast<size_t>(from), static_cast<size_t>(p.text_end - from))});
        pieces.push_back({p.data, true});
        from = p.text_end;
    }
    if (text.size() > from)
        pieces.push_back({text.subspan(static_cast<size_t>(from))});
    file_->write(pieces);
    written_ = size();
    text_written_ += text_.size();
    text_.truncate(0);
    waiting_.clear();
    waiting_input_ = 0;
}

buffer file_image::take()
{
    return std::move(text_);
}

namespace
{

// x, finite and below 1e15 in magnitude, with four decimals rounded as
// std::to_chars rounds them, into text; false where that rounding is too
// close to call in doubles (the scaled fraction within 1e-7 of a half), left
// to std::to_chars. The integer part and the fraction of a double are exact,
// and the fraction times 10^4 is off by less than 1e-11.
bool four_decimals(double x, char *text, char *&end)
{
    double magnitude = std::fabs(x);
    double whole = std::trunc(magnitude);
    double scaled = (magnitude - whole) * 10000;
    double below = std::floor(scaled);
    if (std::fabs(scaled - below - 0.5) < 1e-7)
        return false;
    auto integer = static_cast<int64_t>(whole);
    auto decimals = static_cast<int64_t>(scaled - below > 0.5 ? below + 1 : below);
    if (decimals == 10000) {
        integer++;
        decimals = 0;
    }
    char *p = text;
    if (std::signbit(x))
        *p++ = '-';
    p = std::to_chars(p, p + 20, integer).ptr;
    *p++ = '.';
    for (int64_t unit = 1000; unit > 0; unit /= 10)
        *p++ = static_cast<char>('0' + decimals / unit % 10);
    end = p;
    return true;
}

} // namespace

namespace
{

// x as fmt_num prints it, into text (400 bytes: any double in fixed
// notation with four decimals); returns the end.
char *print_num(double x, char *text)
{
    std::to_chars_result r;
    if (x == std::trunc(x) && std::fabs(x) < 1e15)
        r = std::to_chars(text, text + 400, static_cast<int64_t>(x));
    else if (char *end; std::fabs(x) < 1e15 && four_decimals(x, text, end))
        return end;
    else
        r = std::to_chars(text, text + 400, x, std::chars_format::fixed, 4);
    return r.ec == std::errc() ? r.ptr : text;
}

} // namespace

std::string fmt_num(double x)
{
    char text[400];
    return std::string(text, print_num(x, text));
}

void append_num(std::string &out, double x)
{
    char text[400];
    out.append(text, print_num(x, text));
}

void append_rect(std::string &out, const rect &r)
{
    out += '[';
    append_num(out, r.x0);
    out += ' ';
    append_num(out, r.y0);
    out += ' ';
    append_num(out, r.x1);
    out += ' ';
    append_num(out, r.y1);
    out += ']';
}

void append_re(std::string &out, const rect &r)
{
    append_num(out, r.x0);
    out += ' ';
    append_num(out, r.y0);
    out += ' ';
    append_num(out, r.x1 - r.x0);
    out += ' ';
    append_num(out, r.y1 - r.y0);
}

void append_matrix(std::string &out, const matrix &m)
{
    for (double x : {m.a, m.b, m.c, m.d, m.e}) {
        append_num(out, x);
        out += ' ';
    }
    append_num(out, m.f);
}

std::string literal_string(std::string_view bytes)
{
    std::string out = "(";
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        if (c == '\r') {
            out += "\\r"; // a bare CR would read as a line end
            continue;
        }
        out += c;
    }
    return out + ")";
}

std::string name_token(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            continue;
        if (byte < '!' || byte > '~' || byte == '#' || is_delimiter(byte)) {
            out += '#';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}
