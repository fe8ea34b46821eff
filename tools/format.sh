#!/usr/bin/env bash
# Formats the tree's C++ files with clang-format and the .clang-format files.
#   tools/format.sh           reformat every tracked .cpp/.h file in place
#   tools/format.sh --check   change nothing; list the files that differ and
#                             exit 1 when there is any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is not installed (apt-get install clang-format)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.c')
if [ $check -eq 0 ]; then
  [ ${#files[@]} -eq 0 ] || clang-format -i --style=file "${files[@]}"
  exit 0
fi

# Files in batches on every core; clang-format names each file that differs.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -r -P "$(nproc)" -n 40 clang-format --style=file --dry-run >"$report" 2>&1; then
  cat "$report" >&2
  echo "format.sh: clang-format failed" >&2
  exit 2
fi
mapfile -t differ < <(sed -n \
  's/^\([^:]*\):[0-9]*:[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1/p' \
  "$report" | sort -u)
if [ ${#differ[@]} -ne 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format.sh: the files above differ from .clang-format (run tools/format.sh)" >&2
  exit 1
fi
