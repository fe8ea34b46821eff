/*
 * Reads pictures off the Direct3D 8 device and writes them out with libpng. Both grab functions
 * fill a caller's vector with pixels, row after row without padding, together with the size, and
 * ShellWritePng takes exactly that form. The device and its back buffer come from the shared
 * g_d3d8 record, and without a device the grabs fail and the skip switch does nothing.
 */
#include "app/shell/frame_grab.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"

void ShellSkipDraws(bool skipped) {
    if (g_d3d8.device) D3D8SkipDraws(g_d3d8.device, skipped);
}

// Copies the back buffer to an image surface of the same size and format, since CopyRects does not
// convert, and reads the pixels from the copy. Once that surface exists, width and height are set
// even if the copy or the lock fails.
bool ShellGrabFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
    IDirect3DDevice8* device = g_d3d8.device;
    IDirect3DSurface8* back = g_d3d8.backBuffer;
    D3DSURFACE_DESC desc{};
    if (!pixels || !device || !back || FAILED(back->GetDesc(&desc))) return false;
    IDirect3DSurface8* image = nullptr;
    if (FAILED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &image)))
        return false;
    D3DLOCKED_RECT locked{};
    bool ok = false;
    if (SUCCEEDED(device->CopyRects(back, nullptr, 0, image, nullptr)) &&
        SUCCEEDED(image->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels->assign(size_t(desc.Width) * desc.Height, 0);
        for (uint32_t y = 0; y < desc.Height; ++y) {
            // Rows are found by the pitch, which may exceed width * 4; the output has no such gap.
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
            for (uint32_t x = 0; x < desc.Width; ++x) {
                uint32_t p = 0;
                std::memcpy(&p, row + size_t(x) * 4, 4);
                (*pixels)[size_t(y) * desc.Width + x] = p & 0xFFFFFF;
            }
        }
        image->UnlockRect();
        ok = true;
    }
    image->Release();
    if (width) *width = int32_t(desc.Width);
    if (height) *height = int32_t(desc.Height);
    return ok;
}

bool ShellGrabWindow(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
    return g_d3d8.device && D3D8ReadWindowPixels(g_d3d8.device, pixels, width, height);
}

bool ShellWritePng(const char* path, const std::vector<uint32_t>& pixels, int32_t width,
                   int32_t height) {
    // The size test also keeps the pixel index below within the vector; extra pixels are ignored.
    if (!path || width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height))
        return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // Declared before setjmp so that a jump back from libpng does not skip its destructor.
    std::vector<png_byte> row(size_t(width) * 3);
    // An error inside libpng jumps back here with a nonzero value, which skips the block and
    // leaves ok false.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Fast compression: frames are written by the hundred.
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
                // The bytes go out red first: 0x00123456 becomes 0x12, 0x34, 0x56.
                row[size_t(x) * 3] = png_byte(p >> 16);
                row[size_t(x) * 3 + 1] = png_byte(p >> 8);
                row[size_t(x) * 3 + 2] = png_byte(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // The fclose stands first so that it runs after a failure too; its result counts because
    // buffered data may only reach the disk now.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}
