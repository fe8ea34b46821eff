// The skinned people drawn together against each drawn alone, through the
// game's own frame on the offscreen device: the same picture within a step
// of colour, one draw for all of them, exactly the bodies the world would
// draw, and a person moved, hidden or gone shows in the very next frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/skin2/d3d8/skinbatch.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/world.h"
#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/staticbatch.h"
#include "game/mall/storeycover.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/benchmark_mall.h"
#include "tests/support/data_engine.h"
#include "tests/support/game_start.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"

namespace {

constexpr int kPeople = 200;
constexpr float kCloser = 45.0f;

class SkinBatchPicture : public BenchmarkMallPicture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BenchmarkMallPicture::SetUp());
        game->animationPaused = 0;
        game->camera->MoveLocal({0.0f, 0.0f, kCloser});
        GameRandomSeed(3);
        ASSERT_NO_FATAL_FAILURE(MakeShoppers(kPeople));
        ASSERT_NO_FATAL_FAILURE(Spread(game->map->viewFloor, 29));
        // A few frames of walking bend the limbs; then the pictures hold still.
        game->frameTime = 0.23f;
        for (int i = 0; i < 3; ++i) game->Render();
        game->frameTime = 0.0f;
    }
    // The skinned atomics of the world.
    std::vector<Atomic*> Bodies() {
        World* world = game->ViewWorld();
        std::vector<Atomic*> out;
        for (EngineLink* l = world->clumps.next; l != &world->clumps; l = l->next) {
            Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
            for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next) {
                Atomic* a = LINK_OWNER(al, Atomic, inClumpLink);
                if (a->geometry && SkinGeometryGetSkin(a->geometry)) out.push_back(a);
            }
        }
        return out;
    }
    static bool Opaque(const Atomic* a) {
        for (int32_t i = 0; i < a->geometry->materials.count; ++i)
            if (a->geometry->materials.materials[i]->color.alpha != 255) return false;
        return true;
    }
    // The opaque bodies the world itself would draw this frame: flagged, in
    // the camera's view and not under the floor in view.
    std::vector<Atomic*> WorldWouldDraw() {
        Camera* camera = game->camera->camera;
        StoreyCover cover;
        const bool covered = cover.Build(game->map->viewFloor, game->map->blockSize);
        FrameSyncDirty();
        std::vector<Atomic*> out;
        for (Atomic* a : Bodies())
            if ((a->object.object.flags & ATOMIC_RENDER) && Opaque(a) &&
                CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(a)) !=
                    FRUSTUM_OUTSIDE &&
                !(covered && cover.Hides(camera, a)))
                out.push_back(a);
        return out;
    }
    // The frame with the bodies drawn together or each alone, written as a
    // PNG; `draws` gets the frame's draws.
    std::vector<uint32_t> Shot(bool merged, const std::string& name, uint32_t* draws = nullptr,
                               int frames = 2) {
        game->mergeSkinnedBodies = merged;
        uint32_t before = 0;
        for (int i = 0; i < frames; ++i) {
            before = D3D8DrawCallCount();
            game->Render();
        }
        if (draws) *draws = D3D8DrawCallCount() - before;
        return ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
    }
    // The pixels the bodies cover: those that change when every body is hidden.
    int BodyPixels(const std::vector<uint32_t>& with) {
        std::vector<Atomic*> shown;
        for (Atomic* a : Bodies())
            if (a->object.object.flags & ATOMIC_RENDER) shown.push_back(a);
        for (Atomic* a : shown) a->object.object.flags &= ~ATOMIC_RENDER;
        const int n = DifferingPixels(with, Shot(false, "bodies_none"), 0);
        for (Atomic* a : shown) a->object.object.flags |= ATOMIC_RENDER;
        return n;
    }
    // Vertices placed in world space on the processor instead of by the
    // device's world matrix: every pixel within one step of colour (the
    // ambient colour of a material is rounded to a vertex colour) but where
    // two faces of a body lie in one plane and the rounding of depth picks
    // the other face (a fiftieth of the bodies' pixels at most).
    void ExpectSamePicture(const std::string& name, int frames = 2) {
        const std::vector<uint32_t> alone = Shot(false, name + "_alone", nullptr, frames);
        const std::vector<uint32_t> merged = Shot(true, name + "_merged", nullptr, frames);
        const int covered = BodyPixels(alone);
        const int apart = DifferingPixels(alone, merged, 1);
        EXPECT_LE(apart, std::max(4, covered / 50)) << name << ": of " << covered;
        std::printf("%s: %d body pixels, %d differ at all, %d by more than one step\n",
                    name.c_str(), covered, DifferingPixels(alone, merged, 0), apart);
    }
    // A shopper whose body lies wholly in the view.
    Shopper* InView() {
        for (Shopper* s : Shoppers())
            if (Atomic* body = s->inWorld ? Body(s) : nullptr;
                body && CameraFrustumTestSphere(game->camera->camera, AtomicGetWorldBoundingSphere(
                                                                          body)) == FRUSTUM_INSIDE)
                return s;
        return nullptr;
    }
    static Atomic* Body(Shopper* s) {
        Atomic* found = nullptr;
        if (Clump* c = s->clump)
            for (EngineLink* l = c->atomics.next; l != &c->atomics && !found; l = l->next) {
                Atomic* a = LINK_OWNER(l, Atomic, inClumpLink);
                if (a->geometry && SkinGeometryGetSkin(a->geometry)) found = a;
            }
        return found;
    }
    void LookFrom(const Vector3& at, float distance) {
        FrameSyncDirty();
        const Matrix& m = *FrameGetWorldMatrix(CameraGetFrame(game->camera->camera));
        const Vector3 d{at.x - m.position.x - m.at.x * distance,
                        at.y - m.position.y - m.at.y * distance,
                        at.z - m.position.z - m.at.z * distance};
        auto dot = [&d](const Vector3& v) { return d.x * v.x + d.y * v.y + d.z * v.z; };
        game->camera->MoveLocal({dot(m.right), dot(m.up), dot(m.at)});
    }
};

