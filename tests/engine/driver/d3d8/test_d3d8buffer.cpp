/*
 * Checks the vertex and index buffer layer, the frustum containment tests and the format queries.
 * The buffer tests call the driver's functions, then look at two places: the shared g_d3d8 state,
 * with its list of vertex buffers and its dynamic slots, and the locks and creations the fakes
 * noted. Buffers that are given back stay in the list for reuse, while dynamic slots are filled by
 * appending and restarted with a discard when there is no room. Several steps rely on what earlier
 * ones in the same test left in that state.
 */
#include <gtest/gtest.h>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/camera.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"

namespace {

constexpr uint32_t kDiscard = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
constexpr uint32_t kNoOverwrite = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;

// Counts free entries as well as those in use, so an entry that is reused leaves the length
// unchanged.
int ListLength() {
    int n = 0;
    for (const D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next) ++n;
    return n;
}

FakeVertexBuffer* AsFake(IDirect3DVertexBuffer8* b) { return static_cast<FakeVertexBuffer*>(b); }

using VertexBuffers = D3D8StartedTest;

TEST_F(VertexBuffers, GivenBackBuffersAreHandedOutAgain) {
    IDirect3DVertexBuffer8* a = nullptr;
    ASSERT_TRUE(D3D8CreateVertexBuffer(0x152, 4096, &a));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AsFake(a)->usage, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC);
    EXPECT_EQ(AsFake(a)->pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(AsFake(a)->fvf, 0x152u);
    D3D8DestroyVertexBuffer(a);
    IDirect3DVertexBuffer8* b = nullptr;
    ASSERT_TRUE(D3D8CreateVertexBuffer(0x152, 4096, &b));
    EXPECT_EQ(b, a);
    EXPECT_EQ(device->Count("CreateVertexBuffer"), 1);

    // Another size while the only free entry is smaller: its buffer is
    // released and the entry reused.
    D3D8DestroyVertexBuffer(b);
    const int entries = ListLength();
    IDirect3DVertexBuffer8* c = nullptr;
    ASSERT_TRUE(D3D8CreateVertexBuffer(0x152, 8192, &c));
    EXPECT_EQ(ListLength(), entries);
    EXPECT_EQ(AsFake(c)->length, 8192u);
    EXPECT_EQ(device->Count("CreateVertexBuffer"), 2);
}

TEST_F(VertexBuffers, FailedCreationRecordsNothing) {
    const int entries = ListLength();
    device->failVertexBuffers = 1;
    IDirect3DVertexBuffer8* a = nullptr;
    EXPECT_FALSE(D3D8CreateVertexBuffer(0, 100, &a));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ListLength(), entries);
}

// Neither call is given `held`, yet both change it: the layer remembers the address passed at
// creation as the buffer's owner, writes null there on release and the new buffer on restore. Size
// and vertex format have to survive in between.
TEST_F(VertexBuffers, ReleaseAndRestoreRewriteTheOwnersPointer) {
    IDirect3DVertexBuffer8* held = nullptr;
    ASSERT_TRUE(D3D8CreateVertexBuffer(0x42, 512, &held));
    D3D8ReleaseDeviceVertexBuffers();
    EXPECT_EQ(held, nullptr);
    ASSERT_TRUE(D3D8RestoreDeviceVertexBuffers());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(AsFake(held)->length, 512u);
    EXPECT_EQ(AsFake(held)->fvf, 0x42u);
}

TEST_F(VertexBuffers, IndexBuffersAreSixteenBitManaged) {
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_TRUE(D3D8CreateIndexBuffer(300, &ib));
    const auto calls = device->Named("CreateIndexBuffer");
    ASSERT_EQ(calls.size(), 1u);
    // 300 indices of 2 bytes each make 600 bytes.
    EXPECT_EQ(calls[0].args,
              (std::vector<uint64_t>{600, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED}));
    ib->Release();
}

// ---------------------------------------------------------------------------
// Dynamic vertex buffers

