#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Ondrel needs to build, run and test; installs
# only what is missing, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev librtmidi-dev libasound2-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    jackd2 libjack-jackd2-dev fonts-dejavu-core fonts-liberation2
    pipewire pipewire-jack
)
# --fuzz: clang for the fuzzers; --rtsan: clang 22 and its runtime for
# RealtimeSanitizer (scripts/rtsan.sh; Debian 12 has them from the security
# updates), and llvm for the symbolizer that names a report's frames;
# --package: what CPack's Debian package needs and the package's checks
# (scripts/package_check.sh); --screenshots: an X server without a screen.
case "${1:-}" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --rtsan) packages+=(clang-22 libclang-rt-22-dev llvm) ;;
    --package) packages+=(dpkg-dev file lintian appstream desktop-file-utils) ;;
    --screenshots) packages+=(xvfb xauth) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
