#!/usr/bin/env bash
# Reads a PDF of text pages (default 50) as the command line does and with
# `pdftotext`, in the same run: wall time and whether the texts agree page by
# page; then the peak memory of reading a 500-page PDF.
# Usage: bench/document.sh [PAGES]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
pages=${1:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target drive_document >/dev/null
drive=$build/bench/drive_document
export QT_QPA_PLATFORM=offscreen

"$drive" write "$pages" "$work/text.pdf"
"$drive" write 500 "$work/long.pdf"

# best_of N CMD...: the least wall time of N runs (seconds), and the peak
# resident memory (KiB) of that run.
best_of() {
  local runs=$1 best= kib=
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    read -r s k <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s kib=$k; fi
  done
  seconds=$best peak_kib=$kib
}

best_of 5 "$drive" read "$work/text.pdf"
ours_s=$seconds
best_of 5 pdftotext "$work/text.pdf" -
theirs_s=$seconds
best_of 1 "$drive" read "$work/long.pdf"
long_kib=$peak_kib
best_of 1 pdftotext "$work/long.pdf" -
long_theirs_kib=$peak_kib

"$drive" read "$work/text.pdf" >"$work/ours.txt" 2>/dev/null
pdftotext "$work/text.pdf" "$work/theirs.txt"
# pdftotext ends every page with a form feed and every line with a newline.
same=$(python3 - "$work/ours.txt" "$work/theirs.txt" <<'PY'
import sys
ours = open(sys.argv[1], encoding="utf-8").read().split("\f")
theirs = open(sys.argv[2], encoding="utf-8").read().split("\f")[:-1]
print("yes" if [p.rstrip("\n") for p in ours] == [p.rstrip("\n") for p in theirs] else "no")
PY
)

echo "$pages-page text PDF: quillory ${ours_s}s, pdftotext ${theirs_s}s" \
  "(ratio $(awk "BEGIN{printf \"%.2f\", $ours_s / $theirs_s}"), goal <= 1.5); same text page by page: $same"
echo "500-page text PDF: peak memory $((long_kib / 1024)) MiB (goal < 200 MiB;" \
  "pdftotext $((long_theirs_kib / 1024)) MiB)"
