#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8_testhooks.h"
#include "tests/platform/d3d8/d3d8_fixture.h"

namespace {

struct RhwVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
constexpr uint32_t kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
};
constexpr uint32_t kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

bool Near(uint32_t got, uint32_t want, int tolerance = 2, bool withAlpha = false) {
    for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
        if (std::abs(int(Channel(got, shift)) - int(Channel(want, shift))) > tolerance)
            return false;
    }
    return true;
}

uint32_t Rgb(double r, double g, double b, double a = 255) {
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

class D3D8PipelineTest : public D3D8Test {
protected:
    void SetUp() override {
        D3D8Test::SetUp();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        bb_ = BackBuffer();
        Clear(0xFF000000);
    }
    void TearDown() override {
        if (bb_) bb_->Release();
        if (device_) device_->EndScene();
        D3D8Test::TearDown();
    }

    void Clear(uint32_t colour) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                                 colour, 1.0f, 0),
                  D3D_OK);
    }

    // A screen rectangle from (x0, y0) to (x1, y1) as a clockwise strip.
    HRESULT Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour, float u = 0.5f,
                 float v = 0.5f) {
        const RhwVertex q[4] = {{x0, y0, z, 1, colour, u, v},
                                {x1, y0, z, 1, colour, u, v},
                                {x0, y1, z, 1, colour, u, v},
                                {x1, y1, z, 1, colour, u, v}};
        device_->SetVertexShader(kRhwFvf);
        return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(RhwVertex));
    }

    // A square facing the viewer over the whole target at depth z, through
    // identity transforms.
    HRESULT LitSquare(float z, float nx, float ny, float nz, uint32_t colour) {
        const LitVertex q[4] = {{-1, 1, z, nx, ny, nz, colour},
                                {1, 1, z, nx, ny, nz, colour},
                                {-1, -1, z, nx, ny, nz, colour},
                                {1, -1, z, nx, ny, nz, colour}};
        device_->SetVertexShader(kLitFvf);
        return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(LitVertex));
    }

    uint32_t At(uint32_t x, uint32_t y) { return Pixel(Read(bb_), 64, x, y); }

    void Rs(D3DRENDERSTATETYPE s, uint32_t v) { ASSERT_EQ(device_->SetRenderState(s, v), D3D_OK); }
    void Ts(uint32_t stage, D3DTEXTURESTAGESTATETYPE t, uint32_t v) {
        ASSERT_EQ(device_->SetTextureStageState(stage, t, v), D3D_OK);
    }

    IDirect3DTexture8* MakeTexture(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb) {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[y * w], w * 4);
        t->UnlockRect(0);
        return t;
    }

    IDirect3DSurface8* bb_ = nullptr;
};

TEST_F(D3D8PipelineTest, ScreenSpaceTrianglesCoverExactlyTheirPixels) {
    Rs(D3DRS_LIGHTING, 0);
    ASSERT_EQ(Quad(10, 5, 20, 15, 0.5f, 0xFFFF0000), D3D_OK);
    // A horizontal line from x 5 to 15 on row 40 lights pixels 5 to 14.
    const RhwVertex line[2] = {{5, 40, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {15, 40, 0.5f, 1, 0xFF00FF00, 0, 0}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(RhwVertex)), D3D_OK);
    const std::vector<uint8_t> px = Read(bb_);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            uint32_t want = 0xFF000000;
            if (x >= 10 && x < 20 && y >= 5 && y < 15) want = 0xFFFF0000;
            if (y == 40 && x >= 5 && x < 15) want = 0xFF00FF00;
            ASSERT_EQ(Pixel(px, 64, x, y), want) << x << "," << y;
        }
    }
}

TEST_F(D3D8PipelineTest, ScreenSpaceVerticesIgnoreTheViewportOrigin) {
    Rs(D3DRS_LIGHTING, 0);
    const D3DVIEWPORT8 vp{32, 32, 32, 32, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    // Target coordinates; the viewport only clips.
    ASSERT_EQ(Quad(28, 28, 40, 40, 0.5f, 0xFF0000FF), D3D_OK);
    EXPECT_EQ(At(31, 31), 0xFF000000u);
    EXPECT_EQ(At(32, 32), 0xFF0000FFu);
    EXPECT_EQ(At(39, 39), 0xFF0000FFu);
    EXPECT_EQ(At(40, 40), 0xFF000000u);
}

TEST_F(D3D8PipelineTest, TransformedVerticesLandWhereTheMatricesPutThem) {
    Rs(D3DRS_LIGHTING, 0);
    // Identity transforms: normalised x -1..0 and y 0..1 is the top-left quarter.
    const LitVertex q[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFF0000},
                            {0, 1, 0.5f, 0, 0, -1, 0xFFFF0000},
                            {-1, 0, 0.5f, 0, 0, -1, 0xFFFF0000},
                            {0, 0, 0.5f, 0, 0, -1, 0xFFFF0000}};
    device_->SetVertexShader(kLitFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(LitVertex)), D3D_OK);
    std::vector<uint8_t> px = Read(bb_);
    EXPECT_EQ(Pixel(px, 64, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, 64, 31, 31), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, 64, 32, 31), 0xFF000000u);
    EXPECT_EQ(Pixel(px, 64, 31, 32), 0xFF000000u);

    // A world translation of +0.5 in x moves it 16 pixels right; a view
    // translation of -0.25 in y moves it 8 pixels down.
    Clear(0xFF000000);
    D3DMATRIX world = IdentityMatrix(), view = IdentityMatrix();
    world.m[3][0] = 0.5f;
    view.m[3][1] = -0.25f;
    ASSERT_EQ(device_->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(LitVertex)), D3D_OK);
    px = Read(bb_);
    EXPECT_EQ(Pixel(px, 64, 15, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(px, 64, 16, 8), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, 64, 16, 7), 0xFF000000u);
    EXPECT_EQ(Pixel(px, 64, 47, 39), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, 64, 48, 39), 0xFF000000u);
    EXPECT_EQ(Pixel(px, 64, 47, 40), 0xFF000000u);
    D3DMATRIX back{};
    ASSERT_EQ(device_->GetTransform(D3DTS_WORLD, &back), D3D_OK);
    EXPECT_EQ(back.m[3][0], 0.5f);
    EXPECT_EQ(device_->SetTransform(5, &world), D3DERR_INVALIDCALL);
}

