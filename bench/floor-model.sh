#!/usr/bin/env bash
# Many random evenings of the floor's models (web/floor/model/*.model.test.ts), each chunk of
# runs on a random seed of its own, printed with its verdict and time. The unit run takes a few
# hundred evenings of each on one fixed seed; this takes as many as asked.
#   bash bench/floor-model.sh [evenings per model, default 20000] [chunks per model, default 4] [floor|panel|both] [parallel jobs, default 2]
# A failing chunk prints fast-check's report: the seed, the path and the shrunk steps. Replay it with
#   QEBO_PROPERTY_SEED=<seed> QEBO_MODEL_PATH=<path> QEBO_MODEL_REPLAY=<replayPath> \
#     npx vitest run web/floor/model/<model>.model.test.ts
# (QEBO_MODEL_TRACE=<file> writes every step, request and answer of the replay, and its verdict, to that file).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-20000}
chunks=${2:-4}
which=${3:-both}
jobs=${4:-2}
case "$which" in both) models="floor panel" ;; floor|panel) models=$which ;; *) echo "model: floor, panel or both" >&2; exit 2 ;; esac
per=$(( (total + chunks - 1) / chunks ))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run_chunk() { # model seed runs
  local start=$SECONDS status=passed
  QEBO_PROPERTY_SEED=$2 QEBO_MODEL_RUNS=$3 npx vitest run "web/floor/model/$1.model.test.ts" >"$out/$1-$2.log" 2>&1 || status=FAILED
  echo "$1 seed $2: $3 evenings $status in $((SECONDS - start)) s"
  if [ "$status" = FAILED ]; then sed -n '/Property failed/,/Caused by/p;/diverges/,/venue:/p' "$out/$1-$2.log" | sed 's/\x1b\[[0-9;]*m//g'; fi
}

started=$SECONDS
pids=()
for model in $models; do
  for ((i = 0; i < chunks; i++)); do
    seed=$(( (RANDOM << 15 | RANDOM) ))
    run_chunk "$model" "$seed" "$per" >"$out/result-$model-$i" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  done
done
wait
cat "$out"/result-*
# (grep finds nothing when every chunk passed: that is not a failure of the script)
failed=$(cat "$out"/result-* | { grep -c FAILED || true; })
echo "models: $models; $per evenings x $chunks chunks each; $((SECONDS - started)) s in all; failed chunks: $failed"
[ "$failed" -eq 0 ]
