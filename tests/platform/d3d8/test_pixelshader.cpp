// ps.1.x pixel shaders: every instruction and modifier drawn and read back
// against hand-worked colours, refused token streams, handles, and the switch
// that reports no pixel shaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/d3d8/d3d8_testhooks.h"
#include "platform/d3d8/pixelshader.h"
#include "tests/platform/d3d8/d3d8_fixture.h"

namespace {

// Token builders.
constexpr uint32_t kPs11 = 0xFFFF0101, kPs10 = 0xFFFF0100, kEnd = 0x0000FFFF;
// Opcode numbers as they sit in the low bits of an instruction token. Opcodes the tests expect to
// be refused, such as 6, 65 and 81, stay out of the enum and are written as bare numbers where
// they are used.
enum Op : uint32_t {
    NOP = 0,
    MOV = 1,
    ADD = 2,
    SUB = 3,
    MAD = 4,
    MUL = 5,
    DP3 = 8,
    LRP = 18,
    TEX = 66,
    CND = 80
};
// Co-issue flag, ORed into an opcode so that the instruction runs paired with the one before it:
// DP3 | kCo is 0x40000008. Bit 31 stays clear, as it is what marks a parameter token.
constexpr uint32_t kCo = 0x40000000;
enum Reg : uint32_t { R = 0, V = 1, C = 2, T = 3 };
// Packs a destination parameter: register type at bit 28, write mask at bits 16 to 19, saturate at
// bit 20, register number at the bottom. Dst(T, 1) gives 0xB00F0001. The defaults write all four
// channels without saturation.
constexpr uint32_t Dst(Reg r, uint32_t n, uint32_t mask = 0xF, bool sat = false) {
    return 0x80000000u | (uint32_t(r) << 28) | (mask << 16) | (sat ? 1u << 20 : 0u) | n;
}
constexpr uint32_t kRgb = 0x7, kA = 0x8;
// Packs a source parameter; 0xE4 is the identity swizzle, two bits per channel, so Src(V, 0) is
// 0x90E40000. Alpha and Inv rework a token built here.
constexpr uint32_t Src(Reg r, uint32_t n) {
    return 0x80000000u | (uint32_t(r) << 28) | (0xE4u << 16) | n;
}
// Swaps the swizzle byte for 0xFF, which picks channel 3 four times. The old byte has to be
// cleared first, because ORing over 0xE4 is only right when the new bits cover it.
constexpr uint32_t Alpha(uint32_t src) { return (src & ~0x00FF0000u) | (0xFFu << 16); }
// Source modifier 6 is the complement, 1 - x. The modifier field is ORed in, so src must not carry
// a modifier already; it combines freely with Alpha, which touches other bits.
constexpr uint32_t Inv(uint32_t src) { return src | (6u << 24); }

using Tokens = std::vector<uint32_t>;
// ps.1.1 that samples t0 and t1 first.
Tokens Shader(const Tokens& body) {
    // Both samples come before the body because ps.1.1 wants texture instructions ahead of
    // arithmetic ones. Each one takes a single destination, whose number also selects the texture
    // stage.
    Tokens t{kPs11, TEX, Dst(T, 0), TEX, Dst(T, 1)};
    t.insert(t.end(), body.begin(), body.end());
    t.push_back(kEnd);
    return t;
}

// The member order must follow the vertex format set in SetUp: transformed position, diffuse, then
// two texture coordinate pairs, 36 bytes in all.
struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u0, v0, u1, v1;
};

// Takes channels on the 0 to 255 scale and clamps before rounding, so a hand-worked value may run
// out of range: 50 - 160 = -110 becomes 0, as it does in the render target.
uint32_t Rgb(double r, double g, double b) {
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// Compares blue, green and red and ignores alpha. The tolerance absorbs rounding differences
// between the worked value and the drawn one.
bool Near(uint32_t got, uint32_t want, int tolerance = 2) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance) return false;
    return true;
}

