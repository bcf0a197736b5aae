#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the packages and checks what they hold: libvidid0, libvidid-dev and
# vidid _<version>-<revision>_<arch>.deb from the linux-plain build (lintian
# passes them), vidid-<version>-win32.zip and its -debug.zip from the win32
# build. Usage: bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package: $*" >&2; exit 1; }
version=$(bash scripts/version.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Of the Linux build only what goes into the .debs; the win32 build whole.
declare -A targets=([linux-plain]="vidid vidid_cli vidid-sim vidid_man" [win32]=all)
for preset in linux-plain win32; do
  cmake --preset $preset >/dev/null || fail "configure ($preset) failed"
  # shellcheck disable=SC2086 # the targets are separate words
  cmake --build --preset $preset -j 8 --target ${targets[$preset]} >"$work/build-$preset.log" 2>&1 ||
    fail "build ($preset) failed: $(grep -E 'error|FAILED' "$work/build-$preset.log" | head -20)"
  rm -f build/$preset/*.deb build/$preset/*.zip
  cpack --preset $preset >"$work/cpack-$preset.log" 2>&1 ||
    fail "cpack --preset $preset failed: $(tail -20 "$work/cpack-$preset.log")"
done

# The .debs: each package's files, in Debian's folders.
arch=$(dpkg --print-architecture)
multiarch=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
major=${version%%.*}
declare -A holds=(
  [libvidid0]="$multiarch/libvidid.so.$version $multiarch/libvidid.so.$major"
  [libvidid-dev]="include/vidid/nuv.h $multiarch/libvidid.so $multiarch/pkgconfig/vidid.pc
    $multiarch/cmake/vidid/vidid-config.cmake $multiarch/cmake/vidid/vidid-config-version.cmake
    $multiarch/cmake/vidid/vidid-targets.cmake"
  [vidid]="bin/vidid bin/vidid-sim share/doc/vidid/README.md share/doc/vidid/changelog.gz
    share/doc/vidid/docs/windows.md share/doc/vidid/docs/configuration.md
    share/doc/vidid/examples/single_read.c share/doc/vidid/examples/CMakeLists.txt
    share/doc/vidid/examples/README.md share/man/man1/vidid.1.gz share/man/man1/vidid-sim.1.gz"
)
debs=()
for package in libvidid0 libvidid-dev vidid; do
  # shellcheck disable=SC2206 # one file a word
  found=(build/linux-plain/${package}_${version}-*_"$arch".deb)
  deb=${found[0]}
  [ ${#found[@]} -eq 1 ] && [ -f "$deb" ] || fail "build/linux-plain made no one ${package}_${version}-*_$arch.deb"
  debs+=("$deb")
  listing=$(dpkg-deb -c "$deb")
  for path in ${holds[$package]} share/doc/$package/copyright share/doc/$package/changelog.Debian.gz; do
    grep -Eq " \./usr/$path( -> .*)?\$" <<<"$listing" || fail "$deb holds no /usr/$path"
  done
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
  expected="control md5sums "
  [ $package != libvidid0 ] || expected="control md5sums shlibs triggers "
  [ "$members" = "$expected" ] || fail "$deb has the control files '$members', not '$expected'"
done
deb_version=$(dpkg-deb -f "${debs[0]}" Version)
[[ "$deb_version" == "$version"-* ]] || fail "${debs[0]} has the version $deb_version"

# The library's own fields and its control files; the others depend on exactly it.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "${debs[0]}" Multi-Arch)" = same ] || fail "${debs[0]} is not Multi-Arch: same"
[ "$(field "${debs[1]}" Multi-Arch)" = same ] || fail "${debs[1]} is not Multi-Arch: same"
[[ "$(field "${debs[0]}" Depends)" == *libc6* ]] || fail "${debs[0]} declares no libc6 among '$(field "${debs[0]}" Depends)'"
[ "$(dpkg-deb --info "${debs[0]}" shlibs)" = "libvidid $major libvidid0 (>= $version)" ] ||
  fail "${debs[0]} has the shlibs '$(dpkg-deb --info "${debs[0]}" shlibs)'"
[ "$(dpkg-deb --info "${debs[0]}" triggers)" = "activate-noawait ldconfig" ] ||
  fail "${debs[0]} has the triggers '$(dpkg-deb --info "${debs[0]}" triggers)'"
[ "$(field "${debs[1]}" Depends)" = "libvidid0 (= $deb_version)" ] ||
  fail "${debs[1]} depends on '$(field "${debs[1]}" Depends)'"
depends=$(field "${debs[2]}" Depends)
[[ "$depends" == "libvidid0 (= $deb_version), "* && "$depends" == *libmodbus5* && "$depends" == *libstdc++6* ]] ||
  fail "${debs[2]} depends on '$depends'"
# The copyright file, machine-readable: MIT, and libmodbus's licence named.
dpkg-deb -x "${debs[2]}" "$work/vidid"
copyright=$work/vidid/usr/share/doc/vidid/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' &&
  grep -q '^License: MIT$' "$copyright" && grep -q 'libmodbus.*LGPL-2.1+\|(LGPL-2.1+)' "$copyright" ||
  fail "the copyright file of ${debs[2]} is not the MIT licence with libmodbus noted"

# lintian, without overrides: no error, no warning.
status=0
lintian --no-override --fail-on none --display-level '>=warning' "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "lintian did not run (exit $status): $(tail -5 "$work/lintian.log")"
unexpected=$(grep -E '^[EW]: ' "$work/lintian.log" || true)
[ -z "$unexpected" ] || fail "lintian on the .debs:
$unexpected"
echo "package: ${debs[*]} (lintian: no error, no warning)"

# The zip: the DLL, vidid.exe, the docs, the install note, the stand-in apart.
name=vidid-$version-win32
zip=build/win32/$name.zip
[ -f "$zip" ] && [ -f "build/win32/$name-debug.zip" ] || fail "$zip or its -debug.zip was not made"
# The debug zip has the same top folder: unpacked over the other, each debug
# file lies beside its DLL or program, where a debugger looks for it.
mkdir "$work/zip" "$work/debug"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
(cd "$work/debug" && cmake -E tar xf "$OLDPWD/build/win32/$name-debug.zip")
# Every guide of docs/ goes along, whatever guides there are.
docs=$(git ls-files 'docs/*.md' | tr '\n' ' ')
expected=$(printf '%s\n' CHANGELOG.md INSTALL.txt LICENSE.txt README.md THIRD-PARTY.txt VIDID.DLL $docs \
  test-stand-in/TAVREN.dll test-stand-in/TEST-STAND-IN.txt vidid.exe | sort | tr '\n' ' ')
expected=${expected% }
held=$(cd "$work/zip/$name" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$held" = "$expected " ] || fail "$zip holds '$held', not '$expected'"
held=$(cd "$work/debug/$name" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$held" = "LICENSE.txt THIRD-PARTY.txt VIDID.DLL.debug vidid.exe.debug " ] ||
  fail "$name-debug.zip holds '$held'"
# The licence as it is, and the notice of the runtime linked into each file.
for zipped in "$work/zip/$name" "$work/debug/$name"; do
  [ "$(tr -d '\r' <"$zipped/LICENSE.txt")" = "$(cat LICENSE)" ] || fail "LICENSE.txt in $zipped is not LICENSE"
  grep -q 'GCC Runtime Library Exception' "$zipped/THIRD-PARTY.txt" &&
    grep -q '^License: ZPL-2.1' "$zipped/THIRD-PARTY.txt" ||
    fail "THIRD-PARTY.txt in $zipped does not state the runtime's licences"
done
grep -q "VIDID $version for 32-bit Windows" "$work/zip/$name/INSTALL.txt" || fail "INSTALL.txt names no version $version"
# Shipped stripped, each linked to its debug file; and XP-era imports only.
for file in VIDID.DLL vidid.exe; do
  sections=$(i686-w64-mingw32-objdump -h "$work/zip/$name/$file")
  ! grep -q ' \.debug_' <<<"$sections" || fail "$file in $zip keeps debug sections"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$file in $zip names no debug file"
  i686-w64-mingw32-objdump -s -j .gnu_debuglink "$work/zip/$name/$file" | grep -q "$file.debug" ||
    fail "$file in $zip does not name $file.debug"
done
# vidid.exe runs on a commissioning laptop with the stand-in beside it: it too must load on XP.
bash scripts/check-imports.sh "$work/zip/$name/VIDID.DLL" "$work/zip/$name/vidid.exe" \
  "$work/zip/$name/test-stand-in/TAVREN.dll" >/dev/null
echo "package: $zip and $name-debug.zip"
