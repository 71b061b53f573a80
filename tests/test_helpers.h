// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the tests: hex text of bytes and back, and the
// output of a shell command.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// The bytes written as pairs of hex digits in `hex`, as a std::string or as
// any other container of bytes (from_hex<std::vector<unsigned char>>(...)).
template <typename Bytes = std::string> Bytes from_hex(std::string_view hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<typename Bytes::value_type>(
            std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Lower-case hex digits of bytes, two a byte.
inline std::string to_hex(std::span<const unsigned char> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string to_hex(std::string_view bytes)
{
    return to_hex({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()});
}

// Runs command through the shell and puts what it writes on standard output
// in `out`; returns pclose's status (-1 when it cannot start).
inline int run_capture(const std::string &command, std::string &out)
{
    out.clear();
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    return pclose(p);
}