class PixelShaderTest : public D3D8Test {
protected:
    void SetUp() override {
        D3D8Test::SetUp();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        bb_ = BackBuffer();
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        device_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    }
    void TearDown() override {
        // The shader and textures are unbound before the references are dropped and the base
        // fixture tears down the device.
        device_->SetPixelShader(0);
        for (int i = 0; i < 2; ++i) device_->SetTexture(i, nullptr);
        for (IDirect3DTexture8* t : textures_) t->Release();
        // bb_ is still null if SetUp stopped at its BeginScene assertion.
        if (bb_) bb_->Release();
        device_->EndScene();
        // The switch is set through a free function, not through the device, so it is put back
        // here for whichever test runs next, even when a test ends early on a failed assertion.
        D3D8TestReportNoPixelShaders(false);
        D3D8Test::TearDown();
    }

    // One texel makes the sampled colour independent of coordinates and filtering. The fixture
    // keeps the reference and releases it in TearDown, so callers must not release the result.
    IDirect3DTexture8* Solid(uint32_t argb) {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        std::memcpy(lr.pBits, &argb, 4);
        t->UnlockRect(0);
        textures_.push_back(t);
        return t;
    }

    // An 8 x 8 square at the top left in the diffuse colour; the centre pixel.
    uint32_t Draw(uint32_t diffuse) {
        // Every corner has the same colour and coordinates, so interpolation cannot alter the
        // inputs and one pixel stands for the whole square.
        const Vertex q[4] = {{0, 0, 0.5f, 1, diffuse, 0.5f, 0.5f, 0.5f, 0.5f},
                             {8, 0, 0.5f, 1, diffuse, 0.5f, 0.5f, 0.5f, 0.5f},
                             {0, 8, 0.5f, 1, diffuse, 0.5f, 0.5f, 0.5f, 0.5f},
                             {8, 8, 0.5f, 1, diffuse, 0.5f, 0.5f, 0.5f, 0.5f}};
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vertex)), D3D_OK);
        return Pixel(Read(bb_), 64, 4, 4);
    }

    uint32_t Create(const Tokens& tokens) {
        uint32_t h = 0;
        EXPECT_EQ(device_->CreatePixelShader(tokens.data(), &h), D3D_OK);
        // Zero is what SetPixelShader takes to unbind, so it can never be a valid handle.
        EXPECT_NE(h, 0u);
        return h;
    }

    IDirect3DSurface8* bb_ = nullptr;
    std::vector<IDirect3DTexture8*> textures_;
};

