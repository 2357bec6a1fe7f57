#!/bin/sh
# The per-job time limit: a job past it is ended with SIGTERM (SIGKILL after
# the grace when it does not go) and left to retry; a second stop signal
# ends the running jobs the same way; --time-limit 0 sets no limit.
# Usage: limits.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# plan | log line: exit status outcome
while IFS='|' read -r plan line; do
    rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
    job slow.job "$plan"
    job quick.job 0
    run_spool --passes 1 --time-limit 1 "$spool"
    expect_eq "$plan: exit status" "$code" 2
    expect_file "$spool/slow.job"
    expect_file "$spool/slow.job.log"
    expect_gone "$spool/quick.job"
    got=$(awk -F '\t' '$2 == "slow.job" { print $3, $4, $5 }' "$spool/zarn-spool.log")
    expect_eq "$plan: log line" "$got" "$line"
    expect_eq "$plan: summary" "$(cat "$work/err")" \
        "stored 1, to retry 1, held 0 (not 200: 0, ended: 1, skipped: 0)"
done <<CASES
wait:0|signal 15 - timeout
deaf:0|signal 9 - timeout
CASES

# A second SIGTERM ends the running job; the first only stops new starts.
rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
job a.job 'wait:0'
job b.job 0
code=0
"$work/bin/zarn-spool" -j 1 --time-limit 0 "$spool" 2>"$work/err" &
pid=$!
wait_for "$rec/a.job.started"
# Signals sent at once may merge into one: send until the runner ends.
i=0
while kill -s TERM $pid 2>/dev/null && [ $i -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
done
wait $pid || code=$?
expect_eq "twice: exit status" "$code" 2
expect_eq "twice: summary" "$(cat "$work/err")" \
    "stopped by SIGTERM; stored 0, to retry 2, held 0 (not 200: 0, ended: 1, skipped: 0)"
expect_eq "twice: log" "$(cut -f2,5 "$spool/zarn-spool.log")" "a.job	stopped"
expect_eq "twice: b.job runs" "$(runs b.job)" 0
finish
