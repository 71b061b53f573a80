#!/bin/sh
# The Python package as users get it, with no libbrisel installed or on the
# loader's path: builds the wheel with `pip wheel ./bindings/python`, checks
# that it is a platform wheel carrying the library, installs it into a fresh
# virtual environment and runs python_binding_test.py there; installs the
# binding editable (`pip install -e`) from a copy of the sources; and builds
# a wheel from the source archive. pip reaches no package index throughout.
# Usage: python_package_test.sh SOURCE_DIR VERSION PYTHON DASK
# PYTHON makes the environments; its site packages are seen from them, for
# dask.distributed (DASK 1), or DASK 0 leaves the cluster test out.
set -eu
src=$1 version=$2 python=$3 dask=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing from the caller's environment may lead the module to a library.
unset LD_LIBRARY_PATH BRISEL_LIBRARY PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 BRISEL_BUILD_JOBS=8

fail() {
    echo "python package test: $*" >&2
    exit 1
}

# Runs pip quietly, its output shown when it fails.
pip_in() {
    venv=$1
    shift
    "$venv/bin/python" -m pip "$@" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip $* failed"; }
}

"$python" -m venv --system-site-packages "$work/venv"
pip_in "$work/venv" wheel --no-deps -w "$work/wheels" "$src/bindings/python"
wheel=$(cd "$work/wheels" && ls)
case $wheel in
    "brisel-$version-py3-none-linux_"*.whl) ;;
    *) fail "pip wheel made $wheel, not a platform wheel of brisel $version" ;;
esac
"$work/venv/bin/python" - "$work/wheels/$wheel" <<'EOF' || fail "the wheel lacks files"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
missing = {"brisel/__init__.py", "brisel/py.typed", "brisel/libbrisel.so.0"} - names
sys.exit(f"missing: {sorted(missing)}" if missing else 0)
EOF
pip_in "$work/venv" install "$work/wheels/$wheel"

# Run away from the sources, so that only the installed package is found.
(cd "$work" && BRISEL_SOURCE_DIR=$src BRISEL_TEST_VERSION=$version BRISEL_TEST_DASK=$dask \
    "$work/venv/bin/python" "$src/tests/python_binding_test.py") ||
    fail "the binding's tests failed in the installed package"

# Editable: the module runs from the (copied) source tree with the library
# built beside it.
mkdir "$work/tree"
for entry in CMakeLists.txt LICENSE cmake include src tools examples bench man; do
    cp -R "$src/$entry" "$work/tree/"
done
mkdir "$work/tree/bindings"
cp -R "$src/bindings/python" "$work/tree/bindings/"
rm -f "$work/tree/bindings/python/src/brisel/libbrisel.so.0"
"$python" -m venv "$work/editable"
pip_in "$work/editable" install -e "$work/tree/bindings/python"
check='import brisel, sys
print(brisel.__file__, brisel._library()._name, len(brisel.nup(sys.argv[1], n=2)) > 0)'
expected="$work/tree/bindings/python/src/brisel/__init__.py"
expected="$expected $work/tree/bindings/python/src/brisel/libbrisel.so.0 True"
[ "$(cd "$work" && "$work/editable/bin/python" -c "$check" "$src/samples/sample.pdf")" = "$expected" ] ||
    fail "the editable install does not run from the source tree with its own library"

# The source archive carries what the library is built from.
(cd "$src/bindings/python" && "$python" -B -c \
    'import build_backend, sys; print(build_backend.build_sdist(sys.argv[1]))' "$work") \
    >"$work/sdist.txt" || fail "no source archive"
pip_in "$work/venv" wheel --no-deps -w "$work/from-sdist" "$work/$(cat "$work/sdist.txt")"
[ -n "$(ls "$work/from-sdist")" ] || fail "no wheel from the source archive"
echo "python package test: passed"
