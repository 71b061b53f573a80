#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures the speed and memory targets in one run and prints a table: each
# target, its figure, and whether it is met.
#
#   bench/targets.sh [BUILD_DIR]
#
# BUILD_DIR (default build) holds bench/nup_bench and the program brisel.
# RUNS (default 5) and BIG_RUNS (default 3) set the timed rounds of the small
# and the large documents, CORPUS the corpus folder (default ../shared/corpus
# beside the clone), WORK where the generated documents go (default a new
# folder under /tmp, removed at the end). Needs qpdf, mutool (Debian's
# mupdf-tools) and python3; pikepdf (python3-pikepdf) is run where present.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bench/nup_bench
brisel=$(realpath "$build/brisel")
runs=${RUNS:-5}
big_runs=${BIG_RUNS:-3}
corpus=${CORPUS:-../shared/corpus}
manual=$corpus/xrefstm-objstm-pdftex-octave-manual-1158p.pdf
for tool in qpdf mutool python3; do
  command -v "$tool" >/dev/null || { echo "targets.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$bench" ] && [ -x "$brisel" ] || { echo "targets.sh: build $bench and $brisel first" >&2; exit 1; }
[ -f "$manual" ] || { echo "targets.sh: $manual is needed" >&2; exit 1; }
work=${WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/brisel-targets-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# Eight threads for one file: the program's --threads where it has one, else
# its -j where it takes -j for a single input.
threads=()
help=$("$brisel" --help)
if grep -q -- '--threads' <<<"$help"; then
  threads=(--threads=8)
elif "$brisel" -q -j 8 samples/sample.pdf "$work/probe.pdf" 2>/dev/null; then
  threads=(-j 8)
fi
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "build $build of commit $(git -C "${source_dir:-.}" rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "threads for --uncompressed: ${threads[*]:-none (the program takes no thread count for one file)}"
echo

# The small documents: 1,000 text pages (classic table, object streams), 42 MB
# of images, and the corpus's manual with the most links. REUSE=1 with the
# WORK of an earlier run prints its table again without measuring.
# links_bench.sh, where it is, also makes a manual as LaTeX with hyperref
# makes one, of 22,000 links.
if [ "${REUSE:-0}" != 1 ]; then
manuals=("$manual")
if [ -f bench/links_bench.sh ] && bash bench/links_bench.sh -r 1 -k "$work" -b "$brisel" >/dev/null; then
  manuals+=("$work/manual.pdf")
fi
"$bench" -r "$runs" -s 1000 -I 42 -k "$work" -C -p cp,clean,mupdf,pikepdf \
  -c "program=$brisel {in} {out}" \
  -c "nolinks=$brisel --no-links --no-outlines --no-annotations {in} {out}" \
  -c "uncompressed=$brisel --uncompressed ${threads[*]} {in} {out}" \
  -o "$work/small.tsv" "${manuals[@]}" >"$work/small.md"
# The large ones: 1 GB of images and 100,000 text pages.
"$bench" -r "$big_runs" -s 100000 -I 1000 -k "$work" -p cp,clean \
  -o "$work/big.tsv" >"$work/big.md"
fi
cat "$work/small.md" "$work/big.md"

# Bytes of the objects that are not stream data: the file less the stored
# data of its streams (object streams and cross-reference streams count as
# objects).
non_stream_bytes() {
  qpdf --json=2 --json-key=qpdf --json-stream-data=none "$1" | python3 -c '
import json, os, sys
objects = json.load(sys.stdin)["qpdf"][1]
def value(v):
    if isinstance(v, str) and v.endswith(" R"):
        return objects.get("obj:" + v, {}).get("value", 0)
    return v
data = 0
for o in objects.values():
    if "stream" in o:
        d = o["stream"]["dict"]
        if d.get("/Type") not in ("/ObjStm", "/XRef"):
            data += int(value(d.get("/Length", 0)))
print(os.path.getsize(sys.argv[1]) - data)' "$1"
}
images_gb=$work/gen-images-1000mb.pdf
non_stream=$(non_stream_bytes "$images_gb")

echo
echo "| target | figure: wall time ratio (the two times; the CPU time ratio) | met |"
echo "|---|---|---|"
# figure FILE INPUT COMMAND FIELD: the field (3 wall s, 4 cpu s, 5 peak MB)
# of a command's line; empty when it has none.
figure() {
  awk -F'\t' -v i="$2" -v c="$3" -v f="$4" '$1 == i && $2 == c && $3 >= 0 { print $f }' "$1"
}
# row TEXT FILE INPUT A B BOUND: A's time over B's against the bound (wall
# times; the ratio of CPU times beside it).
row() {
  local a b ca cb
  a=$(figure "$2" "$3" "$4" 3)
  b=$(figure "$2" "$3" "$5" 3)
  ca=$(figure "$2" "$3" "$4" 4)
  cb=$(figure "$2" "$3" "$5" 4)
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "| $1 | no figure | - |"
    return
  fi
  awk -v t="$1" -v a="$a" -v b="$b" -v ca="$ca" -v cb="$cb" -v m="$6" \
    'BEGIN { r = a / b; met = (r <= m) ? "met" : "missed"
             printf "| %s | %.2f (%.4f s / %.4f s; CPU %.2f) | %s |\n", t, r, a, b, ca / cb, met }'
}
small=$work/small.tsv big=$work/big.tsv
row "42 MB of images: ≤ 1.3 × cp + sync" "$small" gen-images brisel cp 1.3
row "42 MB of images: ≤ 1.0 × mutool clean" "$small" gen-images brisel clean 1.0
row "1 GB of images: ≤ 1.3 × cp + sync" "$big" gen-images-1000mb brisel cp 1.3
row "1 GB of images: ≤ 1.0 × mutool clean" "$big" gen-images-1000mb brisel clean 1.0
peak=$(figure "$big" gen-images-1000mb brisel 5)
clean_peak=$(figure "$big" gen-images-1000mb clean 5)
awk -v p="${peak:--1}" -v c="${clean_peak:--1}" -v n="$non_stream" 'BEGIN {
  bound = 64 + 2 * n / 1e6
  met = (p >= 0 && p <= bound) ? "met" : "missed"
  printf "| peak memory, 1 GB of images: ≤ 64 MB + 2 × %.2f MB of objects that are not stream data = %.1f MB | %.1f MB (mutool clean %.1f MB) | %s |\n",
    n / 1e6, bound, p, c, met }'
