#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The cost of links, outline and annotations: the program's n-up of a
# manual (generated, as a LaTeX manual with hyperref is made: link
# annotations in object streams, leading to named destinations, an outline,
# Flate page content), and of any PDFs given, with them and with
# --no-links --no-outlines --no-annotations, in interleaved rounds; the
# medians and their ratio.
#   bench/links_bench.sh [-b BRISEL] [-r ROUNDS] [-p PAGES] [-l LINKS_PER_PAGE] [-k DIR] [FILE.pdf ...]
#   (defaults: build/brisel, 11 rounds, 400 pages of 55 links: 22,000 links;
#   -k keeps the manual in DIR)
set -euo pipefail
brisel=build/brisel
rounds=11
pages=400
per_page=55
keep=
while getopts b:r:p:l:k: opt; do
    case $opt in
    b) brisel=$OPTARG ;;
    r) rounds=$OPTARG ;;
    p) pages=$OPTARG ;;
    l) per_page=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$pages" "$per_page" "$work/manual.pdf" <<'PY'
import sys, zlib
pages, per_page, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
objs = {}      # number -> bytes, written as file objects
packed = {}    # number -> bytes, written into object streams
num = [0]
def new():
    num[0] += 1
    return num[0]
catalog, tree, outlines, dests = new(), new(), new(), new()
page_nums = [new() for _ in range(pages)]
# A page of text: 50 lines of 80 characters in the manner of a TeX page.
words = b"the quick brown fox jumps over a lazy dog while hyperref makes links "
content = b"BT /F1 10 Tf 12 TL 72 720 Td\n" + b"".join(
    b"[(%s)-333(%s)] TJ T*\n" % (words[k % 7:][:40], words[:38]) for k in range(50)) + b"ET\n"
font = new()
objs[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
names = []
for i, p in enumerate(page_nums):
    c = new()
    data = zlib.compress(content, 6)
    objs[c] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data)
    annots = []
    for k in range(per_page):
        a = new()
        x, y = 72 + (k % 5) * 90, 100 + (k // 5) * 50
        if k % 11 == 10:
            action = b"/A << /S /URI /URI (https://example.org/doc/%d/%d) >>" % (i, k)
        else:
            action = b"/A << /S /GoTo /D (section.%d.%d) >>" % ((i * 7 + k) % pages, k % 4)
        packed[a] = (b"<< /Type /Annot /Subtype /Link /Border [0 0 1] /H /I /C [1 0 0] "
                     b"/Rect [%d.52 %d.18 %d.07 %d.96] %s >>" % (x, y, x + 60, y + 11, action))
        annots.append(a)
    objs[p] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
               b"/Resources << /Font << /F1 %d 0 R >> >> /Annots [%s] >>"
               % (tree, c, font, b" ".join(b"%d 0 R" % a for a in annots)))
    for s in range(4):
        names.append((b"section.%d.%d" % (i, s), b"[%d 0 R /XYZ 72 %d null]" % (p, 700 - s * 150)))
objs[tree] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (
    pages, b" ".join(b"%d 0 R" % p for p in page_nums))
# The name tree: leaves of 64 names in sorted order under one root.
names.sort()
leaves = []
for at in range(0, len(names), 64):
    leaf = new()
    chunk = names[at:at + 64]
    packed[leaf] = b"<< /Limits [(%s) (%s)] /Names [%s] >>" % (
        chunk[0][0], chunk[-1][0], b" ".join(b"(%s) %s" % kv for kv in chunk))
    leaves.append(leaf)
packed[dests] = b"<< /Kids [%s] >>" % b" ".join(b"%d 0 R" % l for l in leaves)
names_dict = new()
packed[names_dict] = b"<< /Dests %d 0 R >>" % dests
# The outline: a chapter per ten pages, a section per page.
items = [new() for _ in range(pages)]
for i, it in enumerate(items):
    links = b""
    if i > 0: links += b" /Prev %d 0 R" % items[i - 1]
    if i + 1 < pages: links += b" /Next %d 0 R" % items[i + 1]
    packed[it] = b"<< /Title (Section %d) /Parent %d 0 R%s /A << /S /GoTo /D (section.%d.0) >> >>" % (
        i + 1, outlines, links, i)
objs[outlines] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (
    items[0], items[-1], pages)
objs[catalog] = b"<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R /Names %d 0 R /PageMode /UseOutlines >>" % (
    tree, outlines, names_dict)
# Object streams of 100 members, then a cross-reference stream.
where = {}
order = sorted(packed)
for at in range(0, len(order), 100):
    members = order[at:at + 100]
    s = new()
    head, body = b"", b""
    for k, m in enumerate(members):
        head += b"%d %d " % (m, len(body))
        body += packed[m] + b"\n"
        where[m] = (s, k)
    data = zlib.compress(head + body, 6)
    objs[s] = b"<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (
        len(members), len(head), len(data), data)
pdf = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
for n in sorted(objs):
    offsets[n] = len(pdf)
    pdf += b"%d 0 obj\n%s\nendobj\n" % (n, objs[n])
xref = new()
offsets[xref] = len(pdf)
rows = bytearray()
for n in range(xref + 1):
    if n in offsets: rows += bytes([1]) + offsets[n].to_bytes(4, "big") + b"\0\0"
    elif n in where: rows += bytes([2]) + where[n][0].to_bytes(4, "big") + where[n][1].to_bytes(2, "big")
    else: rows += bytes([0, 0, 0, 0, 0, 255, 255])
data = zlib.compress(bytes(rows))
pdf += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d /Filter /FlateDecode >>\n"
        b"stream\n%s\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % (xref, xref + 1, catalog, len(data), data, offsets[xref]))
open(out, "wb").write(pdf)
PY
[ -z "$keep" ] || cp "$work/manual.pdf" "$keep/"

# Each command's wall time and CPU time (user and system), medians over the
# rounds, the two commands taking turns. The times are those /usr/bin/time
# gives, read from wait4 in microseconds rather than its hundredths.
python3 - "$brisel" "$rounds" "$work/out.pdf" "$work/manual.pdf" "$@" <<'PY'
import os, statistics, subprocess, sys, time
brisel, rounds, out, inputs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
without = ["--no-links", "--no-outlines", "--no-annotations"]

def run(args):
    start = time.perf_counter()
    p = subprocess.Popen(args)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(args))
    return wall, usage.ru_utime + usage.ru_stime

print("%-40s %8s %8s %6s %8s %8s %6s" % ("input", "with_s", "without", "ratio", "cpu_with", "without", "ratio"))
for path in inputs:
    times = {"with": [], "without": []}
    for _ in range(rounds):
        for mode, opts in (("with", []), ("without", without)):
            times[mode].append(run([brisel, "-q", *opts, path, out]))
    m = lambda mode, k: statistics.median(t[k] for t in times[mode])
    w, n, cw, cn = m("with", 0), m("without", 0), m("with", 1), m("without", 1)
    print("%-40s %8.4f %8.4f %6.2f %8.4f %8.4f %6.2f" % (path[-40:], w, n, w / n, cw, cn, cw / cn))
PY
