#!/bin/sh
# Each job lands where its exit code sends it, the log keeps one line per
# finished job, and the summary and exit status add up, held before retry.
# Usage: sorting.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# name      plan    where it ends        log kept  log line: exit status outcome
cases='
ok.job      0       gone                 no        0 200 stored
moved.job   0/301   gone                 no        0 301 stored
missing.job 0/404   gone                 no        0 404 stored
net.job     2       spool                spool     2 - retry
refused.job 1       held                 held      1 - held
local.job   3       held                 held      3 - held
other.job   4       spool                no        4 - skipped
crash.job   kill    held                 held      signal_9 - held
'
while read -r name plan _; do
    [ -z "$name" ] || job "$name" "$plan"
done <<EOF
$cases
EOF
run_spool --passes 1 "$spool"
expect_eq "exit status with held jobs" "$code" 1
expect_eq "summary" "$(cat "$work/err")" "stored 3, to retry 1, held 3 (not 200: 2, skipped: 1)"

while read -r name plan where log exit status outcome; do
    [ -n "$name" ] || continue
    case $where in
    gone) expect_gone "$spool/$name"; expect_gone "$spool/held/$name" ;;
    spool) expect_file "$spool/$name"; expect_gone "$spool/held/$name" ;;
    held) expect_file "$spool/held/$name"; expect_gone "$spool/$name" ;;
    esac
    case $log in
    no) expect_gone "$spool/$name.log"; expect_gone "$spool/held/$name.log" ;;
    spool) grep -q '^Output file is: ' "$spool/$name.log" || fail "$name: no console text in its log" ;;
    held) grep -q '^Output file is: ' "$spool/held/$name.log" || fail "$name: no console text in held log"
        expect_gone "$spool/$name.log" ;;
    esac
    expect_eq "$name: runs" "$(runs "$name")" 1
    got=$(awk -F '\t' -v n="$name" '$2 == n { gsub(/ /, "_", $3); print $3, $4, $5 }' "$spool/zarn-spool.log")
    expect_eq "$name: log line" "$got" "$exit $status $outcome"
done <<EOF
$cases
EOF
awk -F '\t' 'NF != 5 || $1 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9][0-9][0-9][0-9]$/ { bad = 1 } END { exit bad }' \
    "$spool/zarn-spool.log" || fail "a log line is not: time, name, exit, status, outcome"
expect_eq "log lines" "$(wc -l <"$spool/zarn-spool.log")" 8

# --release sends held jobs back with their logs, never over a job of the
# same name in the spool; a second release has nothing to do and says nothing.
printf 'a new job\n' >"$spool/local.job"
run_spool --release "$spool"
expect_eq "release: exit status" "$code" 1
expect_eq "release: output" "$(cat "$work/err")" "zarn-spool: 'local.job' stays held: a job of that name is in the spool
zarn-spool: released 2, still held 1"
for name in refused.job crash.job; do
    expect_file "$spool/$name" && expect_file "$spool/$name.log" && expect_gone "$spool/held/$name"
done
expect_eq "release: the new job" "$(cat "$spool/local.job")" "a new job"
expect_file "$spool/held/local.job"
rm "$spool/local.job"
run_spool --release "$spool"
expect_eq "release of the last: exit status" "$code" 0
expect_file "$spool/local.job"
run_spool --release "$spool"
expect_eq "nothing to release: exit status" "$code" 0
expect_eq "nothing to release: output" "$(cat "$work/err")" ""

# The exit status: 0 when all is stored, 2 when jobs are left to retry.
rm -rf "$spool" && mkdir "$spool"
job a.job 0 && job b.job 0/404
run_spool "$spool"
expect_eq "all stored: exit status" "$code" 0
expect_eq "all stored: summary" "$(cat "$work/err")" "stored 2, to retry 0, held 0 (not 200: 1, skipped: 0)"
job c.job 2
run_spool --passes 1 "$spool"
expect_eq "left to retry: exit status" "$code" 2
run_spool --passes 1 "$spool"
expect_eq "a second run appends to the log" "$(wc -l <"$spool/zarn-spool.log")" 4
# An empty spool, or one with held jobs only, has nothing to do: that counts
# as all stored, and is no news (cron mails what a run prints).
rm -f "$spool/c.job"
mkdir -p "$spool/held" && job held/h.job 0 h
run_spool "$spool"
expect_eq "nothing to do: exit status" "$code" 0
expect_eq "nothing to do: output" "$(cat "$work/err")" ""
finish
