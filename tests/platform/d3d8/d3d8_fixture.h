// A hidden SDL window with a windowed 64 x 64 device, and helpers that read
// surfaces back and draw a texture with plain GL.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8_testhooks.h"
#include "platform/d3d8/objects.h"

// Gives each test a fresh Direct3D 8 device that draws through OpenGL, together with ways to look
// at the results. SetUp builds video, window, interface and device in that order, and TearDown
// undoes them in reverse. Pixels are checked by passing a surface to Read and the returned bytes
// to Pixel. DrawTexture goes around the device's own drawing and issues GL calls directly, so it
// must tell the device that its GL state has changed.
class D3D8Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        params_ = WindowedParams();
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &params_, &device_),
                  D3D_OK);
    }

    void TearDown() override {
        // Google Test runs TearDown even after a fatal failure in SetUp, so each pointer may still
        // be null. A count other than 0 means a reference is still held, and fails the test.
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) {
            EXPECT_EQ(d3d_->Release(), 0u);
        }
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static D3DPRESENT_PARAMETERS WindowedParams() {
        // The back buffer size stays 0, which in windowed mode means the size of the window's
        // client area.
        D3DPRESENT_PARAMETERS p{};
        p.Windowed = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        return p;
    }

    // The surface's bytes in its locked layout, read through an image surface.
    std::vector<uint8_t> Read(IDirect3DSurface8* surface, uint32_t* pitch = nullptr) {
        D3DSURFACE_DESC d{};
        surface->GetDesc(&d);
        IDirect3DSurface8* image = nullptr;
        // CopyRects does not convert or stretch, so the image takes the source's exact size and
        // format.
        EXPECT_EQ(device_->CreateImageSurface(d.Width, d.Height, d.Format, &image), D3D_OK);
        if (!image) return {};
        EXPECT_EQ(device_->CopyRects(surface, nullptr, 0, image, nullptr), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(image->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        D3DSURFACE_DESC id{};
        image->GetDesc(&id);
        // The bytes must be copied out before UnlockRect, after which pBits is no longer valid.
        std::vector<uint8_t> out(static_cast<const uint8_t*>(lr.pBits),
                                 static_cast<const uint8_t*>(lr.pBits) + id.Size);
        if (pitch) *pitch = static_cast<uint32_t>(lr.Pitch);
        image->UnlockRect();
        image->Release();
        return out;
    }

    // 0xAARRGGBB of a pixel of a 32-bit surface read with Read().
    static uint32_t Pixel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x,
                          uint32_t y) {
        uint32_t v = 0;
        // Assumes rows without padding and does no bounds check: with width 64, pixel (3, 2)
        // starts at byte (2 * 64 + 3) * 4 = 524.
        std::memcpy(&v, &bytes[(size_t(y) * width + x) * 4], 4);
        return v;
    }

    // GetBackBuffer adds a reference, so the caller must Release the surface.
    IDirect3DSurface8* BackBuffer() {
        IDirect3DSurface8* s = nullptr;
        EXPECT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
        return s;
    }

    d3d8gl::Device* Impl() { return dynamic_cast<d3d8gl::Device*>(device_); }

    // Draws the texture's level 0 over the viewport (x, y, w, h) of the current
    // target, one texel per pixel when the sizes agree, texel row 0 at the top.
    void DrawTexture(IDirect3DTexture8* texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        D3DVIEWPORT8 vp{x, y, w, h, 0.0f, 1.0f};
        ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
        GLuint name = dynamic_cast<d3d8gl::Texture*>(texture)->PrepareForSampling();
        ASSERT_NE(name, 0u);
        Impl()->BindRenderFramebuffer();
        d3d8gl::gl.UseProgram(0);
        // The calls below change GL state without going through the device, so it must not rely on
        // what it last set.
        Impl()->MarkGlStateDirty();
        glBindTexture(GL_TEXTURE_2D, name);
        // Nearest filtering keeps texel values exact, and a minifying filter without mipmaps reads
        // level 0 alone.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glEnable(GL_TEXTURE_2D);
        // Replace mode ignores the current vertex colour, so the texel reaches the target
        // unchanged.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        // With both matrices at identity, the corners at -1 and 1 span exactly the viewport.
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The target's row 0 is GL row 0, so y = -1 is the top.
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    SDL_Window* window_ = nullptr;
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    D3DPRESENT_PARAMETERS params_{};
};
