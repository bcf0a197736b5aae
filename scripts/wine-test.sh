#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Win32 tests: VIDID.DLL loaded by a Windows test host under Wine,
# talking through Wine's serial ports to simulated controllers on ptys.
# Usage: bash scripts/wine-test.sh [GoogleTest options]
# Build first (the win32 preset, and vidid-sim of a Linux build); the build
# folders can be chosen with VIDID_WIN32_BUILD and VIDID_LINUX_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "wine-test: $*" >&2; exit 1; }

win32=$(realpath -m "${VIDID_WIN32_BUILD:-build/win32}")
linux=$(realpath -m "${VIDID_LINUX_BUILD:-build/linux-debug}")
run=$win32/tests/win32/run
sim=$linux/sim/vidid-sim
cli=$win32/tools/vidid/vidid.exe
for file in "$run/vidid_win32_tests.exe" "$run/VIDID.DLL" "$run/TAVREN.dll" "$cli"; do
  [ -f "$file" ] || fail "$file is missing (build the win32 preset first)"
done
# vidid.exe runs from the test folder, beside the DLLs it loads.
cp "$cli" "$run/vidid.exe"

# A fresh prefix every run (scripts/wine-lib.sh).
. scripts/wine-lib.sh
wine_need_tools
wine_fresh_prefix "$win32/wine-prefix" "$win32/wine-run"

# DB 5 starts at 0x200; words 7 and 8 hold DLE bytes, word 9 its top and bottom bits.
db=5
start=$((0x200))
words=()
for i in $(seq 0 254); do words[i]=$(( (i * 7919 + 0x2345) & 0xFFFF )); done
words[7]=$((0x1010)); words[8]=$((0x0010)); words[9]=$((0x8001))
for i in 300 301 302 303; do words[i]=$(( (i * 40503) & 0xFFFF )); done
{
  echo "$db = $start"
  for i in "${!words[@]}"; do echo "$((start + 2 * i)): ${words[i]}"; done
} >"$work/memory.txt"
for i in "${!words[@]}"; do echo "$i ${words[i]}"; done >"$run/preset.txt"

serve COM5
serve COM6 --fail-first 2
serve COM7 --fail-first 4294967295
map COM9 "$work/no-such-device"
# The port mapping is read when the wineserver starts.
wineserver -k || true
wineserver -w

status=0
(cd "$run" && VIDID_PORT=COM5 VIDID_RETRY_PORT=COM6 VIDID_SILENT_PORT=COM7 \
  VIDID_MISSING_PORT=COM9 VIDID_DB=$db VIDID_PRESET=preset.txt VIDID_CLI=vidid.exe \
  timeout 300 wine vidid_win32_tests.exe "$@") || status=$?
[ "$status" -eq 124 ] && fail "the Win32 tests did not finish within 300 s"
[ "$status" -eq 0 ] || fail "the Win32 tests failed under Wine (exit $status; line logs in $work)"
echo "wine-test: VIDID.DLL and vidid.exe passed their tests under Wine"
