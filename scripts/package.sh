#!/usr/bin/env bash
# Builds the release preset and makes the Debian package with CPack:
# build/release/ondrel_<version>_<arch>.deb. Its dependencies come from
# dpkg-shlibdeps (dpkg-dev) plus the Qt platform plugins and a font.
# Check it with: dpkg-deb -I build/release/ondrel_*.deb; dpkg-deb -c ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package
cmake --preset release -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release
(cd build/release && cpack -G DEB)
ls -1 build/release/ondrel_*.deb
