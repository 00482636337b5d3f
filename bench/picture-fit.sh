#!/usr/bin/env bash
# Brings a 24-megapixel photo (6000 x 4000 JPEG) within the cloud's limits
# (sides up to 4096 px, JPEG at quality 90 when PNG does not fit) and does the
# same scale and encoding with ImageMagick's convert: time and peak memory.
# Usage: bench/picture-fit.sh
source "$(dirname "$0")/common.sh"
cmake --build "$build" -j2 --target drive_picture >/dev/null
photo=$work/photo.jpg
"$build/bench/drive_picture" photo "$photo"
decoded_mib=$((6000 * 4000 * 4 / 1024 / 1024)) # 32 bits a pixel, as decoded

best_of 3 "$build/bench/drive_picture" fit "$photo" "$work/ours.jpg"
ours_s=$seconds ours_kib=$peak_kib
best_of 3 convert "$photo" -resize 4096x4096 -quality 90 "$work/convert.jpg"
conv_s=$seconds conv_kib=$peak_kib
ours_out=$(identify -format '%m %w x %h, %b' "$work/ours.jpg")
conv_out=$(identify -format '%m %w x %h, %b' "$work/convert.jpg")

awk -v o="$ours_s" -v c="$conv_s" -v ok="$ours_kib" -v ck="$conv_kib" -v d="$decoded_mib" \
    -v oo="$ours_out" -v co="$conv_out" 'BEGIN {
  printf "photo: 6000 x 4000 JPEG, %d MiB decoded\n", d
  printf "quillory fit:  %6.2f s  peak memory %6.1f MiB (%.2f x decoded)  -> %s\n", o, ok / 1024, ok / 1024 / d, oo
  printf "convert:       %6.2f s  peak memory %6.1f MiB (%.2f x decoded)  -> %s\n", c, ck / 1024, ck / 1024 / d, co
  printf "time: %.2f x convert (goal: under 1); memory goal: under 3 x the decoded picture\n", o / c
}'
