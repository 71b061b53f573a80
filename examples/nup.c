/* SPDX-License-Identifier: Apache-2.0 */
/* Usage: nup_example INPUT OUTPUT [N] -- writes OUTPUT with N pages a sheet. */
#include <brisel.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT [N]\n", argv[0]);
        return 2;
    }
    int n = argc > 3 ? atoi(argv[3]) : 4;
    if (!brisel_create(argv[1], argv[2], n, 0)) {
        fprintf(stderr, "%s: %s\n", argv[0], brisel_last_error());
        return 1;
    }
    printf("wrote %s\n", argv[2]);
    return 0;
}
