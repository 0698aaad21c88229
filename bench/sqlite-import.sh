#!/usr/bin/env bash
# The SQLite import in the real window beside Chromium (bench/sqlite-import.mjs) under Xvfb with
# a window manager. The page in dist/ and the one embedded in the build must be built for
# QEBO_BACKEND_PORT (default 8787, the defaults of `vite build`).
#   QEBO_BUILD_DIR=build bash bench/sqlite-import.sh [rows[,rows...]] [runs]
# Clear of the shared build and port, with a page and a build of its own:
#   QEBO_OUT_DIR=/tmp/bench-dist VITE_API_BASE_URL=http://127.0.0.1:8805/api \
#     VITE_SOCKET_URL=ws://127.0.0.1:8805/socket npx vite build
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR=/tmp/bench-dist
#   cmake --build build-bench --target qebo-client-test
#   QEBO_BUILD_DIR=$PWD/build-bench QEBO_DIST=/tmp/bench-dist QEBO_BACKEND_PORT=8805 \
#     bash bench/sqlite-import.sh 20000,200000 3
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh node bench/sqlite-import.mjs "$@"
