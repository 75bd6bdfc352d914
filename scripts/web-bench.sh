#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page's figures (docs/performance.md, "The page"): bench/web.js, after building what it needs.
# RUNS=N sets the runs of each (default 5; three times as many unpaced), PACINGS the rates (19200,0).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target quillmar-sim quillmar-cli >/dev/null
cmake --preset web -DQUILLMAR_NODE_MODULES="$(scripts/web-deps.sh)" >/dev/null
cmake --build --preset web -j "$jobs" >/dev/null
. build-web/tests-web/environment.sh
node bench/web.js
