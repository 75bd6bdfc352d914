#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libquillmar's shape and its C interface: its SONAME, the symbols it shows
# (the interface's alone, versioned), then the C program against a simulator.
# Usage: library_c_test.sh LIBRARY SIM PROGRAM
set -euo pipefail
library=$1 sim=$2 program=$3
export LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-lib-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "library_c_test: $*" >&2; exit 1; }

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libquillmar.so.1 ] || fail "SONAME is '$soname'"
shown=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
unexpected=$(grep -v -E '^(quillmar_[a-z_]+@@QUILLMAR_1|QUILLMAR_1)$' <<<"$shown" || true)
[ -z "$unexpected" ] || fail "shows more than its interface:"$'\n'"$unexpected"
for name in version schema_version cancel_new cancel_raise cancel_raised cancel_free run list_ports free; do
  grep -qx "quillmar_$name@@QUILLMAR_1" <<<"$shown" || fail "does not show quillmar_$name"
done

"$sim" --erase-ms 1 >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
pty=""
for _ in $(seq 1 200); do
  pty=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "quillmar-sim ended at start"; }
  sleep 0.05
done
[ -n "$pty" ] || fail "quillmar-sim printed no terminal"
QUILLMAR_TEST_PORT=$pty "$program"
