#!/bin/sh
# Runs scripts/run-slurm-sample.sh (a two-node Slurm cluster on this
# machine, a spool of 200 jobs submitted twice) and checks what it left:
# stored jobs gone with their output byte for byte, the refused ones retried
# in their task and by the second submission, the ones with a missing output
# folder held, and each task's exit status as the job completion file has it.
# Usage: array.sh SOURCE_DIR ZARN
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # nginx workers, which drop root, read the pages below it
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Without an array task id the script says so and fails.
code=0
env -u SLURM_ARRAY_TASK_ID sh "$source/spool/examples/zarn-array.sh" 2>"$work/err" || code=$?
[ "$code" -ne 0 ] || fail "zarn-array.sh without SLURM_ARRAY_TASK_ID exited 0"
grep -q 'SLURM_ARRAY_TASK_ID is not set' "$work/err" || fail "zarn-array.sh did not say why it failed"

ZARN=$2 ZARN_SLURM_WORK="$work/run" ZARN_SLURM_WAIT=180 timeout 420 \
    sh "$source/scripts/run-slurm-sample.sh" >"$work/outcome" 2>"$work/steps" || {
    cat "$work/steps" "$work/outcome" >&2
    tail -n 30 "$work/run/slurm/slurmctld.log" "$work/run/slurm/slurmd.log" >&2 2>/dev/null || true
    exit 1
}
cat "$work/outcome"
run=$work/run
# One array takes all 200 jobs: job i is task i of the one array job.
first=$(cat "$run/submission1.ids")
second=$(cat "$run/submission2.ids")
[ "$(echo "$first" | wc -l)" = 1 ] || fail "200 jobs were split into several arrays: $first"

# task_exit ARRAY TASK: the exit status the job completion file holds.
task_exit() {
    grep "ArrayJobId=$1 ArrayTaskId=$2 " "$run/slurm/jobcomp.txt" | sed -n 's/.* ExitCode=\([0-9]*\):.*/\1/p'
}
# zarn_runs ARRAY TASK: how often zarn ran in that task (its console text).
zarn_runs() { grep -c '^Trevune Version' "$run/logs/zarn-$1_$2.log"; }

i=1
while [ $i -le 200 ]; do
    job=$(printf 'job%04d.job' $i)
    case $((i % 20)) in
    5) kind=404 want1=0 want2=0 ;;
    10) kind=refused want1=2 want2=2 ;;
    15) kind=missing want1=3 want2=1 ;;
    *) kind=good want1=0 want2=0 ;;
    esac
    got1=$(task_exit "$first" $i)
    got2=$(task_exit "$second" $i)
    [ "$got1" = "$want1" ] || fail "$job ($kind): first task exited '$got1', wanted $want1"
    [ "$got2" = "$want2" ] || fail "$job ($kind): second task exited '$got2', wanted $want2"
    case $kind in
    good)
        [ ! -e "$run/spool/$job" ] || fail "$job: stored, but its job file is still there"
        cmp -s "$run/www/page-$i.bin" "$run/out/good/page-$i.bin" || fail "$job: output differs"
        [ "$(zarn_runs "$second" $i)" = 0 ] || fail "$job: ran again in the second submission"
        ;;
    404)
        [ ! -e "$run/spool/$job" ] || fail "$job: its job file is still there"
        [ -f "$run/out/good/404-$i.html" ] && [ ! -s "$run/out/good/404-$i.html" ] ||
            fail "$job: no empty output"
        ;;
    refused)
        [ -e "$run/spool/$job" ] || fail "$job: its job file is gone"
        # Once and twice more after the pauses, in each submission.
        [ "$(zarn_runs "$first" $i)" = 3 ] || fail "$job: zarn ran $(zarn_runs "$first" $i) times in the first task"
        [ "$(zarn_runs "$second" $i)" = 3 ] || fail "$job: zarn ran $(zarn_runs "$second" $i) times in the second task"
        ;;
    missing)
        [ -e "$run/spool/held/$job" ] && [ ! -e "$run/spool/$job" ] || fail "$job: not held"
        [ "$(zarn_runs "$first" $i)" = 1 ] || fail "$job: retried although it was held"
        grep -q 'is held' "$run/logs/zarn-${second}_$i.log" || fail "$job: second task did not say it is held"
        ;;
    esac
    i=$((i + 1))
done
# Failed tasks are FAILED in Slurm's eyes, never COMPLETED.
grep "ArrayJobId=$second " "$run/slurm/jobcomp.txt" | grep 'ExitCode=[1-9]' | grep -qv 'JobState=FAILED' &&
    fail "a task with a non-zero exit is not FAILED"
[ "$failures" -eq 0 ] || exit 1
