// The still models of the benchmark mall drawn merged by area against each
// model drawn alone, through the game's own frame on the offscreen device:
// the same picture, fewer draws, and a demolished shop, a raised wall, an
// opening cut in the floor or a repainted wall shows in the very next frame.
// The storeys' floor grids are drawn cut by area there, the storeys below
// merged apart, and the edge walls' railings in their own place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/framework/viewcamera.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/plugin/clumpowner/clumpowner.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfiles.h"
#include "game/mall/shop.h"
#include "game/mall/staticbatch.h"
#include "game/mall/storeycover.h"
#include "game/mall/vorngame.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/benchmark_mall.h"
#include "tests/support/data_engine.h"
#include "tests/support/failing_memory.h"
#include "tests/support/game_start.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"

namespace {

// How steeply the camera looks down on an edge wall: its face and the
// railings with the ground beyond.
constexpr float kEdgeSlant = 30.0f;

class StaticBatchPicture : public BenchmarkMallPicture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BenchmarkMallPicture::SetUp());
        // Still pictures: the animated models hold their pose.
        game->animationPaused = 1;
        // Every frame that skips the batch's walk walks all the same, and
        // fails the test when the walk changed anything.
        StaticBatch::CheckSkips(true);
        staleBefore_ = StaticBatch::StaleSkips();
    }
    void TearDown() override {
        EXPECT_EQ(StaticBatch::StaleSkips(), staleBefore_);
        StaticBatch::CheckSkips(false);
        BenchmarkMallPicture::TearDown();
    }
    int32_t staleBefore_ = 0;
    // The game's frame with the models merged or each alone, written as a PNG.
    std::vector<uint32_t> Shot(bool merged, const std::string& name) {
        game->mergeStaticGeometry = merged;
        // Two frames: the second shows what the first made.
        game->Render();
        game->Render();
        std::vector<uint32_t> pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        return pixels;
    }
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                         int tolerance) {
        return DifferingPixels(a, b, tolerance);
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

    // One frame merged, right after a change, written as a PNG.
    std::vector<uint32_t> NextFrame(const std::string& name) {
        game->mergeStaticGeometry = true;
        game->Render();
        return ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
    }
    // The draws of one frame.
    uint32_t FrameDraws() {
        const uint32_t before = D3D8DrawCallCount();
        game->Render();
        return D3D8DrawCallCount() - before;
    }
    // The camera `distance` away from `target`, looking down at a slant.
    void LookDownAt(const Vector3& target, float distance, float slant = 55.0f) {
        Frame* eye = CameraGetFrame(game->camera->camera);
        const Vector3 across{1.0f, 0.0f, 0.0f};
        FrameRotate(eye, &across, slant, COMBINE_REPLACE);
        const Vector3 at = FrameGetMatrix(eye)->at;
        const Vector3 from{target.x - at.x * distance, target.y - at.y * distance,
                           target.z - at.z * distance};
        FrameTranslate(eye, &from, COMBINE_POSTCONCAT);
    }
    // The world's atomics merged but for their see-through triangles (drawn
    // by a copy), those wholly in view (or only partly), nearest the camera first.
    std::vector<Atomic*> SeeThroughInView(bool wholly = true) {
        std::vector<std::pair<float, Atomic*>> found;
        Camera* camera = game->camera->camera;
        const Vector3 eye = FrameGetWorldMatrix(CameraGetFrame(camera))->position;
        World* world = game->ViewWorld();
        for (EngineLink* l = world->clumps.next; l != &world->clumps; l = l->next) {
            Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
            for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next) {
                Atomic* a = LINK_OWNER(al, Atomic, inClumpLink);
                const Sphere* sphere = AtomicGetWorldBoundingSphere(a);
                const int32_t test = CameraFrustumTestSphere(camera, sphere);
                if (!game->staticBatch->SeeThroughCopy(a) || test == FRUSTUM_OUTSIDE ||
                    (wholly && test != FRUSTUM_INSIDE))
                    continue;
                const Vector3 d{sphere->centre.x - eye.x, sphere->centre.y - eye.y,
                                sphere->centre.z - eye.z};
                found.push_back({d.x * d.x + d.y * d.y + d.z * d.z, a});
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<Atomic*> out;
        for (const auto& [distance, a] : found) out.push_back(a);
        return out;
    }
    // The material of the atomic wearing the texture named so.
    static Material* Wearing(Atomic* atomic, const char* texture) {
        const MaterialList& list = atomic->geometry->materials;
        for (int32_t k = 0; k < list.count; ++k)
            if (list.materials[k]->texture &&
                std::strcmp(list.materials[k]->texture->name, texture) == 0)
                return list.materials[k];
        return nullptr;
    }

    // The storeys whose floor grid is in the world (those drawn).
    int StoreysDrawn() {
        int n = 0;
        for (ListedObject* o = game->map->storeys.head; o; o = o->next) {
            auto* storey = static_cast<MallFloor*>(o);
            n += storey->baseModel && storey->baseModel->inWorld ? 1 : 0;
        }
        return n;
    }
    // The block of the storey in view nearest the middle of the view whose
    // floor wears `material`.
    int32_t BlockInTheMiddle(MallFloor* storey, const Material* material) {
        const Matrix& eye = *FrameGetWorldMatrix(CameraGetFrame(game->camera->camera));
        int32_t best = -1;
        float bestCos = -2.0f;
        for (uint32_t i = 0; i < storey->blocks.count; ++i) {
            const MallBlock* block = storey->blocks.BlockAt(static_cast<int32_t>(i));
            if (!block || block->floorMaterial != material) continue;
            const Vector3 p = storey->BlockPosition(static_cast<int32_t>(i), game->map->blockSize);
            const Vector3 d{p.x - eye.position.x, p.y - eye.position.y, p.z - eye.position.z};
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const float cos = (d.x * eye.at.x + d.y * eye.at.y + d.z * eye.at.z) / length;
            if (length > 0.0f && cos > bestCos) {
                bestCos = cos;
                best = static_cast<int32_t>(i);
            }
        }
        return best;
    }
};

TEST_F(StaticBatchPicture, TheMergedMallDrawsTheSamePixelsAsEachModelAlone) {
    const std::vector<uint32_t> alone = Shot(false, "static_alone");
    const std::vector<uint32_t> merged = Shot(true, "static_merged");
    ASSERT_NE(game->staticBatch, nullptr);
    // The mall's walls, units and objects are taken over by a few meshes
    // (the shopkeepers, skinned bodies, are left to the world).
    EXPECT_GT(game->staticBatch->MergedAtomics(), 500);
    EXPECT_LT(game->staticBatch->MergedDraws(), game->staticBatch->ReplacedDraws() / 2);
    EXPECT_LE(Differing(alone, merged, 8), kWidth * kHeight / 2000);
    // The edge walls give their opaque faces to the merged meshes and draw
    // their railings in their own place.
    EXPECT_GT(game->staticBatch->SeeThroughCopies(), 50);
    EXPECT_GT(game->staticBatch->SeeThroughDrawn(), 50);
    // Every floor grid in the world is drawn cut by area; the frustum and
    // the cover leave some pieces out.
    EXPECT_EQ(game->staticBatch->SplitGrids(), StoreysDrawn());
    EXPECT_GT(StoreysDrawn(), 1);
    EXPECT_GT(game->staticBatch->GridPiecesDrawn(), 0);
    EXPECT_LT(game->staticBatch->GridPiecesDrawn(), game->staticBatch->GridPieces());
    // Nothing changed: the next frames make nothing again.
    const int32_t rebuilds = game->staticBatch->Rebuilds();
    Shot(true, "static_merged_again");
    EXPECT_EQ(game->staticBatch->Rebuilds(), rebuilds);
    // Turned off, nothing is taken over.
    Shot(false, "static_alone_again");
    EXPECT_EQ(game->staticBatch->MergedAtomics(), 0);
    EXPECT_EQ(game->staticBatch->SplitGrids(), 0);
    EXPECT_EQ(game->staticBatch->SeeThroughCopies(), 0);
}

// The merged meshes in view, a material each, are drawn grouped by their
// pipeline, format and texture (each look's meshes together), so the
// device changes program and texture once a look and not once a mesh.
TEST_F(StaticBatchPicture, TheMergedMeshesInViewDrawGroupedByLook) {
    Shot(true, "static_grouped");
    const std::vector<Atomic*> drawn = game->staticBatch->Drawn();
    ASSERT_GT(drawn.size(), 50u);
    std::set<StaticBatch::Key> looks;
    int runs = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i]->geometry->materials.count, 1) << i;
        const StaticBatch::Key key = StaticBatch::DrawKey(drawn[i]);
        if (i == 0 || key != StaticBatch::DrawKey(drawn[i - 1])) {
            ++runs;
            EXPECT_TRUE(looks.insert(key).second) << "a look drawn again after another, at " << i;
        }
    }
    EXPECT_GT(looks.size(), 3u);
    EXPECT_LT(size_t(runs) * 4, drawn.size());
}

