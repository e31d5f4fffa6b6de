#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the README's pictures, docs/screenshot-main.png and
# docs/screenshot-learn.png, on a private X server without a screen (Xvfb),
# with the fonts setup.sh installs and in-memory MIDI ports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --screenshots
cmake --preset release >/dev/null
cmake --build --preset release --target ondrel_screenshots
xvfb-run -a -s "-screen 0 1280x1024x24" build/release/tools/ondrel_screenshots docs
