#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pictures of the window for the README, taken as a user sees it: the real
# program on an X server (Xvfb), driven with xdotool, grabbed with xwd.
#   docs/window.png          at start-up
#   docs/window-running.png  in the middle of a run against the simulated
#                            bootloader, paced like a 9600-baud line
#   docs/window-windows.png  the Windows build at start-up, under wine:
#                            Windows' own style and Tahoma
# BUILD_DIR picks another build tree than the default preset's, and
# WINDOWS_BUILD_DIR another than the windows preset's (whose Qt
# scripts/qt-mingw.sh builds first, once).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --on-display ]; then
  scripts/setup.sh --tests
  jobs=$(nproc 2>/dev/null || echo 2)
  if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
    BUILD_DIR=build
  fi
  cmake --build "$BUILD_DIR" -j "$jobs" --target quillmar quillmar-sim >/dev/null
  if [ -z "${WINDOWS_BUILD_DIR:-}" ]; then
    cmake --preset windows -DCMAKE_PREFIX_PATH="$(scripts/qt-mingw.sh)" >/dev/null
    WINDOWS_BUILD_DIR=build-windows
  fi
  cmake --build "$WINDOWS_BUILD_DIR" -j "$jobs" --target quillmar >/dev/null
  export BUILD_DIR WINDOWS_BUILD_DIR
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" --on-display
fi

# ImageMagick's own convert, past any stand-in earlier on the PATH.
convert=$(command -v convert-im6.q16 || command -v convert)

export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -d "$work/wine" ] && bash tests/wine/wine.sh stop "$work/wine"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

grab() {  # window id, output file
  xwd -id "$1" -silent | "$convert" xwd:- -strip "png:$2"
  echo "screenshot: $2" >&2
}
click() {  # window id, x, y inside it
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

"$BUILD_DIR/ui/quillmar" 2>"$work/quillmar.log" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Quillmar$' | head -n 1)
sleep 1
mkdir -p docs
grab "$window" docs/window.png

# A run: 2000 bytes answered one by one at 9600 baud take about four seconds
# to write, so a grab two seconds in catches the percentage climbing.
"$BUILD_DIR/sim/quillmar-sim" --baud 9600 --link "$work/avr" >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/avr" ] && break; sleep 0.05; done

click "$window" 14 255                        # CheckBox_verify
click "$window" 100 41                        # ComboBox_COM's text
xdotool key ctrl+a type --delay 5 "$work/avr"
click "$window" 81 147                        # Button_browse_flash
dialog=$(xdotool search --sync --onlyvisible --name '^Open$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$dialog" 20 20    # keys go where the pointer is
xdotool type --delay 5 "$PWD/samples/sample-flash.bin"
xdotool key Return
sleep 0.5
click "$window" 81 305                        # Button_start
sleep 2
grab "$window" docs/window-running.png

# The Windows build under wine, in a prefix of its own with its own X
# server (tests/wine/wine.sh, as the tests under wine use it).
bash tests/wine/wine.sh start "$work/wine"
bash tests/wine/wine.sh run "$work/wine" "$WINDOWS_BUILD_DIR/ui/quillmar.exe" >"$work/quillmar-windows.log" 2>&1 &
pids+=($!)
window=$(bash tests/wine/wine.sh env "$work/wine" xdotool search --sync --onlyvisible --name '^Quillmar$' | head -n 1)
sleep 2
DISPLAY=$(cat "$work/wine/display") grab "$window" docs/window-windows.png
