#!/usr/bin/env bash
# Builds fuzz_ocrtext with clang and the sanitizers and runs it.
# Usage: scripts/fuzz.sh [SECONDS]   (default 600)
set -euo pipefail

seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORY_FUZZ=ON -DQUILLORY_SANITIZE=ON -DQUILLORY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_ocrtext

corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"

# Seed replies, written only once so the corpus grows across runs.
seed() { [ -e "$corpus/seed-$1" ] || printf '%s' "$2" >"$corpus/seed-$1"; }
seed ocr '{"log_id":1783204965723140285,"words_result_num":2,"words_result":[{"words":"Quillory 0.1"},{"words":"\u5317\u4eac"}]}'
seed ocr-pretty $'{\n  "words_result": [\n    { "words" : "A" },\n    { "words":\t"B \\"quoted\\"" }\n  ]\n}'
seed ocr-values '{"words":-1.5e+3,"keywords":true,"words":null,"words":{"words":["x"]},"text":"in other words"}'
seed ocr-empty '{"log_id":1,"words_result_num":0,"words_result":[]}'
seed escapes '{"words":"a\\b\/c\nd\\u12G4\ud83d\ude00\u"}'
seed speech '{"corpus_no":"6433214037620997779","err_msg":"success.","err_no":0,"result":["\u5317\u4eac\u6b22\u8fce\u4f60"],"sn":"371191073711497849365"}'
seed error '{"error_code":110,"error_msg":"Access token invalid or no longer valid"}'
seed unterminated '{"words":"abc\"'

log=$build/fuzz.log
status=0
(cd "$artifacts" && ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_ocrtext" \
  -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -dict="$root/tests/fuzz/ocrtext.dict" -artifact_prefix="$artifacts/" \
  "$corpus") >"$log" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
findings=$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
  -o -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort)
echo "executions: ${executions:-unknown} in ${seconds}s (log: $log)"
echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
if [ -n "$findings" ]; then
  echo "findings:"
  echo "$findings"
else
  echo "findings: none"
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz_ocrtext exited with $status; last lines of the log:"
  tail -40 "$log"
fi
exit "$status"
