#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Many files through the program: the corpus's files (or the sample, when
# the corpus is absent) copied COPIES times, n-upped one process a file, as
# one --output-dir batch with -j 1 and with the default (the cores), and
# the 20 largest joined as several inputs into one output beside their
# single runs; each the best of three runs.
#   bench/batch_bench.sh [BRISEL] [COPIES]   (default: build/brisel, 4)
set -euo pipefail
brisel=${1:-build/brisel}
copies=${2:-4}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"

sources=()
if [ -d "$here/../shared/corpus" ]; then
    # The files the program n-ups; the damaged and hostile ones are left out.
    for f in "$here"/../shared/corpus/*.pdf; do
        "$brisel" -q "$f" "$work/probe.pdf" 2>/dev/null && sources+=("$f")
    done
else
    sources=("$here/samples/sample.pdf")
fi
for c in $(seq 1 "$copies"); do
    for f in "${sources[@]}"; do
        cp "$f" "$work/in/$c-$(basename "$f")"
    done
done
files=("$work"/in/*.pdf)

best_of() {
    local best=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        best=$(python3 -c "a='$best'; t=$end-$start; print(t if not a or t < float(a) else a)")
    done
    printf '%.3f' "$best"
}

one_by_one() {
    for f in "${files[@]}"; do
        "$brisel" -q "$f" "$work/out/$(basename "$f")"
    done
}

echo "${#files[@]} files, $(du -sh "$work/in" | cut -f1), $(nproc) cores"
printf '%-36s %s s\n' "one process a file" "$(best_of one_by_one)"
printf '%-36s %s s\n' "--output-dir -j 1" \
    "$(best_of "$brisel" -q --output-dir="$work/out" -j 1 "${files[@]}")"
printf '%-36s %s s\n' "--output-dir (default -j)" \
    "$(best_of "$brisel" -q --output-dir="$work/out" "${files[@]}")"
mapfile -t joined < <(ls -S "${files[@]}" | head -20)
printf '%-36s %s s\n' "the 20 largest joined into one" \
    "$(best_of "$brisel" -q "${joined[@]}" "$work/joined.pdf")"
singles() {
    for f in "${joined[@]}"; do
        "$brisel" -q "$f" "$work/single.pdf"
    done
}
printf '%-36s %s s\n' "the same 20 one at a time" "$(best_of singles)"
