#!/usr/bin/env bash
# The PP-OCR engine against tesseract (chi_sim+eng, one thread), in one run:
#  - character error rate on an evaluation set made here (screenshots at
#    12-16 px, A4 pages at 300 dpi, photo-like pictures, coloured backgrounds,
#    mixed Chinese, English and digits), whitespace ignored;
#  - the same on a prose set made here (ten everyday sentences in three fonts
#    at 22 and 34 px, and grey on light grey);
#  - the A4 page of bench/picture-ocr.sh: wall time and peak memory of a whole
#    run (models loaded) beside tesseract's;
#  - a 1200 x 400 screenshot region: the time of the recognition alone.
# Usage: bench/ppocr-eval.sh [THREADS]   (default: OpenCV's own, every core)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
threads=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/fetch-models.sh"
# An existing build keeps its configuration; a new one is a release build.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target drive_ppocr drive_picture >/dev/null
drive=("$build/bench/drive_ppocr" read ${threads:+--threads "$threads"})

source "$root/bench/timing.sh"
# The tools' own chatter (tesseract's resolution guess) stays out of the way.
measure_stderr=/dev/null

# A set of pictures, both engines' texts and the error rates: the evaluation
# set, then the prose set (everyday sentences, the tops of characters telling
# them apart). Each set's pictures are made here.
evaluate() {
  local set=$1 dir=$work/$1
  mkdir -p "$dir/ppocr" "$dir/tesseract"
  mapfile -t pictures < <(QT_QPA_PLATFORM=offscreen "$build/bench/drive_ppocr" "$set" "$dir/set" 2>/dev/null)
  "${drive[@]}" "$dir/ppocr" "${pictures[@]}" >"$dir/ppocr-times.txt"
  : >"$dir/tesseract-times.txt"
  for picture in "${pictures[@]}"; do
    name=$(basename "${picture%.*}")
    measure env OMP_THREAD_LIMIT=1 tesseract "$picture" "$dir/tesseract/$name" -l chi_sim+eng
    echo "$name $seconds" >>"$dir/tesseract-times.txt"
  done
  echo "== $set"
  python3 - "$dir" <<'PY'
import os, sys, unicodedata
work = sys.argv[1]

def chars(path, fold=False):
    text = open(path, encoding="utf-8").read()
    if fold:
        text = unicodedata.normalize("NFKC", text)
    return [c for c in text if not c.isspace()]

def distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (x != y))
    return row[-1]

def times(name):
    return {line.split()[0]: float(line.split()[1]) for line in open(os.path.join(work, name))}

ours, theirs = times("ppocr-times.txt"), times("tesseract-times.txt")
totals = {"ppocr": [0, 0, 0], "tesseract": [0, 0, 0]}  # edits, NFKC edits, empty pictures
reference_chars = 0
print(f"{'picture':<22} {'chars':>5}  {'PP-OCR CER':>10} {'s':>6}  {'tesseract CER':>13} {'s':>6}")
for name in sorted(ours):
    reference = os.path.join(work, "set", name + ".txt")
    ref, ref_folded = chars(reference), chars(reference, True)
    reference_chars += len(ref)
    row = []
    for engine in ("ppocr", "tesseract"):
        out = os.path.join(work, engine, name + ".txt")
        got = chars(out)
        edits = distance(got, ref)
        totals[engine][0] += edits
        totals[engine][1] += distance(chars(out, True), ref_folded)
        totals[engine][2] += not got
        row.append(f"{edits / len(ref):10.3f}" + (" EMPTY" if not got else ""))
    print(f"{name:<22} {len(ref):5d}  {row[0]} {ours[name]:6.2f}  {row[1]:>13} {theirs[name]:6.2f}")
for engine, label in (("ppocr", "PP-OCR"), ("tesseract", "tesseract (chi_sim+eng, one thread)")):
    edits, folded, empty = totals[engine]
    print(f"{label}: CER {100 * edits / reference_chars:.2f} % "
          f"({100 * folded / reference_chars:.2f} % with full-width forms folded), "
          f"{empty} of {len(ours)} pictures empty")
print(f"goal: PP-OCR under 1 % and no picture empty; {reference_chars} reference characters")
PY
  # Where PP-OCR's text differs from the reference other than in blanks.
  for picture in "${pictures[@]}"; do
    name=$(basename "${picture%.*}")
    if ! diff -qw "$dir/ppocr/$name.txt" "$dir/set/$name.txt" >/dev/null; then
      echo "-- $name: PP-OCR's text against the reference"
      diff -w "$dir/ppocr/$name.txt" "$dir/set/$name.txt" | head -8 || true
    fi
  done
}
evaluate evalset
evaluate prose

# The A4 page: whole runs, each loading the models or the languages.
page=$work/page.png
QT_QPA_PLATFORM=offscreen "$build/bench/drive_picture" page "$page" 2>/dev/null
mkdir -p "$work/page"
best_of 3 "${drive[@]}" "$work/page" "$page"
ours_s=$seconds ours_kib=$peak_kib
best_of 3 env OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng
tess_s=$seconds tess_kib=$peak_kib
cpu_of 3 "${drive[@]}" "$work/page" "$page"
ours_cpu=$cpu
cpu_of 3 env OMP_THREAD_LIMIT=1 tesseract "$page" - -l chi_sim+eng
tess_cpu=$cpu
lines=$(grep -c . "$work/page/page.txt")
awk -v o="$ours_s" -v t="$tess_s" -v ok="$ours_kib" -v tk="$tess_kib" -v n="$lines" \
    -v oc="$ours_cpu" -v tc="$tess_cpu" 'BEGIN {
  printf "A4 page, 300 dpi (%d lines read):\n", n
  printf "  PP-OCR:                 %6.2f s wall  %6.2f s CPU  peak memory %6.1f MiB\n", o, oc, ok / 1024
  printf "  tesseract, one thread:  %6.2f s wall  %6.2f s CPU  peak memory %6.1f MiB\n", t, tc, tk / 1024
  printf "  %.2f x tesseract wall (goal: at most 0.8 x), %.2f x CPU; memory goal: under 250 MiB\n", o / t, oc / tc
}'

# The screenshot region, read five times with the models loaded.
region=$(ls "$work"/evalset/set/ui_region*.png)
"${drive[@]}" "$work/page" "$region" "$region" "$region" "$region" "$region" |
  sort -k2 -n | awk 'NR == 1 { printf "1200 x 400 screenshot region: %.2f s (best of 5; goal: under 1 s)\n", $2 }'
