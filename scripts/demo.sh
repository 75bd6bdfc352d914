#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up and builds, starts the simulated bootloader on a pseudo-terminal,
# then programs and verifies the sample images through the real serial link.
set -euo pipefail
cd "$(dirname "$0")/.."

baud=38400
flash=samples/sample-flash.bin
eeprom=samples/sample-eeprom.eep

scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target quillmar-cli quillmar-sim >/dev/null

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator paces every byte as a real line at this rate would.
build/sim/quillmar-sim --baud "$baud" --flash-out "$work/flash" --eeprom-out "$work/eeprom" \
  >"$work/port" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")
echo "Simulated bootloader on $port at $baud baud"

status=0
time build/cli/quillmar-cli --port "$port" --baud "$baud" --flash "$flash" --eeprom "$eeprom" --verify || status=$?

kill "$sim_pid" && wait "$sim_pid" || true
sim_pid=
if [ "$status" -eq 0 ] \
   && cmp -s -n "$(stat -c %s "$flash")" "$flash" "$work/flash" \
   && cmp -s -n "$(stat -c %s "$eeprom")" "$eeprom" "$work/eeprom"; then
  echo "Done: the simulated device now holds both sample images, byte for byte."
else
  echo "The run did not succeed (exit status $status). The simulator said:" >&2
  cat "$work/sim.log" >&2
  exit 1
fi
