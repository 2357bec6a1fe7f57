#!/bin/sh
# Installs, with apt-get, whichever of the named Debian packages are missing.
# Usage: scripts/install-deps.sh build|sample|test|bench|slurm
set -eu

build="g++ cmake make nettle-dev libgnutls28-dev libidn2-dev pkg-config"
# clang and its runtimes (libFuzzer, ASan, UBSan) build the fuzz targets.
# slurm-wlm and munge run the one-node cluster of the Slurm test; systemd
# brings systemd-analyze, which verifies the units (systemd need not run);
# lintian checks the Debian package.
test="$build libgtest-dev openssl nginx-light lighttpd squid e2fsprogs iproute2 groff-base man-db dpkg-dev lintian clang libclang-rt-14-dev slurm-wlm munge systemd"
sample="$build nginx-light"
bench="$build nginx-light curl wget hyperfine time gcc iproute2"
slurm="$build nginx-light slurm-wlm munge"

case "${1:-build}" in
    build) wanted=$build ;;
    sample) wanted=$sample ;;
    test) wanted=$test ;;
    bench) wanted=$bench ;;
    slurm) wanted=$slurm ;;
    *) echo "usage: $0 build|sample|test|bench|slurm" >&2; exit 2 ;;
esac

missing=""
for pkg in $wanted; do
    # nginx-light and nginx both provide the server; either will do.
    if [ "$pkg" = nginx-light ] && [ -x /usr/sbin/nginx ]; then
        continue
    fi
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing:$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >&2
