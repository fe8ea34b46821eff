#!/usr/bin/env bash
# setup.sh on a copy of itself, with stand-ins that record what they are
# given: the words after "run" reach the program (files after the words that
# name one made absolute from the starting folder), the program's status is
# setup.sh's, the data is made when missing or older than the data tool, the
# run builds only the program and the data tool, and bad words build nothing.
#   bash test_setup_words.sh PATH/TO/setup.sh
set -uo pipefail
setup="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

repo="$work/repo"
bin="$work/bin"
calls="$work/calls"
mkdir -p "$repo/build/release/tools/mkdata" "$repo/build/release/game/application" "$bin" "$work/start"
cp "$setup" "$repo/setup.sh"
stand_in() { # FILE BODY
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
# Every package counts as installed: nothing reaches the package tool.
stand_in "$bin/dpkg-query" 'printf "install ok installed"'
stand_in "$bin/apt-get" "echo apt-get >>'$calls'; exit 1"
stand_in "$bin/cmake" "echo \"cmake \$*\" >>'$calls'"
stand_in "$bin/ctest" "echo \"ctest \$*\" >>'$calls'"
stand_in "$repo/build/release/tools/mkdata/mkdata" "echo \"mkdata \$*\" >>'$calls'; mkdir -p \"\$1\""
stand_in "$repo/build/release/game/application/mallgame" \
  "{ echo \"mallgame in \$PWD\"; for w in \"\$@\"; do echo \"word [\$w]\"; done; } >>'$calls'
exit \${MALLGAME_STATUS:-0}"

# Runs setup.sh from the start folder with the words; sets $status.
run_setup() {
  : >"$calls"
  (cd "$work/start" && PATH="$bin:$PATH" bash ../repo/setup.sh "$@") >"$work/out" 2>&1
  status=$?
}
expect_calls() { # TITLE EXPECTED
  local got
  got="$(cat "$calls")"
  [ "$got" = "$2" ] || fail "$1: the calls were
$got
and not
$2"
}

build_run="cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j $(nproc) --target mallgame mkdata"

# The words, the data made on the first run, the program in the repository.
run_setup run --no-launcher --test-script s.script --test-out /abs/out \
  --script "a b.txt" --frames 5 level.kxs
[ $status -eq 0 ] || fail "run with words: status $status"
expect_calls "run with words" "$build_run
mkdata ./data
mallgame in $repo
word [--no-launcher]
word [--test-script]
word [$work/start/s.script]
word [--test-out]
word [/abs/out]
word [--script]
word [$work/start/a b.txt]
word [--frames]
word [5]
word [level.kxs]"

# No words: none reach the program; the data is not made again.
run_setup run
[ $status -eq 0 ] || fail "run without words: status $status"
expect_calls "run without words" "$build_run
mallgame in $repo"

# A data tool newer than the data makes it again.
touch -d '+1 minute' "$repo/build/release/tools/mkdata/mkdata"
run_setup run
expect_calls "stale data" "$build_run
mkdata ./data
mallgame in $repo"

# The program's status is setup.sh's.
MALLGAME_STATUS=3 run_setup run --no-launcher
[ $status -eq 3 ] || fail "the program's status 3 came back as $status"

# The tests build everything.
run_setup test
[ $status -eq 0 ] || fail "test: status $status"
expect_calls "test" "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j $(nproc)
ctest --output-on-failure -j $(nproc) --timeout 600"

# A build builds everything and runs nothing.
run_setup build
[ $status -eq 0 ] || fail "build: status $status"
expect_calls "build" "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j $(nproc)"

# The install alone builds nothing (every package counts as installed here).
run_setup install
[ $status -eq 0 ] || fail "install: status $status"
expect_calls "install" ""

# Bad words: the usage, status 2, nothing run.
for words in "" "bogus" "test --frames" "test --sanitize extra" "--no-launcher" \
  "build --frames" "install --sanitize"; do
  # shellcheck disable=SC2086
  run_setup $words
  [ $status -eq 2 ] || fail "words '$words': status $status, not 2"
  [ ! -s "$calls" ] || fail "words '$words' ran: $(cat "$calls")"
  grep -q "usage:" "$work/out" || fail "words '$words' gave no usage"
done

[ $failures -eq 0 ] && echo "setup.sh words: all passed"
exit $((failures > 0))