TEST_F(PixelShaderTest, InstructionsAndModifiersAgainstHandWorkedColours) {
    // t0 (200, 100, 50, a 128), t1 (40, 80, 160, a 64), v0 (100, 200, 40).
    device_->SetTexture(0, Solid(0x80C86432));
    device_->SetTexture(1, Solid(0x402850A0));
    const double t0[4] = {200, 100, 50, 128}, t1[4] = {40, 80, 160, 64}, v0[3] = {100, 200, 40};
    // c1 and c2 differ only in alpha, 0.75 and 0.25, to fall on either side of the cnd threshold.
    // c3 is (1, 0, 0), so a dp3 with it extracts red.
    const float c[8][4] = {
        {0.25f, 0.5f, 0.75f, 0.5f}, {0, 0, 0, 0.75f}, {0, 0, 0, 0.25f}, {1, 0, 0, 0}, {}, {}, {},
        {0.2f, 0.4f, 0.6f, 1}};
    ASSERT_EQ(device_->SetPixelShaderConstant(0, c, 8), D3D_OK);
    // Evaluates a formula for channels 0, 1 and 2 and packs the results.
    auto each = [](auto fn) { return Rgb(fn(0), fn(1), fn(2)); };
    struct Case {
        const char* name;
        Tokens body;
        uint32_t expected;
    };
    // Some rows need tracing. In the co-issue row, dp3 must read red 200 from the old r0; reading
    // after the paired mov would give 100. In the negative row, r1 holds (-160, -20, 110), and
    // adding t0 restores (40, 80, 160); with saturation r1 is (0, 0, 110) and the sum is (200,
    // 100, 160). In the write mask row, alpha must still be 128 from t0 after the colour-only mov.
    const Case cases[] = {
        {"mov v0", {MOV, Dst(R, 0), Src(V, 0)}, Rgb(100, 200, 40)},
        {"mov t0", {MOV, Dst(R, 0), Src(T, 0)}, Rgb(200, 100, 50)},
        {"mov c7", {MOV, Dst(R, 0), Src(C, 7)}, Rgb(51, 102, 153)},
        {"add", {ADD, Dst(R, 0), Src(T, 0), Src(T, 1)}, Rgb(240, 180, 210)},
        {"sub clamps at 0 on output", {SUB, Dst(R, 0), Src(T, 0), Src(T, 1)}, Rgb(160, 20, 0)},
        {"mul", {MUL, Dst(R, 0), Src(T, 0), Src(V, 0)}, each([&](int i) {
             // Both factors are on the 0 to 255 scale, so the product is divided by 255 once: blue
             // is 50 * 40 / 255, about 8.
             return t0[i] * v0[i] / 255;
         })},
        {"mad", {MAD, Dst(R, 0), Src(T, 0), Src(C, 0), Src(T, 1)}, each([&](int i) {
             // Constants are already fractions and need no division: red is 200 * 0.25 + 40 = 90.
             return t0[i] * c[0][i] + t1[i];
         })},
        {"lrp", {LRP, Dst(R, 0), Src(C, 0), Src(T, 0), Src(T, 1)}, each([&](int i) {
             return c[0][i] * t0[i] + (1 - c[0][i]) * t1[i];
         })},
        {"dp3 replicates", {DP3, Dst(R, 0), Src(T, 0), Src(T, 1)}, each([&](int) {
             // The three products are 8000 each, so every channel is 24000 / 255, about 94.
             return (200.0 * 40 + 100.0 * 80 + 50.0 * 160) / 255;
         })},
        {"cnd above one half",
         {MOV, Dst(R, 0), Src(C, 1), CND, Dst(R, 0), Alpha(Src(R, 0)), Src(T, 0), Src(T, 1)},
         Rgb(200, 100, 50)},
        {"cnd at or below one half",
         {MOV, Dst(R, 0), Src(C, 2), CND, Dst(R, 0), Alpha(Src(R, 0)), Src(T, 0), Src(T, 1)},
         Rgb(40, 80, 160)},
        {"complement", {MOV, Dst(R, 0), Inv(Src(T, 0))}, Rgb(55, 155, 205)},
        {"replicate alpha", {MOV, Dst(R, 0), Alpha(Src(T, 0))}, Rgb(128, 128, 128)},
        {"complemented alpha", {MUL, Dst(R, 0), Src(T, 0), Inv(Alpha(Src(T, 0)))}, each([&](int i) {
             return t0[i] * (1 - 128.0 / 255);
         })},
        {"write masks keep the other channels",
         {MOV, Dst(R, 0), Src(T, 0), MOV, Dst(R, 0, kRgb), Src(V, 0), MOV, Dst(R, 0),
          Alpha(Src(R, 0))},
         Rgb(128, 128, 128)},
        {"co-issue reads before writing",
         {MOV, Dst(R, 0), Src(T, 0), MOV, Dst(R, 0, kRgb), Src(V, 0), DP3 | kCo, Dst(R, 0, kA),
          Src(R, 0), Src(C, 3), MOV, Dst(R, 0), Alpha(Src(R, 0))},
         Rgb(200, 200, 200)},
        {"intermediates keep negative values",
         {SUB, Dst(R, 1), Src(T, 1), Src(T, 0), ADD, Dst(R, 0), Src(R, 1), Src(T, 0)},
         Rgb(40, 80, 160)},
        {"saturation clamps at 0",
         {SUB, Dst(R, 1, 0xF, true), Src(T, 1), Src(T, 0), ADD, Dst(R, 0), Src(R, 1), Src(T, 0)},
         Rgb(200, 100, 160)},
        {"t registers as destinations",
         {MUL, Dst(T, 1), Src(T, 1), Src(C, 0), MOV, Dst(R, 0), Src(T, 1)},
         each([&](int i) { return t1[i] * c[0][i]; })},
    };
    for (const Case& k : cases) {
        const uint32_t h = Create(Shader(k.body));
        // An assertion, since drawing without the shader would compare the output of the texture
        // stages instead.
        ASSERT_EQ(device_->SetPixelShader(h), D3D_OK) << k.name;
        const uint32_t got = Draw(0xFF64C828);
        EXPECT_TRUE(Near(got, k.expected))
            << k.name << ": " << std::hex << got << " want " << k.expected;
        EXPECT_EQ(device_->SetPixelShader(0), D3D_OK);
        EXPECT_EQ(device_->DeletePixelShader(h), D3D_OK);
    }

    // ps.1.0 and a shader that samples nothing; an unbound stage samples black.
    const uint32_t h = Create({kPs10, TEX, Dst(T, 2), ADD, Dst(R, 0), Src(V, 0), Src(T, 2), kEnd});
    ASSERT_EQ(device_->SetPixelShader(h), D3D_OK);
    // Nothing is bound to stage 2, so t2 adds zero and the diffuse colour comes through unchanged.
    EXPECT_TRUE(Near(Draw(0xFF64C828), Rgb(100, 200, 40)));
    device_->DeletePixelShader(h);
}

