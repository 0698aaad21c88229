#!/usr/bin/env bash
# The test command's fuzz step: the same verdict for the same commit. For each target, side by
# side (one process each, no -jobs, -fork or -workers): every committed input (seeds/<target>/
# and regressions/<target>/, the inputs kept from earlier faults) replayed one by one, then a
# bounded round with a fixed seed and a fixed number of runs that starts from those inputs only,
# in a fresh corpus folder (<build>/fuzz-round/<target>/), with no reloading. libFuzzer then
# makes the same inputs in the same order on every run, and its closing coverage and corpus in
# the table repeat. A fault fails the step and keeps the input under
# <build>/fuzz-artifacts/<target>/; an input worth replaying every time goes to
# regressions/<target>/.
#   bash tests/native/fuzz/fixed_round.sh [TARGET...]       (all targets)
# QEBO_FUZZ_SEED (default 1) picks another fixed round; QEBO_FUZZ_BUILD_DIR and QEBO_JOBS: see
# lib.sh. Random rounds for as long as you like: run.sh.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source tests/native/fuzz/lib.sh
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
# Runs per target: about half a minute each on two cores with the four side by side (the
# targets differ a hundredfold in speed).
declare -A runs=(
  [asset_resolve_fuzz]=150000
  [asset_http_fuzz]=4000
  [write_serial_fuzz]=300000
  [tty_lister_fuzz]=15000
)
seed=${QEBO_FUZZ_SEED:-1}

fuzz_build
round() {
  local t=$1 log=$build/fuzz-$1.log corpus=$build/fuzz-round/$1 list=$build/fuzz-round/$1.inputs
  : >"$log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  local inputs from=()
  mapfile -t inputs < <(fuzz_inputs "$t")
  echo "--- replay of the committed inputs" >>"$log"
  if [ ${#inputs[@]} -gt 0 ]; then
    fuzz_run "$t" "$log" "${inputs[@]}" || return 1
    # Comma-separated, as libFuzzer's -seed_inputs=@FILE reads it (no seed name holds a comma).
    (IFS=,; printf '%s' "${inputs[*]}") >"$list"
    from=(-seed_inputs=@"$list")
  fi
  echo "--- round: -seed=$seed -runs=${runs[$t]}" >>"$log"
  fuzz_run "$t" "$log" -seed="$seed" -runs="${runs[$t]}" -reload=0 "${from[@]}" "$corpus"
}
fuzz_side_by_side round "${targets[@]}"
