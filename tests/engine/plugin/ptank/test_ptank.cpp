// Particle tanks: array layouts, locks, the vertex writers, and drawing on
// the offscreen Direct3D 8 device as quads and as point sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/ptank/d3d8/ptankd3d8.h"
#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "tests/engine/plugin/ptank/ptank_fixture.h"

namespace {

// These tests build particle tanks through the fixture's Tank helper, fill their arrays by hand
// and check what the plugin makes of them. One group stays in memory: it compares array offsets
// and strides, lock bookkeeping, and the vertices that the chosen writer callbacks produce. The
// other group passes tanks to the fixture's Draw and counts or samples the pixels read back, once
// through quads and once through point sprites. FillGrid and Spots prepare the drawn tanks, and
// ExpectSpots judges the same five-spot picture for both paths. A tank draws nothing until its
// renderCount is raised from 0, so the drawing tests set it after writing the particle data.
struct Layout {
    uint32_t flags;
    int32_t arrayCount;
    uint32_t dataFlags;
    int32_t interleavedStride;
    // (array, offset from the position array, stride); offset -1: absent
    struct Array {
        int32_t index, offset, stride;
    } arrays[3];
};

// The expected offsets follow from 100 particles. Separate arrays come one after another in the
// order position, size, colour: 100 * 12 = 1200 bytes of positions, then 100 * 8 = 800 bytes of
// sizes, which puts colours at 2000. Interleaved, one particle takes 12 + 8 + 4 = 24 bytes, so the
// offsets become 0, 12 and 20 with a common stride. A matrix displaces the position and size
// arrays, and flags of 0 still give a position array.
TEST_F(TankTest, ArraysAreLaidOutSeparateOrInterleaved) {
    constexpr uint32_t pcs = PTANK_FLAG_POSITION | PTANK_FLAG_COLOR | PTANK_FLAG_SIZE;
    const Layout cases[] = {
        {pcs,
         3,
         pcs | PTANK_FLAG_SEPARATE_ARRAYS,
         0,
         {{PTANK_ARRAY_POSITION, 0, 12},
          {PTANK_ARRAY_SIZE, 1200, 8},
          {PTANK_ARRAY_COLOR, 2000, 4}}},
        {pcs | PTANK_FLAG_INTERLEAVED,
         3,
         pcs | PTANK_FLAG_INTERLEAVED,
         24,
         {{PTANK_ARRAY_POSITION, 0, 24}, {PTANK_ARRAY_SIZE, 12, 24}, {PTANK_ARRAY_COLOR, 20, 24}}},
        {PTANK_FLAG_MATRIX | PTANK_FLAG_POSITION | PTANK_FLAG_SIZE,
         1,
         0x10000008,
         0,
         {{PTANK_ARRAY_MATRIX, 0, 64}, {PTANK_ARRAY_POSITION, -1, 0}, {PTANK_ARRAY_SIZE, -1, 0}}},
        {0,
         1,
         PTANK_FLAG_POSITION | PTANK_FLAG_SEPARATE_ARRAYS,
         0,
         {{PTANK_ARRAY_POSITION, 0, 12}, {PTANK_ARRAY_COLOR, -1, 0}, {PTANK_ARRAY_SIZE, -1, 0}}},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.flags);
        Atomic* t = Tank(100, c.flags);
        ASSERT_NE(t, nullptr);
        const ParticleTankFormat* f = ParticleTankGetFormat(t);
        EXPECT_EQ(f->arrayCount, c.arrayCount);
        EXPECT_EQ(f->dataFlags, c.dataFlags);
        EXPECT_EQ(f->interleavedStride, c.interleavedStride);
        const ParticleTankArrays& r = ParticleTankGetData(t)->record;
        // Offsets are measured from the first array listed in the case, so that entry has to be
        // one the tank really has. Its address must also be a multiple of 16.
        const uint8_t* base = r.arrays[c.arrays[0].index].data;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 16, 0u);
        for (const auto& a : c.arrays) {
            // An absent array must have a null data pointer, which is what callers such as Spots
            // test before they write to it.
            if (a.offset < 0) {
                EXPECT_EQ(r.arrays[a.index].data, nullptr);
                continue;
            }
            EXPECT_EQ(r.arrays[a.index].data - base, a.offset);
            EXPECT_EQ(r.arrays[a.index].stride, a.stride);
        }
    }
}

