#!/usr/bin/env bash
# Decoding and cutting recordings through `quillory speech` against loopback
# stand-ins for the services:
#  1. a 1-hour MP3 (44.1 kHz stereo, 128 kbit/s, speech-like bursts with
#     pauses) to a stand-in that answers at once: CPU time beside that of
#     `ffmpeg -threads 1` decoding the same file to 16 kHz mono, and peak memory;
#  2. its first 10 minutes to a stand-in that takes 1 s per piece, parallel = 2:
#     wall time.
# Usage: bench/speech.sh [MINUTES]   (default 60)
source "$(dirname "$0")/common.sh"
minutes=${1:-60}
cmake --build "$build" -j2 --target bench_sink >/dev/null

# Speech-like: a wavering tone for 6 s, a pause of 1 s, over and over.
voice="0.3*sin(2*PI*(220+60*sin(2*PI*3*t))*t)*lt(mod(t,7),6)"
long=$work/long.mp3
short=$work/short.mp3
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "aevalsrc='$voice|0.8*$voice':s=44100:d=$((minutes * 60))" \
  -c:a libmp3lame -b:a 128k -y "$long"
ffmpeg -hide_banner -loglevel error -nostdin -i "$long" -t 600 -c copy -y "$short"

# cpu CMD...: sets cpu (user + system seconds), seconds and peak_kib.
cpu() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  read -r seconds user system peak_kib <"$work/time"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

best_cpu() {
  local runs=$1 best= best_kib= best_s=
  shift
  for ((i = 0; i < runs; i++)); do
    cpu "$@"
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then
      best=$cpu best_kib=$peak_kib best_s=$seconds
    fi
  done
  cpu=$best peak_kib=$best_kib seconds=$best_s
}

best_cpu 3 "$build/app/quillory" speech "$long"
ours_cpu=$cpu ours_kib=$peak_kib ours_s=$seconds
pieces=$(grep -c "POST /server_api" "$work/sink.log")
best_cpu 3 ffmpeg -hide_banner -nostdin -threads 1 -i "$long" -ar 16000 -ac 1 -f s16le -y /dev/null
ffmpeg_cpu=$cpu ffmpeg_kib=$peak_kib

# A stand-in that takes 1 s for each piece; it serves while slow_in is open.
mkfifo "$work/slow.in"
"$build/bench/bench_sink" 1000 <"$work/slow.in" >"$work/slow.url" 2>"$work/slow.log" &
slow_pid=$!
exec {slow_in}>"$work/slow.in"
trap 'exec {slow_in}>&- 2>/dev/null || true; kill "$slow_pid" 2>/dev/null || true; cleanup' EXIT
for ((i = 0; i < 100; i++)); do [ -s "$work/slow.url" ] && break || sleep 0.1; done
read -r slow_url <"$work/slow.url"
sed "s|$sink_url|$slow_url|g" "$work/quillory.ini" >"$work/slow.ini"
printf '[speech]\nparallel = 2\n' >>"$work/slow.ini"
QUILLORY_CONFIG=$work/slow.ini cpu "$build/app/quillory" speech "$short"
slow_s=$seconds
slow_pieces=$(grep -c "POST /server_api" "$work/slow.log")
exec {slow_in}>&-
wait "$slow_pid"

awk -v m="$minutes" -v oc="$ours_cpu" -v os="$ours_s" -v ok="$ours_kib" -v fc="$ffmpeg_cpu" \
  -v fk="$ffmpeg_kib" -v p="$pieces" -v ss="$slow_s" -v sp="$slow_pieces" 'BEGIN {
  printf "%d-minute MP3, 3 runs each (best):\n", m
  printf "quillory speech: %6.2f s CPU (%.2f s wall)  peak memory %6.1f MiB  (%d pieces over 3 runs)\n", oc, os, ok / 1024, p
  printf "ffmpeg -threads 1 to 16 kHz mono: %6.2f s CPU  peak memory %6.1f MiB\n", fc, fk / 1024
  printf "CPU: %.2fx ffmpeg (goal: at most 1.2x); peak memory goal: under 64 MiB\n", oc / fc
  printf "10 minutes, 1 s per piece, parallel 2: %.2f s for %d pieces (goal: under 6.5 s)\n", ss, sp
}'