// Made again from nothing while one allocation fails, at points spread over
// the making of the floor grids' pieces and the merged meshes: an area whose
// meshes cannot all be made, or a grid whose pieces cannot, is left to the
// world whole, so every model still shows as drawn alone.
TEST_F(StaticBatchPicture, AnAreaWhoseMeshesCannotAllBeMadeIsLeftToTheWorld) {
    const std::vector<uint32_t> alone = Shot(false, "static_failing_alone");
    Shot(true, "static_failing_merged");
    const int32_t merged = game->staticBatch->MergedAtomics();
    int failedAreas = 0;
    for (int32_t n = 40; n < 4000; n = n * 3 / 2) {
        game->staticBatch->Clear();
        {
            FailingMemory failing(FailingMemory::Mode::kThatOneAlone);
            failing.FailAt(n);
            game->Render();
        }
        // The areas are not made again until they change.
        const std::vector<uint32_t> after = Shot(true, "static_failing_next");
        failedAreas += game->staticBatch->MergedAtomics() < merged;
        EXPECT_LE(Differing(alone, after, 8), kWidth * kHeight / 2000) << n;
    }
    EXPECT_GT(failedAreas, 0);
}

// Materials that differ only in colour share a draw: their colours ride on
// the vertices. An ambient light past full, which vertex colours cannot
// carry, has them drawn apart again; the picture is the same both ways.
TEST_F(StaticBatchPicture, MaterialsDifferingOnlyInColourShareADraw) {
    Shot(true, "static_by_colour");
    const int32_t byColour = game->staticBatch->MergedDraws();
    World* world = game->ViewWorld();
    ASSERT_NE(world, nullptr);
    int brightened = 0;
    for (EngineLink* l = world->globalLights.next; l != &world->globalLights; l = l->next) {
        Light* light = LINK_OWNER(l, Light, worldLink);
        if (LightGetType(light) == LIGHT_DIRECTIONAL) continue;
        const float bright[4] = {1.2f, 1.2f, 1.2f, 1.0f};
        LightSetColor(light, bright);
        ++brightened;
    }
    ASSERT_GT(brightened, 0);
    ExpectSamePicture("static_bright");
    const int32_t byLook = game->staticBatch->MergedDraws();
    EXPECT_GT(byColour, 0);
    EXPECT_LT(byColour * 2, byLook);
}

