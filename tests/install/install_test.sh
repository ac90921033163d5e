#!/usr/bin/env bash
# The installed kit as a new user meets it: install the build into a temporary prefix (then move
# the prefix, so nothing but the pkg-config files' prefix line may point back into it), check every
# binary finds its libraries, build the README's examples against the prefix alone (C++ with
# pkg-config and with find_package, C with pkg-config; also with a relative prefix and
# PKG_CONFIG_PATH, the moved kit found from another folder, a build configured for /usr installed
# elsewhere; a CMake project that installs its program; the CMake package from a prefix whose path
# holds a space) and run them and the Python example against a simulated camera, with no
# LD_LIBRARY_PATH; a clone made and installed under umask 077 is usable by another user (nobody)
# through pkg-config; `import kelva` under another interpreter says which one the module is built
# for. Runs inside testing/netns/isolated; the cameras come from with-camera.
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
# The pkg-config files name the absolute prefix they were installed into (a run path must be
# absolute); `pkg-config --define-prefix` follows a move. Nothing else names it.
for pc in kelva-api kelva-api-c; do
  [ "$(sed -n 's/^prefix=//p' "$kit/lib/pkgconfig/$pc.pc")" = "$work/staged" ] ||
    fail "$pc.pc does not name the prefix it was installed into: $(grep '^prefix=' "$kit/lib/pkgconfig/$pc.pc")"
done
named=$(grep -rl --binary-files=text "$work/staged" "$kit" | grep -vE '/lib/pkgconfig/kelva-api(-c)?\.pc$' || true)
[ -z "$named" ] || fail "installed files name the install folder: $named"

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

step "build the examples with pkg-config (the moved kit: --define-prefix)"
export PKG_CONFIG_PATH=$kit/lib/pkgconfig
pkg-config() { command pkg-config --define-prefix "$@"; }
cp "$source_dir/kelva-api/examples/GrabImage.cpp" "$work/grab.cpp"
cp "$source_dir/kelva-api-c/examples/ListCameras.c" "$work/list.c"
cp "$source_dir/kelva-api-python/examples/grab_image.py" "$work/grab.py"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Werror "$work/grab.cpp" $(pkg-config --cflags --libs kelva-api) -o "$work/grab-pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$work/list.c" $(pkg-config --cflags --libs kelva-api-c) -o "$work/list-pc"
producer=$(pkg-config --variable=producer kelva-api)
[ -f "$producer" ] || fail "pkg-config's producer variable names no file: $producer"
unset -f pkg-config
runpath_of() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
[ "$(runpath_of "$work/grab-pc")" = "$kit/lib" ] ||
  fail "grab-pc's run path is '$(runpath_of "$work/grab-pc")', not $kit/lib"

step "the moved kit with --define-prefix: an absolute PKG_CONFIG_PATH, as the README says"
# pkg-config derives the prefix from the folder it found the file in, as it was given: a relative
# PKG_CONFIG_PATH gives a relative run path (the README's warning), made absolute it gives the kit's.
mkdir "$work/elsewhere"
# shellcheck disable=SC2046
(cd "$work/elsewhere" && PKG_CONFIG_PATH=$(realpath ../kit/lib/pkgconfig) &&
  g++ -std=c++17 -Wall -Wextra -Werror ../grab.cpp $(pkg-config --define-prefix --cflags --libs kelva-api) -o grab-moved &&
  PKG_CONFIG_PATH=../kit/lib/pkgconfig &&
  g++ -std=c++17 ../grab.cpp $(pkg-config --define-prefix --cflags --libs kelva-api) -o grab-moved-relative) ||
  fail "building against the moved kit with --define-prefix"
[ "$(runpath_of "$work/elsewhere/grab-moved")" = "$kit/lib" ] ||
  fail "grab-moved's run path is '$(runpath_of "$work/elsewhere/grab-moved")', not $kit/lib"
[ "$(runpath_of "$work/elsewhere/grab-moved-relative")" = "../kit/lib" ] ||
  fail "a relative PKG_CONFIG_PATH with --define-prefix no longer gives a relative run path" \
       "('$(runpath_of "$work/elsewhere/grab-moved-relative")'): the README's warning is out of date"

