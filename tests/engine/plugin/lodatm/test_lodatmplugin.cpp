/*
 * Checks how an atomic picks one of its level-of-detail geometries from the camera, draws it,
 * shares it with clones and carries it through streams. LOD starts the engine, holds a camera and
 * frees the atomics handed to it; LODStream adds writing and reading of the bare plugin payload. A
 * typical test builds an atomic, aims the camera with Look, moves the atomic with Place and then
 * selects or renders. Sample level i has 3 + i vertices, so a vertex count tells which level is in
 * use. The stream tests compare bytes and then damage them one field at a time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/camera.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/lodatm/lodatm_fixture.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using namespace lodatm_test;

// Shared by the whole program, so SetUp sets it back to 0 before each test.
int32_t g_drawn = 0;
// Stands in for the drawing callback: one call is one draw. A test sets it before
// LODAtomicHookRender, because the hook keeps the callback it finds and calls through to it.
Atomic* Counting(Atomic* atomic) {
    ++g_drawn;
    return atomic;
}

class LOD : public StartedEngine {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartEngine());
        camera_ = CameraCreate();
        cameraFrame_ = FrameCreate();
        ObjectSetFrame(camera_, cameraFrame_);
        g_drawn = 0;
    }
    // The order matters. The engine must not keep pointing at a camera about to go, the camera
    // lets go of its frame before the frame is destroyed, and the base class tears down last, once
    // the test's objects are gone.
    void TearDown() override {
        g_engine->currentCamera = nullptr;
        for (Atomic* a : atomics_) DestroyAtomic(a);
        ObjectSetFrame(camera_, nullptr);
        CameraDestroy(camera_);
        FrameDestroy(cameraFrame_);
        StartedEngine::TearDown();
    }
    // Hands the atomic to TearDown, which destroys it together with its frame. An atomic that
    // belongs to a clump must not come here, or it would be destroyed twice.
    Atomic* Own(Atomic* a) {
        atomics_.push_back(a);
        return a;
    }
    // The camera at `eye` looking along its frame turned about y.
    void Look(Vector3 eye, float turnDegrees) {
        const Vector3 y{0, 1, 0};
        // The turn replaces the old matrix and the eye is added after it, so the eye is in world
        // units and not turned. The other way round, the replace would wipe out the move.
        FrameRotate(cameraFrame_, &y, turnDegrees, COMBINE_REPLACE);
        FrameTranslate(cameraFrame_, &eye, COMBINE_POSTCONCAT);
        g_engine->currentCamera = camera_;
    }
    static void Place(Atomic* a, Vector3 p) {
        FrameTranslate(AtomicGetFrame(a), &p, COMBINE_REPLACE);
    }
    static int32_t Vertices(const Atomic* a) { return AtomicGetGeometry(a)->vertexCount; }

    Camera* camera_ = nullptr;
    Frame* cameraFrame_ = nullptr;
    std::vector<Atomic*> atomics_;
};

TEST_F(LOD, LevelsFollowTheDistanceAlongTheViewDirection) {
    // All ten levels are filled here and one in `plain`, which shows that the choice depends on
    // distance and scale and not on which levels have geometry.
    Atomic* a = Own(BuildAtomic(0x3FF, 0, 0.1f));
    Atomic* plain = Own(BuildAtomic(0x1, 0, -1.0f));
    // The level is the distance ahead times the scale, cut to a whole number and held within 0 to
    // 9. At scale 0.1, 35 gives 3.5 and so level 3, 200 gives 20 and so 9, and -20 gives -2 and so
    // 0. The default scale of -1 turns this round: 35 ahead gives 0 and 20 behind gives 9. The
    // sideways part must not count: 89.9 ahead and 40 aside is about 98.4 in a straight line,
    // which would be level 9, but 8 is expected.
    struct Case {
        float turn;         // the camera's turn about y
        float ahead;        // along its view direction
        float aside;        // across it
        int32_t level;      // scale 0.1
        int32_t plainLevel; // default scale -1
    } cases[] = {
        {0, 35, 0, 3, 0},      {0, 200, 0, 9, 0},    {0, -20, 0, 0, 9},   {0, 0, 0, 0, 0},
        {0, 89.9f, 40, 8, 0},  {0, 90.5f, -7, 9, 0}, {0, 9.99f, 3, 0, 0}, {90, 35, 12, 3, 0},
        {-135, 61, -30, 6, 0}, {180, -50, 5, 0, 9},
    };
    for (const Case& c : cases) {
        Look({1, 2, 3}, c.turn);
        const Matrix* cm = FrameGetWorldMatrix(cameraFrame_);
        const Vector3 at = cm->at, right = cm->right;
        // Starts from the eye at (1, 2, 3) and steps along the camera's own axes, so the same
        // distances hold for every turn. A turn about y leaves the right axis level, so y needs no
        // sideways part.
        const Vector3 p{1 + at.x * c.ahead + right.x * c.aside, 2 + at.y * c.ahead,
                        3 + at.z * c.ahead + right.z * c.aside};
        Place(a, p);
        Place(plain, p);
        EXPECT_EQ(LODAtomicSelectByDistance(a), c.level) << c.turn << " " << c.ahead;
        EXPECT_EQ(LODAtomicSelectByDistance(plain), c.plainLevel) << c.turn << " " << c.ahead;
    }
    // Without LOD data or a camera there is no choice.
    Atomic* none = AtomicCreate();
    AtomicSetFrame(none, FrameCreate());
    Own(none);
    EXPECT_EQ(LODAtomicSelectByDistance(none), -1);
    g_engine->currentCamera = nullptr;
    EXPECT_EQ(LODAtomicSelectByDistance(a), -1);
}

TEST_F(LOD, RenderingSwapsTheGeometryAndAnEmptyLevelDrawsNothing) {
    // Levels 3 to 9 stay empty, so distances of 30 and more choose a level with nothing to draw.
    Atomic* a = Own(BuildAtomic(0x7, 0, 0.1f)); // levels 0, 1 and 2
    AtomicSetRenderCallback(a, Counting);
    LODAtomicHookRender(a);
    EXPECT_EQ(a->renderCallback, LODAtomicRender);
    Look({0, 0, 0}, 0);
    // At 35 the level becomes 3, which is empty: the draw count stays at 2 and the atomic keeps
    // level 2's 5 vertices. At 15 level 1 is drawn as the third draw, and at 95 level 9 is empty
    // again, so its 4 vertices stay.
    struct Step {
        float ahead;
        int32_t drawn;   // draws so far
        int32_t current; // level after the draw
        int32_t vertices;
    } steps[] = {
        {5, 1, 0, 3}, {25, 2, 2, 5}, {35, 2, 3, 5}, {15, 3, 1, 4}, {95, 3, 9, 4},
    };
    for (const Step& s : steps) {
        Place(a, {0, 0, s.ahead});
        // The atomic comes back even when its level is empty and nothing was drawn.
        EXPECT_EQ(AtomicRender(a), a);
        EXPECT_EQ(g_drawn, s.drawn) << s.ahead;
        EXPECT_EQ(LODAtomicGetData(a)->currentLevel, s.current) << s.ahead;
        ASSERT_NE(AtomicGetGeometry(a), nullptr);
        EXPECT_EQ(Vertices(a), s.vertices) << s.ahead;
    }
    // Without a camera the current level stays; an empty one still draws nothing.
    g_engine->currentCamera = nullptr;
    // Writing the field alone does not touch the geometry, which still has level 1's 4 vertices.
    // The 5 found below show that the render itself swapped level 2 in.
    LODAtomicGetData(a)->currentLevel = 2;
    AtomicRender(a);
    EXPECT_EQ(g_drawn, 4);
    EXPECT_EQ(Vertices(a), 5);
}

TEST_F(LOD, ClonesShareTheLevelsAndDestroyingUnhooks) {
    Atomic* a = Own(BuildAtomic(0x5, 0, 0.1f));
    AtomicSetRenderCallback(a, Counting);
    LODAtomicHookRender(a);
    Geometry* level2 = LODAtomicGetGeometry(a, 2);
    // Taken before cloning, so the checks below count just the references that the clone adds.
    const int32_t refs = level2->refCount;
    Atomic* c = AtomicClone(a);
    // With a frame of its own the clone can be placed without moving `a`, and TearDown has one
    // frame to destroy for each atomic.
    AtomicSetFrame(c, FrameCreate());
    Own(c);
    ASSERT_NE(LODAtomicGetData(c), nullptr);
    EXPECT_NE(LODAtomicGetData(c), LODAtomicGetData(a));
    EXPECT_EQ(LODAtomicGetGeometry(c, 2), level2);
    EXPECT_EQ(level2->refCount, refs + 1);
    EXPECT_EQ(c->renderCallback, LODAtomicRender);
    Look({0, 0, 0}, 0);
    // 20 x 0.1 is level 2 for the clone. `a` was not rendered and must keep level 0's 3 vertices,
    // as the two share geometries but not the current level.
    Place(c, {0, 0, 20});
    AtomicRender(c);
    EXPECT_EQ(g_drawn, 1);
    EXPECT_EQ(Vertices(c), 5);
    EXPECT_EQ(Vertices(a), 3);

    // Called directly so that the clone outlives its LOD data: the kept callback must come back
    // and the data pointer must be null.
    LODAtomicDestroy(c, AtomicGetPluginOffset(PLUGIN_ID_LODATOMIC), 0);
    EXPECT_EQ(c->renderCallback, Counting);
    EXPECT_EQ(LODAtomicGetData(c), nullptr);
    EXPECT_EQ(level2->refCount, refs + 1); // the clone's own geometry holds one
}

class LODStream : public LOD {
protected:
    // Writes the plugin's data alone, with no header of its own around it, so byte 0 is the start
    // of the struct chunk. The size announced beforehand must match the bytes written, and a size
    // of 0 writes nothing.
    static std::vector<uint8_t> Payload(const Atomic* a) {
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        const int32_t size = LODAtomicStreamGetSize(a, 0, 0);
        if (size) {
            EXPECT_NE(LODAtomicStreamWrite(w, size, a, 0, 0), nullptr);
        }
        std::vector<uint8_t> bytes = CloseWritten(w);
        EXPECT_EQ(bytes.size(), static_cast<size_t>(size));
        return bytes;
    }
    // Reads a payload into a new atomic whose own geometry is `own`'s.
    Atomic* Read(std::vector<uint8_t> bytes, const Atomic* own) {
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, FrameCreate());
        // Must come before the read: the payload leaves out the current level's geometry, and the
        // reader takes it from the atomic itself.
        if (own) AtomicSetGeometry(a, AtomicGetGeometry(own), 0);
        // Owned before the read, so a refused atomic is freed too and can be found as
        // atomics_.back().
        Own(a);
        Stream* r = ReadOver(bytes);
        Stream* ok = LODAtomicStreamRead(r, static_cast<int32_t>(bytes.size()), a, 0, 0);
        StreamClose(r, nullptr);
        return ok ? a : nullptr;
    }
};

TEST_F(LODStream, TheSubChunkRoundTripsByteForByte) {
    Atomic* a = Own(BuildAtomic(0x20D, 2, 0.25f)); // levels 0, 2, 3 and 9; 2 current
    const std::vector<uint8_t> bytes = Payload(a);
    const int32_t g0 = GeometryStreamGetSize(LODAtomicGetGeometry(a, 0));
    const int32_t g3 = GeometryStreamGetSize(LODAtomicGetGeometry(a, 3));
    const int32_t g9 = GeometryStreamGetSize(LODAtomicGetGeometry(a, 9));
    // 76 is a 12-byte header and 16 words: six fields and ten level words. The 36 are three
    // 12-byte headers for the geometries of levels 0, 3 and 9; level 2 is current and has no
    // chunk.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(76 + g0 + g3 + g9 + 36));
    EXPECT_EQ(ReadU32LE(bytes.data()), CHUNK_STRUCT);
    EXPECT_EQ(ReadU32LE(bytes.data() + 4), 64u);
    const uint8_t* w = bytes.data() + 12;
    EXPECT_EQ(ReadU32LE(w), 0u); // not hooked
    EXPECT_EQ(ReadU32LE(w + 4), 0u);
    EXPECT_EQ(ReadU32LE(w + 8), 0u);
    EXPECT_EQ(ReadF32LE(w + 12), 150.0f);
    EXPECT_EQ(ReadF32LE(w + 16), 0.25f);
    EXPECT_EQ(ReadU32LE(w + 20), 2u);
    // Level 2 is marked as present although its geometry is not in the payload.
    const uint32_t levelWords[10] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadU32LE(w + 24 + 4 * i), levelWords[i]) << i;
    EXPECT_EQ(ReadU32LE(bytes.data() + 76), CHUNK_GEOMETRY);

    Atomic* b = Read(bytes, a);
    ASSERT_NE(b, nullptr);
    const LODAtomic* r = LODAtomicGetData(b);
    EXPECT_EQ(r->currentLevel, 2);
    EXPECT_EQ(r->scale, 0.25f);
    EXPECT_EQ(r->installed, 1);
    // A new atomic has the default callback, so that is the one the reader's hook keeps.
    EXPECT_EQ(r->keptRender, AtomicDefaultRenderCallback);
    EXPECT_EQ(b->renderCallback, LODAtomicRender);
    EXPECT_EQ(LODAtomicGetGeometry(b, 2), AtomicGetGeometry(a));
    for (int i : {0, 3, 9}) EXPECT_EQ(LODAtomicGetGeometry(b, i)->vertexCount, 3 + i);
    EXPECT_EQ(LODAtomicGetGeometry(b, 1), nullptr);
    // The reader hooked it. Geometries made in code gain their mesh data when
    // first read, so what was read once reads and writes back unchanged.
    const std::vector<uint8_t> once = Payload(b);
    EXPECT_EQ(ReadU32LE(once.data() + 12), 1u);
    // Starts at 16 to pass over the 12-byte header and the first word, the hooked mark, which has
    // gone from 0 to 1.
    EXPECT_EQ(std::vector<uint8_t>(once.begin() + 16, once.begin() + 76),
              std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 76));
    Atomic* c = Read(once, b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Payload(c), once);
}

TEST_F(LODStream, AClumpDeepCopyKeepsTheLevels) {
    // Not handed to Own, as the atomic goes with its clump. Level 1 is current, so the atomic's
    // own geometry has to fill that level again after the read.
    Atomic* a = BuildAtomic(0x7, 1, 0.1f);
    Clump* clump = ClumpCreate();
    ClumpSetFrame(clump, AtomicGetFrame(a));
    ClumpAddAtomic(clump, a);
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(ClumpStreamWrite(clump, w), nullptr);
    std::vector<uint8_t> bytes = CloseWritten(w);
    ClumpDestroy(clump);
    Stream* r = ReadOver(bytes);
    uint32_t length = 0;
    ASSERT_TRUE(StreamFindChunk(r, CHUNK_CLUMP, &length, nullptr));
    Clump* back = ClumpStreamRead(r);
    StreamClose(r, nullptr);
    ASSERT_NE(back, nullptr);
    Atomic* b = nullptr;
    ClumpForAllAtomics(
        back, [](Atomic* x, void* out) { return *static_cast<Atomic**>(out) = x; }, &b);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(LODAtomicGetData(b)->currentLevel, 1);
    EXPECT_EQ(LODAtomicGetGeometry(b, 1), AtomicGetGeometry(b));
    EXPECT_EQ(LODAtomicGetGeometry(b, 0)->vertexCount, 3);
    EXPECT_EQ(LODAtomicGetGeometry(b, 2)->vertexCount, 5);
    EXPECT_EQ(b->renderCallback, LODAtomicRender);
    ClumpDestroy(back);
}

TEST_F(LODStream, BadSubChunksAreRefusedOrLeaveLevelsEmpty) {
    Atomic* a = Own(BuildAtomic(0x7, 0, 0.1f));
    const std::vector<uint8_t> good = Payload(a);
    // `at` and `value` overwrite one word, and 12 + 20 is the current level behind the header.
    // `keep` cuts the payload, with 0 for its full length. Where the value is CHUNK_STRUCT at 0
    // the word stays as it was and the cut is the one change. The stream holds geometries for
    // levels 1 and 2; if one is renamed, or level 0 is looked for as well, they run out before
    // level 2.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t keep;
        bool read;
        int32_t emptyLevel; // level left empty when read (-1: none)
    } cases[] = {
        {"level 10 current", 12 + 20, 10, 0, false, -1},
        {"level -2 current", 12 + 20, 0xFFFFFFFEu, 0, false, -1},
        {"no struct chunk", 0, CHUNK_ATOMIC, 0, false, -1},
        {"struct longer than the sub-chunk", 4, 4096, 0, false, -1},
        {"short struct", 0, CHUNK_STRUCT, 40, false, -1},
        {"second geometry missing", 0, CHUNK_STRUCT, 76 + 12 + 40, true, 2},
        {"geometry chunk renamed", 76, CHUNK_ATOMIC, 0, true, 2},
        // Nothing current: every present level is looked for in the stream.
        {"level -1 current", 12 + 20, 0xFFFFFFFFu, 0, true, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        WriteU32LE(bad.data() + c.at, c.value);
        if (c.keep) bad.resize(c.keep);
        Atomic* b = Read(bad, a);
        EXPECT_EQ(b != nullptr, c.read) << c.name;
        if (!b) {
            // A refused read must leave no half-filled LOD data on the atomic that Read has just
            // made.
            EXPECT_EQ(LODAtomicGetData(atomics_.back()), nullptr) << c.name;
            EXPECT_EQ(TakeError().code, ERR_READ_FAILED) << c.name;
        } else if (c.emptyLevel >= 0) {
            EXPECT_EQ(LODAtomicGetGeometry(b, c.emptyLevel), nullptr) << c.name;
        }
        // Clears whatever error an accepted read left, so that the next case sees its own.
        TakeError();
    }
}

} // namespace
