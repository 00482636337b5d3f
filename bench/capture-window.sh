#!/usr/bin/env bash
# The window's 截图识别 as a person uses it, on a 1920x1080 Xvfb screen with
# openbox and default settings: F4, a second for the person to find the text,
# a drag over a 1200x400 region of four lines (xdotool), then the time from
# the mouse's release until the text is on the clipboard. The first capture
# after the window starts is told apart from the median of the next RUNS
# (default 5). Goals: median at most 0.5 s, first at most 0.8 s.
# Usage: bench/capture-window.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
runs=${1:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target quillory quillory_backend bench_clipboard_watch >/dev/null

QUILLORY_TEST_SCREEN=1920x1080 "$root/scripts/test-capture-session.sh" bash ${QUILLORY_BENCH_TRACE:+-x} -c '
  set -euo pipefail
  runs=$1 quillory=$2 watch=$3
  work=$TMPDIR
  font=$(fc-match -f "%{file}" "Noto Sans CJK SC:style=Regular")
  convert -size 1200x400 xc:white -font "$font" -pointsize 40 -fill black \
    -annotate +40+80 "截图识别：把屏幕上的文字变成文本" \
    -annotate +40+170 "Quillory reads a region of the screen." \
    -annotate +40+260 "窗口、对话框和视频里的文字 2026-12-13" \
    -annotate +40+350 "The quick brown fox jumps over 13 lazy dogs." "$work/block.png"
  convert -size 1920x1080 xc:white "$work/block.png" -geometry +300+200 -composite "$work/screen.png"
  display -window root "$work/screen.png" || true
  : >"$work/quillory.ini"
  export QUILLORY_CONFIG=$work/quillory.ini
  coproc WATCH { "$watch" 2>/dev/null; }
  read -r -t 20 line <&"${WATCH[0]}" && [ "$line" = ready ] || { echo "no clipboard watcher" >&2; exit 1; }
  "$quillory" >/dev/null 2>&1 &
  app=$!
  trap "kill $app $WATCH_PID 2>/dev/null || true" EXIT
  window=$(xdotool search --sync --onlyvisible --name "^Quillory\$" | head -n 1)
  # The window stands at the screen'"'"'s right, out of the region.
  xdotool windowmove --sync "$window" 1500 700
  times=()
  for ((i = 0; i <= runs; i++)); do
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    sleep 0.5
    xdotool key F4
    sleep 1 # the overlay shows; the person finds the text
    xdotool mousemove 300 200 mousedown 1 mousemove 800 400 mousemove 1500 600
    release=$(date +%s.%N)
    xdotool mouseup 1
    read -r -t 30 copied length <&"${WATCH[0]}" || { echo "no text on the clipboard within 30 s" >&2; exit 1; }
    times+=("$(awk -v a="$release" -v b="$copied" "BEGIN { print b - a }")")
    sleep 0.5
  done
  first=${times[0]}
  printf "%s\n" "${times[@]:1}" | sort -n | awk -v runs="$runs" -v first="$first" "{ v[NR] = \$1 } END {
    median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf \"release to clipboard, 1200x400 region: first after start %.3f s (goal: at most 0.8 s); median of %d more %.3f s (min %.3f, max %.3f; goal: at most 0.5 s)\n\", first, runs, median, v[1], v[NR]
  }"
' bash "$runs" "$build/app/quillory" "$build/bench/bench_clipboard_watch"
