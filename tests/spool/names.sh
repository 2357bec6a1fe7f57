#!/bin/sh
# Job names with blanks, line feeds, a leading '-', backslashes and bytes
# that are not UTF-8: zarn gets ./NAME as it is, held jobs keep their names,
# and the log escapes them onto one line. Only *.job directly in the spool
# runs, and a held name already taken gets a number.
# Usage: names.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# name (as printf %b takes it) | plan | the name in zarn-spool.log
i=0
while IFS='|' read -r name plan escaped; do
    i=$((i + 1))
    printf '%b' "$name" >"$work/name.$i"
    job "$(cat "$work/name.$i")" "$plan" "n$i"
    printf '%s\n' "$i|$plan|$escaped" >>"$work/cases"
done <<'EOF'
with blanks.job|3|with blanks.job
new\nline.job|3|new\nline.job
-leading dash.job|3|-leading dash.job
-h.job|0|-h.job
tab\there.job|2|tab\there.job
back\\slash.job|3|back\\slash.job
caf\0351.job|3|caf\xE9.job
caf\0303\0251.job|0|café.job
\0001ctl.job|2|\x01ctl.job
EOF

mkdir -p "$spool/held" "$spool/sub" "$spool/folder.job"
job sub/below.job 0 below
job not-a-job.txt 0 txt
job taken.job 3 taken
printf 'an earlier held job\n' >"$spool/held/taken.job"
run_spool --passes 1 "$spool"
expect_eq "exit status" "$code" 1
expect_eq "below the spool: runs" "$(runs below)" 0
expect_eq "not a .job: runs" "$(runs txt)" 0
expect_file "$spool/held/taken.1.job"
expect_file "$spool/held/taken.1.job.log"
expect_eq "earlier held job" "$(cat "$spool/held/taken.job")" "an earlier held job"

while IFS='|' read -r i plan escaped; do
    name=$(cat "$work/name.$i")
    expect_eq "case $i: runs" "$(runs "n$i")" 1
    expect_eq "case $i: argument" "$(cat "$rec/n$i.arg")" "./$name"
    case $plan in
    0) expect_gone "$spool/$name" ;;
    2) expect_file "$spool/$name" && expect_file "$spool/$name.log" ;;
    3) expect_file "$spool/held/$name" && expect_file "$spool/held/$name.log" && expect_gone "$spool/$name" ;;
    esac
    expect_eq "case $i: name in the log" "$(cut -f2 "$spool/zarn-spool.log" | grep -cxF -- "$escaped")" 1
done <"$work/cases"
expect_eq "log lines" "$(wc -l <"$spool/zarn-spool.log")" 10
finish