TEST_F(PixelShaderTest, ShadersReplaceTheStagesUntilUnbound) {
    device_->SetTexture(0, Solid(0xFF808080));
    // A stage set-up the combiners could not draw does not matter to a shader.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, 22);
    const uint32_t h = Create(Shader({MUL, Dst(R, 0), Src(T, 0), Src(V, 0)}));
    ASSERT_EQ(device_->SetPixelShader(h), D3D_OK);
    uint32_t passes = 0;
    EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
    // Grey 128 times diffuse (255, 0, 0) leaves (128, 0, 0).
    EXPECT_TRUE(Near(Draw(0xFFFF0000), Rgb(128, 0, 0)));

    // Deleting the bound shader returns the device to its stages.
    EXPECT_EQ(device_->DeletePixelShader(h), D3D_OK);
    // The operation set earlier counts again, which shows that the stages are back in force.
    EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Plain grey, without the red diffuse, shows that the deleted shader no longer multiplies.
    EXPECT_TRUE(Near(Draw(0xFFFF0000), Rgb(128, 128, 128)));
    EXPECT_EQ(device_->SetPixelShader(h), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DeletePixelShader(h), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetPixelShader(12345), D3DERR_INVALIDCALL);

    // Handles are not reused.
    const uint32_t again = Create(Shader({MOV, Dst(R, 0), Src(V, 0)}));
    EXPECT_NE(again, h);
    EXPECT_EQ(device_->DeletePixelShader(again), D3D_OK);
}

