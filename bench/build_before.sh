#!/bin/bash
# Builds the 32-bit Windows program as it was at an earlier commit, for the
# bench's before-and-after rows: the tree at REV is exported (the working
# tree is left alone) and built beside the bench's other files.
#   bash bench/build_before.sh REV OUT   ->   OUT/dist/skyrelay.exe, zlib1.dll
set -euo pipefail
rev=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
if [ -f "$out/dist/skyrelay.exe" ] && [ "$(cat "$out/commit" 2>/dev/null)" = "$commit" ]; then
    exit 0   # built before from the same commit
fi
rm -rf "$out"
mkdir -p "$out/src" "$out/dist"
git -C "$root" archive "$commit" | tar -x -C "$out/src"
cmake -S "$out/src" -B "$out/win32" -DCMAKE_TOOLCHAIN_FILE="$out/src/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/win32" -j "$(nproc)" --target skyrelay >/dev/null
cp "$out/win32/skyrelay.exe" /usr/i686-w64-mingw32/lib/zlib1.dll "$out/dist/"
echo "$commit" > "$out/commit"
echo "built the program at $rev into $out/dist"
