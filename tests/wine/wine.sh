#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wine the Windows build's tests run in, one per build tree, kept in
# STATE (a directory):
#   wine.sh start STATE                  the prefix (made once), an X server, a wine server
#   wine.sh stop STATE                   ends the server and the X server
#   wine.sh run STATE PROGRAM.exe ARGS   a Windows program in that wine
#   wine.sh env STATE COMMAND ARGS       a Linux command with that wine's environment
#   wine.sh with-device STATE SIM COMn PROGRAM.exe ARGS
#                                        a Windows program with COMn a simulator
#                                        (SIM, quillmar-sim), named to it in
#                                        QUILLMAR_TEST_PORT
#   wine.sh wait-window STATE TITLE      until a window named TITLE (a regex) shows,
#                                        for a minute at most; fails if none does
set -euo pipefail
command=$1 state=$2
shift 2

# The Linux tests' offscreen Qt would be the Windows programs' too.
unset QT_QPA_PLATFORM
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs; and no desktop entries, icons or
# MIME types in the real home for the shortcuts and file types an
# installer registers.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
QUILLMAR_WINE=$(command -v wine)
export QUILLMAR_WINE
if [ -f "$state/display" ]; then
  DISPLAY=$(cat "$state/display")
  export DISPLAY
fi

# Whether the wine server of this prefix takes connections: its socket, in
# /tmp/.wine-UID or, with some builds, a /tmp/wine-XXXXXX of its own.
server_up() {
  local dev ino
  dev=$(stat -c %D "$WINEPREFIX")
  ino=$(printf %x "$(stat -c %i "$WINEPREFIX")")
  compgen -G "/tmp/.wine-$(id -u)/server-$dev-$ino/socket" >/dev/null \
    || compgen -G "/tmp/wine-*/server-$dev-$ino/socket" >/dev/null
}

# Becomes a command with nothing of ours open but its output, a log: what
# it leaves running (wine's services) must hold no pipe that a caller, such
# as ctest, waits on. Call it in a subshell.
become_isolated() {
  local log=$1
  shift
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  exec "$@" </dev/null >"$log" 2>&1
}

start_x() {
  if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then return 0; fi
  rm -f "$state/display"
  (become_isolated "$state/xvfb.log" bash -c 'exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1"' \
    xvfb "$state/display.n") &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [ -s "$state/display.n" ] && break; sleep 0.1; done
  [ -s "$state/display.n" ] || { echo "wine.sh: Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
  DISPLAY=":$(tr -d '\n' <"$state/display.n")"
  export DISPLAY
  echo "$DISPLAY" >"$state/display"
}

case "$command" in
start)
  mkdir -p "$state"
  start_x
  if [ ! -f "$WINEPREFIX/.quillmar-ready" ]; then
    rm -rf "$WINEPREFIX"
    (become_isolated "$state/wineboot.log" wineboot --init)
    wineserver --wait
    # Debian's wine does not look in fonts-wine's directory: without
    # these, Qt finds no Tahoma and falls back to a serif font.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.quillmar-ready"
  fi
  # N: a drive of type "network", for the records files' refusal of a network drive. Wine's
  # mount manager reads the type when its services start, so no server may run meanwhile.
  if [ ! -f "$WINEPREFIX/.quillmar-network-drive" ]; then
    wineserver --kill 2>/dev/null || true
    mkdir -p "$state/network-share"
    ln -sfn "$state/network-share" "$WINEPREFIX/dosdevices/n:"
    (become_isolated "$state/drives.log" "$QUILLMAR_WINE" reg add 'HKLM\Software\Wine\Drives' /v n: /t REG_SZ \
      /d network /f)
    wineserver --wait || true
    touch "$WINEPREFIX/.quillmar-network-drive"
  fi
  # A wine server that wine starts itself can take the first pseudo-
  # terminal it opens as its controlling terminal, and dies of SIGHUP when
  # the simulator closes it. Started here, in the foreground of a process
  # that is no session leader, it never gets one. (When one runs already,
  # this one sees it and exits.)
  (become_isolated "$state/wineserver.log" wineserver --foreground --persistent) &
  for _ in $(seq 100); do server_up && break; sleep 0.1; done
  server_up || { echo "wine.sh: the wine server did not start" >&2; exit 1; }
  # The first program starts wine's services, which stay with the server.
  (become_isolated "$state/session.log" "$QUILLMAR_WINE" cmd.exe /c exit)
  ;;
stop)
  wineserver --kill 2>/dev/null || true
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display" "$state/display.n"
  fi
  ;;
run)
  exec "$QUILLMAR_WINE" "$@"
  ;;
env)
  exec "$@"
  ;;
with-device)
  sim=$1 port=$2
  shift 2
  link="$WINEPREFIX/dosdevices/${port,,}"
  "$sim" --link "$link" >/dev/null 2>"$state/$port.log" &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
  [ -L "$link" ] || { echo "wine.sh: the simulator did not start" >&2; cat "$state/$port.log" >&2; exit 1; }
  status=0
  QUILLMAR_TEST_PORT=$port "$QUILLMAR_WINE" "$@" || status=$?
  exit "$status"
  ;;
wait-window)
  # Asked again until it shows: a window that goes while xdotool looks at it
  # (one of wine's own, at start-up) makes a search fail.
  for _ in $(seq 120); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && exit 0
    sleep 0.5
  done
  exit 1
  ;;
*)
  echo "usage: wine.sh start|stop|run|env|with-device|wait-window STATE ..." >&2
  exit 2
  ;;
esac