// Each storey in view, with the storeys under it merged apart and their floor
// grids cut by area: the picture of every model and grid drawn alone.
TEST_F(StaticBatchPicture, EveryStoreyInViewDrawsTheSamePixelsAsEachModelAlone) {
    std::vector<MallFloor*> storeys;
    for (ListedObject* o = game->map->storeys.head; o; o = o->next)
        storeys.push_back(static_cast<MallFloor*>(o));
    ASSERT_GE(storeys.size(), 3u);
    // From the top storey down, a storey at a time as the storey buttons step.
    ASSERT_EQ(game->map->viewFloor, storeys.front());
    for (MallFloor* storey : storeys) {
        if (storey != game->map->viewFloor) game->map->SetViewFloor(storey, 0, 0);
        const std::string name = "static_storey" + std::to_string(storey->storeyNumber);
        ExpectSamePicture(name);
        EXPECT_EQ(game->staticBatch->SplitGrids(), StoreysDrawn()) << name;
        EXPECT_GT(game->staticBatch->MergedAtomics(), 0) << name;
    }
}

// An opening cut in the floor in view shows the storeys below at once, drawn
// the same merged as alone.
TEST_F(StaticBatchPicture, AnOpeningCutInTheFloorShowsTheStoreyBelowInTheNextFrame) {
    MallFloor* view = game->map->viewFloor;
    ASSERT_GT(view->storeyNumber, 0);
    // The opening's material is the grid's see-through one; it is cut in the
    // walkway's floor.
    Geometry* grid = view->floorMesh;
    ASSERT_NE(grid, nullptr);
    auto material = [&](const char* texture) -> Material* {
        for (int32_t k = 0; k < grid->materials.count; ++k) {
            Material* m = grid->materials.materials[k];
            if (m && m->texture && std::strcmp(m->texture->name, texture) == 0) return m;
        }
        return nullptr;
    };
    Material* hole = material("fl_no");
    Material* walkway = material("fl_wood");
    ASSERT_NE(hole, nullptr);
    ASSERT_NE(walkway, nullptr);
    // The camera close over the middle of the view, looking down at a slant.
    const int32_t middle = BlockInTheMiddle(view, walkway);
    ASSERT_GE(middle, 0);
    LookDownAt(view->BlockPosition(middle, game->map->blockSize), 6.0f * game->map->blockSize);
    const std::vector<uint32_t> closed = Shot(true, "static_before_opening");
    const int32_t pieces = game->staticBatch->GridPiecesDrawn();

    // An opening in the walkway round that block.
    const int32_t row = middle / view->columns, column = middle % view->columns;
    std::vector<std::pair<int32_t, Material*>> floors;
    for (int32_t r = row - 3; r <= row + 3; ++r)
        for (int32_t c = column - 3; c <= column + 3; ++c) {
            const int32_t i = r * view->columns + c;
            MallBlock* block = view->blocks.BlockAt(i);
            if (!block || block->floorMaterial != walkway) continue;
            floors.emplace_back(i, block->floorMaterial);
            game->map->SetBlockFloorMaterial(i, hole, 0, view);
        }
    EXPECT_GE(floors.size(), 4u);
    game->Render();
    int w = 0, h = 0;
    std::vector<uint32_t> next = D3D8ReadBackBuffer(&w, &h);
    next.resize(size_t(kWidth) * kHeight);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/static_opening_next.png").c_str(), next, kWidth,
                 kHeight);
    // The storey below shows through it.
    EXPECT_GT(Differing(closed, next, 8), 1000);
    ExpectSamePicture("static_opening");

    // Closed again: the first picture in the next frame.
    for (const auto& [i, material] : floors) game->map->SetBlockFloorMaterial(i, material, 0, view);
    game->Render();
    std::vector<uint32_t> again = D3D8ReadBackBuffer(&w, &h);
    again.resize(size_t(kWidth) * kHeight);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/static_closed_next.png").c_str(), again, kWidth,
                 kHeight);
    EXPECT_LE(Differing(closed, again, 8), kWidth * kHeight / 2000);
    EXPECT_EQ(game->staticBatch->GridPiecesDrawn(), pieces);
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

