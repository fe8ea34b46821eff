// PVS plugin: regions and the viewing sector, culling around world renders,
// the visibility sub-chunks and their refusal when malformed.
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/frame.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/pvs/pvs_world.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using namespace pvstest;

// These tests read hand-built three-sector worlds and check which sectors the PVS plugin lets
// through when a world is rendered. A test sets RecordSector as the world's render callback, may
// enable culling, which puts PVSSectorRender in its place, and sets a view position to choose the
// viewing sector. The fixture's Render then draws one frame and returns what s_rendered collected.
// The remaining tests cover the stored form of the visibility data: writing it back, refusing
// malformed bodies, and worlds that carry none.
std::vector<WorldSector*> s_rendered;
WorldSector* RecordSector(WorldSector* sector) {
    s_rendered.push_back(sector);
    return sector;
}

// Maps: sector 0 sees 0 and 1; sector 1 sees 1 and 2; sector 2 sees 0 only.
WorldPVS StandardPVS() {
    // Bit n of a map, counted from the lowest bit of the first byte, stands for the sector with id
    // n: 0x03 is ids 0 and 1, 0x06 is ids 1 and 2. Sector 2's map has a second, zero byte, so the
    // maps differ in length. The last arguments 7, 8 and 9 are distinct, so a mixed-up stream word
    // would show.
    WorldPVS p;
    p.world = Bytes{}.I32(1).I32(0).b;
    p.sectors[0] = SectorBody(0, {0x03}, 7);
    p.sectors[1] = SectorBody(1, {0x06}, 8);
    p.sectors[2] = SectorBody(2, {0x01, 0x00}, 9);
    return p;
}

class PVS : public StartedEngine {
protected:
    void SetUp() override {
        s_rendered.clear();
        ASSERT_TRUE(StartWorldEngine());
    }
    // The camera is taken out of its world before either is destroyed, and the engine goes down
    // last, after the worlds that depend on it.
    void TearDown() override {
        if (camera) {
            if (CameraGetWorld(camera)) WorldRemoveCamera(CameraGetWorld(camera), camera);
            CameraDestroy(camera);
            FrameDestroy(cameraFrame);
        }
        for (World* w : worlds) WorldDestroy(w);
        StartedEngine::TearDown();
    }

    // Keeps the world for TearDown and points `sectors` at its sectors, so Pick and the tests'
    // indices refer to the world read last. A refused world returns null and leaves `sectors` as
    // it was.
    World* Read(const WorldPVS& pvs) {
        World* w = ReadWorld(ThreeSectorWorld(pvs));
        if (w) {
            worlds.push_back(w);
            sectors = Sectors(w);
        }
        return w;
    }
    static std::vector<WorldSector*> Sectors(World* w) { return SectorsOf(w); }

    // Renders `w` from a camera that sees all of it; the sectors drawn, in sector order.
    std::vector<WorldSector*> Render(World* w) {
        // The camera is made on first use and kept for later renders. It sits five units in front
        // of the box, and its view reaches as far to each side as it is deep, so at the far face,
        // 25 units away, it spans more than the box's 30 x 20.
        if (!camera) {
            camera = CameraCreate();
            cameraFrame = FrameCreate();
            const Vector3 at{15, 10, -5};
            FrameTranslate(cameraFrame, &at, COMBINE_REPLACE);
            CameraSetFrame(camera, cameraFrame);
            const Vector2 window{1, 1};
            CameraSetViewWindow(camera, &window);
            CameraSetFarClipPlane(camera, 100);
        }
        // A camera moving to another world has to leave the old one first.
        if (CameraGetWorld(camera) != w) {
            if (CameraGetWorld(camera)) WorldRemoveCamera(CameraGetWorld(camera), camera);
            WorldAddCamera(w, camera);
        }
        s_rendered.clear();
        FrameMarkDirty(cameraFrame);
        EXPECT_EQ(CameraBeginUpdate(camera), camera);
        WorldRender(w);
        CameraEndUpdate(camera);
        // Puts the recorded sectors into tree order, so that results compare equal to Pick's lists
        // whatever order the renderer used. A sector recorded twice also appears twice here and
        // makes that comparison fail.
        std::vector<WorldSector*> inOrder;
        for (WorldSector* s : Sectors(w)) {
            for (WorldSector* r : s_rendered) {
                if (r == s) inOrder.push_back(s);
            }
        }
        EXPECT_EQ(inOrder.size(), s_rendered.size()); // each at most once
        return inOrder;
    }
    std::vector<WorldSector*> Pick(std::initializer_list<int> indices) {
        std::vector<WorldSector*> out;
        for (int i : indices) out.push_back(sectors[i]);
        return out;
    }

