#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file and script that git tracks starts with the licence line
# '<comment> SPDX-License-Identifier: MIT' (after the shebang, if any). Lists
# each file without it and fails; with --add, inserts it in the comment syntax
# of the file's kind instead. Documents and data carry no line.
# Usage: bash scripts/check-spdx.sh [-C DIR] [--add]
#   -C DIR  the git work tree to check (default: this script's repository)
set -euo pipefail

fail() { echo "spdx: $*" >&2; exit 1; }
root="$(dirname "$0")/.."
add=false
while [ $# -gt 0 ]; do
  case "$1" in
    -C) [ $# -ge 2 ] || fail "-C needs a folder"; root=$2; shift 2 ;;
    --add) add=true; shift ;;
    *) fail "unknown argument '$1' (usage: bash scripts/check-spdx.sh [-C DIR] [--add])" ;;
  esac
done
cd "$root" || fail "no folder $root"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$root is not a git work tree"

licence="SPDX-License-Identifier: MIT"

# The comment that starts a line in a file of this kind; nothing for a file
# that is not source (documents, data, corpora).
comment_of() {
  case "${1##*/}" in
    *.c | *.cc | *.cpp | *.h | *.hpp | *.rc | *.rc.in) echo "//" ;;
    CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py | *.pc.in) echo "#" ;;
    *.def) echo ";" ;;
    *.*) ;;
    # Without an extension, only a script with a shebang is source.
    *) [ "$(head -c 2 "$1" | tr -d '\000')" = "#!" ] && echo "#" ;;
  esac
  return 0
}

# Whether the licence line is the first line, or the second after a shebang.
has_line() {
  local line
  line=$(head -n 2 "$1" | tr -d '\r')
  [ "$(sed -n 1p <<<"$line")" = "$2 $licence" ] && return 0
  [[ "$(sed -n 1p <<<"$line")" == "#!"* ]] && [ "$(sed -n 2p <<<"$line")" = "$2 $licence" ]
}

insert_line() {
  local file=$1 text="$2 $licence"
  # A file with CR LF line ends gets its new line with one too.
  [[ "$(head -n 1 "$file")" != *$'\r' ]] || text+=$'\r'
  if [ ! -s "$file" ]; then
    printf '%s\n' "$text" >"$file"
  elif [ "$(head -c 2 "$file")" = "#!" ]; then
    sed -i "1a\\$text" "$file"
  else
    sed -i "1i\\$text" "$file"
  fi
}

lacking=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  comment=$(comment_of "$file")
  [ -n "$comment" ] || continue
  has_line "$file" "$comment" && continue
  if $add; then
    insert_line "$file" "$comment"
    echo "spdx: added '$comment $licence' to $file"
  else
    lacking+=("$file")
    echo "spdx: $file lacks '$comment $licence' at its top" >&2
  fi
done < <(git ls-files -z)

[ ${#lacking[@]} -eq 0 ] ||
  fail "${#lacking[@]} files lack the licence line; 'bash scripts/check-spdx.sh --add' inserts it"
$add || echo "spdx: every source file and script carries '$licence'"