TEST_F(D3D8PipelineTest, DepthTestAndWrite) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_ZENABLE, D3DZB_TRUE);
    ASSERT_EQ(Quad(0, 0, 32, 64, 0.5f, 0xFFFF0000), D3D_OK);
    ASSERT_EQ(Quad(16, 0, 48, 64, 0.7f, 0xFF00FF00), D3D_OK); // behind the red
    EXPECT_EQ(At(20, 10), 0xFFFF0000u);
    EXPECT_EQ(At(40, 10), 0xFF00FF00u);
    // Drawn without writing depth: a later, farther quad still covers it.
    Rs(D3DRS_ZWRITEENABLE, 0);
    ASSERT_EQ(Quad(0, 32, 64, 64, 0.3f, 0xFF0000FF), D3D_OK);
    Rs(D3DRS_ZWRITEENABLE, 1);
    ASSERT_EQ(Quad(0, 40, 64, 64, 0.4f, 0xFFFFFF00), D3D_OK);
    EXPECT_EQ(At(8, 35), 0xFF0000FFu);
    EXPECT_EQ(At(8, 50), 0xFFFFFF00u);
    EXPECT_EQ(At(40, 50), 0xFFFFFF00u);
    // Greater-than passes only behind what is stored.
    Rs(D3DRS_ZFUNC, D3DCMP_GREATER);
    ASSERT_EQ(Quad(0, 0, 64, 8, 0.6f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(8, 4), 0xFFFFFFFFu) << "0.6 is behind 0.5";
    EXPECT_EQ(At(40, 4), 0xFF00FF00u) << "0.6 is not behind 0.7";
    EXPECT_EQ(At(56, 4), 0xFF000000u) << "nor behind the cleared 1.0";
    ASSERT_EQ(Quad(0, 0, 64, 8, 0.8f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(40, 4), 0xFFFFFFFFu);
    // Without the depth test everything is drawn.
    Rs(D3DRS_ZENABLE, D3DZB_FALSE);
    ASSERT_EQ(Quad(0, 0, 64, 8, 0.9f, 0xFF123456), D3D_OK);
    EXPECT_EQ(At(8, 4), 0xFF123456u);
}

TEST_F(D3D8PipelineTest, DepthClearOfASubViewStaysInsideItsViewport) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_ZENABLE, D3DZB_TRUE);
    // Near depth everywhere, then a sub-view clears only its own rectangle.
    ASSERT_EQ(Quad(0, 0, 64, 64, 0.2f, 0xFFFF0000), D3D_OK);
    const D3DVIEWPORT8 sub{16, 8, 24, 32, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&sub), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0), D3D_OK);
    const D3DVIEWPORT8 full{0, 0, 64, 64, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&full), D3D_OK);
    // A farther quad passes the depth test only where the depth was cleared;
    // the colour is untouched by a depth-only clear.
    ASSERT_EQ(Quad(0, 0, 64, 64, 0.5f, 0xFF00FF00), D3D_OK);
    const std::vector<uint8_t> px = Read(bb_);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 16 && x < 40 && y >= 8 && y < 40;
            ASSERT_EQ(Pixel(px, 64, x, y), inside ? 0xFF00FF00u : 0xFFFF0000u) << x << "," << y;
        }
    }
}

TEST_F(D3D8PipelineTest, CullingFollowsScreenWinding) {
    Rs(D3DRS_LIGHTING, 0);
    device_->SetVertexShader(kRhwFvf);
    // Clockwise on the screen (right, then down-left), and the same reversed.
    const RhwVertex cw[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                             {20, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                             {0, 20, 0.5f, 1, 0xFFFF0000, 0, 0}};
    const RhwVertex ccw[3] = {cw[0], cw[2], cw[1]};
    struct Case {
        uint32_t mode;
        bool clockwiseDrawn, counterDrawn;
    };
    const Case cases[] = {
        {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    for (const Case& c : cases) {
        Rs(D3DRS_CULLMODE, c.mode);
        Clear(0xFF000000);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(RhwVertex)), D3D_OK);
        EXPECT_EQ(At(2, 2) == 0xFFFF0000u, c.clockwiseDrawn) << "mode " << c.mode;
        Clear(0xFF000000);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(RhwVertex)), D3D_OK);
        EXPECT_EQ(At(2, 2) == 0xFFFF0000u, c.counterDrawn) << "mode " << c.mode;
    }
}

// Lit squares at depth 0.5 with identity transforms; the expected colours are
// worked out by hand from the lighting equation. The four corners see the same
// light, so the Gouraud colour is flat.
TEST_F(D3D8PipelineTest, LightingAgainstHandWorkedColours) {
    D3DMATERIAL8 m{};
    m.Diffuse = {0.9f, 0.9f, 0.9f, 1.0f};
    m.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    ASSERT_EQ(device_->SetMaterial(&m), D3D_OK);
    Rs(D3DRS_AMBIENT, 0xFF404040); // 0.25
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    const double ambient = 0.2 * 64.0 / 255.0; // material ambient x global ambient

    D3DLIGHT8 dir{};
    dir.Type = D3DLIGHT_DIRECTIONAL;
    dir.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    dir.Direction = {0, 0, 1};
    D3DLIGHT8 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {1, 1, 1, 1};
    point.Position = {0, 0, -1};
    point.Range = 10;
    point.Attenuation1 = 1; // 1 / d
    D3DLIGHT8 tilted = dir;
    tilted.Direction = {0, std::sin(1.0471976f), std::cos(1.0471976f)}; // 60 degrees off
    D3DLIGHT8 shortPoint = point;
    shortPoint.Range = 2.0f; // corners lie 2.06 away
    D3DLIGHT8 spot = point;
    spot.Type = D3DLIGHT_SPOT;
    spot.Direction = {0, 0, 1};
    spot.Theta = 1.0471976f; // inner cone 60 degrees: cos 30 = 0.866
    spot.Phi = 2.0943951f;   // outer cone 120 degrees: cos 60 = 0.5
    spot.Falloff = 1.0f;

    // Corner (1, 1, 0.5) to the light at (0, 0, -1): d^2 = 4.25, N.L = 1.5 / d,
    // attenuation 1 / d, so the factor is 1.5 / 4.25; the spot's rho is 1.5 / d.
    const double pointFactor = 1.5 / 4.25;
    const double rho = 1.5 / std::sqrt(4.25);
    const double spotFactor = (rho - 0.5) / (std::cos(0.5235988) - 0.5);
    struct Case {
        const char* name;
        D3DLIGHT8 light;
        uint32_t expected;
    };
    const Case cases[] = {
        {"directional", dir,
         Rgb(255 * (0.9 + ambient), 255 * (0.45 + ambient), 255 * (0.225 + ambient))},
        {"directional at 60 degrees", tilted,
         Rgb(255 * (0.45 + ambient), 255 * (0.225 + ambient), 255 * (0.1125 + ambient))},
        {"point", point,
         Rgb(255 * (0.9 * pointFactor + ambient), 255 * (0.9 * pointFactor + ambient),
             255 * (0.9 * pointFactor + ambient))},
        {"point out of range", shortPoint, Rgb(255 * ambient, 255 * ambient, 255 * ambient)},
        {"spot", spot,
         Rgb(255 * (0.9 * pointFactor * spotFactor + ambient),
             255 * (0.9 * pointFactor * spotFactor + ambient),
             255 * (0.9 * pointFactor * spotFactor + ambient))},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_->SetLight(0, &c.light), D3D_OK);
        ASSERT_EQ(device_->LightEnable(0, 1), D3D_OK);
        Clear(0xFF000000);
        ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK);
        const uint32_t got = At(32, 32);
        EXPECT_TRUE(Near(got, c.expected))
            << c.name << ": " << std::hex << got << " want " << c.expected;
    }

    // Prelit vertex colours as emissive with no light on: the colour itself.
    ASSERT_EQ(device_->LightEnable(0, 0), D3D_OK);
    Rs(D3DRS_AMBIENT, 0);
    Rs(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    Clear(0xFF000000);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFF336699), D3D_OK);
    EXPECT_TRUE(Near(At(10, 50), 0xFF336699));
    // Vertex colour as the diffuse source under the white directional light.
    Rs(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    dir.Diffuse = {1, 1, 1, 1};
    ASSERT_EQ(device_->SetLight(0, &dir), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, 1), D3D_OK);
    Clear(0xFF000000);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFF20C040), D3D_OK);
    EXPECT_TRUE(Near(At(10, 50), 0xFF20C040));
    // Lighting off: the vertex colour as it is.
    Rs(D3DRS_LIGHTING, 0);
    Clear(0xFF000000);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, 1, 0xFF804020), D3D_OK);
    EXPECT_EQ(At(10, 50), 0xFF804020u);
}

