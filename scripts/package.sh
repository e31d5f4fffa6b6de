#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release preset and makes the Debian package with CPack:
# build/release/ondrel_<version>_<arch>.deb. Its dependencies come from
# dpkg-shlibdeps (dpkg-dev) plus the Qt platform plugins and a font.
# Check it with: dpkg-deb -I build/release/ondrel_*.deb; dpkg-deb -c ...;
# scripts/package_check.sh builds it and runs the checks CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package
# Debian's hardening flags, as a Debian package build takes them: fortified
# libc calls, stack protector, read-only relocations bound at start. Given on
# every configure, so the release tree is built with them whatever configured
# it before; the Release build type's own -O3 -DNDEBUG come after them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# The benchmarks are built here too: CI compiles them nowhere else, and
# scripts/bench.sh runs them from this same tree.
cmake --preset release -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=ON \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build --preset release
(cd build/release && cpack -G DEB)
ls -1 build/release/ondrel_*.deb
