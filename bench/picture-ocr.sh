#!/usr/bin/env bash
# Reads one rendered A4 page at 300 dpi (Chinese and English lines) through
# `quillory picture` with the local engine, and through the tesseract command
# with one thread, in the same run: wall time, peak memory and whether the
# texts agree.
# Usage: bench/picture-ocr.sh
source "$(dirname "$0")/common.sh"
cmake --build "$build" -j2 --target drive_picture >/dev/null
page=$work/page.png
"$build/bench/drive_picture" page "$page"
# One recognised line per line, to compare with tesseract's lines.
printf '[picture]\nengine = local\nkeep_lines = true\n' >>"$QUILLORY_CONFIG"

best_of 3 "$build/app/quillory" picture "$page"
ours_s=$seconds ours_kib=$peak_kib
best_of 3 env OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng
tess_s=$seconds tess_kib=$peak_kib
cpu_of 3 "$build/app/quillory" picture "$page"
ours_cpu=$cpu
cpu_of 3 env OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng
tess_cpu=$cpu

"$build/app/quillory" picture "$page" >"$work/ours.txt"
OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng 2>/dev/null >"$work/tesseract.txt"
# tesseract's lines as we give them: no empty lines, no blanks between
# Chinese characters.
python3 - "$work/tesseract.txt" >"$work/tesseract-lines.txt" <<'PY'
import re, sys
cjk = "\u2e80-\u2fdf\u3000-\u303f\u3040-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef\U00020000-\U0003ffff"
gap = re.compile(f"(?<=[{cjk}]) +(?=[{cjk}])")
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    line = line.strip()
    if line:
        print(gap.sub("", line))
PY
if cmp -s "$work/ours.txt" "$work/tesseract-lines.txt"; then same=yes; else same=no; fi
lines=$(wc -l <"$work/ours.txt")

awk -v o="$ours_s" -v t="$tess_s" -v ok="$ours_kib" -v tk="$tess_kib" -v same="$same" -v n="$lines" \
    -v oc="$ours_cpu" -v tc="$tess_cpu" 'BEGIN {
  printf "page: A4, 300 dpi, %d lines recognised\n", n
  printf "quillory picture (local): %6.2f s wall  %6.2f s CPU  peak memory %6.1f MiB\n", o, oc, ok / 1024
  printf "tesseract, one thread:    %6.2f s wall  %6.2f s CPU  peak memory %6.1f MiB\n", t, tc, tk / 1024
  printf "time: %.2f x tesseract wall, %.2f x CPU (goal: at most 0.8 x wall); same text: %s\n", o / t, oc / tc, same
  printf "memory: %.1f MiB (goal: under 250 MiB)\n", ok / 1024
}'
[ "$same" = yes ] || diff "$work/ours.txt" "$work/tesseract-lines.txt" | head -20
