// Writing test pictures and rendered frames as PNG files.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Pixels 0xAARRGGBB, rows top first; with alpha false the alpha byte is left out.
inline bool WriteTestPng(const char* name, const std::vector<uint32_t>& pixels, int width,
                         int height, bool alpha = false) {
    if (pixels.size() < static_cast<size_t>(width) * height) return false;
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Fast compression: frames are written by the hundred.
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        const int channels = alpha ? 4 : 3;
        std::vector<png_byte> row(static_cast<size_t>(width) * channels);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
                png_byte* out = &row[static_cast<size_t>(x) * channels];
                out[0] = static_cast<png_byte>(p >> 16);
                out[1] = static_cast<png_byte>(p >> 8);
                out[2] = static_cast<png_byte>(p);
                if (alpha) out[3] = static_cast<png_byte>(p >> 24);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// A rendered frame kept as <folder>/<name>.png, the folder made when missing.
inline bool WriteFramePng(const std::string& folder, const std::string& name,
                          const std::vector<uint32_t>& pixels, int width, int height) {
    std::filesystem::create_directories(folder);
    return WriteTestPng((folder + "/" + name + ".png").c_str(), pixels, width, height);
}
