#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the page (the web preset, into build-web/web/) and serves it on 127.0.0.1.
# It prints the address; any static host serves the page as well.
#   scripts/web.sh [PORT]      (default 8000)
set -euo pipefail
cd "$(dirname "$0")/.."

port=${1:-8000}
cmake --preset web >/dev/null
cmake --build --preset web -j "$(nproc 2>/dev/null || echo 2)" --target quillmar_page >/dev/null
echo "Quillmar's page: http://127.0.0.1:$port/  (Chrome, Edge or Opera; Ctrl-C stops)"
cd build-web/web
exec python3 -m http.server --bind 127.0.0.1 "$port"
