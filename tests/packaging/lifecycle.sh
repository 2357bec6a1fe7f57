#!/bin/sh
# Installs the Debian package, enables two spools the way a user does,
# removes and purges it: installing enables nothing, removing disables the
# spools, purging removes the runner's state from a spool that holds nothing
# else and keeps one that holds a job, and nothing of the package is left.
# The only test that installs the package named zarn; runs of it (from other
# build folders too) wait for each other.
# Usage: lifecycle.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)

exec 9>/run/lock/zarn-package-lifecycle.lock
flock -w 600 9

# dpkg gives up at once when another dpkg or apt holds its lock: try again,
# for at most two minutes.
dpkg_do() {
    i=0
    while ! dpkg "$@" >"$work/dpkg.out" 2>&1; do
        if ! grep -q 'lock' "$work/dpkg.out" || [ $i -ge 120 ]; then
            cat "$work/dpkg.out" >&2
            return 1
        fi
        i=$((i + 1))
        sleep 1
    done
}

idle=pkgtest-idle-$$
busy=pkgtest-busy-$$
cleanup() {
    dpkg_do --purge zarn || true
    # The links of this run's spools, should a failing package leave them.
    find /etc/systemd/system -type l \( -name "zarn-spool@$idle.*" -o -name "zarn-spool@$busy.*" \) -delete
    rm -rf "$work" "/var/spool/zarn/$busy" "/var/spool/zarn/$idle"
    rmdir /var/spool/zarn 2>/dev/null || true
}
trap cleanup EXIT
# A run cut short earlier may have left the package in.
dpkg_do --purge zarn

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
set -- "$work"/zarn_*.deb
deb=$1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Everything named after zarn where a package, systemd or the spool keep
# things (dpkg's own records included).
traces() {
    find /usr /etc /var/lib /var/spool /run/systemd -xdev -name '*zarn*' 2>/dev/null |
        grep -v -e "^/var/spool/zarn/$busy" -e '^/var/spool/zarn$' | sort
}
links() { find /etc/systemd/system -type l -name 'zarn-spool@*' | sort; }
traces >"$work/before"

dpkg_do --install "$deb"
[ -x /usr/bin/zarn-spool ] || fail "installed, but no /usr/bin/zarn-spool"
[ -z "$(links)" ] || fail "installing enabled units: $(links)"

# Two spools, enabled as the manual says (offline here: systemd does not
# run, so systemctl makes the links itself); one run on each, one job left.
for spool in $idle $busy; do
    mkdir -p "/var/spool/zarn/$spool"
    systemctl enable "zarn-spool@$spool.path" "zarn-spool@$spool.timer" >/dev/null 2>&1
done
printf 'http://127.0.0.1:1/\r\n/nowhere\r\n' >"/var/spool/zarn/$busy/left.job"
/usr/bin/zarn-spool "/var/spool/zarn/$idle" 2>/dev/null || true
[ "$(links | wc -l)" -eq 4 ] || fail "enabling made other links than four: $(links)"

dpkg_do --remove zarn
[ ! -e /usr/bin/zarn ] || fail "removed, but /usr/bin/zarn is there"
[ -z "$(links)" ] || fail "removing left enabled units: $(links)"
[ -e "/var/spool/zarn/$idle/.zarn-spool.lock" ] || fail "removing (not purging) took the spool's state"

dpkg_do --purge zarn
grep -q "kept /var/spool/zarn/$busy:" "$work/dpkg.out" || fail "purging did not name the spool it kept"
[ -e "/var/spool/zarn/$busy/left.job" ] || fail "purging took a job"
[ ! -e "/var/spool/zarn/$idle" ] || fail "purging left the idle spool"
if dpkg-query -W zarn >/dev/null 2>&1; then
    fail "dpkg still knows zarn"
fi
traces >"$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "the package left things behind"

[ $failures -eq 0 ]
