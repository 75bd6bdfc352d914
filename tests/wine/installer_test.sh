#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer as an administrator who deploys it runs it, in a
# wine prefix made fresh for the purpose: built by cpack, installed
# silently (/S, with /PATH, and elsewhere with /D=), its files, Start-menu
# shortcuts and registry entries in place and nothing in HKLM; from the
# installed copy quillmar-cli.exe tells its version, from the shortcut's
# command prompt too, and programs a simulated board, and the window
# shows; a PATH too long for the installer's strings is left alone; and
# each silent uninstall leaves no file, shortcut, value or key behind.
#   installer_test.sh CPACK BUILD_DIR WINE_SH SIM
set -euo pipefail
cpack=$1 build=$2 wine_sh=$3 sim=$4
here=$(dirname "$0")
work=$(mktemp -d)
state=$work/wine
prefix=$state/prefix
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  bash "$wine_sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "installer_test: $*" >&2; exit 1; }
wine() { bash "$wine_sh" run "$state" "$@" 2>/dev/null | tr -d '\r'; }
# One value from the registry, or nothing.
value() { wine reg query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmar'
# One value of the uninstall key from a user_registry listing, unescaped.
entry() {
  local line="[HKEY_CURRENT_USER\\${uninstall_key#HKCU\\}] \"$1\"="
  while IFS= read -r l; do
    if [ "${l:0:${#line}}" = "$line" ]; then
      sed 's/^"\(.*\)"$/\1/; s/\\"/"/g; s/\\\\/\\/g' <<<"${l:${#line}}"
      return
    fi
  done <"$2"
}
# A path on drive C as Linux sees it.
unix_path() { echo "$prefix/drive_c/$(sed 's/^[Cc]:\\//; s/\\/\//g' <<<"$1")"; }

# The registry's user part as key and value lines, without wine's own
# passing state and without keys left empty: Windows always has
# Software\Classes and the Uninstall key, a fresh wine prefix not.
user_registry() {
  wine reg export HKCU "Z:$work/hkcu.reg" /y >/dev/null
  iconv -f UTF-16 -t UTF-8 "$work/hkcu.reg" | tr -d '\r' | awk '
    /^\[/ { key = $0; skip = key ~ /^\[HKEY_CURRENT_USER\\Software\\Wine\\Temporary/; next }
    /^$/ || skip { next }
    { print key " " $0 }' | LC_ALL=C sort
}
# Every file and folder of the prefix's drive C, but the temporary files:
# an NSIS uninstaller runs from a copy there, which goes at the next start.
drive_c() { (cd "$prefix/drive_c" && find . -path ./users/*/Temp -prune -o -printf '%y %P\n' | LC_ALL=C sort); }
snapshot() { user_registry >"$work/$1.reg.txt"; drive_c >"$work/$1.files"; }
same_as() {
  snapshot after
  diff "$work/$1.reg.txt" "$work/after.reg.txt" >&2 || fail "the uninstall left the registry otherwise than it found it"
  diff "$work/$1.files" "$work/after.files" >&2 || fail "the uninstall left drive C otherwise than it found it"
}
# The silent uninstaller copies itself away and returns at once; the
# copy deletes its key last.
uninstall() {
  wine "$1\\uninstall.exe" /S >/dev/null
  for _ in $(seq 100); do
    [ -z "$(value "$uninstall_key" DisplayName)" ] && return 0
    sleep 0.2
  done
  fail "the uninstaller did not finish"
}

# The prefix is made while cpack makes the installer.
bash "$wine_sh" start "$state" >"$work/start.log" 2>&1 &
starting=$!
"$cpack" -G External -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
setup=$(ls "$work"/out/quillmar-*-windows-x64-setup.exe)
version=$(basename "$setup" | sed 's/^quillmar-\(.*\)-windows-x64-setup\.exe$/\1/')
wait "$starting" || { cat "$work/start.log" >&2; fail "no wine prefix"; }

# --- Silent, per user, with quillmar-cli added to a PATH the user has.
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\keep;C:\also' /f >/dev/null
snapshot before
wine "Z:$setup" /S /PATH
user_registry >"$work/installed.reg.txt"
installed=$work/installed.reg.txt
dir=$(entry InstallLocation "$installed")
{ read -r local_appdata; read -r appdata; } < <(wine cmd.exe /c 'echo %LOCALAPPDATA%&echo %APPDATA%')
[ "$dir" = "$local_appdata\\Programs\\Quillmar" ] || fail "installed into $dir, not under %LOCALAPPDATA%\\Programs"
unix_dir=$(unix_path "$dir")
found=$(cd "$unix_dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$( (cat "$here/package_files.txt"; echo uninstall.exe) | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the installed folder holds another set of files:"$'\n'"$found"

[ "$(entry DisplayName "$installed")" = Quillmar ] || fail "no Apps & features entry"
[ "$(entry DisplayVersion "$installed")" = "$version" ] || fail "the entry's version is not $version"
[ "$(entry Publisher "$installed")" = Quillmar ] || fail "the entry names no publisher"
[ "$(entry QuietUninstallString "$installed")" = "\"$dir\\uninstall.exe\" /S" ] || fail "no silent uninstall"
size=$((16#$(entry EstimatedSize "$installed" | sed 's/^dword://')))
on_disk=$(du -sk "$unix_dir" | cut -f1)
[ "$size" -gt $((on_disk * 9 / 10)) ] && [ "$size" -lt $((on_disk * 11 / 10)) ] \
  || fail "the entry says $size KB where the folder holds $on_disk KB"
[ "$(value 'HKCU\Environment' Path)" = "C:\\keep;C:\\also;$dir" ] || fail "PATH is $(value 'HKCU\Environment' Path)"
# Offered under "Open with", taken over as the default for neither.
command=$(sed 's/[\\]/&&/g; s/"/\\"/g' <<<"\"$dir\\quillmar.exe\" \"%1\"")
for type in hex eep; do
  classes="[HKEY_CURRENT_USER\\Software\\Classes"
  grep -qxF "$classes\\.$type\\OpenWithProgids] \"Quillmar.$type\"=\"\"" "$work/installed.reg.txt" \
    || fail ".$type does not offer Quillmar"
  if grep -qF "$classes\\.$type] @=" "$work/installed.reg.txt"; then fail "Quillmar took .$type over"; fi
  grep -qxF "$classes\\Quillmar.$type\\shell\\open\\command] @=\"$command\"" "$work/installed.reg.txt" \
    || fail "Quillmar.$type does not open quillmar.exe"
done
wine reg export HKLM "Z:$work/hklm.reg" /y >/dev/null
if grep -qi quillmar <<<"$(iconv -f UTF-16 -t UTF-8 "$work/hklm.reg")"; then fail "the per-user install wrote to HKLM"; fi

programs=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")
for link in "Quillmar" "Quillmar command prompt"; do
  [ -f "$programs/$link.lnk" ] || fail "no Start-menu entry $link"
done

[ "$(wine "$dir\\quillmar-cli.exe" --version)" = "quillmar-cli $version" ] || fail "the installed quillmar-cli.exe --version"
# The command prompt's own command line, ended by /c instead of /k.
prompt=$(strings -el "$programs/Quillmar command prompt.lnk" | grep -o -m1 '/[^ ]* /k .*')
[ "$(wine cmd.exe ${prompt/ \/k / /c })" = "quillmar-cli $version" ] \
  || fail "the Start menu's command prompt finds no quillmar-cli: $prompt"

# A board programmed and verified from the installed copy.
head -c 1000 /dev/urandom >"$work/flash.bin"
"$sim" --link "$prefix/dosdevices/com20" --flash-out "$work/flash-out.bin" >/dev/null 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$prefix/dosdevices/com20" ] && break; sleep 0.05; done
wine "$dir\\quillmar-cli.exe" --port COM20 --baud 115200 --reset none --flash "Z:$work/flash.bin" --verify >"$work/run.log" \
  || { cat "$work/run.log" >&2; fail "the installed quillmar-cli.exe did not program the board"; }
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
cmp -n 1000 "$work/flash.bin" "$work/flash-out.bin" || fail "the board's flash is not the image"

# The window, from its Start-menu entry.
(bash "$wine_sh" run "$state" start "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Quillmar.lnk" \
  >"$work/window.log" 2>&1 &)
bash "$wine_sh" wait-window "$state" '^Quillmar$' \
  || { cat "$work/window.log" >&2; fail "the installed quillmar.exe showed no window"; }
wine taskkill /f /im quillmar.exe >/dev/null || true

uninstall "$dir"
same_as before
[ ! -e "$unix_dir" ] || fail "the uninstall left $dir"

# --- Elsewhere (/D=), with a PATH too long for NSIS's 1024-character strings.
long="C:\\keep$(printf ';C:\\tools\\%04d' $(seq 100))"
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$long" /f >/dev/null
snapshot before-long
wine "Z:$setup" /S /PATH '/D=C:\Tools\Quillmar'
[ "$(value "$uninstall_key" InstallLocation)" = 'C:\Tools\Quillmar' ] || fail "/D= did not choose the folder"
[ -f "$prefix/drive_c/Tools/Quillmar/quillmar-cli.exe" ] || fail "nothing installed into C:\\Tools\\Quillmar"
[ "$(value 'HKCU\Environment' Path)" = "$long" ] || fail "a PATH longer than NSIS's strings was changed"
[ "$(wine 'C:\Tools\Quillmar\quillmar-cli.exe' --version)" = "quillmar-cli $version" ] || fail "quillmar-cli.exe in C:\\Tools"
uninstall 'C:\Tools\Quillmar'
same_as before-long
[ ! -e "$prefix/drive_c/Tools" ] || fail "the uninstall left C:\\Tools, which the install made"

echo "installer_test: $(basename "$setup") installs for the user alone, runs, and uninstalls without a trace"
