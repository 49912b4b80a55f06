#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the C++ sources under src/, tools/ and service/ are laid out as .clang-format says.
# Usage: scripts/format-check.sh          report the files that differ, fail if any does
#        scripts/format-check.sh --fix    rewrite them in place
# Files listed in scripts/format-pending.txt are skipped until they are formatted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format check: $clang_format is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

pending=()
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] || pending+=("$line")
done < scripts/format-pending.txt

files=()
while IFS= read -r -d '' file; do
  skip=false
  for prefix in "${pending[@]}"; do
    [[ "$file" == "$prefix"* ]] && skip=true && break
  done
  $skip || files+=("$file")
done < <(git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'service/*.cpp' 'service/*.hpp')

if [[ "${1:-}" == "--fix" ]]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi
if ! "$clang_format" --dry-run --Werror --style=file "${files[@]}"; then
  echo "format check: run scripts/format-check.sh --fix to lay these files out" >&2
  exit 1
fi
echo "format check: ${#files[@]} files laid out as .clang-format says (${#pending[@]} paths still pending)"