step "a relative prefix and PKG_CONFIG_PATH give a program an absolute run path"
(cd "$work" && cmake --install "$build_dir" --prefix rel-kit >"$work/install-rel.log") || {
  cat "$work/install-rel.log"
  fail "cmake --install with a relative prefix"
}
# shellcheck disable=SC2046
(cd "$work" && PKG_CONFIG_PATH=rel-kit/lib/pkgconfig &&
  g++ -std=c++17 -Wall -Wextra -Werror grab.cpp $(pkg-config --cflags --libs kelva-api) -o grab-rel) ||
  fail "building with a relative PKG_CONFIG_PATH"
[ "$(runpath_of "$work/grab-rel")" = "$work/rel-kit/lib" ] ||
  fail "grab-rel's run path is '$(runpath_of "$work/grab-rel")', not $work/rel-kit/lib"

step "a build configured for /usr, installed elsewhere: the pkg-config files follow the prefix installed into"
# Configured afresh with -DCMAKE_INSTALL_PREFIX=/usr (nothing built: its pkg-config files and CMake
# package come from configuring alone) and installed over a kit of this build with --prefix.
cmake -S "$source_dir" -B "$work/usr-build" -DCMAKE_INSTALL_PREFIX=/usr -DKELVA_BENCHMARKS=OFF \
  >"$work/usr-configure.log" 2>&1 || { cat "$work/usr-configure.log"; fail "configuring for /usr"; }
cmake --install "$build_dir" --prefix "$work/usr-kit" >"$work/usr-install.log" &&
  rm -r "$work/usr-kit/lib/pkgconfig" "$work/usr-kit/lib/cmake" &&
  cmake --install "$work/usr-build" --component kelva-package --prefix "$work/usr-kit" >>"$work/usr-install.log" ||
  { cat "$work/usr-install.log"; fail "installing the build configured for /usr into $work/usr-kit"; }
[ -f "$work/usr-kit/lib/cmake/Kelva/KelvaConfig.cmake" ] || fail "the component kelva-package holds no CMake package"
for pc in kelva-api kelva-api-c; do
  PKG_CONFIG_PATH=$work/usr-kit/lib/pkgconfig pkg-config --libs "$pc" |
    grep -qxE -- "-L$work/usr-kit/lib -Wl,-rpath,$work/usr-kit/lib -l.*" ||
    fail "$pc.pc of the build configured for /usr: $(grep -E '^(prefix|libdir|Libs):' "$work/usr-kit/lib/pkgconfig/$pc.pc")"
done
# shellcheck disable=SC2046
(cd "$work" && PKG_CONFIG_PATH=$work/usr-kit/lib/pkgconfig &&
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror list.c $(pkg-config --cflags --libs kelva-api-c) -o list-usr) ||
  fail "building against the kit configured for /usr"
[ "$(runpath_of "$work/list-usr")" = "$work/usr-kit/lib" ] ||
  fail "list-usr's run path is '$(runpath_of "$work/list-usr")', not $work/usr-kit/lib"

step "a clone made under umask 077, installed under umask 077: another user builds with pkg-config"
# A hardened account's clone has mode 0600 files (the pkg-config templates among them), and sudo
# keeps its umask for the install. Every file and folder installed must still be readable for
# every user: 0644 files, 0755 programs and folders. The clone is a copy of the source tree whose
# package (pkg-config files, CMake package) is configured and installed over this build's kit.
shared=$(mktemp -d)
trap 'rm -rf "$work" "$shared"' EXIT
chmod 0755 "$shared"
mkdir "$work/clone077"
(umask 077 &&
  tar -C "$source_dir" --exclude=./.git --exclude='./build*' --exclude="./${build_dir#"$source_dir"/}" -cf - . |
  tar -C "$work/clone077" --no-same-permissions -xf -) || fail "copying the source tree under umask 077"
[ "$(stat -c %a "$work/clone077/cmake/kelva-api.pc.in")" = 600 ] ||
  fail "the copy under umask 077 is not 0600"
(umask 077 &&
  cmake -S "$work/clone077" -B "$work/clone077-build" -DKELVA_BENCHMARKS=OFF &&
  cmake --install "$build_dir" --prefix "$shared/kit" &&
  rm -r "$shared/kit/lib/pkgconfig" "$shared/kit/lib/cmake" &&
  cmake --install "$work/clone077-build" --component kelva-package --prefix "$shared/kit") \
  >"$work/clone077.log" 2>&1 ||
  { cat "$work/clone077.log"; fail "configuring and installing under umask 077"; }
