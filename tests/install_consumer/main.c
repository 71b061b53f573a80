/* SPDX-License-Identifier: Apache-2.0 */
/* Links the installed library and n-ups INPUT into OUTPUT with it. */
#include <brisel.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    if (!brisel_create(argv[1], argv[2], 4, 0)) {
        fprintf(stderr, "%s: %s\n", argv[0], brisel_last_error());
        return 1;
    }
    return 0;
}
