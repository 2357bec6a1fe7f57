#!/bin/sh
# Builds the libFuzzer targets (clang, with ASan and UBSan) in build-fuzz/,
# replays the seeds and every saved crash input, then fuzzes each target for
# SECONDS (default 60, or $ZARN_FUZZ_SECONDS), as many at a time as there are
# cores. The working corpora live in a temporary folder: the repository is
# never written. Fails on any crash, leak, timeout or memory blow-up, and
# keeps the input that caused it.
# Usage: scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
seconds=${1:-${ZARN_FUZZ_SECONDS:-60}}
cores=$(nproc)
build=$repo/build-fuzz
fuzz=$repo/tests/fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DZARN_FUZZ=ON -DZARN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$cores" --target fuzzers >/dev/null

targets=$(find "$fuzz" -maxdepth 1 -name '*.cpp' -exec basename {} .cpp \; | sort)
work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-fuzz.XXXXXX")
failed=""

# Every input a target has ever been given to keep, run once.
for t in $targets; do
    inputs=$(find "$fuzz/corpus/$t" "$fuzz/regressions/$t" -type f ! -name '.*' 2>/dev/null || true)
    [ -n "$inputs" ] || continue
    # shellcheck disable=SC2086 # one argument per file; the names hold no blanks
    if ! "$build/tests/fuzz/fuzz_$t" -timeout=20 $inputs >"$work/$t.replay.log" 2>&1; then
        echo "fuzz: $t fails on a saved input:" >&2
        grep -E "^Running:|invariant broken|ERROR|SUMMARY" "$work/$t.replay.log" | tail -n 5 >&2
        failed="$failed $t"
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz: replay failed for:$failed (logs in $work)" >&2
    exit 1
fi

run_target() {
    t=$1
    mkdir -p "$work/corpus/$t" "$work/crashes/$t"
    find "$fuzz/corpus/$t" "$fuzz/regressions/$t" -type f ! -name '.*' -exec cp {} "$work/corpus/$t/" \; \
        2>/dev/null || true
    dict=""
    [ -f "$fuzz/$t.dict" ] && dict="-dict=$fuzz/$t.dict"
    start=$(date +%s)
    status=0
    # shellcheck disable=SC2086 # $dict is empty or one flag
    "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$work/crashes/$t/" $dict "$work/corpus/$t" \
        >"$work/$t.log" 2>&1 || status=$?
    echo $(($(date +%s) - start)) >"$work/$t.time"
    echo "$status" >"$work/$t.status"
}

# The targets in rounds of one per core.
# shellcheck disable=SC2086 # one word per target
set -- $targets
while [ $# -gt 0 ]; do
    i=0
    while [ $# -gt 0 ] && [ $i -lt "$cores" ]; do
        run_target "$1" &
        shift
        i=$((i + 1))
    done
    wait
done

printf '%-16s %12s %8s %10s\n' target executions seconds exec/s
for t in $targets; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
    printf '%-16s %12s %8s %10s\n' "$t" "${runs:-?}" "$(cat "$work/$t.time")" "${rate:-?}"
    if [ "$(cat "$work/$t.status")" -ne 0 ]; then
        failed="$failed $t"
        echo "fuzz: $t failed:" >&2
        grep -E "invariant broken|ERROR|SUMMARY|Test unit written" "$work/$t.log" | head -n 8 >&2
        echo "  the input is in $work/crashes/$t/; once fixed, keep it as a regression case:" >&2
        echo "  cp $work/crashes/$t/* tests/fuzz/regressions/$t/" >&2
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz: FAILED:$failed (logs in $work)" >&2
    exit 1
fi
rm -rf "$work"
echo "fuzz: no crash, leak or timeout in $seconds s per target"
