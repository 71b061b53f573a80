// SPDX-License-Identifier: Apache-2.0
// What the C++ library of Debian's Emscripten (libc++ 14) lacks of C++20 and
// the library's sources use, given with the same meaning; included before
// every source of the web build. A newer libc++ has them, and this adds
// nothing there.
#pragma once

#include <charconv>
#include <cstdio>
#include <memory>

#if !defined(__cpp_lib_to_chars)
namespace std
{
// Fixed notation with a precision is printf's %.*f in the C locale, which is
// the only locale the module has.
inline to_chars_result to_chars(char *first, char *last, double value, chars_format format,
                                int precision)
{
    if (format != chars_format::fixed)
        return {last, errc::invalid_argument};
    int n = snprintf(first, static_cast<size_t>(last - first), "%.*f", precision, value);
    if (n < 0 || n >= last - first)
        return {last, errc::value_too_large};
    return {first + n, errc()};
}
} // namespace std
#endif

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std
{
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n)
{
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}
} // namespace std
#endif
