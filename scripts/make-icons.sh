#!/usr/bin/env bash
# Rebuilds resources/icons/*.png from scripts/make-icons.cpp.
# Usage: scripts/make-icons.sh [OUTPUT_DIR]   (default: resources/icons)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${1:-$root/resources/icons}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config output must split into words
g++ -std=c++20 -O1 -Wall -Wextra -fPIC -o "$work/make-icons" "$here/make-icons.cpp" \
    $(pkg-config --cflags --libs Qt6Gui)

QT_QPA_PLATFORM=offscreen "$work/make-icons" "$out"
