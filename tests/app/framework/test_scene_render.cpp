// The scene's render order on a Direct3D 8 device that records its calls:
// the world, then the trees with alpha reference 128, then the translucent
// atomics; sectors culled by their visibility sets.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "app/framework/translucency.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"
#include "tools/mkdata/bspwriter.h"

namespace {

// Reports a window exactly as large as the current display mode, so the two sizes agree without a
// real window.
D3D8WindowInfo ModeSizedWindow(void*) {
    return {static_cast<int32_t>(g_d3d8.currentMode.width),
            static_cast<int32_t>(g_d3d8.currentMode.height), false};
}

class Game final : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    const uint8_t* BackgroundColour() const override { return colour; }
    Camera* camera = nullptr;
    // Red, green, blue, alpha. The fog colour puts alpha on top: 200, 10, 20, 30 become C8, 0A,
    // 14, 1E, the 0xC80A141E checked after the frame.
    uint8_t colour[4] = {10, 20, 30, 200};
};

class SceneRender : public D3D8EngineTest {
protected:
    void SetUp() override {
        D3D8EngineTest::SetUp();
        // The capabilities are set on the adapter before Open, so the driver already finds them
        // when it starts the device.
        d3d->adapters[0].caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        d3d->adapters[0].caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
        // The engine as the program sets it up.
        ASSERT_TRUE(AttachGamePlugins());
        ASSERT_TRUE(Open());
        ASSERT_TRUE(Start());
        device = Device();
        ASSERT_NE(device, nullptr);
        D3D8SetWindowQuery(ModeSizedWindow);
        // The raster is built by hand inside the fixture's zeroed storage, so the engine must not
        // free it. Being its own parent makes it a whole raster and not a part of another.
        raster = new (storage) Raster{};
        raster->parent = raster;
        raster->type = RASTER_TYPE_CAMERA;
        raster->width = 64;
        raster->height = 48;
        camera = CameraCreate();
        camera->colourRaster = raster;
        eye = FrameCreate();
        CameraSetFrame(camera, eye);
        const Vector2 window{4.0f, 3.0f}; // x -40..40 at depth 10
        CameraSetViewWindow(camera, &window);
        // The walls at depth 10 lie well before the far plane, and their span of -30 to 30 fits
        // the view's -40 to 40.
        CameraSetFarClipPlane(camera, 100.0f);
        game.camera = camera;
    }
    void TearDown() override {
        D3D8SetWindowQuery(nullptr);
        // The test's scene is already gone at this point, so a test that put a clump into the
        // scene's world has to take it out before it ends.
        for (Clump* c : clumps) ClumpDestroy(c);
        // SetUp can stop at a failed check before the camera or its frame exists, hence the tests
        // for null here and below.
        if (camera) {
            if (World* w = CameraGetWorld(camera)) WorldRemoveCamera(w, camera);
            CameraSetFrame(camera, nullptr);
            // Detached before the camera is destroyed, as the raster lies in the fixture's
            // storage.
            camera->colourRaster = nullptr;
            CameraDestroy(camera);
        }
        if (eye) FrameDestroy(eye);
        // Leaves the driver no pointer to the camera just destroyed while the base shuts the
        // engine down.
        g_d3d8.currentCamera = nullptr;
        D3D8EngineTest::TearDown();
    }

