/* SPDX-License-Identifier: Apache-2.0 */
/* brisel: place the pages of a PDF several to a sheet.
 *
 * Each creation function reads in_path and writes out_path; it returns 1 on
 * success and 0 on failure, after which brisel_last_error() describes why
 * and brisel_last_error_code() gives a BRISEL_ERR_ code for it.
 * brisel_create, brisel_create_sized and brisel_create_bordered place 2, 4,
 * 6, 9 or 16 pages to a sheet in fixed grids; brisel_nup takes a record of
 * settings for any grid, orientation, order, paper, margins, frames, page
 * selection and booklets.
 * Every call keeps its working state to itself, so calls from several threads
 * may run at once; brisel_last_error() gives the message of the calling
 * thread's last call (the text stays valid until that thread's next call). */
#ifndef BRISEL_H
#define BRISEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; brisel_version() gives the library's. */
#define BRISEL_VERSION_MAJOR 0
#define BRISEL_VERSION_MINOR 1
#define BRISEL_VERSION_PATCH 0
#define BRISEL_VERSION_STRING "0.1.0"

int brisel_init(void);
void brisel_cleanup(void);
const char *brisel_last_error(void);

/* Why the calling thread's last call failed: BRISEL_OK after a success. */
enum {
    BRISEL_OK = 0,
    BRISEL_ERR_OPTIONS,     /* a bad setting or argument */
    BRISEL_ERR_READ,        /* the input cannot be opened or read */
    BRISEL_ERR_NOT_PDF,     /* no PDF objects in the input (an empty one too) */
    BRISEL_ERR_DAMAGED,     /* no pages, or a structure too broken to recover */
    BRISEL_ERR_PASSWORD,    /* a password is needed, or the one given is wrong */
    BRISEL_ERR_UNSUPPORTED, /* a security handler or a feature brisel lacks */
    BRISEL_ERR_LIMIT,       /* one of brisel's limits reached (see brisel(3)) */
    BRISEL_ERR_WRITE,       /* the output cannot be written */
    BRISEL_ERR_MEMORY       /* memory could not be had */
};
int brisel_last_error_code(void);

/* What the calling thread's last call repaired or left out, when it
 * succeeded: one short line each (none after a failed call). A text stays
 * valid until that thread's next call; brisel_warning gives NULL past the
 * end. */
size_t brisel_warning_count(void);
const char *brisel_warning(size_t i);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char *brisel_version(void);

int brisel_create(const char *in_path, const char *out_path, int n, int order);
int brisel_create_sized(const char *in_path, const char *out_path, int n, int order, int page_size);
int brisel_create_bordered(const char *in_path, const char *out_path, int n, int order,
                           int border_width);

/* What brisel_nup did, for a caller that asks (brisel_options.report). */
typedef struct brisel_report {
    size_t size;        /* set by the caller: sizeof(brisel_report); the
                           fields it holds are filled */
    long long pages;    /* pages placed, each time it is placed */
    long long sheets;   /* sheets of paper: sides two to a sheet when printed
                           on both sides (booklets, duplex), else one */
    int columns, rows;  /* the grid */
    double sheet_width; /* the sheet's size in points */
    double sheet_height;
    long long sides;  /* sides written, one output page each */
    long long shrunk; /* pages placed smaller than their own size under
                         BRISEL_SCALE_ACTUAL, being larger than their cells */
} brisel_report;

/* The settings of brisel_nup. Fill a record with brisel_options_init, then
 * set what you need; a setting left at 0 or NULL takes its default. Later
 * versions add settings at the end of the record, and a record filled by an
 * older brisel_options_init keeps its meaning. Lengths are texts: a number
 * with an optional unit pt (the default), mm, cm or in, such as "18",
 * "0.5in" or "12.7mm". */
