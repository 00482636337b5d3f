#!/usr/bin/env bash
# The layout evaluation, run by hand: pages drawn with Qt and the Debian fonts
# (columns, wrapped Chinese, English and mixed paragraphs, a title over
# columns, lists, code, ruled and unruled tables, vertical Chinese, a page
# mixing them) read by `quillory picture` under [picture] layout = auto with
# each engine, scored against the text each page should give:
#   - character error rate with all whitespace removed, beside the rate on the
#     same text set in one column (reading order: no higher);
#   - paragraph breaks, precision and recall (goal: 98% or more);
#   - blanks between two CJK characters, and blanks missing between English
#     words (goal: none);
#   - table cells read exactly (goal: all);
# then what the layout analysis adds to reading an A4 page with PP-OCR
# (goal: under 5%).
# Usage: bench/layout-eval.sh [ENGINE...]   (default: ppocr tesseract)
# The pages, outputs and scores stay in $build/layout-eval.
source "$(dirname "$0")/common.sh"
cmake --build "$build" -j2 --target bench_layout_pages bench_layout drive_picture >/dev/null
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=(ppocr tesseract)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

results=$build/layout-eval
rm -rf "$results/pages"
mkdir -p "$results/pages"
mapfile -t names < <("$build/bench/bench_layout_pages" "$results/pages" 2>/dev/null)
printf '[picture]\nlayout = auto\n' >>"$QUILLORY_CONFIG"

for engine in "${engines[@]}"; do
  out=$results/$engine
  rm -rf "$out"
  mkdir -p "$out"
  for name in "${names[@]}"; do
    for picture in "$name" "$name.column"; do
      if ! "$build/app/quillory" --engine "$engine" picture "$results/pages/$picture.png" \
        >"$out/$picture.txt" 2>"$out/$picture.err"; then
        echo "$engine could not read $picture: $(head -c 300 "$out/$picture.err")" >&2
      fi
    done
  done
  python3 "$root/bench/layout_score.py" "$results/pages" "$out" "$engine" "${names[@]}" |
    tee "$out/score.txt"
done

# The analysis on bench_layout's A4 page (two columns under a title and a
# ruled table, its picture scanned for rules), beside reading an A4 page.
"$build/bench/bench_layout" --benchmark_filter='BM_LayoutA4Page$' --benchmark_min_time=1 \
  --benchmark_format=csv 2>/dev/null >"$work/layout.csv"
layout_ms=$(awk -F, '/^"?BM_LayoutA4Page"?,/ {
  gsub(/"/, "", $5); print $3 * ($5 == "ns" ? 1e-6 : $5 == "us" ? 1e-3 : $5 == "s" ? 1e3 : 1) }' \
  "$work/layout.csv")
page=$work/a4.png
"$build/bench/drive_picture" page "$page" 2>/dev/null
best_of 3 "$build/app/quillory" --engine ppocr picture "$page"
read_s=$seconds
cpu_of 3 "$build/app/quillory" --engine ppocr picture "$page"
read_cpu=$cpu
awk -v ms="$layout_ms" -v s="$read_s" -v c="$read_cpu" 'BEGIN {
  printf "\nlayout analysis of an A4 page (bench_layout, picture scanned for rules): %.1f ms\n", ms
  printf "reading an A4 page with PP-OCR (quillory picture, layout = auto): %.2f s wall, %.2f s CPU\n", s, c
  share = ms / 1000 / s * 100
  printf "the analysis adds %.2f%% of the wall time, %.2f%% of the CPU time (goal: under 5%%) -- %s\n",
    share, ms / 1000 / c * 100, share < 5 ? "met" : "NOT met"
}'
echo "(figures from one run; on a shared machine the wall times vary)"
