/* brisel: place the pages of a PDF several to a sheet (2, 4, 6, 9 or 16 up).
 *
 * Each creation function reads in_path and writes out_path; it returns 1 on
 * success and 0 on failure, after which brisel_last_error() describes why.
 * Calls must not overlap: the message buffer is shared by the process. */
#ifndef BRISEL_H
#define BRISEL_H

#ifdef __cplusplus
extern "C" {
#endif

int brisel_init(void);
void brisel_cleanup(void);
const char *brisel_last_error(void);
int brisel_create(const char *in_path, const char *out_path, int n, int order);
int brisel_create_sized(const char *in_path, const char *out_path, int n, int order, int page_size);
int brisel_create_bordered(const char *in_path, const char *out_path, int n, int order,
                           int border_width);

#ifdef __cplusplus
}
#endif

#endif /* BRISEL_H */
