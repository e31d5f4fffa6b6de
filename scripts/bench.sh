#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program: bench/core/*
# (the engine; bench_jack_e2e over a JACK server) and bench/ui/* (the
# window). A JACK server with the dummy driver is started for the run unless
# one already runs, and stopped again at the end. Extra arguments go to every
# program: Google Benchmark flags such as --benchmark_filter=..., which the
# JACK end-to-end program ignores; its own options (--seconds N, --rates
# 4000,10000, --verbose) come from ONDREL_E2E_ARGS.
# Usage: [ONDREL_E2E_ARGS="--seconds 5"] scripts/bench.sh [--benchmark_...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null

targets=()
for src in bench/core/*.cpp bench/ui/*.cpp; do
    [ -e "$src" ] || continue
    name="$(basename "$src" .cpp)"
    if [[ "$name" == bench_* ]]; then
        targets+=("$name")
    fi
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "No benchmark programs found." >&2
    exit 1
fi
cmake --build --preset release --target "${targets[@]}"

bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

status=0
for name in "${targets[@]}"; do
    echo "=== $name"
    extra=()
    if [ "$name" = bench_jack_e2e ]; then
        read -r -a extra <<<"${ONDREL_E2E_ARGS:-}"
    fi
    if ! "build/release/bench/$name" "$@" "${extra[@]}"; then
        echo "=== $name failed" >&2
        status=1
    fi
done
exit $status