TEST_F(PixelShaderTest, StreamsOutsideTheSupportedSetAreRefused) {
    const uint32_t m = MOV, d = Dst(R, 0), s = Src(V, 0);
    // The fifth tex reuses t0, so each register number is valid and only the number of tex
    // instructions is out of range.
    const Tokens five{kPs11,     TEX, Dst(T, 0), TEX, Dst(T, 1), TEX,
                      Dst(T, 2), TEX, Dst(T, 3), TEX, Dst(T, 0), kEnd};
    // ps.1.1 allows eight arithmetic instructions; this stream has one more, each of them valid by
    // itself.
    Tokens nine{kPs11};
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {m, d, s});
    nine.push_back(kEnd);
    struct Case {
        const char* name;
        Tokens tokens;
    };
    // Most rows change one thing in the short mov stream that is accepted further down. The
    // register rows use the first number past each range: r2, v2, t4 and c8.
    const Case cases[] = {
        {"ps.2.0", {0xFFFF0200, m, d, s, kEnd}},
        {"vertex shader version", {0xFFFE0101, m, d, s, kEnd}},
        {"rcp", {kPs11, 6, d, s, kEnd}},
        {"texkill", {kPs11, 65, Dst(T, 0), kEnd}},
        {"def", {kPs11, 81, Dst(C, 0), 0, 0, 0, 0, kEnd}},
        {"negate", {kPs11, m, d, s | (1u << 24), kEnd}},
        {"bias", {kPs11, m, d, s | (2u << 24), kEnd}},
        {"blue replicate", {kPs11, m, d, (s & ~0x00FF0000u) | (0xAAu << 16), kEnd}},
        {"result shift", {kPs11, m, d | (1u << 24), s, kEnd}},
        {"r2", {kPs11, m, Dst(R, 2), s, kEnd}},
        {"c8", {kPs11, m, d, Src(C, 8), kEnd}},
        {"t4", {kPs11, m, d, Src(T, 4), kEnd}},
        {"v2", {kPs11, m, d, Src(V, 2), kEnd}},
        {"constant destination", {kPs11, m, Dst(C, 0), s, kEnd}},
        {"empty write mask", {kPs11, m, Dst(R, 0, 0), s, kEnd}},
        {"tex into r0", {kPs11, TEX, Dst(R, 0), kEnd}},
        {"co-issue first", {kPs11, m | kCo, d, s, kEnd}},
        {"co-issued tex", {kPs11, m, d, s, TEX | kCo, Dst(T, 0), kEnd}},
        {"three co-issued", {kPs11, m, d, s, m | kCo, d, s, m | kCo, d, s, kEnd}},
        {"a parameter where an instruction goes", {kPs11, d, kEnd}},
        {"an instruction where a parameter goes", {kPs11, m, d, m, kEnd}},
        {"five tex", five},
        {"nine arithmetic", nine},
    };
    // Starts non-zero so that the first refusal has to write the 0 itself.
    uint32_t h = 7;
    for (const Case& c : cases) {
        EXPECT_EQ(device_->CreatePixelShader(c.tokens.data(), &h), D3DERR_INVALIDCALL) << c.name;
        EXPECT_EQ(h, 0u) << c.name;
    }
    EXPECT_EQ(device_->CreatePixelShader(nullptr, &h), D3DERR_INVALIDCALL);

    // The translator stops at the tokens it is given; comments and nops are skipped.
    d3d8gl::PixelShaderCode code;
    // The comment token carries its length in the high half, here 2, so the two values after it
    // are skipped unread. The count of nine includes the version, comment and end tokens.
    const Tokens ok{kPs11, 0x0002FFFE, 0x12345678, 0x9ABCDEF0, NOP, m, d, s, kEnd};
    EXPECT_TRUE(d3d8gl::TranslatePixelShader(ok.data(), ok.size(), &code));
    EXPECT_EQ(code.tokenCount, ok.size());
    EXPECT_EQ(code.textureCount, 0u);
    EXPECT_FALSE(d3d8gl::TranslatePixelShader(ok.data(), ok.size() - 1, &code)) << "no end token";
    // With a size of 2 the stream ends at the comment token, whose two values would lie beyond it.
    EXPECT_FALSE(d3d8gl::TranslatePixelShader(ok.data(), 2, &code)) << "comment past the end";
}

TEST_F(PixelShaderTest, SwitchedOffTheDeviceReportsVersionZero) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0101u);
    // Thrown after the device exists, so both the device and the d3d_ object must consult the
    // switch on each query.
    D3D8TestReportNoPixelShaders(true);
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, 0u);
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, 0u);
    uint32_t h = 3;
    const Tokens t = Shader({MOV, Dst(R, 0), Src(V, 0)});
    // The stream is a valid one, so the refusal comes from the switch, and with a different code
    // from that of a malformed stream.
    EXPECT_EQ(device_->CreatePixelShader(t.data(), &h), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(h, 0u);
}

} // namespace
