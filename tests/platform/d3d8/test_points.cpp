// Point sizes and point sprites: the caps and their switch, sprite texture
// coordinates, the per-vertex size and the distance scale with its clamps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8_testhooks.h"
#include "tests/platform/d3d8/d3d8_fixture.h"
#include "tests/support/png_write.h"

namespace {

// Render states are passed as 32-bit integers, so a float state has to arrive as its bit pattern:
// 16.0f goes in as 0x41800000, not as 16. Copying through memcpy avoids the undefined behaviour of
// reading a float through an integer pointer.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The field order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, and sizeof (20 bytes) is passed as
// the vertex stride, so an extra field or a reordering would make the device read wrong data.
struct ScreenPoint {
    float x, y, z, rhw;
    uint32_t colour;
};
// The vertex format fixes this order: position, then D3DFVF_PSIZE, then D3DFVF_DIFFUSE. Swapping
// size and colour would still compile but feed the colour bits in as a size.
struct SizedPoint {
    float x, y, z;
    float size;
    uint32_t colour;
};

class D3D8PointTest : public D3D8Test {
protected:
    void SetUp() override {
        D3D8Test::SetUp();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        bb_ = BackBuffer();
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0),
                  D3D_OK);
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        device_->SetRenderState(D3DRS_ZENABLE, 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp has failed, so both pointers
        // may still be null here.
        if (bb_) bb_->Release();
        if (device_) device_->EndScene();
        // The switch is set through a free function rather than on the device, so it is put back
        // here, where it is reached even if the test body returned early on a failed assertion.
        D3D8TestReportNoPointSprites(false);
        D3D8Test::TearDown();
    }
    // The back buffer as 0x00RRGGBB, also written as a PNG named `name`.
    std::vector<uint32_t> Frame(const char* name) {
        const std::vector<uint8_t> bytes = Read(bb_);
        std::vector<uint32_t> px(64 * 64);
        // Masking the top byte turns opaque black 0xFF000000 into 0, which is what lets Width and
        // the lit-pixel count test for non-zero.
        for (uint32_t i = 0; i < px.size(); ++i)
            px[i] = Pixel(bytes, 64, i % 64, i / 64) & 0xFFFFFF;
        WriteTestPng(name, px, 64, 64);
        return px;
    }
    // Columns of row y that are not black.
    static int Width(const std::vector<uint32_t>& px, int y) {
        int n = 0;
        for (int x = 0; x < 64; ++x) n += px[y * 64 + x] != 0;
        return n;
    }
    IDirect3DSurface8* bb_ = nullptr;
};

TEST_F(D3D8PointTest, CapsReportPointSpritesAndTheSwitchTurnsThemOff) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_GE(caps.MaxPointSize, 64.0f);
    EXPECT_TRUE(caps.FVFCaps & D3DFVFCAPS_PSIZE);
    D3D8TestReportNoPointSprites(true);
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas would have different types and could not share one initializer list.
    for (auto get : {+[](IDirect3DDevice8*d, IDirect3D8*, D3DCAPS8*c) { d->GetDeviceCaps(c); },
                     +[](IDirect3DDevice8*, IDirect3D8*d3d, D3DCAPS8*c) {
                         d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, c);
                     }}) {
        D3DCAPS8 off{};
        get(device_, d3d_, &off);
        EXPECT_EQ(off.MaxPointSize, 1.0f);
        EXPECT_FALSE(off.FVFCaps & D3DFVFCAPS_PSIZE);
        // The low 16 bits hold the texture coordinate count, which has to survive when the point
        // size flag is taken away.
        EXPECT_EQ(off.FVFCaps & 0xFFFF, caps.FVFCaps & 0xFFFF);
    }
}

TEST_F(D3D8PointTest, SpriteCoversItsSizeWithTheTextureUpright) {
    // Texels: red, green on the top row; blue, white below.
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // A row is two 4-byte texels, 8 bytes. The rows are copied separately because the pitch
    // decides where the second one starts.
    std::memcpy(lr.pBits, texels, 8);
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + lr.Pitch, texels + 2, 8);
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    device_->SetRenderState(D3DRS_POINTSIZE, Bits(16.0f));
    // A 16-pixel square centred on 31.5 runs from 23.5 to 39.5 and so covers pixels 24 to 39.
    // Samples at 26 and 37 fall in opposite halves of the texture, and row 22 lies just above the
    // square.
    const ScreenPoint p{31.5f, 31.5f, 0.5f, 1.0f, 0xFFFFFFFF};
    device_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(p)), D3D_OK);
    const std::vector<uint32_t> px = Frame("d3d8_point_sprite.png");
    EXPECT_EQ(px[26 * 64 + 26], 0xFF0000u); // top left
    EXPECT_EQ(px[26 * 64 + 37], 0x00FF00u); // top right
    EXPECT_EQ(px[37 * 64 + 26], 0x0000FFu); // bottom left
    EXPECT_EQ(px[37 * 64 + 37], 0xFFFFFFu); // bottom right
    EXPECT_EQ(Width(px, 30), 16);
    EXPECT_EQ(px[22 * 64 + 31], 0u);
    device_->SetTexture(0, nullptr);
    t->Release();

    // Sprites off: the same point is one pixel of its vertex colour.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
    device_->SetRenderState(D3DRS_POINTSIZE, Bits(1.0f));
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(p)), D3D_OK);
    const std::vector<uint32_t> one = Frame("d3d8_point_plain.png");
    int lit = 0;
    for (uint32_t c : one) lit += c != 0;
    EXPECT_EQ(lit, 1);
}

TEST_F(D3D8PointTest, VertexSizesScaleWithDistanceWithinTheClamps) {
    // Identity transforms; De = 0.5 and C = 16: 64 x size / 2 pixels.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    device_->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
    device_->SetRenderState(D3DRS_POINTSCALE_A, Bits(0.0f));
    device_->SetRenderState(D3DRS_POINTSCALE_C, Bits(16.0f));
    device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE);
    struct Case {
        float size, minimum, maximum;
        int pixels;
    };
    // With De = 0.5 the distance term is 16 x 0.25 = 4, whose inverse square root is 1/2. Size
    // 0.25 gives 64 x 0.25 / 2 = 8 and size 0.5 gives 16; the third case cuts that 16 to its
    // maximum of 4, and the last raises 2 to its minimum of 6.
    const Case cases[] = {{0.25f, 0.0f, 64.0f, 8},
                          {0.5f, 0.0f, 64.0f, 16},
                          {0.5f, 0.0f, 4.0f, 4},
                          {0.0625f, 6.0f, 64.0f, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        device_->SetRenderState(D3DRS_POINTSIZE_MIN, Bits(c.minimum));
        device_->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(c.maximum));
        const SizedPoint p{0.0f, 0.0f, 0.5f, c.size, 0xFF00FF00};
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(p)), D3D_OK);
        const std::vector<uint32_t> px = Frame("d3d8_point_scaled.png");
        // The origin projects to the middle of the 64 x 64 target, so row 31 and column 31 cross
        // even the smallest square, which is 4 pixels wide.
        EXPECT_EQ(Width(px, 31), c.pixels);
        EXPECT_EQ(px[31 * 64 + 31], 0x00FF00u);
    }
}

} // namespace
