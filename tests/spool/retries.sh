#!/bin/sh
# Jobs the network failed run again in later passes, after the pauses, up to
# --passes; jobs added meanwhile are picked up by the next pass.
# Usage: retries.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# Fails twice, then stored in the third pass; the pauses before passes 2, 3
# and 4 are 0.3, 0.6 and 0.6 s (the last one repeats).
job late.job '2 2 0'
job never.job 2
job sorted.job '2 3'
start=$(date +%s%N)
run_spool --passes 4 --pauses 0.3,0.6 "$spool"
took=$((($(date +%s%N) - start) / 1000000))
expect_eq "exit status" "$code" 1
expect_eq "late.job runs" "$(runs late.job)" 3
expect_gone "$spool/late.job"
expect_gone "$spool/late.job.log"
expect_eq "never.job runs" "$(runs never.job)" 4
expect_file "$spool/never.job"
grep -q '(12029)' "$spool/never.job.log" || fail "never.job.log lacks the last run's console text"
expect_eq "sorted.job runs" "$(runs sorted.job)" 2
expect_file "$spool/held/sorted.job"
expect_eq "summary" "$(cat "$work/err")" "stored 1, to retry 1, held 1 (not 200: 0, skipped: 0)"
# Three pauses: at least 0.3 + 0.6 + 0.6 s.
[ "$took" -ge 1500 ] || fail "four passes took $took ms, less than their pauses"

# A job added while a pass runs is run by the next pass, without a pause
# (nothing there ran before): a pause of an hour would hit the timeout.
rm -rf "$spool" && mkdir "$spool"
job first.job 'wait:0'
code=0
timeout 60 "$work/bin/zarn-spool" --pauses 3600 "$spool" 2>"$work/err" &
pid=$!
wait_for "$rec/first.job.started"
job added.job 0
: >"$rec/first.job.go"
wait $pid || code=$?
expect_eq "added job: exit status" "$code" 0
expect_eq "added job: runs" "$(runs added.job)" 1
expect_gone "$spool/added.job"
expect_eq "added job: summary" "$(cat "$work/err")" "stored 2, to retry 0, held 0 (not 200: 0, skipped: 0)"

# A job left to retry by one run is run by the next: --passes 1 runs once.
job again.job '2 0'
run_spool --passes 1 "$spool"
expect_eq "first run: exit status" "$code" 2
run_spool --passes 1 "$spool"
expect_eq "second run: exit status" "$code" 0
expect_eq "again.job runs" "$(runs again.job)" 2
finish
