#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs every fuzz_* target for
# SECONDS each (default 60), one after the other, each on its own corpus under
# build/fuzz/corpus-<name>, seeded from the sample documents in tests/corpus.
# Findings go to build/fuzz/artifacts-<name>/. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/setup.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mapfile -t targets < <(find build/fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets were built." >&2
    exit 1
fi

status=0
for bin in "${targets[@]}"; do
    name="$(basename "$bin")"
    name="${name#fuzz_}"
    corpus="build/fuzz/corpus-$name"
    artifacts="build/fuzz/artifacts-$name/"
    mkdir -p "$corpus" "$artifacts"
    cp -n tests/corpus/* "$corpus"/ 2>/dev/null || true
    echo "== $bin: ${seconds}s on $corpus"
    if ! "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus"; then
        echo "== $bin found a failure; see $artifacts" >&2
        status=1
    fi
done
exit $status
