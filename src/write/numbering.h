// The output's object numbers: the catalog 1, the page tree 2, then per
// sheet its page, a form for each of its n cells and its content stream;
// the objects written after the sheets are numbered from after the last.
#pragma once

#include "layout/layout.h"

#include <cstdint>

// The page object of sheet s.
inline int64_t sheet_page_num(const sheet_layout &layout, int64_t s)
{
    return 3 + s * (layout.n + 2);
}
// The form of cell j of sheet s.
inline int64_t cell_form_num(const sheet_layout &layout, int64_t s, int64_t j)
{
    return sheet_page_num(layout, s) + 1 + j;
}
// The content stream of sheet s.
inline int64_t sheet_content_num(const sheet_layout &layout, int64_t s)
{
    return sheet_page_num(layout, s) + layout.n + 1;
}
// The first number after the sheets' objects.
inline int64_t after_sheets_num(const sheet_layout &layout)
{
    return sheet_page_num(layout, layout.sheet_count);
}
