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

differ=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=1
  fi
done
if [ $differ -ne 0 ]; then
  echo "format.sh: the files above differ from .clang-format (run tools/format.sh)" >&2
fi
exit $differ
