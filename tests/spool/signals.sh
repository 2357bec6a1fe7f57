#!/bin/sh
# SIGTERM and SIGINT during a pass: no job starts after the signal, the
# running ones finish (never killed), the summary says so, and the jobs not
# run count as left to retry. During a pause the signal ends the run at once.
# Usage: signals.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

for signal in TERM INT; do
    rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
    for name in a b c d e; do
        job $name.job 'wait:0'
    done
    code=0
    # A shell's background job ignores SIGINT; the runner would keep that.
    env --default-signal=INT "$work/bin/zarn-spool" -j 2 "$spool" 2>"$work/err" &
    pid=$!
    wait_for "$rec/a.job.started"
    wait_for "$rec/b.job.started"
    kill -s $signal $pid
    sleep 0.5 # room for a wrong start of c.job
    : >"$rec/a.job.go"
    : >"$rec/b.job.go"
    wait $pid || code=$?
    expect_eq "$signal: exit status" "$code" 2
    expect_eq "$signal: summary" "$(cat "$work/err")" \
        "stopped by SIG$signal; stored 2, to retry 3, held 0 (not 200: 0, skipped: 0)"
    for name in a b; do
        expect_gone "$spool/$name.job"
        expect_eq "$signal: $name.job runs" "$(runs $name.job)" 1
    done
    for name in c d e; do
        expect_file "$spool/$name.job"
        expect_eq "$signal: $name.job runs" "$(runs $name.job)" 0
    done
done

# In a pause of an hour: the signal ends it, bounded by the timeout.
rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
job net.job 2
code=0
timeout 60 "$work/bin/zarn-spool" --pauses 3600 "$spool" 2>"$work/err" &
pid=$!
while ! grep -q retry "$spool/zarn-spool.log" 2>/dev/null; do sleep 0.05; done
sleep 0.2
kill -s TERM $pid
wait $pid || code=$?
expect_eq "pause: exit status" "$code" 2
expect_eq "pause: summary" "$(cat "$work/err")" \
    "stopped by SIGTERM; stored 0, to retry 1, held 0 (not 200: 0, skipped: 0)"
expect_eq "pause: net.job runs" "$(runs net.job)" 1
finish
