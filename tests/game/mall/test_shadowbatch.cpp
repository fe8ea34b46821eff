// The people's shadows drawn as one mesh against each drawn alone by the
// translucency queue, through the game's own frame on the offscreen device:
// the same picture, one draw, exactly the shadows the world would draw, and a
// person moved, hidden or gone shows in the very next frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/shadowbatch.h"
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

class ShadowBatchPicture : public BenchmarkMallPicture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BenchmarkMallPicture::SetUp());
        // Still pictures: the people hold their pose (no time passes), their
        // skeletons follow them where they are put.
        game->animationPaused = 0;
        game->frameTime = 0.0f;
        // Near enough for a shadow to cover some pixels.
        game->camera->MoveLocal({0.0f, 0.0f, kCloser});
        GameRandomSeed(1);
        ASSERT_NO_FATAL_FAILURE(MakeShoppers(kPeople));
        ASSERT_NO_FATAL_FAILURE(SpreadWithShadows(game->map->viewFloor, 81));
    }
    // Every shopper on a walkable block of `storey` (seeded draw), shadow shown.
    void SpreadWithShadows(MallFloor* storey, uint32_t seed) {
        ASSERT_NO_FATAL_FAILURE(Spread(storey, seed));
        for (Shopper* s : Shoppers()) {
            if (!s->shadowAtomic) s->shadowAtomic = s->FindAtomicByName("shadow");
            ASSERT_NE(s->shadowAtomic, nullptr);
            s->SetShadowMode(ATOMIC_RENDER);
        }
    }
    // The frame with the shadows drawn together or each alone, written as a PNG.
    std::vector<uint32_t> Shot(bool merged, const std::string& name, int frames = 2) {
        game->mergeShadows = merged;
        for (int i = 0; i < frames; ++i) game->Render();
        return ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
    }
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                         int tolerance) {
        return DifferingPixels(a, b, tolerance);
    }
    // A shadow's corners are placed on the CPU instead of by the device's
    // world matrix: a pixel whose centre lies within rounding of a shadow's
    // edge may fall on the other side. At most one such pixel per four
    // shadows; every other pixel the same.
    static int Allowed(int32_t shadows) { return std::max(4, shadows / 4); }
    void ExpectSamePicture(const std::string& name, int frames = 2) {
        const std::vector<uint32_t> alone = Shot(false, name + "_alone", frames);
        const std::vector<uint32_t> merged = Shot(true, name + "_merged", frames);
        EXPECT_LE(Differing(alone, merged, 0), Allowed(game->shadowBatch->Drawn())) << name;
    }
    // Every atomic on a frame named "shadow" in the world (shoppers' and
    // shopkeepers').
    std::vector<Atomic*> WorldShadows() {
        World* world = game->ViewWorld();
        std::vector<Atomic*> out;
        for (EngineLink* l = world->clumps.next; l != &world->clumps; l = l->next) {
            Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
            for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next) {
                Atomic* a = LINK_OWNER(al, Atomic, inClumpLink);
                const char* name = AtomicGetFrame(a) ? FrameUserDataName(a) : nullptr;
                if (name && std::string(name) == "shadow") out.push_back(a);
            }
        }
        return out;
    }
    // The shadows the world itself would draw this frame: flagged, in the
    // camera's view and not under the floor in view.
    int32_t WorldWouldDraw() {
        Camera* camera = game->camera->camera;
        StoreyCover cover;
        const bool covered = cover.Build(game->map->viewFloor, game->map->blockSize);
        FrameSyncDirty();
        int32_t n = 0;
        for (Atomic* a : WorldShadows()) {
            if (!(a->object.object.flags & ATOMIC_RENDER) ||
                CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(a)) ==
                    FRUSTUM_OUTSIDE ||
                (covered && cover.Hides(camera, a)))
                continue;
            ++n;
        }
        return n;
    }
    // The camera moved, not turned, until `at` lies straight ahead `distance` away.
    void LookFrom(const Vector3& at, float distance) {
        FrameSyncDirty();
        const Matrix& m = *FrameGetWorldMatrix(CameraGetFrame(game->camera->camera));
        const Vector3 d{at.x - m.position.x - m.at.x * distance,
                        at.y - m.position.y - m.at.y * distance,
                        at.z - m.position.z - m.at.z * distance};
        auto dot = [&d](const Vector3& v) { return d.x * v.x + d.y * v.y + d.z * v.z; };
        game->camera->MoveLocal({dot(m.right), dot(m.up), dot(m.at)});
    }
    // A shopper whose shadow lies wholly in the view.
    Shopper* InView() {
        Camera* camera = game->camera->camera;
        for (Shopper* s : Shoppers())
            if (s->inWorld &&
                CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(s->shadowAtomic)) ==
                    FRUSTUM_INSIDE)
                return s;
        return nullptr;
    }
};

