#!/usr/bin/env bash
# Fails when a source file crosses a layer edge the build promises to keep:
#   engine/world (its device pipelines in engine/world/pipe/p2/d3d8 aside) never
#     includes or calls the driver or the D3D8 pipelines;
#   engine/driver never includes engine/world;
#   plugins and toolkits reach the driver only from their d3d8/ folders;
#   nothing under engine/ includes or calls SDL or OpenGL;
#   the engine never includes app/ or game/; platform/ never includes engine/, app/ or game/;
#   app/ never includes game/ (the game's application lives in game/application);
#   game/ never includes platform/ or engine/driver/;
#   inside game/: mall/ never includes application/ or ui/, people/ never
#     includes ui/ or application/, ui/ never includes application/, and no
#     game/ file includes a Direct3D 8 header (a d3d8/ folder or a d3d8 file);
#     the crossings there today are listed one by one in game_allowed below;
#   tools/ never includes app/.
# Folders that do not exist yet are skipped. ROOT (default: this repository)
# is the tree to check.
#   bash tools/check_layers.sh [ROOT]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

failed=0

# forbid NAME FOLDER PATTERN [EXCLUDED_FOLDER]: lists lines in FOLDER's C/C++ files
# matching the extended regex PATTERN.
forbid() {
    local name=$1 folder=$2 pattern=$3 exclude=${4:-}
    [ -d "$folder" ] || return 0
    local hits
    hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
        "$pattern" "$folder" | { if [ -n "$exclude" ]; then grep -v "^$exclude"; else cat; fi; })
    if [ -n "$hits" ]; then
        echo "layer edge crossed: $name"
        echo "$hits" | sed 's/^/  /'
        failed=1
    fi
}

inc='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
world_d3d8='engine/world/pipe/p2/d3d8/'

forbid "engine/world includes the driver or the D3D8 pipelines" engine/world \
    "${inc}[\"<](engine/driver/|engine/world/pipe/p2/d3d8/|platform/d3d8/)" "$world_d3d8"
forbid "engine/world calls the D3D8 driver or pipelines" engine/world \
    '\bD3D8[A-Za-z0-9_]*[[:space:]]*\(' "$world_d3d8"
forbid "engine/driver includes engine/world" engine/driver "${inc}[\"<]engine/world/"
for folder in engine/plugin engine/tool; do
    forbid "$folder includes the driver outside its d3d8/ folders" "$folder" \
        "${inc}[\"<](engine/driver/|platform/d3d8/)" '[^:]*/d3d8/'
done
forbid "engine/ includes SDL or OpenGL" engine "${inc}[\"<](SDL|SDL2/|GL/|EGL/)"
forbid "engine/ calls or names SDL or OpenGL" engine \
    '\bSDL_[A-Za-z]|\bGL_[A-Z0-9_]+|\bgl[A-Z][A-Za-z0-9]*[[:space:]]*\('
forbid "engine/ includes app/ or game/" engine "${inc}[\"<](app|game)/"
forbid "platform/ includes engine/, app/ or game/" platform "${inc}[\"<](engine|app|game)/"
forbid "app/ includes game/" app "${inc}[\"<]game/"
forbid "game/ includes platform/ or engine/driver/" game "${inc}[\"<](platform/|engine/driver/)"
forbid "tools/ includes app/" tools "${inc}[\"<]app/"

# The walls inside game/ have known crossings, each one file and the header it
# includes. Any other crossing fails, and so does a listed one that its file
# no longer makes (take it off the list).
game_allowed=(
    "game/mall/buildcursor.cpp game/ui/services.h"
    "game/mall/demolition.cpp game/ui/services.h"
    "game/mall/finances.cpp game/ui/services.h"
    "game/mall/gameupdate.cpp game/ui/services.h"
    "game/mall/level.cpp game/ui/services.h"
    "game/mall/mallmap.cpp game/ui/services.h"
    "game/mall/mallobject.cpp game/ui/services.h"
    "game/mall/mapfiles.cpp game/ui/services.h"
    "game/mall/maprules.cpp game/ui/services.h"
    "game/mall/promotions.h game/ui/services.h"
    "game/mall/rightclick.cpp game/ui/services.h"
    "game/mall/scenario.cpp game/ui/services.h"
    "game/mall/shop.cpp game/ui/services.h"
    "game/mall/toolmodes.cpp game/ui/services.h"
    "game/mall/vorngame.cpp game/application/gameapp.h"
    "game/mall/vorngame.cpp game/application/gamesettings.h"
    "game/mall/vorngame.cpp game/application/statefader.h"
    "game/mall/vorngame.cpp game/ui/services.h"
    "game/people/shopper.cpp game/ui/services.h"
    "game/ui/file_browser.cpp game/application/statefader.h"
    "game/ui/front_end.cpp game/application/statefader.h"
    "game/ui/nav_panel.cpp game/application/statefader.h"
    "game/ui/person_view.cpp game/application/cameracontrol.h"
    "game/ui/shopper_panel.cpp game/application/cameracontrol.h"
    "game/ui/staff_popup.cpp game/application/cameracontrol.h"
    "game/application/testmode.cpp engine/plugin/matfx/d3d8/effectpipesd3d8.h"
    "game/mall/gameupdate.cpp engine/plugin/skin2/d3d8/skinbatch.h"
    "game/mall/staticbatch.cpp engine/plugin/skin2/d3d8/skinbatch.h"
    "game/mall/staticbatch.cpp engine/plugin/skin2/d3d8/skind3d8.h"
    "game/mall/staticbatch.cpp engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
)
declare -A game_allowed_seen=()

# wall NAME FOLDER PATTERN: like forbid, with the listed crossings let through.
wall() {
    local name=$1 folder=$2 pattern=$3
    [ -d "$folder" ] || return 0
    local hits=() line file header allowed
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        file=${line%%:*}
        header=$(sed -E 's/^[^:]*:[0-9]+:[^"<]*["<]([^">]*)[">].*/\1/' <<<"$line")
        allowed=0
        for entry in "${game_allowed[@]}"; do
            if [ "$entry" = "$file $header" ]; then
                allowed=1
                game_allowed_seen[$entry]=1
            fi
        done
        [ $allowed -eq 1 ] || hits+=("$line")
    done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
        "$pattern" "$folder")
    if [ ${#hits[@]} -gt 0 ]; then
        echo "layer edge crossed: $name"
        printf '  %s\n' "${hits[@]}"
        failed=1
    fi
}

wall "game/mall includes game/application or game/ui" game/mall "${inc}[\"<]game/(application|ui)/"
wall "game/people includes game/ui or game/application" game/people \
    "${inc}[\"<]game/(ui|application)/"
wall "game/ui includes game/application" game/ui "${inc}[\"<]game/application/"
wall "game/ includes a Direct3D 8 header" game "${inc}[\"<]([^\">]*/)?d3d8"
for entry in "${game_allowed[@]}"; do
    file=${entry%% *}
    if [ -f "$file" ] && [ -z "${game_allowed_seen[$entry]:-}" ]; then
        echo "listed crossing no longer made (take it off game_allowed): $entry"
        failed=1
    fi
done

if [ $failed -ne 0 ]; then
    echo "check_layers: FAILED" >&2
    exit 1
fi
echo "check_layers: ok"