// A still model's clump handed to an owner that moves (a person) leaves the
// merge in the next frame; handed back, it is merged again.
TEST_F(StaticBatchPicture, AClumpHandedToAMovingOwnerLeavesTheMerge) {
    ASSERT_NO_FATAL_FAILURE(MakeShoppers(1));
    void* person = GetClumpOwner(Shoppers().front()->clump);
    ASSERT_NE(person, nullptr);
    game->mergeStaticGeometry = true;
    game->Render();
    World* world = game->ViewWorld();
    ASSERT_NE(world, nullptr);
    Atomic* atomic = nullptr;
    for (EngineLink* l = world->clumps.next; l != &world->clumps && !atomic; l = l->next) {
        Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
        if (!GetClumpOwner(clump)) continue;
        for (EngineLink* al = clump->atomics.next; !atomic && al != &clump->atomics; al = al->next)
            if (game->staticBatch->Covers(LINK_OWNER(al, Atomic, inClumpLink)))
                atomic = LINK_OWNER(al, Atomic, inClumpLink);
    }
    ASSERT_NE(atomic, nullptr);
    Clump* still = atomic->clump;
    void* owner = GetClumpOwner(still);
    const int32_t merged = game->staticBatch->MergedAtomics();

    SetClumpOwner(still, person);
    game->Render();
    EXPECT_FALSE(game->staticBatch->Covers(atomic));
    EXPECT_LT(game->staticBatch->MergedAtomics(), merged);

    SetClumpOwner(still, owner);
    game->Render();
    EXPECT_TRUE(game->staticBatch->Covers(atomic));
    EXPECT_EQ(game->staticBatch->MergedAtomics(), merged);
}

// A frame in which nothing the batch draws changed skips its walk; each kind
// of change walks again in the very next frame (and the checking the
// fixture turns on finds no skipped walk that would have changed anything).
TEST_F(StaticBatchPicture, AFrameWithNothingChangedSkipsTheWalkAndAChangeWalksAgain) {
    Shot(true, "static_skip");
    StaticBatch* batch = game->staticBatch;
    ASSERT_NE(batch, nullptr);
    // A merged model of the world.
    Atomic* merged = nullptr;
    World* world = game->ViewWorld();
    for (EngineLink* l = world->clumps.next; l != &world->clumps && !merged; l = l->next) {
        Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
        for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next) {
            Atomic* a = LINK_OWNER(al, Atomic, inClumpLink);
            // One alone on a hierarchy of its own: its moves are its alone.
            Frame* f = AtomicGetFrame(a);
            if (batch->Covers(a) && !batch->SeeThroughCopy(a) && f && f->root == f && !f->child &&
                f->objects.next->next == &f->objects) {
                merged = a;
                break;
            }
        }
    }
    ASSERT_NE(merged, nullptr);
    const char* cases[] = {"hidden",       "shown",     "recoloured", "written",
                           "camera moved", "taken out", "put back",   "moved"};
    auto change = [&](const std::string& name) {
        if (name == "hidden") {
            AtomicSetFlags(merged, merged->object.object.flags & ~ATOMIC_RENDER);
        } else if (name == "shown") {
            AtomicSetFlags(merged, merged->object.object.flags | ATOMIC_RENDER);
        } else if (name == "recoloured") {
            Material* m = merged->geometry->materials.materials[0];
            RGBA colour = m->color;
            colour.red ^= 0x10;
            MaterialSetColor(m, colour);
        } else if (name == "written") {
            ASSERT_NE(GeometryLock(merged->geometry, GEOMETRY_LOCK_PRELIT), nullptr);
            GeometryUnlock(merged->geometry);
        } else if (name == "camera moved") {
            LookDownAt(AtomicGetWorldBoundingSphere(merged)->centre, 40.0f);
        } else if (name == "taken out") {
            WorldRemoveClump(world, AtomicGetClump(merged));
        } else if (name == "put back") {
            WorldAddClump(world, AtomicGetClump(merged));
        } else if (name == "moved") {
            const Vector3 by{0.0f, 0.5f, 0.0f};
            FrameTranslate(AtomicGetFrame(merged), &by, COMBINE_POSTCONCAT);
        }
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        game->Render();
        const int32_t walks = batch->Walks(), skips = batch->Skips();
        game->Render();
        EXPECT_EQ(batch->Walks(), walks);
        EXPECT_EQ(batch->Skips(), skips + 1);
        change(c);
        game->Render();
        EXPECT_EQ(batch->Walks(), walks + 1);
    }
    // Moved, it is left to the world; its moves no longer walk again.
    EXPECT_FALSE(batch->Covers(merged));
    const int32_t walks = batch->Walks();
    for (int i = 0; i < 3; ++i) {
        const Vector3 by{0.0f, 0.5f, 0.0f};
        FrameTranslate(AtomicGetFrame(merged), &by, COMBINE_POSTCONCAT);
        game->Render();
    }
    EXPECT_EQ(batch->Walks(), walks);
}

