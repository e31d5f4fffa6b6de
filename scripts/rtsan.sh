#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the core and its tests under RealtimeSanitizer (clang 22, build/rtsan)
# and runs the tests that drive the JACK process callback: the JACK-labelled
# ones over a JACK server with the dummy driver, started and stopped here as
# in scripts/test.sh, and the cycle tests that drive the engine's cycle
# without a server. Every function marked ONDREL_NONBLOCKING
# (src/util/realtime.h), the process callback first, is real-time code: any
# allocation, lock or system call made while one runs is a report, and a
# report ends the program with a non-zero status, which fails its test, and
# any report in the tests' output (build/rtsan/rtsan-tests.log) fails the run
# as well: 0 reports are allowed. Usage: scripts/rtsan.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --rtsan
echo "=== The real-time cycle's tests under RealtimeSanitizer (build/rtsan)"
start=$SECONDS
cmake --preset rtsan >/dev/null
# Only the programs of the tests that run here (and what they need, the
# player among them): the rest of the suite runs in the other rounds.
mapfile -t programs < <(ctest --preset rtsan -N -L '^(jack|cycle)$' |
    sed -n 's/^ *Test *#[0-9]*: *\([A-Za-z0-9_]*\)$/\1/p')
if [ ${#programs[@]} -eq 0 ]; then
    echo "rtsan: no tests labelled jack or cycle" >&2
    exit 1
fi
cmake --build --preset rtsan --target "${programs[@]}"

# halt_on_error (the default, said here as it is relied on): the first report
# ends the program. The symbolizer names the frames of the report.
options="halt_on_error=true"
symbolizer="$(command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && options+=":external_symbolizer_path=$symbolizer"
export RTSAN_OPTIONS="$options${RTSAN_OPTIONS:+:$RTSAN_OPTIONS}"

bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop' EXIT
log=build/rtsan/rtsan-tests.log
status=0
ctest --preset rtsan -j2 -L '^(jack|cycle)$' "$@" 2>&1 | tee "$log" || status=1
reports="$(grep -c 'ERROR: RealtimeSanitizer' "$log" || true)"
if [ "$reports" -gt 0 ]; then
    echo "=== RealtimeSanitizer: $reports reports, see $log" >&2
    status=1
fi
echo "=== rtsan: $((SECONDS - start)) s (build and tests)"
exit $status
