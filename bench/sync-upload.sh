#!/usr/bin/env bash
# The upload of one large row in the real window (bench/sync-upload.mjs) under Xvfb with a window
# manager. The page embedded in the build must be built for QEBO_BACKEND_PORT (default 8787, the
# defaults of `vite build`).
#   flock /tmp/qebo-bench.lock bash bench/sync-upload.sh [bytes[,bytes...]] [runs]
# With a page and a build of its own (before and after a change, say):
#   QEBO_OUT_DIR=/tmp/bench-dist npx vite build
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR=/tmp/bench-dist
#   cmake --build build-bench --target qebo-client-test
#   QEBO_BUILD_DIR=$PWD/build-bench bash bench/sync-upload.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh node bench/sync-upload.mjs "$@"
