#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library and the program configure and build without the test tools: a
# configure with GoogleTest, Python and pkg-config out of its sight names the
# tests it leaves out, and its sample target builds the program and n-ups the
# sample with it. Under BRISEL_TESTS=ON the same configure stops and names
# them. Where the corpus folder is missing, ctest says where it looked.
# Usage: configure_test.sh SOURCE_DIR CMAKE CTEST CC CXX
set -eu
src=$1 cmake=$2 ctest=$3 cc=$4 cxx=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "configure test: $*" >&2
    exit 1
}

configure() {
    dir=$1
    shift
    "$cmake" -S "$src" -B "$work/$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=Debug "$@" >"$work/$dir.log" 2>&1
}
hidden="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON"

# shellcheck disable=SC2086 # the options are meant to be split
configure auto $hidden || { cat "$work/auto.log"; fail "the configure without the test tools failed"; }
for part in "the GoogleTest suite: GoogleTest" "the Python binding's tests: Python 3" \
    "the install test: pkg-config"; do
    grep -qF "brisel: left out $part" "$work/auto.log" || fail "no line says: $part"
done
"$cmake" --build "$work/auto" --target sample -j 4 >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; fail "the sample target failed"; }
grep -qF "brisel: wrote $work/auto/sample-4up.pdf" "$work/build.log" ||
    fail "the sample target does not say where its output went"
[ "$(head -c 8 "$work/auto/sample-4up.pdf")" = "%PDF-1.5" ] || fail "no PDF from the sample target"
[ ! -e "$work/auto/tests/brisel_tests" ] || fail "the GoogleTest suite was built"

# shellcheck disable=SC2086
if configure on $hidden -DBRISEL_TESTS=ON; then
    fail "BRISEL_TESTS=ON configured without its tools"
fi
grep -qF "the GoogleTest suite: GoogleTest or zlib not found" "$work/on.log" ||
    { cat "$work/on.log"; fail "BRISEL_TESTS=ON does not name what is missing"; }

# With the suite configured (where GoogleTest is found) and no corpus folder.
configure corpus -DBRISEL_CORPUS_DIR="$work/no-corpus" ||
    { cat "$work/corpus.log"; fail "the configure with the tools failed"; }
if [ -e "$work/corpus/CTestCustom.cmake" ]; then
    (cd "$work/corpus" && "$ctest" -N -L corpus) 2>&1 |
        grep -qF "corpus: no folder $work/no-corpus (BRISEL_CORPUS_DIR): the tests labelled corpus skip" ||
        fail "ctest does not say where the corpus tests looked"
fi
echo "configure test: passed"
