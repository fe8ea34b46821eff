// Texture dictionary chunks as in .txd files, with the Direct3D 8 native
// texture bodies, read by both dictionary readers and destroyed.
#include <cstdint>

#include "engine/src/bintex.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/src/texread.h"
#include "engine/src/textur.h"
#include "tests/fuzz/fuzz_engine.h"

// Reads the input as a texture dictionary with each of the two readers, destroying the result and
// checking for live objects after each. The seeds are built by the engine itself: Made paints an
// image and turns it into a texture, and Dictionary collects such textures and writes them as one
// chunk. The engine is started in the initializer, which has to run before either entry point.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ReadChunk is given the whole input on each pass, so the second reader does not depend on
    // where the first one stopped.
    for (bool sized : {true, false}) {
        TexDictionary* d =
            ReadChunk(data, size, CHUNK_TEX_DICTIONARY, [&](Stream* s, uint32_t length) {
                return sized ? TexDictionaryStreamReadSized(s, length) : TexDictionaryStreamRead(s);
            });
        if (d) TexDictionaryDestroy(d);
        FuzzClearErrors();
        // Comes after the destroy, and inside the loop so that a leftover object can be tied to
        // the reader that left it.
        FuzzCheckNothingLive();
    }
    return 0;
}

namespace {

// A w x h texture of raster format `flags`, filled from a pattern (an
// indexed one for palettised formats).
Texture* Made(int32_t w, int32_t h, int32_t flags, const char* name) {
    // Formats without a palette, such as 565, also start from a 32-bit image; the raster call
    // below does the conversion.
    const int32_t depth = (flags & RASTER_FORMAT_PAL4) ? 4 : (flags & RASTER_FORMAT_PAL8) ? 8 : 32;
    Image* image = ImageCreate(w, h, depth);
    ImageAllocatePixels(image);
    if (depth < 32) {
        // Fills 16 entries at depth 4 and 256 at depth 8, four bytes each. The casts wrap: entry
        // 40 gets 280 - 256 = 24 in its first byte.
        for (int32_t i = 0; i < (1 << depth); ++i) {
            uint8_t* e = image->palette + 4 * i;
            e[0] = uint8_t(i * 7), e[1] = uint8_t(255 - i), e[2] = uint8_t(i * 3), e[3] = 255;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Rows are found by stride, not width. An index takes a whole byte, even at depth 4.
            uint8_t* p = image->pixels + y * image->stride + (depth == 32 ? 4 * x : x);
            if (depth < 32) {
                // The remainder keeps the index inside the palette: x = 3, y = 2 gives 21, stored
                // as 5 at depth 4 and as 21 at depth 8.
                p[0] = uint8_t((x * 5 + y * 3) % (1 << depth));
            } else {
                p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = uint8_t((x ^ y) * 8),
                p[3] = uint8_t(x * y * 7);
            }
        }
    }
    Raster* r = RasterCreate(w, h, 0, RASTER_TYPE_TEXTURE | flags);
    const bool ok = r && ((flags & RASTER_FORMAT_MIPMAP) ? RasterGenerateMipmapsDefault(r, image)
                                                         : RasterSetFromImage(r, image)) != nullptr;
    ImageDestroy(image);
    Texture* t = ok ? TextureCreate(r) : nullptr;
    // Without a texture to hold it, the raster has to be destroyed here.
    if (!t) {
        if (r) RasterDestroy(r);
        return nullptr;
    }
    TextureSetName(t, name);
    TextureSetMaskName(t, "mask");
    return t;
}

struct Entry {
    int32_t w, h, flags;
    const char* name;
};

// An entry whose texture could not be made is left out, and the rest are still written.
std::vector<uint8_t> Dictionary(std::initializer_list<Entry> entries) {
    TexDictionary* d = TexDictionaryCreate();
    for (const Entry& e : entries) {
        if (Texture* t = Made(e.w, e.h, e.flags, e.name)) TexDictionaryAddTexture(d, t);
    }
    auto bytes = FuzzWritten([&](Stream* s) { return TexDictionaryStreamWrite(d, s) != nullptr; });
    TexDictionaryDestroy(d);
    return bytes;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzEmitSeed(emit, "plain_and_palettes.bin",
                 Dictionary({{8, 4, RASTER_FORMAT_565, "plain"},
                             {8, 8, RASTER_FORMAT_PAL8 | RASTER_FORMAT_888, "pal8"},
                             {4, 4, RASTER_FORMAT_PAL4 | RASTER_FORMAT_8888, "pal4"},
                             {4, 2, RASTER_FORMAT_1555, "cutout"}}));
    FuzzEmitSeed(emit, "mipmapped.bin",
                 Dictionary({{8, 8, RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP, "mipped"},
                             {4, 8, RASTER_FORMAT_4444 | RASTER_FORMAT_MIPMAP, "tall"}}));
}
