#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Quillmar needs, in two sizes:
#   scripts/setup.sh          building and running the programs
#   scripts/setup.sh --tests  that, and everything the tests and tools use
# Idempotent: does nothing when every package is already there.
set -euo pipefail

# Building and running quillmar, quillmar-cli and quillmar-sim, and their
# .deb packages (cpack's dependency list takes dpkg-shlibdeps and file).
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  fonts-wine   # Tahoma's metrics, which the window's layout was drawn for
  libcli11-dev nlohmann-json3-dev
  libserialport-dev
  libsqlite3-dev libssl-dev   # the records of a station's units, their images' SHA-256
  libpq-dev   # the records on a PostgreSQL server that several stations share
  help2man
  dpkg-dev file
)

# The tests, the sanitizer and fuzz builds, the window under a real X
# server, the packages' checks, the measurements.
test_packages=(
  libgtest-dev
  clang-format   # the house style (.clang-format), checked first
  lintian appstream desktop-file-utils   # the packages as a distribution checks them
  clang libclang-rt-14-dev llvm-14   # sanitizers, libFuzzer, symbolized reports
  xvfb xauth
  x11-apps imagemagick xdotool
  linux-perf strace   # where a run's time goes (docs/performance.md)
  # The Windows build, tested under wine (scripts/qt-mingw.sh builds its Qt)
  g++-mingw-w64-x86-64-posix googletest ninja-build
  wine wine64 fonts-wine
  nsis                # the Windows installer (makensis), made by the Windows build's packaging
  postgresql          # a server of the records tests' own, in a temporary directory
  tcl                 # SQLite's own tools, which make its one-file source for the Windows build
  gcc-avr avr-libc    # the Intel HEX test images, made by the AVR toolchain itself (its headers are only recommended)
  # The page (the web preset) and its tests in headless Chromium; the
  # recommends would bring a udev and systemd upgrade and printer tools
  emscripten chromium python3-websockets
  python3-pytest      # the Python module's tests, in Debian's own python3
)

case "${1:-}" in
  "") ;;
  --tests)
    packages+=("${test_packages[@]}")
    # scripts/web-deps.sh takes puppeteer-core from npm; a node of its own may bring npm along.
    command -v npm >/dev/null 2>&1 || packages+=(npm)
    ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
