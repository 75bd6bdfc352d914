#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .deb as a user gets it: made by CPack from the build, unpacked into a
# temporary root, its programs run from there and against its own simulator.
# Usage: install_deb_test.sh CPACK BUILD_DIR WITH_WINDOW(ON|OFF)
set -euo pipefail
cpack=$1 build=$2 window=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-deb-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_deb: $*" >&2; exit 1; }

# Its own output directory, so a run beside another leaves both alone.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$work"/out/quillmar_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one quillmar_*.deb, got: ${debs[*]}"
deb=${debs[0]}

# The control fields a package manager and a user see.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillmar ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0.0.0 ] || fail "Version is '$(field Version)'"
[ "$(field Description | head -n 1)" = "AVR Bootloader" ] || fail "Description starts '$(field Description | head -n 1)'"
field Description | grep -q 'usermod -aG dialout' || fail "Description has no dialout note"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
wanted=(libserialport0 libstdc++6 libc6)
[ "$window" = ON ] && wanted+=(libqt6widgets6)
for p in "${wanted[@]}"; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done
# Each dependency names a package this machine has, as the programs ran here.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  ok=""
  IFS='|' read -ra alternatives <<<"$clause"
  for alt in "${alternatives[@]}"; do
    name=$(sed -E 's/\(.*\)//; s/[[:space:]]//g' <<<"$alt")
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && ok=yes
  done
  [ -n "$ok" ] || fail "no installed package satisfies '$clause'"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
files=(
  usr/bin/quillmar-cli usr/bin/quillmar-sim
  usr/share/man/man1/quillmar-cli.1.gz usr/share/man/man1/quillmar-sim.1.gz
  usr/share/bash-completion/completions/quillmar-cli
)
[ "$window" = ON ] && files+=(
  usr/bin/quillmar usr/share/applications/quillmar.desktop
  usr/share/icons/hicolor/scalable/apps/quillmar.svg usr/share/icons/hicolor/48x48/apps/quillmar.png
)
for f in "${files[@]}"; do [ -f "$root/$f" ] || fail "not installed: /$f"; done
for program in quillmar-cli quillmar-sim; do
  page=$(gzip -dc "$root/usr/share/man/man1/$program.1.gz")
  grep -qi "^\.TH \"\?$program\"\? \"\?1" <<<"$page" || fail "$program.1 has no .TH header"
  grep -q 'EXAMPLES' <<<"$page" || fail "$program.1 has no examples"
done
gzip -dc "$root/usr/share/man/man1/quillmar-cli.1.gz" | grep -q 'list\\-ports' || fail "quillmar-cli.1 lacks --list-ports"

if [ "$window" = ON ]; then
  desktop=$root/usr/share/applications/quillmar.desktop
  grep -qx 'Name=Quillmar' "$desktop" || fail "desktop entry: no Name=Quillmar"
  grep -qx 'Comment=AVR Bootloader' "$desktop" || fail "desktop entry: no Comment=AVR Bootloader"
  grep -qx 'Exec=quillmar' "$desktop" || fail "desktop entry: Exec is not quillmar"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop entry invalid"; fi
fi

# Installed programs must not lean on the build tree for libraries.
if command -v readelf >/dev/null; then
  for f in "$root"/usr/bin/*; do
    if readelf -d "$f" | grep -qE 'R(UN)?PATH'; then fail "$(basename "$f") keeps a library path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"; fi
  done
fi

completion=$(bash -c 'source "$1" && complete -p quillmar-cli' _ "$root/usr/share/bash-completion/completions/quillmar-cli")
[ "$completion" = "complete -F _quillmar_cli quillmar-cli" ] || fail "completion registers '$completion'"

cli=$root/usr/bin/quillmar-cli sim=$root/usr/bin/quillmar-sim
version=$("$cli" --version)
[ "$version" = "quillmar-cli 1.0.0.0" ] || fail "--version says '$version'"

# A short run: a few bytes of flash, verified, on the installed simulator.
"$sim" --erase-ms 1 --flash-out "$work/flash.out" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
pty=""
for _ in $(seq 1 200); do
  pty=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "quillmar-sim ended at start"; }
  sleep 0.05
done
[ -n "$pty" ] || fail "quillmar-sim printed no terminal"

printf 'Quillmar installed %s\n' one two three >"$work/image.bin"
size=$(stat -c %s "$work/image.bin")
status=0
"$cli" --port "$pty" --baud 115200 --flash "$work/image.bin" --verify --timeout 2000 \
  >"$work/run.out" 2>"$work/run.err" </dev/null || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.err" >&2; fail "the run ended with status $status"; }
[ "$(cat "$work/run.out")" = "flash: $size bytes written, verified" ] || fail "summary: $(cat "$work/run.out")"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
cmp -n "$size" "$work/image.bin" "$work/flash.out" || fail "the device's flash does not start with the image"
echo "install_deb: $(basename "$deb") installs and runs"
