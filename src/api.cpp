// SPDX-License-Identifier: Apache-2.0
// The exported functions and the calling thread's message.
#include "brisel.h"

#include "error.h"
#include "layout/settings.h"
#include "nup.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The message of the calling thread's last call; empty after a success.
thread_local char message[1024];
// Its code, and the warnings of its last call when that one succeeded.
thread_local int code = BRISEL_OK;
thread_local std::vector<std::string> call_warnings;

int code_of(error_kind kind)
{
    switch (kind) {
    case error_kind::options:
        return BRISEL_ERR_OPTIONS;
    case error_kind::read:
        return BRISEL_ERR_READ;
    case error_kind::not_pdf:
        return BRISEL_ERR_NOT_PDF;
    case error_kind::damaged:
        return BRISEL_ERR_DAMAGED;
    case error_kind::password:
        return BRISEL_ERR_PASSWORD;
    case error_kind::unsupported:
        return BRISEL_ERR_UNSUPPORTED;
    case error_kind::limit:
        return BRISEL_ERR_LIMIT;
    case error_kind::write:
        return BRISEL_ERR_WRITE;
    case error_kind::memory:
        return BRISEL_ERR_MEMORY;
    }
    return BRISEL_ERR_DAMAGED;
}

void set_message(const char *text)
{
    snprintf(message, sizeof message, "%s", text);
}

// What a failed call's message says: the creation functions keep the texts
// of the first release, the options call adds the system's reason to them.
enum class wording { first_release, with_reason };

// The system's text for an errno value. strerror_r comes in two forms: GNU's
// returns the text, POSIX's fills the buffer and returns 0; the one the C
// library does not have goes unused.
[[maybe_unused]] const char *reason_text(const char *text, const char *)
{
    return text;
}

[[maybe_unused]] const char *reason_text(int result, const char *buffer)
{
    return result == 0 ? buffer : "unknown error";
}

// Runs one call of the exported functions: its message emptied at the
// start and left empty on success; no exception leaves this frame.
template <class Call> int guarded(wording words, Call call)
{
    message[0] = 0;
    code = BRISEL_OK;
    call_warnings.clear();
    clear_warnings();
    try {
        call();
    } catch (const error &e) {
        code = code_of(e.kind);
        if (words == wording::first_release) {
            set_message(e.first_release.empty() ? e.message.c_str() : e.first_release.c_str());
        } else if (e.reason != 0) {
            char buffer[256] = "";
            const char *reason = reason_text(strerror_r(e.reason, buffer, sizeof buffer), buffer);
            snprintf(message, sizeof message, "%s: %s", e.message.c_str(), reason);
        } else {
            set_message(e.message.c_str());
        }
        return 0;
    } catch (const std::bad_alloc &) {
        code = BRISEL_ERR_MEMORY;
        set_message("out of memory");
        return 0;
    } catch (const std::length_error &) {
        // A container asked for more than memory can hold.
        code = BRISEL_ERR_MEMORY;
        set_message("out of memory");
        return 0;
    } catch (const std::exception &e) {
        // A fault of the library itself: named, so that it can be found.
        code = BRISEL_ERR_DAMAGED;
        if (words == wording::first_release)
            set_message("failed to build output");
        else
            snprintf(message, sizeof message, "failed to build output: internal error: %s",
                     e.what());
        return 0;
    }
    message[0] = 0;
    call_warnings = warnings();
    return 1;
}

int create(const char *in_path, const char *out_path, const nup_options &o)
{
    return guarded(wording::first_release, [&] {
        if (!in_path || !out_path)
            fail(error_kind::options, "NULL path argument");
        nup_file(in_path, out_path, o);
    });
}

// size, rounded up to a multiple of alignment.
constexpr size_t rounded(size_t size, size_t alignment)
{
    return (size + alignment - 1) / alignment * alignment;
}

