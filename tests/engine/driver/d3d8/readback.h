// Reading the device's back buffer in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "tests/support/png_write.h"

// The back buffer's pixels as 0x00RRGGBB, rows top first; empty when it
// cannot be read.
inline std::vector<uint32_t> D3D8ReadBackBuffer(int* width = nullptr, int* height = nullptr) {
    std::vector<uint32_t> out;
    IDirect3DDevice8* device = g_d3d8.device;
    IDirect3DSurface8* back = g_d3d8.backBuffer;
    D3DSURFACE_DESC desc{};
    if (!device || !back || FAILED(back->GetDesc(&desc))) return out;
    IDirect3DSurface8* image = nullptr;
    if (FAILED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &image)))
        return out;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(device->CopyRects(back, nullptr, 0, image, nullptr)) &&
        SUCCEEDED(image->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        out.resize(size_t(desc.Width) * desc.Height);
        for (uint32_t y = 0; y < desc.Height; ++y) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
            for (uint32_t x = 0; x < desc.Width; ++x) {
                uint32_t p = 0;
                std::memcpy(&p, row + x * 4, 4);
                out[y * desc.Width + x] = p & 0xFFFFFF;
            }
        }
        image->UnlockRect();
    }
    image->Release();
    if (width) *width = static_cast<int>(desc.Width);
    if (height) *height = static_cast<int>(desc.Height);
    return out;
}

// Clears the camera to `clear`, runs `draw` between its begin and end and
// reads the frame back.
template <typename Draw>
std::vector<uint32_t> GrabCameraFrame(Camera* camera, const RGBA& clear, Draw draw,
                                      int* width = nullptr, int* height = nullptr) {
    CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraBeginUpdate(camera);
    draw();
    CameraEndUpdate(camera);
    return D3D8ReadBackBuffer(width, height);
}

// The back buffer read back, checked to be width x height and kept as
// <folder>/<name>.png; width x height pixels.
inline std::vector<uint32_t> ReadBackFrame(const std::string& folder, const std::string& name,
                                           int width, int height) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    WriteFramePng(folder, name, pixels, w, h);
    pixels.resize(size_t(width) * size_t(height));
    return pixels;
}

// Pixels whose colour differs by more than `tolerance` in a channel.
inline int DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                           int tolerance) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int x = int((a[i] >> shift) & 0xFF), y = int((b[i] >> shift) & 0xFF);
            if (std::abs(x - y) > tolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}
