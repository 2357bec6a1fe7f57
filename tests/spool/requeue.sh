#!/bin/sh
# A producer that puts a new job under a running job's name: whatever becomes
# of the job that ran, the new one is never moved, held or written over; it
# runs in the next pass. Every outcome that moves or writes a job: held by
# exit code, held by HTTP status, put back by HTTP status.
# Usage: requeue.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# plan of the job that runs | its outcome in zarn-spool.log
while IFS='|' read -r plan outcome; do
    rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
    job page.job "wait:$plan" old
    code=0
    "$work/bin/zarn-spool" --passes 2 --pauses 0 "$spool" 2>"$work/err" &
    pid=$!
    wait_for "$rec/old.started"
    # The producer re-queues: a new job renamed over the old name.
    printf '0\r\n%s\r\n' "$rec/new" >"$spool/.new.tmp"
    mv "$spool/.new.tmp" "$spool/page.job"
    : >"$rec/old.go"
    wait $pid || code=$?
    expect_eq "$plan: exit status" "$code" 0
    expect_eq "$plan: runs of the old job" "$(runs old)" 1
    expect_eq "$plan: runs of the new job" "$(runs new)" 1
    expect_gone "$spool/page.job"
    expect_gone "$spool/held/page.job"
    got=$(awk -F '\t' 'NR == 1 { print $5 }' "$spool/zarn-spool.log")
    expect_eq "$plan: outcome of the old job" "$got" "$outcome"
done <<CASES
3|replaced
0/401|replaced
0/503|replaced
CASES
finish
