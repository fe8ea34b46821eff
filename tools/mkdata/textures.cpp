/*
 * Turns drawn canvases into engine file formats and adds one world's textures, or the advert
 * cache, to an output set. Each canvas bound for a BMP or a dictionary first becomes an engine
 * image through ToImage, which the encoder destroys once it has written or converted it; PNGs skip
 * that step. The speckle's seeds come from the caller, so the same arguments give the same pixels.
 * Failures in the engine calls that are checked surface as DataError.
 */
#include "tools/mkdata/textures.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/src/bintex.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/bmp/bmp.h"
#include "tools/mkdata/engineenv.h"

namespace mkdata {

namespace {

// The caller owns the result and must pass it to ImageDestroy. A half-made image is destroyed
// before the throw.
Image* ToImage(const Canvas& canvas) {
    Image* image = ImageCreate(canvas.Width(), canvas.Height(), 32);
    if (!image || !ImageAllocatePixels(image)) {
        if (image) ImageDestroy(image);
        throw DataError("an engine picture cannot be made");
    }
    const size_t row = static_cast<size_t>(canvas.Width()) * 4;
    for (int y = 0; y < canvas.Height(); ++y) {
        // Row by row, because the image's stride may be wider than the canvas's packed width * 4
        // bytes.
        std::memcpy(image->pixels + static_cast<size_t>(y) * image->stride,
                    canvas.Pixels().data() + static_cast<size_t>(y) * row, row);
    }
    return image;
}

// A tile of `base` with a fixed-seed speckle.
Canvas Speckled(Colour base, float amount, uint32_t seed) {
    Canvas c(64, 64);
    uint32_t x = seed;
    for (int j = 0; j < 64; ++j) {
        for (int i = 0; i < 64; ++i) {
            x = x * 214013u + 2531011u;
            // The 15 bits above bit 15 become n in -0.5 to 0.5; x itself wraps at 32 bits. One n
            // serves all three channels, so a pixel changes brightness but hardly hue. With amount
            // 0.25, a channel of 84 lands between 73 and 94.
            const float n = static_cast<float>((x >> 16) & 0x7FFF) / 32767.0f - 0.5f;
            auto ch = [&](uint8_t v) {
                // The clamp must come before the cast: 248 at amount 0.25 can reach 279, which a
                // byte cannot hold.
                return static_cast<uint8_t>(
                    std::clamp(static_cast<float>(v) * (1 + n * amount), 0.0f, 255.0f));
            };
            c.Set(i, j, {ch(base.r), ch(base.g), ch(base.b), 255});
        }
    }
    return c;
}

} // namespace

Bytes EncodeBmp(const Canvas& canvas) {
    // The engine's writer takes a path, so the picture goes through a temporary file. The process
    // id keeps parallel runs apart; calls within one process share the name and must not overlap.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("mkdata-" + std::to_string(getpid()) + ".bmp");
    Image* image = ToImage(canvas);
    const bool ok = BmpWriteImage(image, file.c_str()) != nullptr;
    ImageDestroy(image);
    Bytes bytes;
    if (ok) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Removed before the check, so a failed write leaves no file behind either.
    std::filesystem::remove(file);
    if (!ok || bytes.empty()) throw DataError("a BMP picture cannot be written");
    return bytes;
}

Bytes EncodeDictionary(const std::vector<std::pair<std::string, Canvas>>& textures) {
    TexDictionary* d = TexDictionaryCreate();
    for (const auto& [name, canvas] : textures) {
        // An opaque picture is stored without alpha: a texture with alpha
        // lets an effect laid over it make it see-through.
        bool opaque = true;
        for (size_t i = 3; i < canvas.Pixels().size() && opaque; i += 4)
            opaque = canvas.Pixels()[i] == 255;
        Raster* r =
            RasterCreate(canvas.Width(), canvas.Height(), 0,
                         RASTER_TYPE_TEXTURE | (opaque ? RASTER_FORMAT_888 : RASTER_FORMAT_8888));
        Image* image = ToImage(canvas);
        // A null raster skips the conversion and falls into the same failure branch.
        const bool set = r && RasterSetFromImage(r, image) == r;
        ImageDestroy(image);
        if (!set) {
            // The raster belongs to no texture yet, so destroying the dictionary would not reach
            // it.
            if (r) RasterDestroy(r);
            TexDictionaryDestroy(d);
            throw DataError("a texture cannot be made: " + name);
        }
        Texture* t = TextureCreate(r);
        TextureSetName(t, name.c_str());
        TexDictionaryAddTexture(d, t);
    }
    Stream* s = OpenMemoryWrite();
    const bool ok = TexDictionaryStreamWrite(d, s) != nullptr;
    // Closed before ok is tested, so the stream is released on failure too.
    Bytes bytes = CloseMemoryWrite(s);
    TexDictionaryDestroy(d);
    if (!ok) throw DataError("a texture dictionary cannot be written");
    return bytes;
}

void WriteWorldTextures(OutputSet& out, const std::string& folder, const std::string& ground,
                        Colour groundColour, uint32_t seed) {
    // Unlike the dictionary's entry names, folder is a path, and it comes without a trailing
    // slash.
    const std::string dir = folder + "/textures/";
    out.Add(dir + ground + ".png", EncodePng(Speckled(groundColour, 0.25f, seed)));
    Canvas road = Speckled({70, 70, 76, 255}, 0.15f, seed + 1);
    // The dashed lane line along u across the middle of v (the road's tiles
    // put v = 0.5 on the road's middle).
    road.FillRect(0, 31, 20, 2, {240, 230, 200, 255});
    // Dashes of 20 pixels and gaps of 12 repeat every 32, so the line runs on unbroken from tile
    // to tile.
    road.FillRect(32, 31, 20, 2, {240, 230, 200, 255});
    out.Add(dir + "road.png", EncodePng(road));
    // The world's dictionary: the road as one level without alpha, found
    // before the picture while the world loads.
    out.Add(folder + "/world.txd", EncodeDictionary({{"road", road}}));
    // The sky model's texture: horizon haze (row 0, v = 0 at the box's foot)
    // up to a deep blue.
    Canvas sky(16, 64);
    for (int j = 0; j < 64; ++j) {
        // Dividing by 63, not 64, makes the last row reach exactly 1 and so the full end colour.
        // Row 21 gives t = 1/3 and a red of 153.
        const float t = static_cast<float>(j) / 63.0f;
        auto mix = [t](int a, int b) {
            return static_cast<uint8_t>(float(a) + (float(b - a) * t));
        };
        for (int i = 0; i < 16; ++i)
            sky.Set(i, j, {mix(200, 60), mix(218, 110), mix(236, 200), 255});
    }
    out.Add(dir + "skygrad.png", EncodePng(sky));
    out.Add(dir + "tarmak.bmp", EncodeBmp(Speckled({128, 126, 120, 255}, 0.12f, seed + 2)));
    Canvas path = Speckled({196, 180, 150, 255}, 0.08f, seed + 3);
    // Joints lie at 0, 16, 32 and 48 only; one at 63 as well would double the line where tiles
    // meet.
    for (int k = 0; k < 64; k += 16) {
        path.FillRect(k, 0, 1, 64, {150, 136, 110, 255});
        path.FillRect(0, k, 64, 1, {150, 136, 110, 255});
    }
    out.Add(dir + "fl_path.bmp", EncodeBmp(path));
}

void WriteAdvertCache(OutputSet& out, const Typeface& face) {
    // The list, the dictionary entry and the PNG's file name all take this one name, so they stay
    // in step.
    const std::string board = "advboard";
    Canvas c(128, 64, {30, 60, 140, 255});
    c.FillRoundRect(4, 4, 120, 56, 8, {255, 200, 60, 255});
    face.DrawCentred(c, "SALE", 26, 64, 42, {30, 60, 140, 255}, false);
    out.AddFolder("massive");
    out.AddText("massive/adverts.xml",
                "# Adverts cached for offline play\n<ADVERTS>\n<ADVERT_1>\n<MASSIVE_ID>\n1\n"
                "</MASSIVE_ID>\n<MASSIVE_NAME>\nPlazmor sale\n</MASSIVE_NAME>\n<TEXTURE_NAME>\n" +
                    board + "\n</TEXTURE_NAME>\n</ADVERT_1>\n</ADVERTS>\n");
    out.Add("massive/adverts.rws", EncodeDictionary({{board, c}}));
    out.Add("massive/offline/" + board + ".png", EncodePng(c));
}

} // namespace mkdata