TEST_F(VertexBuffers, DynamicLocksAppendAndDiscard) {
    struct Step {
        const char* what;
        // ~0u works as a marker for leaving the slot's offset as the previous step left it.
        uint32_t slot, writeOffsetBefore; // applied to that slot before the lock (unless ~0)
        uint32_t stride, count;
        uint32_t expectSlot, expectOffset, expectFlags, expectBase;
    };
    const uint32_t full = D3D8_DYNAMIC_VERTEX_BUFFER_SIZE;
    // The rows run in order and share the slots. In the second, 1000 isn't a multiple of 28, so
    // the data starts at 36 x 28 = 1008 and the base vertex is 36. In the third, 2800 bytes don't
    // fit in the last 10 of slot 0, so slot 1 starts from 0. The fourth continues there at 2800,
    // which is vertex 100.
    const Step steps[] = {
        {"first lock discards at 0", 0, ~0u, 28, 100, 0, 0, kDiscard, 0},
        {"append rounds the offset up to the stride", 0, 1000, 28, 100, 0, 1008, kNoOverwrite, 36},
        {"a full slot moves to the first slot with room", 0, full - 10, 28, 100, 1, 0, kDiscard, 0},
        {"appends continue in the new slot", 1, ~0u, 28, 10, 1, 2800, kNoOverwrite, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.writeOffsetBefore != ~0u)
            g_d3d8.dynamicBuffers[s.slot].writeOffset = s.writeOffsetBefore;
        IDirect3DVertexBuffer8* buffer = nullptr;
        void* data = nullptr;
        uint32_t base = 99;
        ASSERT_TRUE(D3D8DynamicVertexBufferLock(s.stride, s.count, &buffer, &data, &base));
        EXPECT_EQ(g_d3d8.currentDynamicBuffer, s.expectSlot);
        EXPECT_EQ(buffer, g_d3d8.dynamicBuffers[s.expectSlot].buffer);
        ASSERT_FALSE(AsFake(buffer)->locks.empty());
        const auto lock = AsFake(buffer)->locks.back();
        EXPECT_EQ(lock.offset, s.expectOffset);
        EXPECT_EQ(lock.size, s.stride * s.count);
        EXPECT_EQ(lock.flags, s.expectFlags);
        EXPECT_EQ(base, s.expectBase);
        EXPECT_EQ(g_d3d8.dynamicBuffers[s.expectSlot].writeOffset,
                  s.expectOffset + s.stride * s.count);
        EXPECT_TRUE(D3D8VertexBufferUnlock(buffer));
    }
}

TEST_F(VertexBuffers, EveryDynamicSlotFullRestartsTheNextOne) {
    // Leaves 4 bytes in each slot, too few for the 64 asked for below. With the current slot at 3,
    // the next one wraps round to 0, which is discarded, and its offset becomes 16 x 4 = 64.
    for (D3D8DynamicVertexBuffer& slot : g_d3d8.dynamicBuffers) slot.writeOffset = slot.size - 4;
    g_d3d8.currentDynamicBuffer = 3;
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    ASSERT_TRUE(D3D8DynamicVertexBufferLock(16, 4, &buffer, &data, &base));
    EXPECT_EQ(g_d3d8.currentDynamicBuffer, 0u);
    EXPECT_EQ(AsFake(buffer)->locks.back().flags, kDiscard);
    EXPECT_EQ(g_d3d8.dynamicBuffers[0].writeOffset, 64u);
}

TEST_F(VertexBuffers, OversizedLockReplacesTheSlotBuffer) {
    IDirect3DVertexBuffer8* before[D3D8_DYNAMIC_VERTEX_BUFFERS];
    for (int i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i)
        before[i] = g_d3d8.dynamicBuffers[i].buffer;
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    // 320,000 bytes against the 262,144 of a normal slot, so the slot needs a larger buffer, made
    // with exactly this size.
    const uint32_t bytes = 32 * 10000; // above 256 KB
    ASSERT_TRUE(D3D8DynamicVertexBufferLock(32, 10000, &buffer, &data, &base));
    const uint32_t slot = g_d3d8.currentDynamicBuffer;
    EXPECT_EQ(slot, 1u); // no slot had room: the next one is restarted
    EXPECT_NE(buffer, before[slot]);
    EXPECT_EQ(buffer, g_d3d8.dynamicBuffers[slot].buffer);
    EXPECT_EQ(AsFake(buffer)->length, bytes);
    EXPECT_EQ(g_d3d8.dynamicBuffers[slot].size, bytes);
    EXPECT_EQ(AsFake(buffer)->locks.back().flags, kDiscard);
    // The old buffer is free for reuse.
    bool oldIsFree = false;
    // Replacing must hand the old buffer back to the list: its entry stays but is neither in use
    // nor tied to an owner. If the entry were missing, the flag would stay false.
    for (const D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next)
        if (e->buffer == before[slot]) oldIsFree = !e->inUse && !e->owner;
    EXPECT_TRUE(oldIsFree);
}

