#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Counts the instructions the engine spends per message (MidiProcessor::process
# and everything it calls, under callgrind) for this tree and for another
# revision side by side, so a change to the engine can say what it costs
# without a timer on a shared, noisy machine. The other revision is built in
# a temporary worktree (build/instructions-base).
# Usage: scripts/engine_instructions.sh [REVISION]   (default: HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
base_rev="${1:-HEAD}"
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release --target bench_engine

base_dir="build/instructions-base"
rm -rf "$base_dir"
git worktree add --detach "$base_dir" "$base_rev" >/dev/null
trap 'git worktree remove --force "$base_dir"' EXIT
# The counted benchmark is this tree's; the engine is the revision's.
cp bench/core/bench_engine.cpp "$base_dir/bench/core/bench_engine.cpp"
(cd "$base_dir" && cmake --preset release >/dev/null && cmake --build --preset release --target bench_engine)

count() {
    local binary="$1" rules="$2" out
    out="$(mktemp)"
    valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='ondrel::MidiProcessor::process(*' \
        "$binary" --benchmark_filter="BM_PipelineCounted/$rules/" >/dev/null 2>&1
    # 100,000 counted messages, plus the modifier presses before them.
    awk '/^summary:/ { print $2 }' "$out"
    rm -f "$out"
}

printf '%-8s %14s %14s %8s\n' rules "$base_rev" "this tree" ratio
for rules in 100 10000; do
    before="$(count "$base_dir/build/release/bench/bench_engine" "$rules")"
    after="$(count build/release/bench/bench_engine "$rules")"
    awk -v r="$rules" -v b="$before" -v a="$after" \
        'BEGIN { printf "%-8s %14.1f %14.1f %8.4f\n", r, b / 100000, a / 100000, a / b }'
done
echo "(instructions per message; ratio = this tree / $base_rev)"
