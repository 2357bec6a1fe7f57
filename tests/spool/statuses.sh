#!/bin/sh
# The runner sorts by the HTTP status too, with the real zarn: behind squid,
# an origin that is down comes back as squid's 503 and the job is put back
# to retry; a server answering 503, then 200 once the page is there, stores
# it on the next run; a 401 after a wrong netrc password is held with its
# log; a 404 is done. A server that drips one byte a second is ended at the
# time limit and left to retry.
# Usage: statuses.sh ZARN_SPOOL ZARN SOURCE_DIR
SPOOL_BINARY=$1 FAKE_ZARN=$2
. "$(dirname "$0")/lib.sh"
. "$3/bench/lib.sh"
setup
squid_pid=
trap 'stop_nginx "$work"; [ -z "$squid_pid" ] || kill "$squid_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/www" "$work/www/secret" "$work/out" "$work/tmp" "$work/squid"
chmod 755 "$work" "$work/www" "$work/www/secret"
chmod 777 "$work/squid" # squid works as the user proxy
printf 'alice:{PLAIN}wonderland\n' >"$work/htpasswd"
chmod 644 "$work/htpasswd"
head -c 200 /dev/urandom >"$work/www/drip.bin"
echo secret >"$work/www/secret/page.html"
chmod 644 "$work/www/drip.bin" "$work/www/secret/page.html"
start_nginx "$work" "$work/www" "
    location /secret/ { auth_basic \"Staff\"; auth_basic_user_file $work/htpasswd; }
    location = /later.html { try_files \$uri =503; }
    location = /busy { return 429; }
    location = /drip.bin { limit_rate 1; }"
base="http://127.0.0.1:$PORT"

# squid on a free port, its origin a port where nothing listens.
squid_port=18790
while [ $squid_port -lt 18890 ]; do
    cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log none
cache deny all
cache_mem 4 MB
coredump_dir $work/squid
pinger_enable off
shutdown_lifetime 0 seconds
http_access allow all
CONF
    /usr/sbin/squid -N -f "$work/squid/squid.conf" 2>>"$work/squid/start.log" &
    squid_pid=$!
    i=0
    while kill -0 $squid_pid 2>/dev/null && ! grep -q "Accepting HTTP" "$work/squid/cache.log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 300 ] || break
        sleep 0.1
    done
    grep -q "Accepting HTTP" "$work/squid/cache.log" 2>/dev/null && break
    kill $squid_pid 2>/dev/null
    wait $squid_pid 2>/dev/null
    squid_pid=
    squid_port=$((squid_port + 1))
done
[ -n "$squid_pid" ] || { fail "squid did not start"; cat "$work/squid/"*.log >&2; finish; }

jobfile() { printf '%s\r\n%s\r\n' "$2" "$work/out/$3" >"$spool/$1"; }
jobfile down.job "http://127.0.0.2:1/page.html" down.html
jobfile later.job "$base/later.html" later.html
jobfile busy.job "$base/busy" busy.html
jobfile wrong.job "$base/secret/page.html" wrong.html
jobfile missing.job "$base/missing.html" missing.html
jobfile drip.job "$base/drip.bin" drip.bin
cp "$spool/down.job" "$work/down.job.before"
printf 'machine 127.0.0.1 login alice password wrong\n' >"$work/netrc"
chmod 600 "$work/netrc"

# squid takes only the job for 127.0.0.2, a dead origin: it answers 503.
code=0
NETRC=$work/netrc http_proxy=http://127.0.0.1:$squid_port no_proxy=127.0.0.1 \
    "$work/bin/zarn-spool" --passes 2 --pauses 0 --time-limit 3 "$spool" 2>"$work/err" || code=$?
expect_eq "first run: exit status" "$code" 1
expect_eq "first run: summary" "$(cat "$work/err")" \
    "stored 1, to retry 4, held 1 (not 200: 1, retry by status: 3, held by status: 1, ended: 1, skipped: 0)"
# status | job | where it is | outcome in the last log line
while read -r status name where outcome; do
    got=$(awk -F '\t' -v n="$name" '$2 == n { line = $4 " " $5 } END { print line }' "$spool/zarn-spool.log")
    expect_eq "$name: status and outcome" "$got" "$status $outcome"
    case $where in
    spool) expect_file "$spool/$name" && expect_file "$spool/$name.log" ;;
    held) expect_file "$spool/held/$name" && expect_file "$spool/held/$name.log" && expect_gone "$spool/$name" ;;
    gone) expect_gone "$spool/$name" && expect_gone "$spool/$name.log" ;;
    esac
done <<EOF
503 down.job spool retry
503 later.job spool retry
429 busy.job spool retry
401 wrong.job held held
404 missing.job gone stored
- drip.job spool timeout
EOF
cmp "$spool/down.job" "$work/down.job.before" || fail "down.job was not put back as it was"
grep -q '^Status Code is 503' "$spool/down.job.log" || fail "down.job.log lacks squid's status"
grep -q '^Status Code is 401' "$spool/held/wrong.job.log" || fail "wrong.job.log lacks the status"
expect_eq "later.job ran in both passes" "$(grep -c 'later.job' "$spool/zarn-spool.log")" 2

# The page is there now: the next run stores it.
echo now >"$work/www/later.html"
chmod 644 "$work/www/later.html"
rm "$spool/down.job" "$spool/busy.job" "$spool/drip.job"
code=0
"$work/bin/zarn-spool" --passes 1 "$spool" 2>"$work/err" || code=$?
expect_eq "second run: exit status" "$code" 0
expect_eq "second run: later.html" "$(cat "$work/out/later.html")" "now"
expect_gone "$spool/later.job"
expect_gone "$spool/later.job.log"

# Options change both lists: a 404 held, a 429 done.
jobfile missing.job "$base/missing.html" missing.html
jobfile busy.job "$base/busy" busy.html
code=0
"$work/bin/zarn-spool" --passes 1 --retry-status '' --hold-status 404 "$spool" 2>"$work/err" || code=$?
expect_eq "options: exit status" "$code" 1
expect_file "$spool/held/missing.job"
expect_gone "$spool/busy.job"
finish
