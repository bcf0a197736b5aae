#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-spdx.sh on a small git tree of every kind of file: the check
# names exactly the tracked source files without the licence line and fails;
# --add gives each the line in its comment syntax (the shebang first), leaves
# documents, data and untracked files alone, and a second --add changes nothing.
# Usage: bash tests/scripts/check_spdx_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

check=$PWD/scripts/check-spdx.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_spdx_test: $*" >&2; exit 1; }
line="SPDX-License-Identifier: MIT"

# file | content | content after --add ("same": not source, or already good)
cases=(
  "src/a.cpp|// $line\n// why\nint a;\n|same"
  "src/b.h|// A header.\n#pragma once\n|// $line\n// A header.\n#pragma once\n"
  "src/c.c|/* C */\n|// $line\n/* C */\n"
  "src/empty.cpp||// $line\n"
  "src/dos.cpp|// why\r\nint d;\r\n|// $line\r\n// why\r\nint d;\r\n"
  "CMakeLists.txt|project(x)\n|# $line\nproject(x)\n"
  "cmake/x.cmake|set(a 1)\n|# $line\nset(a 1)\n"
  "cmake/x-config.cmake.in|@PACKAGE_INIT@\n|# $line\n@PACKAGE_INIT@\n"
  "cmake/x.pc.in|Name: x\n|# $line\nName: x\n"
  "cmake/x.rc.in|1 VERSIONINFO\n|// $line\n1 VERSIONINFO\n"
  "scripts/run.sh|#!/usr/bin/env bash\nset -e\n|#!/usr/bin/env bash\n# $line\nset -e\n"
  "scripts/plain.sh|echo hi\n|# $line\necho hi\n"
  "scripts/good.sh|#!/bin/sh\n# $line\n|same"
  "scripts/late.sh|#!/bin/sh\n# why\n# $line\n|#!/bin/sh\n# $line\n# why\n# $line\n"
  "tests/t.py|#!/usr/bin/python3\nimport os\n|#!/usr/bin/python3\n# $line\nimport os\n"
  "src/x.def|EXPORTS\n|; $line\nEXPORTS\n"
  ".ci/run|#!/usr/bin/env bash\nexit 0\n|#!/usr/bin/env bash\n# $line\nexit 0\n"
  "README.md|# Title\n|same"
  "CMakePresets.json|{}\n|same"
  "docs/note.txt.in|@VERSION@\n|same"
  "tests/corpus/seed|\x10\x02\n|same"
)

git init -q "$work/tree"
for row in "${cases[@]}"; do
  IFS='|' read -r file content _ <<<"$row"
  mkdir -p "$work/tree/$(dirname "$file")"
  printf "$content" >"$work/tree/$file"
done
chmod +x "$work/tree/scripts/run.sh"
git -C "$work/tree" add -A
# Untracked: not the project's yet, so not checked.
printf 'int u;\n' >"$work/tree/src/untracked.cpp"

# The check names each tracked source file without the line, and only those.
expected=()
for row in "${cases[@]}"; do
  IFS='|' read -r file _ after <<<"$row"
  [ "$after" = same ] || expected+=("$file")
done
status=0
bash "$check" -C "$work/tree" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "the check exited $status on files without the line, not 1"
named=$(sed -n 's/^spdx: \(.*\) lacks .*/\1/p' "$work/err" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$named" = "$want" ] || fail "the check named
$named
not
$want"
grep -q "^spdx: ${#expected[@]} files lack the licence line" "$work/err" ||
  fail "the check did not end with the count: $(tail -1 "$work/err")"

# --add gives every one the line in its own syntax; the rest stay as they were.
bash "$check" -C "$work/tree" --add >"$work/add" || fail "--add failed: $(cat "$work/add")"
for row in "${cases[@]}"; do
  IFS='|' read -r file content after <<<"$row"
  [ "$after" = same ] && after=$content
  printf "$after" >"$work/want"
  cmp -s "$work/want" "$work/tree/$file" ||
    fail "$file after --add: $(od -c "$work/tree/$file" | head -5), wanted $(od -c "$work/want" | head -5)"
done
[ -x "$work/tree/scripts/run.sh" ] || fail "--add lost run.sh's executable bit"
[ "$(cat "$work/tree/src/untracked.cpp")" = "int u;" ] || fail "--add changed an untracked file"
bash "$check" -C "$work/tree" >"$work/out" 2>"$work/err" || fail "the check failed after --add: $(cat "$work/err")"

# A second --add finds nothing to do.
before=$(cd "$work/tree" && git ls-files -z | xargs -0 sha1sum)
bash "$check" -C "$work/tree" --add >"$work/add2"
! grep -q added "$work/add2" || fail "a second --add changed files: $(cat "$work/add2")"
[ "$(cd "$work/tree" && git ls-files -z | xargs -0 sha1sum)" = "$before" ] || fail "a second --add changed a file"
echo "check_spdx_test: the check names the files without the line; --add inserts it in each file's syntax"
