#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds an optimised tree of its own (build-bench/) and runs the
# benchmark: whole runs of quillmar-cli, of the window and of the floor
# client against the simulated bootloader, unpaced and paced at 19200 and
# 115200 baud; and one quillmar-cli programming 1, 2, 8 and 32 boards at
# once at 19200 baud. Prints Markdown tables and the targets; exits 1 when
# one is missed. Options go to quillmar-bench (e.g. --runs 7; --boards-only
# for the boards' table alone, about four minutes; --station-only for the
# station's 50 units, about three; --library-only for the library's call
# overhead and its memory over a thousand runs, about one; --modelled for the
# Windows link's waits on a modelled PC instead; --doctor for quillmar-cli
# doctor's time, start to exit, about a second). Takes about twelve minutes with the default
# five runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
build=build-bench
jobs=$(nproc 2>/dev/null || echo 2)

# --modelled: the Win32 link's transmit waits on a modelled Windows PC and
# USB adapter (tests/support/FakeComm), in the Windows tree (which wants
# the Linux tree build/ as ctest --preset windows does), under wine.
if [ "${1:-}" = --modelled ]; then
  qt=$(scripts/qt-mingw.sh)
  sqlite=$(scripts/sqlite-mingw.sh)
  cmake --preset windows -DCMAKE_PREFIX_PATH="$qt;$sqlite" >/dev/null
  cmake --build --preset windows -j "$jobs" --target quillmar-bench-modelled >/dev/null
  state=$PWD/build-windows/tests/wine/wine
  bash tests/wine/wine.sh start "$state" >/dev/null
  status=0
  bash tests/wine/wine.sh run "$state" build-windows/tests/wine/quillmar-bench-modelled.exe | tr -d '\r' || status=$?
  bash tests/wine/wine.sh stop "$state"
  exit "$status"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null

# --doctor: the doctor on this machine and on a tray laid out under a root.
if [ "${1:-}" = --doctor ]; then
  shift
  cmake --build "$build" -j "$jobs" --target quillmar-cli quillmar-bench-doctor >/dev/null
  exec "$build/bench/quillmar-bench-doctor" --cli "$build/cli/quillmar-cli" "$@"
fi

targets=(quillmar-cli quillmar-sim quillmar-bench quillmar-bench-floor quillmar-bench-library)
gui=$(sed -n 's/^QUILLMAR_GUI:BOOL=//p' "$build/CMakeCache.txt")
[ "$gui" = ON ] && targets+=(quillmar-bench-window)
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

window=()
[ "$gui" = ON ] && window=(--window "$build/bench/quillmar-bench-window")
exec "$build/bench/quillmar-bench" --sim "$build/sim/quillmar-sim" --cli "$build/cli/quillmar-cli" \
  --floor "$build/bench/quillmar-bench-floor" --library "$build/bench/quillmar-bench-library" "${window[@]}" "$@"