// Each draw takes the material set last, whether it changed, came back to an
// earlier value or was set again unchanged, and whichever program drew before.
TEST_F(D3D8PipelineTest, EachDrawTakesTheMaterialSetLast) {
    Rs(D3DRS_AMBIENT, 0xFFFFFFFF);
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    Rs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    Rs(D3DRS_ZENABLE, D3DZB_FALSE);
    auto material = [](float r, float g, float b) {
        D3DMATERIAL8 m{};
        m.Ambient = {r, g, b, 1.0f};
        return m;
    };
    const D3DMATERIAL8 red = material(1, 0, 0), blue = material(0, 0, 1);
    const D3DMATERIAL8 redAgain = red;
    struct Step {
        const D3DMATERIAL8* set; // null: none set before the draw
        bool unlitDrawBefore;    // another program draws in between
        uint32_t expected;
    };
    const Step steps[] = {
        {&red, false, 0xFFFF0000},      {&blue, false, 0xFF0000FF},
        {&redAgain, false, 0xFFFF0000}, {&redAgain, false, 0xFFFF0000},
        {nullptr, false, 0xFFFF0000},   {&blue, true, 0xFF0000FF},
        {&blue, true, 0xFF0000FF},      {&red, true, 0xFFFF0000},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        Clear(0xFF000000);
        if (steps[i].set) {
            ASSERT_EQ(device_->SetMaterial(steps[i].set), D3D_OK);
        }
        if (steps[i].unlitDrawBefore) {
            ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFF00FF00), D3D_OK);
        }
        ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK);
        EXPECT_TRUE(Near(At(32, 32), steps[i].expected)) << std::hex << At(32, 32);
    }
}

// State that reaches the programs as uniforms, changed while another program
// drew: each program draws with the value set last.
class D3D8UniformTest;
struct UniformCase {
    const char* name;
    void (*prepare)(D3D8UniformTest&);
    void (*set)(D3D8UniformTest&, int value); // value 0 or 1
    void (*draw)(D3D8UniformTest&);
    struct Probe {
        uint32_t x, y, colour[2]; // the pixel drawn with value 0 and with value 1
    };
    std::vector<Probe> probes;
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class D3D8UniformTest : public D3D8PipelineTest, public testing::WithParamInterface<UniformCase> {
public:
    using D3D8PipelineTest::LitSquare;
    using D3D8PipelineTest::Quad;
    using D3D8PipelineTest::Rs;
    using D3D8PipelineTest::Ts;
    IDirect3DDevice8* Device() { return device_; }
};

TEST_P(D3D8UniformTest, EachProgramDrawsWithTheValueSetLast) {
    const UniformCase& c = GetParam();
    c.prepare(*this);
    // Two programs (specular on or off changes nothing drawn here) take turns.
    const struct {
        int value;
        uint32_t specular;
    } steps[] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        c.set(*this, steps[i].value);
        Rs(D3DRS_SPECULARENABLE, steps[i].specular);
        Clear(0xFF000000);
        c.draw(*this);
        for (const UniformCase::Probe& p : c.probes) {
            const uint32_t want = p.colour[steps[i].value];
            EXPECT_TRUE(Near(At(p.x, p.y), want))
                << p.x << "," << p.y << ": " << std::hex << At(p.x, p.y) << " want " << want;
        }
    }
}

uint32_t FloatBits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

void WhiteSquare(D3D8UniformTest& t) { ASSERT_EQ(t.LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK); }

// Lit by white material diffuse alone.
void DiffuseMaterial(D3D8UniformTest& t) {
    D3DMATERIAL8 m{};
    m.Diffuse = {1, 1, 1, 1};
    ASSERT_EQ(t.Device()->SetMaterial(&m), D3D_OK);
    t.Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    ASSERT_EQ(t.Device()->LightEnable(0, 1), D3D_OK); // white, along +z
}

