#!/usr/bin/env bash
# Builds and runs the tests under ThreadSanitizer (core: engine, MIDI layer,
# settings) and under AddressSanitizer + UndefinedBehaviorSanitizer (all).
# Usage: scripts/sanitize.sh [tsan|asan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(tsan asan)
bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop' EXIT
for p in "${presets[@]}"; do
    cmake --preset "$p" >/dev/null
    cmake --build --preset "$p"
    ctest --preset "$p" -j2
done
