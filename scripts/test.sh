#!/bin/sh
# Installs what is missing, builds zarn and its tests, runs every test; then
# runs them all again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-san/), and fuzzes every fuzz target for
# $ZARN_FUZZ_SECONDS seconds (default 60).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# -O1: the sanitizers' usual level; it also halves the build time of -O2.
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DZARN_SANITIZE=ON >/dev/null
cmake --build build-san -j"$(nproc)"
ctest --test-dir build-san --output-on-failure -j"$(nproc)" "$@"

scripts/fuzz.sh "${ZARN_FUZZ_SECONDS:-60}"
