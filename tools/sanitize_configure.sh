# Configures the sanitizer build, which is also the fuzz build (sourced by
# setup.sh and tools/fuzz_common.sh): clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage counters; every test and
# every fuzz target. -O1 with line tables: the tests run about twice as fast
# as unoptimised, the build is shorter than with full debug information, and
# the sanitizers' reports keep their file and line.
sanitize_configure() { # BUILD_DIR [CMAKE WORD...]
  CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DMALL_FUZZ=ON "${@:2}"
}