TEST_F(VertexBuffers, OversizedLockThatCannotCreateKeepsTheSlot) {
    D3D8DynamicVertexBuffer before[D3D8_DYNAMIC_VERTEX_BUFFERS];
    for (int i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i) before[i] = g_d3d8.dynamicBuffers[i];
    device->failVertexBuffers = 1;
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    EXPECT_FALSE(D3D8DynamicVertexBufferLock(32, 10000, &buffer, &data, &base));
    // Buffer and size are compared for each slot, because a slot pointing at no buffer, or
    // claiming the larger size, would break later locks.
    for (int i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i) {
        EXPECT_EQ(g_d3d8.dynamicBuffers[i].buffer, before[i].buffer) << i;
        EXPECT_EQ(g_d3d8.dynamicBuffers[i].size, before[i].size) << i;
    }
    // The slots still work.
    ASSERT_TRUE(D3D8DynamicVertexBufferLock(32, 10, &buffer, &data, &base));
    EXPECT_EQ(buffer, g_d3d8.dynamicBuffers[g_d3d8.currentDynamicBuffer].buffer);
    EXPECT_EQ(AsFake(buffer)->length, D3D8_DYNAMIC_VERTEX_BUFFER_SIZE);
}

// The true size is 0x100010000. Its low 32 bits, 0x10000, would fit into a slot, so a wrapped
// product would pass as a small lock and the caller would write far past it. No buffer may be
// created or locked.
TEST_F(VertexBuffers, LockWhoseByteCountOverflowsIsRefused) {
    D3D8DynamicVertexBuffer before[D3D8_DYNAMIC_VERTEX_BUFFERS];
    for (int i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i) before[i] = g_d3d8.dynamicBuffers[i];
    const int creations = device->Count("CreateVertexBuffer");
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    // 0x10000 x 0x10001 bytes would wrap to 64 KB in 32 bits.
    EXPECT_FALSE(D3D8DynamicVertexBufferLock(0x10000, 0x10001, &buffer, &data, &base));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(device->Count("CreateVertexBuffer"), creations);
    for (int i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i) {
        EXPECT_EQ(g_d3d8.dynamicBuffers[i].buffer, before[i].buffer) << i;
        EXPECT_TRUE(AsFake(before[i].buffer)->locks.empty()) << i;
    }
}

class SoftwareVertexBuffers : public D3D8EngineTest {
protected:
    void SetUp() override {
        D3D8EngineTest::SetUp();
        ASSERT_TRUE(Open());
        ASSERT_TRUE(Start());
    }
};

TEST_F(SoftwareVertexBuffers, OneSystemMemorySlotThatAlwaysDiscards) {
    // The 2D renderer's own buffer and the one dynamic slot.
    EXPECT_EQ(Device()->Count("CreateVertexBuffer"), 2);
    EXPECT_EQ(AsFake(g_d3d8.dynamicBuffers[0].buffer)->pool, D3DPOOL_SYSTEMMEM);
    // Only slot 0 is filled here, and the loop below gets it back each time from offset 0: nothing
    // is appended, so the base vertex is 0 for all three locks.
    EXPECT_EQ(g_d3d8.dynamicBuffers[1].buffer, nullptr);
    for (int i = 0; i < 3; ++i) {
        IDirect3DVertexBuffer8* buffer = nullptr;
        void* data = nullptr;
        uint32_t base = 7;
        ASSERT_TRUE(D3D8DynamicVertexBufferLock(24, 50, &buffer, &data, &base));
        EXPECT_EQ(AsFake(buffer)->locks.back().offset, 0u);
        EXPECT_EQ(AsFake(buffer)->locks.back().flags, kDiscard);
        EXPECT_EQ(base, 0u);
    }
}

// ---------------------------------------------------------------------------
// Frustum containment

class Containment : public D3D8StartedTest {
protected:
    void SetUp() override {
        D3D8StartedTest::SetUp();
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        frame = FrameCreate();
        CameraSetFrame(camera, frame);
        FrameSyncDirty();
    }
    void TearDown() override {
        CameraDestroy(camera);
        FrameDestroy(frame);
        D3D8StartedTest::TearDown();
    }
    Camera* camera = nullptr;
    Frame* frame = nullptr;
};

