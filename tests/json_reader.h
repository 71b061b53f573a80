// SPDX-License-Identifier: Apache-2.0
// A reader of the JSON that qpdf --json writes, for tests that read outputs
// back through qpdf: values as a tree, members in their order.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct json {
    enum class kind { null, boolean, number, string, array, object };
    kind k = kind::null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<json> items;                           // an array's
    std::vector<std::pair<std::string, json>> members; // an object's

    // The member called key of an object; a null value when there is none.
    const json &operator[](std::string_view key) const
    {
        static const json none;
        for (const auto &[name, v] : members)
            if (name == key)
                return v;
        return none;
    }
    bool is_null() const
    {
        return k == kind::null;
    }
};

namespace json_detail
{

inline void skip_space(std::string_view s, size_t &at)
{
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
        at++;
}

// A string's text from its opening quote on, escapes undone (\u as UTF-8,
// pairs of surrogates joined).
inline std::string read_string(std::string_view s, size_t &at)
{
    std::string out;
    for (at++; at < s.size() && s[at] != '"'; at++) {
        if (s[at] != '\\') {
            out += s[at];
            continue;
        }
        if (++at >= s.size())
            break;
        char e = s[at];
        if (e != 'u') {
            const std::string_view from = "bfnrt", to = "\b\f\n\r\t";
            size_t k = from.find(e);
            out += k == std::string_view::npos ? e : to[k];
            continue;
        }
        auto hex4 = [&](size_t from) {
            return from + 4 <= s.size()
                       ? std::strtoul(std::string(s.substr(from, 4)).c_str(), nullptr, 16)
                       : 0ul;
        };
        unsigned long c = hex4(at + 1);
        at += 4;
        if (c >= 0xD800 && c < 0xDC00 && at + 6 < s.size() && s[at + 1] == '\\' &&
            s[at + 2] == 'u') {
            c = 0x10000 + ((c - 0xD800) << 10) + (hex4(at + 3) - 0xDC00);
            at += 6;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    at++;
    return out;
}

inline json read_value(std::string_view s, size_t &at, int depth)
{
    json v;
    skip_space(s, at);
    if (at >= s.size() || depth > 200)
        return v;
    char c = s[at];
    if (c == '{' || c == '[') {
        v.k = c == '{' ? json::kind::object : json::kind::array;
        char close = c == '{' ? '}' : ']';
        at++;
        for (;;) {
            skip_space(s, at);
            if (at >= s.size())
                return v;
            if (s[at] == close) {
                at++;
                return v;
            }
            if (s[at] == ',') {
                at++;
                continue;
            }
            if (v.k == json::kind::array) {
                v.items.push_back(read_value(s, at, depth + 1));
                continue;
            }
            std::string key = read_string(s, at);
            skip_space(s, at);
            at++; // the colon
            v.members.emplace_back(std::move(key), read_value(s, at, depth + 1));
        }
    }
    if (c == '"') {
        v.k = json::kind::string;
        v.text = read_string(s, at);
        return v;
    }
    if (s.substr(at, 4) == "true" || s.substr(at, 5) == "false") {
        v.k = json::kind::boolean;
        v.flag = s[at] == 't';
        at += v.flag ? 4 : 5;
        return v;
    }
    if (s.substr(at, 4) == "null") {
        at += 4;
        return v;
    }
    std::string digits(s.substr(at, 64));
    char *end = nullptr;
    v.k = json::kind::number;
    v.number = std::strtod(digits.c_str(), &end);
    at += std::max<size_t>(1, static_cast<size_t>(end - digits.c_str()));
    return v;
}

} // namespace json_detail

// The value that text holds; a null value where it holds none.
inline json parse_json(std::string_view text)
{
    size_t at = 0;
    return json_detail::read_value(text, at, 0);
}
