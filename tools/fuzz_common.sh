# Shared by tools/ci_fuzz.sh and tools/fuzz.sh (sourced from the repository root).
# The fuzz build is the sanitizer build (build/asan, tools/sanitize_configure.sh):
# clang, ASan + UBSan + libFuzzer.
FUZZ_BUILD=$(realpath -m "${FUZZ_BUILD:-build/asan}")
FUZZ_BIN=$FUZZ_BUILD/tests/fuzz
# The build's generated data set (its data/ folder): the targets run in a
# folder where ./data is this set, as the program and the tests do.
FUZZ_DATA=$FUZZ_BUILD/tests/support/generated/data

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

source tools/sanitize_configure.sh

# Campaigns started side by side take turns at the build.
fuzz_build() { # JOBS [TARGET...]
  local jobs=$1
  shift
  mkdir -p "$FUZZ_BUILD"
  (
    flock 9
    sanitize_configure "$FUZZ_BUILD" >/dev/null
    cmake --build "$FUZZ_BUILD" -j "$jobs" --target "${@:-fuzz_all}" generate_test_data
  ) 9>"$FUZZ_BUILD/.build-lock"
}

# Makes DIR a folder to run targets in: ./data there is the generated set.
fuzz_workdir() { # DIR
  mkdir -p "$1"
  ln -sfn "$FUZZ_DATA" "$1/data"
}

# The names of the targets built.
fuzz_targets() {
  local bin
  for bin in "$FUZZ_BIN"/fuzz_*; do
    if [ -x "$bin" ] && [ -f "$bin" ]; then echo "${bin##*/fuzz_}"; fi
  done
}

# libFuzzer options every run uses: an input running 10 s is a hang, an
# allocation over 256 MB from an input of a few kilobytes is a finding.
# FUZZ_OPTIONS adds options of its own (e.g. -use_value_profile=1).
fuzz_options() { # NAME
  local dict="$FUZZ_BIN/fuzz_$1.dict"
  echo -timeout=10 -malloc_limit_mb=256 -rss_limit_mb=2048 -print_final_stats=1 ${FUZZ_OPTIONS:-}
  [ -f "$dict" ] && echo "-dict=$dict"
  return 0
}

# Writes the target's seeds into DIR.
fuzz_seeds() { # NAME DIR
  mkdir -p "$2"
  "$FUZZ_BIN/fuzzseed_$1" --seeds "$2"
}
