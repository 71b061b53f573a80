// SPDX-License-Identifier: Apache-2.0
// The library's one way to fail, and the repairs a call tells its caller.
#pragma once

#include <string>
#include <vector>

// Why a call failed, as the caller may branch on it.
enum class error_kind {
    options,     // a bad setting
    read,        // the input cannot be opened or read
    not_pdf,     // no PDF objects in the input
    damaged,     // no pages, or a structure too broken to recover
    password,    // a password is needed, or the one given is wrong
    unsupported, // a security handler or a feature the library lacks
    limit,       // a limit of hard_limits.h reached
    write,       // the output cannot be written
    memory,      // memory could not be had
};

// A failure with the message the caller reads. Thrown inside the library and
// caught by the exported functions, which turn it (and std::bad_alloc, as
// "out of memory") into the calling thread's message and, from its kind,
// its code.
struct error {
    std::string message;
    // The errno value of the system call that failed, or 0. The options call
    // adds the system's text for it to the message; the creation functions
    // keep the message alone.
    int reason = 0;
    error_kind kind = error_kind::damaged;
    // The creation functions' wording when it is shorter than message: they
    // keep the texts of the first release, which name fewer causes.
    std::string first_release;
};

// Throws an error of that kind whose message is formatted as by printf, cut
// to the 1023 bytes the message buffer holds.
[[noreturn]] void fail(error_kind kind, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The same for a failed call of the system, with its errno value (0 when the
// system gave none).
[[noreturn]] void fail_system(error_kind kind, int reason, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with the creation functions' shorter text for it (they keep
// the texts of the first release, which name fewer causes), and the errno
// value of a failed call of the system, or 0.
[[noreturn]] void fail_worded(error_kind kind, int reason, std::string first_release,
                              const char *format, ...) __attribute__((format(printf, 4, 5)));

// The repairs and omissions of the calling thread's current call, one short
// line each: an input read other than it says (cross-reference data
// ignored, a length recovered, a page tree rebuilt) or something left out.
// The list keeps its first max_warnings lines and counts the rest.
constexpr size_t max_warnings = 100;
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The list, with "and N more" last when lines were dropped; emptied by
// clear_warnings at the start of each call.
std::vector<std::string> warnings();
void clear_warnings();

// A list of warnings as one thread told them, to be told on another: a
// task on a worker thread tells its own, and the caller adds them in the
// order of its tasks, so that the list is the same whatever thread did the
// work.
struct warning_batch {
    std::vector<std::string> lines;
    size_t dropped = 0;
};
// Gives the calling thread's list and puts batch in its place.
warning_batch swap_warnings(warning_batch batch);
// Adds batch to the calling thread's list, as warn would add each line.
void add_warnings(const warning_batch &batch);
