#!/usr/bin/env bash
# Reads N rendered pages (default 20; A4, 300 dpi, Chinese and English) with
# the local engine twice: in one batch (`quillory picture --engine local P1 P2
# ...`, spread over the cores) and one after another (one command a page, as
# a script would), and compares the throughput. The texts must agree.
# Usage: bench/batch.sh [PAGES]
source "$(dirname "$0")/common.sh"
pages=${1:-20}
cmake --build "$build" -j2 --target drive_picture >/dev/null
"$build/bench/drive_picture" page "$work/page.png"
files=()
for ((i = 1; i <= pages; i++)); do
  cp "$work/page.png" "$work/page-$i.png"
  files+=("$work/page-$i.png")
done
quillory=$build/app/quillory

measure "$quillory" picture --engine local -o "$work/batch" "${files[@]}"
batch_s=$seconds batch_kib=$peak_kib
start=$(date +%s.%N)
mkdir -p "$work/single"
for f in "${files[@]}"; do
  "$quillory" picture --engine local "$f" >"$work/single/$(basename "${f%.png}").txt"
done
single_s=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
if diff -rq "$work/batch" "$work/single" >/dev/null; then same=yes; else same=no; fi

awk -v n="$pages" -v b="$batch_s" -v s="$single_s" -v bk="$batch_kib" -v same="$same" \
    -v cores="$(nproc)" 'BEGIN {
  printf "%d pages, %d cores\n", n, cores
  printf "one batch:          %7.2f s  (%.2f pages/s, peak memory %.1f MiB)\n", b, n / b, bk / 1024
  printf "one after another:  %7.2f s  (%.2f pages/s)\n", s, n / s
  printf "throughput: %.2f x (goal: at least 1.7 x on 2 cores); same texts: %s\n", s / b, same
}'