// The stage shows the texture factor, colour and alpha.
void TextureFactorStage(D3D8UniformTest& t) {
    t.Rs(D3DRS_LIGHTING, 0);
    t.Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    t.Ts(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    t.Ts(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    t.Ts(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

const UniformCase kUniformCases[] = {
    {"TextureFactor",
     TextureFactorStage,
     [](D3D8UniformTest& t, int v) { t.Rs(D3DRS_TEXTUREFACTOR, v ? 0xFF0000FF : 0xFFFF0000); },
     WhiteSquare,
     {{32, 32, {0xFFFF0000, 0xFF0000FF}}}},
    {"AlphaReference",
     [](D3D8UniformTest& t) {
         TextureFactorStage(t);
         t.Rs(D3DRS_TEXTUREFACTOR, 0x80FFFFFF);
         t.Rs(D3DRS_ALPHATESTENABLE, 1);
         t.Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
     },
     [](D3D8UniformTest& t, int v) { t.Rs(D3DRS_ALPHAREF, v ? 0x90 : 0x70); },
     WhiteSquare,
     {{32, 32, {0xFFFFFFFF, 0xFF000000}}}},
    {"FogColour",
     [](D3D8UniformTest& t) {
         // Half fog at view depth 0.5 over black.
         t.Rs(D3DRS_LIGHTING, 0);
         t.Rs(D3DRS_FOGENABLE, 1);
         t.Rs(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         t.Rs(D3DRS_FOGSTART, FloatBits(0.0f));
         t.Rs(D3DRS_FOGEND, FloatBits(1.0f));
     },
     [](D3D8UniformTest& t, int v) { t.Rs(D3DRS_FOGCOLOR, v ? 0xFF0000FF : 0xFFFF0000); },
     [](D3D8UniformTest& t) { ASSERT_EQ(t.LitSquare(0.5f, 0, 0, -1, 0xFF000000), D3D_OK); },
     {{32, 32, {Rgb(127.5, 0, 0), Rgb(0, 0, 127.5)}}}},
    {"GlobalAmbient",
     [](D3D8UniformTest& t) {
         D3DMATERIAL8 m{};
         m.Ambient = {1, 1, 1, 1};
         ASSERT_EQ(t.Device()->SetMaterial(&m), D3D_OK);
         t.Rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
     },
     [](D3D8UniformTest& t, int v) { t.Rs(D3DRS_AMBIENT, v ? 0xFF004080 : 0xFF804000); },
     WhiteSquare,
     {{32, 32, {0xFF804000, 0xFF004080}}}},
    {"LightColour",
     DiffuseMaterial,
     [](D3D8UniformTest& t, int v) {
         D3DLIGHT8 l{};
         l.Type = D3DLIGHT_DIRECTIONAL;
         l.Direction = {0, 0, 1};
         l.Diffuse = v ? D3DCOLORVALUE{0, 1, 0, 1} : D3DCOLORVALUE{1, 0, 0, 1};
         ASSERT_EQ(t.Device()->SetLight(0, &l), D3D_OK);
     },
     WhiteSquare,
     {{32, 32, {0xFFFF0000, 0xFF00FF00}}}},
    // The view tilts the square 60 degrees about its centre and the light
    // with it, so the light still meets it head on.
    {"ViewMovesTheLights",
     DiffuseMaterial,
     [](D3D8UniformTest& t, int v) {
         D3DMATRIX view = IdentityMatrix();
         if (v) {
             const float c = 0.5f, s = std::sqrt(0.75f);
             view.m[1][1] = c;
             view.m[1][2] = s;
             view.m[2][1] = -s;
             view.m[2][2] = c;
             view.m[3][1] = 0.5f * s;
             view.m[3][2] = 0.5f - 0.5f * c;
         }
         ASSERT_EQ(t.Device()->SetTransform(D3DTS_VIEW, &view), D3D_OK);
     },
     WhiteSquare,
     {{32, 32, {0xFFFFFFFF, 0xFFFFFFFF}}}},
    // A screen quad over x 0 to 16 in a full or a half-width viewport.
    {"Viewport",
     [](D3D8UniformTest& t) { t.Rs(D3DRS_LIGHTING, 0); },
     [](D3D8UniformTest& t, int v) {
         const D3DVIEWPORT8 vp{0, 0, v ? 32u : 64u, 64, 0.0f, 1.0f};
         ASSERT_EQ(t.Device()->SetViewport(&vp), D3D_OK);
     },
     [](D3D8UniformTest& t) { ASSERT_EQ(t.Quad(0, 0, 16, 64, 0.5f, 0xFFFFFFFF), D3D_OK); },
     {{12, 32, {0xFFFFFFFF, 0xFFFFFFFF}}, {20, 32, {0xFF000000, 0xFF000000}}}},
};

INSTANTIATE_TEST_SUITE_P(States, D3D8UniformTest, testing::ValuesIn(kUniformCases),
                         [](const testing::TestParamInfo<UniformCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(D3D8PipelineTest, LightIndicesAndTheEightEnabledLimit) {
    D3DLIGHT8 light{};
    EXPECT_EQ(device_->GetLight(3, &light), D3DERR_INVALIDCALL);
    // Enabling a light never set gives the white directional default.
    ASSERT_EQ(device_->LightEnable(3, 1), D3D_OK);
    ASSERT_EQ(device_->GetLight(3, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.Direction.z, 1.0f);
    for (uint32_t i = 10; i < 17; ++i) ASSERT_EQ(device_->LightEnable(i, 1), D3D_OK) << i;
    EXPECT_EQ(device_->LightEnable(100, 1), D3DERR_INVALIDCALL) << "a ninth light";
    ASSERT_EQ(device_->LightEnable(3, 0), D3D_OK);
    EXPECT_EQ(device_->LightEnable(100, 1), D3D_OK);
    uint32_t on = 0;
    ASSERT_EQ(device_->GetLightEnable(100, &on), D3D_OK);
    EXPECT_EQ(on, 1u);
    light.Type = 7;
    EXPECT_EQ(device_->SetLight(0, &light), D3DERR_INVALIDCALL);
    // Eight lights at once still draw.
    Clear(0xFF000000);
    EXPECT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK);
}

TEST_F(D3D8PipelineTest, FogModesAgainstHandWorkedFactors) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGCOLOR, 0xFF000000);
    auto f = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    };
    Rs(D3DRS_FOGSTART, f(0.0f));
    Rs(D3DRS_FOGEND, f(1.0f));
    // View depth 0.5 everywhere (identity transforms).
    struct Case {
        uint32_t tableMode, vertexMode;
        float density;
        double factor;
    };
    const Case cases[] = {
        {D3DFOG_NONE, D3DFOG_LINEAR, 1.0f, 0.5},
        {D3DFOG_NONE, D3DFOG_EXP, 2.0f, std::exp(-1.0)},
        {D3DFOG_NONE, D3DFOG_EXP2, 1.0f, std::exp(-0.25)},
        {D3DFOG_LINEAR, D3DFOG_NONE, 1.0f, 0.5},
        {D3DFOG_EXP, D3DFOG_NONE, 2.0f, std::exp(-1.0)},
        {D3DFOG_EXP2, D3DFOG_NONE, 1.0f, std::exp(-0.25)},
    };
    for (const Case& c : cases) {
        Rs(D3DRS_FOGTABLEMODE, c.tableMode);
        Rs(D3DRS_FOGVERTEXMODE, c.vertexMode);
        Rs(D3DRS_FOGDENSITY, f(c.density));
        Clear(0xFF000000);
        ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK);
        const double v = 255 * c.factor;
        EXPECT_TRUE(Near(At(20, 20), Rgb(v, v, v)))
            << c.tableMode << "/" << c.vertexMode << ": " << std::hex << At(20, 20);
    }
    // Fog colour shows through; fog off leaves the colour.
    Rs(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    Rs(D3DRS_FOGCOLOR, 0xFF0000FF);
    Clear(0xFF000000);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFF0000), D3D_OK);
    EXPECT_TRUE(Near(At(20, 20), Rgb(127.5, 0, 127.5)));
    Rs(D3DRS_FOGENABLE, 0);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFF0000), D3D_OK);
    EXPECT_EQ(At(20, 20), 0xFFFF0000u);
}

TEST_F(D3D8PipelineTest, AlphaTestComparesTheEightBitAlpha) {
    Rs(D3DRS_LIGHTING, 0);
    Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2); // the vertex colour and alpha
    Ts(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Rs(D3DRS_ALPHATESTENABLE, 1);
    Rs(D3DRS_ALPHAREF, 0x80);
    struct Case {
        uint32_t func, alpha;
        bool drawn;
    };
    const Case cases[] = {{D3DCMP_GREATER, 0x80, false},     {D3DCMP_GREATER, 0x81, true},
                          {D3DCMP_GREATEREQUAL, 0x80, true}, {D3DCMP_LESS, 0x7F, true},
                          {D3DCMP_LESS, 0x80, false},        {D3DCMP_EQUAL, 0x80, true},
                          {D3DCMP_NOTEQUAL, 0x80, false},    {D3DCMP_NEVER, 0xFF, false},
                          {D3DCMP_ALWAYS, 0x00, true}};
    for (const Case& c : cases) {
        Rs(D3DRS_ALPHAFUNC, c.func);
        Clear(0xFF000000);
        ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, c.alpha << 24 | 0x00FFFFFF), D3D_OK);
        EXPECT_EQ(At(4, 4) == 0xFFFFFFFFu, c.drawn) << "func " << c.func << " alpha " << c.alpha;
    }
}

