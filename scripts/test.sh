#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build-test}
bash "$root/scripts/install-deps.sh"
QUILLORY_BUILD_DIR=$build bash "$root/scripts/build.sh" -DQUILLORY_BUILD_TESTS=ON -DQUILLORY_BUILD_BENCH=ON
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300