    // Three walls side by side at depth 10, one sector each.
    std::string WriteWalls(bool visibility) {
        mkdata::BspWorld bsp;
        bsp.textures = {"wall"};
        // Two cuts give three sectors, and the walls meet exactly at the cuts.
        bsp.splits = {-10, 10};
        bsp.visibility = visibility;
        for (int i = 0; i < 3; ++i) {
            // The walls run from -30 to -10, -10 to 10 and 10 to 30.
            const float x0 = -30.0f + 20.0f * float(i), x1 = x0 + 20.0f;
            mkdata::BspSector s;
            s.vertices = {{{x0, -5, 10}, {0, 0, -1}, 0, 0},
                          {{x1, -5, 10}, {0, 0, -1}, 1, 0},
                          {{x1, 5, 10}, {0, 0, -1}, 1, 1},
                          {{x0, 5, 10}, {0, 0, -1}, 0, 1}};
            // The four corners make two triangles that share the edge from corner 0 to corner 2.
            s.triangles = {{0, {0, 1, 2}}, {0, {0, 2, 3}}};
            bsp.sectors.push_back(s);
        }
        const std::vector<uint8_t> bytes = mkdata::WriteBsp(bsp);
        // The flag and the process id are part of the name, so the two kinds of world and parallel
        // runs do not overwrite each other.
        const std::string file = ::testing::TempDir() + "scene_walls_" +
                                 std::to_string(visibility) + "_" + std::to_string(getpid()) +
                                 ".bsp";
        Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
        EXPECT_NE(out, nullptr);
        StreamWrite(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Closed before the name is returned, because the caller's scene reads the file straight
        // away.
        StreamClose(out, nullptr);
        return file;
    }

    // A prelit square of the given alpha at depth z, in a clump of its own.
    Clump* Square(float z, uint8_t alpha) {
        Geometry* g = GeometryCreate(
            4, 2, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_MODULATE_MATERIAL_COLOR);
        // The depth is in the vertices themselves; the clump's frame stays at the origin.
        const Vector3 corners[4] = {{-1, -1, z}, {1, -1, z}, {-1, 1, z}, {1, 1, z}};
        for (int v = 0; v < 4; ++v) {
            g->morphTargets[0].positions[v] = corners[v];
            g->prelitColors[v] = {255, 255, 255, 255};
        }
        // The corners lie sqrt(2), about 1.41, from the centre, so 1.5 encloses them.
        g->morphTargets[0].boundingSphere = {{0, 0, z}, 1.5f};
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        g->triangles[1] = Triangle{{1, 3, 2}, 0};
        Material* m = MaterialCreate();
        // The vertices are white and opaque, so the material alone decides colour and alpha.
        m->color = {0, 255, 0, alpha};
        GeometrySetTriangleMaterial(g, &g->triangles[0], m);
        GeometrySetTriangleMaterial(g, &g->triangles[1], m);
        // Releases the creator's hold only; the triangles still use the material. The geometry is
        // given up in the same way once the atomic has it.
        MaterialDestroy(m);
        GeometryUnlock(g);
        Clump* c = ClumpCreate();
        Frame* f = FrameCreate();
        ClumpSetFrame(c, f);
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, f);
        AtomicSetGeometry(a, g, 0);
        GeometryDestroy(g);
        ClumpAddAtomic(c, a);
        // The fixture destroys the clump in TearDown, so tests must not do it.
        clumps.push_back(c);
        return c;
    }

    void RenderFrame(Scene& scene) {
        // The scene must be drawn between the camera's begin and end. A failed check leaves only
        // this function, not the calling test.
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        scene.Render();
        ASSERT_NE(CameraEndUpdate(camera), nullptr);
    }

    int Draws() const {
        // Counts both kinds of draw call, so a test need not know which one the pipeline picks.
        return device->Count("DrawIndexedPrimitive") + device->Count("DrawPrimitive");
    }

    // Index of the first call matching, from `from` on; -1 when none.
    int Find(const std::string& name, std::vector<uint64_t> args, int from = 0) const {
        // An empty argument list matches on the name alone. Otherwise the given values are
        // compared with the call's leading arguments, and a call with fewer arguments does not
        // match.
        for (size_t i = size_t(from); i < device->calls.size(); ++i) {
            const D3DCall& c = device->calls[i];
            if (c.name != name) continue;
            bool match = true;
            for (size_t k = 0; k < args.size(); ++k)
                match = match && k < c.args.size() && c.args[k] == args[k];
            if (match) return int(i);
        }
        return -1;
    }
    int FindDraw(int from) const {
        const int a = Find("DrawIndexedPrimitive", {}, from), b = Find("DrawPrimitive", {}, from);
        // The earlier of the two kinds; if one is absent the other counts, and -1 comes back when
        // both are.
        return a < 0 ? b : b < 0 ? a : std::min(a, b);
    }

    RecordingDevice* device = nullptr;
    alignas(16) unsigned char storage[1024] = {};
    Raster* raster = nullptr;
    Camera* camera = nullptr;
    Frame* eye = nullptr;
    Game game;
    std::vector<Clump*> clumps;
};

