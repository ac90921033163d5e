#!/usr/bin/env bash
# scripts/build into a temporary build folder holding one small folder of the tree: the options
# of the first run configure it, options given later configure it again (keeping the earlier
# ones), a run without options keeps the configuration, KELVA_BUILD_TYPE is passed on too.
#   build_options_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export KELVA_BUILD_DIR=$work/build
unset KELVA_BUILD_TYPE
cached() { sed -n "s/^$1:[A-Z]*=//p" "$KELVA_BUILD_DIR/CMakeCache.txt"; }
expect_cache() {
  local name=$1 value=$2 when=$3
  [ "$(cached "$name")" = "$value" ] || fail "$when: $name is '$(cached "$name")', not '$value'"
}

"$source_dir/scripts/build" -DKELVA_SUBDIRS=platform/gentl -DKELVA_BENCHMARKS=OFF >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "the first build"; }
expect_cache KELVA_SUBDIRS platform/gentl "the first run"
expect_cache CMAKE_BUILD_TYPE RelWithDebInfo "the first run"
expect_cache KELVA_WERROR OFF "the first run"
[ -x "$KELVA_BUILD_DIR/platform/gentl/gentl_header_test" ] || fail "the first run built nothing"

"$source_dir/scripts/build" -DKELVA_WERROR=ON >"$work/log" 2>&1 || { cat "$work/log"; fail "the second build"; }
expect_cache KELVA_WERROR ON "options given to an existing build"
expect_cache KELVA_SUBDIRS platform/gentl "options given to an existing build"

"$source_dir/scripts/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "the build without options"; }
expect_cache KELVA_WERROR ON "a run without options"
if grep -q "Configuring done" "$work/log"; then
  fail "a run without options configured the build again: $(cat "$work/log")"
fi

KELVA_BUILD_TYPE=Debug "$source_dir/scripts/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "the Debug build"; }
expect_cache CMAKE_BUILD_TYPE Debug "KELVA_BUILD_TYPE given to an existing build"
expect_cache KELVA_WERROR ON "KELVA_BUILD_TYPE given to an existing build"
echo "scripts/build passes its options on"
