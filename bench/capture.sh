#!/usr/bin/env bash
# Reads a 1200x400 text region (Chinese and English lines) of a 1920x1080 Xvfb
# screen through `quillory capture --region` with the local engine (or the one
# QUILLORY_BENCH_ENGINE names: tesseract, ppocr), and through
# `import -window root -crop ... png:- | tesseract - - -l chi_sim+eng` with one
# thread, taking turns in the same run: median wall time and whether the texts
# agree. The goal is at most 1.0x.
# Usage: bench/capture.sh [RUNS]   (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
runs=${1:-10}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target quillory quillory_backend >/dev/null

QUILLORY_TEST_SCREEN=1920x1080 "$root/scripts/test-capture-session.sh" bash ${QUILLORY_BENCH_TRACE:+-x} -c '
  set -euo pipefail
  runs=$1 quillory=$2 engine=$3
  work=$TMPDIR
  font=$(fc-match -f "%{file}" "Noto Sans CJK SC:style=Regular")
  # The screen: white, with the text block at 300,200.
  convert -size 1200x400 xc:white -font "$font" -pointsize 40 -fill black \
    -annotate +40+80 "截图识别：把屏幕上的文字变成文本" \
    -annotate +40+170 "Quillory reads a region of the screen." \
    -annotate +40+260 "窗口、对话框和视频里的文字 2026-12-13" \
    -annotate +40+350 "The quick brown fox jumps over 13 lazy dogs." "$work/block.png"
  convert -size 1920x1080 xc:white "$work/block.png" -geometry +300+200 -composite "$work/screen.png"
  # display paints the root window and then reports 1 all the same.
  display -window root "$work/screen.png" || true
  printf "[picture]\nengine = %s\nkeep_lines = true\n" "$engine" >"$work/quillory.ini"
  export QUILLORY_CONFIG=$work/quillory.ini
  ours() { "$quillory" capture --region 300,200,1200,400; }
  theirs() { import -window root -crop 1200x400+300+200 png:- | OMP_THREAD_LIMIT=1 tesseract - - -l chi_sim+eng 2>/dev/null; }
  wall() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v s="$start" -v e="$end" "BEGIN { print e - s }"; }
  # One unmeasured round each warms the caches.
  ours >"$work/ours.txt"
  theirs >"$work/theirs.txt"
  for ((i = 0; i < runs; i++)); do
    wall ours >>"$work/ours.times"
    wall theirs >>"$work/theirs.times"
  done
  median() { sort -n | awk "{ v[NR] = \$1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }"; }
  o=$(median <"$work/ours.times") t=$(median <"$work/theirs.times")
  # The texts as lines without blanks (we join Chinese characters tesseract spaces).
  # Full-width colons folded: the text drawn has one, tesseract reads a half-width one.
  squeeze() { tr -d " \t" <"$1" | sed "s/：/:/g" | grep -v "^$" || true; }
  if [ "$(squeeze "$work/ours.txt")" = "$(squeeze "$work/theirs.txt")" ]; then same=yes; else same=no; fi
  awk -v o="$o" -v t="$t" -v runs="$runs" -v same="$same" -v engine="$engine" "BEGIN {
    printf \"capture --region 1200x400 (%s engine): %.3f s (median of %d)\n\", engine, o, runs
    printf \"import | tesseract, one thread:          %.3f s\n\", t
    printf \"ratio %.2f x (goal: at most 1.0 x); same text: %s\n\", o / t, same
  }"
  [ "$same" = yes ] || diff <(squeeze "$work/ours.txt") <(squeeze "$work/theirs.txt") | head -20
' bash "$runs" "$build/app/quillory" "${QUILLORY_BENCH_ENGINE:-local}"
