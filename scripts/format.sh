#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keeps the C++ sources in the house style (.clang-format, Debian's
# clang-format): rewrites them, or with --check lists those that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.h.in' ':!fuzz/corpus' ':!fuzz/hex-corpus')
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
    exit $bad ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
