#!/usr/bin/env bash
# Recognises a large picture through `quillory picture` against a loopback
# sink and compares it with `curl --data-urlencode image@FILE` of the same
# picture's Base64 text to the same sink.
# Usage: bench/picture.sh [MiB]   (default 20)
source "$(dirname "$0")/common.sh"
mib=${1:-20}
picture=$work/picture.png
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$picture"
base64 -w0 "$picture" >"$work/picture.b64"
: >"$work/empty.png"

best_of 3 "$build/app/quillory" picture "$work/empty.png"
idle_kib=$peak_kib
best_of 3 "$build/app/quillory" picture "$picture"
ours_s=$seconds ours_kib=$peak_kib
ocr_url="$sink_url/api/v1/ocr/general"
if curl -sS -o /dev/null --data-urlencode "image@$work/picture.b64" "$ocr_url" 2>"$work/curl.err"; then
  curl_way="--data-urlencode image@FILE"
  best_of 3 curl -sS -o /dev/null -H 'Accept: */*' --data-urlencode "image@$work/picture.b64" "$ocr_url"
else
  # curl 7.88 refuses to url-encode a file of more than about 24 MB ("out of
  # memory"); it then posts the same form body, encoded beforehand, which
  # spares it the encoding work.
  curl_way="--data-binary @FORM (encoded beforehand; --data-urlencode: $(head -n1 "$work/curl.err"))"
  { printf 'image='; sed -e 's/+/%2B/g; s#/#%2F#g; s/=/%3D/g' "$work/picture.b64"; } >"$work/form"
  best_of 3 curl -sS -o /dev/null -H 'Accept: */*' --data-binary "@$work/form" "$ocr_url"
fi
curl_s=$seconds curl_kib=$peak_kib

awk -v m="$mib" -v o="$ours_s" -v c="$curl_s" -v ok="$ours_kib" -v ik="$idle_kib" -v ck="$curl_kib" -v way="$curl_way" 'BEGIN {
  printf "picture: %d MiB\n", m
  printf "quillory picture: %6.2f s  peak memory %6.1f MiB (idle %5.1f MiB, %.1f MiB above idle = %.2f x the picture)\n",
    o, ok / 1024, ik / 1024, (ok - ik) / 1024, (ok - ik) / 1024 / m
  printf "curl %s:\n                  %6.2f s  peak memory %6.1f MiB\n", way, c, ck / 1024
  printf "time: %.2f x curl (goal: within 1.5 x); memory goal: under 4 x the picture above idle\n", o / c
}'
