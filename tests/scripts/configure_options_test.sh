#!/usr/bin/env bash
# Configure steps only (nothing is built), into temporary build folders holding one small folder
# of the tree: the library folder stays PREFIX/lib however the prefix is set, also when a build is
# configured again for another prefix, unless CMAKE_INSTALL_LIBDIR is given (then that stays);
# KELVA_SANITIZE takes ON, thread and OFF and refuses any other value, naming the known ones.
#   configure_options_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
build=$work/build
configure() {
  cmake -S "$source_dir" -B "$build" -DKELVA_SUBDIRS=platform/dravin -DKELVA_BENCHMARKS=OFF "$@" >"$work/log" 2>&1
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# Where `cmake --install` puts a library, relative to the prefix it installs into.
library_folder() {
  sed -n 's|.*file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/\([^"]*\)" TYPE SHARED_LIBRARY.*|\1|p' \
    "$build/platform/dravin/cmake_install.cmake" | head -n 1
}
expect_libdir() {
  local value=$1 when=$2
  [ "$(cached CMAKE_INSTALL_LIBDIR)" = "$value" ] ||
    fail "$when: CMAKE_INSTALL_LIBDIR is '$(cached CMAKE_INSTALL_LIBDIR)', not '$value'"
  [ "$(library_folder)" = "$value" ] || fail "$when: the library is installed into PREFIX/$(library_folder), not PREFIX/$value"
}

# The kit's own folder, whatever the prefix, first or later.
rm -rf "$build"
configure || { cat "$work/log"; fail "the first configure"; }
expect_libdir lib "the default prefix"
for prefix in /usr /opt/kelva /usr/local /usr; do
  configure -DCMAKE_INSTALL_PREFIX=$prefix || { cat "$work/log"; fail "configure again for $prefix"; }
  expect_libdir lib "configured again for $prefix"
done
configure || { cat "$work/log"; fail "configure again without options"; }
expect_libdir lib "configured again without options"
rm -rf "$build"
configure -DCMAKE_INSTALL_PREFIX=/usr || { cat "$work/log"; fail "the first configure for /usr"; }
expect_libdir lib "first configured for /usr"

# A packager's folder stays, given at first or later, whatever the prefix becomes.
for libdir in lib64 lib/x86_64-linux-gnu; do
  rm -rf "$build"
  configure -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=$libdir || { cat "$work/log"; fail "configure with $libdir"; }
  expect_libdir $libdir "given $libdir"
  for prefix in /usr/local /opt/kelva /usr; do
    configure -DCMAKE_INSTALL_PREFIX=$prefix || { cat "$work/log"; fail "configure again for $prefix"; }
    expect_libdir $libdir "given $libdir, then configured for $prefix"
  done
done
rm -rf "$build"
configure || { cat "$work/log"; fail "the first configure"; }
configure -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib32 || { cat "$work/log"; fail "configure with lib32"; }
expect_libdir lib32 "given lib32 with a new prefix"

# Sanitizers: the documented values configure; anything else is refused with the known ones.
for value in ON thread OFF on yes 0; do
  rm -rf "$build"
  configure -DKELVA_SANITIZE=$value || { cat "$work/log"; fail "KELVA_SANITIZE=$value refused"; }
done
for value in Thread address asan 2 thread,address; do
  rm -rf "$build"
  if configure -DKELVA_SANITIZE=$value; then
    fail "KELVA_SANITIZE=$value configured"
  fi
  # CMake wraps the message's lines: compared with the line breaks and indents taken out.
  flat=$(tr '\n' ' ' <"$work/log" | tr -s ' ')
  [[ $flat == *"KELVA_SANITIZE=$value is not a known value: use ON (AddressSanitizer and UndefinedBehaviorSanitizer), thread (ThreadSanitizer) or OFF."* ]] ||
    fail "KELVA_SANITIZE=$value: no refusal naming the known values: $(cat "$work/log")"
done
# A build configured with a known value and then an unknown one is refused too.
rm -rf "$build"
configure -DKELVA_SANITIZE=OFF || { cat "$work/log"; fail "KELVA_SANITIZE=OFF"; }
if configure -DKELVA_SANITIZE=Thread; then
  fail "KELVA_SANITIZE=Thread given to an existing build configured"
fi
echo "the library folder and the sanitizer values hold"
