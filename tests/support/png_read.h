// Reading the PNG files the programs under test write (checkpoint frames).
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// A picture as 8-bit red, green, blue, rows top first.
struct TestPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // The pixel's three channels; nothing outside the picture.
    const uint8_t* At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return nullptr;
        return &rgb[(static_cast<size_t>(y) * w + x) * 3];
    }
};

inline bool ReadTestPng(const std::filesystem::path& file, TestPicture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out->w = static_cast<int>(image.width);
    out->h = static_cast<int>(image.height);
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}
