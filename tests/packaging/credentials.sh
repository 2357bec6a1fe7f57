#!/bin/sh
# The netrc of a spool reaches zarn as systemd hands a credential over: a
# copy, mode 0400, in a folder of mode 0500, named by NETRC as the unit sets
# it. With the file, a protected page is fetched with its login; without it
# (the unit's netrc of one comment stands in) the spool still runs, its other jobs
# are stored and no job complains of a netrc. Also, the drop-in the manual
# shows for an encrypted netrc passes systemd-analyze verify without a word.
# systemd need not run: the unit's own lines say what it would hand over.
# Usage: credentials.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
SPOOL_BINARY=$build/zarn-spool FAKE_ZARN=$build/zarn
. "$2/tests/spool/lib.sh"
. "$2/bench/lib.sh"
setup
trap 'stop_nginx "$work"; rm -rf "$work"' EXIT
prefix=$work/usr
units=$prefix/lib/systemd/system
cmake --install "$build" --prefix "$prefix" >/dev/null
service=$units/zarn-spool@.service

# The credential the unit loads, what stands in for it and NETRC name one id.
id=$(sed -n 's|^Environment=NETRC=%d/||p' "$service")
[ -n "$id" ] || fail "the service sets no NETRC into its credentials"
grep -qx "LoadCredential=$id:/etc/zarn/spool-%i.netrc" "$service" || fail "no LoadCredential=$id from /etc/zarn"
# What stands in when the file is missing.
fallback=$(sed -n "s/^SetCredential=$id://p" "$service")
[ -n "$fallback" ] || fail "no SetCredential=$id to stand in"
grep -qx 'EnvironmentFile=-/etc/zarn/spool-%i.env' "$service" || fail "no optional EnvironmentFile"

mkdir "$units/zarn-spool@pages.service.d"
cat >"$units/zarn-spool@pages.service.d/netrc.conf" <<UNIT
[Service]
LoadCredential=
LoadCredentialEncrypted=$id:/etc/zarn/spool-pages.netrc.cred
UNIT
MANPATH="$prefix/share/man" systemd-analyze verify "$units/zarn-spool@pages.service" >"$work/verify" 2>&1 || true
[ ! -s "$work/verify" ] || fail "verify with the encrypted drop-in: $(cat "$work/verify")"

mkdir "$work/www" "$work/www/secret" "$work/out"
chmod 755 "$work" "$work/www" "$work/www/secret"
printf 'alice:{PLAIN}wonderland\n' >"$work/htpasswd"
echo open >"$work/www/open.html"
echo secret >"$work/www/secret/page.html"
chmod 644 "$work/htpasswd" "$work/www/open.html" "$work/www/secret/page.html"
start_nginx "$work" "$work/www" "location /secret/ { auth_basic \"Staff\"; auth_basic_user_file $work/htpasswd; }"

# run_with CONTENT: one pass over an open and a protected job, with the
# credential folder as systemd makes it, holding CONTENT as the netrc.
run_with() {
    rm -rf "$work/creds" "$work/out"/* "$spool"/*
    mkdir "$work/creds"
    printf '%s' "$1" >"$work/creds/$id"
    chmod 0400 "$work/creds/$id"
    chmod 0500 "$work/creds"
    printf 'http://127.0.0.1:%s/open.html\r\n%s\r\n' "$PORT" "$work/out/open.html" >"$spool/open.job"
    printf 'http://127.0.0.1:%s/secret/page.html\r\n%s\r\n' "$PORT" "$work/out/secret.html" >"$spool/secret.job"
    code=0
    HOME=$work NETRC=$work/creds/$id "$prefix/bin/zarn-spool" --passes 1 "$spool" \
        </dev/null >/dev/null 2>"$work/err" || code=$?
}

run_with "machine 127.0.0.1 login alice password wonderland
"
expect_eq "with the netrc: exit status" "$code" 0
cmp -s "$work/www/secret/page.html" "$work/out/secret.html" || fail "with the netrc: the protected page was not stored"
cmp -s "$work/www/open.html" "$work/out/open.html" || fail "with the netrc: the open page was not stored"

run_with "$fallback"
expect_eq "without a netrc: exit status" "$code" 1
cmp -s "$work/www/open.html" "$work/out/open.html" || fail "without a netrc: the open page was not stored"
expect_file "$spool/held/secret.job"
# The stand-in is a netrc with no entry, never a file zarn finds fault with.
if grep -rq '^Warning: .*netrc' "$spool/held" "$work/err"; then
    fail "without a netrc: a job complained of the empty one: $(grep -rh '^Warning: .*netrc' "$spool/held" "$work/err")"
fi
finish
