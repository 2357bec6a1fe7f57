#!/bin/sh
# Installs a build into a fresh prefix: exactly the programs, their manual
# pages, the systemd units, the Slurm example, copyright and changelog land
# there, the programs run, and man finds the pages.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr

cmake --install "$build" --prefix "$prefix" >/dev/null

(cd "$prefix" && find . ! -type d | sort) >"$work/installed"
sort >"$work/expected" <<EOF
./bin/zarn
./bin/zarn-spool
./lib/systemd/system/zarn-spool@.path
./lib/systemd/system/zarn-spool@.service
./lib/systemd/system/zarn-spool@.timer
./share/doc/zarn/changelog.Debian.gz
./share/doc/zarn/copyright
./share/doc/zarn/examples/zarn-array.sh
./share/lintian/overrides/zarn
./share/doc/zarn/examples/zarn-submit.sh
./share/man/man1/zarn-spool.1.gz
./share/man/man1/zarn.1.gz
EOF
if ! diff -u "$work/expected" "$work/installed"; then
    echo "installed files differ from the programs, pages, units and example" >&2
    exit 1
fi

"$prefix/bin/zarn" --help >"$work/help"
grep -q '^Usage: zarn JOBFILE$' "$work/help"
"$prefix/bin/zarn-spool" --help >"$work/help"
grep -q '^Usage: zarn-spool ' "$work/help"
[ -x "$prefix/share/doc/zarn/examples/zarn-array.sh" ]
# The service starts the zarn-spool of this prefix.
grep -qx "ExecStart=$prefix/bin/zarn-spool /var/spool/zarn/%i" "$prefix/lib/systemd/system/zarn-spool@.service"

gzip -dc "$prefix/share/man/man1/zarn.1.gz" | cmp - "$source/zarn.1"
gzip -dc "$prefix/share/man/man1/zarn-spool.1.gz" | cmp - "$source/spool/zarn-spool.1"
for page in zarn zarn-spool; do
    found=$(MANPATH="$prefix/share/man" man -w $page)
    if [ "$found" != "$prefix/share/man/man1/$page.1.gz" ]; then
        echo "man -w $page gave '$found'" >&2
        exit 1
    fi
done
