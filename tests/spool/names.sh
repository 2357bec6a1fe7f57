#!/bin/sh
# Job names with blanks, line feeds, a leading '-', backslashes, C0 and C1
# controls and bytes that are not UTF-8: zarn gets ./.zarn-spool.run/NAME (a
# private link of the job file) as it is, held jobs
# keep their names, and the log shows them as zarn shows outside text
# (controls as \xHH), one job a line. Only *.job directly in the spool
# runs, and a held name already taken gets a number.
# Usage: names.sh ZARN_SPOOL FAKE_ZARN
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
setup

# name | plan | the name in zarn-spool.log (both as printf %b takes them)
i=0
while IFS='|' read -r name plan escaped; do
    i=$((i + 1))
    printf '%b' "$name" >"$work/name.$i"
    printf '%b' "$escaped" >"$work/escaped.$i"
    job "$(cat "$work/name.$i")" "$plan" "n$i"
    printf '%s\n' "$i|$plan" >>"$work/cases"
done <<'EOF'
with blanks.job|3|with blanks.job
new\nline.job|3|new\\x0Aline.job
-leading dash.job|3|-leading dash.job
-h.job|0|-h.job
tab\there.job|2|tab\\x09here.job
back\\slash.job|3|back\\slash.job
back\\x41.job|3|back\\\\x41.job
caf\0351.job|3|caf\0351.job
caf\0303\0251.job|0|caf\0303\0251.job
\0001ctl.job|2|\\x01ctl.job
esc\033[31m.job|3|esc\\x1B[31m.job
c1\0233\061m.job|2|c1\\x9B1m.job
utf8c1\0302\0233\061m.job|3|utf8c1\\xC2\\x9B1m.job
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

while IFS='|' read -r i plan; do
    name=$(cat "$work/name.$i")
    escaped=$(cat "$work/escaped.$i")
    expect_eq "case $i: runs" "$(runs "n$i")" 1
    expect_eq "case $i: argument" "$(cat "$rec/n$i.arg")" "./.zarn-spool.run/$name"
    case $plan in
    0) expect_gone "$spool/$name" ;;
    2) expect_file "$spool/$name" && expect_file "$spool/$name.log" ;;
    3) expect_file "$spool/held/$name" && expect_file "$spool/held/$name.log" && expect_gone "$spool/$name" ;;
    esac
    expect_eq "case $i: name in the log" "$(cut -f2 "$spool/zarn-spool.log" | LC_ALL=C grep -cxF -- "$escaped")" 1
done <"$work/cases"
expect_eq "log lines" "$(wc -l <"$spool/zarn-spool.log")" $(($(wc -l <"$work/cases") + 1))
finish
