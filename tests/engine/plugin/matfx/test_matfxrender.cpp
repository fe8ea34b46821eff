// The effect render paths on the offscreen device, read back (and written as
// matfx_*.png): once with the layer's pixel shaders and once with them
// switched off, so both the shader and the fixed-function paths run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/plcore/matrix.h"
#include "tests/engine/plugin/matfx/matfx_fixture.h"

namespace {

// Draws quads and one world sector with material effects on an offscreen device, reads the pixels
// back and compares them with colours worked out on the CPU. In MatFXRender a test builds a
// material, Scene puts it on a quad, Draw renders one frame and returns its pixels, and Centre and
// Near check a pixel against an Rgb value. That fixture takes the shader switch as its test
// parameter, so a test body runs once for each path. MatFXBump needs both results inside one test,
// so BothWays shuts the engine down and starts it again between two scenes.
constexpr uint32_t kPrelitTextured =
    GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_HAS_PRELIT;

// Rounds and clamps each channel, so an expected sum saturates as a render target does: Rgb(228,
// 305, 89) gives 0xE4FF59. Alpha stays 0.
uint32_t Rgb(double r, double g, double b) {
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Compares the three colour bytes one at a time and ignores the top byte. The tolerance is
// inclusive: with 3, 0x64 matches 0x67 but not 0x68.
bool Near(uint32_t got, uint32_t want, int tolerance = 3) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance) return false;
    return true;
}

std::string Hex(uint32_t v) {
    // Six digits is only the minimum width; a value with its top byte set prints eight, which
    // still fits.
    char b[16];
    std::snprintf(b, sizeof(b), "%06x", v);
    return b;
}

class MatFXRender : public MatFXTest, public ::testing::WithParamInterface<bool> {
protected:
    // gtest sets the parameter before it constructs the fixture, so the choice reaches MatFXTest
    // before SetUp runs.
    MatFXRender() : MatFXTest(GetParam()) {}

    // The suffix keeps the two runs of one test from sharing a snapshot name.
    std::string Tag(const std::string& name) const {
        return name + (GetParam() ? "_shaders" : "_fixed");
    }

    // A quad over the whole view at z = 5 with the material, its effects on.
    Atomic* Scene(Material* m, uint32_t format = kPrelitTextured,
                  RGBA prelit = {255, 255, 255, 255}) {
        Geometry* g = Quad(5, 4, format, m);
        // A format without prelit colours has no array to fill, which is how the unlit test uses
        // Scene.
        if (g->prelitColors) {
            GeometryLock(g, GEOMETRY_LOCK_PRELIT);
            for (int v = 0; v < 4; ++v) g->prelitColors[v] = prelit;
            GeometryUnlock(g);
        }
        // The geometry goes on the fixture's list; neither Scene nor its callers destroy it.
        geometries.push_back(g);
        Atomic* a = Place(g);
        // The callers set the effect on the material; the atomic has to be switched on as well.
        // EXPECT is used because gtest's ASSERT macros need a function that returns void.
        EXPECT_NE(MatFXAtomicEnableEffects(a), nullptr);
        return a;
    }

    // Renders the atomic in a frame of its own and returns the pixels row by row, so pixel (x, y)
    // is at y * kWidth + x.
    std::vector<uint32_t> Draw(Atomic* a, const std::string& name) {
        BeginFrame();
        EXPECT_NE(AtomicRender(a), nullptr);
        EndFrame();
        return Snapshot(Tag(name));
    }

    // Row 24, column 32. at() throws on a snapshot that is too short instead of reading past its
    // end.
    uint32_t Centre(const std::vector<uint32_t>& px) const { return px.at(24 * kWidth + 32); }
};

