// SPDX-License-Identifier: Apache-2.0
// Byte ranges: the input file, an object's text, a decoded block.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Texts are not terminated and may hold NUL bytes.
using bytes = std::span<const unsigned char>;

inline bytes as_bytes(std::string_view s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

inline std::string_view as_text(bytes b)
{
    return {reinterpret_cast<const char *>(b.data()), b.size()};
}

inline int64_t size_of(bytes t)
{
    return static_cast<int64_t>(t.size());
}

// t[from, to), clamped to t.
inline bytes slice(bytes t, int64_t from, int64_t to)
{
    int64_t n = size_of(t);
    from = from < 0 ? 0 : from > n ? n : from;
    to = to < from ? from : to > n ? n : to;
    return t.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
}
