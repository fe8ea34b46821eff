/*
 * Exercises a Direct3D 8 device that is implemented on top of OpenGL, going through the D3D8
 * interfaces and reaching into the layer or GL only where the interface cannot show a result. The
 * fixture supplies the factory, a 64 x 64 windowed device, and helpers that fetch the back buffer
 * and read pixels back. A typical test sets some state, clears or draws, reads the surface into
 * bytes and compares single pixels on both sides of an edge. Reference counts matter throughout:
 * surfaces handed out must be released, and live default-pool textures or extra swap chains block
 * a reset.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/d3d8/d3d8_fixture.h"

namespace {

using D3D8DeviceTest = D3D8Test;

// The expected name comes from GL at run time, so the test holds on any driver, but it needs a GL
// context to be current. With one adapter reported, index 1 is the first invalid one.
TEST_F(D3D8DeviceTest, AdapterNamesTheRendererAndListsTheLauncherModes) {
    EXPECT_EQ(d3d_->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER8 id{};
    ASSERT_EQ(d3d_->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    EXPECT_NE(std::string(id.Description).find(renderer), std::string::npos) << id.Description;
    EXPECT_EQ(d3d_->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

    // The count serves twice: as the loop's end, where every index below it must succeed, and
    // further down as the first index that must be refused.
    const uint32_t count = d3d_->GetAdapterModeCount(0);
    int found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        D3DDISPLAYMODE m{};
        ASSERT_EQ(d3d_->EnumAdapterModes(0, i, &m), D3D_OK);
        EXPECT_GT(m.Width, 0u);
        // Cross-multiplying tests for 4:3 without division: 640 * 3 and 480 * 4 are both 1920. A
        // mode such as 1024 x 600 fails, since 3072 is not 2400.
        if (m.Format == D3DFMT_X8R8G8B8 && m.Width * 3 == m.Height * 4 &&
            (m.Width == 640 || m.Width == 800 || m.Width == 1024))
            ++found;
    }
    // The counter counts modes and not distinct sizes, so a display that lists one size at several
    // refresh rates can go above three.
    EXPECT_GE(found, 3);
    D3DDISPLAYMODE m{};
    EXPECT_EQ(d3d_->EnumAdapterModes(0, count, &m), D3DERR_INVALIDCALL);
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &m), D3D_OK);
    EXPECT_GT(m.Width, 0u);
    EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
}

// Full screen scales any frame to the screen: the 4:3 sizes up to the
// desktop's are offered besides the display's own modes, smallest first.
TEST(D3D8FullScreenSizes, FourByThreeSizesUpToTheDesktopAreAdded) {
    // The expected sizes are width and height pairs in the exact order the finished list must
    // have.
    struct Case {
        uint32_t desktopWidth, desktopHeight;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    };
    // At 800 x 600 the larger 1024 x 768 appears only because the display listed it. 1280 x 1024
    // is not 4:3 (3840 against 4096) but stays as the desktop's own mode. For 1920 x 1080 the
    // limit is the height: 1440 x 1080 just fits.
    const Case cases[] = {
        {800, 600, {{640, 480}, {800, 600}, {1024, 768}}},
        {1280, 1024, {{640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}}},
        {1920,
         1080,
         {{640, 480},
          {800, 600},
          {1024, 768},
          {1152, 864},
          {1280, 960},
          {1400, 1050},
          {1440, 1080},
          {1920, 1080}}},
    };
    for (const Case& c : cases) {
        const D3DDISPLAYMODE desktop{c.desktopWidth, c.desktopHeight, 60, D3DFMT_X8R8G8B8};
        // The display's own list: its desktop mode, and 1024 x 768 already there.
        std::vector<D3DDISPLAYMODE> modes = {desktop, {1024, 768, 60, D3DFMT_X8R8G8B8}};
        // The list is extended in place by a free function that needs no device, which is why this
        // test runs without the fixture.
        d3d8gl::AddFullScreenSizes(modes, desktop);
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (const D3DDISPLAYMODE& m : modes) {
            // Folds neighbouring entries of equal size into one, so entries that differ only in
            // format or refresh rate do not matter. Only neighbours are folded: a size that turns
            // up again later in the list stays and fails the comparison, so the order is tested as
            // well.
            if (!sizes.empty() && sizes.back() == std::make_pair(m.Width, m.Height)) continue;
            sizes.emplace_back(m.Width, m.Height);
        }
        EXPECT_EQ(sizes, c.expected) << c.desktopWidth << " x " << c.desktopHeight;
    }
}

TEST_F(D3D8DeviceTest, FormatChecksAnswerWhatTheLayerDoes) {
    // One question to CheckDeviceFormat: may this format be used for this kind of resource with
    // this usage?
    struct Case {
        uint32_t usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // The same format can get different answers, so the rows pair usage with format. P8 and DXT1
    // are accepted as plain textures but refused as render targets, and D16 is accepted as a depth
    // surface but refused as a plain texture.
    const Case cases[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X4S4, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VERTEXBUFFER, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases) {
        // The display format stays X8R8G8B8 for the whole table; the check after the loop changes
        // it instead.
        EXPECT_EQ(
            d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format),
            c.expected)
            << "usage " << c.usage << " format " << c.format;
    }
    // A palettized display format is refused whatever the resource asked for would be.
    EXPECT_EQ(
        d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_P8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                           D3DFMT_D24S8),
              D3D_OK);
    // The target's colour depth need not equal the display's or the depth buffer's: a 16-bit
    // target is matched with D16 on a 32-bit display.
    EXPECT_EQ(
        d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D16),
        D3D_OK);
    EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                           D3DFMT_D15S1),
              D3DERR_NOTAVAILABLE);
    // Every offered depth format really makes a depth surface.
    for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}) {
        // Formats that are not offered are skipped, so a format may move between offered and
        // refused without touching this loop. What is checked is that the answer and the actual
        // creation agree.
        if (d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                    D3DRTYPE_SURFACE, f) != D3D_OK)
            continue;
        IDirect3DSurface8* depth = nullptr;
        ASSERT_EQ(device_->CreateDepthStencilSurface(64, 64, f, D3DMULTISAMPLE_NONE, &depth),
                  D3D_OK);
        IDirect3DSurface8* bb = BackBuffer();
        // Creation alone proves little, so the surface is also bound and cleared. It has the back
        // buffer's 64 x 64 size, because a depth surface smaller than the target is refused.
        EXPECT_EQ(device_->SetRenderTarget(bb, depth), D3D_OK) << f;
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        // Unbinds the depth surface before our reference goes, so the next format starts with none
        // attached.
        EXPECT_EQ(device_->SetRenderTarget(bb, nullptr), D3D_OK);
        bb->Release();
        depth->Release();
    }
}

TEST_F(D3D8DeviceTest, CapsCarryTheFieldsTheDriverReads) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    // Hardware transform and lighting is offered, yet a pure device is not; callers that test
    // these bits separately rely on that combination.
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_PUREDEVICE);
    EXPECT_TRUE(caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE);
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
    EXPECT_TRUE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR);
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE);
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_FOGVERTEX);
    // The size limit has to be the one GL reports for the current context, not a constant, so a
    // texture the caps allow is within GL's own limit.
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    EXPECT_EQ(caps.MaxTextureWidth, static_cast<uint32_t>(maxTexture));
    EXPECT_EQ(caps.MaxTextureHeight, static_cast<uint32_t>(maxTexture));
    D3DCAPS8 adapterCaps{};
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &adapterCaps), D3D_OK);
    // Device and adapter must report identical caps. Both structures start zeroed, so a field that
    // neither call fills compares equal too.
    EXPECT_EQ(std::memcmp(&caps, &adapterCaps, sizeof(caps)), 0);
    EXPECT_EQ(d3d_->GetDeviceCaps(1, D3DDEVTYPE_HAL, &adapterCaps), D3DERR_INVALIDCALL);
}

TEST_F(D3D8DeviceTest, ClearPresentAndReadBack) {
    // Size 0 took the window's client size.
    EXPECT_EQ(params_.BackBufferWidth, 64u);
    EXPECT_EQ(params_.BackBufferHeight, 64u);
    IDirect3DSurface8* bb = BackBuffer();
    D3DSURFACE_DESC desc{};
    bb->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);

    // Depth and stencil are cleared along with the colour, which succeeds only while the bound
    // depth surface has both; the fixture's default surface does.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                             0xFF2040C0, 1.0f, 0),
              D3D_OK);
    // Top-left quadrant red.
    const D3DRECT quadrant{0, 0, 32, 32};
    // The right and bottom edges of a D3DRECT are exclusive. The rectangle 0, 0, 32, 32 covers
    // pixels 0 to 31, hence red at (31, 31) and the old colour at (32, 31) and (31, 32).
    ASSERT_EQ(device_->Clear(1, &quadrant, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // This read comes after Present, so it also shows that presenting left the back buffer's
    // contents in place.
    const std::vector<uint8_t> px = Read(bb);
    ASSERT_EQ(px.size(), 64u * 64 * 4);
    // Bytes B, G, R, X; the X byte of a read is 0xFF.
    EXPECT_EQ(px[0], 0x00);
    EXPECT_EQ(px[1], 0x00);
    EXPECT_EQ(px[2], 0xFF);
    EXPECT_EQ(Pixel(px, 64, 31, 31), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, 64, 32, 31), 0xFF2040C0u);
    EXPECT_EQ(Pixel(px, 64, 31, 32), 0xFF2040C0u);
    EXPECT_EQ(Pixel(px, 64, 63, 63), 0xFF2040C0u);

    // The window shows the frame upright: its top-left (GL's top row) is red.
    Impl()->MakeCurrent();
    GLint fb = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    // The layer renders into a framebuffer of its own, while framebuffer 0 is the window.
    // Presented pixels are therefore read from the window's front buffer.
    d3d8gl::gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_FRONT);
    uint8_t top[4] = {}, bottom[4] = {};
    // GL counts rows from the bottom: y = 61 is row 64 - 1 - 61 = 2 from the top, inside the red
    // quadrant, and y = 2 is row 61, below it. A flipped picture would swap the two results.
    glReadPixels(2, 61, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    // The read buffer is a setting of the framebuffer bound for reading, so it goes back to
    // GL_BACK while the window is still bound. Only then is the layer's framebuffer bound again
    // for the reads that follow.
    glReadBuffer(GL_BACK);
    Impl()->BindRenderFramebuffer();
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    // These bytes come as R, G, B, A, unlike the B, G, R, X order of Read. Of the clear colour
    // 2040C0, red is 0x20 at index 0 and blue is 0xC0 at index 2.
    EXPECT_EQ(bottom[0], 0x20);
    EXPECT_EQ(bottom[2], 0xC0);
    bb->Release();
}

TEST_F(D3D8DeviceTest, ClearRectanglesAreClippedToTheViewport) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // Covers x 16 to 47 and y 8 to 47.
    const D3DVIEWPORT8 vp{16, 8, 32, 40, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    // Each rectangle sticks out of the viewport on two sides. The first shrinks to x 16 to 23 and
    // y 8 to 23, the second to 40 to 47 both ways.
    const D3DRECT rects[2] = {{0, 0, 24, 24}, {40, 40, 64, 64}};
    ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    IDirect3DSurface8* bb = BackBuffer();
    const std::vector<uint8_t> px = Read(bb);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const bool inFirst = x >= 16 && x < 24 && y >= 8 && y < 24;
            const bool inSecond = x >= 40 && x < 48 && y >= 40 && y < 48;
            // Asserts instead of expecting, so a wrong clear stops at its first bad pixel and does
            // not print up to 4096 failures.
            ASSERT_EQ(Pixel(px, 64, x, y), (inFirst || inSecond) ? 0xFF00FF00u : 0xFF000000u)
                << x << "," << y;
        }
    }
    // The whole viewport when no rectangle is given.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    const std::vector<uint8_t> px2 = Read(bb);
    // The first and last pixel inside the viewport are blue; their neighbours at x = 15 and x = 48
    // keep the black of the first clear.
    EXPECT_EQ(Pixel(px2, 64, 16, 8), 0xFF0000FFu);
    EXPECT_EQ(Pixel(px2, 64, 47, 47), 0xFF0000FFu);
    EXPECT_EQ(Pixel(px2, 64, 15, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(px2, 64, 48, 47), 0xFF000000u);

    // 40 + 32 = 72 goes past the 64-pixel target, so the call fails, and the viewport set earlier
    // must still be in force.
    const D3DVIEWPORT8 tooBig{40, 0, 32, 8, 0.0f, 1.0f};
    EXPECT_EQ(device_->SetViewport(&tooBig), D3DERR_INVALIDCALL);
    D3DVIEWPORT8 now{};
    device_->GetViewport(&now);
    EXPECT_EQ(now.X, 16u);
    bb->Release();
}

TEST_F(D3D8DeviceTest, ClearRefusesBuffersTheTargetLacks) {
    IDirect3DSurface8* bb = BackBuffer();
    IDirect3DSurface8* d16 = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(64, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE, &d16),
              D3D_OK);
    // D16 has depth bits but no stencil, so the two clears below separate "has a depth surface"
    // from "has the buffer asked for".
    ASSERT_EQ(device_->SetRenderTarget(bb, d16), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->SetRenderTarget(bb, nullptr), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A rectangle count of one with no rectangle array is a caller's error, not a request to clear
    // everything.
    EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // Starts from a non-null dummy value, so the test can tell that the failing call really writes
    // null. The dummy is never dereferenced.
    IDirect3DSurface8* none = reinterpret_cast<IDirect3DSurface8*>(1);
    EXPECT_EQ(device_->GetDepthStencilSurface(&none), D3DERR_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    d16->Release();
    bb->Release();
}

TEST_F(D3D8DeviceTest, RenderTargetsAndDepthSurfaces) {
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &target),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    IDirect3DSurface8* smallDepth = nullptr;
    ASSERT_EQ(
        device_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &smallDepth),
        D3D_OK);
    // A 16 x 16 depth surface is too narrow for the 32 x 16 target. The device's own 64 x 64 one
    // is accepted below, so depth may be larger than the target but not smaller.
    EXPECT_EQ(device_->SetRenderTarget(level, smallDepth), D3DERR_INVALIDCALL);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(level, depth), D3D_OK);

    // The viewport follows the new target.
    D3DVIEWPORT8 vp{};
    device_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 16u);
    IDirect3DSurface8* current = nullptr;
    ASSERT_EQ(device_->GetRenderTarget(&current), D3D_OK);
    // The getter returns the very same object with a reference added, which has to be released
    // again.
    EXPECT_EQ(current, level);
    current->Release();

    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x8000FF00, 1.0f, 0),
              D3D_OK);
    const std::vector<uint8_t> px = Read(level);
    // The alpha of 0x80 survives because this target is A8R8G8B8; reads of the X8R8G8B8 back
    // buffer give 0xFF there.
    EXPECT_EQ(Pixel(px, 32, 0, 0), 0x8000FF00u);
    EXPECT_EQ(Pixel(px, 32, 31, 15), 0x8000FF00u);

    // Surfaces that are not render targets are refused.
    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(device_->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &image), D3D_OK);
    EXPECT_EQ(device_->SetRenderTarget(image, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetRenderTarget(level, image), D3DERR_INVALIDCALL);

    // The device holds the target: releasing ours keeps it alive.
    level->Release();
    // The texture pointer is not used after this. What remains is held through the bound level,
    // and it goes when the back buffer becomes the target below.
    EXPECT_EQ(target->Release(), 1u) << "the device's reference is left";
    IDirect3DSurface8* bb = BackBuffer();
    ASSERT_EQ(device_->SetRenderTarget(bb, depth), D3D_OK);
    device_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    bb->Release();
    depth->Release();
    image->Release();
    smallDepth->Release();
}

// EndScene is valid only inside a scene and BeginScene only outside one. A refused call changes
// nothing: after the second BeginScene fails, the first scene can still be ended.
TEST_F(D3D8DeviceTest, BeginAndEndScenePair) {
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
}

TEST_F(D3D8DeviceTest, LostDeviceIsReportedThenResetAndUsableAgain) {
    IDirect3DSurface8* bb = BackBuffer();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    IDirect3DTexture8* defaultTexture = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                     D3DPOOL_DEFAULT, &defaultTexture),
              D3D_OK);
    IDirect3DTexture8* managed = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed),
              D3D_OK);

    // The 2 is how many TestCooperativeLevel calls still answer DEVICELOST before the device
    // becomes resettable. Present and Reset do not use up the count, so an extra
    // TestCooperativeLevel call here would shift every expectation after it.
    D3D8TestLoseDevice(device_, 2);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS p = WindowedParams();
    EXPECT_EQ(device_->Reset(&p), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // Nothing reaches a lost device.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(Read(bb), 64, 5, 5), 0xFF0000FFu);

    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Default-pool objects must go before a reset; managed ones stay.
    EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(defaultTexture->Release(), 0u);
    // Makes exactly one reset fail, to show that a failure leaves the device waiting for another
    // reset, and that the same parameters then work.
    D3D8TestFailResets(device_, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->Reset(&p), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);

    // Usable again, through the same back-buffer object.
    IDirect3DSurface8* bbAfter = BackBuffer();
    // Reset keeps the back-buffer object's identity, so pointers taken before the loss stay valid.
    EXPECT_EQ(bbAfter, bb);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(Pixel(Read(bbAfter), 64, 5, 5), 0xFF00FF00u);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(managed->UnlockRect(0), D3D_OK);
    managed->Release();
    bbAfter->Release();
    bb->Release();
}

TEST_F(D3D8DeviceTest, ResetChangesSizeAndPresentation) {
    D3DPRESENT_PARAMETERS p = WindowedParams();
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 24;
    p.SwapEffect = D3DSWAPEFFECT_COPY_VSYNC;
    // An explicit size replaces the window's. The back buffer, the automatic depth surface and the
    // viewport must all follow it to 32 x 24.
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    IDirect3DSurface8* bb = BackBuffer();
    D3DSURFACE_DESC d{};
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 24u);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    depth->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Format, D3DFMT_D24S8);
    D3DVIEWPORT8 vp{};
    device_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 24u);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // (31, 23) is the last pixel of the new size, which shows that the clear reached the far
    // corner.
    EXPECT_EQ(Pixel(Read(bb), 32, 31, 23), 0xFF102030u);
    depth->Release();
    bb->Release();

    // A window shows the desktop's format only; a refused reset leaves the
    // device to be reset again.
    D3DPRESENT_PARAMETERS bad = WindowedParams();
    bad.BackBufferFormat = D3DFMT_R5G6B5;
    EXPECT_EQ(device_->Reset(&bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    p = WindowedParams();
    // Without the automatic depth surface the device has none after the reset; the one from the
    // earlier reset must not linger.
    p.EnableAutoDepthStencil = 0;
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    EXPECT_EQ(device_->GetDepthStencilSurface(&depth), D3DERR_NOTFOUND);

    // Full screen at a listed mode.
    D3DPRESENT_PARAMETERS fs = WindowedParams();
    fs.Windowed = 0;
    fs.SwapEffect = D3DSWAPEFFECT_FLIP;
    fs.BackBufferWidth = 640;
    fs.BackBufferHeight = 480;
    fs.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(device_->Reset(&fs), D3D_OK);
    D3DDISPLAYMODE mode{};
    device_->GetDisplayMode(&mode);
    EXPECT_EQ(mode.Width, 640u);
    bb = BackBuffer();
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 640u);
    EXPECT_EQ(d.Height, 480u);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    bb->Release();
    p = WindowedParams();
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    // Reset writes the size it chose back into the parameters. The value 64 also shows that the
    // window regained its former size after full screen.
    EXPECT_EQ(p.BackBufferWidth, 64u);
}

TEST_F(D3D8DeviceTest, AdditionalSwapChainRendersOffscreenAndBlocksReset) {
    SDL_Window* other =
        SDL_CreateWindow("other", 0, 0, 48, 40, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(other, nullptr);
    D3DPRESENT_PARAMETERS p = WindowedParams();
    // With no size given, the chain takes that of its own window, 48 x 40, and not the device
    // window's.
    p.hDeviceWindow = other;
    p.EnableAutoDepthStencil = 0;
    IDirect3DSwapChain8* chain = nullptr;
    ASSERT_EQ(device_->CreateAdditionalSwapChain(&p, &chain), D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, 48u);
    EXPECT_EQ(p.BackBufferHeight, 40u);
    IDirect3DSurface8* chainBack = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &chainBack), D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(chainBack, nullptr), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFABCDEF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(Pixel(Read(chainBack), 48, 47, 39), 0xFFABCDEFu);
    IDirect3DSurface8* bb = BackBuffer();
    // The device holds a reference to its current target, so the chain's buffer must be unbound
    // before the releases below can bring the chain to zero.
    ASSERT_EQ(device_->SetRenderTarget(bb, nullptr), D3D_OK);
    EXPECT_NE(Pixel(Read(bb), 64, 0, 0), 0xFFABCDEFu);

    D3DPRESENT_PARAMETERS rp = WindowedParams();
    // A living swap chain blocks the reset just as a default-pool texture does; the same
    // parameters succeed once it is gone.
    EXPECT_EQ(device_->Reset(&rp), D3DERR_INVALIDCALL);
    chainBack->Release();
    EXPECT_EQ(chain->Release(), 0u);
    EXPECT_EQ(device_->Reset(&rp), D3D_OK);
    bb->Release();
    SDL_DestroyWindow(other);
}

TEST_F(D3D8DeviceTest, TextureMemoryAndManagedEviction) {
    const uint32_t before = device_->GetAvailableTextureMem();
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(256, 256, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                     D3DPOOL_DEFAULT, &target),
              D3D_OK);
    // One level of 256 x 256 at four bytes a pixel takes exactly 262144 bytes, with no rounding or
    // overhead.
    EXPECT_EQ(before - device_->GetAvailableTextureMem(), 256u * 256 * 4);

    IDirect3DTexture8* managed = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Writes the 4 x 4 level as one run of 16 pixels, which relies on a pitch of 4 * 4 = 16 bytes
    // with no padding between rows.
    for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(lr.pBits)[i] = 0xFF336699;
    managed->UnlockRect(0);
    IDirect3DSurface8* bb = BackBuffer();
    DrawTexture(managed, 0, 0, 4, 4);
    EXPECT_EQ(Pixel(Read(bb), 64, 3, 3), 0xFF336699u);
    // After the GL copy is discarded, drawing brings it back from memory.
    EXPECT_EQ(device_->ResourceManagerDiscardBytes(0), D3D_OK);
    // A GL name of 0 means the texture has no GL object now. The interface does not expose this,
    // so the test looks into the layer's own class.
    EXPECT_EQ(dynamic_cast<d3d8gl::Texture*>(managed)->glName_, 0u);
    // Black removes the first draw's pixels, so the colour found afterwards can only come from the
    // restored texture.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTexture(managed, 0, 0, 4, 4);
    EXPECT_EQ(Pixel(Read(bb), 64, 3, 3), 0xFF336699u);

    D3D8TestFailCreations(device_, 1, D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DTexture8* refused = nullptr;
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(refused, nullptr);
    bb->Release();
    managed->Release();
    target->Release();
    EXPECT_EQ(device_->GetAvailableTextureMem(), before);
}

TEST_F(D3D8DeviceTest, ReferencesAndObjectsThatOutliveTheDevice) {
    // AddRef returns the new count, so 2 means that the fixture holds the only reference.
    EXPECT_EQ(device_->AddRef(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
    IDirect3DSurface8* bb = BackBuffer();
    EXPECT_EQ(device_->AddRef(), 3u) << "the back buffer holds the device";
    device_->Release();
    bb->Release();

    IDirect3DTexture8* texture = nullptr;
    // A level count of 0 asks for the full chain, 16, 8, 4, 2, 1, so level 2 exists and is 4 x 4.
    ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(2, &level), D3D_OK);
    // Our reference, the level's and the one just added make 3.
    EXPECT_EQ(texture->AddRef(), 3u) << "a level holds its texture";
    texture->Release();
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0x142, D3DPOOL_MANAGED, &vb),
              D3D_OK);
    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(device_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &image), D3D_OK);

    // The device goes first: its objects fail from then on and free cleanly.
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(level->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    uint8_t* data = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(image->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    // The texture had two references left, ours and the level's. Once the level is gone, our own
    // release takes it to zero.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(image->Release(), 0u);
}

// Creation has to be refused with null and not with a factory of another version, so callers must
// check the pointer.
TEST(D3D8Create, RefusesAnotherSdkVersion) {
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION + 1), nullptr);
}

} // namespace
