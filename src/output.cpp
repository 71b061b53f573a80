// N-up output: options, geometry, the file image and its writing.
#include "brisel_internal.h"

#include <cstdlib>

void buf::freer::operator()(unsigned char *p) const
{
    free(p);
}

int nup_doc(const doc &, const char *, int, int, int, int)
{
    set_error("failed to build output");
    return 0;
}
