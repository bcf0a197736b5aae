#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host finds the driver by its exported names: check both builds export
# exactly what a host looks up, and that the DLL imports err from TAVREN.dll.
set -euo pipefail
cd "$(dirname "$0")/.."

so=build/linux-debug/libvidid.so
dll=build/win32/VIDID.DLL

exports=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
for name in NuvMain NuvSetLogSink NuvSetTraceSink; do
  [[ " $exports" == *" $name "* ]] || { echo "exports: $so does not export $name (has: $exports)" >&2; exit 1; }
done

dump=$(i686-w64-mingw32-objdump -p "$dll")
for name in NuvMain NuvSetTraceSink; do
  grep -Eq "^\s*\[ *[0-9]+\] $name\$" <<<"$dump" || { echo "exports: $dll does not export the plain name $name" >&2; exit 1; }
done
awk '/DLL Name: TAVREN.dll/{found=1; next} /DLL Name:/{found=0} found && $NF=="err" {ok=1} END {exit !ok}' <<<"$dump" ||
  { echo "exports: $dll does not import err from TAVREN.dll" >&2; exit 1; }
echo "exports: libvidid.so and VIDID.DLL export what the host looks up"