TEST_F(TankTest, LocksRecordWritesThatUnlockTurnIntoChanges) {
    Atomic* t = Tank(10, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR);
    ParticleTankData* d = ParticleTankGetData(t);
    EXPECT_EQ(d->changeFlags, 0xFFFFFFFFu);
    EXPECT_EQ(d->renderCount, 0);
    // A new tank starts with every change bit set. Clearing them here lets the last check show
    // exactly which bits the unlock adds.
    d->changeFlags = 0;
    // The output starts with a junk pointer and stride, so the failed lock below has to overwrite
    // both with zero to pass. The lock fails because this tank has no size array.
    ParticleTankArray out{reinterpret_cast<uint8_t*>(1), 7};
    EXPECT_EQ(ParticleTankLock(t, &out, PTANK_FLAG_SIZE, PTANK_LOCK_WRITE), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.stride, 0);
    // A lock without the write flag succeeds but leaves writtenFlags at 0, so reading colours does
    // not later count as a change.
    EXPECT_EQ(ParticleTankLock(t, &out, PTANK_FLAG_COLOR, 0), 1);
    EXPECT_EQ(d->writtenFlags, 0u);
    EXPECT_EQ(ParticleTankLock(t, &out, PTANK_FLAG_POSITION, PTANK_LOCK_WRITE), 1);
    EXPECT_EQ(out.data, d->record.arrays[PTANK_ARRAY_POSITION].data);
    EXPECT_EQ(d->writtenFlags, PTANK_FLAG_POSITION | PTANK_LOCK_WRITE);
    // Unlock moves the recorded bits into changeFlags and empties writtenFlags. The colour bit
    // stays out of the result, as that array was locked without the write flag.
    ParticleTankUnlock(t);
    EXPECT_EQ(d->writtenFlags, 0u);
    EXPECT_EQ(d->changeFlags, PTANK_FLAG_POSITION | PTANK_LOCK_WRITE);
}

// Writes particle 0's four corners with the writers the flags choose.
struct Corners {
    Vector3 p[4];
    float uv[4][2];
};
// ParticleTankSetInstanceCallbacks picks the writers from the tank's flags, and they are then
// called directly on plain memory, with no device buffer involved. The output strides of 12 and 8
// match the tightly packed Corners arrays. World x and y serve as the right and up axes, so the
// expected corners can be worked out by hand.
Corners WriteOne(Atomic* t) {
    ParticleTankData* d = ParticleTankGetData(t);
    ParticleTankSetInstanceCallbacks(t);
    Corners c{};
    const ParticleTankArray pos{reinterpret_cast<uint8_t*>(c.p), 12};
    const ParticleTankArray uv{reinterpret_cast<uint8_t*>(c.uv), 8};
    const Vector3 right{1, 0, 0}, up{0, 1, 0};
    d->writePositions(&pos, &right, &up, 1, &d->record);
    if (d->writeTexCoords) d->writeTexCoords(&uv, 1, &d->record);
    return c;
}