// An edge wall, an opaque outer face with railings inside, gives its face
// to the merged meshes; a copy of its railings is drawn in its place,
// blended over what lies behind them: the picture of the wall drawn alone,
// with one draw fewer.
TEST_F(StaticBatchPicture, AnEdgeWallMergesItsFaceAndDrawsItsRailingsInItsPlace) {
    Shot(true, "static_edge_far");
    std::vector<Atomic*> walls = SeeThroughInView();
    ASSERT_GT(walls.size(), 20u);
    LookDownAt(AtomicGetWorldBoundingSphere(walls.front())->centre, 3.0f * game->map->blockSize,
               kEdgeSlant);
    ExpectSamePicture("static_edge");
    EXPECT_GT(game->staticBatch->SeeThroughDrawn(), 0);

    // Hidden, a wall takes its copy out of the merged frame (the merged
    // meshes of its area still drawn) with the draws it took, and all of its
    // own draws alone.
    walls = SeeThroughInView(false);
    bool measured = false;
    for (Atomic* wall : walls) {
        const uint32_t ownDraws = wall->geometry->mesh->meshCount;
        const uint32_t copyDraws =
            game->staticBatch->SeeThroughCopy(wall)->geometry->mesh->meshCount;
        game->mergeStaticGeometry = true;
        const uint32_t shown = FrameDraws();
        const int32_t shownCopies = game->staticBatch->SeeThroughDrawn();
        const int32_t shownCopyDraws = game->staticBatch->SeeThroughDraws();
        const size_t meshes = game->staticBatch->Drawn().size();
        AtomicSetFlags(wall, wall->object.object.flags & ~ATOMIC_RENDER);
        const uint32_t hidden = FrameDraws();
        const bool sameMeshes = game->staticBatch->Drawn().size() == meshes;
        AtomicSetFlags(wall, wall->object.object.flags | ATOMIC_RENDER);
        if (!sameMeshes) continue;
        EXPECT_EQ(shownCopies - game->staticBatch->SeeThroughDrawn(), 1);
        EXPECT_EQ(shown - hidden, uint32_t(shownCopyDraws - game->staticBatch->SeeThroughDraws()));
        EXPECT_LT(copyDraws, ownDraws);
        game->mergeStaticGeometry = false;
        const uint32_t aloneShown = FrameDraws();
        AtomicSetFlags(wall, wall->object.object.flags & ~ATOMIC_RENDER);
        const uint32_t aloneHidden = FrameDraws();
        AtomicSetFlags(wall, wall->object.object.flags | ATOMIC_RENDER);
        EXPECT_EQ(aloneShown - aloneHidden, ownDraws);
        measured = true;
        break;
    }
    EXPECT_TRUE(measured);
}

// How far the batch had got with the railings when the noted atomic was drawn.
struct Noted {
    const StaticBatch* batch = nullptr;
    int32_t copies = -1, draws = -1;
} g_noted;

// Draws the atomic as the world does, noting the copies met and their draws so far.
Atomic* NotingRender(Atomic* atomic) {
    g_noted.copies = g_noted.batch->SeeThroughDrawn();
    g_noted.draws = g_noted.batch->SeeThroughDraws();
    return AtomicDefaultRenderCallback(atomic);
}

// Edge walls drawn one after another by the world draw their railings'
// copies as one mesh: the picture of each wall drawn alone, in one draw,
// made once while nothing changes. A wall hidden shows in the next frame.
TEST_F(StaticBatchPicture, ConsecutiveEdgeWallsDrawTheirRailingsInOneDraw) {
    Shot(true, "static_run_far");
    StaticBatch* batch = game->staticBatch;
    EXPECT_GT(batch->SeeThroughDrawn(), 50);
    EXPECT_LT(batch->SeeThroughDraws() * 10, batch->SeeThroughDrawn());
    std::vector<Atomic*> walls = SeeThroughInView();
    ASSERT_GT(walls.size(), 20u);
    LookDownAt(AtomicGetWorldBoundingSphere(walls.front())->centre, 3.0f * game->map->blockSize,
               kEdgeSlant);
    ExpectSamePicture("static_run");
    const int32_t copies = batch->SeeThroughDrawn();
    EXPECT_GT(copies, 2);
    EXPECT_EQ(batch->SeeThroughDraws(), 1);
    const uint32_t draws = FrameDraws();
    const int32_t made = batch->RunsMade();
    Shot(true, "static_run_again");
    EXPECT_EQ(batch->RunsMade(), made);

    // Hidden, a wall leaves the run: one copy fewer in the same one draw.
    walls = SeeThroughInView(false);
    ASSERT_FALSE(walls.empty());
    Atomic* wall = walls.front();
    AtomicSetFlags(wall, wall->object.object.flags & ~ATOMIC_RENDER);
    NextFrame("static_run_hidden_next");
    EXPECT_EQ(batch->SeeThroughDrawn(), copies - 1);
    EXPECT_EQ(batch->SeeThroughDraws(), 1);
    EXPECT_EQ(FrameDraws(), draws);
    ExpectSamePicture("static_run_hidden");
    AtomicSetFlags(wall, wall->object.object.flags | ATOMIC_RENDER);
}

