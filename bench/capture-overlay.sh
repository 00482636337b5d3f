#!/usr/bin/env bash
# Key press to the capture overlay on screen, on a 1920x1080 Xvfb screen with
# openbox: F4 (sent through XTest) to the overlay's first frame, median of RUNS
# (default 20). The goal is under 150 ms.
# Usage: bench/capture-overlay.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
runs=${1:-20}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target bench_capture_overlay >/dev/null

QUILLORY_TEST_SCREEN=1920x1080 "$root/scripts/test-capture-session.sh" bash -c '
  set -euo pipefail
  runs=$1
  coproc DRIVER { "$2" 2>/dev/null; }
  times=()
  # One unmeasured round warms the caches.
  for ((i = 0; i <= runs; i++)); do
    line=
    until [ "$line" = ready ]; do
      read -r -t 20 line <&"${DRIVER[0]}" || { echo "no answer from the driver" >&2; exit 1; }
    done
    # The window manager gives the window the focus a moment after it shows.
    for ((wait = 0; wait < 100; wait++)); do
      [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = bench_capture_overlay ] && break
      sleep 0.02
    done
    xdotool key F4
    read -r -t 20 word ms <&"${DRIVER[0]}" || { echo "no overlay within 20 s" >&2; exit 1; }
    [ "$i" -gt 0 ] && times+=("$ms")
  done
  kill "$DRIVER_PID" 2>/dev/null || true
  printf "%s\n" "${times[@]}" | sort -n | awk -v runs="$runs" "{ v[NR] = \$1 } END {
    median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf \"key press to overlay on screen, 1920x1080, median of %d: %.1f ms (min %.1f, max %.1f; goal: under 150 ms)\n\", runs, median, v[1], v[NR]
  }"
' bash "$runs" "$build/bench/bench_capture_overlay"