TEST_F(D3D8PipelineTest, BlendFactorPairs) {
    Rs(D3DRS_LIGHTING, 0);
    Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    Ts(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    // Destination (0x40, 0x80, 0xC0); source (0xFF, 0x20, 0x10) with alpha 0x60.
    const double d[3] = {64, 128, 192}, s[3] = {255, 32, 16}, a = 96.0 / 255;
    struct Case {
        uint32_t src, dst;
        uint32_t expected;
    };
    auto mix = [&](auto fs, auto fd) {
        double out[3];
        for (int i = 0; i < 3; ++i) out[i] = s[i] * fs(i) + d[i] * fd(i);
        return Rgb(out[0], out[1], out[2]);
    };
    const Case cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         mix([&](int) { return a; }, [&](int) { return 1 - a; })},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, mix([&](int) { return a; }, [](int) { return 1.0; })},
        {D3DBLEND_INVSRCALPHA, D3DBLEND_ZERO,
         mix([&](int) { return 1 - a; }, [](int) { return 0.0; })},
        {D3DBLEND_ONE, D3DBLEND_ZERO, Rgb(255, 32, 16)},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR,
         mix([](int) { return 0.0; }, [&](int i) { return s[i] / 255; })},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO,
         mix([&](int i) { return d[i] / 255; }, [](int) { return 0.0; })},
        {D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR,
         mix([&](int i) { return d[i] / 255; }, [&](int i) { return s[i] / 255; })},
        {D3DBLEND_ONE, D3DBLEND_ONE, mix([](int) { return 1.0; }, [](int) { return 1.0; })},
    };
    for (const Case& c : cases) {
        Rs(D3DRS_SRCBLEND, c.src);
        Rs(D3DRS_DESTBLEND, c.dst);
        Clear(0xFF4080C0);
        ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0x60FF2010), D3D_OK);
        EXPECT_TRUE(Near(At(4, 4), c.expected))
            << c.src << "/" << c.dst << ": " << std::hex << At(4, 4) << " want " << c.expected;
    }
}

