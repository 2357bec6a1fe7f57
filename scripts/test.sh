#!/bin/sh
# Installs what is missing, builds zarn and its tests, runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
