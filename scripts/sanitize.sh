#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the tests under AddressSanitizer + UndefinedBehaviorSanitizer
# (all of them) and under ThreadSanitizer (the core: engine, MIDI layer,
# settings, player; no window), each in its own build folder (build/asan,
# build/tsan), so a second run only rebuilds what changed. Both carry line
# tables only (-g1): enough for the sanitizers' stack traces, and quicker to
# build and link than full debug information. A JACK server with
# the dummy driver runs for the tests over real MIDI ports, as in
# scripts/test.sh, which ends with this script.
# Usage: scripts/sanitize.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(asan tsan)
for p in "${presets[@]}"; do
    case "$p" in
    asan | tsan) ;;
    *)
        echo "usage: $0 [asan|tsan]..." >&2
        exit 2
        ;;
    esac
done
bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop' EXIT
failed=()
for p in "${presets[@]}"; do
    case "$p" in
    asan) echo "=== The tests under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan)" ;;
    tsan) echo "=== The core's tests under ThreadSanitizer (build/tsan)" ;;
    esac
    start=$SECONDS
    cmake --preset "$p" >/dev/null
    cmake --build --preset "$p"
    # The JACK programs run one at a time even so (RUN_SERIAL under a
    # sanitizer, see tests/CMakeLists.txt); the others two at a time.
    # One failing preset does not keep the other from running.
    if ! ctest --preset "$p" -j2; then
        failed+=("$p")
    fi
    echo "=== $p: $((SECONDS - start)) s (build and tests)"
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "=== Sanitizer tests failed: ${failed[*]}" >&2
    exit 1
fi
