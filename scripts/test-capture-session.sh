#!/bin/sh
# Runs a command inside a desktop of its own: a private D-Bus session bus, an
# Xvfb screen (QUILLORY_TEST_SCREEN, default 1024x768) with openbox, and a
# throw-away home and temporary folder. Everything it started is ended however
# the command ends. For the screen-capture tests and benchmark.
set -eu
size=${QUILLORY_TEST_SCREEN:-1024x768}
home=$(mktemp -d "${TMPDIR:-/tmp}/quillory-capture.XXXXXX")
xvfb= openbox= bus=
cleanup() {
  for pid in $openbox $xvfb $bus; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $openbox $xvfb $bus; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime" "$home/tmp"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DISPLAY

# up PID CHECK...: waits, 10 s at most, until CHECK succeeds while PID still
# runs; fails when it does not.
up() {
  pid=$1 tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
}
# started NAME PID CHECK...: as up, leaving the script when NAME is not up.
started() {
  name=$1
  shift
  if ! up "$@"; then
    echo "test-capture-session: $name did not start" >&2
    exit 1
  fi
}

# Not forked: it stays in this process group, which a test runner's time-out ends.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$home/bus-address" 2>/dev/null &
bus=$!
started dbus-daemon "$bus" test -s "$home/bus-address"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$home/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp 5>"$home/display" >/dev/null 2>&1 &
xvfb=$!
started Xvfb "$xvfb" test -s "$home/display"
DISPLAY=:$(cat "$home/display")
export DISPLAY QT_QPA_PLATFORM=xcb

managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# openbox has, rarely, ended at once on a loaded machine: it is started again
# then, and what it said is shown if it never manages the screen.
attempt=1
until
  openbox --sm-disable >/dev/null 2>"$home/openbox.log" &
  openbox=$!
  up "$openbox" managed
do
  kill "$openbox" 2>/dev/null || true
  wait "$openbox" 2>/dev/null || true
  if [ "$attempt" -ge 3 ]; then
    echo "test-capture-session: openbox did not start:" >&2
    cat "$home/openbox.log" >&2
    exit 1
  fi
  attempt=$((attempt + 1))
done

status=0
"$@" || status=$?
exit "$status"
