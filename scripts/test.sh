#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds and runs every test: the optimised build; the POSIX
# files alone; the Windows build under wine; the page in headless
# Chromium; the first suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer; then a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
scripts/format.sh --check   # the house style, before anything is built
export QT_QPA_PLATFORM=offscreen   # the window's tests need no display

jobs=$(nproc 2>/dev/null || echo 2)
# The page first, so the packages made from the default build carry it.
node_modules=$(scripts/web-deps.sh)
cmake --preset web -DQUILLMAR_NODE_MODULES="$node_modules" >/dev/null
cmake --build --preset web -j "$jobs"

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# POSIX alone, as macOS or a BSD would build.
cmake --preset posix >/dev/null
cmake --build --preset posix -j "$jobs"
ctest --preset posix -j "$jobs"

# Qt and SQLite for Windows are built once, into the cache outside the tree.
qt_mingw=$(scripts/qt-mingw.sh)
sqlite_mingw=$(scripts/sqlite-mingw.sh)
cmake --preset windows -DCMAKE_PREFIX_PATH="$qt_mingw;$sqlite_mingw" >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"

# The page's tests in headless Chromium, against the simulator built above.
ctest --preset web -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" --label-exclude fuzz
ctest --preset asan --label-regex fuzz
