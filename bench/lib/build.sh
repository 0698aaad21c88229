# Sourced by the native benchmark scripts (run from the repository's root): the Release build of
# one benchmark target against the built page, and the line that says which machine ran it.

# Builds target $1 in BENCH_BUILD_DIR (default build-bench) with the page in QEBO_DIST_DIR
# (default dist, built here first when QEBO_DIST_DIR is not given); leaves both folders in
# `build` and `dist`.
bench_build() {
  build=${BENCH_BUILD_DIR:-build-bench}
  dist=${QEBO_DIST_DIR:-$PWD/dist}
  if [ -z "${QEBO_DIST_DIR:-}" ]; then
    npx vite build --logLevel warn
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR="$dist" >/dev/null
  cmake --build "$build" -j3 --target "$1" >/dev/null
}

bench_machine() {
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
}
