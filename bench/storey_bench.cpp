// A storey on the 50 x 50 grid: AddStorey with its 2,500 highlight markers
// cloned from one loaded model, beside the 2,500 markers alone, cloned and
// read one by one from their file (the difference is what file reads add to
// AddStorey). And the floor edit bracket (automatic walls down and up again)
// on a floored five-storey mall, beside locking and unlocking its floor
// meshes alone. And loading a ten-storey saved game into the game (parse,
// check, rebuild through the tools' placement) beside reading and parsing
// its files alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include "bench/engine_run.h"
#include "engine/world/world.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/worlds.h"

namespace {

constexpr const char* kSelect = "./data/models/objects/select.dff";
constexpr int kMarkers = 2500;

// A world scene with one base point and the generated grid.
class BenchScene : public WorldSceneService {
public:
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override {}
    void Render() override {}
    void SelectGroundFloorObjects() override {}
    void SelectTopFloorObjects() override {}
    void StepFloorObjects(int32_t) override {}
    const char* WorldPath() const override { return "./data/models/world/bench/background.bsp"; }
    World* EngineWorld() const override { return world; }
    ObjectList* People(PersonList) override { return nullptr; }
    bool BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const override {
        if (n != 0) return false;
        if (origin) *origin = {};
        if (rows) *rows = 50;
        if (columns) *columns = 50;
        return true;
    }
    World* world = nullptr;
};

// A running engine in a temporary data folder with the generated blocks.
struct MallRun : BenchEngine {
    MallRun() : BenchEngine(MallBenchOptions()) {
        if (!Started()) return;
        mkdata::OutputSet out;
        mkdata::AddMallBlocks(out);
        out.Add("models/world/bench/base.dff", mkdata::BaseGrid(), {"base"});
        out.WriteTo("data");
        BoundingBox box{{300, 100, 100}, {-100, -100, -300}};
        scene.world = WorldCreate(&box);
        game = new VornGame(nullptr);
        game->worldScene = &scene;
        game->blockTypes = new ObjectList;
        game->LoadBlockTypes("./data/models/objects/blocks.csv", game->blockTypes);
    }
    ~MallRun() {
        game->worldScene = nullptr;
        while (ListedObject* o = game->blockTypes->head) {
            game->blockTypes->Remove(o);
            delete o;
        }
        delete game->blockTypes;
        delete game;
        WorldDestroy(scene.world);
    }
    BenchScene scene;
    VornGame* game = nullptr;
};

void BM_AddStorey(benchmark::State& state) {
    MallRun run;
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new MallMap(run.game);
        state.ResumeTiming();
        map->AddStorey(0);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
}

void BM_MarkersCloned(benchmark::State& state) {
    MallRun run;
    ModelObject marker(run.game, kSelect);
    std::vector<ModelObject*> markers(kMarkers);
    for (auto _ : state) {
        for (ModelObject*& m : markers) m = new ModelObject(&marker, 0);
        state.PauseTiming();
        for (ModelObject* m : markers) delete m;
        state.ResumeTiming();
    }
}

void BM_MarkersFromFile(benchmark::State& state) {
    MallRun run;
    std::vector<ModelObject*> markers(kMarkers);
    for (auto _ : state) {
        for (ModelObject*& m : markers) m = new ModelObject(run.game, kSelect);
        state.PauseTiming();
        for (ModelObject* m : markers) delete m;
        state.ResumeTiming();
    }
}

// A five-storey mall floored from row 5 to 44 and column 5 to 44 on every
// storey, its automatic walls raised once, the ground storey in view.
MallMap* FlooredMall(VornGame* game) {
    auto* map = new MallMap(game);
    for (int k = 0; k < 4; ++k) map->AddStorey(0);
    Material* floor = FirstMaterial(FindBlockType(game, "floor.dff"));
    for (ListedObject* o = map->storeys.head; o; o = o->next) {
        auto* storey = static_cast<MallFloor*>(o);
        for (int32_t row = 5; row < 45; ++row)
            for (int32_t column = 5; column < 45; ++column) {
                MallBlock* block = storey->blocks.BlockAt(row * storey->columns + column);
                block->cell.flags = 1;
                block->occupied = 1;
                map->SetBlockFloorMaterial(block->cell.index, floor, 1, storey);
            }
    }
    map->viewFloor = map->GroundFloor();
    map->BeginFloorEdit(0);
    map->EndFloorEdit(0, 0);
    return map;
}

void BM_FloorEditBracket(benchmark::State& state) {
    MallRun run;
    MallMap* map = FlooredMall(run.game);
    for (auto _ : state) {
        map->BeginFloorEdit(0);
        map->EndFloorEdit(0, 0);
    }
    delete map;
}

void BM_FloorMeshUnlockAlone(benchmark::State& state) {
    MallRun run;
    MallMap* map = FlooredMall(run.game);
    for (auto _ : state) {
        for (MallFloor* s = map->viewFloor; s; s = map->StoreyAbove(s)) map->LockStoreyGeometry(s);
        for (MallFloor* s = map->viewFloor; s; s = map->StoreyAbove(s))
            map->UnlockStoreyGeometry(s);
    }
    delete map;
}

// A ten-storey mall like FlooredMall, each storey floored from row 5 to 44
// and column 5 to 44 with its automatic walls, saved as "ten.kxs".
struct TenStoreySave {
    explicit TenStoreySave(VornGame* game) : game(game), files(game) {
        // The reader checks that the saved world's file exists.
        std::ofstream("./data/models/world/bench/background.bsp") << "world";
        game->floorTextures = new ObjectList;
        auto* record = new TextureRecord;
        record->material = MaterialClone(FirstMaterial(FindBlockType(game, "floor.dff")));
        game->floorTextures->Insert(record);
        game->currentFloorTexture = record;
        game->map = new MallMap(game);
        MallMap* map = game->map;
        for (int k = 0; k < 9; ++k) map->AddStorey(0);
        for (ListedObject* o = map->storeys.head; o; o = o->next) {
            auto* storey = static_cast<MallFloor*>(o);
            for (int32_t row = 5; row < 45; ++row)
                for (int32_t column = 5; column < 45; ++column) {
                    MallBlock* block = storey->blocks.BlockAt(row * storey->columns + column);
                    block->cell.flags = 1;
                    block->occupied = 1;
                    map->SetBlockFloorMaterial(block->cell.index, record->material, 1, storey);
                }
        }
        map->viewFloor = map->GroundFloor();
        map->BeginFloorEdit(0);
        map->EndFloorEdit(0, 0);
        ok = files.WriteMapFile(0, u"ten.kxs");
    }
    ~TenStoreySave() {
        delete game->map;
        game->map = nullptr;
        game->DestroyTextureLists();
    }
    VornGame* game;
    MallMapFiles files;
    bool ok = false;
};

void BM_LoadTenStoreys(benchmark::State& state) {
    MallRun run;
    TenStoreySave save(run.game);
    if (!save.ok) state.SkipWithError("the save was not written");
    for (auto _ : state) {
        if (!save.files.LoadMapFile(0, u"ten.kxs")) {
            state.SkipWithError(save.files.lastError.c_str());
            break;
        }
    }
    state.counters["storeys"] = static_cast<double>(run.game->map->storeys.count);
}

void BM_ParseTenStoreySaveAlone(benchmark::State& state) {
    MallRun run;
    TenStoreySave save(run.game);
    if (!save.ok) state.SkipWithError("the save was not written");
    for (auto _ : state) {
        MapFileData data;
        MapCompanion companion;
        bool hasCompanion = false;
        std::string error;
        if (!save.files.ReadFiles("ten.kxs", data, companion, hasCompanion, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_LoadTenStoreys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTenStoreySaveAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorEditBracket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorMeshUnlockAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddStorey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkersCloned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkersFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