// The ends of a record's fields, in order: a record of an earlier version
// ends at one of them, or after the padding that follows one.
#define BRISEL_END(record, field) (offsetof(record, field) + sizeof(record::field))
constexpr size_t options_ends[] = {
    BRISEL_END(brisel_options, size),          BRISEL_END(brisel_options, pages_per_sheet),
    BRISEL_END(brisel_options, columns),       BRISEL_END(brisel_options, rows),
    BRISEL_END(brisel_options, orientation),   BRISEL_END(brisel_options, columns_first),
    BRISEL_END(brisel_options, right_to_left), BRISEL_END(brisel_options, bottom_to_top),
    BRISEL_END(brisel_options, paper),         BRISEL_END(brisel_options, margin),
    BRISEL_END(brisel_options, gutter),        BRISEL_END(brisel_options, border),
    BRISEL_END(brisel_options, pages),         BRISEL_END(brisel_options, booklet),
    BRISEL_END(brisel_options, report),        BRISEL_END(brisel_options, password),
    BRISEL_END(brisel_options, uncompressed),  BRISEL_END(brisel_options, no_annotations),
    BRISEL_END(brisel_options, print_view),    BRISEL_END(brisel_options, no_links),
    BRISEL_END(brisel_options, no_outlines),   BRISEL_END(brisel_options, signature),
    BRISEL_END(brisel_options, duplex),        BRISEL_END(brisel_options, creep),
    BRISEL_END(brisel_options, marks),         BRISEL_END(brisel_options, rotate_to_fit),
    BRISEL_END(brisel_options, scale),
};
constexpr size_t report_ends[] = {
    BRISEL_END(brisel_report, size),         BRISEL_END(brisel_report, pages),
    BRISEL_END(brisel_report, sheets),       BRISEL_END(brisel_report, columns),
    BRISEL_END(brisel_report, rows),         BRISEL_END(brisel_report, sheet_width),
    BRISEL_END(brisel_report, sheet_height), BRISEL_END(brisel_report, sides),
    BRISEL_END(brisel_report, shrunk),
};
// The size of the options record of version 0.1, which ended with
// no_outlines: what the brisel_options_init of programs built against it
// writes.
constexpr size_t options_size_0_1 =
    rounded(BRISEL_END(brisel_options, no_outlines), alignof(brisel_options));
#undef BRISEL_END
// A field added to a record is added to its list of ends too.
static_assert(rounded(options_ends[std::size(options_ends) - 1], alignof(brisel_options)) ==
                  sizeof(brisel_options),
              "options_ends lists every field of brisel_options");
static_assert(rounded(report_ends[std::size(report_ends) - 1], alignof(brisel_report)) ==
                  sizeof(brisel_report),
              "report_ends lists every field of brisel_report");

// Whether size ends a record of the fields whose ends are given: at a
// field's end, or at the alignment of the record after it (its padding).
template <size_t n>
bool ends_on_field(size_t size, const size_t (&ends)[n], size_t alignment, size_t whole)
{
    if (size > whole)
        return false;
    for (size_t end : ends)
        if (size == end || size == rounded(end, alignment))
            return true;
    return false;
}

// The caller's options record, read as far as its size says; settings it
// does not reach keep their defaults. A size that ends inside a field or
// passes this version's record is refused: the record is then not the one
// the caller means.
brisel_options read_options(const brisel_options *given)
{
    brisel_options o{};
    o.size = sizeof o;
    if (!given)
        return o;
    if (given->size < sizeof given->size)
        fail(error_kind::options,
             "options: the record's size is %zu; fill it with brisel_options_init first",
             given->size);
    if (given->size > sizeof o)
        fail(error_kind::options,
             "options: the record is larger than this version of brisel knows (its size is %zu, "
             "this version's %zu)",
             given->size, sizeof o);
    if (!ends_on_field(given->size, options_ends, alignof(brisel_options), sizeof o))
        fail(error_kind::options,
             "options: the record's size %zu ends inside a field; fill it with "
             "brisel_options_init",
             given->size);
    memcpy(&o, given, given->size);
    o.size = sizeof o;
    if (o.report &&
        !ends_on_field(o.report->size, report_ends, alignof(brisel_report), sizeof(brisel_report)))
        fail(error_kind::options,
             "options: the report's size %zu is not the size of a brisel_report (this version's "
             "is %zu)",
             o.report->size, sizeof(brisel_report));
    return o;
}

// The options call's request from the caller's settings, checked.
nup_request options_nup_request(const brisel_options &o)
{
    nup_request request;
    request.layout = options_request(o);
    request.read.password = o.password ? o.password : "";
    request.sheets.forms.keep_stored = !o.uncompressed;
    extras_settings &extras = request.sheets.extras;
    extras.annotations = !o.no_annotations;
    extras.view = o.print_view ? annotation_view::print : annotation_view::screen;
    extras.links = !o.no_links;
    extras.outlines = !o.no_outlines;
    return request;
}

