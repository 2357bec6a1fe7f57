#!/bin/sh
# What the runner refuses before touching a spool (exit 3, with a message),
# --help, and where it finds zarn: beside itself first, then on the PATH.
# Usage: usage.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup
job a.job 0

# arguments (| between them) | message
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086 # the blank-separated arguments of the case
    run_spool $args
    expect_eq "'$args': exit status" "$code" 3
    grep -qF "zarn-spool: $message" "$work/err" || fail "'$args': message '$(head -n1 "$work/err")'"
done <<EOF
|no spool folder named
$spool $spool|only one spool folder may be named
-j 0 $spool|-j takes a whole number from 1 to 1024, not '0'
-j1025 $spool|-j takes a whole number from 1 to 1024, not '1025'
--jobs=x $spool|--jobs takes a whole number from 1 to 1024, not 'x'
--passes 0 $spool|--passes takes a whole number from 1 to 1000, not '0'
--passes|option --passes needs a value
--pauses 1,-2 $spool|--pauses takes up to 100 comma-separated seconds from 0 to 86400, not '1,-2'
--pauses 1e3 $spool|--pauses takes up to 100 comma-separated seconds
--pauses 86401 $spool|--pauses takes up to 100 comma-separated seconds
--pauses 1,,2 $spool|--pauses takes up to 100 comma-separated seconds
--time-limit 1.5 $spool|--time-limit takes whole seconds from 0 (no limit) to 604800, not '1.5'
--time-limit=604801 $spool|--time-limit takes whole seconds from 0 (no limit) to 604800, not '604801'
--retry-status 99 $spool|--retry-status takes comma-separated HTTP statuses from 100 to 599, not '99'
--hold-status 401,,407 $spool|--hold-status takes comma-separated HTTP statuses from 100 to 599
--hold-status 503 $spool|status 503 is in both --retry-status and --hold-status
--bogus $spool|unknown option '--bogus'
$work/none|cannot open spool '$work/none': No such file or directory
$spool/a.job|cannot open spool '$spool/a.job': Not a directory
EOF
expect_eq "refused runs ran no job" "$(runs a.job)" 0

run_spool --help >/dev/null
expect_eq "--help: exit status" "$code" 0
"$work/bin/zarn-spool" --help | grep -q '^Usage: zarn-spool \[-j N\] \[--passes K\]' || fail "--help: no usage"

# A spool whose name starts with '-', after --, with options in every form.
mkdir "$work/-dash"
job ../-dash/b.job 0 b.job
run_spool -j1 --passes=1 --pauses=0.5 -- "$work/-dash"
expect_eq "-- SPOOL: exit status" "$code" 0
expect_eq "-- SPOOL: runs" "$(runs b.job)" 1

# Descriptors: the soft limit is raised to the hard one; a -j that cannot fit
# under the hard limit is refused before any job starts.
mkdir "$work/fds"
for i in 1 2 3 4 5 6 7 8 9 10; do
    printf '0\r\n%s\r\n' "$rec/fd$i" >"$work/fds/$i.job"
done
code=0
(ulimit -Sn 12 && "$work/bin/zarn-spool" -j 10 "$work/fds") 2>"$work/err" || code=$?
expect_eq "soft limit raised: exit status" "$code" 0
total=0
for i in 1 2 3 4 5 6 7 8 9 10; do total=$((total + $(runs fd$i))); done
expect_eq "soft limit raised: runs" "$total" 10
printf '0\r\n%s\r\n' "$rec/fd" >"$work/fds/fd.job"
code=0
(ulimit -n 12 && "$work/bin/zarn-spool" -j 10 "$work/fds") 2>"$work/err" || code=$?
expect_eq "hard limit: exit status" "$code" 3
grep -q '^zarn-spool: -j 10 needs [0-9]* open files, more than the limit of 12 (ulimit -n)' "$work/err" ||
    fail "hard limit: message '$(cat "$work/err")'"
expect_eq "hard limit: runs" "$(runs fd)" 0

# Without zarn beside it, the runner takes the one on the PATH, else none.
mkdir "$work/alone" "$work/path"
cp "$work/bin/zarn-spool" "$work/alone/"
cp "$work/bin/zarn" "$work/path/zarn"
code=0
PATH="$work/path:$PATH" "$work/alone/zarn-spool" "$spool" 2>"$work/err" || code=$?
expect_eq "zarn on the PATH: exit status" "$code" 0
expect_eq "zarn on the PATH: runs" "$(runs a.job)" 1
code=0
PATH=/nonexistent "$work/alone/zarn-spool" "$spool" 2>"$work/err" || code=$?
expect_eq "no zarn: exit status" "$code" 3
grep -q 'cannot find zarn beside zarn-spool or on the PATH' "$work/err" || fail "no zarn: message"
finish
