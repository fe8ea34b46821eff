#!/usr/bin/env bash
# Installs what is missing, builds, then starts the program or runs the tests.
#   bash setup.sh run [WORD...]    build the program and the data tool (optimised, debug
#                                  info), generate the demo data in ./data when missing or
#                                  stale, start the program with the WORDs, e.g.
#                                  bash setup.sh run --no-launcher --test-script F --test-out D
#                                  (the program runs in this folder; a relative file after
#                                  --script, --test-script or --test-out is taken from the
#                                  folder setup.sh was started in)
#   bash setup.sh test             build and run every test through ctest
#   bash setup.sh test --sanitize  the same with AddressSanitizer + UndefinedBehaviorSanitizer
#   bash setup.sh build [--sanitize]   build what the tests need, run nothing
#   bash setup.sh install          install the missing packages only
set -euo pipefail
started_in="$PWD"
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ mold pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libsdl2-mixer-dev libpng-dev zlib1g-dev
          libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
          libfreetype-dev fonts-dejavu-core
          libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
          libboost-dev
          xvfb xauth # the play-through test's real-window run (xvfb-run)
          clang libclang-rt-14-dev clang-format) # clang, libFuzzer and clang-format for tools/

# The package tool's output goes to this file; each step prints one line.
PACKAGE_LOG=build/setup-packages.log

# Runs one package step quietly: "what... done", or the log's end on failure.
package_step() {
  local what="$1"
  shift
  printf '%s... ' "$what"
  if "$@" >>"$PACKAGE_LOG" 2>&1; then
    echo done
  else
    echo "failed (full log: $PACKAGE_LOG)"
    tail -n 20 "$PACKAGE_LOG" >&2
    exit 1
  fi
}

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    mkdir -p build
    : >"$PACKAGE_LOG"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    package_step "Updating the package lists (log: $PACKAGE_LOG)" "${sudo[@]}" apt-get update
    package_step "Installing ${#missing[@]} packages: ${missing[*]}" \
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

usage() {
  echo "usage: bash setup.sh run [PROGRAM WORD...] | test [--sanitize] | build [--sanitize] | install" >&2
  exit 2
}
mode="${1:-}"
[ $# -gt 0 ] && shift
sanitize=0
case "$mode" in
  run) ;;
  install) [ $# -eq 0 ] || usage ;;
  test | build)
    if [ $# -gt 0 ]; then
      [ $# -eq 1 ] && [ "$1" = "--sanitize" ] || usage
      sanitize=1
    fi
    ;;
  *) usage ;;
esac

# The program's words; the files after the words that name one are made
# absolute, as the program runs in this folder.
program_words=()
if [ "$mode" = run ]; then
  takes_path=0
  for word in "$@"; do
    if [ $takes_path -eq 1 ] && [ -n "$word" ] && [ "${word#/}" = "$word" ]; then
      word="$started_in/$word"
    fi
    takes_path=0
    case "$word" in --script|--test-script|--test-out) takes_path=1 ;; esac
    program_words+=("$word")
  done
fi

install_missing
[ "$mode" = install ] && exit 0

jobs=$(nproc)
if [ $sanitize -eq 1 ]; then
  build=build/asan
  source tools/sanitize_configure.sh
  sanitize_configure "$build"
else
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ "$mode" != run ]; then
  cmake --build "$build" -j "$jobs"
else
  # Only what the game needs: the program and the data tool.
  cmake --build "$build" -j "$jobs" --target mallgame mkdata
fi

if [ "$mode" = build ]; then
  exit 0
elif [ "$mode" = test ]; then
  # Tests never open a real window or sound device.
  export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  cd "$build" && exec ctest --output-on-failure -j "$jobs" --timeout 600
else
  # The demo data set is generated, never committed: made again when it is
  # missing or older than the generator.
  mkdata="$build/tools/mkdata/mkdata"
  stamp=data/.generated
  if [ ! -f "$stamp" ] || [ "$mkdata" -nt "$stamp" ]; then
    "$mkdata" ./data
    touch "$stamp"
  fi
  exec "$build/game/application/mallgame" ${program_words[@]+"${program_words[@]}"}
fi
