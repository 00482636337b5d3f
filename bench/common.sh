# Shared by the end-to-end benchmark scripts: builds the program and the
# services' stand-in, and measures commands with GNU time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
work=$(mktemp -d)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target quillory bench_sink >/dev/null

# The stand-in serves until its standard input closes.
coproc SINK { "$build/bench/bench_sink" 2>"$work/sink.log"; }
read -r sink_url <&"${SINK[0]}"
cleanup() { exec {SINK[1]}>&- 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cat >"$work/quillory.ini" <<INI
[endpoints]
speech_token = $sink_url
speech = $sink_url
ocr = $sink_url
INI
export QUILLORY_CONFIG=$work/quillory.ini
export QUILLORY_SPEECH_API_KEY=bench QUILLORY_SPEECH_SECRET_KEY=bench
export QUILLORY_CLOUD_ACCESS_KEY=bench QUILLORY_CLOUD_SECRET_KEY=bench

source "$root/bench/timing.sh"
