#!/usr/bin/env bash
# Runs every suite of make test: the native build's (unit, the Windows
# program under Wine, the daemon, the packages) in front; beside it, one
# test at a time, the sanitized build's and then the arm64 build's under
# qemu. The Wine tests run one at a time and leave a core mostly idle for
# minutes, which the side suites use. Each side suite's output is printed
# whole after the front one; the status is 0 only when every suite passed.
#   tools/run-tests.sh BUILD_DIR JOBS
set -u

build=$(cd "${1:?usage: run-tests.sh BUILD_DIR JOBS}" && pwd)
jobs=${2:-2}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

runSide() {
    local name
    for name in asan arm64; do
        (cd "$build/$name" && ctest --output-on-failure -j 1) >"$logs/$name.log" 2>&1
        echo $? >"$logs/$name.status"
    done
}

runSide &
side=$!
(cd "$build/native" && ctest --output-on-failure -j "$jobs")
status=$?
wait "$side"

for name in asan arm64; do
    echo "==== $name ($build/$name)"
    cat "$logs/$name.log"
    [ "$(cat "$logs/$name.status" 2>/dev/null || echo 1)" = 0 ] || status=1
done
exit $status