    std::vector<World*> worlds;
    std::vector<WorldSector*> sectors;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
};

// Reading a world makes it the current one, but there is no viewing sector until a position is
// set. The regions follow from the splitting planes: sector 2 lies beyond x = 10 and y = 10, and
// sector 0 ends at x = 10.
TEST_F(PVS, RegionsChooseTheViewingSector) {
    World* w = Read(StandardPVS());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(sectors.size(), 3u);
    EXPECT_EQ(PVSGetCurrentWorld(), w);
    EXPECT_EQ(PVSGetViewingSector(), nullptr);
    const BoundingBox& r2 = PVSSectorGetData(sectors[2])->region;
    EXPECT_EQ(r2.minimum.x, 10);
    EXPECT_EQ(r2.minimum.y, 10);
    EXPECT_EQ(r2.maximum.x, 30);
    EXPECT_EQ(r2.maximum.z, 20);
    EXPECT_EQ(PVSSectorGetData(sectors[0])->region.maximum.x, 10);

    struct Case {
        Vector3 position;
        int sector;
    } cases[] = {
        {{5, 5, 5}, 0},      {{20, 5, 5}, 1},
        {{20, 15, 5}, 2},    {{10, 5, 5}, 1}, // the shared face goes to the later sector
        {{10, 10, 5}, 2},                     // three regions meet
        {{100, 100, 100}, 0}                  // outside every region: the first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PVSWorldSetViewPosition(w, &c.position), sectors[c.sector])
            << c.position.x << " " << c.position.y;
        EXPECT_EQ(PVSGetViewingSector(), sectors[c.sector]);
    }
    EXPECT_EQ(PVSWorldHasData(w), 1);
}

TEST_F(PVS, CullingDrawsExactlyTheVisibleSectors) {
    World* w = Read(StandardPVS());
    ASSERT_NE(w, nullptr);
    // The callback has to be set before culling is enabled, because enabling keeps the present
    // callback and installs PVSSectorRender instead.
    WorldSetSectorRenderCallback(w, RecordSector);
    // Without culling, and before any view position, everything is drawn.
    EXPECT_EQ(Render(w), Pick({0, 1, 2}));
    PVSWorldEnable(w);
    EXPECT_EQ(WorldGetSectorRenderCallback(w), PVSSectorRender);
    EXPECT_EQ(Render(w), Pick({0, 1, 2}));

    struct Case {
        Vector3 position;
        std::vector<int> drawn;
    } cases[] = {
        {{5, 5, 5}, {0, 1}},
        {{20, 5, 5}, {1, 2}},
        {{20, 15, 5}, {0}}, // the viewing sector's own bit is clear
    };
    for (const Case& c : cases) {
        PVSWorldSetViewPosition(w, &c.position);
        std::vector<WorldSector*> expected;
        for (int i : c.drawn) expected.push_back(sectors[i]);
        EXPECT_EQ(Render(w), expected) << c.position.x << " " << c.position.y;
        // The visibility query must agree with what was drawn, including for the viewing sector
        // itself: from sector 2 it answers 0 for sector 2.
        for (int i = 0; i < 3; ++i) {
            const bool drawn = std::find(c.drawn.begin(), c.drawn.end(), i) != c.drawn.end();
            EXPECT_EQ(PVSIsSectorVisible(sectors[i]), drawn ? 1 : 0);
        }
    }
    // Enabling twice keeps the first kept callback; disabling restores it.
    PVSWorldEnable(w);
    // One disable is enough after two enables. Had the second enable kept the callback anew, this
    // would bring back PVSSectorRender instead of RecordSector.
    PVSWorldDisable(w);
    EXPECT_EQ(WorldGetSectorRenderCallback(w), RecordSector);
    EXPECT_EQ(Render(w), Pick({0, 1, 2}));
    PVSWorldDisable(w);
    EXPECT_EQ(WorldGetSectorRenderCallback(w), RecordSector);
}

