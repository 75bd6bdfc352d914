#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page's pictures (docs/web.png, docs/web-running.png), from headless Chromium and quillmar-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target quillmar-sim >/dev/null
cmake --preset web -DQUILLMAR_NODE_MODULES="$(scripts/web-deps.sh)" >/dev/null
cmake --build --preset web -j "$jobs" >/dev/null
# The same parts the browser tests use.
. build-web/tests-web/environment.sh
node tests/web/screenshot.js
