#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Qt (Core, Gui, Widgets) for 64-bit Windows with MinGW-w64, once,
# from Debian's own qt6-base source package of the Qt installed here, whose
# tools (moc, rcc, uic) the cross build runs. Prints the prefix to hand to
# CMake as CMAKE_PREFIX_PATH.
#
# The prefix lies outside the tree, under
#   ${XDG_CACHE_HOME:-~/.cache}/quillmar/qt-<version>-mingw-<revision>
# where the revision is taken from this script and the toolchain file, so
# a second run reuses the build and a change to either makes a new one.
# QT_MINGW_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

log() { echo "qt-mingw: $*" >&2; }

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) || {
  log "qt6-base-dev is not installed (scripts/setup.sh installs it)"
  exit 1
}
upstream=${version%%+*}
upstream=${upstream%%-*}
revision=$(cat "$0" "$toolchain" | sha256sum | cut -c1-10)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmar"
prefix="$cache/qt-$upstream-mingw-$revision"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/qt-mingw.lock"
flock 9  # another run may be building the same one
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$prefix.work"
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
start=$(date +%s)

# The source package, through apt with a private configuration: the
# machine's own archives as deb-src, so its sources list stays untouched.
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$work/apt/parts/$(basename "$sources")"
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^deb[[:space:]]\+/deb-src /p' "$list" >>"$work/apt/parts/quillmar-src.list"
done
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/parts"
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o Debug::NoLocking=1
     -o APT::Sandbox::User=root)
log "fetching the source of qt6-base $version"
"${apt[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work" && "${apt[@]}" source --download-only "qt6-base=$version") >>"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; exit 1; }
# With Debian's patches, as Debian's own Qt is built.
(cd "$work" && dpkg-source -x ./qt6-base_*.dsc source) >>"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; exit 1; }

# Widgets needs none of the modules turned off here. direct2d stays on:
# without it the Windows platform plugin does not link; dynamicgl has to go
# with opengl, or the plugin does not compile. The +dfsg source has no
# wintab, which tablet events need.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
log "configuring"
cmake -S "$work/source" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF \
  >"$work/configure.log" 2>&1 || { tail -n 60 "$work/configure.log" >&2; exit 1; }

log "building (several CPU-minutes per core-minute; log: $work/build.log)"
cmake --build "$work/build" -j "${QT_MINGW_JOBS:-$(nproc)}" >"$work/build.log" 2>&1 \
  || { tail -n 60 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" --strip >"$work/install.log" 2>&1 \
  || { tail -n 30 "$work/install.log" >&2; exit 1; }
# The terms the DLLs are shipped under, and those of the code bundled in.
mkdir -p "$prefix/share/doc/qt6-base"
cp "$work/source/debian/copyright" "$work/source/LICENSES/LGPL-3.0-only.txt" \
   "$work/source/LICENSES/GPL-3.0-only.txt" "$prefix/share/doc/qt6-base/"

rm -rf "$work"
echo "qt6-base $version, built in $(( $(date +%s) - start )) s" >"$prefix/.complete"
log "built $prefix in $(( $(date +%s) - start )) s, $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