typedef struct brisel_options {
    size_t size;           /* the record's size, set by brisel_options_init */
    int pages_per_sheet;   /* 2, 3, 4, 6, 8, 9, 12 or 16, arranged to suit the
                              orientation; 0: 4, or the grid's cells */
    int columns, rows;     /* a grid of 1 to 16 each; 0: from pages_per_sheet */
    int orientation;       /* BRISEL_AUTO (the one that shows the first page
                              largest), BRISEL_PORTRAIT or BRISEL_LANDSCAPE */
    int columns_first;     /* 1: fill the cells column by column */
    int right_to_left;     /* 1: fill each row from the right */
    int bottom_to_top;     /* 1: fill each column from the bottom */
    const char *paper;     /* A6, A5, A4, A3, A2, A1, A0, B5, B4, B3, Letter,
                              Legal, Tabloid, Ledger, Executive (any case, also
                              "a4paper"), or WIDTHxHEIGHT with an optional unit
                              ("210x297mm"); NULL: the first page's size */
    const char *margin;    /* around the grid; NULL: none */
    const char *gutter;    /* between cells; NULL: none */
    const char *border;    /* line width of a frame around each page; NULL: none */
    const char *pages;     /* the pages to place, in order, such as "1-5,8,10-"
                              (z is the last page, "z-1" all in reverse); a page
                              may come more than once; {} or _ is a blank
                              cell; NULL: every page once */
    int booklet;           /* 1: a saddle-stitched booklet, two pages on each side
                              of a landscape sheet, sides in duplex order, padded
                              with blank pages to a multiple of four */
    brisel_report *report; /* NULL, or filled by a successful call */
    const char *password;  /* opens an encrypted input: its user or owner
                              password; NULL: the empty password, which opens
                              most encrypted files. The output is not
                              encrypted. */
    int uncompressed;      /* 1: page content decoded and written without
                              compression (larger, for inspecting); 0: kept as
                              the input stores it, or compressed */
    int no_annotations;    /* 1: annotations (form fields, comments, stamps...)
                              not drawn; 0: drawn as a screen shows them */
    int print_view;        /* 1: draw the annotations a printer prints instead */
    int no_links;          /* 1: links left out; 0: each link of a page leads
                              where it led (to the sheet and cell of its target
                              page, or out of the document) */
    int no_outlines;       /* 1: the outline (bookmarks) left out */
    int signature;         /* a booklet folded in signatures of this many pages
                              (a multiple of 4, 4 to 256), each imposed as its
                              own booklet, the last padded with blank pages;
                              implies booklet. 0: one signature */
    int duplex;            /* BRISEL_DUPLEX_LONG or BRISEL_DUPLEX_SHORT: the edge
                              the printer flips on; the back of each sheet is
                              turned 180 degrees where that flip would print it
                              upside down (landscape sheets flipped on the
                              long edge, portrait on the short). 0: none */
    const char *creep;     /* booklets: the innermost sheet's pages moved this
                              far toward the fold, the others in proportion
                              (the outermost not at all); NULL: none */
    int marks;             /* 1: crop marks at the corners of every page */
    int rotate_to_fit;     /* 1: a landscape page in a portrait cell (or the
                              other way round) turned 90 degrees anticlockwise
                              when that shows it larger */
    int scale;             /* BRISEL_SCALE_FIT: pages fill their cells;
                              BRISEL_SCALE_ACTUAL: at their own size, centred,
                              shrunk only when larger than the cell */
    int threads;           /* threads that decode and compress page content
                              and other streams: 0 as many as the cores (at
                              most 8), 1 none but the caller's, n at most n
                              (and the cores); the output is the same for
                              any. A small input takes none. Every thread
                              ends before the call returns */
} brisel_options;

enum { BRISEL_AUTO = 0, BRISEL_PORTRAIT = 1, BRISEL_LANDSCAPE = 2 };
enum { BRISEL_DUPLEX_NONE = 0, BRISEL_DUPLEX_LONG = 1, BRISEL_DUPLEX_SHORT = 2 };
enum { BRISEL_SCALE_FIT = 0, BRISEL_SCALE_ACTUAL = 1 };

/* Sets every setting of the first size bytes of *options to its default
 * and options->size to size; the brisel_options_init macro gives it the
 * size of the caller's record. A call refuses a record whose size ends
 * inside a field or passes the library's record (BRISEL_ERR_OPTIONS); the
 * same holds for report->size. */
void brisel_options_init_size(brisel_options *options, size_t size);
#define brisel_options_init(o) brisel_options_init_size((o), sizeof *(o))
/* 1 when brisel_nup accepts the settings, else 0 with brisel_last_error()
 * naming the bad one; no file is opened. */
int brisel_options_check(const brisel_options *options);
/* Reads in_path and writes its n-up to out_path as options say (NULL: all
 * defaults); 1 on success, 0 on failure with brisel_last_error() saying
 * why. Bad settings are reported, naming the setting and what it accepts,
 * before any file is opened. */
int brisel_nup(const char *in_path, const char *out_path, const brisel_options *options);
/* The same for a PDF held in memory: in_size bytes at in. On success *out
 * points to the output's *out_size bytes, allocated by the library and
 * released with brisel_free; on failure *out is NULL and *out_size 0. */
int brisel_nup_memory(const void *in, size_t in_size, void **out, size_t *out_size,
                      const brisel_options *options);
/* Releases what brisel_nup_memory handed out; NULL does nothing. */
void brisel_free(void *p);
/* Reads the count files of in_paths (count 1 or more) and places the pages
 * of all of them, in that order, into one n-up written to out_path, as
 * brisel_nup does for one file (count 1 gives brisel_nup's output). Each
 * input keeps its links (named destinations read in its own names), its
 * annotations and form fields; the outline has one item for each input,
 * titled by its /Title (else its file name), leading to its first page,
 * with the input's own outline below it. options->pages counts across all
 * inputs in order; options->password opens every encrypted one;
 * options->report counts the pages of all. On failure nothing is written
 * and brisel_last_error() names the input that failed. */
int brisel_nup_files(const char *const *in_paths, size_t count, const char *out_path,
                     const brisel_options *options);

#ifdef __cplusplus
}
#endif

#endif /* BRISEL_H */
