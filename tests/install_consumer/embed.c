/* SPDX-License-Identifier: Apache-2.0 */
/* Uses the installed library as an embedding host does: the memory call
 * beside the file call, the codes, the warnings, the version, and a record
 * of an older version. Prints each fault and exits 1 when there was one.
 * Usage: embed SAMPLE.pdf OUT_DIR VERSION [ENCRYPTED.pdf]
 * (VERSION: what `brisel --version` printed after "brisel "; ENCRYPTED: a
 * file that opens only with the password "user"). */
#include <brisel.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int faults;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "embed: %s (last error: %s)\n", what, brisel_last_error());
        faults++;
    }
}

static char *read_whole(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    char *data = NULL;
    long n;
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)n);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = (size_t)n;
    }
    fclose(f);
    return data;
}

/* The code of the memory call on text with default settings. */
static int code_of(const char *text, size_t size)
{
    void *out = &faults;
    size_t out_size = 1;
    int ok = brisel_nup_memory(text, size, &out, &out_size, NULL);
    if (ok)
        brisel_free(out);
    else
        check(out == NULL && out_size == 0, "a failed memory call hands out no bytes");
    return brisel_last_error_code();
}

/* A one-page document with more objects after its page, and more entries
 * in its trailer; its table lists no object, so the reader finds them by
 * their headers. */
static const char one_page[] = "%PDF-1.7\n"
                               "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                               "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                               "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"
                               "\nendobj\n";

