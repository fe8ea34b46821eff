// The full mall: the generated benchmark mall (three storeys, every unit let)
// loaded on the first level, its shoppers raised to 1,000 by the population
// code and spread (fixed seed) over the walkable blocks of the storeys in view,
// drawn at 800 x 600 offscreen. A frame of update and render beside the
// empty-world frame (the level's world alone, same camera and window) and the
// update pass alone; the level load with the map beside reading the same
// files' bytes. Each frame benchmark starts from the mall loaded afresh and
// populated the same way, so a load measured before it leaves nothing behind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/framework/platform.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "bench/engine_run.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/skin2/d3d8/skinbatch.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/staticbatch.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"
#include "tests/support/generated_data.h"
#include "tests/support/stub_platform.h"

namespace {

constexpr int32_t kWidth = 800, kHeight = 600;
constexpr int32_t kPeople = 1000;
constexpr const char16_t* kMall = u"./data/maps/examples/benchmark.kxs";

class QuietPlatform final : public StubPlatform {
public:
    void ShowError(const char* text) override { std::fprintf(stderr, "error: %s\n", text); }
};

// The game in play on the benchmark mall.
struct FullMall {
    bool Start() {
        // The generated data and the window; the application starts the engine.
        if (!run.Start(
                {.width = kWidth, .height = kHeight, .folder = GeneratedData(), .engine = false}))
            return false;
        EngineSetDriver(D3D8GetEngineDriver());
        // The whole application: every plugin, the real panels.
        if (!CreateApplication()) return false;
        g_app->platform = &platform;
        if (g_app->Start(run.Window()) != 1 || g_app->OnStarted(nullptr) != 1) return false;
        g_app->Update(0.5f);
        game = g_game;
        if (!game || game->levelCount <= 0) return false;
        files.game = game;
        game->mapFiles = &files;
        if (!Reset()) return false;
        std::printf("full mall: %d shoppers, %d storeys, %u shops, %d people in view\n", Shoppers(),
                    game->map->storeys.count, game->blocks.shopStats.storeyTotals.shops, InView());
        return true;
    }
    bool Load() {
        if (!game->LoadLevel(game->levelPaths[0])) return false;
        return files.LoadMapFile(0, kMall);
    }
    // The mall loaded afresh with its 1,000 shoppers spread over it, after a
    // few frames that start them walking.
    bool Reset() {
        game->UnloadLevel();
        if (!Load()) return false;
        // The shoppers arrive through the population code, seeded.
        GameRandomSeed(1);
        const uint16_t capacity = game->blocks.population.capacity;
        game->blocks.population.capacity = kPeople;
        for (int guard = 0; Shoppers() < kPeople && guard < 100; ++guard)
            game->SpawnShoppers(static_cast<uint8_t>(std::min(200, kPeople - Shoppers())), -1);
        game->blocks.population.capacity = capacity;
        game->state = 16;
        game->frameTime = 1.0f / 30.0f;
        game->timeScale = 1.0f;
        if (Shoppers() < kPeople || !Spread()) return false;
        for (int i = 0; i < 10; ++i) game->PlayFrame();
        D3D8FinishQueuedDraws();
        return true;
    }
    // Puts every shopper on a walkable block (seeded draw) of a storey in
    // view: the storey the camera shows and those below it.
    bool Spread() {
        MallMap* map = game->map;
        MallFloor* view = map ? map->viewFloor : nullptr;
        ObjectList* list = game->worldScene->People(WorldSceneService::kShoppers);
        if (!view || !list) return false;
        struct Place {
            MallFloor* storey;
            int32_t block;
        };
        std::vector<Place> places;
        for (MallFloor* s = map->GroundFloor(); s; s = map->StoreyAbove(s)) {
            if (s->storeyNumber > view->storeyNumber) break;
            for (int32_t b = 0; b < static_cast<int32_t>(s->blocks.count); ++b) {
                // Floored (a person on a block without a floor falls off the map).
                const storey_grid::Cell c = storey_grid::ReadCell(s, b);
                const MallBlock* block = s->blocks.BlockAt(b);
                if (c.present && c.laid && c.kind <= storey_grid::kMaxWalkableKind && block &&
                    block->floorMaterial && !block->cell.noFloor)
                    places.push_back({s, b});
            }
        }
        if (places.empty()) return false;
        uint32_t seed = 81;
        for (ListedObject* o = list->head; o; o = o->next) {
            auto* shopper = dynamic_cast<Shopper*>(o);
            if (!shopper) continue;
            seed = seed * 1664525u + 1013904223u;
            const Place& p = places[(seed >> 8) % places.size()];
            shopper->storey = p.storey;
            if (shopper->pathSearch) shopper->pathSearch->storey = p.storey;
            Vector3 at = *p.storey->blocks.BlockAt(p.block)->GetPosition();
            at.y = StoreyHeightOf(p.storey->storeyNumber);
            shopper->MoveTo(at);
            shopper->moveState = kWander;
            shopper->StateMachine::SetState(kWandering);
            if (!shopper->inWorld) shopper->AddToWorld();
        }
        return true;
    }
    // Shoppers whose position lies inside the camera's view.
    int32_t InView() const {
        ObjectList* list =
            game->worldScene ? game->worldScene->People(WorldSceneService::kShoppers) : nullptr;
        Camera* camera = game->camera ? game->camera->camera : nullptr;
        if (!list || !camera) return 0;
        FrameSyncDirty();
        int32_t n = 0;
        for (ListedObject* o = list->head; o; o = o->next) {
            auto* shopper = dynamic_cast<Shopper*>(o);
            if (!shopper || !shopper->inWorld) continue;
            const Sphere around{*shopper->GetPosition(), 1.0f};
            n += CameraFrustumTestSphere(camera, &around) != FRUSTUM_OUTSIDE;
        }
        return n;
    }
    void Count(benchmark::State& state) const {
        state.counters["people"] = Shoppers();
        state.counters["inView"] = InView();
    }
    int32_t Shoppers() const {
        ObjectList* list =
            game->worldScene ? game->worldScene->People(WorldSceneService::kShoppers) : nullptr;
        return list ? list->count : 0;
    }
    void Stop() {
        if (game) game->mapFiles = nullptr;
        if (g_app) {
            g_app->Stop();
            DeleteApplication();
        }
        run.Stop();
    }
    BenchEngine run;
    QuietPlatform platform;
    VornGame* game = nullptr;
    MallMapFiles files{nullptr};
};

FullMall* g_mall = nullptr;

// The frame benchmarks start from the same populated mall.
bool Fresh(benchmark::State& state) {
    if (g_mall->Reset()) return true;
    state.SkipWithError("the mall does not load");
    return false;
}

// The program's frames of play (render, then the next update while GL
// draws), each ended when GL is done. The counter "draws" gives the draws of
// each, "batchWalks" the share of frames whose still-model batch update
// walked the world (the others found nothing changed).
void RunFrames(benchmark::State& state) {
    const uint32_t draws = D3D8DrawCallCount();
    const StaticBatch* batch = g_mall->game->staticBatch;
    const int32_t walks = batch ? batch->Walks() : 0;
    for (auto _ : state) {
        g_mall->game->PlayFrame();
        D3D8FinishQueuedDraws();
    }
    state.counters["draws"] = double(D3D8DrawCallCount() - draws) / double(state.iterations());
    if ((batch = g_mall->game->staticBatch))
        state.counters["batchWalks"] = double(batch->Walks() - walks) / double(state.iterations());
}

void BM_FullMallFrame(benchmark::State& state) {
    if (!Fresh(state)) return;
    RunFrames(state);
    state.counters["bodies"] = SkinD3D8BatchDrawn();
    state.counters["bodyDraws"] = SkinD3D8BatchDraws();
    state.counters["bodyVertices"] = SkinD3D8BatchVertices();
    if (const StaticBatch* batch = g_mall->game->staticBatch) {
        state.counters["railings"] = batch->SeeThroughDrawn();
        state.counters["railingDraws"] = batch->SeeThroughDraws();
    }
    g_mall->Count(state);
}

// The same frame with every skinned body drawn alone, not batched.
void BM_FullMallFrameBodiesAlone(benchmark::State& state) {
    if (!Fresh(state)) return;
    g_mall->game->mergeSkinnedBodies = false;
    RunFrames(state);
    g_mall->game->mergeSkinnedBodies = true;
    g_mall->Count(state);
}

// The same frame with every still model drawn alone, not merged by area.
void BM_FullMallFrameModelsAlone(benchmark::State& state) {
    if (!Fresh(state)) return;
    g_mall->game->mergeStaticGeometry = false;
    RunFrames(state);
    g_mall->game->mergeStaticGeometry = true;
    g_mall->Count(state);
}

// The pick under the mouse alone (manual time) after each of 200 frames of
// update and render: the frame sync it starts with is done first, untimed,
// so the time is its walk through the world's atomics.
void BM_FullMallPick(benchmark::State& state) {
    if (!Fresh(state)) return;
    VornGame* game = g_mall->game;
    for (auto _ : state) {
        game->Update();
        game->Render();
        D3D8FinishQueuedDraws();
        FrameSyncDirty();
        const auto start = std::chrono::steady_clock::now();
        game->map->PickUnderMouse();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    g_mall->Count(state);
}

void BM_FullMallUpdate(benchmark::State& state) {
    if (!Fresh(state)) return;
    for (auto _ : state) g_mall->game->Update();
    g_mall->Count(state);
}

// The level's world alone, through the game's camera at the same size.
void BM_EmptyWorldFrame(benchmark::State& state) {
    VornGame* game = g_mall->game;
    std::string path = game->levelPaths[0];
    if (path.rfind("./", 0) == 0) path = path.substr(2);
    Stream* s = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, path.c_str());
    World* world =
        s && StreamFindChunk(s, CHUNK_WORLD, nullptr, nullptr) ? WorldStreamRead(s) : nullptr;
    if (s) StreamClose(s, nullptr);
    Camera* camera = game->camera ? game->camera->camera : nullptr;
    World* level = game->ViewWorld();
    if (!world || !camera || !level) {
        state.SkipWithError("no world or camera");
        if (world) WorldDestroy(world);
        return;
    }
    WorldRemoveCamera(level, camera);
    WorldAddCamera(world, camera);
    const RGBA background{104, 104, 188, 255};
    for (auto _ : state) {
        CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        WorldRender(world);
        CameraEndUpdate(camera);
        D3D8FinishQueuedDraws();
    }
    WorldRemoveCamera(world, camera);
    WorldAddCamera(level, camera);
    WorldDestroy(world);
}

// The level's unload, LoadLevel and LoadMapFile of the benchmark mall.
void BM_LoadLevelAndMap(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        g_mall->game->UnloadLevel();
        state.ResumeTiming();
        if (!g_mall->Load()) state.SkipWithError("the mall does not load");
    }
}

