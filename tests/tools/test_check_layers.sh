#!/usr/bin/env bash
# The layer check on small trees: a clean one passes, each crossed edge fails
# and is named.
#   bash test_check_layers.sh CHECK_LAYERS_SCRIPT
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME FILE LINE EXPECT(ok|fail) [MESSAGE]: a tree holding one source line,
# checked in the background; its verdict in $work/NAME.verdict.
names=()
case_() {
  local name=$1 file=$2 line=$3 expect=$4 message=${5:-}
  names+=("$name")
  (
    local tree="$work/$name"
    mkdir -p "$tree/$(dirname "$file")" "$tree/app/framework"
    echo '#include "engine/src/engine.h"' >"$tree/app/framework/ok.cpp"
    echo "$line" >"$tree/$file"
    local out rc
    out=$(bash "$check" "$tree" 2>&1)
    rc=$?
    if [ "$expect" = ok ] && [ $rc -ne 0 ]; then
      echo "FAIL $name: expected a pass, got $rc: $out"
    elif [ "$expect" = fail ] && { [ $rc -eq 0 ] || ! grep -qF "$message" <<<"$out"; }; then
      echo "FAIL $name: expected \"$message\", got $rc: $out"
    else
      echo "ok   $name"
    fi
  ) >"$work/$name.verdict" &
}

case_ clean game/mall/a.cpp '#include "app/framework/scene.h"' ok
case_ app_services_game app/services/a.cpp '#include "game/mall/vorngame.h"' fail "app/ includes game/"
case_ app_shell_game app/shell/a.h '#include <game/application/gameapp.h>' fail "app/ includes game/"
case_ game_platform game/application/a.cpp '#include "platform/window/window.h"' fail \
  "game/ includes platform/ or engine/driver/"
case_ engine_app engine/src/a.cpp '#include "app/framework/scene.h"' fail "engine/ includes app/ or game/"
case_ tools_app tools/mkdata/a.cpp '#include "app/shell/shell.h"' fail "tools/ includes app/"

# The walls inside game/: the interface reads the model, never the reverse.
case_ game_ui_mall game/ui/a.cpp '#include "game/mall/vorngame.h"' ok
case_ game_application_ui game/application/a.cpp '#include "game/ui/main_panel.h"' ok
case_ game_mall_application game/mall/a.cpp '#include "game/application/gameapp.h"' fail \
  "game/mall includes game/application or game/ui"
case_ game_mall_ui game/mall/a.h '#include <game/ui/main_panel.h>' fail \
  "game/mall includes game/application or game/ui"
case_ game_people_ui game/people/a.cpp '#include "game/ui/services.h"' fail \
  "game/people includes game/ui or game/application"
case_ game_people_application game/people/a.cpp '#include "game/application/statefader.h"' fail \
  "game/people includes game/ui or game/application"
case_ game_ui_application game/ui/a.cpp '#include "game/application/cameracontrol.h"' fail \
  "game/ui includes game/application"
case_ game_d3d8_world_pipe game/ui/a.cpp '#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"' fail \
  "game/ includes a Direct3D 8 header"
case_ game_d3d8_plugin game/application/a.cpp '#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"' \
  fail "game/ includes a Direct3D 8 header"
# The listed crossings: one passes, another header from the same file fails,
# and a listed one no longer made fails.
case_ game_listed game/people/shopper.cpp '#include "game/ui/services.h"' ok
case_ game_listed_other game/people/shopper.cpp '#include "game/ui/main_panel.h"' fail \
  "game/people includes game/ui or game/application"
case_ game_listed_gone game/people/shopper.cpp '#include "game/people/shopper.h"' fail \
  "listed crossing no longer made (take it off game_allowed): game/people/shopper.cpp game/ui/services.h"

wait
for name in "${names[@]}"; do
  if [ -s "$work/$name.verdict" ]; then cat "$work/$name.verdict"; else echo "FAIL $name: no verdict"; fi
  grep -q '^ok ' "$work/$name.verdict" 2>/dev/null || failed=1
done
[ $failed -eq 0 ] && echo "check_layers cases: all passed"
exit $failed
