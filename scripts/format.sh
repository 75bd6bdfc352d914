#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keeps the C++ sources in the house style (.clang-format, Debian's
# clang-format): rewrites them, or with --check lists those that differ, and
# every source whose opening lacks the licence line or the line after it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.c' '*.h' '*.h.in' ':!fuzz/corpus' ':!fuzz/hex-corpus')
case "${1:-}" in
  "") clang-format --style=file -i "${files[@]}" ;;
  --check)
    bad=0
    for f in "${files[@]}"; do
      if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        echo "format: $f differs from .clang-format (scripts/format.sh rewrites it)" >&2
        bad=1
      fi
    done
    # The licence line (after a shebang), then a comment saying what the file holds.
    while IFS= read -r f; do
      mapfile -t -n 3 top < "$f"
      [[ ${top[0]:-} == '#!'* ]] && top=("${top[@]:1}")
      if [[ ! ${top[0]:-} =~ ^(//|#)\ SPDX-License-Identifier:\ MIT$ ]]; then
        echo "format: $f does not open with the licence line" >&2
        bad=1
      elif [[ ! ${top[1]:-} =~ ^${BASH_REMATCH[1]}\ +[^[:space:]] ]]; then
        echo "format: $f has no comment after the licence line saying what it holds" >&2
        bad=1
      fi
    done < <(git ls-files '*.cpp' '*.c' '*.h' '*.h.in' '*.js' '*.py' '*.sh' 'scripts/*' .ci/run \
      ':!fuzz/corpus' ':!fuzz/hex-corpus')
    exit $bad ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
