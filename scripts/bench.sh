#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release preset and runs every benchmark program: bench/core/*
# (the engine; bench_jack_e2e over a JACK server), bench/ui/* (the
# window; bench_soak floods the window, a bare in-cycle forwarder and a direct
# JACK connection side by side for 60 s at 2,000 msg/s) and bench/player/*
# (ondrel-player as a process over JACK). A JACK server with the dummy driver is started for the run unless
# one already runs, and stopped again at the end. Extra arguments go to every
# program: Google Benchmark flags such as --benchmark_filter=..., which the
# JACK end-to-end program and the soak ignore; the end-to-end program's own
# options (--backend native,rtmidi, --seconds N, --rates 4000,10000,
# --verbose) come from ONDREL_E2E_ARGS, the soak's (--seconds N, --rate N,
# --verbose) from ONDREL_SOAK_ARGS.
# The end-to-end program runs both back-ends side by side (unless
# ONDREL_E2E_ARGS names one), on jackd and then once more on a private
# PipeWire server through pw-jack (scripts/pipewire.sh); ONDREL_E2E_SERVERS
# picks the servers ("jackd pipewire" by default).
# Usage: [ONDREL_E2E_ARGS="--seconds 5"] [ONDREL_E2E_SERVERS=jackd] \
#        [ONDREL_SOAK_ARGS="--seconds 20"] scripts/bench.sh [--benchmark_...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null

targets=()
for src in bench/core/*.cpp bench/ui/*.cpp bench/player/*.cpp; do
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
trap 'bash scripts/jack.sh stop; bash scripts/pipewire.sh stop' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

servers="${ONDREL_E2E_SERVERS:-jackd pipewire}"
e2e=()
read -r -a e2e <<<"${ONDREL_E2E_ARGS:-}"
if [[ " ${e2e[*]} " != *" --backend "* ]]; then
    e2e+=(--backend native,rtmidi)
fi
soak=()
read -r -a soak <<<"${ONDREL_SOAK_ARGS:-}"

status=0
for name in "${targets[@]}"; do
    extra=()
    if [ "$name" = bench_jack_e2e ]; then
        [[ " $servers " == *" jackd "* ]] || continue
        extra=("${e2e[@]}")
        echo "=== $name on jackd"
    elif [ "$name" = bench_soak ]; then
        extra=("${soak[@]}")
        echo "=== $name on jackd"
    else
        echo "=== $name"
    fi
    if ! "build/release/bench/$name" "$@" "${extra[@]}"; then
        echo "=== $name failed" >&2
        status=1
    fi
done

if [[ " $servers " == *" pipewire "* && -x build/release/bench/bench_jack_e2e ]]; then
    bash scripts/jack.sh stop  # our jackd only; PipeWire's JACK clients never reach it
    bash scripts/pipewire.sh start
    echo "=== bench_jack_e2e on PipeWire's JACK"
    if ! bash scripts/pipewire.sh run build/release/bench/bench_jack_e2e "$@" "${e2e[@]}"; then
        echo "=== bench_jack_e2e on PipeWire's JACK failed" >&2
        status=1
    fi
fi
exit $status
