#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes doc/sample-4up.png, the README's picture: the first sheet of
# samples/sample.pdf placed 4 up (with frames) by the program, rendered by
# pdftoppm (poppler-utils).
# Usage: tools/make-readme-picture.sh [BUILD_DIR]   (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/brisel" -q --border 1 samples/sample.pdf "$tmp/sample-4up.pdf"
pdftoppm -png -r 50 -f 1 -l 1 -singlefile "$tmp/sample-4up.pdf" doc/sample-4up
echo "wrote doc/sample-4up.png"
