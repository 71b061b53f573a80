// SPDX-License-Identifier: Apache-2.0
// Failing with a kind, and the warnings of the calling thread's call.
#include "error.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace
{

// The message buffer of the exported functions holds 1024 bytes.
constexpr size_t message_size = 1024;

thread_local warning_batch current;

std::string format_text(const char *format, va_list args)
{
    char text[message_size];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

} // namespace

void fail(error_kind kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    throw error{std::move(text), 0, kind, {}};
}

void fail_system(error_kind kind, int reason, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    throw error{std::move(text), reason, kind, {}};
}

void fail_worded(error_kind kind, int reason, std::string first_release, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    throw error{std::move(text), reason, kind, std::move(first_release)};
}

void warn(const char *format, ...)
{
    if (current.lines.size() >= max_warnings) {
        current.dropped++;
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    current.lines.push_back(std::move(text));
}

std::vector<std::string> warnings()
{
    std::vector<std::string> all = current.lines;
    if (current.dropped > 0)
        all.push_back("and " + std::to_string(current.dropped) + " more");
    return all;
}

void clear_warnings()
{
    current = {};
}

warning_batch swap_warnings(warning_batch batch)
{
    std::swap(batch, current);
    return batch;
}

void add_warnings(const warning_batch &batch)
{
    for (const std::string &line : batch.lines) {
        if (current.lines.size() >= max_warnings)
            current.dropped++;
        else
            current.lines.push_back(line);
    }
    current.dropped += batch.dropped;
}
