// The world benchmark's two paths draw the same frame: the engine's back
// buffer and the direct GL target are compared pixel by pixel, and both are
// written as PNG files beside the test for a look.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/world_scene.h"
#include "tests/engine/driver/d3d8/readback.h"

namespace {

// Writes 0x00RRGGBB pixels, rows top first, as an RGB PNG file.
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[size_t(y) * width + x];
                row[3 * x] = png_byte(p >> 16);
                row[3 * x + 1] = png_byte(p >> 8);
                row[3 * x + 2] = png_byte(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(f);
    return ok;
}

int Channel(uint32_t p, int shift) { return int(p >> shift & 0xFF); }

TEST(WorldBenchFrames, EngineAndDirectGlDrawTheSameFrame) {
    WorldScene scene;
    ASSERT_TRUE(scene.Open());
    ASSERT_TRUE(scene.EngineFrame());
    int width = 0, height = 0;
    const std::vector<uint32_t> engine = D3D8ReadBackBuffer(&width, &height);
    ASSERT_TRUE(scene.DirectFrame());
    const std::vector<uint32_t> direct = scene.DirectPixels();
    scene.Close();
    ASSERT_EQ(width, WorldScene::kWidth);
    ASSERT_EQ(height, WorldScene::kHeight);
    ASSERT_EQ(engine.size(), direct.size());
    EXPECT_TRUE(WritePng("world_frame_engine.png", engine, width, height));
    EXPECT_TRUE(WritePng("world_frame_direct_gl.png", direct, width, height));

    // Rasterisation rules and shading precision differ a little between the
    // layer's shaders and GL's own pipeline: a pixel may be off by a few
    // levels, and a thin seam of pixels along triangle edges may differ more.
    size_t lit = 0, differing = 0;
    int worst = 0;
    for (size_t i = 0; i < engine.size(); ++i) {
        int d = 0;
        for (int shift : {16, 8, 0})
            d = std::max(d, std::abs(Channel(engine[i], shift) - Channel(direct[i], shift)));
        worst = std::max(worst, d);
        if (d > 6) ++differing;
        if (engine[i] != 0) ++lit;
    }
    // About half the frame is covered by tiles, with gaps between them.
    EXPECT_GT(lit, engine.size() * 2 / 5);
    EXPECT_LT(lit, engine.size() * 95 / 100);
    EXPECT_LT(differing, engine.size() / 200) << "worst channel difference " << worst;
}

} // namespace
