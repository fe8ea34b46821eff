// Texture tests: a started engine whose raster and native-texture standard
// functions are a device in main memory, a tiny picture format the tests
// write into a temporary folder, and a texture plugin with stream data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "tests/engine/src/picture_fixture.h"

// One raster on the fake device: every level as RGBA bytes, and for
// palettised formats the palette each level was last written with.
struct FakeRaster {
    std::vector<std::vector<uint8_t>> levels;
    std::vector<std::vector<uint8_t>> levelPalettes;
    int32_t lockedLevel = -1;
};

struct FakeTextureDevice {
    std::map<Raster*, FakeRaster> rasters;
    // Device answers the tests steer.
    int32_t format = RASTER_FORMAT_8888; // pixel/palette format slot 9 chooses
    int32_t fixedWidth = 0;              // non-zero: the size slot 9 answers
    int32_t fixedHeight = 0;
    int32_t levelCountOverride = 0; // non-zero: slot 28's answer for mipmapped rasters
    bool refuseFormat = false;
    bool refuseCreate = false;
    bool refuseFromImage = false;
    bool refuseNativeSize = false;
    bool generateOnAutoWrite = true; // level 0 written to an auto-mipmapped raster
    // Logs.
    std::vector<int32_t> lockWords;
    int32_t fromImageCalls = 0;
    int32_t autoGenerations = 0;

    static FakeTextureDevice& Get();
    // Installs the slots on the started engine.
    static void Install();
    static int32_t LevelCount(const Raster* raster);
    static int32_t LevelWidth(const Raster* raster, int32_t level);
    static int32_t LevelHeight(const Raster* raster, int32_t level);
    // The RGBA pixel of a level.
    static const uint8_t* Pixel(Raster* raster, int32_t level, int32_t x, int32_t y);
};

// Test picture files (".tpx"): "TPX", depth, u16 width, u16 height, the
// palette for 4- and 8-bit pictures, then rows of one byte (indices) or
// four bytes (RGBA) per pixel.
struct TestPicture {
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 32;
    std::vector<uint8_t> palette; // 4 << depth bytes when palettised
    std::vector<uint8_t> pixels;

    static TestPicture Solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b,
                             uint8_t a = 255);
    // An 8-bit picture whose pixels cycle through `colours` palette entries.
    static TestPicture Palettised(int32_t w, int32_t h, int32_t colours);
    std::vector<uint8_t> Bytes() const;
};

// Every path the picture reader opened, in order.
std::vector<std::string>& PicturesRead();

// Engine allocations, images and device rasters are counted.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a picture into the temporary folder.
    void WritePicture(const std::string& fileName, const TestPicture& picture);
    // A texture with a 4 x 4 RGBA raster of one colour.
    Texture* MakeTexture(const char* name, uint8_t shade = 0x40);

    static EngineError TakeError();
    static Stream* ReadOver(std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> CloseWritten(Stream* s);
    // Engine allocations and device rasters alive now.
    static int64_t Live();

    TempDir dir;
    static inline int32_t pluginOffset = -1;
    static inline int32_t dictionaryPluginOffset = -1;
};

// The texture plugin's word; written to streams when not zero.
uint32_t& PluginWord(Texture* texture);
uint32_t& PluginWord(TexDictionary* dictionary);