TEST_F(PVS, WorldsWithoutDataAreDrawnInFull) {
    World* w = Read(WorldPVS{});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(PVSWorldHasData(w), 0);
    WorldSetSectorRenderCallback(w, RecordSector);
    // Without visibility data the enable changes nothing, so the original callback stays and the
    // view position has no effect on the drawing.
    PVSWorldEnable(w);
    EXPECT_EQ(WorldGetSectorRenderCallback(w), RecordSector);
    const Vector3 at{5, 5, 5};
    PVSWorldSetViewPosition(w, &at);
    EXPECT_EQ(Render(w), Pick({0, 1, 2}));
    EXPECT_EQ(PVSSectorGetData(sectors[1])->sectorId, -1);
}

TEST_F(PVS, IdsOutsideTheMapsAreNotVisible) {
    WorldPVS p = StandardPVS();
    p.sectors[0] = SectorBody(9, {0xFF}, 0); // id past every map; sees 0..7
    p.sectors[1] = std::nullopt;             // no id in a world with data
    p.sectors[2] = SectorBody(2, {}, 0);     // an empty map sees nothing
    World* w = Read(p);
    ASSERT_NE(w, nullptr);
    WorldSetSectorRenderCallback(w, RecordSector);
    PVSWorldEnable(w);
    const Vector3 left{5, 5, 5}, top{20, 15, 5};
    // Seen from sector 0, whose map covers ids 0 to 7, its own id 9 is out of range and sector 1
    // has no id, which leaves sector 2. Seen from sector 2, the empty map hides everything. The
    // viewing sector comes from the regions, so the odd ids do not disturb the choice.
    PVSWorldSetViewPosition(w, &left);
    EXPECT_EQ(Render(w), Pick({2}));
    PVSWorldSetViewPosition(w, &top);
    EXPECT_TRUE(Render(w).empty());
    PVSWorldDisable(w);
}

