#!/usr/bin/env bash
# A long fuzzing campaign on one target, run where ./data is the build's
# generated data set. The corpus grows in fuzz-corpus/<name>/
# (kept between campaigns, not committed); findings (crash-*, leak-*, oom-*,
# timeout-*) are saved in fuzz-findings/<name>/ to be minimised and, once the
# reader is mended, kept as regression cases in tests/fuzz/corpus/<name>/.
#   bash tools/fuzz.sh TARGET SECONDS [WORKERS, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_common.sh
if [ $# -lt 2 ]; then
  echo "usage: bash tools/fuzz.sh TARGET SECONDS [WORKERS]" >&2
  exit 2
fi
name=$1
seconds=$2
workers=${3:-1}

fuzz_build "${FUZZ_JOBS:-4}" "fuzz_$name" "fuzzseed_$name"
root=$(pwd)
corpus=$root/fuzz-corpus/$name
findings=$root/fuzz-findings/$name
mkdir -p "$corpus" "$findings"
fuzz_seeds "$name" "$corpus"
regressions=()
[ -d "tests/fuzz/corpus/$name" ] && regressions+=("$root/tests/fuzz/corpus/$name")
options=$(fuzz_options "$name")

parallel=()
[ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")
# Without -jobs libFuzzer stops at the first finding; with it, each worker
# restarts after one until the time is up (worker logs fuzz-N.log in the
# findings folder, where ./data is the generated data set).
fuzz_workdir "$findings"
cd "$findings"
exec "$FUZZ_BIN/fuzz_$name" $options -max_total_time="$seconds" \
  "${parallel[@]}" -artifact_prefix="$findings/" "$corpus" "${regressions[@]}"
