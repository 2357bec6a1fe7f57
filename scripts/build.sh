#!/bin/sh
# Configures and builds zarn (and, unless ZARN_TESTS=OFF, its tests) in build/.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS="${ZARN_TESTS:-ON}" >/dev/null
cmake --build build -j"$(nproc)"
