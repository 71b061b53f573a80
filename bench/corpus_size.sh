#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Output size of the program's default n-up (4-up) over a corpus: every file
# that MANIFEST.tsv does not mark encrypted and that every PROGRAM given reads
# is n-upped by each of them; one row per file (input bytes, then each
# program's output bytes), then for each program the median of output /
# input and the totals.
#
#   bench/corpus_size.sh CORPUS_DIR PROGRAM...
set -eu
[ $# -ge 2 ] || { echo "usage: $0 CORPUS_DIR PROGRAM..." >&2; exit 2; }
corpus=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

awk -F'\t' 'NR > 1 && $10 == "no" { print $1 }' "$corpus/MANIFEST.tsv" |
while read -r name; do
    row="$name $(stat -c %s "$corpus/$name")"
    for program in "$@"; do
        if ! timeout 60 "$program" "$corpus/$name" "$out/out.pdf" >/dev/null 2>&1; then
            row=
            break
        fi
        row="$row $(stat -c %s "$out/out.pdf")"
    done
    [ -z "$row" ] || echo "$row"
done |
awk -v programs="$*" '
    { print; n++; input += $2
      for (p = 1; p <= NF - 2; p++) { total[p] += $(p + 2); ratio[p, n] = $(p + 2) / $2 } }
    END {
        count = split(programs, name, " ")
        printf "\n%d files, %d input bytes\n", n, input
        for (p = 1; p <= count; p++) {
            for (i = 1; i <= n; i++) r[i] = ratio[p, i]
            # Insertion sort: a few hundred files at most.
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
            median = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
            printf "%s: median output / input %.3f, total output %d bytes (%.3f of the input)\n",
                name[p], median, total[p], total[p] / input
        }
    }'