// An edge wall the world draws itself, between others whose railings are
// copies: the copies met before it are drawn before it, those after it
// after it, as two draws, and the picture is that of every wall drawn alone.
TEST_F(StaticBatchPicture, AnAtomicDrawnInARunOfRailingsKeepsTheirOrder) {
    Shot(true, "static_run_order_far");
    const std::vector<Atomic*> far = SeeThroughInView();
    ASSERT_FALSE(far.empty());
    LookDownAt(AtomicGetWorldBoundingSphere(far.front())->centre, 3.0f * game->map->blockSize,
               kEdgeSlant);
    Shot(true, "static_run_order");
    StaticBatch* batch = game->staticBatch;
    const int32_t copies = batch->SeeThroughDrawn();
    ASSERT_EQ(batch->SeeThroughDraws(), 1);
    g_noted.batch = batch;
    bool measured = false;
    for (Atomic* wall : SeeThroughInView(false)) {
        // Drawn another way, the wall is left to the world whole.
        AtomicSetRenderCallback(wall, NotingRender);
        g_noted.copies = g_noted.draws = -1;
        NextFrame("static_run_order_next");
        EXPECT_FALSE(batch->Covers(wall));
        const bool between = g_noted.copies > 0 && g_noted.copies < copies - 1;
        if (between) {
            EXPECT_EQ(batch->SeeThroughDrawn(), copies - 1);
            EXPECT_EQ(g_noted.draws, 1);
            EXPECT_EQ(batch->SeeThroughDraws(), 2);
            ExpectSamePicture("static_run_order_broken");
        }
        AtomicSetRenderCallback(wall, AtomicDefaultRenderCallback);
        NextFrame("static_run_order_whole");
        EXPECT_TRUE(batch->Covers(wall));
        EXPECT_EQ(batch->SeeThroughDraws(), 1);
        if (between) {
            measured = true;
            break;
        }
    }
    EXPECT_TRUE(measured);
}

// Bodies the skin batch leaves to be drawn alone (their colour made a hair
// see-through) are drawn in their place among the railings: the runs of
// copies break there, and the picture is that of every model drawn alone.
TEST_F(StaticBatchPicture, BodiesDrawnAloneAmongTheRailingsBreakTheirRuns) {
    Shot(true, "static_run_bodies_before");
    StaticBatch* batch = game->staticBatch;
    const int32_t copies = batch->SeeThroughDrawn();
    const int32_t draws = batch->SeeThroughDraws();
    std::vector<Material*> faded;
    World* world = game->ViewWorld();
    for (EngineLink* l = world->clumps.next; l != &world->clumps; l = l->next) {
        Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
        for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next) {
            const Geometry* g = LINK_OWNER(al, Atomic, inClumpLink)->geometry;
            if (!g || !SkinGeometryGetSkin(g)) continue;
            for (int32_t k = 0; k < g->materials.count; ++k)
                if (Material* m = g->materials.materials[k]; m->color.alpha == 255) {
                    m->color.alpha = 254;
                    faded.push_back(m);
                }
        }
    }
    ASSERT_FALSE(faded.empty());
    ExpectSamePicture("static_run_bodies");
    EXPECT_EQ(batch->SeeThroughDrawn(), copies);
    EXPECT_GT(batch->SeeThroughDraws(), draws);
    for (Material* m : faded) m->color.alpha = 255;
    Shot(true, "static_run_bodies_after");
    EXPECT_EQ(batch->SeeThroughDraws(), draws);
}

// A repainted edge wall shows in the next frame: railings made opaque are
// merged whole and see-through again are drawn by a copy; a face wearing
// another picture is drawn with it, and one made see-through leaves the
// wall to the world.
TEST_F(StaticBatchPicture, ARepaintedEdgeWallShowsInTheNextFrame) {
    Shot(true, "static_repaint_far");
    const std::vector<Atomic*> walls = SeeThroughInView();
    ASSERT_FALSE(walls.empty());
    Atomic* wall = walls.front();
    Material* face = Wearing(wall, "wl_out");
    Material* railing = Wearing(wall, "rails");
    ASSERT_NE(face, nullptr);
    ASSERT_NE(railing, nullptr);
    Texture* faceTexture = face->texture;
    Texture* railTexture = railing->texture;
    const Material* inner = game->map->DefaultWallMaterial(false);
    ASSERT_TRUE(inner && inner->texture);
    LookDownAt(AtomicGetWorldBoundingSphere(wall)->centre, 3.0f * game->map->blockSize, kEdgeSlant);
    const std::vector<uint32_t> first = Shot(true, "static_repaint_before");
    struct Case {
        const char* name;
        Material* material;
        Texture* texture;
        bool covered, copied, changed;
    };
    const Case cases[] = {
        {"railing_opaque", railing, faceTexture, true, false, true},
        {"railing_again", railing, railTexture, true, true, false},
        {"face_inner", face, inner->texture, true, true, true},
        {"face_see_through", face, railTexture, false, false, true},
        {"face_again", face, faceTexture, true, true, false},
    };
    const int tolerance = kWidth * kHeight / 2000;
    for (const Case& c : cases) {
        const std::string name = std::string("static_repaint_") + c.name;
        MaterialSetTexture(c.material, c.texture);
        const std::vector<uint32_t> next = NextFrame(name + "_next");
        EXPECT_EQ(game->staticBatch->Covers(wall), c.covered) << c.name;
        EXPECT_EQ(game->staticBatch->SeeThroughCopy(wall) != nullptr, c.copied) << c.name;
        if (c.changed) EXPECT_GT(Differing(first, next, 8), 4 * tolerance) << c.name;
        else EXPECT_LE(Differing(first, next, 8), tolerance) << c.name;
        EXPECT_LE(Differing(Shot(false, name + "_alone"), next, 8), tolerance) << c.name;
        // Made again from nothing for the next change.
        Shot(true, name + "_merged");
    }
}

