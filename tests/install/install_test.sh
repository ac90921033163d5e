#!/usr/bin/env bash
# The installed kit as a new user meets it: install the build into a temporary prefix (then move
# the prefix, so nothing may point back into it), check every binary finds its libraries, build the
# README's examples against the prefix alone (C++ with pkg-config and with find_package, C with
# pkg-config) and run them and the Python example against a simulated camera, with no
# LD_LIBRARY_PATH. Runs inside testing/netns/isolated; the cameras come from with-camera.
#   install_test.sh SOURCE_DIR BUILD_DIR CAMSIM PYTHON_DIR(relative to the prefix)
set -euo pipefail
source_dir=$1
build_dir=$2
camsim=$3
python_dir=$4
unset LD_LIBRARY_PATH LD_PRELOAD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "install into a temporary prefix, then move it"
cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" || {
  cat "$work/install.log"
  fail "cmake --install"
}
mv "$work/staged" "$work/kit"
kit=$work/kit
[ -z "$(grep -rl --binary-files=text "$work/staged" "$kit" || true)" ] ||
  fail "installed files name the install folder: $(grep -rl --binary-files=text "$work/staged" "$kit")"

step "the README shows the examples as they are"
examples=(kelva-api/examples/GrabImage.cpp kelva-api-c/examples/ListCameras.c
          kelva-api-python/examples/grab_image.py)
/usr/bin/python3 - "$source_dir/README.md" "${examples[@]/#/$source_dir/}" <<'EOF'
import sys
readme = open(sys.argv[1]).read()
fence = {".cpp": "cpp", ".c": "c", ".py": "python"}
for path in sys.argv[2:]:
    text = open(path).read()
    block = "```" + fence[path[path.rfind("."):]] + "\n" + text + "```\n"
    if block not in readme:
        sys.exit(f"README.md does not show {path} verbatim in a fenced block")
EOF

step "every installed binary finds its libraries"
mapfile -t binaries < <(find "$kit" -type f \( -name '*.so*' -o -name '*.cti' -o -perm -u+x \) \
                          -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print | sort)
[ "${#binaries[@]}" -ge 12 ] || fail "only ${#binaries[@]} binaries installed: ${binaries[*]}"
for binary in "${binaries[@]}"; do
  if ldd "$binary" | grep -q "not found"; then
    ldd "$binary" >&2
    fail "$binary: a library is not found"
  fi
done
for name in libKelvaApi.so libKelvaApiC.so libKelvaGenApi.so libKelvaGCBase.so libKelvaLog.so \
            kelva-gentl/libKelvaGenTL.cti pkgconfig/kelva-api.pc pkgconfig/kelva-api-c.pc \
            cmake/Kelva/KelvaConfig.cmake cmake/Kelva/KelvaConfigVersion.cmake; do
  [ -e "$kit/lib/$name" ] || fail "lib/$name not installed"
done
[ -x "$kit/bin/Lanwright" ] && [ -x "$kit/bin/Flashwright" ] || fail "the tools are not installed"

step "every installed header compiles on its own"
include=$kit/include/kelva
export include
# Twice in one unit: the include guard holds too.
(cd "$include" && find . -name '*.h' | sort) | xargs -P "$(nproc)" -I{} sh -c \
  'printf "#include \"%s\"\n#include \"%s\"\n" "$1" "$1" |
     g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I "$include" -x c++ - ||
     { echo "FAIL: $1 does not compile alone (C++)" >&2; exit 255; }' _ {}
for header in KelvaApiC.h pelvor/Pelvor.h dravin/Dravin.h kostra/Kostra.h; do
  echo "#include \"$header\"" | cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include" -x c - ||
    fail "$header does not compile alone (C99)"
done
[ -e "$include/Polarization.h" ] || fail "Polarization.h is not installed"

step "every function the headers declare is exported"
/usr/bin/python3 "$source_dir/tests/install/check_header_exports.py" "$kit"

step "build the examples with pkg-config"
export PKG_CONFIG_PATH=$kit/lib/pkgconfig
cp "$source_dir/kelva-api/examples/GrabImage.cpp" "$work/grab.cpp"
cp "$source_dir/kelva-api-c/examples/ListCameras.c" "$work/list.c"
cp "$source_dir/kelva-api-python/examples/grab_image.py" "$work/grab.py"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Werror "$work/grab.cpp" $(pkg-config --cflags --libs kelva-api) -o "$work/grab-pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$work/list.c" $(pkg-config --cflags --libs kelva-api-c) -o "$work/list-pc"
producer=$(pkg-config --variable=producer kelva-api)
[ -f "$producer" ] || fail "pkg-config's producer variable names no file: $producer"

