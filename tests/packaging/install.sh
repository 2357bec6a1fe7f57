#!/bin/sh
# Installs a build into a fresh prefix: exactly the program and its manual
# page land there, the program runs, and man finds the page.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr

cmake --install "$build" --prefix "$prefix" >/dev/null

(cd "$prefix" && find . ! -type d | sort) >"$work/installed"
printf '%s\n' ./bin/zarn ./share/man/man1/zarn.1.gz >"$work/expected"
if ! diff -u "$work/expected" "$work/installed"; then
    echo "installed files differ from the program and its manual page" >&2
    exit 1
fi

"$prefix/bin/zarn" --help >"$work/help"
grep -q '^Usage: zarn JOBFILE$' "$work/help"

gzip -dc "$prefix/share/man/man1/zarn.1.gz" | cmp - "$source/zarn.1"
found=$(MANPATH="$prefix/share/man" man -w zarn)
if [ "$found" != "$prefix/share/man/man1/zarn.1.gz" ]; then
    echo "man -w zarn gave '$found'" >&2
    exit 1
fi
