#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The tests
# over real MIDI ports need a JACK server: one with the dummy driver is
# started here (unless one already runs) and stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop' EXIT
ctest --preset dev -j2 "$@"
