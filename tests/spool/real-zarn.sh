#!/bin/sh
# The runner with the real zarn against nginx on loopback, on a terminal:
# pages stored byte for byte, a 404 stored empty and counted apart, a refused
# port left to retry with its console text, a missing output folder, an
# https URL and a 401 held (the job has no terminal to ask on, so the
# prompt counts as cancelled); the statuses in zarn-spool.log.
# Usage: real-zarn.sh ZARN_SPOOL ZARN SOURCE_DIR
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
. "$3/bench/lib.sh"
setup
trap 'stop_nginx "$work"; rm -rf "$work"' EXIT
mkdir "$work/www" "$work/www/secret" "$work/out" "$work/tmp"
chmod 755 "$work" "$work/www" "$work/www/secret"
printf 'alice:{PLAIN}wonderland\n' >"$work/htpasswd"
chmod 644 "$work/htpasswd"
start_nginx "$work" "$work/www" "location /secret/ { auth_basic \"Staff\"; auth_basic_user_file $work/htpasswd; }"
base="http://127.0.0.1:$PORT"

for i in $(seq 1 12); do
    head -c $((i * i * 997)) /dev/urandom >"$work/www/page$i.bin"
    printf '%s/page%s.bin\r\n%s\r\n' "$base" $i "$work/out/page $i.bin" >"$spool/page $i.job"
done
: >"$work/www/empty.bin"
echo secret >"$work/www/secret/page.html"
chmod 644 "$work/www"/*.bin "$work/www/secret/page.html"
printf '%s/empty.bin\r\n%s\r\n' "$base" "$work/out/empty.bin" >"$spool/empty.job"
printf '%s/missing.html\r\n%s\r\n' "$base" "$work/out/404.html" >"$spool/404.job"
printf 'http://127.0.0.1:1/\r\n%s\r\n' "$work/out/refused.html" >"$spool/refused.job"
printf '%s/page1.bin\r\n%s\r\n' "$base" "$work/out/no such folder/page.bin" >"$spool/nofolder.job"
printf 'https://127.0.0.1:%s/\r\n%s\r\n' "$PORT" "$work/out/https.html" >"$spool/https.job"
printf '%s/secret/page.html\r\n%s\r\n' "$base" "$work/out/secret.html" >"$spool/401.job"

# No credentials file to answer the 401 from, whatever the machine has.
code=0
HOME=$work NETRC=$work/none script -qec "'$work/bin/zarn-spool' -j 4 --passes 2 --pauses 0.2 '$spool'" \
    /dev/null >"$work/screen" </dev/null || code=$?
expect_eq "exit status" "$code" 1
cr=$(printf '\r')
tr -d '\n' <"$work/screen" | sed "s/$cr\$//" | awk -F "$cr" '{ print $NF }' >"$work/err"
expect_eq "summary" "$(cat "$work/err")" "stored 14, to retry 1, held 3 (not 200: 1, skipped: 0)"
grep -q 'Authentication required\|User name' "$work/screen" && fail "a job prompted on the runner's terminal"

for i in $(seq 1 12); do
    cmp "$work/www/page$i.bin" "$work/out/page $i.bin" || fail "page $i.bin differs"
    expect_gone "$spool/page $i.job"
done
expect_eq "empty page" "$(stat -c %s "$work/out/empty.bin")" 0
expect_eq "404 output" "$(stat -c %s "$work/out/404.html")" 0
expect_file "$spool/refused.job"
grep -q '^Error: (12029)' "$spool/refused.job.log" || fail "refused.job.log lacks the error"
for name in nofolder https 401; do
    expect_file "$spool/held/$name.job"
    expect_file "$spool/held/$name.job.log"
done
grep -q 'Access denied: Invalid password' "$spool/held/401.job.log" || fail "401.job.log: no cancelled prompt"
grep -q 'cannot create output file' "$spool/held/nofolder.job.log" || fail "nofolder.job.log: no reason"
expect_gone "$work/out/secret.html"
ls "$spool" | grep -q '^page.*\.log$' && fail "a stored job left its log"

# zarn-spool.log: name, exit code, status, outcome.
while read -r want; do
    grep -qF "$want" "$spool/zarn-spool.log" || fail "zarn-spool.log lacks '$want'"
done <<EOF
	page 7.job	0	200	stored
	404.job	0	404	stored
	refused.job	2	-	retry
	nofolder.job	3	200	held
	https.job	1	-	held
	401.job	1	-	held
EOF
expect_eq "refused.job ran in both passes" "$(grep -c 'refused.job' "$spool/zarn-spool.log")" 2
finish
