#!/bin/sh
# Runs a command beside a PulseAudio daemon of its own, in a throw-away home,
# whose default source is a pipe: 16 kHz mono 16-bit samples written to
# $QUILLORY_TEST_PULSE_FIFO are what a client recording
# $QUILLORY_TEST_PULSE_SOURCE hears, at the pace they are written. Its only
# output is a null sink, $QUILLORY_TEST_PULSE_SINK (described as
# $QUILLORY_TEST_PULSE_SINK_DESCRIPTION): what is played into it (pacat) is
# "the computer's sound" that its monitor source hears. For the live sound
# tests and benchmarks: works as root, with no desktop and no sound card, and
# never touches the user's own sound server.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillory-pulse.XXXXXX")
mkdir -p "$dir/home/.config/pulse" "$dir/runtime"
chmod 700 "$dir/runtime"
# A source that goes takes its recordings with it, as on a machine with no
# other source to move them to.
echo "rescue-streams = no" >"$dir/home/.config/pulse/daemon.conf"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime"
unset PULSE_SERVER PULSE_SOURCE PULSE_SINK DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

source=quillory_test_mic
fifo="$dir/mic.fifo"
sink=quillory_test_out
sink_description="Quillory Test Output"
# As root it warns and runs. Idle for 30 s (no client), it ends of itself,
# should this script be killed before it can end it.
pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=30 \
  --log-target="file:$dir/pulse.log" \
  -L module-native-protocol-unix \
  -L "module-pipe-source source_name=$source file=$fifo format=s16le rate=16000 channels=1" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tries=0
until [ -p "$fifo" ] && pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "test-pulse-session: pulseaudio did not start:" >&2
    cat "$dir/pulse.log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
pactl load-module module-null-sink sink_name="$sink" \
  "sink_properties='device.description=\"$sink_description\"'" >/dev/null
pactl set-default-sink "$sink"
pactl set-default-source "$source"

export QUILLORY_TEST_PULSE_FIFO="$fifo" QUILLORY_TEST_PULSE_SOURCE="$source"
export QUILLORY_TEST_PULSE_SINK="$sink" QUILLORY_TEST_PULSE_SINK_DESCRIPTION="$sink_description"
status=0
"$@" || status=$?
exit "$status"
