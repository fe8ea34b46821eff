// A world and a model streamed through memory and drawn through a camera with
// an ambient and a directional light; pixels read back. Lights on the device
// are set and switched only when they change.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/light.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"
#include "tests/engine/driver/d3d8/fake_d3d8.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"

namespace {

class Scene : public PipeTest {
protected:
    void SetUp() override {
        PipeTest::SetUp();
        // A prelit red wall at z = 10 across the view.
        world = ReadWorld(WallWorld(GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT,
                                    {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}));
        ASSERT_NE(world, nullptr);
        ASSERT_NE(WorldAddCamera(world, camera), nullptr);

        ambient = AddLight(LIGHT_AMBIENT, 0.2f);
        directional = AddLight(LIGHT_DIRECTIONAL, 0.6f); // along +z, onto faces seen

        // The model: a lit white square at z = 5, written and read back.
        Material* white = Colour(255, 255, 255);
        Geometry* g = Quad(5, 1,
                           GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
                               GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MODULATE_MATERIAL_COLOR,
                           white);
        MaterialDestroy(white);
        Atomic* a = Place(g);
        GeometryDestroy(g);
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(ClumpStreamWrite(clumps.back(), w), nullptr);
        std::vector<uint8_t> model = Written(w);
        ClumpDestroy(clumps.back());
        clumps.pop_back();
        (void)a;
        StreamMemory mm{model.data(), uint32_t(model.size())};
        Stream* r = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mm);
        uint32_t length = 0, version = 0;
        ASSERT_TRUE(StreamFindChunk(r, CHUNK_CLUMP, &length, &version));
        clump = ClumpStreamRead(r);
        StreamClose(r, nullptr);
        ASSERT_NE(clump, nullptr);
        clumps.push_back(clump);
        ASSERT_EQ(ClumpGetAtomicCount(clump), 1);
        atomic = LINK_OWNER(clump->atomics.next, Atomic, inClumpLink);
        material = atomic->geometry->materials.materials[0];
    }
    void TearDown() override {
        for (Light* l : lights) {
            Frame* f = LightGetFrame(l);
            LightDestroy(l);
            if (f) FrameDestroy(f);
        }
        PipeTest::TearDown();
    }

    Light* AddLight(uint8_t type, float level) {
        Light* l = LightCreate(type);
        const float c[4] = {level, level, level, 1};
        LightSetColor(l, c);
        LightSetFrame(l, FrameCreate());
        WorldAddLight(world, l);
        lights.push_back(l);
        return l;
    }

    // Draws the world and the model; returns the centre and a corner pixel.
    std::pair<uint32_t, uint32_t> Draw() {
        BeginFrame();
        EXPECT_NE(WorldRender(world), nullptr);
        EXPECT_NE(ClumpRender(clump), nullptr);
        EndFrame();
        std::vector<uint32_t> p = ReadBack();
        if (p.empty()) return {0xDEAD, 0xDEAD};
        return {p[(kHeight / 2) * kWidth + kWidth / 2], p[3 * kWidth + 3]};
    }

    static void ExpectNear(uint32_t got, uint32_t want, const char* what) {
        for (int shift : {16, 8, 0}) {
            const int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
            EXPECT_LE(std::abs(g - w), 4)
                << what << ": got " << std::hex << got << " want " << want;
        }
    }

    Light* ambient = nullptr;
    Light* directional = nullptr;
    std::vector<Light*> lights;
    Clump* clump = nullptr;
    Atomic* atomic = nullptr;
    Material* material = nullptr;
};

TEST_F(Scene, LitUnlitTexturedAndTranslucentFaces) {
    // Lit face: ambient 0.2 + directional 0.6; the wall keeps its prelit red.
    auto [centre, corner] = Draw();
    ExpectNear(centre, 0xCCCCCC, "lit face");
    ExpectNear(corner, 0xFF0000, "prelit wall");

    // Turned away from the light: ambient only.
    const Vector3 up{0, 1, 0};
    const Vector3 back{0, 0, 10};
    Frame* f = AtomicGetFrame(atomic);
    FrameRotate(f, &up, 180.0f, COMBINE_REPLACE);
    FrameTranslate(f, &back, COMBINE_POSTCONCAT); // the square at z = 5 again
    std::tie(centre, corner) = Draw();
    ExpectNear(centre, 0x333333, "face turned away");
    FrameRotate(f, &up, 0.0f, COMBINE_REPLACE);

    // A blue texture modulated by the lighting.
    MaterialSetTexture(material, SolidTexture(0xFF0000FFu));
    std::tie(centre, corner) = Draw();
    ExpectNear(centre, 0x0000CC, "textured face");
    MaterialSetTexture(material, nullptr);

    // Translucent green blended over the red wall.
    material->color = {0, 255, 0, 128};
    std::tie(centre, corner) = Draw();
    ExpectNear(centre, 0x7F6600, "translucent over opaque");
    ExpectNear(corner, 0xFF0000, "wall beside it");
}

