// An engine started on the real Direct3D 8 layer in a hidden offscreen
// window, with the driver's raster functions in their slots, a count of live
// rasters, and an adapter filter that can refuse chosen formats.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "platform/d3d8/d3d8_testhooks.h"

// Forwards to the real adapter, answering "not available" for refused formats.
class FormatFilter final : public IDirect3D8 {
public:
    explicit FormatFilter(IDirect3D8* inner) : inner(inner) {}
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    uint32_t GetAdapterCount() override { return inner->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(uint32_t a, uint32_t f, D3DADAPTER_IDENTIFIER8* id) override {
        return inner->GetAdapterIdentifier(a, f, id);
    }
    uint32_t GetAdapterModeCount(uint32_t a) override { return inner->GetAdapterModeCount(a); }
    HRESULT EnumAdapterModes(uint32_t a, uint32_t m, D3DDISPLAYMODE* out) override {
        return inner->EnumAdapterModes(a, m, out);
    }
    HRESULT GetAdapterDisplayMode(uint32_t a, D3DDISPLAYMODE* out) override {
        return inner->GetAdapterDisplayMode(a, out);
    }
    HRESULT CheckDeviceFormat(uint32_t a, D3DDEVTYPE t, D3DFORMAT af, uint32_t usage,
                              D3DRESOURCETYPE rt, D3DFORMAT f) override {
        if (usage == 0 && refusedTextures.count(f)) return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_RENDERTARGET) && refusedTargets.count(f)) return D3DERR_NOTAVAILABLE;
        return inner->CheckDeviceFormat(a, t, af, usage, rt, f);
    }
    HRESULT CheckDepthStencilMatch(uint32_t a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT rf,
                                   D3DFORMAT df) override {
        return inner->CheckDepthStencilMatch(a, t, af, rf, df);
    }
    HRESULT GetDeviceCaps(uint32_t a, D3DDEVTYPE t, D3DCAPS8* caps) override {
        return inner->GetDeviceCaps(a, t, caps);
    }
    HRESULT CreateDevice(uint32_t a, D3DDEVTYPE t, SDL_Window* w, uint32_t b,
                         D3DPRESENT_PARAMETERS* p, IDirect3DDevice8** d) override {
        return inner->CreateDevice(a, t, w, b, p, d);
    }

    IDirect3D8* inner;
    std::set<D3DFORMAT> refusedTextures;
    std::set<D3DFORMAT> refusedTargets;
};

class D3D8RasterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Display depth and texture capabilities for format-choice cases.
    void SetDisplay(uint32_t depth) { g_d3d8.currentMode.depth = depth; }
    // Installs the format filter in front of the adapter until the test ends.
    FormatFilter& Filter();

    static int64_t LiveRasters();
    // The first error posted since the last call (code 0 when none).
    static int32_t TakeError();

    // A 32-bit image filled by f(x, y, rgba); owned by the test (destroyed at the end).
    template <typename F>
    Image* MakeImage(int32_t width, int32_t height, F f) {
        Image* image = ImageCreate(width, height, 32);
        EXPECT_NE(ImageAllocatePixels(image), nullptr);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) f(x, y, image->pixels + y * image->stride + 4 * x);
        images.push_back(image);
        return image;
    }
    Image* MakeIndexedImage(int32_t width, int32_t height, int32_t depth);
    Image* Track(Image* image) {
        images.push_back(image);
        return image;
    }

    SDL_Window* window = nullptr;
    std::vector<Image*> images;

private:
    FormatFilter* filter = nullptr;
    D3DCAPS8 savedCaps{};
    D3D8CurrentMode savedMode{};
};
