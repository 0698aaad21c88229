#!/usr/bin/env bash
# Time to serve the entry script from the program's asset server, to a client that takes brotli
# and to one that does not: median of 100 GET requests of each over loopback HTTP, beside the same
# requests to a plain static file server (python3 http.server) holding the same built page, in
# turns in the same run. The last line holds the ratios to the static server.
#   bench/assets.sh [requests]
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/build.sh
bench_build asset_bench

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dist" >/dev/null 2>&1 &
static_pid=$!
trap 'kill "$static_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
  sleep 0.1
done

bench_machine
"$build/tests/native/context/asset_bench" "${1:-100}" "$port"