TEST_F(Scene, UnlitGeometryDrawsInTheTextureFactorColour) {
    atomic->geometry->format &= ~GEOMETRY_LIT;
    auto [centre, corner] = Draw();
    ExpectNear(centre, 0x000000, "flat unlit face");
    ExpectNear(corner, 0xFF0000, "prelit wall");
    uint32_t shade = 0;
    D3D8GetRenderState(D3DRS_SHADEMODE, &shade);
    EXPECT_NE(shade, 1u); // restored after the draw
}

TEST_F(Scene, PrelitColoursDrawnAsTheMaterialColourLookLikeThatMaterial) {
    struct Case {
        RGBA colour;
        float ambient;
        bool turned; // away from the directional light
    } cases[] = {
        {{230, 120, 40, 255}, 1.0f, false},
        {{230, 120, 40, 255}, 1.0f, true},
        {{60, 200, 255, 255}, 0.5f, false},
        {{60, 200, 255, 255}, 0.5f, true},
    };
    const float brighter[4] = {0.7f, 0.7f, 0.7f, 1};
    LightSetColor(ambient, brighter); // with 0.6 directional: past full where lit
    Pipeline* pipeline = D3D8ColourMaterialAtomicPipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(D3D8ColourMaterialAtomicPipeline(), pipeline);
    const uint32_t lit = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT;
    for (const Case& c : cases) {
        // The material's own colour, drawn the default way.
        Material* coloured = Colour(c.colour.red, c.colour.green, c.colour.blue);
        coloured->surfaceProps.ambient = c.ambient;
        Geometry* plain = Quad(5, 1, lit | GEOMETRY_MODULATE_MATERIAL_COLOR, coloured);
        MaterialDestroy(coloured);
        // A white material with the colour on every vertex.
        Material* white = Colour(255, 255, 255);
        white->surfaceProps.ambient = c.ambient;
        Geometry* painted = Quad(5, 1, lit | GEOMETRY_HAS_PRELIT, white);
        MaterialDestroy(white);
        ASSERT_NE(GeometryLock(painted, GEOMETRY_LOCK_ALL), nullptr);
        for (int v = 0; v < 4; ++v) painted->prelitColors[v] = c.colour;
        ASSERT_NE(GeometryUnlock(painted), nullptr);
        geometries.push_back(plain);
        geometries.push_back(painted);

        uint32_t pixels[2];
        for (int i = 0; i < 2; ++i) {
            Atomic* a = Place(i == 0 ? plain : painted);
            if (i == 1) a->pipeline = pipeline;
            if (c.turned) {
                const Vector3 up{0, 1, 0};
                const Vector3 back{0, 0, 10};
                FrameRotate(AtomicGetFrame(a), &up, 180.0f, COMBINE_REPLACE);
                FrameTranslate(AtomicGetFrame(a), &back, COMBINE_POSTCONCAT);
            }
            BeginFrame();
            EXPECT_NE(WorldRender(world), nullptr);
            EXPECT_NE(ClumpRender(clumps.back()), nullptr);
            EndFrame();
            std::vector<uint32_t> p = ReadBack();
            ASSERT_FALSE(p.empty());
            pixels[i] = p[(kHeight / 2) * kWidth + kWidth / 2];
        }
        for (int shift : {16, 8, 0})
            EXPECT_LE(std::abs(int(pixels[0] >> shift & 0xFF) - int(pixels[1] >> shift & 0xFF)), 1)
                << std::hex << pixels[0] << " against " << pixels[1] << std::dec << " ambient "
                << c.ambient << (c.turned ? " turned" : "");
        EXPECT_NE(pixels[0] & 0xFFFFFF, 0u);
        // What the drawing changed is put back for the next atomic.
        uint32_t v = 0;
        D3D8GetRenderState(D3DRS_AMBIENTMATERIALSOURCE, &v);
        EXPECT_EQ(v, uint32_t(D3DMCS_MATERIAL));
        D3D8GetRenderState(D3DRS_AMBIENT, &v);
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
}

TEST_F(Scene, LightsAreSentAndSwitchedOnlyWhenTheyChange) {
    RecordingDevice recorder;
    // The recorder stands in for the device until the test ends.
    struct Swap {
        IDirect3DDevice8* real;
        ~Swap() {
            g_d3d8.device = real;
            g_engine->currentWorld = nullptr;
        }
    } swap{g_d3d8.device};
    g_d3d8.device = &recorder;
    g_engine->currentWorld = world;
    Material* m = Colour(255, 255, 255);
    Geometry* second = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT, m);
    Geometry* noNormals = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_LIT, m);
    MaterialDestroy(m);
    geometries.push_back(second);
    geometries.push_back(noNormals);
    Atomic* other = Place(second);

    D3D8AtomicLightingCallback(atomic);
    EXPECT_EQ(recorder.Count("SetLight"), 1);
    EXPECT_EQ(recorder.Count("LightEnable"), 1);
    uint32_t v = 0;
    D3D8GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, 1u);
    D3D8GetRenderState(D3DRS_AMBIENT, &v);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(g_d3d8cache.ambientLight[0], 0.2f);

    // The next atomic with the same lights: nothing is sent.
    recorder.Clear();
    D3D8AtomicLightingCallback(other);
    EXPECT_EQ(recorder.Count("SetLight"), 0);
    EXPECT_EQ(recorder.Count("LightEnable"), 0);

    // A changed colour is sent again; the light stays enabled.
    const float brighter[4] = {0.9f, 0.9f, 0.9f, 1};
    LightSetColor(directional, brighter);
    D3D8AtomicLightingCallback(other);
    EXPECT_EQ(recorder.Count("SetLight"), 1);
    EXPECT_EQ(recorder.Count("LightEnable"), 0);

    // Without normals only the ambient light reaches: the directional one goes off.
    recorder.Clear();
    AtomicSetGeometry(other, noNormals, 0);
    D3D8AtomicLightingCallback(other);
    EXPECT_EQ(recorder.Count("SetLight"), 0);
    EXPECT_EQ(recorder.Count("LightEnable"), 1);
    D3D8GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, 1u);

    // Unlit: lighting off, the enabled lights stay as they were.
    recorder.Clear();
    D3D8AtomicLightingCallback(atomic);
    noNormals->format &= ~GEOMETRY_LIT;
    recorder.Clear();
    D3D8AtomicLightingCallback(other);
    D3D8GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(recorder.Count("LightEnable"), 0);

    // Ten directional lights: only the device's maximum are enabled.
    std::vector<Light*> more;
    for (int i = 0; i < 9; ++i) more.push_back(AddLight(LIGHT_DIRECTIONAL, 0.01f * i));
    recorder.Clear();
    D3D8AtomicLightingCallback(atomic);
    EXPECT_EQ(recorder.Count("SetLight"), 9);
    int enabled = 0;
    for (int32_t i = 0; i < g_d3d8cache.lightCount; ++i) enabled += g_d3d8cache.lights[i].enabled;
    EXPECT_EQ(uint32_t(enabled), D3D8LightsGetState()->maxActiveLights);
    EXPECT_EQ(D3D8LightsGetState()->maxActiveLights, D3D8GetCaps()->MaxActiveLights);

    // Destroyed lights give their indices back for the next light.
    const int32_t index = D3D8LightGetData(more.back())->index;
    ASSERT_GE(index, 0);
    Frame* frame = LightGetFrame(more.back());
    LightDestroy(more.back());
    FrameDestroy(frame);
    lights.erase(std::find(lights.begin(), lights.end(), more.back()));
    Light* fresh = AddLight(LIGHT_DIRECTIONAL, 0.5f);
    D3D8AtomicLightingCallback(atomic);
    EXPECT_EQ(D3D8LightGetData(fresh)->index, index);
}

} // namespace
