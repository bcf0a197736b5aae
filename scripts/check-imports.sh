#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# VIDID.DLL and vidid.exe must load on Windows XP SP3: lists every DLL and
# function they import and fails on any function that is not in
# scripts/xp-sp3-imports.txt (the DLL may import err from TAVREN.dll besides).
# Usage: bash scripts/check-imports.sh [FILE...]
#   (default: build/win32/VIDID.DLL and build/win32/tools/vidid/vidid.exe)
set -euo pipefail
cd "$(dirname "$0")/.."

list=scripts/xp-sp3-imports.txt
objdump=i686-w64-mingw32-objdump
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(build/win32/VIDID.DLL build/win32/tools/vidid/vidid.exe)
command -v "$objdump" >/dev/null || { echo "imports: $objdump not found (bash scripts/deps.sh)" >&2; exit 1; }

# "dll function" per line, DLL names in lower case as Windows compares them.
allowed=$(awk '!/^#/ && NF >= 3 {print tolower($1) " " $2}' "$list")

# One "dll function" line per import; a line that is not a named import
# (an import by ordinal, say) comes out as "dll ?text" and is never allowed.
imports_of() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    dll && /^\tvma: / { next }
    dll && /^[ \t]*$/ { dll = ""; next }
    dll && /^\t[0-9a-f]+\t +[0-9]+ +[^ <]+$/ { print dll " " $NF; next }
    dll { sub(/^[ \t]+/, ""); print dll " ?" $0 }'
}

status=0
for file in "${files[@]}"; do
  [ -f "$file" ] || { echo "imports: $file is missing (build the win32 preset first)" >&2; exit 1; }
  name=$(basename "$file")
  imports=$(imports_of "$file")
  [ -n "$imports" ] || { echo "imports: no import table found in $file" >&2; exit 1; }
  host_sink=
  [ "$name" = VIDID.DLL ] && host_sink="tavren.dll err"
  bad=$(grep -vxF -f <(printf '%s\n%s\n' "$allowed" "$host_sink" | sed '/^$/d') <<<"$imports" || true)
  # The listing: one line per imported DLL, with its functions.
  awk -v file="$name" '{f[$1] = f[$1] " " $2; n[$1]++}
    END {for (d in f) printf "imports: %s from %s (%d):%s\n", file, d, n[d], f[d]}' <<<"$imports" | sort
  if [ -n "$bad" ]; then
    while read -r dll function; do
      echo "imports: $file imports $function from $dll, which is not in $list (functions of Windows XP SP3)" >&2
    done <<<"$bad"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "imports: ${files[*]} import only what Windows XP SP3 has"
exit "$status"
