#!/usr/bin/env bash
# Sets up, builds and runs every test: native suites (plain, AddressSanitizer, ThreadSanitizer),
# the native fuzz targets (libFuzzer + AddressSanitizer, side by side: every committed input
# replayed, then a round of a fixed seed and number of runs, so one commit gets one verdict;
# tests/native/fuzz/run.sh runs longer random rounds by hand), page unit tests, page tests
# in chromium against the stand-in back end, and the desktop tests with the real program in a
# real window under Xvfb; with `--soak`, the soak runs of tests/soak/ after everything else. Each
# runner prints its own summary; the script ends non-zero when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

failed=()
step() {
  local name=$1
  shift
  echo
  echo "=== $name ==="
  if "$@"; then echo "=== $name: ok ==="; else echo "=== $name: FAILED ==="; failed+=("$name"); fi
}

jobs=$(nproc)
step "page typecheck" npx vue-tsc --noEmit -p tsconfig.json
step "page build" npx vite build --logLevel warn
step "native build" bash -c "cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j$jobs"
step "native tests" ctest --test-dir build --output-on-failure -j"$jobs" -LE desktop
step "native tests (libc++)" bash -c "cmake -S tests/native/libcxx -B build-libcxx -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-libcxx -j$jobs && ctest --test-dir build-libcxx --output-on-failure"
# The whole native side under each sanitizer, the window layer included (its tests in a virtual
# display); tests/native/sanitizers/run.sh holds the options and suppressions.
for san in address thread; do
  step "native build ($san sanitizer)" bash -c "cmake -S . -B build-$san -DQEBO_WITH_WINDOW=ON -DQEBO_SANITIZE=$san -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-$san -j$jobs"
  step "native tests ($san sanitizer)" bash tests/native/sanitizers/run.sh "$san" "build-$san" "$jobs"
done
step "native fuzz (address sanitizer)" env QEBO_JOBS="$jobs" bash tests/native/fuzz/fixed_round.sh
step "page unit tests" npx vitest run
step "page tests (chromium)" npx vitest run -c vitest.e2e.config.ts
step "desktop tests (Xvfb)" bash tests/desktop/run.sh
# `--soak` adds the soak runs (tens of minutes; tests/soak/run.sh names them).
[ "${1:-}" = --soak ] && step "soaks" bash tests/soak/run.sh

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
