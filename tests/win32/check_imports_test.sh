#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The XP import check itself: it refuses a program that imports GetTickCount64,
# naming it; and every KERNEL32.dll function of its list is one that
# mingw-w64's headers declare for Windows XP (_WIN32_WINNT 0x0501), which
# they do not for GetTickCount64.
# Usage: bash tests/win32/check_imports_test.sh VISTA_PROBE.exe
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "check-imports test: $*" >&2; exit 1; }
probe=${1:?usage: check_imports_test.sh VISTA_PROBE.exe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
bash scripts/check-imports.sh "$probe" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "the check gave $status, not 1, for $probe: $(cat "$work/err")"
grep -q "imports GetTickCount64 from kernel32.dll, which is not in" "$work/err" ||
  fail "the check did not name GetTickCount64: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "the check refused more than GetTickCount64: $(cat "$work/err")"

# Each listed KERNEL32.dll function, taken by address in a C file compiled for XP.
declared() {
  { echo '#include <windows.h>'; echo 'void *names[] = {'
    for f in "$@"; do echo "  (void *)&$f,"; done; echo '};'; } >"$work/names.c"
  i686-w64-mingw32-gcc-win32 -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 -Werror -c \
    "$work/names.c" -o "$work/names.o" 2>"$work/cc"
}
mapfile -t kernel32 < <(awk '!/^#/ && tolower($1) == "kernel32.dll" {print $2}' scripts/xp-sp3-imports.txt)
[ ${#kernel32[@]} -gt 0 ] || fail "no KERNEL32.dll functions in scripts/xp-sp3-imports.txt"
declared "${kernel32[@]}" || fail "listed functions not declared for Windows XP: $(grep error "$work/cc")"
! declared GetTickCount64 || fail "GetTickCount64 is declared for Windows XP: the header test shows nothing"
echo "check-imports test: GetTickCount64 refused; ${#kernel32[@]} KERNEL32.dll functions of the list declared for XP"
