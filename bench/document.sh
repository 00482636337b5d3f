#!/usr/bin/env bash
# Documents through `quillory picture`, each against its usual tool in the same
# run: a PDF of text pages (default 50) against `pdftotext` (wall time, same
# text page by page); a PDF of scanned pages (default 10) read by Tesseract in
# the program against `pdftoppm -r 300` then one-threaded `tesseract` on each
# page (wall time, same text); the peak memory of reading a 500-page PDF.
# Usage: bench/document.sh [TEXT_PAGES] [SCANNED_PAGES]
source "$(dirname "$0")/common.sh"
text_pages=${1:-50}
scanned_pages=${2:-10}
cmake --build "$build" -j2 --target drive_document >/dev/null
drive=$build/bench/drive_document
quillory=$build/app/quillory
export QT_QPA_PLATFORM=offscreen

"$drive" write "$text_pages" "$work/text.pdf"
"$drive" write 500 "$work/long.pdf"
"$drive" scan "$scanned_pages" "$work/scan.pdf"
# One recognised line per line, to compare with tesseract's lines.
# Tesseract, to compare with the tesseract command's text.
printf '[picture]\nengine = tesseract\nkeep_lines = true\n' >>"$QUILLORY_CONFIG"

best_of 5 "$quillory" picture "$work/text.pdf"
ours_s=$seconds
best_of 5 pdftotext "$work/text.pdf" -
theirs_s=$seconds
best_of 1 "$quillory" picture "$work/long.pdf"
long_kib=$peak_kib
best_of 1 pdftotext "$work/long.pdf" -
long_theirs_kib=$peak_kib

"$quillory" picture "$work/text.pdf" >"$work/ours.txt"
pdftotext "$work/text.pdf" "$work/theirs.txt"
# pdftotext ends every page with a form feed and every line with a newline.
same=$(python3 - "$work/ours.txt" "$work/theirs.txt" <<'PY'
import sys
ours = open(sys.argv[1], encoding="utf-8").read()[:-1].split("\f")
theirs = open(sys.argv[2], encoding="utf-8").read().split("\f")[:-1]
print("yes" if [p.rstrip("\n") for p in ours] == [p.rstrip("\n") for p in theirs] else "no")
PY
)

# The scanned pages: rendered and recognised by the program, or rendered by
# pdftoppm and recognised page by page by the tesseract command.
tesseract_pages() {
  rm -f "$work"/page-*.png
  pdftoppm -r 300 -png "$work/scan.pdf" "$work/page"
  for page in "$work"/page-*.png; do
    OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng 2>/dev/null
    printf '\f'
  done
}
best_of 1 "$quillory" picture "$work/scan.pdf"
scan_ours_s=$seconds scan_ours_kib=$peak_kib
best_of 1 bash -c "$(declare -f tesseract_pages); work=$work; tesseract_pages"
scan_theirs_s=$seconds
"$quillory" picture "$work/scan.pdf" >"$work/scan-ours.txt"
tesseract_pages >"$work/scan-theirs.txt"
# tesseract's lines as the program gives them: no empty lines, no blanks
# between Chinese characters.
scan_same=$(python3 - "$work/scan-ours.txt" "$work/scan-theirs.txt" <<'PY'
import re, sys
cjk = "\u2e80-\u2fdf\u3000-\u303f\u3040-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef"
gap = re.compile(f"(?<=[{cjk}]) +(?=[{cjk}])")
def lines(page):
    return [gap.sub("", l.strip()) for l in page.split("\n") if l.strip()]
ours = open(sys.argv[1], encoding="utf-8").read()[:-1].split("\f")
theirs = open(sys.argv[2], encoding="utf-8").read().split("\f")[:-1]
print("yes" if [lines(p) for p in ours] == [lines(p) for p in theirs] else "no")
PY
)

echo "$text_pages-page text PDF: quillory ${ours_s}s, pdftotext ${theirs_s}s" \
  "(ratio $(awk "BEGIN{printf \"%.2f\", $ours_s / $theirs_s}"), goal <= 1.5); same text page by page: $same"
echo "$scanned_pages-page scanned PDF (local): quillory ${scan_ours_s}s" \
  "(peak $((scan_ours_kib / 1024)) MiB), pdftoppm -r 300 + tesseract ${scan_theirs_s}s" \
  "(ratio $(awk "BEGIN{printf \"%.2f\", $scan_ours_s / $scan_theirs_s}"), goal <= 1.0); same text: $scan_same"
echo "500-page text PDF: peak memory $((long_kib / 1024)) MiB (goal < 200 MiB;" \
  "pdftotext $((long_theirs_kib / 1024)) MiB)"
