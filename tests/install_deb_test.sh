#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages as a user gets them: made by CPack from the build, checked by
# lintian as a Debian packager checks them, installed with dpkg into a
# temporary root and their programs run from there against their own
# simulator. Works as root (as in CI) and as any other user.
# Usage: install_deb_test.sh CPACK BUILD_DIR WITH_WINDOW(ON|OFF) VERSION
set -euo pipefail
cpack=$1 build=$2 window=$3 version=$4
export LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-deb-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_deb: $*" >&2; exit 1; }
for tool in lintian appstreamcli desktop-file-validate dpkg-parsechangelog man; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh --tests installs it)"
done

# Its own output directory, so a run beside another leaves both alone.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
packages=(quillmar-cli libquillmar1 libquillmar-dev python3-quillmar)
[ "$window" = ON ] && packages+=(quillmar)
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$(echo "$work/out/${p}_${version}_"*.deb)
  [ -f "${deb[$p]}" ] || fail "no package $p: $(ls "$work/out")"
done
[ "$(ls "$work"/out/*.deb | wc -l)" -eq ${#packages[@]} ] || fail "more packages than ${packages[*]}: $(ls "$work/out")"

# Lintian as a Debian packager runs it: every tag of any severity fails,
# unless an override in packaging/debian/<package>.lintian-overrides gives
# its reason. --no-cfg: no user's or machine's lintianrc changes the verdict.
if ! lintian --no-cfg -iEIL +pedantic --tag-display-limit 0 \
     --fail-on error,warning,info,pedantic,experimental "${deb[@]}" >"$work/lintian.log" 2>&1 </dev/null; then
  cat "$work/lintian.log" >&2
  fail "lintian reports tags (above)"
fi

# The control fields a package manager and a user see.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
declare -A synopsis=(
  [quillmar-cli]="AVR serial bootloader host tool - command line"
  [quillmar]="AVR serial bootloader host tool - desktop window"
  [libquillmar1]="AVR serial bootloader host tool - shared library"
  [libquillmar-dev]="AVR serial bootloader host tool - library development files"
  [python3-quillmar]="AVR serial bootloader host tool - Python module"
)
for p in "${packages[@]}"; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package is '$(field "$p" Package)'"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version is '$(field "$p" Version)'"
  # Read whole, not piped into grep -q or head: under pipefail a writer
  # cut off by an early exit fails the check at random.
  description=$(field "$p" Description)
  [ "${description%%$'\n'*}" = "${synopsis[$p]}" ] || fail "$p: synopsis '${description%%$'\n'*}'"
  grep -q 'usermod -aG dialout' <<<"$description" || fail "$p: Description has no dialout note"
  [ -n "$(field "$p" Maintainer)" ] || fail "$p: no Maintainer"
done

# Dependencies come from dpkg-shlibdeps; each names a package this machine
# has, as the programs ran here (the window's own quillmar-cli aside).
names_in() { sed -E 's/\([^)]*\)//g; s/:any//g; s/[|,]/\n/g' | tr -d ' ' | grep -v '^$' || true; }
for p in "${packages[@]}"; do
  depends=$(field "$p" Depends)
  IFS=',' read -ra clauses <<<"$depends"
  for clause in "${clauses[@]}"; do
    [[ $clause =~ ^\ *(quillmar-cli|libquillmar1)\ \( ]] && continue
    ok=""
    for name in $(names_in <<<"$clause"); do
      dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && ok=yes
    done
    [ -n "$ok" ] || fail "$p: no installed package satisfies '$clause'"
  done
done
cli_depends=$(field quillmar-cli Depends)
for lib in libc6 libstdc++6 libserialport0; do
  names_in <<<"$cli_depends" | grep -qx "$lib" || fail "quillmar-cli: Depends lacks $lib: $cli_depends"
done
names_in <<<"$(field libquillmar1 Depends)" | grep -qx libserialport0 || fail "libquillmar1: Depends lacks libserialport0"
[[ ", $(field libquillmar-dev Depends)," == *", libquillmar1 (= $version),"* ]] || fail "libquillmar-dev: Depends lacks libquillmar1 (= $version)"
[ "$(field python3-quillmar Depends)" = "python3:any, libquillmar1 (= $version)" ] || fail "python3-quillmar: Depends is '$(field python3-quillmar Depends)'"
[ "$(field python3-quillmar Architecture)" = all ] || fail "python3-quillmar is not Architecture: all"
if [ "$window" = ON ]; then
  window_depends=$(field quillmar Depends)
  [[ ", $window_depends," == *", quillmar-cli (= $version),"* ]] || fail "quillmar: Depends lacks quillmar-cli (= $version): $window_depends"
  names_in <<<"$window_depends" | grep -qx libqt6widgets6 || fail "quillmar: Depends lacks libqt6widgets6: $window_depends"
  [ "$(field quillmar Recommends)" = fonts-wine ] || fail "quillmar: Recommends is '$(field quillmar Recommends)'"
fi

# quillmar-cli alone brings no Qt: everything installing it pulls in (its
# dependencies and theirs, recommendations included, as apt installs them),
# resolved against this machine's package database, ships no Qt library.
closure=$(apt-cache depends --recurse --installed --no-suggests --no-conflicts --no-breaks --no-replaces \
            --no-enhances $(names_in <<<"$cli_depends") 2>/dev/null | grep -v '^ ' | sort -u)
[ -n "$closure" ] || fail "apt-cache resolved nothing for: $cli_depends"
qt=$(for p in $closure; do dpkg -L "$p" 2>/dev/null | grep -E '/libQt[0-9]' | sed "s|^|$p: |"; done || true)
[ -z "$qt" ] || fail "installing quillmar-cli brings Qt:"$'\n'"$qt"
echo "install_deb: quillmar-cli alone brings: $(echo $closure)"

# Installed with dpkg into a root of its own: both packages side by side (no
# file in both), the window's dependency on this quillmar-cli met.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
for p in "${packages[@]}"; do  # quillmar-cli first, the library before what needs it
  # The library's scripts run ldconfig, which this root has not: it is
  # unpacked, which is all configuring it would add to.
  action=-i
  dpkg-deb --info "${deb[$p]}" postinst >/dev/null 2>&1 && action=--unpack
  if ! dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$action" "${deb[$p]}" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log" >&2
    fail "dpkg could not install $p beside ${packages[0]}"
  fi
  if grep -q 'depends on quillmar-cli' "$work/dpkg.log"; then
    cat "$work/dpkg.log" >&2
    fail "$p: its dependency on quillmar-cli is not met by this quillmar-cli"
  fi
done

# Each package's files, no more and no fewer.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A files=(
  [quillmar-cli]="usr/bin/quillmar-cli usr/bin/quillmar-sim
    usr/lib/udev/rules.d/60-quillmar.rules
    usr/share/bash-completion/completions/quillmar-cli
    usr/share/doc/quillmar-cli/changelog.gz usr/share/doc/quillmar-cli/copyright
    usr/share/man/man1/quillmar-cli.1.gz usr/share/man/man1/quillmar-sim.1.gz"
  [quillmar]="usr/bin/quillmar
    usr/share/applications/quillmar.desktop
    usr/share/doc/quillmar/changelog.gz usr/share/doc/quillmar/copyright
    usr/share/icons/hicolor/48x48/apps/quillmar.png usr/share/icons/hicolor/scalable/apps/quillmar.svg
    usr/share/man/man1/quillmar.1.gz
    usr/share/metainfo/invalid.quillmar.quillmar.metainfo.xml"
  [libquillmar1]="usr/lib/$multiarch/libquillmar.so.1 usr/lib/$multiarch/libquillmar.so.1.0.0
    usr/share/doc/libquillmar1/changelog.gz usr/share/doc/libquillmar1/copyright"
  [libquillmar-dev]="usr/include/quillmar/quillmar.h usr/lib/$multiarch/libquillmar.so
    usr/lib/$multiarch/pkgconfig/quillmar.pc
    usr/share/doc/libquillmar-dev/changelog.gz usr/share/doc/libquillmar-dev/copyright"
  [python3-quillmar]="usr/lib/python3/dist-packages/quillmar/__init__.py usr/lib/python3/dist-packages/quillmar/_native.py
    usr/lib/python3/dist-packages/quillmar/pytest_plugin.py usr/lib/python3/dist-packages/quillmar/py.typed
    usr/lib/python3/dist-packages/quillmar-$version.dist-info/INSTALLER
    usr/lib/python3/dist-packages/quillmar-$version.dist-info/METADATA
    usr/lib/python3/dist-packages/quillmar-$version.dist-info/entry_points.txt
    usr/share/doc/python3-quillmar/changelog.gz usr/share/doc/python3-quillmar/copyright"
)
# The page, when the web preset had built it for the build packaged.
if [ -f "$root/usr/share/quillmar/web/index.html" ]; then
  for f in index.html page.css page.js link.js bridge-port.js quillmar.js quillmar.wasm; do
    files[quillmar-cli]+=" usr/share/quillmar/web/$f"
  done
fi
for p in "${packages[@]}"; do
  for f in "$root"/usr/share/lintian/overrides/"$p"; do [ -f "$f" ] && files[$p]+=" usr/share/lintian/overrides/$p"; done
  expected=$(tr -s ' \n' '\n\n' <<<"${files[$p]}" | grep -v '^$' | sort)
  got=$(dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
  [ "$got" = "$expected" ] || fail "$p holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
  for f in ${files[$p]}; do [ -f "$root/$f" ] || fail "not installed: /$f"; done
done

# The copyright file is DEP-5 (the parser is dpkg's own); the changelog is
# this version's.
for p in "${packages[@]}"; do
  perl - "$root/usr/share/doc/$p/copyright" <<'PERL' || fail "$p: copyright is not DEP-5 (above)"
use strict;
use warnings;
use Dpkg::Control;

open(my $fh, '<', $ARGV[0]) or die "$ARGV[0]: $!\n";
my @paras;
while (1) {
    my $p = Dpkg::Control->new(type => CTRL_UNKNOWN);
    last unless $p->parse($fh, $ARGV[0]);
    push @paras, $p;
}
my (@errors, %named, %text);
push @errors, "the first paragraph has no DEP-5 Format line"
    unless ($paras[0]{Format} // '') =~ m{^https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/?$};
push @errors, "no Files paragraph" unless grep { defined $_->{Files} } @paras;
for my $k (0 .. $#paras) {
    my $p = $paras[$k];
    my ($name, $body) = split /\n/, $p->{License} // '', 2;
    push @errors, "paragraph " . ($k + 1) . " has no License" and next unless defined $name;
    push @errors, "Files $p->{Files} has no Copyright" if defined $p->{Files} && !defined $p->{Copyright};
    # The header and the Files paragraphs name licences; any may hold a text.
    if ($k == 0 || defined $p->{Files}) { $named{$_} = 1 for split /\s+(?:and|or)\s+|\s*,\s*/, $name }
    $text{$name} = 1 if ($body // '') =~ /\S/;
}
push @errors, map { "licence $_ has no text" } grep { !$text{$_} } sort keys %named;
push @errors, map { "licence $_ is named nowhere" } grep { !$named{$_} } sort keys %text;
print STDERR "copyright: $_\n" for @errors;
exit(@errors ? 1 : 0);
PERL
  gzip -dc "$root/usr/share/doc/$p/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
    || fail "$p: the changelog's latest entry is $(dpkg-parsechangelog -l "$work/changelog" -S Version), not $version"
done
grep -q CLI11 "$root/usr/share/doc/quillmar-cli/copyright" || fail "quillmar-cli: copyright does not name CLI11, built in"

# Man pages that read like man pages: the usual sections, and none of the
# option library's labels ("MS:POSITIVE", "N:UINT in [1 - ...]", "RATE=19200").
pages=(quillmar-cli quillmar-sim)
[ "$window" = ON ] && pages+=(quillmar)
for page in "${pages[@]}"; do
  source=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz")
  grep -qiE "^\.TH \"?$page\"? \"?1\"? .*\"$page $version\"" <<<"$source" || fail "$page.1: .TH is not $page(1) of $version"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qE "^\.SH \"?$section\"?$" <<<"$source" || fail "$page.1 has no $section section"
  done
  text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1)
  labels=$(grep -nE '[A-Z]:(POSITIVE|NONNEGATIVE|UINT|INT|FLOAT|NUMBER|TEXT|FILE|DIR|PATH)\b|in \[[-0-9.]+ - [-0-9.]+\]|\b[A-Z]+=[^ ]|Option Group' <<<"$text" || true)
  [ -z "$labels" ] || fail "$page.1 shows the option library's labels:"$'\n'"$labels"
done
grep -q 'list\\-ports' <<<"$(gzip -dc "$root/usr/share/man/man1/quillmar-cli.1.gz")" || fail "quillmar-cli.1 lacks --list-ports"

if [ "$window" = ON ]; then
  desktop=$root/usr/share/applications/quillmar.desktop
  desktop-file-validate "$desktop" || fail "desktop entry invalid"
  grep -qx 'Name=Quillmar' "$desktop" || fail "desktop entry: no Name=Quillmar"
  grep -qx "Comment=Program an AVR's flash and EEPROM through its serial bootloader" "$desktop" \
    || fail "desktop entry: Comment is '$(sed -n 's/^Comment=//p' "$desktop")'"
  grep -q '^Keywords=.' "$desktop" || fail "desktop entry: no Keywords"
  grep -qx 'Exec=quillmar' "$desktop" || fail "desktop entry: Exec is not quillmar"

  metainfo=$root/usr/share/metainfo/invalid.quillmar.quillmar.metainfo.xml
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "AppStream metadata rejected"; }
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [ -f "$root/usr/share/applications/$launchable" ] || fail "AppStream launchable '$launchable' is not installed"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream metadata has no release $version"
  binary=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
  [ -x "$root/usr/bin/$binary" ] || fail "AppStream binary '$binary' is not installed"
fi

# Installed programs must not lean on the build tree for libraries.
for f in "$root"/usr/bin/* "$root"/usr/lib/*/libquillmar.so.1; do
  if grep -qE 'R(UN)?PATH' <<<"$(readelf -d "$f")"; then fail "$(basename "$f") keeps a library path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"; fi
done

completion=$(bash -c 'source "$1" && complete -p quillmar-cli' _ "$root/usr/share/bash-completion/completions/quillmar-cli")
[ "$completion" = "complete -F _quillmar_cli quillmar-cli" ] || fail "completion registers '$completion'"

cli=$root/usr/bin/quillmar-cli sim=$root/usr/bin/quillmar-sim
[ "$("$cli" --version)" = "quillmar-cli $version" ] || fail "--version says '$("$cli" --version)'"

# The installed doctor, looking at the root installed into, finds the
# package's udev rules where udev reads them.
doctor=$("$cli" doctor --root "$root" --json </dev/null || true)
grep -qF '"message": "Quillmar'"'"'s udev rules are installed (/usr/lib/udev/rules.d/60-quillmar.rules)"' <<<"$doctor" \
  || fail "the installed doctor does not find the udev rules: $doctor"

# The installed simulator, its flash kept in flash.out; its terminal in $pty.
start_sim() {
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
}

# A short run: a few bytes of flash, verified, on the installed simulator.
start_sim

printf 'Quillmar installed %s\n' one two three >"$work/image.bin"
size=$(stat -c %s "$work/image.bin")
status=0
"$cli" --port "$pty" --baud 115200 --flash "$work/image.bin" --verify --timeout 2000 \
  >"$work/run.out" 2>"$work/run.err" </dev/null || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.err" >&2; fail "the run ended with status $status"; }
[ "$(cat "$work/run.out")" = "flash: $size bytes written and verified" ] || fail "summary: $(cat "$work/run.out")"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
cmp -n "$size" "$work/image.bin" "$work/flash.out" || fail "the device's flash does not start with the image"

# The library as the packages install it: a C program built with
# pkg-config's flags, and the Python module, which finds libquillmar.so.1
# through the loader and its pytest plugin through its entry point.
libdir=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH=$libdir PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs quillmar)
cat >"$work/version.c" <<'C'
#include <quillmar/quillmar.h>
#include <stdio.h>
int main(void) { printf("%s %d\n", quillmar_version(), quillmar_schema_version()); return 0; }
C
cc -std=c99 -Wall -Werror -o "$work/version" "$work/version.c" $flags || fail "a C program does not build against libquillmar-dev ($flags)"
[ "$("$work/version")" = "$version 1" ] || fail "libquillmar says '$("$work/version")'"
plugin=$(/usr/bin/python3 -c 'import importlib.metadata as m; print(*[e.value for e in m.entry_points(group="pytest11") if e.name == "quillmar"])')
[ "$plugin" = quillmar.pytest_plugin ] || fail "python3-quillmar registers no pytest plugin ('$plugin')"
start_sim
/usr/bin/python3 - "$pty" "$root" <<'PY' || fail "the installed Python module did not program the simulator"
import sys
import quillmar
assert quillmar.__file__.startswith(sys.argv[2]), quillmar.__file__
result = quillmar.program(sys.argv[1], flash=b"Quillmar from Python", verify=True, baud=115200)
assert result.flash.verified, result
PY
echo "install_deb: ${packages[*]} lintian-clean, installed and run"