TEST_F(SkinBatchPicture, TheBodiesInViewDrawTogetherWithTheSamePixels) {
    uint32_t aloneDraws = 0, mergedDraws = 0;
    // Bodies drawn alone among the edge walls break the runs of their
    // railings drawn together: those draws are counted apart.
    auto railingDraws = [this] {
        return game->staticBatch ? game->staticBatch->SeeThroughDraws() : 0;
    };
    const std::vector<uint32_t> alone = Shot(false, "bodies_alone", &aloneDraws);
    const int32_t aloneRailingDraws = railingDraws();
    const std::vector<uint32_t> merged = Shot(true, "bodies_merged", &mergedDraws);
    const int32_t mergedRailingDraws = railingDraws();
    const std::vector<Atomic*> drawn = WorldWouldDraw();
    const auto expected = int32_t(drawn.size());
    EXPECT_GT(expected, kPeople / 4);
    EXPECT_EQ(SkinD3D8BatchDrawn(), expected);
    // One draw, or as few as 16-bit indices allow.
    const int32_t draws = SkinD3D8BatchDraws(), vertices = SkinD3D8BatchVertices();
    EXPECT_GE(draws, (vertices + 65534) / 65535);
    EXPECT_LE(draws, vertices / 65535 + 1);
    // Near and far levels of detail among them; alone, one draw per material.
    int32_t near = 0, far = 0, meshes = 0;
    for (Atomic* a : drawn) {
        ASSERT_NE(LODAtomicGetData(a), nullptr);
        const Geometry* nearest = LODAtomicGetGeometry(a, 0);
        ASSERT_NE(nearest, nullptr);
        (a->geometry->triangleCount == nearest->triangleCount ? near : far) += 1;
        meshes += a->geometry->mesh->meshCount;
    }
    EXPECT_GT(near, 10);
    EXPECT_GT(far, 10);
    EXPECT_EQ(int32_t(aloneDraws - mergedDraws) - (aloneRailingDraws - mergedRailingDraws),
              meshes - draws);
    const int covered = BodyPixels(alone);
    const int exact = DifferingPixels(alone, merged, 0), apart = DifferingPixels(alone, merged, 1);
    EXPECT_LE(apart, std::max(4, covered / 50));
    std::printf("bodies %d (near %d, far %d, %d pixels): draws %u alone, %u merged; pixels "
                "differing %d, by more than 1: %d\n",
                expected, near, far, covered, aloneDraws, mergedDraws, exact, apart);

    // Close by, where a body covers many pixels and its colours show.
    Shopper* person = InView();
    ASSERT_NE(person, nullptr);
    LookFrom(*person->GetPosition(), 7.0f);
    ExpectSamePicture("bodies_close");
    const std::vector<uint32_t> solid = Shot(true, "bodies_close_solid");
    const int32_t all = SkinD3D8BatchDrawn();
    EXPECT_EQ(all, int32_t(WorldWouldDraw().size()));
    // See-through: left to the world, drawn over the floor behind it.
    Material* clear = Body(person)->geometry->materials.materials[0];
    clear->color.alpha = 110;
    ExpectSamePicture("bodies_close_clear");
    EXPECT_EQ(SkinD3D8BatchDrawn(), all - 1);
    EXPECT_GT(DifferingPixels(Shot(true, "bodies_close_clear"), solid, 8), 100);
    clear->color.alpha = 255;
    Shot(true, "bodies_close_solid_again");
    EXPECT_EQ(SkinD3D8BatchDrawn(), all);
}

