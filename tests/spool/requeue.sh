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

# The producer re-queues after the runner read the job and before zarn
# opened it: zarn runs the job the runner read, and the new one is neither
# lost nor written over by the old text; it runs in a later pass by its plan.
cp "$work/bin/zarn" "$work/bin/fake"
printf '#!/bin/sh\n[ ! -e "%s" ] || mv "%s" "%s"\nexec sh "%s" "$@"\n' \
    "$work/new.job" "$work/new.job" "$spool/page.job" "$work/bin/fake" >"$work/bin/zarn"
# plan of the new job | its runs | what is left of it (line 2 of it, held or not)
while IFS='|' read -r plan new_runs left; do
    rm -rf "$spool" "$rec" && mkdir "$spool" "$rec"
    job page.job 0 old
    printf '%s\r\n%s\r\n' "$plan" "$rec/new" >"$work/new.job"
    run_spool --passes 3 --pauses 0 "$spool"
    expect_eq "window, $plan: runs of the old job" "$(runs old)" 1
    expect_gone "$spool/.zarn-spool.run"
    expect_eq "window, $plan: runs of the new job" "$(runs new)" "$new_runs"
    expect_eq "window, $plan: left" "$(cd "$spool" && cat page.job held/page.job 2>/dev/null | sed -n 2p | tr -d '\r')" "$left"
done <<CASES
0/503 0|2|
0/401|1|$rec/new
CASES
finish
