#!/bin/sh
# An install below the user's home (--prefix ~/.local) puts user units where
# `systemctl --user` finds them, without the settings only a system manager
# applies, and they pass systemd-analyze verify; the uninstall target then
# takes back every file, even after cpack staged a package from the same
# build in between.
# Usage: uninstall.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# This test's own record: the build folder's may list a real install.
export ZARN_INSTALL_RECORD="$work/record"
export HOME="$work/home"
mkdir -p "$HOME"
prefix=$HOME/.local

cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/share/systemd/user
for unit in service path timer; do
    [ -f "$units/zarn-spool@.$unit" ] || { echo "no user unit zarn-spool@.$unit in $units" >&2; fail=1; }
done
grep -qx "ExecStart=$prefix/bin/zarn-spool %h/.local/state/zarn/%i" "$units/zarn-spool@.service" || {
    echo "the user service does not run this prefix's zarn-spool on a spool in the home" >&2
    fail=1
}
grep -qx 'PathChanged=%h/.local/state/zarn/%i' "$units/zarn-spool@.path" || {
    echo "the user path unit watches another folder" >&2
    fail=1
}
if grep -E '^(ProtectSystem|ProtectHome|PrivateTmp|CapabilityBoundingSet|ReadWritePaths)=' "$units/zarn-spool@.service" >&2; then
    echo "the user service keeps settings a user manager cannot apply" >&2
    fail=1
fi
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
MANPATH="$prefix/share/man" systemd-analyze --user verify "$units/zarn-spool@pages.service" \
    "$units/zarn-spool@pages.path" "$units/zarn-spool@pages.timer" >"$work/verify" 2>&1 || true
if [ -s "$work/verify" ]; then
    echo "systemd-analyze --user verify:" >&2
    cat "$work/verify" >&2
    fail=1
fi

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 || {
    cat "$work/uninstall.log" >&2
    exit 1
}
left=$(find "$prefix" ! -type d)
if [ -n "$left" ]; then
    echo "left after uninstall: $left" >&2
    fail=1
fi
if [ -d "$prefix/share/doc/zarn" ]; then
    echo "uninstall left share/doc/zarn" >&2
    fail=1
fi
exit $fail
