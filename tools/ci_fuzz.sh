#!/usr/bin/env bash
# The CI fuzz step: builds the fuzz targets (build/fuzz) and runs each over its
# seeds and its regression corpus (tests/fuzz/corpus/<name>/), then fuzzes it
# for a few seconds. Fails on the first finding.
#   bash tools/ci_fuzz.sh [SECONDS per target, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_common.sh
seconds=${1:-5}
jobs=${FUZZ_JOBS:-2}

fuzz_build "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for name in $(fuzz_targets); do
  echo "== fuzz $name"
  fuzz_seeds "$name" "$work/seeds/$name"
  mkdir -p "$work/new/$name"
  corpus=("$work/seeds/$name")
  [ -d "tests/fuzz/corpus/$name" ] && corpus+=("tests/fuzz/corpus/$name")
  # New inputs go to the scratch folder first in the list; the rest is only read.
  if ! "$FUZZ_BIN/fuzz_$name" $(fuzz_options "$name") -max_total_time="$seconds" \
      -artifact_prefix="$work/" "$work/new/$name" "${corpus[@]}" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
    continue
  fi
  grep -E "^(#[0-9]+\s+DONE|stat::number_of_executed_units)" "$work/$name.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