row "1,000 text pages, classic table: ≤ 0.5 × mutool clean" "$small" gen-1000-classic brisel clean 0.5
row "1,000 text pages, object streams: ≤ 0.5 × mutool clean" "$small" gen-1000-objstm brisel clean 0.5
row "100,000 pages, classic table: ≤ 0.5 × mutool clean" "$big" gen-100000-classic brisel clean 0.5
row "100,000 pages, object streams: ≤ 0.5 × mutool clean" "$big" gen-100000-objstm brisel clean 0.5
for m in "$(basename "$manual")" manual.pdf; do
  grep -q "^$m	" "$small" || continue
  row "linked manual $m: links, outline, annotations ≤ 1.5 × without them (the program)" "$small" "$m" program nolinks 1.5
  row "linked manual $m: ahead of the MuPDF n-up script (which drops them)" "$small" "$m" brisel mupdf 1.0
done
row "--uncompressed ≤ 1.3 × the default, 1,000 pages, classic (the program${threads:+, ${threads[*]}})" "$small" gen-1000-classic uncompressed program 1.3
row "--uncompressed ≤ 1.3 × the default, 1,000 pages, object streams" "$small" gen-1000-objstm uncompressed program 1.3
row "creation functions ≤ 1.0 × mutool clean, 1,000 pages, classic" "$small" gen-1000-classic create clean 1.0
row "creation functions ≤ 1.0 × mutool clean, 1,000 pages, object streams" "$small" gen-1000-objstm create clean 1.0
