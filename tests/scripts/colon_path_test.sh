#!/usr/bin/env bash
# The whole tree configured into a folder whose path holds a colon, as a clone's may: the linker
# and the loader, which split their search paths at colons, are handed no path of the build (run
# paths relative to each binary, no -rpath-link), no test names it in a variable split at colons
# (PYTHONPATH, LD_LIBRARY_PATH, LD_PRELOAD) and the Python tests' user site puts the module's
# folder on Python's path; the firmware library's test, whose link needs the GenICam layer
# through that library's own run path, builds and runs there.
#   colon_path_test.sh SOURCE_DIR [COMPILER_LAUNCHER]
set -euo pipefail
source_dir=$1
launcher=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
build="$work/with:colon/build"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$source_dir" -B "$build" "${generator[@]}" -DKELVA_BENCHMARKS=OFF \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher"} \
  >"$work/log" 2>&1 || { cat "$work/log"; fail "configuring in $build"; }

named=$(find "$build" \( -name build.ninja -o -name link.txt \) -exec grep -ohE -- '-rpath(-link)?,[^ ]*' {} + |
          grep -F "$work" | sort -u || true)
[ -z "$named" ] || fail "link lines hand the linker the build's folder: $named"
named=$(find "$build" -name CTestTestfile.cmake -exec grep -ohE '(PYTHONPATH|LD_LIBRARY_PATH|LD_PRELOAD)=[^;"]*' {} + |
          grep -F "$work" | sort -u || true)
[ -z "$named" ] || fail "tests name the build's folder in a variable split at colons: $named"

if [ -d "$build/kelva-api-python/user-base" ]; then
  PYTHONUSERBASE="$build/kelva-api-python/user-base" /usr/bin/python3 -c 'import sys; print("\n".join(sys.path))' |
    grep -xF "$build/kelva-api-python/python" >/dev/null || fail "the build's user site does not name the module's folder"
fi

cmake --build "$build" -j 2 --target kostra_unit_test >"$work/log" 2>&1 || { cat "$work/log"; fail "building in $build"; }
"$build/platform/kostra/tests/kostra_unit_test" >"$work/log" 2>&1 || { cat "$work/log"; fail "kostra_unit_test in $build"; }
echo "a build whose path holds a colon links and runs"