// Bodies are written straight into the batch's buffers: a frame that starts
// with none grows them many times over while taking bodies, and keeps what
// it wrote before each growth.
TEST_F(SkinBatchPicture, AFrameWhoseBuffersGrowDrawsAsTheNext) {
    const std::vector<uint32_t> steady = Shot(true, "bodies_steady");
    const int32_t drawn = SkinD3D8BatchDrawn();
    ASSERT_GT(drawn, kPeople / 4);
    SkinD3D8BatchRelease();
    const std::vector<uint32_t> grown = Shot(true, "bodies_grown", nullptr, 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), drawn);
    EXPECT_EQ(DifferingPixels(steady, grown, 0), 0);
}

TEST_F(SkinBatchPicture, APersonMovedHiddenOrGoneShowsInTheNextFrame) {
    Shopper* person = InView();
    ASSERT_NE(person, nullptr);
    LookFrom(*person->GetPosition(), 7.0f);
    const std::vector<uint32_t> start = Shot(true, "body_start");
    const int32_t before = SkinD3D8BatchDrawn();
    EXPECT_EQ(before, int32_t(WorldWouldDraw().size()));

    // Moved half a block along, and turned: one frame later, merged or alone alike.
    Vector3 at = *person->GetPosition();
    at.x += game->map->blockSize * 0.5f;
    person->MoveTo(at);
    person->FacePoint(at.x + 3.0f, at.z - 1.0f);
    const std::vector<uint32_t> moved = Shot(true, "body_moved_next", nullptr, 1);
    EXPECT_GT(DifferingPixels(start, moved, 8), 300);
    ExpectSamePicture("body_moved", 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), int32_t(WorldWouldDraw().size()));

    // Hidden, then out of the world (its shadow too): the floor shows where it stood.
    Body(person)->object.object.flags &= ~ATOMIC_RENDER;
    const std::vector<uint32_t> hidden = Shot(true, "body_hidden_next", nullptr, 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), before - 1);
    EXPECT_GT(DifferingPixels(moved, hidden, 8), 300);
    ExpectSamePicture("body_hidden", 1);
    Body(person)->object.object.flags |= ATOMIC_RENDER;
    Shot(true, "body_shown_again", nullptr, 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), before);
    person->RemoveFromWorld();
    const std::vector<uint32_t> gone = Shot(true, "body_gone_next", nullptr, 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), before - 1);
    EXPECT_EQ(SkinD3D8BatchDrawn(), int32_t(WorldWouldDraw().size()));
    EXPECT_GT(DifferingPixels(gone, moved, 8), 300);
    ExpectSamePicture("body_gone", 1);
}

} // namespace
