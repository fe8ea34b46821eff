/*
 * Checks a camera's derived geometry, the calls that begin and end an update, and its reading and
 * writing as a chunk. The fixture gives each test a camera attached to a frame and already synced.
 * Changes to the window, offset or clip planes mark that frame dirty, and the frustum is rebuilt
 * at the next FrameSyncDirty or CameraBeginUpdate, so tests sync before they look; the depth
 * mapping follows a projection change at once. Hand-built chunks feed the reader values it has to
 * refuse. The last test covers boxes around points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/plcore/binary.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

class Cameras : public StartedEngine {
protected:
    void SetUp() override {
        StartedEngine::SetUp();
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        frame = FrameCreate();
        CameraSetFrame(camera, frame);
        FrameSyncDirty();
    }
    void TearDown() override {
        CameraDestroy(camera);
        FrameDestroy(frame);
        StartedEngine::TearDown();
    }
    Camera* camera = nullptr;
    Frame* frame = nullptr;
};

void ExpectVec(const Vector3& v, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST_F(Cameras, NewCameraDefaultsAndDepthMapping) {
    EXPECT_EQ(camera->object.object.type, OBJECT_TYPE_CAMERA);
    EXPECT_EQ(camera->projection, PROJECTION_PERSPECTIVE);
    EXPECT_FLOAT_EQ(camera->viewWindow.x, 1.0f);
    EXPECT_FLOAT_EQ(camera->viewOffset.y, 0.0f);
    EXPECT_FLOAT_EQ(camera->nearPlane, 0.05f);
    EXPECT_FLOAT_EQ(camera->farPlane, 10.0f);
    EXPECT_FLOAT_EQ(camera->fogDistance, 5.0f);
    // Perspective depth is linear in 1/z. Mapping 0.05 to 0.0001 and 10 to 0.9999 gives zScale =
    // 0.9998 / (1/10 - 1/0.05), about -0.05024, and zShift of about 1.00492.
    const auto screenZ = [&](float z) { return camera->zScale / z + camera->zShift; };
    EXPECT_NEAR(screenZ(0.05f), 0.0001f, 1e-6f);
    EXPECT_NEAR(screenZ(10.0f), 0.9999f, 1e-6f);

    ASSERT_NE(CameraSetProjection(camera, PROJECTION_PARALLEL), nullptr);
    // Parallel depth is linear in z itself: zScale = 0.9998 / 9.95, about 0.10048.
    const auto parallelZ = [&](float z) { return camera->zScale * z + camera->zShift; };
    EXPECT_NEAR(parallelZ(0.05f), 0.0001f, 1e-6f);
    EXPECT_NEAR(parallelZ(10.0f), 0.9999f, 1e-6f);
}

TEST_F(Cameras, PerspectiveCornersPlanesAndViewMatrix) {
    // Corners 0 to 3 lie on the near plane and 4 to 7 on the far plane, in the same order round
    // the window. With a window of 1 the half width equals the depth: 0.05 at the near plane and
    // 10 at the far one.
    const Vector3* k = camera->frustumCorners;
    ExpectVec(k[0], 0.05f, 0.05f, 0.05f);
    ExpectVec(k[1], -0.05f, 0.05f, 0.05f);
    ExpectVec(k[2], -0.05f, -0.05f, 0.05f);
    ExpectVec(k[3], 0.05f, -0.05f, 0.05f);
    ExpectVec(k[4], 10, 10, 10);
    ExpectVec(k[6], -10, -10, 10);
    ExpectVec(camera->frustumBox.minimum, -10, -10, 0.05f);
    ExpectVec(camera->frustumBox.maximum, 10, 10, 10);

    const FrustumPlane* p = camera->frustumPlanes;
    // Plane 0 is the far plane and plane 1 the near one. A distance is the dot product of the
    // normal with a point on the plane, so the near plane z = 0.05 with its normal along -z has
    // -0.05.
    ExpectVec(p[0].normal, 0, 0, 1);
    EXPECT_NEAR(p[0].distance, 10.0f, 1e-4f);
    ExpectVec(p[1].normal, 0, 0, -1);
    EXPECT_NEAR(p[1].distance, -0.05f, 1e-5f);
    const float s = std::sqrt(0.5f);
    // The four sides lean out at 45 degrees; their normals point away from the view.
    std::vector<Vector3> sides;
    for (int i = 2; i < 6; ++i) {
        EXPECT_NEAR(p[i].distance, 0.0f, 1e-4f);
        EXPECT_NEAR(p[i].normal.z, -s, 2e-3f);
        sides.push_back(p[i].normal);
    }
    EXPECT_NEAR(sides[0].x + sides[2].x, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(sides[0].x) + std::fabs(sides[1].y), 2 * s, 4e-3f);
    EXPECT_EQ(p[0].closestZ, 1);
    EXPECT_EQ(p[1].closestZ, 0);

    // A point on the view axis maps to the window centre, +x (right) to the left edge.
    Vector3 centre{0, 0, 4}, left{4, 0, 4};
    Vector3 v;
    Vector3TransformPoints(&v, &centre, 1, &camera->viewMatrix);
    // Dividing by z gives 0.5 - x / (2z) for a window of 1: x = 0 lands on 0.5, and x = z = 4 on
    // 0.
    EXPECT_NEAR(v.x / v.z, 0.5f, 1e-5f);
    EXPECT_NEAR(v.y / v.z, 0.5f, 1e-5f);
    EXPECT_NEAR(v.z, 4.0f, 1e-5f);
    Vector3TransformPoints(&v, &left, 1, &camera->viewMatrix);
    EXPECT_NEAR(v.x / v.z, 0.0f, 1e-5f);
}

TEST_F(Cameras, SphereTestTable) {
    struct Case {
        const char* name;
        Sphere sphere;
        int32_t expected;
    };
    // The results follow from the centre's signed distance to each plane: more than the radius
    // outside one plane is outside, and within the radius of a plane is boundary. For {0, 0, 9.9}
    // the far plane gives 9.9 - 10 = -0.1, within 0.2; for {8, 0, 5} a side gives (8 - 5) * 0.7071
    // = 2.12, above 0.5.
    const Case cases[] = {
        {"well inside", {{0, 0, 5}, 0.5f}, FRUSTUM_INSIDE},
        {"touching far from inside", {{0, 0, 9.9f}, 0.2f}, FRUSTUM_BOUNDARY},
        {"beyond far", {{0, 0, 11}, 0.5f}, FRUSTUM_OUTSIDE},
        {"behind the eye", {{0, 0, -2}, 1.0f}, FRUSTUM_OUTSIDE},
        {"across a side", {{5, 0, 5}, 0.5f}, FRUSTUM_BOUNDARY},
        {"outside a side", {{8, 0, 5}, 0.5f}, FRUSTUM_OUTSIDE},
        {"around the eye", {{0, 0, 0}, 0.5f}, FRUSTUM_BOUNDARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraFrustumTestSphere(camera, &c.sphere), c.expected);
    }
}

TEST_F(Cameras, SettersMarkTheFrameAndTakeEffectAtTheNextSync) {
    CameraSetNearClipPlane(camera, 1.0f);
    EXPECT_NE(FrameIsDirty(frame), 0u);
    ExpectVec(camera->frustumCorners[0], 0.05f, 0.05f, 0.05f); // not rebuilt yet
    FrameSyncDirty();
    ExpectVec(camera->frustumCorners[0], 1, 1, 1);

    const Vector2 window{0.5f, 0.25f}, offset{0.1f, 0};
    CameraSetViewWindow(camera, &window);
    CameraSetViewOffset(camera, &offset);
    FrameSyncDirty();
    EXPECT_FLOAT_EQ(camera->recipViewWindow.y, 4.0f);
    // The eye moves to -offset.x along right; the window centre stays on the axis.
    ExpectVec(camera->frustumCorners[4], -0.1f + 10 * 0.6f, 2.5f, 10, 1e-3f);
}

TEST_F(Cameras, ParallelFrustumIsABox) {
    ASSERT_NE(CameraSetProjection(camera, PROJECTION_PARALLEL), nullptr);
    const Vector3 t{0, 0, -5};
    FrameTranslate(frame, &t, COMBINE_REPLACE);
    FrameSyncDirty();
    // The camera stands at z = -5, so near is at -5 + 0.05 and far at -5 + 10. The half width is
    // the window itself at both depths.
    ExpectVec(camera->frustumCorners[0], 1, 1, -4.95f);
    ExpectVec(camera->frustumCorners[6], -1, -1, 5);
    const Sphere inside{{0, 0, 0}, 0.5f}, beside{{3, 0, 0}, 0.5f};
    EXPECT_EQ(CameraFrustumTestSphere(camera, &inside), FRUSTUM_INSIDE);
    EXPECT_EQ(CameraFrustumTestSphere(camera, &beside), FRUSTUM_OUTSIDE);
    Vector3 v, p{1, -1, 0};
    Vector3TransformPoints(&v, &p, 1, &camera->viewMatrix);
    EXPECT_NEAR(v.x, 0.0f, 1e-5f); // the right edge of the world is the picture's left
    EXPECT_NEAR(v.y, 1.0f, 1e-5f);
}

TEST_F(Cameras, BadProjectionIsRefused) {
    EXPECT_EQ(CameraSetProjection(camera, 3), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(camera->projection, PROJECTION_PERSPECTIVE);
}

bool s_beginResult = true;
bool StdBegin(void*, void* object, int32_t) {
    // The camera must already be current when the standard begin function is called.
    EXPECT_EQ(g_engine->currentCamera, object);
    return s_beginResult;
}
bool StdEnd(void*, void*, int32_t) { return true; }

TEST_F(Cameras, BeginAndEndUpdateMakeTheCameraCurrentAndSync) {
    g_engine->standardFunctions.slots[STDFN_CAMERA_BEGIN_UPDATE] = StdBegin;
    g_engine->standardFunctions.slots[STDFN_CAMERA_END_UPDATE] = StdEnd;
    const Vector3 t{0, 0, 1};
    FrameTranslate(frame, &t, COMBINE_REPLACE);
    EXPECT_EQ(CameraBeginUpdate(camera), camera);
    EXPECT_EQ(FrameIsDirty(frame), 0u);
    // The begin call synced the dirty frame itself: the near corner is at 1 + 0.05.
    EXPECT_NEAR(camera->frustumCorners[0].z, 1.05f, 1e-5f);
    EXPECT_TRUE(RenderStateSet(10, 1));
    EXPECT_EQ(CameraEndUpdate(camera), camera);
    EXPECT_EQ(g_engine->currentCamera, nullptr);

    s_beginResult = false;
    EXPECT_EQ(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_engine->currentCamera, camera); // stays current
    // Both values are shared state that outlives this check: a later begin has to succeed, and the
    // camera must not stay current when TearDown destroys it.
    s_beginResult = true;
    g_engine->currentCamera = nullptr;
}

class CameraChunks : public Cameras {
protected:
    static std::vector<uint8_t> Chunk(const float values[7], int32_t projection) {
        std::vector<uint8_t> b;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        u32(CHUNK_CAMERA);
        // 56 is the struct header 12, its data 32 and the empty extension's header 12; the 32 are
        // seven floats and the projection, 4 bytes each.
        u32(56);
        u32(0x1400FFFF);
        u32(CHUNK_STRUCT);
        u32(32);
        u32(0x1400FFFF);
        for (int i = 0; i < 7; ++i) {
            uint32_t v;
            std::memcpy(&v, &values[i], 4);
            u32(v);
        }
        u32(static_cast<uint32_t>(projection));
        u32(CHUNK_EXTENSION);
        u32(0);
        u32(0x1400FFFF);
        return b;
    }
    Camera* Read(std::vector<uint8_t>& bytes) {
        return ReadChunk(bytes, CHUNK_CAMERA,
                         [](Stream* s, uint32_t) { return CameraStreamRead(s); });
    }
};

TEST_F(CameraChunks, RoundTrip) {
    const Vector2 window{0.75f, 0.5f}, offset{0.125f, -0.25f};
    CameraSetViewWindow(camera, &window);
    CameraSetViewOffset(camera, &offset);
    CameraSetNearClipPlane(camera, 0.5f);
    CameraSetFarClipPlane(camera, 400.0f);
    camera->fogDistance = 120.0f;
    CameraSetProjection(camera, PROJECTION_PARALLEL);
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(CameraStreamWrite(camera, s), nullptr);
    std::vector<uint8_t> bytes = CloseWritten(s);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(12 + CameraStreamGetSize(camera)));
    Camera* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->viewWindow.x, 0.75f);
    EXPECT_FLOAT_EQ(back->recipViewWindow.y, 2.0f);
    EXPECT_FLOAT_EQ(back->viewOffset.y, -0.25f);
    EXPECT_FLOAT_EQ(back->nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(back->farPlane, 400.0f);
    EXPECT_FLOAT_EQ(back->fogDistance, 120.0f);
    EXPECT_EQ(back->projection, PROJECTION_PARALLEL);
    // zScale is not among the eight stored values, so the reader has to work it out again, as it
    // does recipViewWindow.
    EXPECT_FLOAT_EQ(back->zScale, camera->zScale);
    CameraDestroy(back);
}

TEST_F(CameraChunks, PlanesThatWouldDivideByZeroAreRefused) {
    struct Case {
        const char* name;
        float nearPlane, farPlane;
        int32_t projection;
        bool ok;
    };
    // Perspective depth takes 1/near and divides by the difference of the reciprocals; parallel
    // depth divides by far - near alone, so a near plane of 0 is fine there.
    const Case cases[] = {
        {"near equals far", 2, 2, PROJECTION_PERSPECTIVE, false},
        {"near equals far, parallel", 3, 3, PROJECTION_PARALLEL, false},
        {"perspective near zero", 0, 10, PROJECTION_PERSPECTIVE, false},
        {"parallel near zero", 0, 10, PROJECTION_PARALLEL, true},
        {"bad projection", 1, 10, 7, false},
        {"ordinary", 0.1f, 50, PROJECTION_PERSPECTIVE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In order: window x and y, offset x and y, near, far, fog.
        const float v[7] = {1, 1, 0, 0, c.nearPlane, c.farPlane, 5};
        std::vector<uint8_t> bytes = Chunk(v, c.projection);
        Camera* back = Read(bytes);
        EXPECT_EQ(back != nullptr, c.ok);
        if (back) CameraDestroy(back);
        TakeError();
    }
}

Stream* FailingRead(Stream*, int32_t, void*, int32_t, int32_t) { return nullptr; }
Stream* NoWrite(Stream* s, int32_t, const void*, int32_t, int32_t) { return s; }
int32_t NoSize(const void*, int32_t, int32_t) { return 0; }

TEST(CameraExtensions, AFailedExtensionDestroysTheNewCamera) {
    // The engine is brought up by hand so that the plugin can be registered between EngineInit and
    // EngineOpen.
    FakeDriver::Install();
    ASSERT_TRUE(EngineInit(nullptr, 0, 0));
    ASSERT_GE(CameraRegisterPlugin(4, 0x7701, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(CameraSetStreamCallbacks(0x7701, FailingRead, NoWrite, NoSize), 0);
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The bytes start at the struct, because CameraStreamRead expects the camera chunk's header to
    // be consumed already.
    for (uint32_t v : {0x01u, 32u, 0x1400FFFFu}) u32(v);
    const float f[7] = {1, 1, 0, 0, 0.1f, 10, 5};
    for (float x : f) {
        uint32_t v;
        std::memcpy(&v, &x, 4);
        u32(v);
    }
    u32(1);
    // The extension's 16 bytes are a 12-byte plugin header and 4 bytes of data, for which
    // FailingRead reports failure.
    for (uint32_t v : {0x03u, 16u, 0x1400FFFFu, 0x7701u, 4u, 0x1400FFFFu, 0u}) u32(v);
    StreamMemory m{b.data(), static_cast<uint32_t>(b.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    EXPECT_EQ(CameraStreamRead(s), nullptr); // the leak checker sees the camera go back
    StreamClose(s, nullptr);
    EngineFixtureBase::ShutDown();
}

TEST(BoundingBoxes, FromPoints) {
    const Vector3 pts[] = {{1, -2, 3}, {-4, 5, 0}, {2, 2, -7}};
    BoundingBox box;
    BoundingBoxCalculate(&box, pts, 3);
    ExpectVec(box.minimum, -4, -2, -7);
    ExpectVec(box.maximum, 2, 5, 3);
    const Vector3 more{10, 0, 0};
    BoundingBoxAddPoint(&box, &more);
    EXPECT_FLOAT_EQ(box.maximum.x, 10.0f);
    // Init shrinks the box to one point, and Calculate starts afresh from its points, so the x of
    // 10 does not survive.
    BoundingBoxInit(&box, &more);
    ExpectVec(box.minimum, 10, 0, 0);
    BoundingBoxCalculate(&box, pts, 1);
    ExpectVec(box.maximum, 1, -2, 3);
}

} // namespace
