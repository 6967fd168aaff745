#!/usr/bin/env bash
# Installs the Debian packages skyrelay's build, run and tests need, only
# when something is missing: MinGW-w64 for both Windows targets with zlib,
# Wine with its 32-bit half, Xvfb, libmicrohttpd for the daemon's status
# page, Chromium (headless) to look at that page, and the native test tools;
# and any package named on its command line (make bench: socat, its yardstick).
set -euo pipefail

packages=(
    cmake make g++ python3 zip nsis dpkg-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 wine32:i386
    xvfb xauth x11-apps imagemagick iproute2
    googletest libgtest-dev libbenchmark-dev zlib1g-dev libmicrohttpd-dev
    chromium
    clang libclang-rt-14-dev
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