TEST_F(D3D8PipelineTest, StageOperationsAgainstHandWorkedColours) {
    // Texel (200, 100, 50, 128), diffuse (100, 200, 40, 255), factor (50, 70, 60, 90).
    IDirect3DTexture8* tex = MakeTexture(1, 1, {0x80C86432});
    ASSERT_EQ(device_->SetTexture(0, tex), D3D_OK);
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_TEXTUREFACTOR, 0x5A32463C);
    const double t[4] = {200, 100, 50, 128}, df[4] = {100, 200, 40, 255}, tf[4] = {50, 70, 60, 90};
    auto each = [](auto fn) { return Rgb(fn(0), fn(1), fn(2)); };
    struct Case {
        const char* name;
        uint32_t op, arg0, arg1, arg2;
        uint32_t expected;
    };
    const Case cases[] = {
        {"modulate", D3DTOP_MODULATE, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         each([&](int i) { return t[i] * df[i] / 255; })},
        {"select texture", D3DTOP_SELECTARG1, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, Rgb(200, 100, 50)},
        {"select diffuse", D3DTOP_SELECTARG2, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, Rgb(100, 200, 40)},
        {"add", D3DTOP_ADD, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, Rgb(255, 255, 90)},
        {"subtract", D3DTOP_SUBTRACT, 0, D3DTA_DIFFUSE, D3DTA_TEXTURE, Rgb(0, 100, 0)},
        {"texture factor", D3DTOP_MODULATE, 0, D3DTA_TEXTURE, D3DTA_TFACTOR,
         each([&](int i) { return t[i] * tf[i] / 255; })},
        {"blend by texture alpha", D3DTOP_BLENDTEXTUREALPHA, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         each([&](int i) { return t[i] * 128 / 255 + df[i] * (1 - 128.0 / 255); })},
        {"blend by factor alpha", D3DTOP_BLENDFACTORALPHA, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         each([&](int i) { return t[i] * 90 / 255 + df[i] * (1 - 90.0 / 255); })},
        {"modulate 2x", D3DTOP_MODULATE2X, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         each([&](int i) { return 2 * t[i] * df[i] / 255; })},
        {"multiply-add", D3DTOP_MULTIPLYADD, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTA_TFACTOR,
         each([&](int i) { return df[i] + t[i] * tf[i] / 255; })},
        {"complement", D3DTOP_SELECTARG1, 0, D3DTA_TEXTURE | D3DTA_COMPLEMENT, 0,
         Rgb(55, 155, 205)},
        {"alpha replicate", D3DTOP_SELECTARG1, 0, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0,
         Rgb(128, 128, 128)},
    };
    for (const Case& c : cases) {
        Ts(0, D3DTSS_COLOROP, c.op);
        Ts(0, D3DTSS_COLORARG0, c.arg0);
        Ts(0, D3DTSS_COLORARG1, c.arg1);
        Ts(0, D3DTSS_COLORARG2, c.arg2);
        uint32_t passes = 0;
        EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK) << c.name;
        EXPECT_EQ(passes, 1u);
        Clear(0xFF000000);
        ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFF64C828), D3D_OK);
        EXPECT_TRUE(Near(At(4, 4), c.expected))
            << c.name << ": " << std::hex << At(4, 4) << " want " << c.expected;
    }

    // Two stages: texture, then modulated by the factor on a stage without texture.
    Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Ts(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Ts(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Ts(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Ts(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    Ts(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Ts(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Clear(0xFF000000);
    ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFF64C828), D3D_OK);
    EXPECT_TRUE(Near(At(4, 4), each([&](int i) { return t[i] * tf[i] / 255; })));

    // Alpha operations write the target's alpha.
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &target),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), D3D_OK);
    Ts(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Ts(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Ts(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Ts(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0x8064C828), D3D_OK);
    const uint32_t got = Pixel(Read(level), 8, 4, 4);
    EXPECT_TRUE(Near(got, Rgb(200, 100, 50, 128.0 * 128 / 255), 2, true)) << std::hex << got;
    level->Release();
    target->Release();

    // Operations the layer cannot draw are reported.
    Ts(0, D3DTSS_COLOROP, 22);
    uint32_t passes = 0;
    EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    Ts(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Ts(0, D3DTSS_COLORARG1, 5);
    EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLORARG);
    device_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(D3D8PipelineTest, TextureCoordinateTransformsAndGeneration) {
    // Left texel red, right texel green, clamped.
    IDirect3DTexture8* tex = MakeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    ASSERT_EQ(device_->SetTexture(0, tex), D3D_OK);
    Rs(D3DRS_LIGHTING, 0);
    Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Ts(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    Ts(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF, 0.25f, 0.5f), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFFFF0000u);
    // Two coordinates: the translation sits in the third row.
    D3DMATRIX m = IdentityMatrix();
    m.m[2][0] = 0.5f;
    ASSERT_EQ(device_->SetTransform(D3DTS_TEXTURE0, &m), D3D_OK);
    Ts(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF, 0.25f, 0.5f), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFF00FF00u);
    Ts(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    ASSERT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF, 0.25f, 0.5f), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFFFF0000u);

    // Camera-space normals as coordinates: x of the normal picks the texel.
    Ts(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    ASSERT_EQ(LitSquare(0.5f, 1, 0, 0, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(40, 40), 0xFF00FF00u);
    ASSERT_EQ(LitSquare(0.5f, -1, 0, 0, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(40, 40), 0xFFFF0000u);
    // The reflection of the view ray off a normal facing the viewer heads back
    // to it (z = -1/3 at every corner); u = 0.5 - z picks the right texel, where
    // a reflection heading away would pick the left one.
    Ts(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    Ts(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    m = IdentityMatrix();
    m.m[0][0] = 0.0f;
    m.m[2][0] = -1.0f;
    m.m[3][0] = 0.5f;
    ASSERT_EQ(device_->SetTransform(D3DTS_TEXTURE0, &m), D3D_OK);
    ASSERT_EQ(LitSquare(0.5f, 0, 0, -1, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(32, 32), 0xFF00FF00u);
    device_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(D3D8PipelineTest, FlatShadingTakesTheFirstVertex) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device_->SetVertexShader(kRhwFvf);
    const RhwVertex tri[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                              {30, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                              {0, 30, 0.5f, 1, 0xFF0000FF, 0, 0}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(RhwVertex)), D3D_OK);
    EXPECT_EQ(At(1, 1), 0xFFFF0000u);
    EXPECT_EQ(At(25, 2), 0xFFFF0000u);
    EXPECT_EQ(At(2, 25), 0xFFFF0000u);
    Rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(RhwVertex)), D3D_OK);
    EXPECT_NE(At(25, 2), 0xFFFF0000u);
}

TEST_F(D3D8PipelineTest, StencilMasksLaterDrawing) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_STENCILENABLE, 1);
    Rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    Rs(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    Rs(D3DRS_STENCILREF, 1);
    ASSERT_EQ(Quad(8, 8, 24, 24, 0.5f, 0xFF000080), D3D_OK);
    Rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    Rs(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    ASSERT_EQ(Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(At(30, 30), 0xFF000000u);
}

TEST_F(D3D8PipelineTest, BufferDrawsWithBaseVertexAndTheirRefusals) {
    Rs(D3DRS_LIGHTING, 0);
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(RhwVertex), D3DUSAGE_WRITEONLY, kRhwFvf,
                                          D3DPOOL_MANAGED, &vb),
              D3D_OK);
    uint8_t* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    const RhwVertex quads[8] = {
        {0, 0, 0.5f, 1, 0xFFFF0000, 0, 0},  {8, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
        {0, 8, 0.5f, 1, 0xFFFF0000, 0, 0},  {8, 8, 0.5f, 1, 0xFFFF0000, 0, 0},
        {20, 0, 0.5f, 1, 0xFF00FF00, 0, 0}, {28, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
        {20, 8, 0.5f, 1, 0xFF00FF00, 0, 0}, {28, 8, 0.5f, 1, 0xFF00FF00, 0, 0}};
    std::memcpy(data, quads, sizeof(quads));
    vb->Unlock();
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(
        device_->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib),
        D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, idx, sizeof(idx));
    ib->Unlock();

    device_->SetVertexShader(kRhwFvf);
    ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(RhwVertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(device_->SetIndices(ib, 4), D3D_OK);
    ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFFFF0000u);
    EXPECT_EQ(At(24, 4), 0xFF00FF00u);
    EXPECT_EQ(At(14, 4), 0xFF000000u);

    // The same where GL draws no base vertex: the arrays move instead.
    struct Without {
        PFNGLDRAWRANGEELEMENTSBASEVERTEXPROC saved = d3d8gl::gl.DrawRangeElementsBaseVertex;
        Without() { d3d8gl::gl.DrawRangeElementsBaseVertex = nullptr; }
        ~Without() { d3d8gl::gl.DrawRangeElementsBaseVertex = saved; }
    };
    {
        Without without;
        Clear(0xFF000000);
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
        ASSERT_EQ(device_->SetIndices(ib, 0), D3D_OK);
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
        EXPECT_EQ(At(4, 4), 0xFFFF0000u);
        EXPECT_EQ(At(24, 4), 0xFF00FF00u);
        ASSERT_EQ(device_->SetIndices(ib, 4), D3D_OK);
    }

    // Indices reaching a range that does not start at 0; then indices that
    // stray outside the range the draw gives (undefined, but no failure).
    IDirect3DIndexBuffer8* high = nullptr;
    ASSERT_EQ(
        device_->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &high),
        D3D_OK);
    ASSERT_EQ(high->Lock(0, 0, &data, 0), D3D_OK);
    const uint16_t second[6] = {4, 5, 6, 6, 5, 7};
    std::memcpy(data, second, sizeof(second));
    high->Unlock();
    Clear(0xFF000000);
    ASSERT_EQ(device_->SetIndices(high, 0), D3D_OK);
    ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 4, 0, 2), D3D_OK);
    EXPECT_EQ(At(24, 4), 0xFF00FF00u);
    EXPECT_EQ(At(4, 4), 0xFF000000u);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 2, 0, 2), D3D_OK);
    ASSERT_EQ(device_->SetIndices(ib, 4), D3D_OK);
    EXPECT_EQ(high->Release(), 0u) << "the device let go of the index buffer";

    // Past the vertices or indices, an unknown type, or outside a scene.
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 6, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawPrimitive(9, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetStreamSource(1, vb, sizeof(RhwVertex)), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 0), D3D_OK);

    // Indexed drawing from memory leaves no stream or index buffer set.
    Clear(0xFF000000);
    ASSERT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16,
                                              quads + 4, sizeof(RhwVertex)),
              D3D_OK);
    EXPECT_EQ(At(24, 4), 0xFF00FF00u);
    IDirect3DIndexBuffer8* none = nullptr;
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    (void)none;
    EXPECT_EQ(vb->Release(), 0u) << "the device let go of the stream";
    EXPECT_EQ(ib->Release(), 0u);
}

// A frame of many draws reaches GL's driver in pieces: every draw counts, in
// its order, across the pieces.
TEST_F(D3D8PipelineTest, ManyDrawsKeepTheirSumAndOrderAcrossHandOvers) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_ZENABLE, D3DZB_TRUE);
    Rs(D3DRS_ZFUNC, D3DCMP_LESS);
    // Left half: 150 additive draws of 1 in each channel.
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Rs(D3DRS_ZWRITEENABLE, 0);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(Quad(0, 0, 32, 64, 0.5f, 0xFF010101), D3D_OK);
    // Right half: 150 opaque draws, each nearer than the last, the last in front.
    Rs(D3DRS_ALPHABLENDENABLE, 0);
    Rs(D3DRS_ZWRITEENABLE, 1);
    for (int i = 0; i < 150; ++i) {
        const uint32_t colour = 0xFF000000u | uint32_t(i) << 16 | uint32_t(149 - i);
        ASSERT_EQ(Quad(32, 0, 64, 64, 0.9f - 0.005f * float(i), colour), D3D_OK);
    }
    EXPECT_EQ(At(10, 10), 0xFF969696u);
    EXPECT_EQ(At(50, 50), 0xFF950000u);
}

