#!/usr/bin/env bash
# Start-up benchmark: first paint and peak memory of the program beside Chromium in app mode on
# the same page, under Xvfb with openbox (see bench/startup.mjs).
#   bench/startup.sh [runs]
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
dist=${QEBO_DIST_DIR:-$PWD/dist}
if [ -z "${QEBO_DIST_DIR:-}" ]; then
  npx vite build --logLevel warn
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR="$dist" >/dev/null
cmake --build "$build" -j"$(nproc)" --target qebo-client-test >/dev/null
runs=${1:-7}
exec scripts/with-display.sh node bench/startup.mjs "$build" "$dist" "$runs"
