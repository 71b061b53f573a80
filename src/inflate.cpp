#include "inflate.h"

int inflate_decompress(const unsigned char *, uint64_t, unsigned char *, uint64_t,
                       uint64_t *out_len)
{
    *out_len = 0;
    return -1;
}
