#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes samples/sample.pdf: a six-page Letter document with Flate-compressed
page content, one shared font and a page tree with an inherited /MediaBox."""
import os
import zlib

PAGES = 6
objs = {}
objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(PAGES))
objs[2] = (f"<< /Type /Pages /Count {PAGES} /MediaBox [0 0 612 792] "
           f"/Kids [{kids}] >>").encode()
objs[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
for i in range(PAGES):
    page = 4 + 2 * i
    shade = 0.9 - 0.1 * i
    lines = [f"{shade:.2f} {0.8:.2f} {1 - shade:.2f} rg 36 36 540 720 re f",
             "0 0 0 rg 4 w 36 36 540 720 re S",
             f"BT /F1 300 Tf 170 300 Td ({i + 1}) Tj ET",
             f"BT /F1 28 Tf 72 700 Td (brisel sample, page {i + 1} of {PAGES}) Tj ET"]
    for k in range(8):
        lines.append(f"BT /F1 14 Tf 72 {240 - 22 * k} Td "
                     f"(Line {k + 1}: the quick brown fox jumps over the lazy dog.) Tj ET")
    data = zlib.compress(("\n".join(lines) + "\n").encode(), 9)
    objs[page] = (f"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                  f"/Contents {page + 1} 0 R >>").encode()
    objs[page + 1] = (f"<< /Length {len(data)} /Filter /FlateDecode >>\nstream\n".encode()
                      + data + b"\nendstream")

out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
for num in sorted(objs):
    offsets[num] = len(out)
    out += f"{num} 0 obj\n".encode() + objs[num] + b"\nendobj\n"
xref = len(out)
size = max(objs) + 1
out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
for num in range(1, size):
    out += f"{offsets[num]:010d} 00000 n \n".encode()
out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.pdf"), "wb") as f:
    f.write(out)