// Corner 0 of an unrotated quad is at minus half the size on both axes, so size 2 x 4 gives (-1,
// -2). The quarter turn maps (x, y) to (y, -x), which moves that corner to (-2, 1). A centre of
// (1, 3) is added before the turn: (-1, -2) becomes (0, 1) and then (1, 0). With a matrix the
// first corner lies on the positive right side, and the centre is scaled by the matrix rows: x is
// 1.5 + 1 * 3 = 4.5 and y is -1 + 3 * 2 = 5.
TEST_F(TankTest, QuadWritersPlaceTheCornersOfEachVariant) {
    struct Case {
        const char* name;
        uint32_t flags;
        Vector3 corners[4];
    };
    const float pi2 = 1.5707964f;
    const Case cases[] = {
        {"constant size", PTANK_FLAG_POSITION, {{-1, -2, 0}, {1, -2, 0}, {1, 2, 0}, {-1, 2, 0}}},
        {"rotated",
         PTANK_FLAG_POSITION | PTANK_FLAG_ROTATE2D,
         {{-2, 1, 0}, {-2, -1, 0}, {2, -1, 0}, {2, 1, 0}}},
        {"per-particle size",
         PTANK_FLAG_POSITION | PTANK_FLAG_SIZE,
         {{-3, -0.5f, 0}, {3, -0.5f, 0}, {3, 0.5f, 0}, {-3, 0.5f, 0}}},
        {"centred",
         PTANK_FLAG_POSITION | PTANK_FLAG_CENTER,
         {{0, 1, 0}, {2, 1, 0}, {2, 5, 0}, {0, 5, 0}}},
        {"rotated centred",
         PTANK_FLAG_POSITION | PTANK_FLAG_ROTATE2D | PTANK_FLAG_CENTER,
         {{1, 0, 0}, {1, -2, 0}, {5, -2, 0}, {5, 0, 0}}},
        {"matrix", PTANK_FLAG_MATRIX, {{1.5f, -1, 3}, {-1.5f, -1, 3}, {-1.5f, 1, 3}, {1.5f, 1, 3}}},
        {"matrix centred",
         PTANK_FLAG_MATRIX | PTANK_FLAG_CENTER,
         {{4.5f, 5, 3}, {1.5f, 5, 3}, {1.5f, 7, 3}, {4.5f, 7, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Atomic* t = Tank(4, c.flags | PTANK_FLAG_CONST_TEXCOORDS);
        ASSERT_NE(t, nullptr);
        ParticleTankArrays& r = ParticleTankGetData(t)->record;
        // The constant size and centre are filled in for every case, even those whose flags do not
        // use them. The per-particle and matrix cases therefore also show that these values are
        // ignored where they should not apply.
        r.size[0] = 2;
        r.size[1] = 4;
        r.center[0] = 1;
        r.center[1] = 3;
        const float rect[4] = {0, 0, 1, 1};
        std::memcpy(r.texCoords, rect, sizeof(rect));
        if (c.flags & PTANK_FLAG_MATRIX) {
            // Right row (3, 0, 0), up row (0, 2, 0) and position (0, 0, 3).
            const Matrix m{{3, 0, 0}, 0, {0, 2, 0}, 0, {0, 0, 1}, 0, {0, 0, 3}, 0};
            std::memcpy(r.arrays[PTANK_ARRAY_MATRIX].data, &m, 64);
        } else {
            std::memset(r.arrays[PTANK_ARRAY_POSITION].data, 0, 12);
        }
        // The particle's own 6 x 1 size must win over the constant 2 x 4, giving half extents of 3
        // and 0.5.
        if (c.flags & PTANK_FLAG_SIZE) {
            const float wh[2] = {6, 1};
            std::memcpy(r.arrays[PTANK_ARRAY_SIZE].data, wh, 8);
        }
        if (c.flags & PTANK_FLAG_ROTATE2D)
            std::memcpy(r.arrays[PTANK_ARRAY_ROTATE2D].data, &pi2, 4);
        const Corners got = WriteOne(t);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got.p[k].x, c.corners[k].x, 1e-5f) << k;
            EXPECT_NEAR(got.p[k].y, c.corners[k].y, 1e-5f) << k;
            EXPECT_NEAR(got.p[k].z, c.corners[k].z, 1e-5f) << k;
        }
        // The constant rectangle (0, 0, 1, 1).
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got.uv[k][0], uv[k][0]) << k;
            EXPECT_EQ(got.uv[k][1], uv[k][1]) << k;
        }
    }
}