// Traced by hand: radius 1 at z = 9.5 reaches 10.5, past the far plane. At x = 4, z = 5 the side
// plane x = z is 1 / sqrt(2), about 0.71, away, less than the radius. The box reaching x = 6 at z
// = 4 is outside the side, and the one starting at z = 0.01 begins before the near plane.
TEST_F(Containment, SpheresAndBoxesInTheDefaultFrustum) {
    // The default camera looks down +z from 0.05 to 10 with 45-degree sides.
    const struct {
        Sphere sphere;
        bool inside;
    } spheres[] = {
        {{{0, 0, 5}, 1}, true},
        {{{0, 0, 9.5f}, 1}, false}, // crosses the far plane
        {{{4, 0, 5}, 1}, false},    // crosses a side
        {{{0, 0, -5}, 1}, false},
    };
    for (const auto& s : spheres)
        EXPECT_EQ(D3D8CameraSphereFullyInside(camera, &s.sphere), s.inside)
            << s.sphere.centre.x << "," << s.sphere.centre.z << " r " << s.sphere.radius;

    const struct {
        BoundingBox box; // maximum, minimum
        bool inside;
    } boxes[] = {
        {{{1, 1, 6}, {-1, -1, 4}}, true},
        {{{1, 1, 11}, {-1, -1, 4}}, false},
        {{{6, 1, 6}, {-1, -1, 4}}, false},
        {{{1, 1, 1}, {-1, -1, 0.01f}}, false},
    };
    for (const auto& b : boxes)
        EXPECT_EQ(D3D8CameraBoxFullyInside(camera, &b.box), b.inside)
            << b.box.maximum.x << "," << b.box.maximum.z;
}

// The planes are written by hand, so the limits are exact numbers and no engine has to be started.
TEST(D3D8Containment, TouchingFromInsideCountsAsInside) {
    // A cube of half-size 1: six planes with outward normals.
    Camera cube{};
    const Vector3 normals[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int i = 0; i < 6; ++i) {
        FrustumPlane& p = cube.frustumPlanes[i];
        p.normal = normals[i];
        p.distance = 1;
        // Each flag is 1 where the outward normal points along the positive axis and 0 otherwise,
        // so the +x plane gets 1, 0, 0 and the -x plane 0, 0, 0.
        p.closestX = normals[i].x > 0;
        p.closestY = normals[i].y > 0;
        p.closestZ = normals[i].z > 0;
    }
    // From the centre, 0 + 1 equals the plane distance 1 and still counts; moved by 0.5 the sphere
    // reaches 1.5.
    const Sphere touching = {{0, 0, 0}, 1};
    const Sphere crossing = {{0.5f, 0, 0}, 1};
    EXPECT_TRUE(D3D8CameraSphereFullyInside(&cube, &touching));
    EXPECT_FALSE(D3D8CameraSphereFullyInside(&cube, &crossing));
    const BoundingBox same = {{1, 1, 1}, {-1, -1, -1}};
    // One box exceeds the cube at its maximum and the other at its minimum, so both corners are
    // covered.
    const BoundingBox over = {{1, 1, 1.25f}, {-1, -1, -1}};
    const BoundingBox under = {{1, 1, 1}, {-1, -1.25f, -1}};
    EXPECT_TRUE(D3D8CameraBoxFullyInside(&cube, &same));
    EXPECT_FALSE(D3D8CameraBoxFullyInside(&cube, &over));
    EXPECT_FALSE(D3D8CameraBoxFullyInside(&cube, &under));
}

// ---------------------------------------------------------------------------
// Format queries

TEST_F(VertexBuffers, FormatQueriesAskTheAdapterForTheCurrentMode) {
    // With D16 as the one accepted depth format, D24S8 must be refused, while the texture query
    // isn't affected by this list.
    d3d->adapters[0].depthFormats = {D3DFMT_D16};
    EXPECT_TRUE(D3D8IsDepthFormatSupported(D3DFMT_D16));
    EXPECT_FALSE(D3D8IsDepthFormatSupported(D3DFMT_D24S8));
    EXPECT_TRUE(D3D8IsTextureFormatSupported(D3DFMT_A8R8G8B8));
    EXPECT_EQ(D3D8GetCaps()->DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT);
}

} // namespace
