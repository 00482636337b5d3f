#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# or with --no-keyring inside one where no keyring runs (though one could be
# started on demand), in a throw-away home. For the keyring tests: works as
# root, with no desktop and no display, and never touches the user's keyring.
set -eu
keyring=yes
if [ "${1:-}" = "--no-keyring" ]; then
  keyring=no
  shift
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/quillory-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" QUILLORY_TEST_KEYRING="$keyring"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
dbus-run-session -- sh -c '
  if [ "$QUILLORY_TEST_KEYRING" = yes ]; then
    printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The daemon may still be taking its bus name; wait for it, boundedly.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ]; then
        echo "test-keyring-session: gnome-keyring-daemon did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
  fi
  exec "$@"' sh "$@" || status=$?
exit "$status"
