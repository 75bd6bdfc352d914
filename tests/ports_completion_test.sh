#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quillmar-cli's bash completion in a real bash, without bash-completion's
# helpers (it must work on its own): the candidates the completion function
# gives, and the order readline shows them in on a terminal.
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
# being the one under the cursor, in the order the function gives them.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quillmar_cli quillmar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}"
}

report() {  # report "what" "expected" "got" words...
  local what=$1 expected=$2 got=$3
  shift 3
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s\n  words:    %s\n  expected: %s\n  got:      %s\n' "$what" "$*" "${expected//$'\n'/ }" "${got//$'\n'/ }"
    failures=$((failures + 1))
  fi
}
expect() {  # expect "what" "expected lines, sorted" words...
  local what=$1 expected=$2
  shift 2
  report "$what" "$expected" "$(offered "$@" | sort)" "$@"
}
expect_in_order() {  # expect_in_order "what" "expected lines, in order" words...
  local what=$1 expected=$2
  shift 2
  report "$what" "$expected" "$(offered "$@")" "$@"
}

# A quillmar-cli first on PATH, as in a user's shell, that lists the ports
# in $work/ports as the real one does.
mkdir -p "$work/bin"
cat >"$work/bin/quillmar-cli" <<EOF2
#!/bin/sh
[ "\$1 \$2" = "--list-ports --plain" ] || exit 2
cat "$work/ports"
EOF2
chmod +x "$work/bin/quillmar-cli"
PATH=$work/bin:$PATH
byid=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
printf '%s\n' /dev/ttyUSB0 "$byid" /dev/ttyS0 COM1 >"$work/ports"

mkdir -p "$work/images"
touch "$work/images/fw.bin" "$work/images/fw.hex" "$work/images/settings.eep" "$work/images/line-a.qjob"
rates=$'1200\n2400\n4800\n9600\n19200\n38400\n57600\n115200\n230400\n250000\n460800\n500000\n921600\n1000000'

expect "long options" $'--baud' quillmar-cli --ba
expect "the doctor" $'doctor' quillmar-cli d
expect "the doctor's options" $'--help\n--json\n--open\n--port' quillmar-cli doctor ""
expect "the doctor's port" "$byid" quillmar-cli doctor --port /dev/serial/
expect "options after others" $'--list-ports' quillmar-cli --port x --l
expect "every option" $'--baud\n--eeprom\n--flash\n--format\n--help\n--job\n--json\n--list-ports\n--name\n--plain\n--port\n--ports-matching\n--progress-fd\n--quiet\n--read-eeprom\n--read-flash\n--records\n--reset\n--retries\n--serial-at\n--serial-format\n--serial-start\n--settle\n--station\n--station-name\n--timeout\n--units\n--verify\n--verify-only\n--version\n--wait' \
  quillmar-cli --
expect "the job's words" $'job' quillmar-cli j
expect "what a job does" $'check\nmake' quillmar-cli job ""
expect "job files" "$work/images/line-a.qjob" quillmar-cli job check "$work/images/"
expect "job files for --job" "$work/images/line-a.qjob" quillmar-cli --port x --job "$work/images/"
expect_in_order "baud rates, rising" "$rates" quillmar-cli --baud ""
expect_in_order "baud rates by prefix, rising" $'1200\n19200\n115200\n1000000' quillmar-cli -b 1
expect "image formats" $'auto\nihex\nraw' quillmar-cli --format ""
expect "reset lines" $'dtr\ndtr+rts\nnone\nrts' quillmar-cli --reset ""
expect "port filter keys" $'path=\npid=\nproduct=\nserial=\nvid=' quillmar-cli --ports-matching ""
expect "port filter keys after one given" $'vid=0403,path=\nvid=0403,pid=\nvid=0403,product=' quillmar-cli --ports-matching vid=0403,p
expect "read-back files" "$work/images/fw.bin"$'\n'"$work/images/fw.hex" quillmar-cli --read-flash "$work/images/fw"
expect "ports by any name" "$byid" quillmar-cli --port /dev/serial/
present="$byid"$'\n/dev/ttyS0\n/dev/ttyUSB0\nCOM1'
expect "the ports present, a native one by its COM name too" "$present" quillmar-cli --port ""
expect "ports after =" "$present" quillmar-cli --port = ""
expect "a COM name only for a native port present" $'COM1' quillmar-cli --port C
printf '%s\n' /dev/ttyUSB0 >"$work/ports"
expect "no COM names without native ports" "" quillmar-cli --port C
: >"$work/ports"
expect "nothing when no port is present" "" quillmar-cli --port ""
expect "a path no port starts" "$work/images/fw.bin" quillmar-cli -p "$work/images/fw.b"
expect "flash image files" "$work/images/fw.bin"$'\n'"$work/images/fw.hex" quillmar-cli --flash "$work/images/fw"
expect "EEPROM image files" "$work/images/settings.eep" quillmar-cli -e "$work/images/s"
expect "nothing for a time-out" "" quillmar-cli --timeout ""

# What readline lists on a terminal after Tab Tab, one a line: bash sorts
# candidates as text there unless the completion asks it not to.
shown() {  # shown "typed text"
  cat >"$work/rc" <<EOF2
source "$completion"
PATH="$PATH"
PS1='$ '
bind 'set completion-display-width 0'
bind 'set completion-query-items 0'
bind 'set page-completions off'
bind 'set bell-style none'
EOF2
  { sleep 0.5; printf '%s\t\t' "$1"; sleep 1; printf '\025exit\n'; } \
    | TERM=dumb timeout 20 script -qfec "bash --noprofile --rcfile $work/rc -i" /dev/null 2>&1 | tr -d '\r'
}
report "readline lists the rates rising" "$rates" "$(shown 'quillmar-cli --baud ' | grep -E '^[0-9]+$')"

# The real program: every name it offers for --port exists here, and a COM
# name only beside the native port it stands for.
cp "$real_cli" "$work/bin/quillmar-cli"
real=$(offered quillmar-cli --port "")
while IFS= read -r name; do
  [ -z "$name" ] && continue
  if [[ $name =~ ^COM([0-9]+)$ ]]; then
    native=/dev/ttyS$((BASH_REMATCH[1] - 1))
    grep -qx "$native" <<<"$real" || { echo "FAIL real ports: offers $name without $native"; failures=$((failures + 1)); }
  elif [ ! -e "$name" ]; then
    echo "FAIL real ports: offers $name, which does not exist"
    failures=$((failures + 1))
  fi
done <<<"$real"

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases offered as expected"
