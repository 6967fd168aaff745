#!/usr/bin/env bash
# Installs what building and testing the Debian packages needs, only when
# something is missing: dpkg's build tools, lintian, systemd-analyze, the
# aarch64 cross compiler, the arm64 C library and zlib known to dpkg (so that
# dpkg-shlibdeps finds the libraries an arm64 daemon links against),
# GoogleTest for arm64 and qemu to run the arm64 daemon and tests here. Says plainly what it could not set up.
set -euo pipefail

native=(
    cmake make g++ zlib1g-dev
    dpkg-dev fakeroot lintian systemd adduser man-db
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross
    qemu-user-static
)
foreign=(libc6:arm64 libstdc++6:arm64 zlib1g:arm64 zlib1g-dev:arm64 libgtest-dev:arm64 libmicrohttpd-dev:arm64)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${native[@]}" "${foreign[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deb-deps: missing ${missing[*]}; run as root (or install them) to build the packages" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
# The arm64 libraries come from the same archive as the amd64 ones: dpkg must
# accept the foreign architecture before apt will list them.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
fi
export DEBIAN_FRONTEND=noninteractive
if ! apt-get update -q || ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "install-deb-deps: could not install: ${missing[*]}" >&2
    echo "  the arm64 package needs the arm64 architecture in dpkg (dpkg --add-architecture arm64)," >&2
    echo "  an apt source serving arm64 (libc6:arm64, zlib1g-dev:arm64), g++-aarch64-linux-gnu and qemu-user-static" >&2
    exit 1
fi
