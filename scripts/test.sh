#!/usr/bin/env bash
# Sets up, builds and runs every test: native suites (plain, AddressSanitizer, ThreadSanitizer),
# the native fuzz targets (libFuzzer + AddressSanitizer, side by side: every committed input
# replayed, then a round of a fixed seed and number of runs, so one commit gets one verdict;
# tests/native/fuzz/run.sh runs longer random rounds by hand), page unit tests, page tests
# in chromium against the stand-in back end, the desktop tests with the real program in a
# real window under Xvfb, and the Debian package (built, validated, installed, signed in); with
# `--soak`, the soak runs of tests/soak/ after everything else. Each runner prints its own
# summary; the script ends non-zero when any of them failed.
#
# Every step has a bound in seconds, several times what it takes on a two-core machine, and the
# steps before the soaks share QEBO_TEST_BUDGET (seconds, default 85 minutes, inside CI's 90): a
# step that hangs is ended (its whole process group, killed 30 s after the polite signal), named
# as out of time, and the run goes on to the next step and the summary.
set -uo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
budget=${QEBO_TEST_BUDGET:-5100}
if ! [[ $budget =~ ^[0-9]+$ ]]; then
  echo "test.sh: QEBO_TEST_BUDGET must be a number of seconds, not \"$budget\"" >&2
  exit 2
fi
budgeted=1
failed=()

# bounded SECONDS COMMAND...: the command under `timeout`, cut to what is left of the budget.
# Sets `outcome`: "" (the command's status is returned), "out of time" or "no time left".
# `timeout` runs the command in a process group of its own, beyond the reach of the terminal's
# Ctrl-C: an interrupt of this script is passed on to it.
outcome=''
bound=0
child=''
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; echo "test.sh: interrupted" >&2; exit 130' INT TERM
bounded() {
  bound=$1
  shift
  outcome=''
  if [ $budgeted = 1 ]; then
    local left=$((budget - (SECONDS - started)))
    [ $left -lt "$bound" ] && bound=$left
  fi
  if [ "$bound" -le 0 ]; then
    outcome='no time left'
    return 1
  fi
  local from=$SECONDS rc
  timeout --kill-after=30 "$bound" "$@" &
  child=$!
  wait $child
  rc=$?
  child=''
  # 124: ended at the bound; 137: killed 30 s after that. Taken for a time-out only once the
  # bound has passed, so a command's own status 124 or 137 stays its own.
  if { [ $rc -eq 124 ] || [ $rc -eq 137 ]; } && [ $((SECONDS - from)) -ge "$bound" ]; then
    outcome='out of time'
  fi
  return $rc
}

# step NAME BOUND COMMAND...
step() {
  local name=$1
  shift
  echo
  echo "=== $name ==="
  local from=$SECONDS
  if bounded "$@"; then
    echo "=== $name: ok ($((SECONDS - from)) s) ==="
    return
  fi
  case $outcome in
    'out of time') echo "=== $name: FAILED: ran out of time, ended after its bound of $bound s ===" ;;
    'no time left') echo "=== $name: FAILED: not started, the run's budget of $budget s (QEBO_TEST_BUDGET) is spent ===" ;;
    *) echo "=== $name: FAILED ($((SECONDS - from)) s) ===" ;;
  esac
  failed+=("$name${outcome:+ ($outcome)}")
}

if ! bounded 1800 bash scripts/setup.sh; then
  [ -n "$outcome" ] && echo "=== setup: FAILED: ran out of time, ended after its bound of $bound s ==="
  exit 1
fi

jobs=$(nproc)
step "page dependencies" 120 npm ls --all --silent
step "page typecheck" 600 npx vue-tsc --noEmit -p tsconfig.json
step "page build" 600 npx vite build --logLevel warn
step "native build" 1200 bash -c "cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j$jobs"
step "native tests" 600 ctest --test-dir build --output-on-failure -j"$jobs" -LE desktop
step "native tests (libc++)" 900 bash -c "cmake -S tests/native/libcxx -B build-libcxx -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-libcxx -j$jobs && ctest --test-dir build-libcxx --output-on-failure"
# The whole native side under each sanitizer, the window layer included (its tests in a virtual
# display); tests/native/sanitizers/run.sh holds the options and suppressions.
for san in address thread; do
  step "native build ($san sanitizer)" 1200 bash -c "cmake -S . -B build-$san -DQEBO_WITH_WINDOW=ON -DQEBO_SANITIZE=$san -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-$san -j$jobs"
  step "native tests ($san sanitizer)" 900 bash tests/native/sanitizers/run.sh "$san" "build-$san" "$jobs"
done
step "native fuzz (address sanitizer)" 900 env QEBO_JOBS="$jobs" bash tests/native/fuzz/fixed_round.sh
step "page unit tests" 900 npx vitest run
step "page tests (chromium)" 2100 npx vitest run -c vitest.e2e.config.ts
step "desktop tests (Xvfb)" 1200 bash tests/desktop/run.sh
# The Debian package: built by scripts/package.sh, its desktop entry and AppStream file through
# their validators, lintian, installed into a fresh root, signed in through the installed
# program's window under Xvfb, removed.
step "package (build, validate, lintian, install, sign in)" 1800 bash tests/package/run.sh
# `--soak` adds the soak runs (tens of minutes; tests/soak/run.sh names them), by hand: outside
# the budget, with a bound of their own.
if [ "${1:-}" = --soak ]; then
  budgeted=0
  step "soaks" 10800 bash tests/soak/run.sh
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
  list=${failed[0]}
  for f in "${failed[@]:1}"; do list+=", $f"; done
  echo "FAILED: $list"
  exit 1
fi
echo "all test suites passed"
