#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs puppeteer-core (pinned), which the page's browser tests drive Chromium with, from npm, once.
# It goes into the cache outside the tree:
#   ${XDG_CACHE_HOME:-~/.cache}/quillmar/node-puppeteer-core-<version>
# Prints its node_modules directory, for CMake's QUILLMAR_NODE_MODULES.
# Never part of what a user runs: the page itself needs nothing of it.
set -euo pipefail

version=24.43.1   # 24 drives Debian 12's chromium on its node (26 needs a newer node)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmar"
prefix="$cache/node-puppeteer-core-$version"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix/node_modules"
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "web-deps: npm is missing (scripts/setup.sh --tests installs it)" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/node-puppeteer-core.lock"
flock 9  # another run may be installing the same one
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # No install scripts: puppeteer-core fetches no browser, and none else is wanted.
  npm install --prefix "$prefix" --no-audit --no-fund --ignore-scripts --no-save --loglevel=error \
    "puppeteer-core@$version" >&2
  touch "$prefix/.complete"
fi
echo "$prefix/node_modules"
