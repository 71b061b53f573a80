#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there; builds
# a small C program against the installed library through pkg-config (run
# with LD_LIBRARY_PATH, and with a run path) and through find_package(brisel);
# and moves the prefix, from where the installed program must still run.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION CMAKE CC PKG_CONFIG
set -eu
build=$1 src=$2 libdir=$3 version=$4 cmake=$5 cc=$6 pkg_config=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
# Nothing from the caller's environment may lead a program to a library.
unset LD_LIBRARY_PATH

fail() {
    echo "install test: $*" >&2
    exit 1
}

for f in include/brisel.h bin/brisel share/man/man1/brisel.1 share/man/man3/brisel.3 \
    share/doc/brisel/LICENSE "$libdir/pkgconfig/brisel.pc" \
    "$libdir/cmake/brisel/briselConfig.cmake" "$libdir/cmake/brisel/briselConfigVersion.cmake"; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$prefix/$libdir/libbrisel.so")" = libbrisel.so.0 ] ||
    fail "libbrisel.so does not link to libbrisel.so.0"
readelf -d "$prefix/$libdir/libbrisel.so.0" | grep -q 'Library soname: \[libbrisel.so.0\]' ||
    fail "SONAME is not libbrisel.so.0"
[ "$("$prefix/bin/brisel" --version)" = "brisel $version" ] || fail "installed program does not run"
# Every exported function carries the version node BRISEL_0.
objdump -T "$prefix/$libdir/libbrisel.so.0" | awk '$NF ~ /^brisel_/ && $(NF-1) != "BRISEL_0"' \
    >"$work/unversioned.txt"
[ ! -s "$work/unversioned.txt" ] || fail "symbols without BRISEL_0: $(cat "$work/unversioned.txt")"
[ "$(objdump -T "$prefix/$libdir/libbrisel.so.0" | grep -c ' BRISEL_0 *brisel_')" -ge 16 ] ||
    fail "objdump -T does not show the functions under BRISEL_0"

# Runs a program on the sample; it must write a PDF.
nup_sample() {
    rm -f "$work/out.pdf"
    "$@" "$src/samples/sample.pdf" "$work/out.pdf" || return 1
    [ "$(head -c 7 "$work/out.pdf")" = "%PDF-1." ]
}

# The file the loader takes for libbrisel.so.0 when it starts program.
loaded_library() {
    ldd "$1" | awk '$1 == "libbrisel.so.0" { print $3 }' | xargs readlink -f
}

# pkg-config, looking at the new prefix only. The program finds the library
# at run time through LD_LIBRARY_PATH, or through a run path given when it
# is linked.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
[ "$("$pkg_config" --modversion brisel)" = "$version" ] || fail "pkg-config reports another version"
libs=$("$pkg_config" --cflags --libs brisel)
# shellcheck disable=SC2086 # the flags are meant to be split
"$cc" -o "$work/via-pkg-config" "$src/tests/install_consumer/main.c" $libs
nup_sample env LD_LIBRARY_PATH="$prefix/$libdir" "$work/via-pkg-config" ||
    fail "pkg-config build failed with LD_LIBRARY_PATH"
# An embedding host's calls, built the same way: the memory call, the codes,
# the warnings, the version and an older record (with an encrypted input
# when qpdf is there to make one).
# shellcheck disable=SC2086
"$cc" -Wall -Wextra -Werror -o "$work/embed" "$src/tests/install_consumer/embed.c" $libs
encrypted=
if command -v qpdf >/dev/null 2>&1; then
    qpdf --encrypt user owner 256 -- "$src/samples/sample.pdf" "$work/encrypted.pdf"
    encrypted=$work/encrypted.pdf
fi
program_version=$("$prefix/bin/brisel" --version | sed 's/^brisel //')
# shellcheck disable=SC2086 # no encrypted file: no argument
env LD_LIBRARY_PATH="$prefix/$libdir" "$work/embed" "$src/samples/sample.pdf" "$work" \
    "$program_version" $encrypted || fail "the embedding program found faults"
# shellcheck disable=SC2086
"$cc" -o "$work/via-pkg-config-rpath" "$src/tests/install_consumer/main.c" $libs \
    -Wl,-rpath,"$("$pkg_config" --variable=libdir brisel)"
nup_sample "$work/via-pkg-config-rpath" || fail "pkg-config build with a run path failed"

# find_package; CMake gives the program a run path to the library.
"$cmake" -S "$src/tests/install_consumer" -B "$work/consumer" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/consumer" >/dev/null
nup_sample "$work/consumer/consumer" || fail "find_package build failed"

# The installed program runs from wherever the prefix goes: its run path is
# relative to its own place.
mv "$prefix" "$work/moved"
[ "$(loaded_library "$work/moved/bin/brisel")" = "$(readlink -f "$work/moved/$libdir/libbrisel.so.0")" ] ||
    fail "the moved program does not load the library beside it"
nup_sample "$work/moved/bin/brisel" -q || fail "the moved program failed"
echo "install test: passed"