// Colours go in as the bytes r, g, b, a and come out as one word with alpha on top: 10, 20, 30, 40
// becomes 0x280A141E. Each particle's value is repeated for its four corners, so particle 1 fills
// entries 4 to 7.
TEST_F(TankTest, ColourAndTextureWritersFillFourCorners) {
    Atomic* t = Tank(2, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR | PTANK_FLAG_TEXCOORDS);
    ParticleTankData* d = ParticleTankGetData(t);
    const uint8_t rgba[2][4] = {{10, 20, 30, 40}, {1, 2, 3, 4}};
    std::memcpy(d->record.arrays[PTANK_ARRAY_COLOR].data, rgba, 8);
    const float rect[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // A rectangle is four floats, so 16 bytes on is particle 1's. Particle 0's rectangle is left
    // unset, which is why the comparison below starts at uv[4].
    std::memcpy(d->record.arrays[PTANK_ARRAY_TEXCOORDS].data + 16, rect, 16);
    ParticleTankSetInstanceCallbacks(t);
    uint32_t colours[8];
    float uv[8][2];
    const ParticleTankArray c{reinterpret_cast<uint8_t*>(colours), 4},
        u{reinterpret_cast<uint8_t*>(uv), 8};
    d->writeColors(&c, 2, &d->record);
    d->writeTexCoords(&u, 2, &d->record);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(colours[k], 0x280A141Eu);
        EXPECT_EQ(colours[4 + k], 0x04010203u);
    }
    // The rectangle is stored as left, top, right, bottom. The first two corners are the lower
    // ones and take v = 1.0, while the last two take v = 0.5.
    const float want[4][2] = {{0.25f, 1.0f}, {0.75f, 1.0f}, {0.75f, 0.5f}, {0.25f, 0.5f}};
    EXPECT_EQ(std::memcmp(uv[4], want, sizeof(want)), 0);
}

// The callbacks below receive no context pointer, so they report through these globals. The test
// sets the two call counters to 0 before its first render.
int g_instances = 0, g_renders = 0, g_lastCount = 0;
// Returning 1 lets the creation succeed; the failing callback in the test below returns 0 instead,
// and no tank comes back. The instance callbacks are still chosen here, as a platform create would
// do it.
int32_t CountingCreate(Atomic* t, ParticleTankArrays*, int32_t, uint32_t, uint32_t) {
    ParticleTankSetInstanceCallbacks(t);
    return 1;
}
int32_t CountingInstance(Atomic*, ParticleTankArrays*, int32_t count, uint32_t) {
    ++g_instances;
    g_lastCount = count;
    return 1;
}
// Returns 0, and the test still expects the change flags to be clear after the render.
int32_t CountingRender(Atomic*, ParticleTankArrays*, int32_t) {
    ++g_renders;
    return 0;
}

TEST_F(TankTest, RenderCountZeroDrawsNothingAndTooManyAreClamped) {
    const ParticleTankCallbacks callbacks{nullptr, CountingCreate, CountingInstance,
                                          CountingRender};
    Atomic* t = ParticleTankCreateWithCallbacks(8, PTANK_FLAG_POSITION | PTANK_FLAG_SEPARATE_ARRAYS,
                                                0, &callbacks);
    ASSERT_NE(t, nullptr);
    // This tank is not made through Tank, so it has to be added by hand for TearDown to destroy
    // it.
    tanks.push_back(t);
    g_instances = g_renders = 0;
    ParticleTankRender(t);
    EXPECT_EQ(g_instances + g_renders, 0);
    // One more than the 8 particles the tank can hold. The instance callback must be given 8,
    // since a count of 9 would read past the end of the arrays.
    ParticleTankGetData(t)->renderCount = 9;
    ParticleTankRender(t);
    EXPECT_EQ(g_instances, 1);
    EXPECT_EQ(g_renders, 1);
    EXPECT_EQ(g_lastCount, 8);
    EXPECT_EQ(ParticleTankGetData(t)->changeFlags, 0u);
    // A failing platform create leaves nothing behind.
    const ParticleTankCallbacks failing{
        nullptr,
        [](Atomic*, ParticleTankArrays*, int32_t, uint32_t, uint32_t) -> int32_t { return 0; },
        nullptr, nullptr};
    EXPECT_EQ(ParticleTankCreateWithCallbacks(8, PTANK_FLAG_POSITION, 0, &failing), nullptr);
}

