// The exported functions and the calling thread's message.
#include "brisel.h"

#include "error.h"
#include "nup.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// The message of the calling thread's last call; empty after a success.
thread_local char message[1024];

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
    clear_warnings();
    try {
        call();
    } catch (const error &e) {
        if (words == wording::with_reason && e.reason != 0) {
            char buffer[256] = "";
            const char *reason = reason_text(strerror_r(e.reason, buffer, sizeof buffer), buffer);
            snprintf(message, sizeof message, "%s: %s", e.message.c_str(), reason);
        } else {
            set_message(e.message.c_str());
        }
        return 0;
    } catch (const std::bad_alloc &) {
        set_message("out of memory");
        return 0;
    } catch (...) {
        set_message("failed to build output");
        return 0;
    }
    message[0] = 0;
    return 1;
}

int create(const char *in_path, const char *out_path, const nup_options &o)
{
    return guarded(wording::first_release, [&] {
        if (!in_path || !out_path)
            fail("NULL path argument");
        nup_file(in_path, out_path, o);
    });
}

// The caller's options record, read as far as its size says; settings it
// does not reach keep their defaults.
brisel_options read_options(const brisel_options *given)
{
    brisel_options o;
    brisel_options_init(&o);
    if (!given)
        return o;
    if (given->size < sizeof given->size)
        fail("options: the record's size is %zu; fill it with brisel_options_init first",
             given->size);
    if (given->size > sizeof o) {
        // Settings of a later version: refused unless left at their defaults.
        const unsigned char *extra = reinterpret_cast<const unsigned char *>(given) + sizeof o;
        for (size_t i = 0; i < given->size - sizeof o; i++)
            if (extra[i] != 0)
                fail("options: the record holds settings this version of brisel does not know "
                     "(its size is %zu, this version's %zu)",
                     given->size, sizeof o);
    }
    memcpy(&o, given, std::min(given->size, sizeof o));
    o.size = sizeof o;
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

// The caller's report, when it asked for one.
void fill_report(const brisel_options &o, const sheet_layout &layout)
{
    // A report of an earlier version, without sides, is filled as far as
    // it reaches.
    if (!o.report || o.report->size < offsetof(brisel_report, sides))
        return;
    brisel_report &report = *o.report;
    report.pages = std::count_if(layout.cell_pages.begin(), layout.cell_pages.end(),
                                 [](int64_t page) { return page >= 0; });
    report.sheets = layout.paper_sheets;
    report.columns = layout.cols;
    report.rows = layout.rows;
    report.sheet_width = layout.sheet_w;
    report.sheet_height = layout.sheet_h;
    if (report.size >= offsetof(brisel_report, shrunk))
        report.sides = layout.sheet_count;
    if (report.size >= sizeof(brisel_report))
        report.shrunk = layout.shrunk_pages;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int brisel_init(void)
{
    message[0] = 0;
    return 1;
}

__attribute__((visibility("default"))) void brisel_cleanup(void)
{
    message[0] = 0;
}

__attribute__((visibility("default"))) const char *brisel_last_error(void)
{
    return message;
}

__attribute__((visibility("default"))) void brisel_options_init(brisel_options *options)
{
    if (!options)
        return;
    *options = brisel_options{};
    options->size = sizeof *options;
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
            fail("NULL path argument");
        // Named here, before the work: the system would only say that
        // no such file exists.
        if (!*in_path)
            fail("the input path is empty");
        if (!*out_path)
            fail("the output path is empty");
        fill_report(o, nup_file(in_path, out_path, request));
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
            fail("NULL output argument");
        if (!in && in_size > 0)
            fail("NULL input argument");
        bytes input{static_cast<const unsigned char *>(in), in ? in_size : 0};
        sheet_layout layout;
        buffer image = nup_memory(input, "the input", request, &layout);
        // The caller releases the bytes with brisel_free, so they are
        // handed over in a block of malloc's.
        void *block = malloc(image.size() > 0 ? image.size() : 1);
        if (!block)
            throw std::bad_alloc();
        memcpy(block, image.data(), image.size());
        fill_report(o, layout);
        *out = block;
        *out_size = image.size();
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
