#!/bin/sh
# One runner per spool: a second one, or any holder of flock(1) on the
# spool's .zarn-spool.lock, makes a runner say so and exit 4 at once,
# touching nothing.
# Usage: lock.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

job slow.job 'wait:0'
first=0
"$work/bin/zarn-spool" "$spool" 2>"$work/first.err" &
pid=$!
wait_for "$rec/slow.job.started"
job other.job 0
run_spool "$spool"
expect_eq "second runner: exit status" "$code" 4
grep -q "is being run by another zarn-spool; nothing done" "$work/err" ||
    fail "second runner did not say why it stopped"
expect_eq "second runner: other.job runs" "$(runs other.job)" 0
flock -n "$spool/.zarn-spool.lock" true && fail "flock(1) got the lock while a runner held it"
: >"$rec/slow.job.go"
wait $pid || first=$?
expect_eq "first runner: exit status" "$first" 0
# The first runner's next pass took other.job.
expect_eq "first runner: other.job runs" "$(runs other.job)" 1

# The lock is shared with flock(1): cron's guard, for instance.
job third.job 0
flock "$spool/.zarn-spool.lock" sh -c '"$1" "$2" 2>"$3"; echo $? >"$4"' sh "$work/bin/zarn-spool" "$spool" "$work/err" "$work/code"
expect_eq "under flock(1): exit status" "$(cat "$work/code")" 4
expect_file "$spool/third.job"
run_spool "$spool"
expect_eq "after flock(1): exit status" "$code" 0
expect_gone "$spool/third.job"
finish
