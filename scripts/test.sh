#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds and runs every test: the optimised build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
export QT_QPA_PLATFORM=offscreen   # the window's tests need no display

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" --label-exclude fuzz
ctest --preset asan --label-regex fuzz
