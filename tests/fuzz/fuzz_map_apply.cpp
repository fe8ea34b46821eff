// The map files' parse and apply stages over arbitrary map text, on level 1
// of the generated data: what the parse stage accepts goes through the
// rebuild's check and, when the check passes, is rebuilt into the mall. The
// bytes after a line "<DAT>" are the map's companion: read and range-checked
// as the load reads it, and applied with the map when they pass.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/framework/cursor.h"
#include "game/application/gameapp.h"
#include "game/application/statefader.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "tests/game/application/app_fakes.h"
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"

namespace {

struct Level {
    DataEngine engine;
    CountingPlatform platform;
    VornGameApp* app = nullptr;
    VornGame* game = nullptr;
    MallMapFiles* files = nullptr;
};
Level* g_level = nullptr;

// Where the map text ends and its companion's bytes begin.
constexpr const char* kCompanionMarker = "\n<DAT>\n";

bool StartLevel() {
    static TempDir dir;
    CopyGeneratedData(dir.Path());
    auto* level = new Level;
    if (!level->engine.Start(160, 120, dir.Path())) return false;
    level->app = new VornGameApp(160, 120);
    g_app = level->app;
    level->app->platform = &level->platform;
    level->app->RegisterImageFormats();
    level->app->cursor = new Cursor;
    UiServiceFactories& f = GetUiServiceFactories();
    f.mainPanel = [](VornGame* game) -> MainPanelService* { return new FakeMainPanel(game); };
    f.ui = [](VornGame*) -> GameUiService* { return new FakeUi; };
    VornGame* game = level->game = new VornGame(level->app);
    level->app->game = game;
    g_game = game;
    game->SlowLoad();
    game->currentLevel = 0;
    game->fader->Start(8, 16);
    game->fader->EnterTargetState();
    level->files = dynamic_cast<MallMapFiles*>(game->mapFiles);
    if (!game->map || !game->mapRebuild || !level->files) return false;
    g_level = level;
    return true;
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The level, and with it the GL driver's context, lives until the process
// ends; the driver's blocks are then held only through its thread-local data,
// which the leak checker does not scan here.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dri.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (StartLevel()) return 0;
    std::fprintf(stderr, "fuzz_map_apply: level 1 of the generated data did not start\n");
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_level) return 0;
    VornGame* game = g_level->game;
    MapFileData map;
    map.gridWidth = game->map->gridWidth;
    map.gridDepth = game->map->gridDepth;
    map.blockSize = game->map->blockSize;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t marker = input.find(kCompanionMarker);
    const size_t textSize = marker == std::string::npos ? size : marker + 1;
    std::string error;
    if (!ParseMapText(input.data(), textSize, map, &error)) return 0;
    MapCompanion companion;
    const bool hasCompanion = marker != std::string::npos;
    if (hasCompanion) {
        const size_t at = marker + std::strlen(kCompanionMarker);
        if (!ParseCompanion(data + at, size - at, map.storeys.size(), companion, &error,
                            map.gridWidth * map.gridDepth))
            return 0;
    }
    // The level's own world: replacing the world is not the stage under test.
    const char* world = game->worldScene ? game->worldScene->WorldPath() : nullptr;
    if (world) map.worldPath = world;
    if (!game->mapRebuild->CheckStoreys(map.storeys, &error)) return 0;
    g_level->files->Apply(map, hasCompanion ? &companion : nullptr);
    return 0;
}

// The data set's saved games and start map.
extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const std::filesystem::path maps = std::filesystem::path(MALL_GENERATED_DATA) / "data" / "maps";
    for (const char* name :
         {"default1.txt", "first week.kxs", "high street.kxs", "examples/second year.kxs"}) {
        const std::string text = Slurp(maps / name);
        if (text.empty()) continue;
        emit(std::filesystem::path(name).filename().c_str(),
             reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // With its companion after the marker.
        std::filesystem::path dat = maps / name;
        dat.replace_extension(".dat");
        const std::string both = text + (kCompanionMarker + 1) + Slurp(dat);
        const std::string seed = std::filesystem::path(name).stem().string() + " with dat";
        emit(seed.c_str(), reinterpret_cast<const uint8_t*>(both.data()), both.size());
    }
}
