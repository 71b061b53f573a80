#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The cost of the outline: the program's n-up of a generated document whose
# outline has N flat items (one a page, ten pages), with the outline and
# with --no-outlines, each the best of RUNS runs.
#   bench/outline_bench.sh [BRISEL] [N...]   (default: build/brisel, 40000 80000 160000)
set -euo pipefail
brisel=${1:-build/brisel}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(40000 80000 160000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes a PDF of 10 pages and an outline of $1 items, each leading to a page.
make_pdf() {
    python3 - "$1" "$2" <<'PY'
import sys
n, out = int(sys.argv[1]), sys.argv[2]
pages = 10
objs = {1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>",
        2: b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))),
        3: b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (4 + pages, 3 + pages + n, n)}
for i in range(pages):
    objs[4 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"
for k in range(n):
    num = 4 + pages + k
    links = b""
    if k > 0: links += b" /Prev %d 0 R" % (num - 1)
    if k + 1 < n: links += b" /Next %d 0 R" % (num + 1)
    objs[num] = b"<< /Title (Item %d) /Parent 3 0 R%s /Dest [%d 0 R /Fit] >>" % (k, links, 4 + k % pages)
out_bytes = bytearray(b"%PDF-1.7\n")
offsets = {}
for num in sorted(objs):
    offsets[num] = len(out_bytes)
    out_bytes += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
xref = len(out_bytes)
top = max(objs)
out_bytes += b"xref\n0 %d\n0000000000 65535 f \n" % (top + 1)
for num in range(1, top + 1):
    out_bytes += b"%010d 00000 n \n" % offsets[num]
out_bytes += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (top + 1, xref)
open(out, "wb").write(out_bytes)
PY
}

best_of() {
    local best=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best=$(python3 -c "a='$best'; t=$end-$start; print(t if not a or t < float(a) else a)")
    done
    printf '%.3f' "$best"
}

printf '%-8s %-12s %-14s\n' items outline_s no_outlines_s
for n in "${sizes[@]}"; do
    make_pdf "$n" "$work/in.pdf"
    with=$(best_of "$brisel" -q "$work/in.pdf" "$work/out.pdf")
    without=$(best_of "$brisel" -q --no-outlines "$work/in.pdf" "$work/out.pdf")
    printf '%-8s %-12s %-14s\n' "$n" "$with" "$without"
done