// Under the storey in view, the edge walls the floor hides are left out with
// their railings: the copies drawn are those of the walls in the frustum
// the cover does not hide.
TEST_F(StaticBatchPicture, TheCoverHidesEdgeWallsUnderTheStoreyInView) {
    Shot(true, "static_edge_cover");
    MallFloor* view = game->map->viewFloor;
    ASSERT_GT(view->storeyNumber, 0);
    StoreyCover cover;
    ASSERT_TRUE(cover.Build(view, game->map->blockSize));
    Camera* camera = game->camera->camera;
    int shown = 0, hidden = 0;
    for (Atomic* wall : SeeThroughInView(false)) {
        if (!cover.Hides(camera, wall)) {
            ++shown;
            continue;
        }
        ++hidden;
        EXPECT_LT(AtomicGetWorldBoundingSphere(wall)->centre.y, StoreyHeightOf(view->storeyNumber));
    }
    EXPECT_GT(hidden, 10);
    EXPECT_GT(shown, 10);
    EXPECT_EQ(game->staticBatch->SeeThroughDrawn(), shown);
}

} // namespace

// A model of three colours that moves: a box in front of the camera, a face
// of each colour in turn, in a clump of its own in the world.
class MovingModel : public StaticBatchPicture {
protected:
    enum class Kind { kPlain, kPrelit, kDimmed };
    void TearDown() override {
        if (clump) {
            WorldRemoveClump(game->ViewWorld(), clump);
            ClumpDestroy(clump);
        }
        StaticBatchPicture::TearDown();
    }
    void Make(Kind kind) {
        uint32_t format = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
                          GEOMETRY_MODULATE_MATERIAL_COLOR;
        if (kind == Kind::kPrelit) format |= GEOMETRY_HAS_PRELIT;
        Geometry* g = GeometryCreate(24, 12, format);
        ASSERT_NE(g, nullptr);
        const RGBA colours[3] = {{220, 40, 30, 255}, {30, 200, 60, 255}, {40, 60, 230, 255}};
        Material* materials[3];
        for (int i = 0; i < 3; ++i) {
            materials[i] = MaterialCreate();
            materials[i]->color = colours[i];
            materials[i]->surfaceProps = {1.0f, 0.0f,
                                          kind == Kind::kDimmed && i == 1 ? 0.5f : 1.0f};
        }
        MorphTarget& target = g->morphTargets[0];
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const float side = face % 2 ? 1.0f : -1.0f;
            Vector3 normal{};
            (&normal.x)[axis] = side;
            for (int corner = 0; corner < 4; ++corner) {
                Vector3 p{};
                (&p.x)[axis] = side;
                (&p.x)[(axis + 1) % 3] = corner & 1 ? 1.0f : -1.0f;
                (&p.x)[(axis + 2) % 3] = corner & 2 ? 1.0f : -1.0f;
                target.positions[face * 4 + corner] = p;
                target.normals[face * 4 + corner] = normal;
                if (g->prelitColors) g->prelitColors[face * 4 + corner] = {200, 200, 200, 255};
            }
            const auto v = static_cast<uint16_t>(face * 4);
            g->triangles[face * 2] = Triangle{{v, uint16_t(v + 1), uint16_t(v + 2)}, 0};
            g->triangles[face * 2 + 1] =
                Triangle{{uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 2)}, 0};
            for (int t = 0; t < 2; ++t)
                GeometrySetTriangleMaterial(g, &g->triangles[face * 2 + t], materials[face % 3]);
        }
        for (Material* m : materials) MaterialDestroy(m);
        target.boundingSphere = {{0, 0, 0}, 1.75f};
        GeometryUnlock(g);
        clump = ClumpCreate();
        Frame* frame = FrameCreate();
        ClumpSetFrame(clump, frame);
        atomic = AtomicCreate();
        AtomicSetFrame(atomic, frame);
        AtomicSetGeometry(atomic, g, 0);
        GeometryDestroy(g);
        ClumpAddAtomic(clump, atomic);
        WorldAddClump(game->ViewWorld(), clump);
        // Turned so that three faces show, a few units ahead of the camera.
        const Matrix& eye = *FrameGetWorldMatrix(CameraGetFrame(game->camera->camera));
        constexpr float kAhead = 8.0f;
        place = {eye.position.x + eye.at.x * kAhead, eye.position.y + eye.at.y * kAhead,
                 eye.position.z + eye.at.z * kAhead};
    }
    // Puts the model `dx` along x from its place, turned.
    void MoveTo(float dx) {
        Frame* frame = ClumpGetFrame(clump);
        const Vector3 up{0.0f, 1.0f, 0.0f}, across{1.0f, 0.0f, 0.0f};
        FrameRotate(frame, &up, -10.0f, COMBINE_REPLACE);
        FrameRotate(frame, &across, 25.0f, COMBINE_POSTCONCAT);
        const Vector3 at{place.x + dx, place.y, place.z};
        FrameTranslate(frame, &at, COMBINE_POSTCONCAT);
    }
    // A frame with the model moving (it moved in the frame before), merged
    // or alone, written as a PNG.
    std::vector<uint32_t> Moving(bool merged, const std::string& name) {
        game->mergeStaticGeometry = merged;
        MoveTo(0.5f);
        game->Render();
        MoveTo(0.0f);
        game->Render();
        return ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
    }
    // The draws of a merged frame with the model moving.
    uint32_t MovingDraws() {
        game->mergeStaticGeometry = true;
        MoveTo(0.5f);
        game->Render();
        MoveTo(0.0f);
        return FrameDraws();
    }
    Clump* clump = nullptr;
    Atomic* atomic = nullptr;
    Vector3 place{};
};

