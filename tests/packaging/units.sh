#!/bin/sh
# The installed systemd units of zarn-spool pass systemd-analyze verify
# (systemd need not run: it only reads them) without a word, and the service
# stays hardened: its exposure as systemd-analyze security rates it.
# Usage: units.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
units=$prefix/lib/systemd/system

cmake --install "$build" --prefix "$prefix" >/dev/null
# verify also runs man on each Documentation= page.
export MANPATH="$prefix/share/man"
fail=0
if ! systemd-analyze verify "$units/zarn-spool@pages.service" "$units/zarn-spool@pages.path" \
    "$units/zarn-spool@pages.timer" >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
    echo "systemd-analyze verify:" >&2
    cat "$work/verify" >&2
    fail=1
fi

systemd-analyze security --offline=yes "$units/zarn-spool@pages.service" >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for zarn-spool@pages.service: \([0-9.]*\).*/\1/p' "$work/security")
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 1.6) }'; then
    echo "exposure '$exposure', above 1.6:" >&2
    cat "$work/security" >&2
    fail=1
fi
exit $fail
