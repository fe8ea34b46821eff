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

if [ $failed -ne 0 ]; then
    echo "check_layers: FAILED" >&2
    exit 1
fi
echo "check_layers: ok"