// The bytes of the files the load reads: the map, its companion and every
// model, world and table under data/models.
void BM_ReadFileBytes(benchmark::State& state) {
    std::vector<std::string> paths = {"data/maps/examples/benchmark.kxs",
                                      "data/maps/examples/benchmark.dat"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator("data/models"))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::vector<char> buffer;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& p : paths) {
            std::ifstream in(p, std::ios::binary | std::ios::ate);
            buffer.resize(static_cast<size_t>(in.tellg()));
            in.seekg(0);
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            total += buffer.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(paths.size());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FullMall mall;
    g_mall = &mall;
    if (!mall.Start()) {
        std::fprintf(stderr, "the full mall does not start\n");
        mall.Stop();
        return 1;
    }
    benchmark::RegisterBenchmark("BM_FullMallFrame", BM_FullMallFrame)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FullMallFrameModelsAlone", BM_FullMallFrameModelsAlone)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FullMallFrameBodiesAlone", BM_FullMallFrameBodiesAlone)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EmptyWorldFrame", BM_EmptyWorldFrame)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FullMallUpdate", BM_FullMallUpdate)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FullMallPick", BM_FullMallPick)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(200);
    benchmark::RegisterBenchmark("BM_LoadLevelAndMap", BM_LoadLevelAndMap)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_ReadFileBytes", BM_ReadFileBytes)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mall.Stop();
    return 0;
}
