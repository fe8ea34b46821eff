// 1,000 seeded shoppers, made from the generated data's shopper table with
// their real models, on a three-storey 50 x 50 mall (floored storeys, an
// entrance, stairs between the storeys, a row of shops and amenities on
// each), frames of 1/30 s after a warm-up that opens every think gate: one
// frame of the whole people update (walking step, litter, think passes,
// searches) beside the walking step alone, over the same 300 frames of a
// fresh crowd in every run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/random.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "bench/engine_run.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"
#include "game/people/shopper.h"
#include "tests/support/generated_data.h"

namespace {

constexpr int kSide = 50;
constexpr int kShoppers = 1000;
constexpr float kFrame = 1.0f / 30.0f;

BenchEngineOptions WithData() {
    BenchEngineOptions options = MallBenchOptions();
    options.folder = GeneratedData();
    options.resourceArena = 0x400000;
    options.imageFormats = true;
    return options;
}

BenchEngine& Engine() {
    static BenchEngine engine(WithData());
    return engine;
}

// The crowd, made afresh for each benchmark run so that every run measures
// the same frames from the same start.
struct ShopperRun {
    ShopperRun() {
        if (!Engine().Started()) return;
        game = new VornGame(nullptr);
        game->timeScale = 1.0f;
        game->frameTime = kFrame;
        game->blocks.level.litterThreshold = 25;
        game->map = new MallMap(game, 0);
        floor = MaterialCreate();
        for (int8_t n = 0; n < 3; ++n) {
            auto* s = new MallFloor(game, n, kSide, kSide);
            game->map->AddFloor(s);
            for (uint32_t i = 0; i < s->blocks.count; ++i) {
                s->blocks.blocks[i]->cell.flags = 1;
                s->blocks.blocks[i]->floorMaterial = floor;
            }
            storeys.push_back(s);
        }
        auto object = [&](MallFloor* s, int32_t type, int32_t first, int32_t second,
                          const char* name) {
            auto* o = new MallObject(game, static_cast<const char*>(nullptr), nullptr, nullptr,
                                     nullptr, 0);
            o->cell.flags = type;
            o->doorBlock = first;
            o->exitBlock = second;
            o->cell.index = first;
            AssignOwnedString(&o->name, name);
            s->objects.Insert(o);
        };
        object(storeys[0], 5003, 25 * kSide + 0, 25 * kSide + 1, "./entrance.dff");
        for (int n = 0; n < 3; ++n) {
            if (n < 2) object(storeys[n], 4000, 10 * kSide + 10, 10 * kSide + 14, "./stairs.dff");
            if (n > 0) object(storeys[n], 4000, 40 * kSide + 40, 40 * kSide + 36, "./stairs.dff");
            for (int k = 0; k < 6; ++k)
                object(storeys[n], 6040 + k * 20, (5 + k * 7) * kSide + 45, -1, "./spec.dff");
        }
        GameRandomSeed(2024);
        // The table's types with their models and shared animations, as the
        // population code makes them.
        LoadShopperTypes(game);
        for (int i = 0; i < kShoppers; ++i) {
            Shopper* s = MakeShopperFromTable(game, i % 8, 0);
            if (!s || !s->clump) {
                std::fprintf(stderr, "shopper type %d has no model\n", i % 8);
                delete s;
                continue;
            }
            MallFloor* on = storeys[static_cast<size_t>(i % 3)];
            s->storey = on;
            s->pathSearch->storey = on;
            const int32_t block = GameRandom() % (kSide * kSide);
            Vector3 at = on->BlockPosition(block, 4.0f);
            at.y = StoreyHeightOf(on->storeyNumber);
            s->MoveTo(at);
            s->StateMachine::SetState(kWandering);
            shoppers.push_back(s);
        }
        // The warm-up: every think gate open.
        for (int i = 0; i < 90; ++i) Frame(true);
    }
    ~ShopperRun() {
        if (!game) return;
        for (Shopper* s : shoppers) delete s;
        if (game->shopperTypes) DeleteObjectList(game->shopperTypes);
        game->shopperTypes = nullptr;
        for (MallFloor* s : storeys)
            for (uint32_t i = 0; i < s->blocks.count; ++i)
                s->blocks.blocks[i]->floorMaterial = nullptr;
        delete game->map;
        game->map = nullptr;
        delete game;
        MaterialDestroy(floor);
    }
    // One frame: the whole update, or the walking step alone.
    void Frame(bool whole) {
        game->stateTime += kFrame;
        game->pathSearchRan = 0;
        for (Shopper* s : shoppers) {
            if (s->Removed()) continue;
            if (whole) s->Update();
            else s->Character::Update();
        }
    }
    VornGame* game = nullptr;
    Material* floor = nullptr;
    std::vector<MallFloor*> storeys;
    std::vector<Shopper*> shoppers;
};

int Present(const ShopperRun& run) {
    int n = 0;
    for (const Shopper* s : run.shoppers) n += !s->Removed();
    return n;
}

// A fixed number of frames from a fresh crowd: people leave as the frames
// go by, so every run must see the same frames.
constexpr int kFrames = 300;

void BM_PeopleUpdate(benchmark::State& state) {
    ShopperRun run;
    for (auto _ : state) run.Frame(true);
    state.counters["present"] = Present(run);
}

void BM_WalkingStepOnly(benchmark::State& state) {
    ShopperRun run;
    for (auto _ : state) run.Frame(false);
    state.counters["present"] = Present(run);
}

} // namespace

BENCHMARK(BM_PeopleUpdate)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_WalkingStepOnly)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK_MAIN();
