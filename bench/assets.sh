#!/usr/bin/env bash
# Time to serve the script bundle from the program's asset server (unpacking included): median
# of 100 GET requests over loopback HTTP. Builds the page and an optimised native build first.
#   bench/assets.sh [requests]
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
dist=${QEBO_DIST_DIR:-$PWD/dist}
if [ -z "${QEBO_DIST_DIR:-}" ]; then
  npx vite build --logLevel warn
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR="$dist" >/dev/null
cmake --build "$build" -j"$(nproc)" --target asset_bench >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
"$build/tests/native/context/asset_bench" "${1:-100}"