wrong=$(find "$shared/kit" \( \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) -o \
          \( -path "$shared/kit/bin/*" -type f ! -perm 0755 \) \) -printf '%m %p\n')
[ -z "$wrong" ] || fail "installed under umask 077 with modes other users can't use:
$wrong"
# The user's own folder, with the examples (the clone may lie where the user can't read).
mkdir "$shared/user"
cp "$work/list.c" "$work/grab.cpp" "$shared/user/"
chown -R nobody: "$shared/user"
# shellcheck disable=SC2016 # expanded by the user's shell
setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$shared/user" sh -c 'cd "$1" &&
    export PKG_CONFIG_PATH="$2/lib/pkgconfig" &&
    cc -std=c99 -Wall -Wextra -Werror list.c $(pkg-config --cflags --libs kelva-api-c) -o list &&
    g++ -std=c++17 -Wall -Wextra -Werror grab.cpp $(pkg-config --cflags --libs kelva-api) -o grab' \
  _ "$shared/user" "$shared/kit" >"$work/nobody.log" 2>&1 ||
  { cat "$work/nobody.log"; fail "user nobody could not build against the kit installed under umask 077"; }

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
# As the README says: installed programs keep the run path to the kit's libraries.
set_target_properties(grab list PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
install(TARGETS grab list)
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
cmake --install "$work/cmake-build" --prefix "$work/app" >"$work/cmake-install.log" 2>&1 ||
  { cat "$work/cmake-install.log"; fail "installing the CMake project's programs"; }

step "a kit in a prefix whose path holds a space: the CMake package, as the README says"
cp -a "$kit" "$work/with space"
cmake -S "$work/cmake-project" -B "$work/cmake-build-space" -DCMAKE_PREFIX_PATH="$work/with space" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cmake-space.log" 2>&1 &&
  cmake --build "$work/cmake-build-space" >>"$work/cmake-space.log" 2>&1 ||
  { cat "$work/cmake-space.log"; fail "building against find_package(Kelva) in a prefix holding a space"; }

for program in grab-pc list-pc cmake-build/grab cmake-build/list grab-rel app/bin/grab app/bin/list \
               elsewhere/grab-moved list-usr cmake-build-space/list; do
  if (cd / && ldd "$work/$program") | grep -q "not found"; then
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

step "run the C++ example on a monochrome camera (pkg-config, relative pkg-config, moved kit, CMake builds, installed)"
for program in grab-pc grab-rel elsewhere/grab-moved cmake-build/grab app/bin/grab; do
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

step "run the C example (pkg-config, configured for /usr, CMake builds, a prefix with a space; as user nobody)"
for program in list-pc list-usr cmake-build/list cmake-build-space/list; do
  out=$(in_bed -- "$work/$program") || fail "$program failed: $out"
  expect "$out" "^[^ ]+ CamSim [^ ]+ at 192\.0\.2\.2$"
done
out=$(in_bed -- setpriv --reuid=nobody --regid=nogroup --clear-groups "$shared/user/list") ||
  fail "user nobody's list failed: $out"
expect "$out" "^[^ ]+ CamSim [^ ]+ at 192\.0\.2\.2$"

step "run the Python example"
out=$(PYTHONPATH=$kit/$python_dir in_bed -- /usr/bin/python3 "$work/grab.py") || fail "grab.py failed: $out"
expect "$out" "^[0-9]+ [0-9]+ [0-9]+ " "^first pixel: [0-9]+$"

step "import kelva under another interpreter says which one the module is built for"
# The module as another interpreter's (its tag in the file name is not this interpreter's).
mkdir "$work/other-python"
cp "$kit/$python_dir/kelva.py" "$work/other-python/"
extension=$(cd "$kit/$python_dir" && echo _kelva.*.so)
cp "$kit/$python_dir/$extension" "$work/other-python/_kelva.cpython-399-x86_64-linux-gnu.so"
if out=$(PYTHONPATH=$work/other-python /usr/bin/python3 -c "import kelva" 2>&1); then
  fail "a module built for another interpreter was imported"
fi
expect "$out" "^ImportError: kelva is built for CPython 3\.99 \(_kelva\.cpython-399-x86_64-linux-gnu\.so\), but this is CPython [0-9]+\.[0-9]+ \(/usr/bin/python3\): run the program with the interpreter the kit is built for, Debian's /usr/bin/python3$"

echo "the installed kit builds and runs the README's examples"