// The caller's report, when it asked for one: the fields its size holds.
void fill_report(const brisel_options &o, const sheet_layout &layout)
{
    if (!o.report)
        return;
    brisel_report report{};
    report.size = o.report->size;
    report.pages = std::count_if(layout.cell_pages.begin(), layout.cell_pages.end(),
                                 [](int64_t page) { return page >= 0; });
    report.sheets = layout.paper_sheets;
    report.columns = layout.cols;
    report.rows = layout.rows;
    report.sheet_width = layout.sheet_w;
    report.sheet_height = layout.sheet_h;
    report.sides = layout.sheet_count;
    report.shrunk = layout.shrunk_pages;
    memcpy(o.report, &report, o.report->size);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int brisel_init(void)
{
    message[0] = 0;
    code = BRISEL_OK;
    call_warnings.clear();
    return 1;
}

__attribute__((visibility("default"))) void brisel_cleanup(void)
{
    message[0] = 0;
    code = BRISEL_OK;
    call_warnings.clear();
}

__attribute__((visibility("default"))) const char *brisel_last_error(void)
{
    return message;
}

__attribute__((visibility("default"))) int brisel_last_error_code(void)
{
    return code;
}

__attribute__((visibility("default"))) size_t brisel_warning_count(void)
{
    return call_warnings.size();
}

__attribute__((visibility("default"))) const char *brisel_warning(size_t i)
{
    return i < call_warnings.size() ? call_warnings[i].c_str() : nullptr;
}

__attribute__((visibility("default"))) const char *brisel_version(void)
{
    return BRISEL_VERSION;
}

__attribute__((visibility("default"))) void brisel_options_init_size(brisel_options *options,
                                                                     size_t size)
{
    if (!options || size < sizeof options->size)
        return;
    // A record larger than this version's is cleared too: the call then
    // refuses it rather than read settings it does not know.
    memset(static_cast<void *>(options), 0, size);
    options->size = size;
}

// The entry of programs built against version 0.1, whose header declared
// a function of this name: it fills the record of that version.
__attribute__((visibility("default"))) void(brisel_options_init)(brisel_options *options)
{
    brisel_options_init_size(options, options_size_0_1);
}

__attribute__((visibility("default"))) int brisel_options_check(const brisel_options *options)
{
    return guarded(wording::first_release, [&] { options_request(read_options(options)); });
}

__attribute__((visibility("default"))) int brisel_nup(const char *in_path, const char *out_path,
                                                      const brisel_options *options)
{
    return guarded(wording::with_reason, [&] {
        brisel_options o = read_options(options);
        nup_request request = options_nup_request(o);
        if (!in_path || !out_path)
            fail(error_kind::options, "NULL path argument");
        // Named here, before the work: the system would only say that
        // no such file exists.
        if (!*in_path)
            fail(error_kind::options, "the input path is empty");
        if (!*out_path)
            fail(error_kind::options, "the output path is empty");
        fill_report(o, nup_file(in_path, out_path, request));
    });
}

__attribute__((visibility("default"))) int brisel_nup_files(const char *const *in_paths,
                                                            size_t count, const char *out_path,
                                                            const brisel_options *options)
{
    return guarded(wording::with_reason, [&] {
        brisel_options o = read_options(options);
        nup_request request = options_nup_request(o);
        if ((!in_paths && count > 0) || !out_path)
            fail(error_kind::options, "NULL path argument");
        if (count == 0)
            fail(error_kind::options, "no input paths");
        for (size_t i = 0; i < count; i++) {
            if (!in_paths[i])
                fail(error_kind::options, "NULL path argument");
            if (!*in_paths[i])
                fail(error_kind::options, "the input path is empty");
        }
        if (!*out_path)
            fail(error_kind::options, "the output path is empty");
        fill_report(o, nup_files({in_paths, count}, out_path, request));
    });
}

__attribute__((visibility("default"))) int brisel_nup_memory(const void *in, size_t in_size,
                                                             void **out, size_t *out_size,
                                                             const brisel_options *options)
{
    if (out)
        *out = nullptr;
    if (out_size)
        *out_size = 0;
    return guarded(wording::with_reason, [&] {
        brisel_options o = read_options(options);
        nup_request request = options_nup_request(o);
        if (!out || !out_size)
            fail(error_kind::options, "NULL output argument");
        if (!in && in_size > 0)
            fail(error_kind::options, "NULL input argument");
        bytes input{static_cast<const unsigned char *>(in), in ? in_size : 0};
        sheet_layout layout;
        buffer image = nup_memory(input, "the input", request, &layout);
        fill_report(o, layout);
        // The caller releases the bytes with brisel_free: the buffer's own
        // block of malloc's is handed over, without a copy.
        *out_size = image.size();
        *out = image.release();
    });
}

__attribute__((visibility("default"))) void brisel_free(void *p)
{
    free(p);
}

__attribute__((visibility("default"))) int brisel_create(const char *in_path, const char *out_path,
                                                         int n, int order)
{
    return create(in_path, out_path, {n, order, -1, 0});
}

__attribute__((visibility("default"))) int
brisel_create_sized(const char *in_path, const char *out_path, int n, int order, int page_size)
{
    return create(in_path, out_path, {n, order, page_size, 0});
}

__attribute__((visibility("default"))) int brisel_create_bordered(const char *in_path,
                                                                  const char *out_path, int n,
                                                                  int order, int border_width)
{
    return create(in_path, out_path, {n, order, -1, border_width});
}

} // extern "C"