TEST_F(SceneRender, WorldThenTreesThenTranslucentAtomicsWithTheirStates) {
    TranslucencySorter sorter(&game);
    Scene scene(&game, WriteWalls(false).c_str());
    ASSERT_EQ(scene.worldHasVisibility, 0);
    Clump* tree = Square(6, 255);
    // Trees go into a list of their own and not into the world, which is what gives them their
    // separate pass.
    scene.treeList->Insert(new TreeRecord(tree));
    Clump* glass = Square(4, 128);
    // Readies the clump for the translucent queue. The glass is nearer than the tree, at depth 4
    // against 6, and is still expected last.
    TranslucencySorter::PrepareClump(glass);
    WorldAddClump(scene.world, glass);
    // Forgets the calls made while the scene was being built, so counts and indices cover this
    // frame only.
    device->Clear();
    RenderFrame(scene);

    // Every sector in view draws: three walls, then the tree, then the glass.
    EXPECT_EQ(Draws(), 5);
    int third = -1;
    // Each round searches from one past the draw found before. With draws at calls 10, 14 and 18,
    // `third` ends as 18.
    for (int i = 0, at = 0; i < 3; ++i, ++at) third = at = FindDraw(at);
    ASSERT_GE(third, 0);
    // Searched from the start of the frame: an alpha reference of 128 set before the last wall
    // would fail the next check.
    const int ref128 = Find("SetRenderState", {D3DRS_ALPHAREF, 0x80});
    ASSERT_GT(ref128, third);
    const int treeDraw = FindDraw(ref128);
    ASSERT_GT(treeDraw, ref128);
    // The reference has to return to 0 after the tree, or a later atomic with an alpha below 128
    // could lose its pixels.
    const int ref0 = Find("SetRenderState", {D3DRS_ALPHAREF, 0}, treeDraw);
    ASSERT_GT(ref0, treeDraw);
    EXPECT_GT(FindDraw(ref0), ref0); // the translucent square
    // The frame empties the queue, so nothing is carried into the next one.
    EXPECT_EQ(TranslucencyQueueLength(), 0);

    // The scene's states as they stand after the frame.
    struct Expected {
        int32_t state;
        uint32_t value;
    };
    const Expected states[] = {{RENDERSTATE_SRC_BLEND, BLEND_SRC_ALPHA},
                               {RENDERSTATE_DEST_BLEND, BLEND_INV_SRC_ALPHA},
                               {RENDERSTATE_Z_TEST_ENABLE, 1},
                               {RENDERSTATE_Z_WRITE_ENABLE, 1},
                               {RENDERSTATE_FOG_ENABLE, 0},
                               {RENDERSTATE_CULL_MODE, CULL_CLOCKWISE},
                               {RENDERSTATE_FOG_COLOR, 0xC80A141Eu}};
    for (const Expected& e : states) {
        // Read back through the engine's render states and not from the recorded device calls.
        uintptr_t value = 0;
        ASSERT_TRUE(RenderStateGet(e.state, &value)) << e.state;
        EXPECT_EQ(value, e.value) << e.state;
    }
    EXPECT_EQ(scene.world->renderOrder, WORLD_RENDER_BACK_TO_FRONT);
    // The world's own sector callback is back.
    EXPECT_EQ(WorldGetSectorRenderCallback(scene.world), &WorldSectorDefaultRenderCallback);
    // The scene is destroyed at the end of the test and the glass only in TearDown, so the world
    // must release it now.
    WorldRemoveClump(scene.world, glass);
}

TEST_F(SceneRender, VisibilitySetsLimitTheSectorsDrawn) {
    Scene scene(&game, WriteWalls(true).c_str());
    ASSERT_EQ(scene.worldHasVisibility, 1);
    // From the middle sector only the middle and the right one are seen.
    std::vector<WorldSector*> sectors;
    WorldForAllWorldSectors(
        scene.world,
        [](WorldSector* s, void* d) {
            static_cast<std::vector<WorldSector*>*>(d)->push_back(s);
            return s;
        },
        &sectors);
    ASSERT_EQ(sectors.size(), 3u);
    // Every sector gets the same map, so the result does not depend on which one the eye is taken
    // to be in.
    for (WorldSector* s : sectors) {
        PVSSectorData* d = PVSSectorGetData(s);
        ASSERT_NE(d->map, nullptr);
        // 0x06 is binary 110: bit 0, the left wall, is off, and bits 1 and 2 are on. All three
        // walls are in view, so two draws mean that the map did the culling.
        d->map[0] = 0x06;
    }
    device->Clear();
    RenderFrame(scene);
    EXPECT_EQ(Draws(), 2);
    // Culling is on only while the scene renders; afterwards the flag and the sector callback are
    // as before.
    EXPECT_FALSE(PVSWorldGetData(scene.world)->cullingOn);
    EXPECT_EQ(WorldGetSectorRenderCallback(scene.world), &WorldSectorDefaultRenderCallback);
}

// What is drawn before the world goes first, then the clumps in view are told
// (their animation), then the world's atomics are drawn.
TEST_F(SceneRender, DrawsBeforeTheWorldThenTheVisibleClumpsToldThenTheWorld) {
    Scene scene(&game, WriteWalls(false).c_str());
    Clump* person = Square(4, 255);
    WorldAddClump(scene.world, person);
    struct Record {
        // Events are stamped with the number of device calls so far, which places them between the
        // draws.
        RecordingDevice* device;
        std::vector<std::pair<std::string, size_t>> events; // what, device calls so far
    };
    // Static because the callbacks capture nothing. It points to a local record, so it is set to
    // null again after the frame.
    static Record* record = nullptr;
    Record r{device, {}};
    record = &r;
    scene.beforeWorld = [](void*) {
        record->events.emplace_back("before", record->device->calls.size());
    };
    // Returns the clump it was given and only notes the moment.
    ClumpSetVisibilityCallback(person, [](Clump* c, void*) {
        record->events.emplace_back("told", record->device->calls.size());
        return c;
    });
    device->Clear();
    RenderFrame(scene);
    record = nullptr;
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].first, "before");
    EXPECT_EQ(r.events[1].first, "told");
    // Nothing of the world is drawn before the clumps are told.
    EXPECT_EQ(FindDraw(0), FindDraw(int(r.events[1].second)));
    EXPECT_EQ(Draws(), 4); // three walls and the clump
    WorldRemoveClump(scene.world, person);
}

} // namespace
