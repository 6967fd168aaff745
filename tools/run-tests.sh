#!/usr/bin/env bash
# Runs every suite of make test. In front: the native build's tests (unit,
# the Windows program under Wine, the daemon). Beside them, one step at a
# time: the sanitized build, made and then tested; the Linux daemon's
# release builds for amd64 and arm64 packed into the Debian packages, which
# tests/package then installs; and the arm64 build's tests under qemu. The
# Wine tests take turns and leave a core mostly idle for minutes, which the
# side steps use; their builds run at a lower priority, so that the tests in
# front keep their pace. Each side step's output is printed whole after the
# front's; the status is 0 only when every step passed.
#   tools/run-tests.sh BUILD_DIR JOBS [MAKE]
set -u

build=$(cd "${1:?usage: run-tests.sh BUILD_DIR JOBS [MAKE]}" && pwd)
jobs=${2:-2}
make=${3:-make}
top=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
steps="asan-build asan deb packages arm64"

# The package tests as CTest would run them (the native build registers
# them too), here rather than in the front's ctest: they need the packages,
# which are made beside it. 77 is a test's "skipped".
runPackageTests() {
    local test status=0 code
    for test in "$top"/tests/package/test_*.py; do
        echo "== $(basename "$test")"
        python3 "$test" --top "$top"
        code=$?
        [ "$code" = 0 ] || [ "$code" = 77 ] || status=1
    done
    return $status
}

runStep() {
    case "$1" in
        asan-build) nice -n 10 "$make" --no-print-directory -C "$top" asan JOBS="$jobs" ;;
        asan) (cd "$build/asan" && ctest --output-on-failure -j 1) ;;
        deb) nice -n 10 "$make" --no-print-directory -C "$top" linux arm64-compile deb-pack JOBS="$jobs" ;;
        packages) runPackageTests ;;
        arm64) (cd "$build/arm64" && ctest --output-on-failure -j 1) ;;
    esac
}

# A step after a failed build has nothing to run: it is left out, and the
# failed build fails the run.
runSide() {
    local name failed=""
    for name in $steps; do
        case "$name:$failed" in
            asan:*asan-build*|packages:*deb*|arm64:*deb*) echo "not run: its build failed" >"$logs/$name.log"; echo 1 >"$logs/$name.status"; continue ;;
        esac
        runStep "$name" >"$logs/$name.log" 2>&1
        local code=$?
        echo $code >"$logs/$name.status"
        [ "$code" = 0 ] || failed="$failed $name"
    done
}

runSide &
side=$!
(cd "$build/native" && ctest --output-on-failure -j "$jobs" -LE package)
status=$?
wait "$side"

for name in $steps; do
    echo "==== $name"
    cat "$logs/$name.log"
    [ "$(cat "$logs/$name.status" 2>/dev/null || echo 1)" = 0 ] || status=1
done
exit $status
