#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Index memory of a million tiny objects.

    bench/index_memory.py [BRISEL] [-r RUNS] [-n OBJECTS]

Writes documents of one page and a million objects `N 0 obj << >> endobj`
and runs the program's default n-up of each (RUNS times, default 3), taking
the peak resident set of the whole process (`/usr/bin/time -f %M`). Prints
the median peak and the bytes per object beyond the input:

- table: a sound classic cross-reference table;
- scan: the same with its `startxref` pointing nowhere, so that the objects
  are found by the scan;
- damaged table: the table's last line damaged, so that the scan reads the
  file and uses the entries read before it;
- object streams: the objects as members of object streams of 100, with a
  cross-reference stream.
"""

import argparse
import os
import statistics
import struct
import subprocess
import tempfile
import zlib

PAGE_OBJECTS = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
]


def classic(n):
    """The document with a classic table, and the offset of its table."""
    parts = [b"%PDF-1.4\n"]
    pos = len(parts[0])
    offsets = []
    for num in range(1, n + 1):
        body = PAGE_OBJECTS[num - 1] if num <= len(PAGE_OBJECTS) else b"<< >>"
        obj = b"%d 0 obj\n%s\nendobj\n" % (num, body)
        offsets.append(pos)
        parts.append(obj)
        pos += len(obj)
    table = pos
    parts.append(b"xref\n0 %d\n0000000000 65535 f \n" % (n + 1))
    parts.extend(b"%010d 00000 n \n" % o for o in offsets)
    parts.append(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n" % (n + 1))
    return b"".join(parts), table


def object_streams(n, per=100):
    parts = [b"%PDF-1.5\n"]
    pos = len(parts[0])
    entries = {}

    def put(num, data):
        nonlocal pos
        entries[num] = (1, pos, 0)
        parts.append(data)
        pos += len(data)

    for num, body in enumerate(PAGE_OBJECTS, 1):
        put(num, b"%d 0 obj\n%s\nendobj\n" % (num, body))
    container = n + 1
    for first in range(len(PAGE_OBJECTS) + 1, n + 1, per):
        members = range(first, min(first + per, n + 1))
        head = b"".join(b"%d %d " % (m, 6 * k) for k, m in enumerate(members))
        data = zlib.compress(head + b"<< >>\n" * len(members))
        for k, m in enumerate(members):
            entries[m] = (2, container, k)
        put(container, b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode "
            b"/Length %d >>\nstream\n%s\nendstream\nendobj\n"
            % (container, len(members), len(head), len(data), data))
        container += 1
    xref = container
    table = pos
    entries[xref] = (1, pos, 0)
    rows = zlib.compress(b"".join(struct.pack(">BIH", *entries.get(i, (0, 0, 0)))
                                  for i in range(xref + 1)))
    parts.append(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R "
                 b"/Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream\nendobj\n"
                 b"startxref\n%d\n%%%%EOF\n" % (xref, xref + 1, len(rows), rows, table))
    return b"".join(parts)


def documents(n):
    body, table = classic(n)
    sound = body + b"%d\n%%%%EOF\n" % table
    last = body.rindex(b" n \ntrailer")
    damaged = body[:last] + b" x " + body[last + 3:] + b"%d\n%%%%EOF\n" % table
    return [
        ("table", sound),
        ("scan", body + b"999999999\n%%EOF\n"),
        ("damaged table", damaged),
        ("object streams", object_streams(n)),
    ]


def peak_kib(brisel, path, out):
    run = subprocess.run(["/usr/bin/time", "-f", "%M", brisel, "-q", path, out],
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(run.stderr.split()[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("brisel", nargs="?", default=os.path.join(here, "..", "build", "brisel"))
    args.add_argument("-r", "--runs", type=int, default=3)
    args.add_argument("-n", "--objects", type=int, default=1000000)
    opts = args.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.pdf")
        inputs = []
        for name, data in documents(opts.objects):
            path = os.path.join(tmp, name.replace(" ", "-") + ".pdf")
            with open(path, "wb") as f:
                f.write(data)
            inputs.append((name, path, len(data)))
        # Rounds interleaved, medians taken: the machine may be busy.
        peaks = {name: [] for name, _, _ in inputs}
        for _ in range(opts.runs):
            for name, path, _ in inputs:
                peaks[name].append(peak_kib(opts.brisel, path, out))
        print("| input | in MB | peak KB | bytes per object beyond the input |")
        print("|---|--:|--:|--:|")
        for name, _, size in inputs:
            peak = statistics.median(peaks[name])
            per_object = (peak * 1024 - size) / opts.objects
            print(f"| {name} | {size / 1e6:.1f} | {peak:,.0f} | {per_object:.0f} |")

if __name__ == "__main__":
    main()
