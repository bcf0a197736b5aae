#!/usr/bin/env bash
# Makes the packages and checks what they hold: vidid_<version>_<arch>.deb
# from the linux-release build, vidid-<version>-win32.zip and its -debug.zip
# from the win32 build. Usage: bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package: $*" >&2; exit 1; }
version=$(bash scripts/version.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Of the Linux release build only what goes into the .deb; the win32 build whole.
declare -A targets=([linux-release]="vidid vidid_cli vidid-sim" [win32]=all)
for preset in linux-release win32; do
  cmake --preset $preset >/dev/null || fail "configure ($preset) failed"
  # shellcheck disable=SC2086 # the targets are separate words
  cmake --build --preset $preset -j 8 --target ${targets[$preset]} >"$work/build-$preset.log" 2>&1 ||
    fail "build ($preset) failed: $(grep -E 'error|FAILED' "$work/build-$preset.log" | head -20)"
  cpack --preset $preset >"$work/cpack-$preset.log" 2>&1 ||
    fail "cpack --preset $preset failed: $(tail -20 "$work/cpack-$preset.log")"
done

# The .deb: the versioned library, header, .pc, CMake package, tools and docs.
deb=build/linux-release/vidid_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "$deb was not made"
listing=$(dpkg -c "$deb")
for path in lib/libvidid.so.$version lib/libvidid.so.${version%%.*} lib/libvidid.so \
            include/vidid/nuv.h lib/pkgconfig/vidid.pc lib/cmake/vidid/vidid-config.cmake \
            lib/cmake/vidid/vidid-config-version.cmake lib/cmake/vidid/vidid-targets.cmake \
            bin/vidid bin/vidid-sim share/doc/vidid/README.md share/doc/vidid/CHANGELOG.md \
            share/doc/vidid/docs/windows.md share/doc/vidid/docs/configuration.md; do
  grep -Eq " \./usr/$path( -> .*)?\$" <<<"$listing" || fail "$deb holds no /usr/$path"
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* && "$depends" == *libstdc++6* ]] || fail "$deb declares the dependencies '$depends'"
echo "package: $deb (Depends: $depends)"

# The zip: the DLL, vidid.exe, the docs, the install note, the stand-in apart.
name=vidid-$version-win32
zip=build/win32/$name.zip
[ -f "$zip" ] && [ -f "build/win32/$name-debug.zip" ] || fail "$zip or its -debug.zip was not made"
# The debug zip has the same top folder: unpacked over the other, each debug
# file lies beside its DLL or program, where a debugger looks for it.
mkdir "$work/zip" "$work/debug"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
(cd "$work/debug" && cmake -E tar xf "$OLDPWD/build/win32/$name-debug.zip")
expected="CHANGELOG.md INSTALL.txt README.md VIDID.DLL docs/addresses.md docs/configuration.md\
 docs/gateway.md docs/messages.md docs/reliability.md docs/vidid.md docs/windows.md\
 test-stand-in/TAVREN.dll test-stand-in/TEST-STAND-IN.txt vidid.exe"
held=$(cd "$work/zip/$name" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$held" = "$expected " ] || fail "$zip holds '$held', not '$expected'"
held=$(cd "$work/debug/$name" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$held" = "VIDID.DLL.debug vidid.exe.debug " ] || fail "$name-debug.zip holds '$held'"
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
