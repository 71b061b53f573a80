/* Links the installed library and calls it: a missing input must fail with
 * the library's message naming the file. */
#include <brisel.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MISSING-FILE\n", argv[0]);
        return 2;
    }
    char expected[1100];
    snprintf(expected, sizeof expected, "cannot open %s", argv[1]);
    if (brisel_init() != 1 || brisel_create(argv[1], "unused.pdf", 4, 0) != 0 ||
        strcmp(brisel_last_error(), expected) != 0) {
        fprintf(stderr, "unexpected result: '%s'\n", brisel_last_error());
        return 1;
    }
    brisel_cleanup();
    return brisel_last_error()[0] == 0 ? 0 : 1;
}
