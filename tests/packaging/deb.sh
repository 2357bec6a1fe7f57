#!/bin/sh
# Builds the Debian package of a build and checks its contents, control
# fields, maintainer scripts and changelog, and that lintian finds nothing
# to report (no error, no warning).
# Usage: deb.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
set -- "$work"/zarn_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "expected one zarn_*.deb in $work" >&2
    exit 1
fi
deb=$1

dpkg-deb -c "$deb"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
sort >"$work/expected" <<EOF
./usr/bin/zarn
./usr/bin/zarn-spool
./usr/lib/systemd/system/zarn-spool@.path
./usr/lib/systemd/system/zarn-spool@.service
./usr/lib/systemd/system/zarn-spool@.timer
./usr/share/doc/zarn/changelog.Debian.gz
./usr/share/doc/zarn/copyright
./usr/share/doc/zarn/examples/zarn-array.sh
./usr/share/lintian/overrides/zarn
./usr/share/doc/zarn/examples/zarn-submit.sh
./usr/share/man/man1/zarn-spool.1.gz
./usr/share/man/man1/zarn.1.gz
EOF
if ! diff -u "$work/expected" "$work/files"; then
    echo "the package holds other files than the programs, pages, units and example" >&2
    exit 1
fi
# The service starts the packaged zarn-spool, not a path of the build.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/zarn-spool@.service |
    grep -qx 'ExecStart=/usr/bin/zarn-spool /var/spool/zarn/%i' || {
    echo "zarn-spool@.service in the package does not start /usr/bin/zarn-spool" >&2
    exit 1
}

field() { dpkg-deb -f "$deb" "$1"; }
fail=0
check() {
    if ! printf '%s\n' "$2" | grep -Eq "$3"; then
        echo "control field $1: '$2' does not match $3" >&2
        fail=1
    fi
}
check Package "$(field Package)" '^zarn$'
check Version "$(field Version)" '^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$'
check Architecture "$(field Architecture)" "^$(dpkg --print-architecture)\$"
check Maintainer "$(field Maintainer)" '^.+ <[^>]+@[^>]+>$'
check Description "$(field Description)" '^[a-z].+'
# Only libc is linked dynamically.
check Depends "$(field Depends)" '^libc6( \(>= [0-9.]+\))?$'
# What only some jobs load: GnuTLS for https, libidn2 for names that are not ASCII.
check Recommends "$(field Recommends)" '^libgnutls30, libidn2-0$'

# The changelog names the version being packaged.
top=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/zarn/changelog.Debian.gz | gzip -dc | head -n 1)
check changelog "$top" "^zarn \\($(field Version | sed 's/[.]/[.]/g')\\) "

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    if [ ! -x "$work/control/$script" ]; then
        echo "the package has no executable $script" >&2
        fail=1
    fi
done

# --fail-on makes warnings count; the overrides, each with its reason, are
# in the package itself.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
    echo "lintian:" >&2
    cat "$work/lintian" >&2
    fail=1
fi
exit $fail