TEST_F(ShadowBatchPicture, TheShadowsInViewDrawAsOneMeshWithTheSamePixels) {
    const std::vector<uint32_t> alone = Shot(false, "shadows_alone");
    const std::vector<uint32_t> merged = Shot(true, "shadows_merged");
    ASSERT_NE(game->shadowBatch, nullptr);
    const int32_t expected = WorldWouldDraw();
    EXPECT_GT(expected, kPeople / 2);
    EXPECT_EQ(game->shadowBatch->Drawn(), expected);
    EXPECT_EQ(game->shadowBatch->Draws(), 1);
    EXPECT_LE(Differing(alone, merged, 0), Allowed(expected));
    // One model's shadow material changed: two looks, two draws, the same
    // picture as each drawn alone.
    Material* dark = Shoppers().front()->shadowAtomic->geometry->materials.materials[0];
    const RGBA was = dark->color;
    dark->color.alpha = 160;
    const std::vector<uint32_t> twoAlone = Shot(false, "shadows_two_looks_alone");
    const std::vector<uint32_t> twoMerged = Shot(true, "shadows_two_looks_merged");
    EXPECT_EQ(game->shadowBatch->Drawn(), expected);
    EXPECT_EQ(game->shadowBatch->Draws(), 2);
    EXPECT_LE(Differing(twoAlone, twoMerged, 0), Allowed(expected));
    dark->color = was;
    EXPECT_LE(Differing(Shot(true, "shadows_one_look_again"), merged, 0), Allowed(expected));
    EXPECT_EQ(game->shadowBatch->Draws(), 1);

    // Without the shoppers' shadows the picture is lighter where they lay;
    // the shopkeepers' are still drawn together.
    for (Shopper* s : Shoppers()) s->SetShadowMode(0);
    const std::vector<uint32_t> keepers = Shot(true, "shadows_keepers");
    const int32_t kept = WorldWouldDraw();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, expected);
    EXPECT_EQ(game->shadowBatch->Drawn(), kept);
    EXPECT_EQ(game->shadowBatch->Draws(), 1);
    EXPECT_GT(Differing(keepers, merged, 8), expected - kept);
    // None shown: nothing drawn.
    for (Atomic* a : WorldShadows()) a->object.object.flags &= ~ATOMIC_RENDER;
    Shot(true, "shadows_none");
    EXPECT_EQ(game->shadowBatch->Drawn(), 0);
    EXPECT_EQ(game->shadowBatch->Draws(), 0);
    for (Atomic* a : WorldShadows()) a->object.object.flags |= ATOMIC_RENDER;
    // People standing still make no new mesh from frame to frame.
    Shot(true, "shadows_merged_again");
    const int32_t builds = game->shadowBatch->Builds();
    Shot(true, "shadows_merged_again");
    EXPECT_EQ(game->shadowBatch->Builds(), builds);
}

TEST_F(ShadowBatchPicture, APersonMovedHiddenOrGoneShowsInTheNextFrame) {
    Shot(true, "shadow_before_move");
    Shopper* person = InView();
    ASSERT_NE(person, nullptr);
    // Close by, where one shadow covers many pixels.
    LookFrom(*person->GetPosition(), 6.0f);
    const std::vector<uint32_t> start = Shot(true, "shadow_start");
    const int32_t before = game->shadowBatch->Drawn();
    EXPECT_EQ(before, WorldWouldDraw());

    // Moved a block along, and turned: one frame later, merged or alone alike.
    Vector3 at = *person->GetPosition();
    at.x += game->map->blockSize;
    person->MoveTo(at);
    person->FacePoint(at.x + 3.0f, at.z - 1.0f);
    const std::vector<uint32_t> moved = Shot(true, "shadow_moved_next", 1);
    EXPECT_GT(Differing(start, moved, 8), 100);
    ExpectSamePicture("shadow_moved", 1);
    EXPECT_EQ(game->shadowBatch->Drawn(), WorldWouldDraw());

    // Hidden by the Shadows setting.
    person->SetShadowMode(0);
    const std::vector<uint32_t> hidden = Shot(true, "shadow_hidden_next", 1);
    EXPECT_EQ(game->shadowBatch->Drawn(), before - 1);
    EXPECT_GT(Differing(moved, hidden, 8), 100);
    ExpectSamePicture("shadow_hidden", 1);

    // Out of the world.
    person->SetShadowMode(ATOMIC_RENDER);
    Shot(true, "shadow_shown_again", 1);
    EXPECT_EQ(game->shadowBatch->Drawn(), before);
    person->RemoveFromWorld();
    const std::vector<uint32_t> gone = Shot(true, "shadow_gone_next", 1);
    EXPECT_EQ(game->shadowBatch->Drawn(), before - 1);
    EXPECT_EQ(game->shadowBatch->Drawn(), WorldWouldDraw());
    ExpectSamePicture("shadow_gone", 1);
}

TEST_F(ShadowBatchPicture, ShadowsOutOfViewOrUnderTheFloorInViewAreNotDrawn) {
    Shot(true, "shadow_cull_start");
    const int32_t all = game->shadowBatch->Drawn();
    ASSERT_EQ(all, WorldWouldDraw());
    // Half the people moved far off to the side: out of every view.
    std::vector<Shopper*> people = Shoppers();
    for (size_t i = 0; i < people.size(); i += 2) {
        Vector3 at = *people[i]->GetPosition();
        at.x += 10000.0f;
        people[i]->MoveTo(at);
    }
    Shot(true, "shadow_cull_half");
    EXPECT_LT(game->shadowBatch->Drawn(), all);
    EXPECT_EQ(game->shadowBatch->Drawn(), WorldWouldDraw());
    ExpectSamePicture("shadow_cull_half");

    // Everyone on the storey below the one in view: what the floor hides is
    // not drawn, what its openings show is.
    MallFloor* view = game->map->viewFloor;
    MallFloor* below = game->map->GroundFloor();
    ASSERT_NE(below, view);
    ASSERT_NO_FATAL_FAILURE(SpreadWithShadows(below, 7));
    Shot(true, "shadow_below");
    const int32_t shown = WorldWouldDraw();
    EXPECT_EQ(game->shadowBatch->Drawn(), shown);
    int32_t inFrustum = 0;
    for (Atomic* a : WorldShadows())
        inFrustum += (a->object.object.flags & ATOMIC_RENDER) &&
                     CameraFrustumTestSphere(game->camera->camera,
                                             AtomicGetWorldBoundingSphere(a)) != FRUSTUM_OUTSIDE;
    // Most of the people below stand under the floor.
    EXPECT_LT(shown, inFrustum - kPeople / 2);
    ExpectSamePicture("shadow_below");
}

} // namespace