// A buffer of several kilobytes reaches GL in pieces: quads that straddle the
// pieces' edges come out whole, after the first upload, a lock of a part and a
// discarding lock; the changes after the first upload streamed, and queued in
// pieces as where GL cannot map buffers for good.
TEST_F(D3D8PipelineTest, LargeBuffersReachGlWholeAcrossTheirPieces) {
    Rs(D3DRS_LIGHTING, 0);
    constexpr uint32_t kVertices = 500; // 14,000 bytes
    const PFNGLBUFFERSTORAGEPROC storage = d3d8gl::gl.BufferStorage;
    // Put back however the test ends.
    struct Restore {
        PFNGLBUFFERSTORAGEPROC storage;
        ~Restore() { d3d8gl::gl.BufferStorage = storage; }
    } restore{storage};
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "queued");
        d3d8gl::gl.BufferStorage = streamed ? storage : nullptr;
        const uint32_t copiesBefore = Impl()->streams_.copiesMade;
        IDirect3DVertexBuffer8* vb = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(kVertices * sizeof(RhwVertex), D3DUSAGE_WRITEONLY,
                                              kRhwFvf, D3DPOOL_MANAGED, &vb),
                  D3D_OK);
        // The first vertex of each quad and the cell of the target it fills.
        struct Placed {
            uint32_t first;
            float x;
        };
        const Placed placed[] = {{0, 0}, {144, 16}, {290, 32}, {496, 48}};
        auto write = [&](uint32_t offset, uint32_t size, uint32_t flags, uint32_t colour) {
            uint8_t* data = nullptr;
            ASSERT_EQ(vb->Lock(offset, size, &data, flags), D3D_OK);
            auto* v = reinterpret_cast<RhwVertex*>(data - offset);
            if (size == 0) size = kVertices * sizeof(RhwVertex) - offset;
            for (const Placed& p : placed) {
                const uint32_t begin = p.first * sizeof(RhwVertex);
                if (begin < offset || begin + 4 * sizeof(RhwVertex) > offset + size) continue;
                const float x0 = p.x, x1 = p.x + 8;
                v[p.first + 0] = {x0, 0, 0.5f, 1, colour, 0, 0};
                v[p.first + 1] = {x1, 0, 0.5f, 1, colour, 0, 0};
                v[p.first + 2] = {x0, 8, 0.5f, 1, colour, 0, 0};
                v[p.first + 3] = {x1, 8, 0.5f, 1, colour, 0, 0};
            }
            vb->Unlock();
        };
        auto expect = [&](const uint32_t(&colours)[4]) {
            Clear(0xFF000000);
            device_->SetVertexShader(kRhwFvf);
            ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(RhwVertex)), D3D_OK);
            for (const Placed& p : placed)
                ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, p.first, 2), D3D_OK);
            const std::vector<uint8_t> pixels = Read(bb_);
            for (size_t i = 0; i < std::size(placed); ++i) {
                const auto x = static_cast<uint32_t>(placed[i].x);
                EXPECT_EQ(Pixel(pixels, 64, x, 0), colours[i]) << "quad " << i << " first corner";
                EXPECT_EQ(Pixel(pixels, 64, x + 7, 7), colours[i])
                    << "quad " << i << " last corner";
            }
        };
        const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
        write(0, kVertices * sizeof(RhwVertex), 0, red);
        expect({red, red, red, red});
        // A part from the middle of the second piece to the middle of the third.
        write(286 * sizeof(RhwVertex), 10 * sizeof(RhwVertex), 0, green);
        expect({red, red, green, red});
        write(0, 0, D3DLOCK_DISCARD, blue);
        expect({blue, blue, blue, blue});
        EXPECT_EQ(Impl()->streams_.copiesMade > copiesBefore, streamed && storage != nullptr);
        ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0), D3D_OK);
        EXPECT_EQ(vb->Release(), 0u);
    }
}

// With Mesa's submission thread, as the program runs: a draw reaches the
// driver after the calls that follow it, so a buffer written in place too
// early would show in an earlier draw.
class D3D8StreamTest : public D3D8PipelineTest {
protected:
    void SetUp() override {
        const char* before = std::getenv("mesa_glthread");
        kept_ = before ? before : "";
        hadValue_ = before != nullptr;
        setenv("mesa_glthread", "true", 1);
        D3D8PipelineTest::SetUp();
    }
    void TearDown() override {
        D3D8PipelineTest::TearDown();
        if (hadValue_) setenv("mesa_glthread", kept_.c_str(), 1);
        else unsetenv("mesa_glthread");
    }

private:
    std::string kept_;
    bool hadValue_ = false;
};

