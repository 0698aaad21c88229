#!/usr/bin/env bash
# Longer random rounds of the native fuzz targets, by hand: built with clang, libFuzzer and
# AddressSanitizer in a build folder of their own (the gcc build stays as it is), each run for
# SECONDS side by side, then one line per target with its executions. A target that finds a
# fault stops, keeps the input under <build>/fuzz-artifacts/<target>/ and makes the script fail
# with the end of its log; an input worth replaying every time goes to regressions/<target>/.
#   bash tests/native/fuzz/run.sh [SECONDS] [TARGET...]     (default 600 s, all targets)
# Corpora grow in <build>/fuzz-corpus/ across runs; seeds/ and regressions/ beside this script
# are read, never written. The test command runs fixed_round.sh instead. QEBO_FUZZ_BUILD_DIR
# and QEBO_JOBS: see lib.sh.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source tests/native/fuzz/lib.sh
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

fuzz_build
timed_round() {
  local t=$1 corpus=$build/fuzz-corpus/$1
  mkdir -p "$corpus" "$here/seeds/$t" "$here/regressions/$t"
  : >"$build/fuzz-$t.log"
  fuzz_run "$t" "$build/fuzz-$t.log" -max_total_time="$seconds" "$corpus" "$here/seeds/$t" "$here/regressions/$t"
}
fuzz_side_by_side timed_round "${targets[@]}"