// A quad takes six indices, so 200 particles need 1200 and 300 need 1800. The 100-particle tank in
// between needs 600, which fits, and the capacity must neither shrink nor be added to.
TEST_F(TankTest, TheSharedIndexBufferGrowsOnlyWhenNeeded) {
    ASSERT_NE(Tank(200, 0), nullptr);
    EXPECT_EQ(D3D8ParticleTankGetState()->indexCapacity, 1200u);
    ASSERT_NE(Tank(100, 0), nullptr);
    EXPECT_EQ(D3D8ParticleTankGetState()->indexCapacity, 1200u);
    ASSERT_NE(Tank(300, 0), nullptr);
    EXPECT_EQ(D3D8ParticleTankGetState()->indexCapacity, 1800u);
}

// Fills a tank with one particle a pixel of the grid, red for the first
// 16383 particles and green after, each a little smaller than its pixel.
void FillGrid(Atomic* t, int32_t count) {
    ParticleTankData* d = ParticleTankGetData(t);
    ParticleTankArrays& r = d->record;
    // With 159 particles a row, the last of 20000, index 19999, lands at column 1 + 124 = 125 and
    // row 1 + 125 = 126, still inside the 128 rows. The strides are read from the record, so this
    // loop works for separate and interleaved tanks alike.
    for (int32_t i = 0; i < count; ++i) {
        // Columns 1 to 159 (mirrored onto themselves), rows from 1.
        const Vector3 p = TankTest::PixelCentre(1 + i % 159, 1 + i / 159);
        std::memcpy(r.arrays[PTANK_ARRAY_POSITION].data + i * r.arrays[PTANK_ARRAY_POSITION].stride,
                    &p, 12);
        const uint8_t c[4] = {uint8_t(i < D3D8_PTANK_QUADS_PER_DRAW ? 255 : 0),
                              uint8_t(i < D3D8_PTANK_QUADS_PER_DRAW ? 0 : 255), 0, 255};
        std::memcpy(r.arrays[PTANK_ARRAY_COLOR].data + i * r.arrays[PTANK_ARRAY_COLOR].stride, c,
                    4);
    }
    // At 0.8 of a pixel, a quad centred on a pixel centre covers that centre and no neighbour's,
    // so the number of lit pixels equals the number of particles drawn.
    r.size[0] = r.size[1] = 0.8f * TankTest::PixelUnit();
    d->renderCount = count;
}

// One call takes 16383 quads, or 65532 vertices, which leaves 20000 - 16383 = 3617 for the second.
// The colour changes at that same index, so a second call that started from the wrong vertex would
// change the red and green counts.
TEST_F(TankTest, TwentyThousandParticlesDrawInTwoCallsWithTheBaseAdvanced) {
    Atomic* t = Tank(20000, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR);
    ASSERT_NE(t, nullptr);
    FillGrid(t, 20000);
    const std::vector<uint32_t> px = Draw({t}, "ptank_20000_quads.png");
    int red = 0, green = 0, other = 0;
    for (uint32_t c : px) {
        if (c == 0xFF0000) ++red;
        else if (c == 0x00FF00) ++green;
        else if (c != 0) ++other;
    }
    EXPECT_EQ(red, 16383);
    EXPECT_EQ(green, 3617);
    EXPECT_EQ(other, 0);
    // The second call's indices start 65532 vertices on.
    EXPECT_EQ(g_d3d8cache.baseVertexIndex, D3D8ParticleTankGetState()->baseVertex + 65532u);
    EXPECT_EQ(g_d3d8cache.indexBuffer != nullptr, true);
}

