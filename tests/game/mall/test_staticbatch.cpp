// The still models of the benchmark mall drawn merged by area against each
// model drawn alone, through the game's own frame on the offscreen device:
// the same picture, fewer draws, and a demolished shop or a raised wall shows
// in the very next frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/world/baclump.h"
#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfiles.h"
#include "game/mall/shop.h"
#include "game/mall/staticbatch.h"
#include "game/mall/vorngame.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/data_engine.h"
#include "tests/support/game_start.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

class StaticBatchPicture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnFirstLevel(engine, &platform, kWidth, kHeight, &game));
        files.game = game;
        game->mapFiles = &files;
        ASSERT_TRUE(files.LoadMapFile(0, u"./data/maps/examples/benchmark.kxs")) << files.lastError;
        ASSERT_NE(game->map, nullptr);
        ASSERT_NE(game->map->viewFloor, nullptr);
        // Still pictures: the animated models hold their pose.
        game->animationPaused = 1;
    }
    void TearDown() override {
        if (game) game->mapFiles = nullptr;
        StopGame(engine);
    }
    // The game's frame with the models merged or each alone, written as a PNG.
    std::vector<uint32_t> Shot(bool merged, const std::string& name) {
        game->mergeStaticGeometry = merged;
        // Two frames: the second shows what the first made.
        game->Render();
        game->Render();
        std::vector<uint32_t> pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        return pixels;
    }
    // Pixels whose colour differs by more than `tolerance` in a channel.
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                         int tolerance) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            for (int shift : {0, 8, 16}) {
                const int x = int((a[i] >> shift) & 0xFF), y = int((b[i] >> shift) & 0xFF);
                if (std::abs(x - y) > tolerance) {
                    ++n;
                    break;
                }
            }
        }
        return n;
    }
    // Merged and alone drawn after the same change: the same picture.
    void ExpectSamePicture(const std::string& name) {
        const std::vector<uint32_t> alone = Shot(false, name + "_alone");
        const std::vector<uint32_t> merged = Shot(true, name + "_merged");
        EXPECT_LE(Differing(alone, merged, 8), kWidth * kHeight / 2000) << name;
    }
    // The first object of the storey in view whose model lies wholly in the view.
    template <typename List>
    MallObject* InView(List& list) {
        Camera* camera = game->camera->camera;
        for (ListedObject* o = list.head; o; o = o->next) {
            auto* object = dynamic_cast<MallObject*>(o);
            Atomic* atomic = object && object->clump ? object->GetFirstAtomic() : nullptr;
            if (atomic && CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(atomic)) ==
                              FRUSTUM_INSIDE)
                return object;
        }
        return nullptr;
    }

    DataEngine engine;
    StubPlatform platform;
    VornGame* game = nullptr;
    MallMapFiles files{nullptr};
};

TEST_F(StaticBatchPicture, TheMergedMallDrawsTheSamePixelsAsEachModelAlone) {
    const std::vector<uint32_t> alone = Shot(false, "static_alone");
    const std::vector<uint32_t> merged = Shot(true, "static_merged");
    ASSERT_NE(game->staticBatch, nullptr);
    // The mall's walls, units and objects are taken over by a few meshes.
    EXPECT_GT(game->staticBatch->MergedAtomics(), 1000);
    EXPECT_LT(game->staticBatch->MergedDraws(), game->staticBatch->ReplacedDraws() / 2);
    EXPECT_LE(Differing(alone, merged, 8), kWidth * kHeight / 2000);
    // Nothing changed: the next frames make nothing again.
    const int32_t rebuilds = game->staticBatch->Rebuilds();
    Shot(true, "static_merged_again");
    EXPECT_EQ(game->staticBatch->Rebuilds(), rebuilds);
    // Turned off, nothing is taken over.
    Shot(false, "static_alone_again");
    EXPECT_EQ(game->staticBatch->MergedAtomics(), 0);
}

TEST_F(StaticBatchPicture, ADemolishedShopAndARaisedWallShowInTheNextFrame) {
    MallFloor* view = game->map->viewFloor;
    const std::vector<uint32_t> before = Shot(true, "static_before_demolish");
    // The demolish tool on a let unit takes its shop out.
    auto* unit = dynamic_cast<MallUnit*>(InView(view->units));
    ASSERT_NE(unit, nullptr);
    Shop* shop = nullptr;
    for (int32_t k = 0; k < unit->slotCount && unit->slots; ++k)
        if (unit->slots[k]) shop = unit->slots[k];
    ASSERT_NE(shop, nullptr);
    unit->RemoveShops(1, shop);
    // One frame after the change, merged: the shop is gone.
    game->Render();
    int w = 0, h = 0;
    std::vector<uint32_t> next = D3D8ReadBackBuffer(&w, &h);
    next.resize(size_t(kWidth) * kHeight);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/static_demolished_next.png").c_str(), next,
                 kWidth, kHeight);
    EXPECT_GT(Differing(before, next, 8), 500);
    ExpectSamePicture("static_demolished");

    // A wall raised round an empty block in view.
    MallBlock* block = nullptr;
    Camera* camera = game->camera->camera;
    for (uint32_t i = 0; i < view->blocks.count && !block; ++i) {
        MallBlock* b = view->blocks.BlockAt(static_cast<int32_t>(i));
        if (!b || b->cell.link || b->cell.noFloor || !b->clump) continue;
        Atomic* wall = b->WallAtomic(block_bits::kNorth);
        if (wall && !b->WallUp(block_bits::kNorth) &&
            CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(wall)) == FRUSTUM_INSIDE)
            block = b;
    }
    ASSERT_NE(block, nullptr);
    const std::vector<uint32_t> open = Shot(true, "static_before_wall");
    block->RaiseWalls(block_bits::kWalls);
    game->Render();
    std::vector<uint32_t> walled = D3D8ReadBackBuffer(&w, &h);
    walled.resize(size_t(kWidth) * kHeight);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/static_wall_next.png").c_str(), walled, kWidth,
                 kHeight);
    EXPECT_GT(Differing(open, walled, 8), 50);
    ExpectSamePicture("static_wall");
}

} // namespace
