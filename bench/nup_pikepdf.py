#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A 4-up n-up with pikepdf's Page.as_form_xobject, a peer for nup_bench:

    nup_pikepdf.py IN.pdf OUT.pdf WIDTH HEIGHT COLUMNS ROWS

Each page of IN becomes a form XObject (its /Rotate and /UserUnit in the
form's /Matrix), copied into a new document and placed on sheets of
WIDTH x HEIGHT points in a grid of COLUMNS x ROWS cells, filled row by row
from the top left, scaled to fit its cell and centred there. Links,
annotations and the outline are not carried."""

import sys

import pikepdf
from pikepdf import Name, Page, Rectangle


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    width, height = float(argv[3]), float(argv[4])
    columns, rows = int(argv[5]), int(argv[6])
    cell_width, cell_height = width / columns, height / rows
    per_sheet = columns * rows
    with pikepdf.open(argv[1]) as src, pikepdf.new() as dst:
        pages = src.pages
        for first in range(0, len(pages), per_sheet):
            sheet = Page(dst.add_blank_page(page_size=(width, height)))
            content = b""
            for cell in range(min(per_sheet, len(pages) - first)):
                form = dst.copy_foreign(Page(pages[first + cell]).as_form_xobject())
                name = sheet.add_resource(form, Name.XObject, name=Name(f"/P{cell}"))
                col, row = cell % columns, cell // columns
                x0 = col * cell_width
                y0 = height - (row + 1) * cell_height
                place = Rectangle(x0, y0, x0 + cell_width, y0 + cell_height)
                content += sheet.calc_form_xobject_placement(
                    form, name, place, allow_shrink=True, allow_expand=True
                )
            sheet.obj.Contents = dst.make_stream(content)
        dst.save(argv[2])


if __name__ == "__main__":
    main(sys.argv)
