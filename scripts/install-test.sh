#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Uses VIDID as a Linux developer gets it: builds it in a folder of its own as
# the linux-plain preset does, installs it into a temporary prefix and removes
# the build; then checks the installed files, builds the installed example
# host with pkg-config and with find_package, has each read a word from
# vidid-sim on a pty, and runs the installed vidid. With the three .debs (as
# root): installs libvidid0 and vidid alone and runs vidid info, adds
# libvidid-dev and runs the same checks on /usr, then purges all three and
# checks that nothing of them is left.
# Usage: bash scripts/install-test.sh [libvidid0.deb libvidid-dev.deb vidid.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "install-test: $*" >&2; exit 1; }
for tool in cmake ninja cc pkg-config nm readelf; do
  command -v "$tool" >/dev/null || fail "$tool not found (bash scripts/deps.sh installs it)"
done
packages=(libvidid0 libvidid-dev vidid)
declare -A deb=()
for file in "$@"; do
  [ -f "$file" ] || fail "no package $file"
  deb[$(dpkg-deb -f "$file" Package)]=$file
done
if [ $# -gt 0 ]; then
  for package in "${packages[@]}"; do
    [ -n "${deb[$package]:-}" ] || fail "no $package among the .debs '$*'"
  done
  [ "$(id -u)" -eq 0 ] || fail "installing the .debs needs root"
  for package in "${packages[@]}"; do
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      fail "$package is installed already: remove it first (dpkg -P ${packages[*]})"
  done
fi

work=$(mktemp -d)
sim=
installed=false
cleanup() {
  [ -z "$sim" ] || { kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  ! $installed || dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

version=$(bash scripts/version.sh)
major=${version%%.*}
db=5 word=3 value=$((0x1234))

# A running vidid-sim of the installation, its pty linked as ./line in DIR.
serve() {
  "$1/bin/vidid-sim" --no-stdin --db $db=0x200 --set $((0x200 + 2 * word))=$value \
    --link "$2/line" >"$2/sim.out" 2>"$2/sim.err" &
  sim=$!
  for _ in $(seq 100); do
    [ -e "$2/line" ] && return 0
    kill -0 "$sim" 2>/dev/null || fail "vidid-sim exited: $(cat "$2/sim.err")"
    sleep 0.1
  done
  fail "vidid-sim made no pty within 10 s"
}

# The example host's one line, from the controller's word.
expect_read() {
  local label=$1; shift
  local out
  out=$("$@" ./line $db $word) || fail "$label: the SingleRead failed"
  [ "$out" = "$version $db $word $value" ] || fail "$label printed '$out', not '$version $db $word $value'"
}

# The installed vidid info, with the library it loaded: the installation's.
expect_info() {
  local prefix=$1 label=$2 info
  info=$(env -u LD_LIBRARY_PATH LD_DEBUG=libs "$prefix/bin/vidid" info 2>"$work/loader.log") ||
    fail "$label: the installed vidid info failed: $(grep -v '^ *[0-9]*:' "$work/loader.log")"
  grep -q "^version       $version\$" <<<"$info" || fail "$label: vidid info shows no version $version"
  grep -Eq "calling init: $prefix/bin/\.\./lib[^ ]*/libvidid\.so\.$major\$" "$work/loader.log" ||
    fail "$label: vidid info did not load the installation's library: $(grep 'calling init' "$work/loader.log")"
}

# The files of the installation at PREFIX, its library in LIBDIR; with a
# third argument "own", the installation is the only one the loader knows of.
check() {
  local prefix=$1 label=$2 libdir=$3 own=${4:-}
  local dir=$work/use-${label// /-} so=$3/libvidid.so.$version
  mkdir -p "$dir"
  [ -f "$so" ] || fail "$label: no $so"
  [ "$(readlink "$libdir/libvidid.so.$major")" = "libvidid.so.$version" ] ||
    fail "$label: libvidid.so.$major is not a link to libvidid.so.$version"
  [ -L "$libdir/libvidid.so" ] || fail "$label: no development link libvidid.so"
  readelf -d "$so" | grep -q "(SONAME).*\[libvidid.so.$major\]" ||
    fail "$label: the SONAME of $so is not libvidid.so.$major"
  exports=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "NuvMain NuvSetLogSink NuvSetTraceSink " ] ||
    fail "$label: the library exports '$exports', not exactly NuvMain NuvSetLogSink NuvSetTraceSink"
  for file in include/vidid/nuv.h bin/vidid bin/vidid-sim share/doc/vidid/README.md \
              share/doc/vidid/docs/windows.md share/doc/vidid/examples/single_read.c \
              share/doc/vidid/examples/CMakeLists.txt share/doc/vidid/examples/README.md; do
    [ -f "$prefix/$file" ] || fail "$label: $file is not installed"
  done
  # pkg-config's values are the plain paths of the installation.
  local pc=$libdir/pkgconfig/vidid.pc
  grep -qx "prefix=$prefix" "$pc" && grep -qx "libdir=\${prefix}/${libdir#"$prefix"/}" "$pc" ||
    fail "$label: vidid.pc says $(head -3 "$pc" | tr '\n' ' ')"

  # The installed example, built where a developer would copy it; pkg-config
  # and CMake find an installation in /usr without help.
  local -a pkgpath=() prefixpath=()
  if [ "$prefix" != /usr ]; then
    pkgpath=(PKG_CONFIG_PATH="$libdir/pkgconfig")
    prefixpath=(-DCMAKE_PREFIX_PATH="$prefix")
  fi
  [ "$(env "${pkgpath[@]}" pkg-config --modversion vidid)" = "$version" ] ||
    fail "$label: pkg-config does not know vidid $version"
  [ "$("$prefix/bin/vidid" --version)" = "vidid $version" ] || fail "$label: vidid --version is not 'vidid $version'"
  serve "$prefix" "$dir"
  cd "$dir"
  cp -r "$prefix/share/doc/vidid/examples" example
  # shellcheck disable=SC2046 # pkg-config's words are separate flags
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror example/single_read.c \
    $(env "${pkgpath[@]}" pkg-config --cflags --libs vidid) -o single_read_pc 2>cc.log ||
    fail "$label: the installed example does not build with pkg-config: $(cat cc.log)"
  LD_LIBRARY_PATH=$libdir expect_read "$label, pkg-config" ./single_read_pc
  cmake -S example -B consumer -G Ninja "${prefixpath[@]}" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >cmake.log 2>&1 &&
    cmake --build consumer >>cmake.log 2>&1 ||
    fail "$label: the installed example does not build with find_package(vidid): $(tail -20 cmake.log)"
  expect_read "$label, find_package" ./consumer/single_read

  # The installed vidid finds the installed library through its RUNPATH.
  expect_info "$prefix" "$label"
  local row
  row=$(env -u LD_LIBRARY_PATH "$prefix/bin/vidid" read --port ./line 00${db}00${word} --format hex) ||
    fail "$label: the installed vidid read failed"
  [ "$row" = "$(printf 'DB %3u  word %3u  0x%04X' $db $word $value)" ] ||
    fail "$label: vidid read printed '$row'"

  if [ "$own" = own ]; then
    # Alone, vidid names the places it tried; with the library beside it, it takes that one.
    mkdir alone
    cp "$prefix/bin/vidid" alone/
    local status=0
    env -u LD_LIBRARY_PATH alone/vidid info >/dev/null 2>alone.err || status=$?
    [ "$status" -eq 2 ] || fail "$label: vidid without a library gave $status, not 2"
    grep -q "cannot find the driver: tried libvidid.so.$major through the loader's path (.*), $dir/alone/libvidid.so.$major beside vidid (no such file)" alone.err ||
      fail "$label: vidid without a library said: $(cat alone.err)"
    cp "$so" "alone/libvidid.so.$major"
    env -u LD_LIBRARY_PATH alone/vidid info >/dev/null || fail "$label: vidid did not load the library beside it"
  fi
  cd "$OLDPWD"
  kill -TERM "$sim" && wait "$sim" 2>/dev/null || true
  sim=
  echo "install-test: $label: files, exports, vidid.pc, the example with pkg-config and find_package, vidid-sim and vidid good"
}

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >"$work/build.log" 2>&1 ||
  fail "configure failed: $(tail -20 "$work/build.log")"
cmake --build "$work/build" -j 8 --target vidid vidid_cli vidid-sim >>"$work/build.log" 2>&1 ||
  fail "build failed: $(tail -20 "$work/build.log")"
cmake --install "$work/build" --prefix "$work/prefix" >>"$work/build.log" 2>&1 ||
  fail "cmake --install failed: $(tail -20 "$work/build.log")"
rm -rf "$work/build"
for file in LICENSE CHANGELOG.md; do
  cmp -s "$file" "$work/prefix/share/doc/vidid/$file" || fail "cmake --install: share/doc/vidid/$file is not $file"
done
check "$work/prefix" "cmake --install" "$(dirname "$(find "$work/prefix" -name "libvidid.so.$version")")" own

[ $# -gt 0 ] || exit 0
# The packages: vidid runs with the library alone, then the development files join.
installed=true
dpkg -i "${deb[libvidid0]}" "${deb[vidid]}" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i libvidid0 vidid failed: $(tail -5 "$work/dpkg.log")"
expect_info /usr "libvidid0 and vidid"
echo "install-test: libvidid0 and vidid: vidid info loads the packaged library"
# The manual pages, as man finds them.
for page in vidid vidid-sim; do
  MANPAGER=cat MANWIDTH=80 man "$page" 2>"$work/man.err" | grep -q "^NAME" ||
    fail "man $page shows no page: $(cat "$work/man.err")"
done
MANPAGER=cat man vidid 2>/dev/null | grep -q "vidid serve" || fail "man vidid has no section for vidid serve"
echo "install-test: man vidid and man vidid-sim"
dpkg -i "${deb[libvidid-dev]}" >>"$work/dpkg.log" 2>&1 || fail "dpkg -i libvidid-dev failed: $(tail -5 "$work/dpkg.log")"
libdir=$(dirname "$(dpkg -L libvidid0 | grep "/libvidid\.so\.$version\$")")
check /usr "the .debs" "$libdir"

# Purged, the packages leave none of their files or folders behind.
for package in "${packages[@]}"; do dpkg -L "$package"; done | sort -u >"$work/files"
dpkg -P "${packages[@]}" >>"$work/dpkg.log" 2>&1 || fail "dpkg -P failed: $(tail -5 "$work/dpkg.log")"
installed=false
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [[ "$status" == *" not-installed" ]] || fail "$package is '$status' after dpkg -P"
done
left=()
while IFS= read -r path; do
  # Folders the system has besides ours (/usr/lib, /usr/share/doc) stay.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ] || left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "dpkg -P left behind: ${left[*]}"
echo "install-test: dpkg -P of the three packages leaves nothing of them behind"
