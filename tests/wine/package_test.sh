#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows ZIP as a user gets it: built by CPack, unpacked into an empty
# folder, its files exactly those promised, the window's version resource
# in place, no debugging symbols in its programs and DLLs, and both
# programs started from there under wine, with nothing but the folder to
# find their DLLs in.
#   package_test.sh CPACK BUILD_DIR WINE_SH STATE OBJDUMP
set -euo pipefail
cpack=$1 build=$2 wine_sh=$3 state=$4 objdump=$5
work=$(mktemp -d)
window=
cleanup() {
  [ -n "$window" ] && kill "$window" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

"$cpack" -G ZIP -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$(ls "$work"/out/quillmar-*-windows-x64.zip)
(cd "$work" && cmake -E tar xf "$zip")
dir=$(ls -d "$work"/quillmar-*-windows-x64)

expected=$(cat "$(dirname "$0")/package_files.txt")
found=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the ZIP holds another set of files:"$'\n'"$found"

# Symbols are for the build tree: with them the MinGW runtime alone would
# weigh 24 MB.
while IFS= read -r binary; do
  if grep -q ' \.debug_' <<<"$("$objdump" -h "$dir/$binary")"; then fail "$binary keeps its debugging symbols"; fi
done < <(cd "$dir" && find . -name '*.exe' -o -name '*.dll')

# quillmar.dll shows its C interface and nothing else.
exports=$("$objdump" -p "$dir/quillmar.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
[ -n "$exports" ] || fail "quillmar.dll exports nothing"
others=$(grep -v '^quillmar_' <<<"$exports" || true)
[ -z "$others" ] || fail "quillmar.dll exports more than its interface:"$'\n'"$others"

# The version resource's strings are UTF-16.
resource=$(strings -el "$dir/quillmar.exe")
for text in "AVR Bootloader" "Quillmar" "1.0.0.0"; do
  grep -qx "$text" <<<"$resource" || fail "quillmar.exe's version resource lacks \"$text\""
done

version=$(bash "$wine_sh" run "$state" "$dir/quillmar-cli.exe" --version | tr -d '\r')
[ "$version" = "quillmar-cli 1.0.0.0" ] || fail "quillmar-cli.exe --version said: $version"

# README.txt tells what the program itself says: the exit statuses as
# --help gives them, and only examples --help gives too.
help=$(bash "$wine_sh" run "$state" "$dir/quillmar-cli.exe" --help | tr -d '\r')
readme=$(tr -d '\r' <"$dir/README.txt")
statuses() { sed -n '/^Exit status/,/^$/p' | tr -s ' \n' ' ' | sed 's/ $//'; }
[ -n "$(statuses <<<"$help")" ] || fail "quillmar-cli.exe --help tells no exit status"
[ "$(statuses <<<"$readme")" = "$(statuses <<<"$help")" ] \
  || fail "README.txt's exit statuses are not --help's:"$'\n'"$(statuses <<<"$readme")"$'\n'"$(statuses <<<"$help")"
while IFS= read -r example; do
  grep -qxF -- "$example" <<<"$help" || fail "README.txt's example is not in --help: $example"
done < <(grep '^  quillmar-cli ' <<<"$readme")
grep -q -- '--port COM3' <<<"$help" || fail "quillmar-cli.exe --help gives no Windows example"
if grep -q /dev/ <<<"$help"; then fail "--help names Linux devices:"$'\n'"$(grep /dev/ <<<"$help")"; fi

# The window shows only when Qt found its platform plugin beside it.
bash "$wine_sh" run "$state" "$dir/quillmar.exe" >"$work/quillmar.log" 2>&1 &
window=$!
bash "$wine_sh" wait-window "$state" '^Quillmar$' \
  || { cat "$work/quillmar.log" >&2; fail "quillmar.exe showed no window"; }
echo "package_test: $(basename "$zip") holds both programs, and both start"
