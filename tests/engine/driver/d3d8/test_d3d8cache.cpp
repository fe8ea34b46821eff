/*
 * Checks the Direct3D 8 state caches against a fixture device that records its calls: a test makes
 * a setting, often twice, and counts how many calls of that name got through. The device can also
 * be told to refuse a number of calls by method name, which shows what a cache keeps after a
 * failure. The caches live in the global g_d3d8cache, which the tests read and, for the ambient
 * light, write directly. Counts add up within a test until device->Clear(), so a later expectation
 * includes the earlier calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/plcore/matrix.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"

namespace {

// What D3D8GetTransform is expected to give for a state that nothing has set yet.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using StateCaches = D3D8StartedTest;

TEST_F(StateCaches, ShadersAreSentOnlyWhenTheyChange) {
    EXPECT_TRUE(D3D8SetVertexShader(0x152));
    EXPECT_TRUE(D3D8SetVertexShader(0x152));
    EXPECT_TRUE(D3D8SetPixelShader(0));
    EXPECT_TRUE(D3D8SetPixelShader(0));
    // Both repeats return true without a call. The first pixel shader 0 does reach the device, so
    // a fresh cache must not pass for one that already holds 0.
    EXPECT_EQ(device->Count("SetVertexShader"), 1);
    EXPECT_EQ(device->Count("SetPixelShader"), 1);

    // A failed call leaves the cache unset, so the same value is tried again.
    device->failures["SetVertexShader"] = 1;
    EXPECT_FALSE(D3D8SetVertexShader(0x142));
    EXPECT_EQ(g_d3d8cache.vertexShader, D3D8_CACHE_UNSET);
    EXPECT_TRUE(D3D8SetVertexShader(0x142));
    // Refused calls are counted too: 0x152 once, then 0x142 refused and 0x142 sent again.
    EXPECT_EQ(device->Count("SetVertexShader"), 3);
}

TEST_F(StateCaches, StreamAndIndexBuffers) {
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_TRUE(D3D8CreateVertexBuffer(0, 1024, &vb));
    EXPECT_TRUE(D3D8SetStreamSource(0, vb, 24));
    EXPECT_TRUE(D3D8SetStreamSource(0, vb, 24));
    EXPECT_TRUE(D3D8SetStreamSource(1, vb, 24)); // one cache for stream 0: nothing sent
    EXPECT_TRUE(D3D8SetStreamSource(0, vb, 32)); // another stride is sent
    EXPECT_EQ(device->Count("SetStreamSource"), 2);

    // A failed call still updates the cache.
    device->failures["SetStreamSource"] = 1;
    EXPECT_FALSE(D3D8SetStreamSource(0, vb, 16));
    EXPECT_TRUE(D3D8SetStreamSource(0, vb, 16));
    // Strides 24 and 32 and the refused 16 make three. The repeat of 16 matches the cache and
    // returns true without a call, the reverse of the shader caches above.
    EXPECT_EQ(device->Count("SetStreamSource"), 3);

    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_TRUE(D3D8CreateIndexBuffer(30, &ib));
    EXPECT_TRUE(D3D8SetIndices(ib, 0));
    EXPECT_TRUE(D3D8SetIndices(ib, 0));
    EXPECT_TRUE(D3D8SetIndices(ib, 12));
    // The second argument is part of the cached value, so the same buffer with 12 instead of 0 is
    // sent again.
    EXPECT_EQ(device->Count("SetIndices"), 2);
    // The stop unbinds the index buffer before it is released.
    EngineStop();
    ib->Release();
}

TEST_F(StateCaches, TransformsAndTheWorldMatrix) {
    // The world slot starts as an identity copy the device has not seen.
    EXPECT_TRUE(D3D8SetWorldMatrix(nullptr));
    EXPECT_TRUE(D3D8SetWorldMatrix(nullptr));
    EXPECT_EQ(device->Count("SetTransform"), 1);

    Matrix m{};
    m.right = {0, 1, 0};
    m.up = {-1, 0, 0};
    m.at = {0, 0, 1};
    m.position = {5, 6, 7};
    EXPECT_TRUE(D3D8SetWorldMatrix(&m));
    EXPECT_TRUE(D3D8SetWorldMatrix(&m));
    ASSERT_EQ(device->Count("SetTransform"), 2);
    float world[16];
    D3D8GetTransform(D3D8_TRANSFORM_WORLD, world);
    // Right, up, at and position become the four rows, and the driver supplies the last column as
    // 0, 0, 0, 1. The comparison is by bytes, so even a -0.0 in place of 0 would fail.
    const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    EXPECT_EQ(std::memcmp(world, expected, 64), 0);

    // After an identity set through the transform cache, an identity-flagged
    // matrix costs nothing.
    EXPECT_TRUE(D3D8SetTransform(D3D8_TRANSFORM_WORLD, nullptr));
    ASSERT_EQ(device->Count("SetTransform"), 3);
    Matrix identity{};
    // The values are filled in along with the flag, so the matrix is an identity whichever of the
    // two is looked at.
    identity.right.x = identity.up.y = identity.at.z = 1;
    identity.flags = MATRIX_FLAG_IDENTITY;
    EXPECT_TRUE(D3D8SetWorldMatrix(&identity));
    EXPECT_EQ(device->Count("SetTransform"), 3);

    // Other transform states: identity before any set, equal sets cost nothing.
    float texture0[16];
    D3D8GetTransform(16, texture0);
    EXPECT_EQ(std::memcmp(texture0, kIdentity, 64), 0);
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1};
    EXPECT_TRUE(D3D8SetTransform(2, view));
    EXPECT_TRUE(D3D8SetTransform(2, view));
    // The world matrices account for three calls; the two equal view matrices add one.
    EXPECT_EQ(device->Count("SetTransform"), 4);
    // D3D8_TRANSFORM_STATES used as a state number is already out of range and is refused.
    EXPECT_FALSE(D3D8SetTransform(D3D8_TRANSFORM_STATES, view));
}

TEST_F(StateCaches, MaterialFromColourAndSurface) {
    // The first number scales the ambient light and the third the diffuse colour; the middle one
    // stays 0 in this test.
    const SurfaceProperties surface = {0.5f, 0.0f, 0.75f};
    // Three different values, so that mixed-up channels would show in the ambient results.
    g_d3d8cache.ambientLight[0] = 0.2f;
    g_d3d8cache.ambientLight[1] = 0.4f;
    g_d3d8cache.ambientLight[2] = 0.6f;

    // Opaque white with modulation counts as unmodulated.
    const uint8_t white[4] = {255, 255, 255, 255};
    EXPECT_TRUE(D3D8SetSurfaceProperties(white, &surface, 1));
    ASSERT_EQ(device->materials.size(), 1u);
    // This refers into the vector, and a further material may move its elements, so it is read
    // only before the next one is sent.
    const D3DMATERIAL8& a = device->materials.back();
    EXPECT_EQ(a.Diffuse.r, 0.75f);
    EXPECT_EQ(a.Diffuse.b, 0.75f);
    EXPECT_EQ(a.Diffuse.a, 1.0f);
    // 0.4 x 0.5: the green ambient light times the ambient coefficient.
    EXPECT_FLOAT_EQ(a.Ambient.g, 0.2f);
    EXPECT_EQ(a.Ambient.a, 1.0f);
    EXPECT_TRUE(D3D8SetSurfaceProperties(white, &surface, 0));
    EXPECT_EQ(device->materials.size(), 1u);

    const uint8_t colour[4] = {255, 0, 51, 102};
    EXPECT_TRUE(D3D8SetSurfaceProperties(colour, &surface, 1));
    ASSERT_EQ(device->materials.size(), 2u);
    const D3DMATERIAL8& b = device->materials.back();
    EXPECT_NEAR(b.Diffuse.r, 0.75f, 1e-5f);
    EXPECT_EQ(b.Diffuse.g, 0.0f);
    // 51 / 255 x 0.75 is 0.15. Alpha is 102 / 255 = 0.4 and is not scaled by the coefficient.
    EXPECT_NEAR(b.Diffuse.b, 0.15f, 1e-5f);
    EXPECT_NEAR(b.Diffuse.a, 0.4f, 1e-5f);
    EXPECT_NEAR(b.Ambient.r, 0.1f, 1e-5f); // 255 x 0.2 x 0.5 / 255
    EXPECT_NEAR(b.Ambient.b, 0.06f, 1e-5f);
    // The ambient coefficient 1.0 takes the light's colour itself.
    const SurfaceProperties full = {1.0f, 0.0f, 1.0f};
    EXPECT_TRUE(D3D8SetSurfaceProperties(white, &full, 0));
    EXPECT_EQ(device->materials.back().Ambient.b, 0.6f);
}

TEST_F(StateCaches, LightsComparedByTheirShape) {
    EXPECT_TRUE(D3D8EnableLight(5, 1)); // no slot yet: nothing
    EXPECT_EQ(device->Count("LightEnable"), 0);

    D3DLIGHT8 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {1, 1, 1, 1};
    point.Position = {1, 2, 3};
    point.Range = 10;
    EXPECT_TRUE(D3D8SetLight(2, &point));
    // Setting slot 2 makes slots 0 to 2 exist, with the skipped ones disabled. The earlier enable
    // of slot 5 added nothing, or the count would be higher.
    EXPECT_EQ(g_d3d8cache.lightCount, 3);
    EXPECT_EQ(g_d3d8cache.lights[0].enabled, 0u);
    point.Attenuation1 = 0.5f; // not compared
    point.Diffuse.a = 0.0f;    // not compared
    EXPECT_TRUE(D3D8SetLight(2, &point));
    EXPECT_EQ(device->Count("SetLight"), 1);
    point.Range = 20;
    EXPECT_TRUE(D3D8SetLight(2, &point));
    EXPECT_EQ(device->Count("SetLight"), 2);

    EXPECT_TRUE(D3D8EnableLight(2, 1));
    EXPECT_TRUE(D3D8EnableLight(2, 1));
    EXPECT_EQ(device->Count("LightEnable"), 1);

    // Each row changes one field of an otherwise zero light and says whether the two still count
    // as equal, since a field is compared only for light types that it matters to here.
    const struct {
        uint32_t type;
        void (*change)(D3DLIGHT8&);
        bool equal;
    } shapes[] = {
        {D3DLIGHT_DIRECTIONAL, [](D3DLIGHT8& l) { l.Position.x = 9; }, true},
        {D3DLIGHT_DIRECTIONAL, [](D3DLIGHT8& l) { l.Direction.y = 9; }, false},
        {D3DLIGHT_SPOT, [](D3DLIGHT8& l) { l.Phi = 9; }, false},
        {D3DLIGHT_SPOT, [](D3DLIGHT8& l) { l.Falloff = 9; }, true},
        {D3DLIGHT_POINT, [](D3DLIGHT8& l) { l.Direction.z = 9; }, true},
        {D3DLIGHT_POINT, [](D3DLIGHT8& l) { l.Diffuse.g = 9; }, false},
    };
    for (const auto& s : shapes) {
        D3DLIGHT8 a{};
        a.Type = static_cast<decltype(a.Type)>(s.type);
        D3DLIGHT8 b = a;
        s.change(b);
        EXPECT_EQ(D3D8LightsEqual(&b, &a), s.equal) << "type " << s.type;
    }

    device->Clear();
    EXPECT_TRUE(D3D8RestoreLights());
    // The restore sends every slot in the table, including 0 and 1, which were never set, and
    // sends the enable state of disabled slots too.
    EXPECT_EQ(device->Count("SetLight"), 3);
    EXPECT_EQ(device->Count("LightEnable"), 3);
}

TEST_F(StateCaches, DrawsFlushStatesFirstAndCountPrimitives) {
    D3D8SetRenderState(24, 128); // alpha reference
    // Setting a render state only records it; the next draw sends it ahead of itself.
    EXPECT_EQ(device->Count("SetRenderState"), 0);
    ASSERT_TRUE(D3D8DrawPrimitive(4, 0, 9));
    ASSERT_EQ(device->calls.size(), 2u);
    EXPECT_EQ(device->calls[0].name, "SetRenderState");
    EXPECT_EQ(device->calls[1].name, "DrawPrimitive");
    // Nine vertices of a triangle list are three primitives, and the device is given the primitive
    // count.
    EXPECT_EQ(device->calls[1].args, (std::vector<uint64_t>{4, 0, 3}));

    // With n = 7, a line list has 7 / 2 = 3 lines, a line strip 6, a triangle list 2 and a strip
    // or fan 5. Strips too short for one primitive give 0 instead of wrapping below zero, as does
    // the unknown type 9. Points count only when not indexed.
    const struct {
        uint32_t type, n, plain, indexed;
    } counts[] = {
        {1, 7, 7, 0}, {2, 7, 3, 3}, {3, 7, 6, 6}, {4, 7, 2, 2}, {5, 7, 5, 5},
        {6, 7, 5, 5}, {9, 7, 0, 0}, {5, 2, 0, 0}, {5, 1, 0, 0}, {3, 0, 0, 0},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(D3D8PrimitiveCount(c.type, c.n, false), c.plain) << c.type << " " << c.n;
        EXPECT_EQ(D3D8PrimitiveCount(c.type, c.n, true), c.indexed) << c.type << " " << c.n;
    }
    device->Clear();
    ASSERT_TRUE(D3D8DrawIndexedPrimitive(1, 2, 10, 6, 12));
    // Twelve indexed points count as 0 primitives, as in the table, and the draw is still sent.
    EXPECT_EQ(device->calls.back().args, (std::vector<uint64_t>{1, 2, 10, 6, 0}));
}

// ---------------------------------------------------------------------------
// Pixel-shader records

TEST_F(StateCaches, PixelShaderRecordsSurviveAReleaseAndRestore) {
    static const uint32_t function[] = {0xFFFF0101, 0x0000FFFF};
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(D3D8CreatePixelShader(function, &a));
    ASSERT_TRUE(D3D8CreatePixelShader(function, &b));
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);

    // The records reach back to the caller's own variables: the deletion zeroes a and b, and the
    // restore writes new handles into them. Those variables must therefore stay in place while
    // their records exist.
    D3D8DeleteAllPixelShaders();
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(device->Count("DeletePixelShader"), 2);
    ASSERT_TRUE(D3D8RestorePixelShaders());
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);

    D3D8DeletePixelShader(a);
    device->Clear();
    D3D8DeleteAllPixelShaders();
    EXPECT_EQ(device->Count("DeletePixelShader"), 1); // only b is still recorded

    device->failures["CreatePixelShader"] = 1;
    uint32_t c = 0;
    EXPECT_FALSE(D3D8CreatePixelShader(function, &c));
    int records = 0;
    for (const D3D8PixelShaderRecord* r = g_d3d8.pixelShaders; r; r = r->next) ++records;
    // The failed creation added no record, and the one for b outlived the deletion of all shaders,
    // which keeps records for a restore.
    EXPECT_EQ(records, 1);
    const float constant[4] = {1, 2, 3, 4};
    EXPECT_TRUE(D3D8SetPixelShaderConstant(0, constant, 1));
}

} // namespace
