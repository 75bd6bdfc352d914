#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quillmar-cli's bash completion in a real bash, without bash-completion's
# helpers (it must work on its own).
# Usage: ports_completion_test.sh COMPLETION_FILE QUILLMAR_CLI
set -uo pipefail
export LC_ALL=C  # one sort order everywhere
completion=$1 real_cli=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# shellcheck source=/dev/null
source "$completion"

# The candidates bash would offer for the command line "$@", the last word
# being the one under the cursor, sorted.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quillmar_cli quillmar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # expect "what" "expected lines" words...
  local what=$1 expected=$2 got
  shift 2
  got=$(offered "$@")
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s\n  words:    %s\n  expected: %s\n  got:      %s\n' "$what" "$*" "${expected//$'\n'/ }" "${got//$'\n'/ }"
    failures=$((failures + 1))
  fi
}

# A quillmar-cli that knows two ports, first on PATH as in a user's shell.
mkdir -p "$work/bin"
cat >"$work/bin/quillmar-cli" <<'EOF'
#!/bin/sh
[ "$1 $2" = "--list-ports --plain" ] || exit 2
echo /dev/ttyUSB0
echo /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
EOF
chmod +x "$work/bin/quillmar-cli"
PATH=$work/bin:$PATH

mkdir -p "$work/images"
touch "$work/images/fw.bin" "$work/images/fw.hex" "$work/images/settings.eep"
byid=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0

expect "long options" $'--baud' quillmar-cli --ba
expect "options after others" $'--list-ports' quillmar-cli --port x --l
expect "every option" $'--baud\n--eeprom\n--flash\n--help\n--list-ports\n--plain\n--port\n--timeout\n--verify\n--version' \
  quillmar-cli --
expect "baud rates" $'115200\n1200\n19200' quillmar-cli -b 1
expect "baud rates by prefix" $'115200' quillmar-cli --baud 11
expect "ports by any name" "$byid" quillmar-cli --port /dev/serial/
all="$byid"$'\n/dev/ttyUSB0\nCOM1\nCOM2\nCOM3\nCOM4\nCOM5\nCOM6'
expect "ports and COM names" "$all" quillmar-cli --port ""
expect "ports after =" "$all" quillmar-cli --port = ""
expect "a path no port starts" "$work/images/fw.bin" quillmar-cli -p "$work/images/fw.b"
expect "flash image files" "$work/images/fw.bin"$'\n'"$work/images/fw.hex" quillmar-cli --flash "$work/images/fw"
expect "EEPROM image files" "$work/images/settings.eep" quillmar-cli -e "$work/images/s"
expect "nothing for a time-out" "" quillmar-cli --timeout ""

# The real program: whatever it offers for --port exists here (or is COMn).
cp "$real_cli" "$work/bin/quillmar-cli"
while IFS= read -r name; do
  [ -z "$name" ] && continue
  if [[ $name != COM[1-6] && ! -e $name ]]; then
    echo "FAIL real ports: offers $name, which does not exist"
    failures=$((failures + 1))
  fi
done < <(offered quillmar-cli --port "")

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases offered as expected"
