// The world-pipeline fixture with the material-effects plugin attached (pixel
// shaders on the device or switched off), textures in a current dictionary,
// material stream round trips and frames written as PNG files.
#pragma once

#include <string>

#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "platform/d3d8/d3d8_testhooks.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"
#include "tests/support/png_write.h"

class MatFXTest : public PipeTest {
protected:
    explicit MatFXTest(bool pixelShaders = true) : pixelShaders_(pixelShaders) {}

    void SetUp() override {
        D3D8TestReportNoPixelShaders(!pixelShaders_);
        PipeTest::SetUp();
        dictionary = TexDictionaryCreate();
        ASSERT_NE(dictionary, nullptr);
        TexDictionarySetCurrent(dictionary);
    }
    void TearDown() override {
        for (Material* m : materials) MaterialDestroy(m);
        // Objects that hold textures go before the dictionary that owns them.
        for (Clump* c : clumps) ClumpDestroy(c);
        for (Geometry* g : geometries) GeometryDestroy(g);
        clumps.clear();
        geometries.clear();
        if (dictionary) TexDictionaryDestroy(dictionary);
        PipeTest::TearDown();
        D3D8TestReportNoPixelShaders(false);
    }
    bool AttachPlugins() override { return MatFXD3D8Attach(); }

    // A w x h texture named `name` held by the current dictionary; pixel (x, y) is
    // fill(x, y) in ARGB.
    template <typename Fill>
    Texture* Named(const char* name, int w, int h, Fill fill, int32_t format = RASTER_FORMAT_8888) {
        Raster* r = RasterCreate(w, h, 0, RASTER_TYPE_TEXTURE | format);
        EXPECT_NE(r, nullptr);
        uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
        EXPECT_NE(p, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t argb = fill(x, y);
                std::memcpy(p + y * r->stride + 4 * x, &argb, 4);
            }
        RasterUnlock(r);
        Texture* t = TextureCreate(r);
        TextureSetName(t, name);
        TexDictionaryAddTexture(dictionary, t);
        return t;
    }
    Texture* Named(const char* name, uint32_t argb, int size = 4) {
        return Named(name, size, size, [argb](int, int) { return argb; });
    }

    Material* NewMaterial(Texture* texture = nullptr) {
        Material* m = MaterialCreate();
        m->color = {255, 255, 255, 255};
        if (texture) MaterialSetTexture(m, texture);
        materials.push_back(m);
        return m;
    }

    // The material written and read back (null when the read fails).
    Material* RoundTrip(const Material* m) {
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(MaterialStreamWrite(m, w), nullptr);
        std::vector<uint8_t> bytes = Written(w);
        EXPECT_EQ(int32_t(bytes.size()), 12 + MaterialStreamGetSize(m));
        Material* back = ReadChunk(bytes, CHUNK_MATERIAL,
                                   [](Stream* s, uint32_t) { return MaterialStreamRead(s); });
        if (back) materials.push_back(back);
        return back;
    }

    // Writes the back buffer as <name>.png in the build folder's test output
    // and returns its pixels (0x00RRGGBB).
    std::vector<uint32_t> Snapshot(const std::string& name) {
        std::vector<uint32_t> px = ReadBack();
        if (px.size() == size_t(kWidth) * kHeight) {
            EXPECT_TRUE(WriteTestPng(("matfx_" + name + ".png").c_str(), px, kWidth, kHeight));
        }
        return px;
    }

    void SetPixelShaders(bool on) { pixelShaders_ = on; }

    TexDictionary* dictionary = nullptr;
    std::vector<Material*> materials;

private:
    bool pixelShaders_;
};
