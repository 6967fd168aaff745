#!/usr/bin/env bash
# Builds skyrelay's libFuzzer targets with clang and runs each one on one
# core: --smoke for `make test` (short, on a fresh copy of the seeds, after
# replaying tests/fuzz/regressions/), --long for `make fuzz` (a corpus kept
# in the build dir between runs). Non-zero exit on any crash; says which input.
set -uo pipefail

usage() {
    echo "usage: $0 (--smoke [SECONDS] | --long [SECONDS]) [--build DIR] [--only TARGET]" >&2
    exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mode=smoke
seconds=""
build="$repo/build/fuzz"
only=""
targets=(fuzz_decoder fuzz_settings fuzz_record fuzz_server_reads fuzz_relative_time fuzz_frame)

while [ $# -gt 0 ]; do
    case "$1" in
        --smoke|--long)
            mode=${1#--}
            if [[ "${2:-}" =~ ^[0-9]+$ ]]; then seconds=$2; shift; fi ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
        --only) [ $# -ge 2 ] || usage; only=$2; shift ;;
        *) usage ;;
    esac
    shift
done
[ -n "$seconds" ] || { [ "$mode" = smoke ] && seconds=20 || seconds=600; }
[ -n "$only" ] && targets=("$only")
mkdir -p "$build" && build=$(cd "$build" && pwd)   # absolute: a target may change its directory

echo "== building the fuzz targets in $build"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-1}" >"$build/build.log" 2>&1 \
    || { tail -n 60 "$build/build.log"; exit 1; }

# A finding must stop the run with the sanitizer's report, never limp on.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Prints where the crash input went and the report that explains it.
report_crash() {
    local log=$1
    grep -m1 -E "^(==[0-9]+==ERROR|.*runtime error|invariant broken|==[0-9]+== ERROR)" "$log" || true
    grep -E "^    #[0-9]+ " "$log" | grep -vE "fuzzer::|__sanitizer|libc\.so|pthread_kill|raise|abort|_start|main \(" \
        | head -n 10
    grep -E "Test unit written to|artifact_prefix" "$log" | sed 's/^/    /'
}

# Runs every saved regression input once; 1 when one of them fails.
replay_regressions() {
    local target=$1 dir="$here/regressions/$1"
    [ -d "$dir" ] || return 0
    local inputs=("$dir"/*)
    [ -e "${inputs[0]}" ] || return 0
    local log="$build/logs/$target.regressions.log"
    if "$build/$target" "${inputs[@]}" >"$log" 2>&1; then
        echo "   regressions: ${#inputs[@]} inputs pass"
        return 0
    fi
    # libFuzzer names each input as it runs it: the last one named is the one that failed.
    echo "   REGRESSION FAILS, crash input: $(grep -E '^Running: ' "$log" | tail -n1 | sed 's/^Running: //')"
    report_crash "$log"
    return 1
}

stat_of() { grep -m1 "^stat::$1:" "$2" | awk '{print $2}'; }

mkdir -p "$build/logs"
failed=0
summary=()
for target in "${targets[@]}"; do
    echo "== $target ($mode, ${seconds}s)"
    result=ok
    replay_regressions "$target" || { result=REGRESSION; failed=1; }

    corpus="$build/corpus-$mode/$target"
    [ "$mode" = smoke ] && rm -rf "$corpus"
    mkdir -p "$corpus" "$build/crashes/$target"
    cp -n "$here/corpus/$target"/* "$corpus"/ 2>/dev/null || true
    log="$build/logs/$target.log"
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target/" "$corpus" >"$log" 2>&1
    rc=$?
    runs=$(stat_of number_of_executed_units "$log")
    rate=$(stat_of average_exec_per_sec "$log")
    units=$(find "$corpus" -type f | wc -l)
    if [ $rc -ne 0 ]; then
        result=CRASH
        failed=1
        report_crash "$log"
    fi
    echo "   $(grep -m1 -E '^Done [0-9]+ runs' "$log" || echo "runs: ${runs:-?}")"
    [ "$mode" = long ] && grep -E '^stat::' "$log" | sed 's/^/   /'
    summary+=("$(printf '%-20s %8s %12s %10s %8s  %s' "$target" "$seconds" "${runs:-?}" "${rate:-?}" "$units" "$result")")
done

echo
printf '%-20s %8s %12s %10s %8s  %s\n' target seconds executions exec/s corpus result
printf '%s\n' "${summary[@]}"
[ $failed -eq 0 ] && echo "fuzz $mode: no findings" || echo "fuzz $mode: FINDINGS (logs in $build/logs)"
exit $failed
