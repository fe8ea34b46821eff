/*
 * Exercises the driver's render-state cache against a recording fake device. Setters store a
 * wanted value, D3D8FlushRenderStates sends the values that differ from what the device already
 * has, and the tests read both the wanted values and the device's call log. Texture binds are the
 * exception, since they reach the device at once. Engine-level codes sit above this and can drive
 * several Direct3D states, so many tests set one code and check each derived state. Tests that
 * count calls flush and then clear the log first, or older queued changes would be counted too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/driver/d3d8/d3d8rasterext.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/camera.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"

namespace {

// Direct3D 8 takes float states as raw 32-bit patterns, so expectations compare bits. For example
// 1.0f becomes 0x3F800000. memcpy does this without breaking the aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class RenderStates : public D3D8StartedTest {
protected:
    // The base start comes first because the setters and the log below need a running device. Each
    // test then begins with stencil values of zero, an empty queue and an empty log.
    void SetUp() override {
        D3D8StartedTest::SetUp();
        // The stencil values outlive a device (the start does not set them).
        for (auto set : {D3D8SetStencilEnable, D3D8SetStencilFail, D3D8SetStencilZFail,
                         D3D8SetStencilPass, D3D8SetStencilFunction, D3D8SetStencilRef,
                         D3D8SetStencilMask, D3D8SetStencilWriteMask})
            set(0);
        // The zeros above may have queued changes. Flushing before the clear keeps them out of a
        // test's counts; the other way round they would show up at the test's first flush.
        D3D8FlushRenderStates();
        device->Clear();
    }
    void TearDown() override {
        // MakeRaster changes this global, so it is put back here and does not leak into the next
        // test.
        g_d3d8RasterExtensionOffset = -1;
        // The fog test points this at a Camera on its own stack, which no longer exists by now. It
        // is cleared before the base teardown runs, so nothing there can follow a dangling
        // pointer.
        if (g_engine) g_engine->currentCamera = nullptr;
        D3D8StartedTest::TearDown();
    }
    // Reads the cached value, which changes as soon as a setter runs, before any flush. Use Sent
    // to see what the device received.
    uint32_t Wanted(uint32_t id) {
        uint32_t v = 0;
        D3D8GetRenderState(id, &v);
        return v;
    }
    uint32_t Stage(uint32_t stage, uint32_t type) {
        uint32_t v = 0;
        D3D8GetTextureStageState(stage, type, &v);
        return v;
    }
    // SetRenderState calls sent for `id`.
    std::vector<uint64_t> Sent(uint32_t id) {
        std::vector<uint64_t> values;
        // args[0] is the state id and args[1] the value. Call order is kept, so a state sent twice
        // gives two entries and an exact vector comparison also catches surplus sends.
        for (const D3DCall& c : device->Named("SetRenderState"))
            if (c.args[0] == id) values.push_back(c.args[1]);
        return values;
    }
    int StageSends() { return device->Count("SetTextureStageState"); }
    uintptr_t Get(int32_t code, bool* ok = nullptr) {
        // The odd start value exposes a getter that fails without writing. The addressing test
        // expects 0 on failure, so the driver has to store that 0 itself.
        uintptr_t v = 0xDEAD;
        const bool r = D3D8GetEngineRenderState(code, &v);
        if (ok) *ok = r;
        return v;
    }
    // A raster whose driver data says it has a texture (and maybe alpha).
    Raster* MakeRaster(D3D8RasterExtension* ext, bool alpha, FakeTexture* texture) {
        // With offset 0 the extension lies at the raster's own address, so a bare extension can
        // pose as a Raster. This holds only while the driver reads nothing but the extension
        // through that pointer. The caller owns ext and texture and must keep them alive while
        // they are bound.
        g_d3d8RasterExtensionOffset = 0;
        *ext = {};
        ext->object = static_cast<IDirect3DTexture8*>(texture);
        ext->alpha = alpha ? 1 : 0;
        return reinterpret_cast<Raster*>(ext);
    }
};

TEST_F(RenderStates, StartSendsTheInitialStates) {
    // Checked on the wanted values and on the device after the start's flush.
    EXPECT_EQ(Wanted(D3DRS_ALPHAFUNC), 5u);
    EXPECT_EQ(Wanted(D3DRS_CULLMODE), 2u);
    EXPECT_EQ(Wanted(D3DRS_AMBIENT), 0xFFFFFFFFu);
    EXPECT_EQ(Wanted(D3DRS_FOGTABLEMODE), 3u); // table and W fog
    EXPECT_EQ(Wanted(D3DRS_FOGVERTEXMODE), 0u);
    // In Direct3D 8 numbering, operation 3 selects the second argument, so with no texture bound
    // the stage passes the diffuse colour through.
    EXPECT_EQ(Stage(0, D3DTSS_COLOROP), 3u);
    EXPECT_EQ(Stage(3, D3DTSS_MINFILTER), 2u);
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_FILTER), FILTER_LINEAR);
    EXPECT_EQ(Get(RENDERSTATE_SRC_BLEND), BLEND_SRC_ALPHA);
    EXPECT_EQ(Get(RENDERSTATE_CULL_MODE), CULL_CLOCKWISE);
    EXPECT_EQ(Get(RENDERSTATE_Z_TEST_ENABLE), 1u);
    // Nothing waits after the start.
    D3D8FlushRenderStates();
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(RenderStates, ChangesWaitForTheFlushAndRepeatsCostNothing) {
    D3D8SetRenderState(D3DRS_ALPHAREF, 128);
    D3D8SetRenderState(D3DRS_LIGHTING, 1);
    EXPECT_TRUE(device->calls.empty());
    EXPECT_EQ(Wanted(D3DRS_ALPHAREF), 128u);
    D3D8FlushRenderStates();
    // This is an ASSERT because the next checks index calls[0] and calls[1], which would be out of
    // range if fewer calls had been sent.
    ASSERT_EQ(device->Count("SetRenderState"), 2);
    // In the order of their first change.
    EXPECT_EQ(device->calls[0].args, (std::vector<uint64_t>{D3DRS_ALPHAREF, 128}));
    EXPECT_EQ(device->calls[1].args, (std::vector<uint64_t>{D3DRS_LIGHTING, 1}));

    device->Clear();
    D3D8SetRenderState(D3DRS_ALPHAREF, 128);
    D3D8SetRenderState(D3DRS_ALPHAREF, 7); // changed and changed back: queued once, sent never
    D3D8SetRenderState(D3DRS_ALPHAREF, 128);
    // The same new value is set twice and must lead to one send. It is calls[0] below because the
    // alpha reference ended where it began and sent nothing.
    D3D8SetTextureStageState(2, D3DTSS_ALPHAOP, 4);
    D3D8SetTextureStageState(2, D3DTSS_ALPHAOP, 4);
    D3D8FlushRenderStates();
    EXPECT_EQ(device->Count("SetRenderState"), 0);
    ASSERT_EQ(StageSends(), 1);
    EXPECT_EQ(device->calls[0].args, (std::vector<uint64_t>{2, D3DTSS_ALPHAOP, 4}));
}

// A reset makes the cache assume a fixed value per state, and the first set is compared with that.
// The alpha reference is assumed to be 0xFFFFFFFF, so setting 0 is sent and setting 0xFFFFFFFF is
// not; for the fog colour it is the reverse.
TEST_F(RenderStates, AfterACacheResetTheFirstSetIsSentUnlessItMatchesTheResetValue) {
    const struct {
        uint32_t id, value;
        bool sent;
    } cases[] = {
        {D3DRS_ALPHAREF, 0, true},     {D3DRS_ALPHAREF, 0xFFFFFFFFu, false},
        {D3DRS_FOGCOLOR, 0, false},    {D3DRS_FOGCOLOR, 0xFFFFFFFFu, true},
        {D3DRS_STENCILMASK, 0, false}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu, true},
        {D3DRS_AMBIENT, 0, false},     {D3DRS_AMBIENT, 0xFFFFFFFFu, true},
    };
    for (const auto& c : cases) {
        // Resetting inside the loop makes each case start from the reset values and not from what
        // the case before it left. The clear follows, so the count covers just this one set and
        // flush.
        D3D8RenderStateCacheReset();
        device->Clear();
        D3D8SetRenderState(c.id, c.value);
        D3D8FlushRenderStates();
        EXPECT_EQ(device->Count("SetRenderState"), c.sent ? 1 : 0)
            << "state " << c.id << " value " << c.value;
    }
}

TEST_F(RenderStates, TextureAddressingOfStageZero) {
    // The combined code writes both U and V. It can be read back only while the two agree.
    EXPECT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS, ADDRESS_CLAMP));
    EXPECT_EQ(Stage(0, D3DTSS_ADDRESSU), ADDRESS_CLAMP);
    EXPECT_EQ(Stage(0, D3DTSS_ADDRESSV), ADDRESS_CLAMP);
    bool ok = false;
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_ADDRESS, &ok), ADDRESS_CLAMP);
    EXPECT_TRUE(ok);

    // U is now wrap while V stays clamp, so the combined code has no single answer: the getter
    // reports failure and stores 0.
    EXPECT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS_U, ADDRESS_WRAP));
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_ADDRESS, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_ADDRESS_U), ADDRESS_WRAP);
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_ADDRESS_V), ADDRESS_CLAMP);
    // Out of range is refused before anything changes.
    EXPECT_FALSE(D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS, 9));
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_ADDRESS_V), ADDRESS_CLAMP);
}

// The engine's test and write flags together decide three Direct3D states. Function 4 is
// less-or-equal and 8 is always. With the test off but writing on, ZENABLE must stay 1, because
// Direct3D writes no depth while depth buffering is disabled; the always function then stands in
// for the missing test.
TEST_F(RenderStates, DepthStatesFollowTestAndWrite) {
    const struct {
        uint32_t test, write, zEnable, zFunc, zWrite;
    } cases[] = {
        {1, 1, 1, 4, 1},
        {0, 1, 1, 8, 1},
        {1, 0, 1, 4, 0},
        {0, 0, 0, 8, 0},
    };
    for (const auto& c : cases) {
        // The two flags arrive in separate calls, so each call has to combine its own flag with
        // the remembered other one.
        D3D8SetEngineRenderState(RENDERSTATE_Z_TEST_ENABLE, c.test);
        D3D8SetEngineRenderState(RENDERSTATE_Z_WRITE_ENABLE, c.write);
        EXPECT_EQ(Wanted(D3DRS_ZENABLE), c.zEnable) << c.test << c.write;
        EXPECT_EQ(Wanted(D3DRS_ZFUNC), c.zFunc) << c.test << c.write;
        EXPECT_EQ(Wanted(D3DRS_ZWRITEENABLE), c.zWrite) << c.test << c.write;
        // The getters must return the engine's flag and not the derived state: in the second row
        // the test reads back as 0 although ZENABLE is 1.
        EXPECT_EQ(Get(RENDERSTATE_Z_TEST_ENABLE), c.test);
        EXPECT_EQ(Get(RENDERSTATE_Z_WRITE_ENABLE), c.write);
    }
}

// Blending has two independent sources, the vertex alpha flag and the alpha of the texture on
// stage 0. Each is switched on and off alone here, so that neither hides a mistake in the other.
TEST_F(RenderStates, VertexAlphaAndTextureAlphaDriveBlending) {
    // Vertex alpha without a texture: blending and the test on, diffuse alpha.
    D3D8SetVertexAlpha(1);
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(Wanted(D3DRS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(Stage(0, D3DTSS_ALPHAOP), 3u);
    EXPECT_EQ(Get(RENDERSTATE_VERTEX_ALPHA_ENABLE), 1u);
    D3D8SetVertexAlpha(0);
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(Stage(0, D3DTSS_ALPHAOP), 1u);

    // A texture with alpha on stage 0 turns both on and selects texture alpha.
    FakeTexture texture;
    D3D8RasterExtension ext;
    Raster* raster = MakeRaster(&ext, true, &texture);
    ASSERT_TRUE(
        D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_RASTER, reinterpret_cast<uintptr_t>(raster)));
    ASSERT_EQ(device->Count("SetTexture"), 1); // bound at once
    // The expected pointer is cast to the base texture interface first, the type SetTexture takes,
    // since a cast between base classes may change the address.
    EXPECT_EQ(device->Named("SetTexture")[0].args,
              (std::vector<uint64_t>{
                  0, reinterpret_cast<uintptr_t>(static_cast<IDirect3DBaseTexture8*>(&texture))}));
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(Wanted(D3DRS_ALPHATESTENABLE), 1u);
    // Colour operation 4 multiplies texture and diffuse. Alpha operation 2 selects the first
    // argument, and argument 2 is the texture, so alpha comes from the texture alone while vertex
    // alpha is off.
    EXPECT_EQ(Stage(0, D3DTSS_COLOROP), 4u);
    EXPECT_EQ(Stage(0, D3DTSS_ALPHAOP), 2u);
    EXPECT_EQ(Stage(0, D3DTSS_ALPHAARG1), 2u);
    EXPECT_EQ(Get(RENDERSTATE_TEXTURE_RASTER), reinterpret_cast<uintptr_t>(raster));

    // Binding it again sends nothing.
    device->Clear();
    D3D8SetStageRaster(raster, 0);
    D3D8FlushRenderStates();
    EXPECT_EQ(device->Count("SetTexture"), 0);

    // Unbinding turns both off again.
    D3D8SetStageRaster(nullptr, 0);
    // Vertex alpha was switched off earlier, so with the texture gone no source of alpha is left.
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(Wanted(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(Stage(0, D3DTSS_COLOROP), 3u);
    EXPECT_EQ(Stage(0, D3DTSS_ALPHAOP), 1u);
}

// Guards against an early return when the raster is already bound. The driver must read the
// extension's alpha flag on each bind to stage 0, even when it has no texture to send.
TEST_F(RenderStates, RebindingOnStageZeroStillTracksTextureAlpha) {
    FakeTexture texture;
    D3D8RasterExtension ext;
    Raster* raster = MakeRaster(&ext, false, &texture);
    D3D8SetStageRaster(raster, 0);
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 0u);
    // The raster's pixels gain alpha (as after a re-creation): a bind of the
    // same raster sends no texture but turns blending on.
    ext.alpha = 1;
    device->Clear();
    D3D8SetStageRaster(raster, 0);
    EXPECT_EQ(device->Count("SetTexture"), 0);
    EXPECT_EQ(Wanted(D3DRS_ALPHABLENDENABLE), 1u);
}

TEST_F(RenderStates, StageTextureAppliesFilterAndAddressingOnlyWhenTheyDiffer) {
    FakeTexture texture;
    D3D8RasterExtension ext;
    Raster* raster = MakeRaster(&ext, false, &texture);
    Texture tex{};
    tex.raster = raster;
    // The filter sits in the low bits, U addressing starts at bit 8 and V addressing at bit 12. U
    // and V differ on purpose, so swapping them would fail the checks below.
    tex.filterAddressing = FILTER_LINEAR_MIP_POINT | (ADDRESS_CLAMP << 8) | (ADDRESS_MIRROR << 12);
    ASSERT_TRUE(D3D8SetTexture(&tex, 1));
    // Linear with point mipmaps splits into three stage states: 2 (linear) for minification and
    // magnification, 1 (point) between mip levels.
    EXPECT_EQ(Stage(1, D3DTSS_MINFILTER), 2u);
    EXPECT_EQ(Stage(1, D3DTSS_MAGFILTER), 2u);
    EXPECT_EQ(Stage(1, D3DTSS_MIPFILTER), 1u);
    EXPECT_EQ(Stage(1, D3DTSS_ADDRESSU), ADDRESS_CLAMP);
    EXPECT_EQ(Stage(1, D3DTSS_ADDRESSV), ADDRESS_MIRROR);
    EXPECT_EQ(Stage(1, D3DTSS_COLOROP), 4u);
    EXPECT_EQ(D3D8GetStageRecord(1)->filterMode, FILTER_LINEAR_MIP_POINT);
    D3D8FlushRenderStates();
    device->Clear();
    ASSERT_TRUE(D3D8SetTexture(&tex, 1));
    D3D8FlushRenderStates();
    EXPECT_TRUE(device->calls.empty());
    // No texture: the stage is switched off.
    ASSERT_TRUE(D3D8SetTexture(nullptr, 1));
    EXPECT_EQ(D3D8GetStageRaster(1), nullptr);
    EXPECT_EQ(Stage(1, D3DTSS_COLOROP), 1u);
    EXPECT_EQ(Stage(1, D3DTSS_ALPHAOP), 1u);
    // The log was empty before the unbind, and no flush has run since, so this call shows that a
    // null texture is also sent at once.
    EXPECT_EQ(device->Named("SetTexture").back().args, (std::vector<uint64_t>{1, 0}));
}

TEST_F(RenderStates, LinearFogTakesTheCurrentCameraDistancesEveryTime) {
    Camera camera{};
    camera.fogDistance = 20.0f;
    camera.farPlane = 100.0f;
    g_engine->currentCamera = &camera;
    // The start already leaves the fog mode at linear (3). Going to exponential first makes the
    // later switch a real change that has to be sent.
    D3D8SetEngineRenderState(RENDERSTATE_FOG_TYPE, FOG_EXPONENTIAL);
    EXPECT_EQ(Wanted(D3DRS_FOGTABLEMODE), 1u);
    D3D8FlushRenderStates();
    device->Clear();
    D3D8SetEngineRenderState(RENDERSTATE_FOG_TYPE, FOG_LINEAR);
    D3D8FlushRenderStates();
    EXPECT_EQ(Sent(D3DRS_FOGTABLEMODE), (std::vector<uint64_t>{3}));
    EXPECT_EQ(Sent(D3DRS_FOGSTART), (std::vector<uint64_t>{FloatBits(20.0f)}));
    EXPECT_EQ(Sent(D3DRS_FOGEND), (std::vector<uint64_t>{FloatBits(100.0f)}));

    device->Clear();
    camera.fogDistance = 30.0f;
    camera.farPlane = 50.0f;
    // The type is the same as before, so the mode is not sent again, but start and end must move
    // from 20 and 100 to 30 and 50. Skipping the whole call for an unchanged type would keep stale
    // distances.
    D3D8SetEngineRenderState(RENDERSTATE_FOG_TYPE, FOG_LINEAR);
    D3D8FlushRenderStates();
    EXPECT_TRUE(Sent(D3DRS_FOGTABLEMODE).empty());
    EXPECT_EQ(Sent(D3DRS_FOGSTART), (std::vector<uint64_t>{FloatBits(30.0f)}));
    EXPECT_EQ(Sent(D3DRS_FOGEND), (std::vector<uint64_t>{FloatBits(50.0f)}));
    EXPECT_EQ(Get(RENDERSTATE_FOG_TYPE), FOG_LINEAR);
}

TEST_F(RenderStates, FogTypeWithoutWFogUsesVertexFog) {
    // Table fog is still offered, but W fog is missing from these capabilities. The mode must then
    // go to the vertex state, where 2 is squared exponential, and the table mode must be 0.
    g_d3d8.caps.RasterCaps = D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGVERTEX;
    D3D8SetEngineRenderState(RENDERSTATE_FOG_TYPE, FOG_EXPONENTIAL2);
    EXPECT_EQ(Wanted(D3DRS_FOGTABLEMODE), 0u);
    EXPECT_EQ(Wanted(D3DRS_FOGVERTEXMODE), 2u);
}

TEST_F(RenderStates, FogEnableColourAndDensity) {
    EXPECT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_FOG_ENABLE, 1));
    EXPECT_EQ(Wanted(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(Get(RENDERSTATE_FOG_ENABLE), 1u);
    D3D8SetEngineRenderState(RENDERSTATE_FOG_ENABLE, 0);
    EXPECT_EQ(Wanted(D3DRS_FOGENABLE), 0u);

    D3D8SetEngineRenderState(RENDERSTATE_FOG_COLOR, 0xFF102030u);
    EXPECT_EQ(Wanted(D3DRS_FOGCOLOR), 0xFF102030u);
    EXPECT_EQ(Get(RENDERSTATE_FOG_COLOR), 0xFF102030u);

    D3D8FlushRenderStates();
    device->Clear();
    float density = 1.0f; // the start's value
    // Density is passed by address, unlike the integer codes. An equal value must queue nothing.
    EXPECT_TRUE(
        D3D8SetEngineRenderState(RENDERSTATE_FOG_DENSITY, reinterpret_cast<uintptr_t>(&density)));
    D3D8FlushRenderStates();
    EXPECT_TRUE(device->calls.empty());
    density = 0.25f;
    D3D8SetEngineRenderState(RENDERSTATE_FOG_DENSITY, reinterpret_cast<uintptr_t>(&density));
    EXPECT_EQ(Wanted(D3DRS_FOGDENSITY), FloatBits(0.25f));
    float got = 0;
    // The getter writes a float through the pointer, so this call uses a float variable and not
    // the Get helper, which would hold only its bits.
    EXPECT_TRUE(D3D8GetEngineRenderState(RENDERSTATE_FOG_DENSITY, &got));
    EXPECT_EQ(got, 0.25f);

    // Without fog capabilities fog stays off, and the call still succeeds.
    g_d3d8.caps.RasterCaps = 0;
    EXPECT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_FOG_ENABLE, 1));
    EXPECT_EQ(Get(RENDERSTATE_FOG_ENABLE), 0u);
}

TEST_F(RenderStates, UnhandledCodesAndCodeFive) {
    for (int32_t code : {0, 18, 19, 29, 100}) {
        EXPECT_FALSE(D3D8SetEngineRenderState(code, 1)) << code;
        // Starting from true means the false checked below has to come from the getter.
        bool ok = true;
        Get(code, &ok);
        EXPECT_FALSE(ok) << code;
    }
    // Code 5 accepts 3, refuses 0 and cannot be read back even after a successful set.
    EXPECT_FALSE(D3D8SetEngineRenderState(5, 0));
    EXPECT_TRUE(D3D8SetEngineRenderState(5, 3));
    bool ok = true;
    Get(5, &ok);
    EXPECT_FALSE(ok);
    // Values outside a code's set are refused and change nothing.
    EXPECT_FALSE(D3D8SetEngineRenderState(RENDERSTATE_SRC_BLEND, 12));
    EXPECT_EQ(Get(RENDERSTATE_SRC_BLEND), BLEND_SRC_ALPHA);
    EXPECT_FALSE(D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_FILTER, 7));
}

// For these codes the engine value goes through unchanged, so one number is checked in the
// Direct3D state and in the engine getter.
TEST_F(RenderStates, SimpleCodesReachTheirDirect3DStates) {
    const struct {
        int32_t code;
        uint32_t value, id;
    } cases[] = {
        {RENDERSTATE_CULL_MODE, CULL_NONE, D3DRS_CULLMODE},
        {RENDERSTATE_SRC_BLEND, BLEND_ONE, 19},
        {RENDERSTATE_DEST_BLEND, BLEND_ZERO, 20},
        {RENDERSTATE_SHADE_MODE, SHADE_FLAT, 9},
        {RENDERSTATE_STENCIL_ENABLE, 1, 52},
        {RENDERSTATE_STENCIL_FAIL, 3, 53},
        {RENDERSTATE_STENCIL_Z_FAIL, 4, 54},
        {RENDERSTATE_STENCIL_PASS, 5, 55},
        {RENDERSTATE_STENCIL_FUNCTION, 6, 56},
        {RENDERSTATE_STENCIL_REF, 77, D3DRS_STENCILREF},
        {RENDERSTATE_STENCIL_MASK, 0xF0, D3DRS_STENCILMASK},
        {RENDERSTATE_STENCIL_WRITE_MASK, 0x0F, D3DRS_STENCILWRITEMASK},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(D3D8SetEngineRenderState(c.code, c.value)) << c.code;
        EXPECT_EQ(Wanted(c.id), c.value) << c.code;
        EXPECT_EQ(Get(c.code), c.value) << c.code;
    }
    D3D8FlushRenderStates();
    // Each row must differ from the state the fixture leaves, or it would not be sent: twelve
    // rows, twelve calls. The stencil rows rely on SetUp having zeroed those values. Keep this in
    // mind when adding a row.
    EXPECT_EQ(device->Count("SetRenderState"), static_cast<int>(std::size(cases)));
    EXPECT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_BORDER_COLOR, 0xFF00FF00u));
    // The border colour is a texture stage state, so it is tested after the count and outside the
    // table.
    EXPECT_EQ(Stage(0, 15), 0xFF00FF00u);
}

TEST_F(RenderStates, RestoreResendsEngineLevelStatesAndDropsBindings) {
    FakeTexture texture;
    D3D8RasterExtension ext;
    D3D8SetStageRaster(MakeRaster(&ext, false, &texture), 0);
    D3D8SetEngineRenderState(RENDERSTATE_CULL_MODE, CULL_NONE);
    D3D8SetEngineRenderState(RENDERSTATE_STENCIL_REF, 9);
    D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_FILTER, FILTER_POINT_MIP_LINEAR);
    D3D8SetRenderState(D3DRS_ALPHAREF, 128); // set directly: not carried over
    D3D8FlushRenderStates();
    device->Clear();

    // Restore sends its states itself; the checks below read the log with no flush in between.
    D3D8RestoreRenderStates();
    EXPECT_EQ(Sent(D3DRS_CULLMODE), (std::vector<uint64_t>{CULL_NONE}));
    EXPECT_EQ(Sent(D3DRS_STENCILREF), (std::vector<uint64_t>{9}));
    // The directly set 128 is lost and the default 0 goes out, because restore replays
    // engine-level values only.
    EXPECT_EQ(Sent(D3DRS_ALPHAREF), (std::vector<uint64_t>{0}));
    EXPECT_EQ(Stage(0, D3DTSS_MIPFILTER), 2u);
    EXPECT_EQ(Stage(0, D3DTSS_MINFILTER), 1u);
    EXPECT_EQ(D3D8GetStageRaster(0), nullptr);
    // Eight calls match Direct3D 8's eight texture stages, although this test bound a raster on
    // stage 0 alone.
    EXPECT_EQ(device->Count("SetTexture"), 8);
}

} // namespace
