#!/usr/bin/env bash
# Installs the Debian packages Ondrel needs to build, run and test; installs
# only what is missing, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev librtmidi-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    jackd2 libjack-jackd2-dev fonts-dejavu-core
    pipewire pipewire-jack
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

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
