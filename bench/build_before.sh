#!/bin/bash
# Builds the program as it was at an earlier commit, for the bench's rows that
# set one build beside another: the tree at REV is exported (the working tree
# is left alone) and built beside the bench's other files.
#   bash bench/build_before.sh REV OUT           ->  OUT/dist/skyrelay.exe, zlib1.dll (32-bit Windows)
#   bash bench/build_before.sh --linux REV OUT   ->  OUT/dist/skyrelayd, bench_logic
# With --linux the daemon is built as `make linux` builds it (Release, with the
# compiler and linker flags the Makefile gives in SKYRELAY_CXXFLAGS and
# SKYRELAY_LDFLAGS) and the microbenchmarks as `make bench` builds them (in a
# tree configured as `make native` configures its own).
set -euo pipefail
kind=windows
if [ "${1:-}" = "--linux" ]; then
    kind=linux
    shift
fi
rev=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
if [ "$kind" = linux ]; then
    product=skyrelayd stamp="linux $commit"
else
    product=skyrelay.exe stamp=$commit
fi
if [ -f "$out/dist/$product" ] && [ "$(cat "$out/commit" 2>/dev/null)" = "$stamp" ]; then
    exit 0   # built before from the same commit
fi
rm -rf "$out"
mkdir -p "$out/src" "$out/dist"
git -C "$root" archive "$commit" | tar -x -C "$out/src"
if [ "$kind" = linux ]; then
    cmake -S "$out/src" -B "$out/linux" -DCMAKE_BUILD_TYPE=Release -DSKYRELAY_E2E=OFF \
        -DCMAKE_CXX_FLAGS="${SKYRELAY_CXXFLAGS?the compiler flags of make linux}" \
        -DCMAKE_EXE_LINKER_FLAGS="${SKYRELAY_LDFLAGS?the linker flags of make linux}" >/dev/null
    cmake --build "$out/linux" -j "$(nproc)" --target skyrelayd >/dev/null
    cmake -S "$out/src" -B "$out/native" -DCMAKE_BUILD_TYPE=Debug -DSKYRELAY_E2E=OFF >/dev/null
    cmake --build "$out/native" -j "$(nproc)" --target bench_logic >/dev/null
    cp "$out/linux/skyrelayd" "$out/native/bench_logic" "$out/dist/"
else
    cmake -S "$out/src" -B "$out/win32" -DCMAKE_TOOLCHAIN_FILE="$out/src/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$out/win32" -j "$(nproc)" --target skyrelay >/dev/null
    cp "$out/win32/skyrelay.exe" /usr/i686-w64-mingw32/lib/zlib1.dll "$out/dist/"
fi
echo "$stamp" > "$out/commit"
echo "built the program at $rev into $out/dist"
