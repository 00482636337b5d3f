#!/usr/bin/env bash
# Uploads a large recording through `quillory speech` to a loopback sink and
# compares the throughput with `curl --data-binary @file` to the same sink.
# Usage: bench/upload.sh [MB]   (default 1000: 10^9 bytes; curl 7.88 cannot
# load a file of 1 GiB or more for --data-binary)
source "$(dirname "$0")/common.sh"
# The whole file in one upload: throughput, not cutting, is measured here.
printf '[speech]\nmax_piece_seconds = 0\n' >>"$work/quillory.ini"
mb=${1:-1000}
recording=$work/recording.pcm
head -c "$((mb * 1000 * 1000))" /dev/urandom >"$recording"
bytes=$(stat -c %s "$recording")

best_of 3 "$build/app/quillory" speech "$recording"
ours_s=$seconds ours_kib=$peak_kib
best_of 3 curl -sS -o /dev/null -H 'Content-Type: audio/pcm; rate=8000' \
  --data-binary "@$recording" "$sink_url/server_api?cuid=8913773&token=bench-token"
curl_s=$seconds curl_kib=$peak_kib

awk -v b="$bytes" -v o="$ours_s" -v c="$curl_s" -v ok="$ours_kib" -v ck="$curl_kib" 'BEGIN {
  printf "recording: %d bytes (%.0f MiB)\n", b, b / 1048576
  printf "quillory speech: %6.2f s  %8.1f MiB/s  peak memory %6.1f MiB\n", o, b / 1048576 / o, ok / 1024
  printf "curl:            %6.2f s  %8.1f MiB/s  peak memory %6.1f MiB\n", c, b / 1048576 / c, ck / 1024
  printf "throughput: %.0f%% of curl (goal: at least 90%%); peak memory goal: under 64 MiB\n", 100 * c / o
}'
# Every upload, ours and curl's, must have arrived whole.
echo "uploads that arrived whole at the sink: $(grep -c "($bytes body bytes)" "$work/sink.log") of 6"
