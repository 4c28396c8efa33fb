#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whether our C++ is laid out as .clang-format says (clang-format 14, Debian's: another release
# lays out some lines differently). Prints the files that are not and fails; with --fix, lays
# them out.
#   bash scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run --Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not laid out as .clang-format says (bash scripts/check-format.sh --fix):\n'
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "the layout of ${#files[@]} files is as .clang-format says"
