// Pictures of the generated benchmark mall on the first level: the game
// started as the program starts it, the mall loaded as the map files load
// it, and shoppers made and put on the storey in view.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/vorngame.h"
#include "game/people/pathsearch.h"
#include "game/people/services.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"
#include "tests/support/data_engine.h"
#include "tests/support/game_start.h"
#include "tests/support/stub_platform.h"

class BenchmarkMallPicture : public ::testing::Test {
protected:
    static constexpr int kWidth = 800, kHeight = 600;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnFirstLevel(engine, &platform, kWidth, kHeight, &game));
        files.game = game;
        game->mapFiles = &files;
        ASSERT_TRUE(files.LoadMapFile(0, u"./data/maps/examples/benchmark.kxs")) << files.lastError;
        ASSERT_NE(game->map, nullptr);
        ASSERT_NE(game->map->viewFloor, nullptr);
    }
    void TearDown() override {
        if (game) game->mapFiles = nullptr;
        StopGame(engine);
    }

    std::vector<Shopper*> Shoppers() const {
        std::vector<Shopper*> out;
        ObjectList* list = game->worldScene->People(WorldSceneService::kShoppers);
        for (ListedObject* o = list ? list->head : nullptr; o; o = o->next)
            if (auto* s = dynamic_cast<Shopper*>(o)) out.push_back(s);
        return out;
    }
    // Exactly `count` shoppers made by the population code, whatever the
    // mall's own limit.
    void MakeShoppers(int count) {
        const uint16_t capacity = game->blocks.population.capacity;
        game->blocks.population.capacity = uint16_t(count);
        for (int guard = 0; Shoppers().size() < size_t(count) && guard < 20; ++guard)
            game->SpawnShoppers(uint8_t(count - int(Shoppers().size())), -1);
        game->blocks.population.capacity = capacity;
        ASSERT_EQ(Shoppers().size(), size_t(count));
    }
    // The walkable, floored blocks of a storey in the camera's view.
    std::vector<int32_t> Walkable(MallFloor* storey) const {
        std::vector<int32_t> out;
        for (int32_t b = 0; b < static_cast<int32_t>(storey->blocks.count); ++b) {
            const storey_grid::Cell c = storey_grid::ReadCell(storey, b);
            MallBlock* block = storey->blocks.BlockAt(b);
            if (!c.present || !c.laid || c.kind > storey_grid::kMaxWalkableKind || !block ||
                !block->floorMaterial || block->cell.noFloor)
                continue;
            Sphere around{*block->GetPosition(), 1.0f};
            around.centre.y = StoreyHeightOf(storey->storeyNumber);
            if (CameraFrustumTestSphere(game->camera->camera, &around) == FRUSTUM_INSIDE)
                out.push_back(b);
        }
        return out;
    }
    void Place(Shopper* shopper, MallFloor* storey, int32_t block) const {
        shopper->storey = storey;
        if (shopper->pathSearch) shopper->pathSearch->storey = storey;
        Vector3 at = *storey->blocks.BlockAt(block)->GetPosition();
        at.y = StoreyHeightOf(storey->storeyNumber);
        shopper->MoveTo(at);
        if (!shopper->inWorld) shopper->AddToWorld();
    }
    // Every shopper on a walkable block of `storey` in view (seeded draw).
    void Spread(MallFloor* storey, uint32_t seed) const {
        const std::vector<int32_t> blocks = Walkable(storey);
        ASSERT_FALSE(blocks.empty());
        for (Shopper* s : Shoppers()) {
            seed = seed * 1664525u + 1013904223u;
            Place(s, storey, blocks[(seed >> 8) % blocks.size()]);
        }
    }

    DataEngine engine;
    StubPlatform platform;
    VornGame* game = nullptr;
    MallMapFiles files{nullptr};
};