TEST_F(TankTest, AFailedVertexLockSkipsTheDraw) {
    Atomic* t = Tank(20000, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR);
    FillGrid(t, 20000);
    // The lock needs a larger dynamic buffer, whose creation fails.
    D3D8TestFailCreations(g_d3d8.device, 1, D3DERR_OUTOFVIDEOMEMORY);
    const std::vector<uint32_t> px = Draw({t}, "ptank_failed_lock.png");
    EXPECT_EQ(D3D8ParticleTankGetState()->lockFailed, 1u);
    // ASSERT stops at the first lit pixel, where EXPECT could report up to 20480 of them.
    for (uint32_t c : px) ASSERT_EQ(c, 0u);
}

TEST_F(TankTest, RenderStatesComeBackAfterADraw) {
    Atomic* t = Tank(4, PTANK_FLAG_POSITION);
    ParticleTankData* d = ParticleTankGetData(t);
    // The tank's own blend modes are ONE and ONE, unlike those set just before the draw. If the
    // draw left its modes in place, the checks below would see them.
    d->record.vertexAlpha = 1;
    d->record.srcBlend = BLEND_ONE;
    d->record.destBlend = BLEND_ONE;
    d->record.color = {0, 0, 255, 255};
    const Vector3 p = PixelCentre(80, 64);
    std::memcpy(d->record.arrays[PTANK_ARRAY_POSITION].data, &p, 12);
    d->record.size[0] = d->record.size[1] = 10 * PixelUnit();
    d->renderCount = 1;
    RenderStateSet(RENDERSTATE_SRC_BLEND, BLEND_SRC_ALPHA);
    RenderStateSet(RENDERSTATE_DEST_BLEND, BLEND_INV_SRC_ALPHA);
    D3D8SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    const std::vector<uint32_t> px = Draw({t}, "ptank_constant_colour.png");
    // The tank has no colour array, so the pixel must show the record's blue. Added to a black
    // background with ONE and ONE, it stays pure blue.
    EXPECT_EQ(px[64 * kWidth + 80], 0x0000FFu); // the constant colour
    uintptr_t blend = 0;
    RenderStateGet(RENDERSTATE_SRC_BLEND, &blend);
    EXPECT_EQ(blend, uintptr_t(BLEND_SRC_ALPHA));
    RenderStateGet(RENDERSTATE_DEST_BLEND, &blend);
    EXPECT_EQ(blend, uintptr_t(BLEND_INV_SRC_ALPHA));
    uint32_t v = 0;
    D3D8GetRenderState(D3DRS_SHADEMODE, &v);
    EXPECT_EQ(v, D3DSHADE_GOURAUD);
    D3D8GetTextureStageState(0, D3DTSS_COLORARG2, &v);
    EXPECT_EQ(v, D3DTA_DIFFUSE);
    D3D8GetTextureStageState(0, D3DTSS_ALPHAARG2, &v);
    EXPECT_EQ(v, D3DTA_DIFFUSE);
}

// Five particles of distinct colours at fixed pixels.
constexpr int kSpots[5][2] = {{20, 20}, {140, 20}, {80, 64}, {20, 108}, {140, 108}};
// Colours are 0xRRGGBB, the form in which the read-back pixels are compared, and entry i belongs
// to position i of kSpots.
constexpr uint32_t kSpotColours[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};