// A buffer changed again after it was drawn from is streamed through a few
// mapped copies: each draw shows what the buffer held when it was issued,
// however often it changes within a frame, and a frame's end (a present or a
// finish) lets the copies be written again.
TEST_F(D3D8StreamTest, EachDrawShowsWhatItsBufferHeldWhenIssued) {
    Rs(D3DRS_LIGHTING, 0);
    constexpr uint32_t kVertices = 200; // 5,600 bytes: more than one upload piece
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(kVertices * sizeof(RhwVertex), D3DUSAGE_WRITEONLY,
                                          kRhwFvf, D3DPOOL_MANAGED, &vb),
              D3D_OK);
    const d3d8gl::StreamClock& streams = Impl()->streams_;
    // An 8 x 8 quad in column `column` from vertex `first`, the lock's range
    // that quad's own or (plain locks) the whole buffer.
    auto write = [&](uint32_t first, uint32_t column, uint32_t colour, uint32_t flags) {
        const uint32_t offset = flags & D3DLOCK_NOOVERWRITE ? first * sizeof(RhwVertex) : 0;
        const uint32_t size = flags & D3DLOCK_NOOVERWRITE ? 4 * sizeof(RhwVertex) : 0;
        uint8_t* data = nullptr;
        ASSERT_EQ(vb->Lock(offset, size, &data, flags), D3D_OK);
        auto* v = reinterpret_cast<RhwVertex*>(data - offset) + first;
        const float x0 = float(column) * 8, x1 = x0 + 8;
        v[0] = {x0, 0, 0.5f, 1, colour, 0, 0};
        v[1] = {x1, 0, 0.5f, 1, colour, 0, 0};
        v[2] = {x0, 8, 0.5f, 1, colour, 0, 0};
        v[3] = {x1, 8, 0.5f, 1, colour, 0, 0};
        ASSERT_EQ(vb->Unlock(), D3D_OK);
    };
    auto draw = [&](uint32_t first) {
        device_->SetVertexShader(kRhwFvf);
        ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(RhwVertex)), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, first, 2), D3D_OK);
    };
    auto expect = [&](const std::vector<uint32_t>& colours, const char* what) {
        const std::vector<uint8_t> pixels = Read(bb_);
        for (size_t i = 0; i < colours.size(); ++i) {
            const auto x = static_cast<uint32_t>(i * 8);
            EXPECT_EQ(Pixel(pixels, 64, x, 0), colours[i]) << what << ", column " << i;
            EXPECT_EQ(Pixel(pixels, 64, x + 7, 7), colours[i]) << what << ", column " << i;
        }
    };
    auto colour = [](uint32_t i) { return 0xFF000000u | (40u * (i + 1)) << 16 | (200u - 30u * i); };

    // One frame: the same vertices rewritten and drawn six times. The first
    // upload is the GL buffer's, three more go to a copy each, and the last
    // two, every copy still read, to the GL buffer again.
    std::vector<uint32_t> drawn;
    for (uint32_t i = 0; i < 6; ++i) {
        write(0, i, colour(i), 0);
        draw(0);
        drawn.push_back(colour(i));
    }
    expect(drawn, "six changes in one frame");
    EXPECT_EQ(streams.copiesMade, 3u);
    EXPECT_EQ(streams.queuedChanges, 2u);

    // Frames ended by a present: a copy is written again once the fence
    // after the frame that last read it has passed (the first of these frames
    // may still queue its changes); none is added.
    for (uint32_t frame = 0; frame < 3; ++frame) {
        Clear(0xFF000000);
        for (uint32_t i = 0; i < 2; ++i) {
            write(0, i, colour(frame + i), 0);
            draw(0);
        }
        expect({colour(frame), colour(frame + 1)}, "frames ended by a present");
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
    }
    EXPECT_EQ(streams.copiesMade, 3u);
    EXPECT_LT(streams.queuedChanges, 2u + 2u * 3u);

    // After a finish every draw is done: the next frame's changes all go to
    // the copies.
    D3D8FinishCommands(device_);
    const uint32_t queued = streams.queuedChanges;
    Clear(0xFF000000);
    for (uint32_t i = 0; i < 3; ++i) {
        write(0, i, colour(i + 2), 0);
        draw(0);
    }
    expect({colour(2), colour(3), colour(4)}, "a frame after a finish");
    EXPECT_EQ(streams.copiesMade, 3u);
    EXPECT_EQ(streams.queuedChanges, queued);

    // Appends that promise to leave what was drawn alone go into the copy in
    // use, beside what the draws before still read.
    D3D8FinishCommands(device_);
    Clear(0xFF000000);
    drawn.clear();
    for (uint32_t i = 0; i < 5; ++i) {
        write(4 * i, i, colour(i), i == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
        draw(4 * i);
        drawn.push_back(colour(i));
    }
    expect(drawn, "appends in one frame");
    EXPECT_EQ(streams.copiesMade, 3u);
    EXPECT_EQ(streams.queuedChanges, queued);

    ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0), D3D_OK);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(D3D8PipelineTest, NothingIsDrawnWhileLostAndStatesReturnAfterReset) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D8TestLoseDevice(device_, 0);
    EXPECT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFF000000u);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    bb_->Release();
    bb_ = nullptr;
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    D3DPRESENT_PARAMETERS p = WindowedParams();
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    // A reset puts every state back to its default.
    uint32_t v = 0;
    ASSERT_EQ(device_->GetRenderState(D3DRS_CULLMODE, &v), D3D_OK);
    EXPECT_EQ(v, D3DCULL_CCW);
    ASSERT_EQ(device_->GetRenderState(D3DRS_LIGHTING, &v), D3D_OK);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(device_->GetTextureStageState(0, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, D3DTOP_MODULATE);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    bb_ = BackBuffer();
    Clear(0xFF000000);
    Rs(D3DRS_LIGHTING, 0);
    EXPECT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFFFFFFFFu);
}

TEST_F(D3D8PipelineTest, SkippedDrawsAnswerAsUsualAndLeaveTheTarget) {
    Rs(D3DRS_LIGHTING, 0);
    D3D8SkipDraws(device_, true);
    // Draws, clears and presents answer as they would, refusals included.
    EXPECT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nullptr, sizeof(RhwVertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, 0x80, 0xFFFF0000, 1.0f, 0), D3DERR_INVALIDCALL);
    Clear(0xFFFF0000);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFF000000u) << "drawn while skipped";
    EXPECT_EQ(At(40, 40), 0xFF000000u) << "cleared while skipped";
    // Drawing again the same calls reach the target.
    D3D8SkipDraws(device_, false);
    EXPECT_EQ(Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(4, 4), 0xFFFFFFFFu);
    Clear(0xFFFF0000);
    EXPECT_EQ(At(40, 40), 0xFFFF0000u);
}

TEST_F(D3D8PipelineTest, FlushingBetweenDrawsChangesNothingDrawn) {
    Rs(D3DRS_LIGHTING, 0);
    Rs(D3DRS_ZENABLE, D3DZB_TRUE);
    // Depth, blending and the target carry across each flush as they stand.
    auto scene = [&](bool flush) {
        Clear(0xFF000000);
        Rs(D3DRS_ALPHABLENDENABLE, 0);
        ASSERT_EQ(Quad(0, 0, 32, 64, 0.5f, 0xFFFF0000), D3D_OK);
        if (flush) D3D8FlushCommands(device_);
        ASSERT_EQ(Quad(16, 0, 48, 64, 0.7f, 0xFF00FF00), D3D_OK); // behind the red
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        if (flush) {
            D3D8FlushCommands(device_);
            D3D8FlushCommands(device_); // nothing new queued
        }
        ASSERT_EQ(Quad(8, 16, 56, 48, 0.3f, 0x800000FF), D3D_OK);
    };
    scene(false);
    const std::vector<uint8_t> plain = Read(bb_);
    scene(true);
    EXPECT_EQ(Read(bb_), plain);
    EXPECT_EQ(At(40, 8), 0xFF00FF00u);
    EXPECT_NE(At(20, 20), 0xFFFF0000u) << "blended over";
    // Without a device, or while draws are skipped, a flush does nothing.
    D3D8FlushCommands(nullptr);
    D3D8SkipDraws(device_, true);
    D3D8FlushCommands(device_);
    D3D8SkipDraws(device_, false);
    EXPECT_EQ(Read(bb_), plain);
}

TEST_F(D3D8PipelineTest, ShaderCallsAnswerForVersionZero) {
    D3D8TestReportNoPixelShaders(true);
    uint32_t handle = 1;
    const uint32_t tokens[2] = {0xFFFF0100, 0x0000FFFF};
    EXPECT_EQ(device_->CreatePixelShader(tokens, &handle), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(device_->SetPixelShader(0), D3D_OK);
    EXPECT_EQ(device_->SetPixelShader(5), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateVertexShader(tokens, nullptr, &handle, 0), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device_->SetVertexShader(0x152), D3D_OK);
    EXPECT_EQ(device_->SetVertexShader(0x153), D3DERR_INVALIDCALL) << "a shader handle";
    EXPECT_EQ(device_->SetVertexShader(0x900 | D3DFVF_XYZ), D3DERR_INVALIDCALL) << "nine sets";
    uint32_t fvf = 0;
    ASSERT_EQ(device_->GetVertexShader(&fvf), D3D_OK);
    EXPECT_EQ(fvf, 0x152u);
    const float c0[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(device_->SetPixelShaderConstant(0, c0, 1), D3D_OK);
    EXPECT_EQ(device_->SetPixelShaderConstant(8, c0, 1), D3DERR_INVALIDCALL);
    D3D8TestReportNoPixelShaders(false);
}

} // namespace