TEST_F(PVS, SubChunksRoundTripByteForByte) {
    const WorldPVS p = StandardPVS();
    World* w = Read(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(PVSSectorGetData(sectors[2])->streamWord, 9);
    // Each object's extension holds the visibility sub-chunk as it was read.
    auto pvsSubChunk = [](PluginRegistry* registry, const void* object) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(PluginRegistryWriteExtension(registry, s, object), nullptr);
        const std::vector<uint8_t> all = CloseWritten(s);
        // Starts past the extension's own header and steps from one sub-chunk to the next, with
        // the type at offset 0 and the length at offset 4. The result is the body without its
        // header, or an empty vector if the plugin wrote none.
        for (size_t at = CHUNK_HEADER_SIZE; at + CHUNK_HEADER_SIZE <= all.size();) {
            const uint32_t length = ReadU32LE(all.data() + at + 4);
            if (ReadU32LE(all.data() + at) == PLUGIN_ID_PVS) {
                return std::vector<uint8_t>(all.begin() + at + CHUNK_HEADER_SIZE,
                                            all.begin() + at + CHUNK_HEADER_SIZE + length);
            }
            at += CHUNK_HEADER_SIZE + length;
        }
        return std::vector<uint8_t>{};
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pvsSubChunk(WorldSectorGetRegistry(), sectors[i]), *p.sectors[i]) << i;
    }
    // The culling flag is written as it stands but never read back.
    PVSWorldEnable(w);
    EXPECT_EQ(pvsSubChunk(WorldGetRegistry(), w), Bytes{}.I32(1).I32(1).b);
    PVSWorldDisable(w);
    EXPECT_EQ(pvsSubChunk(WorldGetRegistry(), w), *p.world);

    WorldPVS again = p;
    again.world = Bytes{}.I32(1).I32(1).b;
    World* back = Read(again);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PVSWorldGetData(back)->cullingOn, 0);
    EXPECT_EQ(PVSWorldGetData(back)->hasPVS, 1);
    // Destroying a world with culling on forgets it and its viewing sector.
    PVSWorldEnable(back);
    const Vector3 at{5, 5, 5};
    PVSWorldSetViewPosition(back, &at);
    // Read added this world at the end of the list. It has to come off before it is destroyed
    // here, or TearDown would destroy it a second time.
    worlds.pop_back();
    WorldDestroy(back);
    EXPECT_EQ(PVSGetCurrentWorld(), nullptr);
    EXPECT_EQ(PVSGetViewingSector(), nullptr);
    EXPECT_TRUE(NoError());
}

TEST_F(PVS, MalformedSubChunksAreRefused) {
    // The first three cases store a length that disagrees with the single map byte present. An id
    // of -1 means that a sector has none, so -2 is the first value refused. The short bodies hold
    // 8 of the 12 bytes in a sector's head and 4 of the world's 8.
    struct Case {
        const char* what;
        int sector; // -1: the world's sub-chunk
        std::vector<uint8_t> body;
    } cases[] = {
        {"map longer than the sub-chunk", 1, SectorBody(1, {0x06}, 0, 2)},
        {"huge map length", 1, SectorBody(1, {0x06}, 0, 0x7FFFFFFF)},
        {"negative map length", 1, SectorBody(1, {0x06}, 0, -4)},
        {"id below -1", 2, SectorBody(-2, {0x01})},
        {"short sector head", 0, Bytes{}.I32(0).I32(0).b},
        {"short world body", -1, Bytes{}.I32(1).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldPVS p = StandardPVS();
        if (c.sector < 0) {
            p.world = c.body;
        } else {
            p.sectors[c.sector] = c.body;
        }
        EXPECT_EQ(Read(p), nullptr);
        TakeError();
        // The failed read must not leave the half-built world behind as the current one.
        EXPECT_EQ(PVSGetCurrentWorld(), nullptr);
    }
    // Extra bytes after the map are passed over.
    WorldPVS padded = StandardPVS();
    padded.sectors[1]->push_back(0xEE);
    World* w = Read(padded);
    ASSERT_NE(w, nullptr);
    // The stored length of 1 decides the map's size, not the longer sub-chunk.
    EXPECT_EQ(PVSSectorGetData(sectors[1])->mapLength, 1);
}

// The box is given as maximum, then minimum. Its single sector takes the whole box as its region
// and has no id. The world does not come through Read, so it is added to `worlds` by hand and its
// sectors are fetched separately.
TEST_F(PVS, CreatedWorldsHaveOneRegion) {
    const BoundingBox box{{4, 5, 6}, {1, 2, 3}};
    World* w = WorldCreate(&box);
    ASSERT_NE(w, nullptr);
    worlds.push_back(w);
    EXPECT_EQ(PVSGetCurrentWorld(), w);
    const auto s = Sectors(w);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(PVSSectorGetData(s[0])->region.maximum.z, 6);
    EXPECT_EQ(PVSSectorGetData(s[0])->region.minimum.x, 1);
    EXPECT_EQ(PVSSectorGetData(s[0])->sectorId, -1);
    EXPECT_EQ(PVSWorldHasData(w), 0);
}

} // namespace