// Fills the first five particles and returns the tank, so that the call can stand inside Draw's
// list. The steps of 12, 4 and 8 bytes are fixed, so the tank must have separate arrays and room
// for at least five particles.
Atomic* Spots(TankTest& test, Atomic* t) {
    ParticleTankArrays& r = ParticleTankGetData(t)->record;
    for (int i = 0; i < 5; ++i) {
        const Vector3 p = TankTest::PixelCentre(kSpots[i][0], kSpots[i][1]);
        std::memcpy(r.arrays[PTANK_ARRAY_POSITION].data + 12 * i, &p, 12);
        const uint8_t c[4] = {uint8_t(kSpotColours[i] >> 16), uint8_t(kSpotColours[i] >> 8),
                              uint8_t(kSpotColours[i]), 255};
        std::memcpy(r.arrays[PTANK_ARRAY_COLOR].data + 4 * i, c, 4);
        // Tanks with a size array get the same six-pixel size per particle as the constant size
        // set below, so ExpectSpots can use one set of limits for both.
        if (uint8_t* size = r.arrays[PTANK_ARRAY_SIZE].data) {
            const float wh[2] = {6 * TankTest::PixelUnit(), 6 * TankTest::PixelUnit()};
            std::memcpy(size + 8 * i, wh, 8);
        }
    }
    r.size[0] = r.size[1] = 6 * TankTest::PixelUnit();
    ParticleTankGetData(t)->renderCount = 5;
    (void)test;
    return t;
}

void ExpectSpots(const std::vector<uint32_t>& px) {
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const int x = kSpots[i][0], y = kSpots[i][1];
        // Mirrored or not, the grid is symmetric in x.
        const uint32_t at = px[y * TankTest::kWidth + x];
        // The spot meant for x = 20 is drawn around column 140, and this looks at column 139,
        // which is still inside a spot six pixels wide.
        const uint32_t mirrored = px[y * TankTest::kWidth + (TankTest::kWidth - 1 - x)];
        EXPECT_TRUE(at == kSpotColours[i] || mirrored == kSpotColours[i]);
        // Fifteen pixels is well outside a spot's half width of three. The furthest samples are
        // column 155 and row 123, so both stay within the picture.
        EXPECT_EQ(px[y * TankTest::kWidth + x + 15], 0u);
        EXPECT_EQ(px[(y + 15) * TankTest::kWidth + x], 0u);
    }
    // Five spots of about 6 x 6 pixels light roughly 180. The limits of 125 and 1500 leave room
    // for different edge coverage between quads and sprites, but catch missing or greatly enlarged
    // spots.
    int lit = 0;
    for (uint32_t c : px) lit += c != 0;
    EXPECT_GE(lit, 5 * 25);
    EXPECT_LE(lit, 5 * 300);
}

constexpr uint32_t kSpotFlags = PTANK_FLAG_POSITION | PTANK_FLAG_COLOR;

TEST_F(TankTest, PointSpritesPutTheParticlesOnScreen) {
    Atomic* t = Tank(5, kSpotFlags, PTANK_PLATFORM_POINT_SPRITES);
    ASSERT_TRUE(D3D8ParticleTankUsesPointSprites(t));
    // Per-particle sizes use the vertex's point size; other arrays take quads.
    Atomic* sized = Tank(5, kSpotFlags | PTANK_FLAG_SIZE, PTANK_PLATFORM_POINT_SPRITES);
    EXPECT_TRUE(D3D8ParticleTankUsesPointSprites(sized));
    EXPECT_FALSE(D3D8ParticleTankUsesPointSprites(
        Tank(5, kSpotFlags | PTANK_FLAG_ROTATE2D, PTANK_PLATFORM_POINT_SPRITES)));
    EXPECT_FALSE(D3D8ParticleTankUsesPointSprites(Tank(5, kSpotFlags)));
    for (Atomic* tank : {t, sized}) {
        const std::vector<uint32_t> px =
            Draw({Spots(*this, tank)},
                 tank == t ? "ptank_point_sprites.png" : "ptank_point_sprites_sized.png");
        EXPECT_EQ(D3D8ParticleTankGetState()->pointSpriteMode, 1u);
        ExpectSpots(px);
        // Starts at 1, so the first zero below has to come from the state query. Sprite and scale
        // states left on would affect later point drawing.
        uint32_t v = 1;
        D3D8GetRenderState(D3DRS_POINTSPRITEENABLE, &v);
        EXPECT_EQ(v, 0u);
        D3D8GetRenderState(D3DRS_POINTSCALEENABLE, &v);
        EXPECT_EQ(v, 0u);
    }
}