TEST_P(MatFXRender, TheSixShadersExistExactlyWhenTheDeviceHasPixelShaders) {
    // The first handles are kept so that the restored ones can be told from stale copies of them.
    uint32_t before[6];
    for (uint32_t i = 0; i < 6; ++i) {
        before[i] = MatFXD3D8PixelShader(i);
        EXPECT_EQ(before[i] != 0, GetParam()) << i;
    }
    if (!GetParam()) return;
    // A device reset's release and restore give the effect new handles.
    D3D8DeleteAllPixelShaders();
    // After the deletion the effect must report 0 and not the handles it held before.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(MatFXD3D8PixelShader(i), 0u) << i;
    ASSERT_TRUE(D3D8RestorePixelShaders());
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_NE(MatFXD3D8PixelShader(i), 0u) << i;
        EXPECT_NE(MatFXD3D8PixelShader(i), before[i]) << i;
    }
    // Shader 2 (environment with alpha, no base) draws with its new handle.
    Material* m = NewMaterial();
    MatFXMaterialSetEffects(m, MATFX_ENV);
    // The map's colour is (80, 160, 240), so a coefficient of 0.5 adds (40, 80, 120) to the prelit
    // (60, 30, 20) and the pixel should be (100, 110, 140).
    MatFXMaterialSetEnvMap(m, Named("env", 0xFF50A0F0), nullptr, 0.5f, 0);
    const uint32_t got = Centre(Draw(Scene(m, kPrelitTextured, {60, 30, 20, 255}), "env_restored"));
    EXPECT_TRUE(Near(got, Rgb(60 + 40, 30 + 80, 20 + 120))) << Hex(got);
}

