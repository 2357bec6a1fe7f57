#!/bin/sh
# Stands in for zarn in the spool runner's tests, keeping zarn's job
# contract. Line 1 of the job file lists what each run does, in turn (the
# last one repeats):
#   0  stored, status 200     0/404  stored, status 404
#   2  network failure        1, 3, 4  zarn's other exit codes
#   kill  dies by SIGKILL      wait:X  waits for RECORD.go, then does X
#   deaf:X  as wait:X, deaf to SIGTERM
# Line 2 names a record file: one line per run ("run N tty=yes|no
# leader=yes|no"), and RECORD.arg holds the last argument as given.
cr=$(printf '\r')
if ! { IFS= read -r plan && IFS= read -r record; } <"$1" 2>/dev/null; then
    printf '\nError: cannot read job file %s\n' "$1" >&2
    exit 3
fi
plan=${plan%"$cr"}
record=${record%"$cr"}
# As zarn does, the job file is deleted at the end only if it is the one read.
identity=$(stat -Lc %d:%i "$1")
runs=$(($(grep -c '^run' "$record" 2>/dev/null || true) + 1))
step=$(echo "$plan" | awk -v n="$runs" '{ print (n <= NF ? $n : $NF) }')

if (: </dev/tty) 2>/dev/null; then tty=yes; else tty=no; fi
# Field 6 of /proc/PID/stat is the session; a session leader's is its pid.
leader=no
[ "$(cut -d' ' -f6 /proc/$$/stat)" = $$ ] && leader=yes
echo "run $runs tty=$tty leader=$leader" >>"$record"
printf '%s' "$1" >"$record.arg"

case $step in
deaf:*)
    trap '' TERM
    step=wait:${step#deaf:}
    ;;
esac
case $step in
wait:*)
    : >"$record.started"
    i=0
    while [ ! -e "$record.go" ] && [ $i -lt 600 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    step=${step#wait:}
    ;;
esac

echo "Trevune Version 1.21 - Oskarin 10/19/00"
echo "URL is: $plan"
echo "Output file is: $record"
case $step in
0 | 0/*)
    status=${step#0}
    status=${status#/}
    echo "Status Code is ${status:-200}"
    [ "$(stat -Lc %d:%i "$1")" = "$identity" ] && rm -f "$1"
    exit 0
    ;;
kill) kill -9 $$ ;;
2) printf '\nError: (12029) connection refused\n' >&2 ;;
*) printf '\nError: exit %s\n' "$step" >&2 ;;
esac
exit "$step"
