#!/usr/bin/env bash
# Dictation against a loopback speech service: the time from the end of a
# spoken phrase to its text (median of PHRASES, default 20) and the CPU while
# listening to a quiet room, beside a sound server of its own; then the peak
# memory for MINUTES (default 60) of sound read as fast as it is taken, against
# a service that takes 2 s a phrase.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLORY_BENCH_BUILD:-$root/build-bench}
phrases=${1:-20}
minutes=${2:-60}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target bench_dictation >/dev/null
bench=$build/bench/bench_dictation

"$root/scripts/test-pulse-session.sh" "$bench" latency "$phrases"
"$root/scripts/test-pulse-session.sh" "$bench" silence 30
"$bench" memory "$minutes" 2000
