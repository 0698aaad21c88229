#!/usr/bin/env bash
# How long a fresh client waits for "/" from the asset server while other local clients hold
# connections open (each sends the start of a request head, then one byte a second, never ending
# it): with none, 1,000 and 5,000 of them, first opening a closed connection again at once, then
# after a second. The server runs in a child process limited to 1,024 descriptors, soft and hard.
# Each line gives the fresh client's median, p90 and worst wait over the samples.
#   bench/assets-hold.sh [samples]
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/build.sh
bench_build asset_hold_bench

samples=${1:-40}
bench_machine
# The server's summed log lines (closed at the cap, once a second) go to its stderr.
"$build/tests/native/context/asset_hold_bench" "$samples" 1000 0 0 1000 5000 2>/dev/null
"$build/tests/native/context/asset_hold_bench" "$samples" 1000 1000 1000 5000 2>/dev/null
