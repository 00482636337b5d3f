#!/usr/bin/env bash
# Start-up of the window against a bare Qt window (QMainWindow, QPlainTextEdit,
# status bar), both launched the same way under Xvfb, taking turns: time from
# launch to the first paint of the main window, and peak memory; medians. A
# third line shows the bare window loading the libraries the recognitions link
# (the program loads them only with its module, on first use), which tells
# what those libraries would cost from what the window costs.
# Usage: bench/startup.sh [RUNS]   (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
runs=${1:-10}
work=$(mktemp -d)

# An existing build (QUILLORY_BENCH_BUILD) is used as it is configured.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target quillory bench_bare_window bench_bare_window_linked \
  bench_launch_timer >/dev/null

display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
for ((i = 0; i < 100; i++)); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done
# The user's own settings stay out of it.
: >"$work/quillory.ini"
export QUILLORY_CONFIG=$work/quillory.ini

launch=$build/bench/bench_launch_timer
# One unmeasured launch each warms the disk cache and the font cache.
"$launch" "$build/bench/bench_bare_window" >/dev/null
"$launch" "$build/bench/bench_bare_window_linked" >/dev/null
"$launch" "$build/app/quillory" >/dev/null
for ((i = 0; i < runs; i++)); do
  "$launch" "$build/bench/bench_bare_window" >>"$work/bare"
  "$launch" "$build/bench/bench_bare_window_linked" >>"$work/linked"
  "$launch" "$build/app/quillory" >>"$work/quillory"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bare_ms=$(cut -d' ' -f1 "$work/bare" | median)
bare_kib=$(cut -d' ' -f2 "$work/bare" | median)
linked_ms=$(cut -d' ' -f1 "$work/linked" | median)
linked_kib=$(cut -d' ' -f2 "$work/linked" | median)
ours_ms=$(cut -d' ' -f1 "$work/quillory" | median)
ours_kib=$(cut -d' ' -f2 "$work/quillory" | median)
echo "launch to first paint, median of $runs, under Xvfb:"
awk -v bm="$bare_ms" -v bk="$bare_kib" -v lm="$linked_ms" -v lk="$linked_kib" \
  -v om="$ours_ms" -v ok="$ours_kib" 'BEGIN {
  printf "  bare window                 %7.1f ms  %6.1f MiB\n", bm, bk / 1024
  printf "  bare window, program libs   %7.1f ms  %6.1f MiB  (%.2fx, %.2fx)\n", lm, lk / 1024, lm / bm, lk / bk
  printf "  quillory                    %7.1f ms  %6.1f MiB\n", om, ok / 1024
  printf "  ratio                       %7.2fx    %6.2fx   (goal: at most 1.30x each)\n", om / bm, ok / bk
}'