TEST_F(TankTest, TexturedParticlesShowTheirTextureUprightAsQuadsAndAsSprites) {
    // Texels: red, green on the top row; blue, white below.
    Raster* raster = RasterCreate(2, 2, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    uint8_t* texels = RasterLock(raster, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(texels, nullptr);
    const uint32_t rows[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
    // Rows are copied one at a time because the raster's stride may be larger than the 8 bytes
    // that two texels take.
    for (int y = 0; y < 2; ++y) std::memcpy(texels + y * raster->stride, rows[y], 8);
    RasterUnlock(raster);
    Texture* texture = TextureCreate(raster);
    const char* names[2] = {"ptank_textured_quad.png", "ptank_textured_sprite.png"};
    for (uint32_t platform : {0u, PTANK_PLATFORM_POINT_SPRITES}) {
        SCOPED_TRACE(platform);
        Atomic* t = Tank(1, PTANK_FLAG_POSITION | PTANK_FLAG_CONST_TEXCOORDS, platform);
        ASSERT_EQ(D3D8ParticleTankUsesPointSprites(t), platform != 0);
        MaterialSetTexture(t->geometry->materials.materials[0], texture);
        ParticleTankArrays& r = ParticleTankGetData(t)->record;
        const Vector3 p = PixelCentre(80, 64);
        std::memcpy(r.arrays[PTANK_ARRAY_POSITION].data, &p, 12);
        // Forty pixels across puts the quad on columns 60 to 100 and rows 44 to 84. The samples
        // eight pixels from the centre fall in the four texel quarters, and column 110 lies
        // outside.
        r.size[0] = r.size[1] = 40 * PixelUnit();
        r.color = {255, 255, 255, 255};
        const float rect[4] = {0, 0, 1, 1};
        std::memcpy(r.texCoords, rect, sizeof(rect));
        r.vertexAlpha = 0;
        ParticleTankGetData(t)->renderCount = 1;
        // The platform value doubles as the index into the two names, which holds as long as the
        // point sprite flag is 1.
        const std::vector<uint32_t> px = Draw({t}, names[platform]);
        EXPECT_EQ(px[56 * kWidth + 72], 0xFF0000u); // top left
        EXPECT_EQ(px[56 * kWidth + 88], 0x00FF00u); // top right
        EXPECT_EQ(px[72 * kWidth + 72], 0x0000FFu); // bottom left
        EXPECT_EQ(px[72 * kWidth + 88], 0xFFFFFFu); // bottom right
        EXPECT_EQ(px[64 * kWidth + 110], 0u);
    }
    TextureDestroy(texture);
}

// Start hides point sprite support before the engine opens, so the plugin sees the reduced device
// from the beginning. The base TearDown switches the support back on for later tests.
class TankWithoutSprites : public TankTest {
protected:
    void SetUp() override { Start(false); }
};

// The request is turned down when the tank is created, not when it is drawn. The quads must then
// pass the same ExpectSpots check as the sprites do.
TEST_F(TankWithoutSprites, ThePointSpriteRequestFallsBackToQuads) {
    EXPECT_EQ(D3D8ParticleTankGetState()->maxPointSize, 1.0f);
    Atomic* t = Tank(5, kSpotFlags, PTANK_PLATFORM_POINT_SPRITES);
    ASSERT_FALSE(D3D8ParticleTankUsesPointSprites(t));
    const std::vector<uint32_t> px = Draw({Spots(*this, t)}, "ptank_point_fallback.png");
    EXPECT_EQ(D3D8ParticleTankGetState()->pointSpriteMode, 0u);
    ExpectSpots(px);
}

} // namespace
