#!/bin/sh
# SPDX-License-Identifier: MIT
# Chromium in a mount namespace of its own whose serial ports are all the simulator's pseudo-terminal.
#
#   QUILLMAR_SERIAL_PTY=/dev/pts/N QUILLMAR_SERIAL_ETC=DIR QUILLMAR_CHROMIUM=chromium serial-namespace.sh ARGS...
#
# Chromium lists the udev "tty" devices whose numbers lie in a range /proc/tty/drivers types "serial" (a
# pty is never one), and opens their nodes in /dev. Here every such node is the pty, bound over it, and
# /etc/chromium is DIR, a copy holding the managed policy that lets the page's origin use any port
# without a prompt. The binds are private to the namespace and end with it: the machine's own ports,
# /dev/ttyS0 its console among them, are neither touched nor reachable. Needs root.
set -eu

if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private -- "$0" --inside "$@"
fi
shift

fail() {
  echo "serial-namespace: $*" >&2
  exit 1
}
# Unix98 pty slaves have the majors 136 to 143.
is_pty() {
  case $(stat -L -c %t "$1") in
    88 | 89 | 8a | 8b | 8c | 8d | 8e | 8f) return 0 ;;
  esac
  return 1
}

pty=$QUILLMAR_SERIAL_PTY
is_pty "$pty" || fail "$pty is not a pseudo-terminal"
[ -d /etc/chromium ] || fail "/etc/chromium is missing: Chromium reads its managed policies there"

# The character nodes in /dev whose numbers a serial driver holds.
bound=$(stat -c '%Hr %Lr %n %F' /dev/* 2>/dev/null | awk '
  NR == FNR {
    if ($NF == "serial") { n = split($4, minors, "-"); k++; major[k] = $3; first[k] = minors[1]; last[k] = minors[n] }
    next
  }
  $4 == "character" { for (i = 1; i <= k; i++) if ($1 == major[i] && $2 >= first[i] && $2 <= last[i]) print $3 }
' /proc/tty/drivers -)
for node in $bound; do
  mount --bind "$pty" "$node"
done
[ -n "$bound" ] || fail "no serial port node in /dev for Chromium to list"
# Nothing is sent before each node Chromium may open is known to be the pty.
for node in $bound; do
  is_pty "$node" || fail "$node is not the pseudo-terminal after binding it"
done
mount --bind "$QUILLMAR_SERIAL_ETC" /etc/chromium

exec "$QUILLMAR_CHROMIUM" "$@"