step "build the examples with find_package(Kelva)"
mkdir "$work/cmake-project"
cat >"$work/cmake-project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(KelvaExamples C CXX)
find_package(Kelva 1 REQUIRED)
add_executable(grab $work/grab.cpp)
target_link_libraries(grab PRIVATE Kelva::Api)
add_executable(list $work/list.c)
target_link_libraries(list PRIVATE Kelva::ApiC)
target_compile_options(grab PRIVATE -Wall -Wextra -Werror)
file(WRITE \${CMAKE_BINARY_DIR}/producer.txt "\${Kelva_PRODUCER_FILE}")
EOF
unset CMAKE_PREFIX_PATH
cmake -S "$work/cmake-project" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Release \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configuring against find_package(Kelva)"; }
cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "building against find_package(Kelva)"; }
[ "$(cat "$work/cmake-build/producer.txt")" -ef "$kit/lib/kelva-gentl/libKelvaGenTL.cti" ] ||
  fail "Kelva_PRODUCER_FILE is $(cat "$work/cmake-build/producer.txt")"

for program in grab-pc list-pc cmake-build/grab cmake-build/list; do
  if ldd "$work/$program" | grep -q "not found"; then
    ldd "$work/$program" >&2
    fail "$program: a library is not found"
  fi
done

# Runs a command on the host side of a fresh camera bed (camsim options before --), from a folder
# holding a logging.properties that logs everything of the camera API to kelva.log.
in_bed() {
  local sim=()
  while [ "$1" != -- ]; do
    sim+=(--sim "$1")
    shift
  done
  shift
  rm -rf "$work/run"
  mkdir "$work/run"
  cat >"$work/run/logging.properties" <<'EOF'
log4cpp.rootCategory = ERROR
log4cpp.category.KELVA_API = DEBUG, file
log4cpp.appender.file = org.apache.log4j.FileAppender
log4cpp.appender.file.fileName = kelva.log
log4cpp.appender.file.layout = org.apache.log4j.PatternLayout
log4cpp.appender.file.layout.ConversionPattern = %p %c: %m%n
EOF
  (cd "$work/run" && "$source_dir/testing/netns/with-camera" --camsim "$camsim" "${sim[@]}" -- "$@")
}

# Output of a run, and it holds every pattern given.
expect() {
  local output=$1
  shift
  for pattern in "$@"; do
    grep -qE -- "$pattern" <<<"$output" || fail "expected /$pattern/ in:
$output"
  done
}

step "run the C++ example on a monochrome camera (pkg-config and CMake builds)"
for program in grab-pc cmake-build/grab; do
  out=$(in_bed -- "$work/$program") || fail "$program failed: $out"
  expect "$out" "^CamSim, width [0-9]+$" "^frame [0-9]+, Mono8$" "^not converted: "
done
log=$(cat "$work/run/kelva.log")
expect "$log" "Device enumeration started"
if grep -E "^WARN .*Unable to get interface info" <<<"$log"; then
  fail "a normal enumeration warns that interface info is missing"
fi

step "run the C++ example on a Bayer camera"
out=$(in_bed --pixel-format BayerRG8 -- "$work/grab-pc") || fail "grab-pc failed: $out"
expect "$out" "^frame [0-9]+, BayerRG8$" "^converted to RGB8, [0-9]+ bytes$"

step "run the C example (pkg-config and CMake builds)"
for program in list-pc cmake-build/list; do
  out=$(in_bed -- "$work/$program") || fail "$program failed: $out"
  expect "$out" "^[^ ]+ CamSim [^ ]+ at 192\.0\.2\.2$"
done

step "run the Python example"
out=$(PYTHONPATH=$kit/$python_dir in_bed -- /usr/bin/python3 "$work/grab.py") || fail "grab.py failed: $out"
expect "$out" "^[0-9]+ [0-9]+ [0-9]+ " "^first pixel: [0-9]+$"

echo "the installed kit builds and runs the README's examples"
