/* SPDX-License-Identifier: Apache-2.0 */
/* The call the page's worker makes: the form's settings, as numbers and
 * texts (NULL for an empty field), turned into the options of
 * brisel_nup_memory. counts receives what was done: pages placed, sheets of
 * paper, columns, rows, the sheet's width and height in points, and sides. */
#include <brisel.h>
#include <emscripten.h>
#include <errno.h>
#include <fcntl.h>

EMSCRIPTEN_KEEPALIVE int web_nup(const void *in, size_t in_size, void **out, size_t *out_size,
                                 int pages_per_sheet, int booklet, int orientation,
                                 int right_to_left, const char *paper, const char *margin,
                                 const char *border, const char *pages, const char *password,
                                 double *counts)
{
    brisel_report report = {0};
    report.size = sizeof report;
    brisel_options o;
    brisel_options_init(&o);
    o.pages_per_sheet = pages_per_sheet;
    o.booklet = booklet;
    o.orientation = orientation;
    o.right_to_left = right_to_left;
    o.paper = paper;
    o.margin = margin;
    o.border = border;
    o.pages = pages;
    o.password = password;
    o.report = &report;
    if (!brisel_nup_memory(in, in_size, out, out_size, &o))
        return 0;
    counts[0] = (double)report.pages;
    counts[1] = (double)report.sheets;
    counts[2] = report.columns;
    counts[3] = report.rows;
    counts[4] = report.sheet_width;
    counts[5] = report.sheet_height;
    counts[6] = (double)report.sides;
    return 1;
}

/* Emscripten's C library declares sync_file_range but does not define it.
 * The module writes no file that a disk holds, so it has no write-back to
 * start: it says the call is not there, as a system without it does. */
int sync_file_range(int fd, off_t offset, off_t count, unsigned flags)
{
    (void)fd;
    (void)offset;
    (void)count;
    (void)flags;
    errno = ENOSYS;
    return -1;
}
