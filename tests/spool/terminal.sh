#!/bin/sh
# On a terminal: the runner draws its progress line and erases it before the
# summary, while every job runs in a session of its own without the terminal.
# script(1) gives the runner a terminal of its own.
# Usage: terminal.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

job a.job 0
job b.job 2
job c.job 'wait:0'
code=0
script -qec "'$work/bin/zarn-spool' --passes 1 '$spool'" /dev/null >"$work/screen" </dev/null &
pid=$!
wait_for "$rec/c.job.started"
sleep 0.6 # a redraw or two while c.job waits
: >"$rec/c.job.go"
wait $pid || code=$?
expect_eq "exit status (script passes it on)" "$code" 2
for name in a.job b.job c.job; do
    expect_eq "$name: ran without the terminal, as a session leader" "$(head -n1 "$rec/$name")" \
        "run 1 tty=no leader=yes"
done
grep -q 'pass 1/1: [0-9] of 3 done, [0-9] running; stored [0-9], to retry [0-9], held 0' "$work/screen" ||
    fail "no progress line on the terminal"
# What stays on the screen: after the last carriage return only the summary.
# (The terminal turns each line feed into CR LF.)
cr=$(printf '\r')
tr -d '\n' <"$work/screen" | sed "s/$cr\$//" >"$work/screen.flat"
last=$(awk -F "$cr" '{ print $NF }' "$work/screen.flat")
expect_eq "the screen's last line" "$last" "stored 2, to retry 1, held 0 (not 200: 0, skipped: 0)"
# The line was erased with blanks before the summary came.
grep -q "$cr   *${cr}stored 2" "$work/screen.flat" || fail "the progress line was not erased"
finish