static int code_of_page_with(const char *objects, const char *trailer)
{
    char text[1024];
    int at = snprintf(text, sizeof text, "%s%s", one_page, objects);
    snprintf(text + at, sizeof text - (size_t)at,
             "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Root 1 0 R %s >>\n"
             "startxref\n%d\n%%%%EOF\n",
             trailer, at);
    return code_of(text, strlen(text));
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s SAMPLE OUT_DIR VERSION [ENCRYPTED]\n", argv[0]);
        return 2;
    }
    char out_path[4096];
    snprintf(out_path, sizeof out_path, "%s/embed-out.pdf", argv[2]);

    /* The version: the library's, the header's and the program's. */
    char macros[64];
    snprintf(macros, sizeof macros, "%d.%d.%d", BRISEL_VERSION_MAJOR, BRISEL_VERSION_MINOR,
             BRISEL_VERSION_PATCH);
    check(strcmp(brisel_version(), BRISEL_VERSION_STRING) == 0, "brisel_version is the header's");
    check(strcmp(macros, BRISEL_VERSION_STRING) == 0, "the version macros agree");
    check(strcmp(brisel_version(), argv[3]) == 0, "brisel_version is the program's version");

    /* The memory call writes the bytes the file call writes. */
    size_t in_size = 0, file_size = 0, out_size = 0;
    char *in = read_whole(argv[1], &in_size);
    check(in != NULL, "the sample reads");
    if (!in)
        return 1;
    brisel_options o;
    brisel_options_init(&o);
    o.pages_per_sheet = 2;
    check(brisel_nup(argv[1], out_path, &o) == 1, "the file call succeeds");
    char *file_out = read_whole(out_path, &file_size);
    void *out = NULL;
    check(brisel_nup_memory(in, in_size, &out, &out_size, &o) == 1, "the memory call succeeds");
    check(brisel_last_error_code() == BRISEL_OK, "a success is BRISEL_OK");
    check(file_out && out && out_size == file_size && memcmp(out, file_out, file_size) == 0,
          "the memory call gives the file call's bytes");
    brisel_free(out);
    free(file_out);

    /* Each code from a small input that gives it. */
    check(code_of("", 0) == BRISEL_ERR_NOT_PDF, "an empty input is BRISEL_ERR_NOT_PDF");
    check(code_of("hello", 5) == BRISEL_ERR_NOT_PDF, "text is BRISEL_ERR_NOT_PDF");
    static const char no_pages[] = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    check(code_of(no_pages, strlen(no_pages)) == BRISEL_ERR_DAMAGED,
          "a document without pages is BRISEL_ERR_DAMAGED");
    check(code_of_page_with("", "/Encrypt << /Filter /Other /V 1 >>") == BRISEL_ERR_UNSUPPORTED,
          "an unknown security handler is BRISEL_ERR_UNSUPPORTED");
    brisel_options bad;
    brisel_options_init(&bad);
    bad.paper = "A11";
    check(brisel_nup_memory(in, in_size, &out, &out_size, &bad) == 0 &&
              brisel_last_error_code() == BRISEL_ERR_OPTIONS,
          "a bad setting is BRISEL_ERR_OPTIONS");
    check(brisel_nup("/nonexistent/in.pdf", out_path, NULL) == 0 &&
              brisel_last_error_code() == BRISEL_ERR_READ,
          "a missing input is BRISEL_ERR_READ");
    check(brisel_create(argv[1], "/nonexistent/out.pdf", 4, 0) == 0 &&
              brisel_last_error_code() == BRISEL_ERR_WRITE,
          "an output that cannot be written is BRISEL_ERR_WRITE");
    {
        /* A page tree deeper than the limit, its page found by no /Type. */
        size_t cap = 200000, used = 0;
        char *deep = malloc(cap);
        used += (size_t)snprintf(deep + used, cap - used,
                                 "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        for (int k = 0; k < 1100; k++)
            used += (size_t)snprintf(deep + used, cap - used,
                                     "%d 0 obj\n<< /Type /Pages /Kids [%d 0 R] >>\nendobj\n", 2 + k,
                                     3 + k);
        used += (size_t)snprintf(deep + used, cap - used,
                                 "1102 0 obj\n<< /MediaBox [0 0 9 9] >>\nendobj\n");
        check(code_of(deep, used) == BRISEL_ERR_LIMIT, "a page tree too deep is BRISEL_ERR_LIMIT");
        free(deep);
    }
    if (argc == 5) {
        size_t size = 0;
        char *encrypted = read_whole(argv[4], &size);
        brisel_options with;
        brisel_options_init(&with);
        check(code_of(encrypted, size) == BRISEL_ERR_PASSWORD,
              "an input that needs a password is BRISEL_ERR_PASSWORD");
        with.password = "user";
        check(brisel_nup_memory(encrypted, size, &out, &out_size, &with) == 1,
              "the password opens it");
        brisel_free(out);
        free(encrypted);
    }

    /* Warnings: from an input that needs a repair, none from a sound one. */
    check(code_of_page_with("4 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /JBIG2Decode "
                            "/Length 12 >>\nstream\n9 0 (unread)\nendstream\nendobj\n",
                            "") == BRISEL_OK,
          "a document with an undecodable object stream is n-upped");
    /* Its table lists no object: the index is repaired by the scan. */
    check(brisel_warning_count() == 2 && brisel_warning(1) && brisel_warning(2) == NULL &&
              (strstr(brisel_warning(0), "object stream 4") ||
               strstr(brisel_warning(1), "object stream 4")),
          "the undecodable object stream is warned of");
    check(code_of(in, in_size) == BRISEL_OK && brisel_warning_count() == 0 &&
              brisel_warning(0) == NULL,
          "the sound sample gives no warning");
    /* The sample with its startxref pointing off its table: the scan repairs
     * the index, and says so. */
    {
        const char *mark = NULL;
        for (const char *p = in; p + 10 <= in + in_size; p++)
            if (memcmp(p, "startxref\n", 10) == 0)
                mark = p + 10;
        check(mark != NULL, "the sample has a startxref");
        if (mark) {
            size_t head = (size_t)(mark - in);
            char *broken = malloc(head + 16);
            if (broken) {
                memcpy(broken, in, head);
                memcpy(broken + head, "17\n%%EOF\n", 9);
                check(code_of(broken, head + 9) == BRISEL_OK && brisel_warning_count() >= 1 &&
                          strstr(brisel_warning(0), "cross-reference data ignored"),
                      "a broken startxref is repaired with a warning");
                free(broken);
            }
        }
    }

    /* A record of an older version, which ends before margin, between
     * guard bytes: filled and read as far as its size, nothing beyond. */
    {
        union {
            unsigned char bytes[sizeof(brisel_options) + 64];
            brisel_options aligned;
        } g;
        size_t older = offsetof(brisel_options, margin);
        memset(g.bytes, 0xA5, sizeof g.bytes);
        brisel_options *rec = (brisel_options *)(g.bytes + 32);
        (void)g.aligned;
        brisel_options_init_size(rec, older);
        int intact = rec->size == older;
        for (size_t i = 0; i < sizeof g.bytes; i++)
            if ((i < 32 || i >= 32 + older) && g.bytes[i] != 0xA5)
                intact = 0;
        check(intact, "brisel_options_init_size writes the older record only");
        rec->pages_per_sheet = 2;
        check(brisel_nup(argv[1], out_path, rec) == 1, "the older record is accepted");
        for (size_t i = 0; i < sizeof g.bytes; i++)
            if ((i < 32 || i >= 32 + older) && g.bytes[i] != 0xA5)
                intact = 0;
        check(intact, "the call reads and writes the older record only");
        rec->size = older + 1;
        check(brisel_nup(argv[1], out_path, rec) == 0 &&
                  brisel_last_error_code() == BRISEL_ERR_OPTIONS,
              "a size inside a field is BRISEL_ERR_OPTIONS");
    }
    free(in);
    return faults ? 1 : 0;
}
