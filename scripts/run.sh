#!/usr/bin/env bash
# Installs what is missing, builds, and runs Quillory with the given arguments
# (none: the window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
QUILLORY_BUILD_DIR=${QUILLORY_BUILD_DIR:-$root/build} bash "$root/scripts/build.sh" -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_BENCH=OFF
exec "${QUILLORY_BUILD_DIR:-$root/build}/app/quillory" "$@"
