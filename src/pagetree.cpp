// Page tree: classifiers, the walk into the page list, page boxes.
#include "brisel_internal.h"

int obj_type(bytes, const objrec &)
{
    return 0;
}

int64_t obj_rotate_own(bytes, const objrec &)
{
    return -1;
}

void fill_pageinfo(bytes, const objrec &, pageinfo &)
{
}
