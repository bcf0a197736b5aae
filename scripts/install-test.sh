#!/usr/bin/env bash
# Uses VIDID as a Linux developer gets it: builds it in a folder of its own,
# installs it into a temporary prefix and removes the build; then checks the
# installed files, builds a C program against the installation with
# pkg-config and with find_package, has each read a word from vidid-sim on a
# pty, and runs the installed vidid. With a .deb, the same checks run again on
# the package's files, unpacked.
# Usage: bash scripts/install-test.sh [vidid_VERSION_ARCH.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "install-test: $*" >&2; exit 1; }
deb=${1:-}
[ -z "$deb" ] || [ -f "$deb" ] || fail "no package $deb"
for tool in cmake ninja cc pkg-config nm readelf; do
  command -v "$tool" >/dev/null || fail "$tool not found (bash scripts/deps.sh installs it)"
done

work=$(mktemp -d)
sim=
cleanup() {
  [ -z "$sim" ] || { kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

version=$(bash scripts/version.sh)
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

# The consumer program's one line, from the controller's word.
expect_read() {
  local label=$1; shift
  local out
  out=$("$@" ./line $db $word) || fail "$label: the SingleRead failed"
  [ "$out" = "$version $db $word $value" ] || fail "$label printed '$out', not '$version $db $word $value'"
}

check() {
  local prefix=$1 label=$2
  local dir=$work/use-${label// /-}
  mkdir -p "$dir"
  local so
  so=$(find "$prefix" -name "libvidid.so.$version" -type f)
  [ -n "$so" ] || fail "$label: no libvidid.so.$version under $prefix"
  local libdir=${so%/*}
  [ "$(readlink "$libdir/libvidid.so.${version%%.*}")" = "libvidid.so.$version" ] ||
    fail "$label: libvidid.so.${version%%.*} is not a link to libvidid.so.$version"
  [ -L "$libdir/libvidid.so" ] || fail "$label: no development link libvidid.so"
  readelf -d "$so" | grep -q "(SONAME).*\[libvidid.so.${version%%.*}\]" ||
    fail "$label: the SONAME of $so is not libvidid.so.${version%%.*}"
  exports=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "NuvMain NuvSetLogSink NuvSetTraceSink " ] ||
    fail "$label: the library exports '$exports', not exactly NuvMain NuvSetLogSink NuvSetTraceSink"
  for file in include/vidid/nuv.h bin/vidid bin/vidid-sim share/doc/vidid/README.md \
              share/doc/vidid/CHANGELOG.md share/doc/vidid/docs/windows.md; do
    [ -f "$prefix/$file" ] || fail "$label: $file is not installed"
  done

  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion vidid)" = "$version" ] || fail "$label: pkg-config does not know vidid $version"
  [ "$("$prefix/bin/vidid" --version)" = "vidid $version" ] || fail "$label: vidid --version is not 'vidid $version'"

  serve "$prefix" "$dir"
  cd "$dir"
  # shellcheck disable=SC2046 # pkg-config's words are separate flags
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$OLDPWD/tests/install/single_read.c" \
    $(pkg-config --cflags --libs vidid) -o single_read_pc 2>cc.log ||
    fail "$label: the program does not build with pkg-config: $(cat cc.log)"
  LD_LIBRARY_PATH=$libdir expect_read "$label, pkg-config" ./single_read_pc
  cmake -S "$OLDPWD/tests/install" -B consumer -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >cmake.log 2>&1 &&
    cmake --build consumer >>cmake.log 2>&1 ||
    fail "$label: the program does not build with find_package(vidid): $(tail -20 cmake.log)"
  expect_read "$label, find_package" ./consumer/single_read

  # The installed vidid finds the installed library through its RUNPATH.
  local info
  info=$(env -u LD_LIBRARY_PATH LD_DEBUG=libs "$prefix/bin/vidid" info 2>loader.log) ||
    fail "$label: the installed vidid info failed: $(grep -v '^ *[0-9]*:' loader.log)"
  grep -q "^version       $version\$" <<<"$info" || fail "$label: vidid info shows no version $version"
  grep -Eq "calling init: $prefix/bin/\.\./lib[^ ]*/libvidid\.so\.${version%%.*}\$" loader.log ||
    fail "$label: vidid info did not load the installation's library: $(grep 'calling init' loader.log)"
  local row
  row=$(env -u LD_LIBRARY_PATH "$prefix/bin/vidid" read --port ./line 00${db}00${word} --format hex) ||
    fail "$label: the installed vidid read failed"
  [ "$row" = "$(printf 'DB %3u  word %3u  0x%04X' $db $word $value)" ] ||
    fail "$label: vidid read printed '$row'"

  # Alone, vidid names the places it tried; with the library beside it, it takes that one.
  mkdir alone
  cp "$prefix/bin/vidid" alone/
  local status=0
  env -u LD_LIBRARY_PATH alone/vidid info >/dev/null 2>alone.err || status=$?
  [ "$status" -eq 2 ] || fail "$label: vidid without a library gave $status, not 2"
  grep -q "cannot find the driver: tried libvidid.so.${version%%.*} through the loader's path (.*), $dir/alone/libvidid.so.${version%%.*} beside vidid (no such file)" alone.err ||
    fail "$label: vidid without a library said: $(cat alone.err)"
  cp "$so" "alone/libvidid.so.${version%%.*}"
  env -u LD_LIBRARY_PATH alone/vidid info >/dev/null || fail "$label: vidid did not load the library beside it"
  cd "$OLDPWD"
  kill -TERM "$sim" && wait "$sim" 2>/dev/null || true
  sim=
  echo "install-test: $label: files, exports, pkg-config, find_package, vidid-sim and vidid good"
}

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$work/build.log" 2>&1 ||
  fail "configure failed: $(tail -20 "$work/build.log")"
cmake --build "$work/build" -j 8 --target vidid vidid_cli vidid-sim >>"$work/build.log" 2>&1 ||
  fail "build failed: $(tail -20 "$work/build.log")"
cmake --install "$work/build" --prefix "$work/prefix" >>"$work/build.log" 2>&1 ||
  fail "cmake --install failed: $(tail -20 "$work/build.log")"
rm -rf "$work/build"
check "$work/prefix" "cmake --install"

if [ -n "$deb" ]; then
  dpkg-deb -x "$deb" "$work/deb" || fail "cannot unpack $deb"
  check "$work/deb/usr" "the .deb"
fi
