#!/usr/bin/env bash
# The CI fuzz step: builds the fuzz targets and the generated data set in the
# sanitizer build (build/asan) and runs each, in a folder where ./data is that
# set, over its seeds and its regression corpus (tests/fuzz/corpus/<name>/),
# then fuzzes it for at most FUZZ_RUNS inputs (default 20000) or a few seconds
# from a fixed seed (FUZZ_SEED, default 1), so runs repeat; FUZZ_JOBS targets
# at a time (default 2). Fails when any target has a finding.
#   bash tools/ci_fuzz.sh [SECONDS per target, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_common.sh
seconds=${1:-3}
jobs=${FUZZ_JOBS:-2}

fuzz_build "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target; its log in $work/NAME.log, "failed" in $work/NAME.failed.
run_one() {
  local name=$1
  local corpus=("$work/seeds/$name")
  fuzz_seeds "$name" "$work/seeds/$name" >"$work/$name.log" 2>&1 || { touch "$work/$name.failed"; return; }
  [ -d "tests/fuzz/corpus/$name" ] && corpus+=("$(pwd)/tests/fuzz/corpus/$name")
  mkdir -p "$work/new/$name"
  fuzz_workdir "$work/run/$name"
  # New inputs go to the scratch folder first in the list; the rest is only read.
  (cd "$work/run/$name" &&
    "$FUZZ_BIN/fuzz_$name" $(fuzz_options "$name") -seed="${FUZZ_SEED:-1}" -runs="${FUZZ_RUNS:-20000}" -max_total_time="$seconds" \
      -artifact_prefix="$work/$name-" "$work/new/$name" "${corpus[@]}") >>"$work/$name.log" 2>&1 ||
    touch "$work/$name.failed"
}

names=($(fuzz_targets))
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait

failed=()
for name in "${names[@]}"; do
  echo "== fuzz $name"
  if [ -e "$work/$name.failed" ]; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    grep -E "^#[0-9]+\s+DONE" "$work/$name.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