// Drawn in one draw with its colours on its vertices, the picture of the
// model drawn alone; a model that cannot be (prelit, or a material of another
// diffuse) takes one draw per material as before.
TEST_F(MovingModel, IsDrawnInOneDrawWhenItsMaterialsDifferInColourOnly) {
    const struct {
        Kind kind;
        const char* name;
        uint32_t draws;
    } cases[] = {
        {Kind::kPlain, "plain", 1}, {Kind::kPrelit, "prelit", 3}, {Kind::kDimmed, "dimmed", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (clump) {
            WorldRemoveClump(game->ViewWorld(), clump);
            ClumpDestroy(clump);
        }
        ASSERT_NO_FATAL_FAILURE(Make(c.kind));
        const std::string name = std::string("static_mover_") + c.name;
        const std::vector<uint32_t> alone = Moving(false, name + "_alone");
        const std::vector<uint32_t> merged = Moving(true, name + "_merged");
        EXPECT_LE(Differing(alone, merged, 8), kWidth * kHeight / 2000);
        EXPECT_EQ(game->staticBatch->RecolouredDrawn(), c.kind == Kind::kPlain ? 1 : 0);
        EXPECT_FALSE(game->staticBatch->Covers(atomic));
        // It shows, and what it adds to a frame.
        const uint32_t with = MovingDraws();
        AtomicSetFlags(atomic, atomic->object.object.flags & ~ATOMIC_RENDER);
        const std::vector<uint32_t> without = Moving(true, name + "_without");
        EXPECT_GT(Differing(merged, without, 8), 2000);
        const uint32_t draws = with - MovingDraws();
        AtomicSetFlags(atomic, atomic->object.object.flags | ATOMIC_RENDER);
        EXPECT_EQ(draws, c.draws);
    }
}

// A material's new colour, and the geometry written, show in the very next
// frame: the picture of the model so changed drawn alone.
TEST_F(MovingModel, AChangedColourOrGeometryShowsInTheNextFrame) {
    ASSERT_NO_FATAL_FAILURE(Make(Kind::kPlain));
    const std::vector<uint32_t> before = Moving(true, "static_mover_before");
    ASSERT_EQ(game->staticBatch->RecolouredDrawn(), 1);
    const struct {
        const char* name;
        void (*change)(Geometry*);
    } cases[] = {
        {"recoloured",
         [](Geometry* g) {
             MaterialSetColor(g->materials.materials[1], {250, 220, 20, 255});
         }},
        {"written",
         [](Geometry* g) {
             ASSERT_NE(GeometryLock(g, GEOMETRY_LOCK_POSITIONS), nullptr);
             for (int32_t i = 0; i < g->vertexCount; ++i) g->morphTargets[0].positions[i].y *= 0.5f;
             GeometryUnlock(g);
         }},
    };
    std::vector<uint32_t> last = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("static_mover_") + c.name;
        c.change(atomic->geometry);
        MoveTo(0.0f);
        const std::vector<uint32_t> next = NextFrame(name + "_next");
        EXPECT_EQ(game->staticBatch->RecolouredDrawn(), 1);
        EXPECT_GT(Differing(last, next, 8), 500);
        const std::vector<uint32_t> alone = Moving(false, name + "_alone");
        EXPECT_LE(Differing(alone, next, 8), kWidth * kHeight / 2000);
        last = Moving(true, name + "_merged");
        EXPECT_EQ(game->staticBatch->RecolouredDrawn(), 1);
    }
    // An ambient light past full, which vertex colours cannot carry: drawn
    // by its materials again from the next frame on.
    World* world = game->ViewWorld();
    for (EngineLink* l = world->globalLights.next; l != &world->globalLights; l = l->next) {
        Light* light = LINK_OWNER(l, Light, worldLink);
        const float bright[4] = {1.2f, 1.2f, 1.2f, 1.0f};
        if (LightGetType(light) != LIGHT_DIRECTIONAL) LightSetColor(light, bright);
    }
    const std::vector<uint32_t> next = NextFrame("static_mover_bright_next");
    EXPECT_EQ(game->staticBatch->Recoloured(), 0);
    EXPECT_EQ(game->staticBatch->RecolouredDrawn(), 0);
    const std::vector<uint32_t> alone = Moving(false, "static_mover_bright_alone");
    EXPECT_LE(Differing(alone, next, 8), kWidth * kHeight / 2000);
}