TEST_P(MatFXRender, DualTexturesCombineByTheirBlendPair) {
    // Base (100, 50, 25), dual (128, 255, 64).
    Texture* base = Named("base", 0xFF643219);
    Texture* dual = Named("dual", 0xFF80FF40);
    const double b[3] = {100, 50, 25}, d[3] = {128, 255, 64};
    // Builds a colour by calling f with the channel index 0, 1 and 2 for red, green and blue.
    auto each = [](auto f) { return Rgb(f(0), f(1), f(2)); };
    struct Case {
        const char* name;
        uint32_t src, dst;
        uint32_t expected;
    };
    // Worked out, the expected colours are (50, 50, 6) for both modulate pairs, (100, 100, 13) for
    // modulate2x, (228, 255, 89) for add, where green is clamped from 305, and (150, 100, 31) for
    // the two-pass pair.
    const Case cases[] = {
        {"modulate", 9, 1, each([&](int i) { return b[i] * d[i] / 255; })},
        {"modulate_reversed", 1, 3, each([&](int i) { return b[i] * d[i] / 255; })},
        {"modulate2x", 9, 3, each([&](int i) { return 2 * b[i] * d[i] / 255; })},
        {"add", 2, 2, each([&](int i) { return b[i] + d[i]; })},
        {"two_pass_pair", 9, 2, each([&](int i) { return b[i] * d[i] / 255 + b[i]; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new material for each case, so no blend pair carries over from the one before.
        Material* m = NewMaterial(base);
        MatFXMaterialSetEffects(m, MATFX_DUAL);
        MatFXMaterialSetDualTexture(m, dual, c.src, c.dst);
        const std::vector<uint32_t> px = Draw(Scene(m), std::string("dual_") + c.name);
        EXPECT_TRUE(Near(Centre(px), c.expected)) << Hex(Centre(px)) << " want " << Hex(c.expected);
        // Pixel (2, 2) shows that the quad reaches the edge of the view and has the same colour
        // there.
        EXPECT_TRUE(Near(px.at(2 * kWidth + 2), c.expected)) << "corner";
    }

    // The pair the game's worlds use: the dual texture laid over an opaque
    // base by its own alpha (here a quarter).
    Texture* marks = Named("marks", 0x40204080);
    // The 888 raster stores no alpha, so the base is opaque by its format and not just by its
    // texel value.
    Texture* opaque = Named(
        "opaque", 4, 4, [](int, int) { return 0xFF643219u; }, RASTER_FORMAT_888);
    // 0x40 is 64, so the dual texture's weight is about 0.251 and the base keeps 0.749.
    const double a = 64.0 / 255.0, k[3] = {32, 64, 128};
    Material* laid = NewMaterial(opaque);
    MatFXMaterialSetEffects(laid, MATFX_DUAL);
    MatFXMaterialSetDualTexture(laid, marks, 5, 6);
    // Gives (83, 54, 51): red, for example, is 100 * 0.749 + 32 * 0.251.
    const uint32_t over = each([&](int i) { return b[i] * (1 - a) + k[i] * a; });
    const std::vector<uint32_t> px = Draw(Scene(laid), "dual_alpha_blend");
    EXPECT_TRUE(Near(Centre(px), over)) << Hex(Centre(px)) << " want " << Hex(over);

    // Without a base texture the dual texture modulates the vertex colour.
    Material* bare = NewMaterial();
    MatFXMaterialSetEffects(bare, MATFX_DUAL);
    // Scene's default prelit is white, so the product is the dual texture's own colour.
    MatFXMaterialSetDualTexture(bare, dual, 9, 1);
    EXPECT_TRUE(Near(Centre(Draw(Scene(bare), "dual_no_base")), Rgb(128, 255, 64)));
}

TEST_P(MatFXRender, WorldSectorsDrawThroughTheEffectPipeline) {
    Texture* dual = Named("dual", 0xFF80FF40);
    // The prelit words keep red in the low byte: 0xFF6432C8 is (200, 50, 100). Texels passed to
    // Named keep it in the third byte, so 0xFF643219 there is (100, 50, 25).
    world = ReadWorld(
        WallWorld(GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET,
                  {0xFF6432C8, 0xFF6432C8, 0xFF6432C8, 0xFF6432C8}));
    ASSERT_NE(world, nullptr);
    ASSERT_NE(WorldAddCamera(world, camera), nullptr);
    // The material comes from the world that was read, so its effect can be set only after
    // ReadWorld has succeeded.
    Material* m = world->materials.materials[0];
    MatFXMaterialSetEffects(m, MATFX_DUAL);
    // The product comes to (100, 50, 25): 200 * 128 / 255, then 50 * 255 / 255, then 100 * 64 /
    // 255.
    MatFXMaterialSetDualTexture(m, dual, 9, 1);
    ASSERT_NE(MatFXWorldSectorEnableEffects(OnlySector(world)), nullptr);
    BeginFrame();
    ASSERT_NE(WorldRender(world), nullptr);
    EndFrame();
    // Prelit (200, 50, 100) times the dual texture.
    EXPECT_TRUE(
        Near(Centre(Snapshot(Tag("sector_dual"))), Rgb(200 * 128 / 255.0, 50, 100 * 64 / 255.0)));
}

TEST_P(MatFXRender, EnvironmentAddsItsColourScaledByTheCoefficient) {
    // Base (100, 50, 25) without alpha; environment (80, 160, 240) with and
    // without alpha; untextured materials show the prelit (60, 30, 20).
    Texture* base = Named(
        "base", 4, 4, [](int, int) { return 0xFF643219u; }, RASTER_FORMAT_888);
    Texture* opaque = Named(
        "env888", 4, 4, [](int, int) { return 0xFF50A0F0u; }, RASTER_FORMAT_888);
    Texture* alpha = Named("env8888", 0xFF50A0F0);
    const double e[3] = {80, 160, 240};
    struct Case {
        const char* name;
        Texture* base;
        Texture* env;
        float coefficient;
    };
    // The cases cross a base or none with an environment with or without alpha, and include the
    // end values 0 and 1 of the coefficient.
    const Case cases[] = {
        {"half_opaque", base, opaque, 0.5f},
        {"full_opaque", base, opaque, 1.0f},
        {"half_alpha", base, alpha, 0.5f},
        {"full_alpha", base, alpha, 1.0f},
        {"zero", base, opaque, 0.0f},
        {"tiny", base, alpha, 0.001f},
        {"no_base_half", nullptr, alpha, 0.5f},
        {"no_base_full", nullptr, opaque, 1.0f},
        {"no_base_half_opaque", nullptr, opaque, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Material* m = NewMaterial(c.base);
        MatFXMaterialSetEffects(m, MATFX_ENV);
        MatFXMaterialSetEnvMap(m, c.env, nullptr, c.coefficient, 0);
        // The base texture modulates the prelit colour.
        const double under[3] = {c.base ? 100 * 60 / 255.0 : 60.0, c.base ? 50 * 30 / 255.0 : 30.0,
                                 c.base ? 25 * 20 / 255.0 : 20.0};
        // 1/510 is half a step of an 8-bit channel. The tiny case gives 0.001 * 255 = 0.255, which
        // rounds to 0, so no environment is expected there.
        const float k = c.coefficient < 1 / 510.0f ? 0 : c.coefficient;
        // For full_opaque the base under the prelit is (23.5, 5.9, 2.0), and adding the whole
        // environment gives (104, 166, 242). For no_base_full blue would be 20 + 240 = 260 and is
        // clamped to 255.
        const uint32_t want = Rgb(under[0] + e[0] * k, under[1] + e[1] * k, under[2] + e[2] * k);
        const uint32_t got = Centre(
            Draw(Scene(m, kPrelitTextured, {60, 30, 20, 255}), std::string("env_") + c.name));
        EXPECT_TRUE(Near(got, want)) << Hex(got) << " want " << Hex(want);
    }
}

TEST_P(MatFXRender, TheEnvironmentFrameTurnsTheMap) {
    // Left half red, right half blue; on a black untextured quad facing the
    // camera, the frame turned either way about y picks either half.
    Texture* halves = Named(
        "halves", 2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; },
        RASTER_FORMAT_888);
    Frame* turn = FrameCreate();
    const Vector3 up{0, 1, 0};
    uint32_t seen[2] = {};
    for (int i = 0; i < 2; ++i) {
        // COMBINE_REPLACE sets the angle afresh. Added to the first turn, -45 would bring the
        // frame back to 0 instead of to the other side.
        FrameRotate(turn, &up, i ? -45.0f : 45.0f, COMBINE_REPLACE);
        Material* m = NewMaterial();
        MatFXMaterialSetEffects(m, MATFX_ENV);
        MatFXMaterialSetEnvMap(m, halves, turn, 1.0f, 0);
        // With black prelit and no base, the pixel shows the environment's colour alone.
        seen[i] = Centre(Draw(Scene(m, kPrelitTextured, {0, 0, 0, 255}),
                              i ? "env_frame_right" : "env_frame_left"));
        // The material outlives the frame, so it has to let go of it before FrameDestroy.
        MatFXMaterialSetEnvMap(m, halves, nullptr, 1.0f, 0);
        // An exact match, so a filtered mix of the halves fails. Which turn shows which half is
        // left open; only a difference between them is required.
        EXPECT_TRUE(seen[i] == 0xFF0000u || seen[i] == 0x0000FFu) << Hex(seen[i]);
    }
    EXPECT_NE(seen[0], seen[1]);
    FrameDestroy(turn);
}

TEST_P(MatFXRender, UnlitObjectsAreBlackWhateverTheirEffect) {
    Material* m = NewMaterial(Named("base", 0xFF643219));
    MatFXMaterialSetEffects(m, MATFX_DUAL);
    MatFXMaterialSetDualTexture(m, Named("dual", 0xFF80FF40), 9, 1);
    // The grey background makes a black pixel proof that the quad was drawn. Draw is not used
    // because it begins its frame with the default colour.
    BeginFrame({90, 90, 90, 255});
    // Neither normals nor prelit colours, so the object has no source of light.
    Atomic* a = Scene(m, GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET);
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    EXPECT_EQ(Centre(Snapshot(Tag("unlit"))), 0u);
}

TEST_P(MatFXRender, TextureTransformsMoveTheCoordinates) {
    // Left half red, right half blue; the base matrix moves u by one half.
    Texture* t = Named("halves", 2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    Material* m = NewMaterial(t);
    MatFXMaterialSetEffects(m, MATFX_UVTRANSFORM);
    Matrix* shift = MatrixCreate();
    const Vector3 by{0.5f, 0, 0};
    MatrixTranslate(shift, &by, COMBINE_REPLACE);
    // The same atomic is drawn before and after, so only the material's matrices differ between
    // the two pictures.
    Atomic* a = Scene(m);
    const std::vector<uint32_t> plain = Draw(a, "uvtransform_none");
    MatFXMaterialSetUVTransforms(m, shift, nullptr);
    const std::vector<uint32_t> moved = Draw(a, "uvtransform");
    // One column on each side of the centre, so both halves are sampled.
    for (int x : {8, 56}) {
        const uint32_t before = plain.at(24 * kWidth + x), after = moved.at(24 * kWidth + x);
        EXPECT_TRUE(before == 0xFF0000u || before == 0x0000FFu) << Hex(before);
        // The XOR swaps the two colours: 0xFF0000 becomes 0x0000FF and the reverse.
        EXPECT_EQ(after, before ^ 0xFF00FFu) << "the halves swap places at " << x;
    }
    // The material must not keep a pointer to shift, which is destroyed at the end of the test.
    MatFXMaterialSetUVTransforms(m, nullptr, nullptr);

    // Type 6: the dual matrix moves the second texture's coordinates; the
    // dual halves modulate a white base.
    Material* dual = NewMaterial(Named("white", 0xFFFFFFFF));
    MatFXMaterialSetEffects(dual, MATFX_UVTRANSFORMDUAL);
    MatFXMaterialSetDualTexture(dual, t, 9, 1);
    Atomic* b = Scene(dual);
    const std::vector<uint32_t> dualPlain = Draw(b, "uvtransformdual_none");
    // The base matrix is the second argument and the dual matrix the third, so here only the dual
    // texture moves.
    MatFXMaterialSetUVTransforms(dual, nullptr, shift);
    const std::vector<uint32_t> dualMoved = Draw(b, "uvtransformdual");
    for (int x : {8, 56}) {
        const uint32_t before = dualPlain.at(24 * kWidth + x);
        // A white base times the halves must look like the halves drawn as a base.
        EXPECT_EQ(before, plain.at(24 * kWidth + x));
        EXPECT_EQ(dualMoved.at(24 * kWidth + x), before ^ 0xFF00FFu) << x;
    }
    MatFXMaterialSetUVTransforms(dual, nullptr, nullptr);
    MatrixDestroy(shift);
}

// Bool() yields false and true, which become the name endings Off and On.
INSTANTIATE_TEST_SUITE_P(PixelShaders, MatFXRender, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Bump maps: pixel shader 0 (and 3 with an environment) against the blended
// fixed-function passes, drawn on two engine starts.
class MatFXBump : public MatFXTest {
protected:
    // Two pictures of the same quad from one engine start, so they can be compared pixel by pixel.
    struct Frames {
        std::vector<uint32_t> plain, effect;
    };

    // The base texture drawn plainly, then with the effect.
    Frames BumpScene(bool shaders, uint32_t effects, float coefficient, const std::string& name) {
        // The flag does not switch anything here; it states how the engine was started, and this
        // checks it.
        EXPECT_EQ(MatFXD3D8PixelShader(0) != 0, shaders);
        // A gradient under a bump map of stripes three texels wide.
        Texture* base = Named("grad", 8, 8, [](int x, int y) {
            // The largest values are 40 + 25 * 7 = 215 and 60 + 20 * 7 = 200, so no channel runs
            // over into the next.
            return 0xFF000000u | uint32_t(40 + 25 * x) << 16 | uint32_t(60 + 20 * y) << 8 | 0x80u;
        });
        // Columns 0 to 2 and 6 to 7 are dark and 3 to 5 white, as x / 3 is 0, 1 or 2.
        Texture* bump = Named("stripes", 8, 8,
                              [](int x, int) { return (x / 3) % 2 ? 0xFFFFFFFFu : 0xFF202020u; });
        Texture* env = Named(
            "env", 4, 4, [](int, int) { return 0xFF303030u; }, RASTER_FORMAT_888);
        // A point light to one side, so the shift varies across the quad.
        Frame* light = FrameCreate();
        const Vector3 at{-3, 2, 0};
        FrameTranslate(light, &at, COMBINE_REPLACE);
        Material* m = NewMaterial(base);
        MatFXMaterialSetEffects(m, effects);
        EXPECT_EQ(MatFXMaterialSetBumpTexture(m, bump), m);
        MatFXMaterialSetBumpMap(m, light, coefficient);
        // Set whatever the effect is. With MATFX_BUMP it must not show, which the flat bump test
        // relies on.
        MatFXMaterialSetEnvMap(m, env, nullptr, 0.5f, 0);
        Frames out;
        // The plain material goes through the same atomic setup but has no effect set, so the
        // pictures differ only by the effect.
        for (Material* use : {NewMaterial(base), m}) {
            Geometry* g = Quad(5, 4, kPrelitTextured, use);
            geometries.push_back(g);
            Atomic* a = Place(g);
            // Off the view's centre, so no texel edge falls on a pixel centre.
            const Vector3 off{0.03f, 0.03f, 0};
            FrameTranslate(AtomicGetFrame(a), &off, COMBINE_REPLACE);
            EXPECT_NE(MatFXAtomicEnableEffects(a), nullptr);
            BeginFrame();
            EXPECT_NE(AtomicRender(a), nullptr);
            EndFrame();
            const std::string file =
                (use == m ? name : std::string("plain")) + (shaders ? "_shaders" : "_fixed");
            (use == m ? out.effect : out.plain) = Snapshot(file);
        }
        // The light frame is taken off the material before it is destroyed, because the material
        // lives on.
        MatFXMaterialSetBumpMap(m, nullptr, coefficient);
        FrameDestroy(light);
        return out;
    }

    // Draws the scene with shaders, restarts the engine without them and
    // draws it again.
    std::pair<Frames, Frames> BothWays(uint32_t effects, float coefficient,
                                       const std::string& name) {
        Frames shaded = BumpScene(true, effects, coefficient, name);
        // Called by hand to end the first start; gtest calls TearDown again after the test, for
        // the second one.
        TearDown();
        // These still refer to the first start's objects and must not be carried into the second.
        materials.clear();
        world = nullptr;
        // Has to come before SetUp, which starts the engine with this setting.
        SetPixelShaders(false);
        SetUp();
        Frames fixed = BumpScene(false, effects, coefficient, name);
        return {shaded, fixed};
    }

    // Pixels where a and b (each channel of a plus `add`) differ beyond 4.
    static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                           int add = 0) {
        // Pictures of different sizes start at 1048576 differences, so they cannot pass as equal.
        int n = a.size() == b.size() ? 0 : 1 << 20;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            uint32_t want = 0;
            // Each channel is raised and clamped by itself, so the addition cannot carry into its
            // neighbour.
            for (int s = 0; s < 24; s += 8)
                want |= uint32_t(std::min(255, int((a[i] >> s) & 0xFF) + add)) << s;
            n += Near(b[i], want, 4) ? 0 : 1;
        }
        return n;
    }
};

TEST_F(MatFXBump, ShaderAndBlendedPassesAgree) {
    auto [shaded, fixed] = BothWays(MATFX_BUMP, 1.0f, "bump");
    // One pixel in a hundred may differ between the two paths.
    EXPECT_LE(Differences(shaded.effect, fixed.effect), int(shaded.effect.size()) / 100)
        << "pixels where the two paths differ";
    // Without this the paths could agree simply because neither drew the bump.
    EXPECT_GT(Differences(shaded.plain, shaded.effect), 50) << "the bump moved the picture";
}

TEST_F(MatFXBump, WithoutShiftTheBumpedTextureShowsItsColour) {
    // A coefficient of 0 takes the shift away, so the bump passes must cancel out and leave the
    // plain picture.
    auto [shaded, fixed] = BothWays(MATFX_BUMP, 0.0f, "bump_flat");
    EXPECT_EQ(Differences(shaded.plain, shaded.effect), 0);
    EXPECT_EQ(Differences(fixed.plain, fixed.effect), 0);
}

TEST_F(MatFXBump, BumpAndEnvironmentAddTheEnvironmentOnBothPaths) {
    // Flat bump: the colour plus half of the environment's 0x30.
    auto [shaded, fixed] = BothWays(MATFX_BUMPENV, 0.0f, "bumpenv");
    // 0x30 is 48 and the coefficient 0.5, hence 24 on every channel. Each path is compared with
    // its own plain picture.
    EXPECT_EQ(Differences(shaded.plain, shaded.effect, 24), 0);
    EXPECT_EQ(Differences(fixed.plain, fixed.effect, 24), 0);
}

} // namespace
