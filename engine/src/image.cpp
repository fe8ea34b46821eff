/*
 * Image records come from a free list, while pixels are allocated separately as one block holding
 * the rows and then the palette. The module's state lives in a slice of the engine instance:
 * ImageModuleOpen must fill it before the functions that go through Globals can work, and
 * ImageModuleClose empties it. Reading a file picks a format by the name's extension, builds
 * candidate names from the search path in one shared scratch buffer, and hands them to a callback
 * that opens the first usable one. Copying, masking and gamma correction work in place on pixels
 * or, for palettised images, on palette entries where that is enough.
 */
#include "engine/src/image.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/fsys.h"

namespace {
constexpr uint32_t kImagesPerBlock = 128;
constexpr uint32_t kFormatsPerBlock = 128;
constexpr int32_t kInitialBufferSize = 256;
// Pixel blocks larger than this are refused as out of memory.
constexpr int64_t kMaxPixelBlock = 0x7FFFFFFF;

// Plugins enlarge the size kept here. ImageModuleOpen reads it once to set the element size of the
// image free list, so image plugins have to be registered before the module opens.
PluginRegistry s_imageRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Image)));
FreeList s_imageListRecord;
FreeList s_formatListRecord;
int32_t s_imageOffset = -1;
// While this is zero Globals answers null, which turns the functions that depend on it into
// failures instead of letting them touch an unset slice.
int32_t s_imageOpenCount = 0;

ImageModuleGlobals* Globals() {
    if (s_imageOpenCount == 0 || s_imageOffset < 0 || !g_engine) return nullptr;
    return reinterpret_cast<ImageModuleGlobals*>(reinterpret_cast<char*>(g_engine) + s_imageOffset);
}

// Depth 4 gives 16 entries and depth 8 gives 256; other depths have no palette and give 0.
int32_t PaletteEntries(int32_t depth) { return (depth == 4 || depth == 8) ? (1 << depth) : 0; }

// Rounds the depth up to whole bytes per pixel, then the row up to a multiple of four bytes. Width
// 5 at depth 4 or 8 needs 5 bytes and gets a stride of 8; at depth 32 it needs 20 and stays at 20.
int64_t StrideFor(int32_t width, int32_t depth) {
    return ((static_cast<int64_t>(depth) + 7) / 8 * width + 3) & ~int64_t{3};
}

// Allocates a pixel block for the size and depth: rows, then the palette.
uint8_t* AllocateBlock(int32_t width, int32_t height, int32_t depth, int32_t* strideOut,
                       uint8_t** paletteOut) {
    if (width < 0 || height < 0 || depth <= 0) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int64_t stride = StrideFor(width, depth);
    const int64_t rows = stride * height;
    // A palette entry is four bytes. A 5 by 3 image at depth 8 has a stride of 8, so 24 bytes of
    // rows and 1024 of palette make a total of 1048.
    const int64_t total = rows + 4 * static_cast<int64_t>(PaletteEntries(depth));
    // Passing this check also means that the stride fits the 32-bit field it is stored in.
    if (stride > kMaxPixelBlock || total > kMaxPixelBlock) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // An empty picture still asks for one byte, so that a null block can only mean failure.
    auto* block = static_cast<uint8_t*>(EngineMalloc(total > 0 ? static_cast<size_t>(total) : 1));
    if (!block) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *strideOut = static_cast<int32_t>(stride);
    *paletteOut = PaletteEntries(depth) ? block + rows : nullptr;
    return block;
}

// The coordinates are not checked, so callers keep them within the image. The offset is worked out
// in pointer width because row times stride can exceed 32 bits.
const uint8_t* PixelAt(const Image* image, int32_t x, int32_t y, int32_t bytes) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride +
           static_cast<ptrdiff_t>(x) * bytes;
}

// The colour of pixel (x, y) of a 4-, 8- or 32-bit image as four bytes.
const uint8_t* ColourAt(const Image* image, int32_t x, int32_t y) {
    if (image->depth == 32) return PixelAt(image, x, y, 4);
    // The pixel byte is an index into four-byte entries: index 7 reads the colour at palette + 28.
    // The image must have a palette, with an entry for that index.
    return image->palette + 4 * *PixelAt(image, x, y, 1);
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// The extension of a file name: after the last ':', '/' and '\', from the last '.'.
const char* FindExtension(const char* name) {
    StringFunctions& s = g_engine->strings;
    const char* part = name;
    // Each separator is looked for only in what the previous ones left, so the part ends up after
    // the rightmost of them. A dot in a directory is thus ignored: "art.old/wall" has no
    // extension, while "c:art/wall.png" gives ".png".
    for (int c : {':', '/', '\\'}) {
        if (const char* p = s.strFindLastChar(part, c)) part = p + 1;
    }
    return s.strFindLastChar(part, '.');
}

struct ReadSearch {
    const ImageFileFormat* format;
    Image* image;
};

// Returns true to go on searching. A file that exists but cannot be read does not end the search,
// so a good file of the same name in a later directory is still found.
bool TryRead(const char* candidate, void* data) {
    auto* search = static_cast<ReadSearch*>(data);
    if (!g_engine->fileSystem.fsExists(candidate)) return true;
    search->image = search->format->read(candidate);
    return search->image == nullptr;
}

struct ExtensionSearch {
    const char* found;
};

// Tries the lower-case and then the upper-case extension of each registered format behind the
// candidate, the most recently registered format first, and stops at the first file that exists.
bool TryExtensions(const char* candidate, void* data) {
    auto* search = static_cast<ExtensionSearch*>(data);
    ImageModuleGlobals* g = Globals();
    // The candidate sits in the scratch buffer, which has room for an extension.
    char* buffer = const_cast<char*>(candidate);
    const size_t length = g_engine->strings.strLength(buffer);
    for (ImageFileFormat* f = g->formats; f; f = f->next) {
        for (const char* ext : {f->lowerExtension, f->upperExtension}) {
            // Written over the candidate's terminator, so the previous extension is replaced and
            // not added to. ImageFindFileExtension reserves IMAGE_EXTENSION_SIZE bytes for this.
            g_engine->strings.strCopy(buffer + length, ext);
            if (g_engine->fileSystem.fsExists(buffer)) {
                // Points into the format record and not into the scratch buffer, so it stays valid
                // until the module closes and gives the record back.
                search->found = ext;
                buffer[length] = '\0';
                return false;
            }
        }
    }
    buffer[length] = '\0';
    return true;
}
} // namespace

// Makes a record without pixels: both pointers are null and no flag is set until
// ImageAllocatePixels is called or the caller supplies its own pixels.
Image* ImageCreate(int32_t width, int32_t height, int32_t depth) {
    ImageModuleGlobals* g = Globals();
    if (!g) return nullptr;
    auto* image = static_cast<Image*>(EngineFreeListAlloc(g->imageList));
    if (!image) return nullptr;
    *image = Image{};
    image->width = width;
    image->height = height;
    image->depth = depth;
    // The assignment above clears only the Image itself; what plugins keep behind it in the same
    // element is set up here.
    if (!PluginRegistryInitObject(&s_imageRegistry, image)) {
        EngineFreeListFree(g->imageList, image);
        return nullptr;
    }
    return image;
}

// Overwrites the pixel and palette pointers without freeing them, so an image that already owns a
// block must go through ImageFreePixels first. On failure the image is left as it was.
Image* ImageAllocatePixels(Image* image) {
    int32_t stride = 0;
    uint8_t* palette = nullptr;
    uint8_t* block = AllocateBlock(image->width, image->height, image->depth, &stride, &palette);
    if (!block) return nullptr;
    image->stride = stride;
    image->pixels = block;
    image->palette = palette;
    image->flags |= IMAGE_OWNS_PIXELS;
    return image;
}

// Pixels that the image does not own are only let go. The palette pointer goes too, since in an
// owned block it points just behind the rows.
Image* ImageFreePixels(Image* image) {
    if (image->flags & IMAGE_OWNS_PIXELS) EngineFree(image->pixels);
    image->pixels = nullptr;
    image->palette = nullptr;
    image->flags &= ~IMAGE_OWNS_PIXELS;
    return image;
}

int32_t ImageDestroy(Image* image) {
    if (image->flags & IMAGE_OWNS_PIXELS) EngineFree(image->pixels);
    PluginRegistryDeInitObject(&s_imageRegistry, image);
    // After the module has closed there is no list left to take the record back, so this step is
    // passed over.
    if (ImageModuleGlobals* g = Globals()) EngineFreeListFree(g->imageList, image);
    return 1;
}

// Crops or extends without scaling: the old picture stays at the top left, and pixels beyond it
// are not written. An image that owns no block only has its size fields changed. If the allocation
// fails the image keeps its old size and contents.
Image* ImageResize(Image* image, int32_t width, int32_t height) {
    if (image->flags & IMAGE_OWNS_PIXELS) {
        int32_t stride = 0;
        uint8_t* palette = nullptr;
        uint8_t* block = AllocateBlock(width, height, image->depth, &stride, &palette);
        if (!block) return nullptr;
        if (palette && image->palette) {
            std::memcpy(palette, image->palette,
                        4 * static_cast<size_t>(PaletteEntries(image->depth)));
        }
        const int32_t bytes = (image->depth + 7) / 8;
        const int32_t rows = Min(height, image->height);
        // The strides of the two blocks may differ, so rows are copied singly and only over the
        // common width. Going from 5 by 3 to 3 by 4 at depth 32 copies 3 rows of 12 bytes.
        const size_t rowBytes = static_cast<size_t>(Min(width, image->width)) * bytes;
        for (int32_t y = 0; y < rows && image->pixels; ++y) {
            std::memcpy(block + static_cast<ptrdiff_t>(y) * stride,
                        image->pixels + static_cast<ptrdiff_t>(y) * image->stride, rowBytes);
        }
        // The old palette may lie in this block, so it has to be copied before the block is freed.
        EngineFree(image->pixels);
        image->pixels = block;
        image->palette = palette;
        image->stride = stride;
    }
    image->width = width;
    image->height = height;
    return image;
}

// Expects both images to have pixels and the same depth, as the row length is taken from the
// destination's depth alone. Palette entries are copied, not shared, so the images can be freed
// independently.
int32_t ImageCopyPixels(Image* dest, const Image* source) {
    if (dest->palette && source->palette && dest->depth <= 8) {
        std::memcpy(dest->palette, source->palette, 4 * (size_t{1} << dest->depth));
    }
    // Loops are bounded by both images so that a smaller source is never overrun.
    const int32_t rows = Min(dest->height, source->height);
    const size_t rowBytes =
        static_cast<size_t>(Min(dest->width, source->width)) * ((dest->depth + 7) / 8);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dest->pixels + static_cast<ptrdiff_t>(y) * dest->stride,
                    source->pixels + static_cast<ptrdiff_t>(y) * source->stride, rowBytes);
    }
    return 1;
}

int32_t ImageConvertPixels(Image* dest, const Image* source) {
    const int32_t from = source->depth;
    const int32_t to = dest->depth;
    const int32_t rows = Min(dest->height, source->height);
    const int32_t columns = Min(dest->width, source->width);
    // Equal depths need no conversion and nothing is copied here; ImageCopy sends that case to
    // ImageCopyPixels instead.
    if ((from == 4 && to == 4) || (from == 8 && to == 8) || (from == 32 && to == 32)) return 1;
    if (from == 4 && to == 8) {
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(dest->pixels + static_cast<ptrdiff_t>(y) * dest->stride,
                        PixelAt(source, 0, y, 1), static_cast<size_t>(columns));
        }
        return 1;
    }
    // Looks up the palette colour of each pixel and stores it whole, so alpha held in the palette
    // becomes alpha per pixel. ImageApplyMask relies on this when it widens an image.
    if ((from == 4 || from == 8) && to == 32) {
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                std::memcpy(const_cast<uint8_t*>(PixelAt(dest, x, y, 4)), ColourAt(source, x, y),
                            4);
            }
        }
        return 1;
    }
    ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED);
    return 0;
}

// The destination must already have its pixels; it keeps its own size and depth.
Image* ImageCopy(Image* dest, const Image* source) {
    if (dest->depth == source->depth) {
        ImageCopyPixels(dest, source);
    } else if (!ImageConvertPixels(dest, source)) {
        return nullptr;
    }
    // Only the gamma bit follows the pixels. Ownership describes the destination's own block, so
    // taking over the source's bit could leak that block or free one that is not its own.
    dest->flags = (dest->flags & ~IMAGE_GAMMA_CORRECTED) | (source->flags & IMAGE_GAMMA_CORRECTED);
    return dest;
}

// Sets alpha to the largest of red, green and blue: (10, 200, 30) gets alpha 200. A palettised
// mask needs only its palette changed, since its pixels share those entries. Images of other
// depths come back unchanged.
Image* ImageMakeMask(Image* image) {
    auto brightest = [](uint8_t* c) {
        uint8_t m = c[0] > c[1] ? c[0] : c[1];
        c[3] = m > c[2] ? m : c[2];
    };
    if (image->depth == 32) {
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x) {
                brightest(const_cast<uint8_t*>(PixelAt(image, x, y, 4)));
            }
        }
    } else if ((image->depth == 4 || image->depth == 8) && image->palette) {
        for (int32_t i = 0; i < (1 << image->depth); ++i) brightest(image->palette + 4 * i);
    }
    return image;
}

// Replaces the image's alpha with the mask's. A palettised image becomes a 32-bit one first,
// because pixels sharing a palette entry may need different alpha.
Image* ImageApplyMask(Image* image, const Image* mask) {
    if (image->width != mask->width || image->height != mask->height) {
        ErrorPost(ERR_ID_CORE, ERR_SIZE_MISMATCH);
        return nullptr;
    }
    if (image->depth == 4 || image->depth == 8) {
        Image* copy = ImageCreate(image->width, image->height, image->depth);
        if (!copy) return nullptr;
        if (!ImageAllocatePixels(copy)) {
            ImageDestroy(copy);
            return nullptr;
        }
        ImageCopyPixels(copy, image);
        int32_t stride = 0;
        uint8_t* palette = nullptr;
        // Both allocations are made before the image is touched, so running out of memory leaves
        // it intact.
        uint8_t* block = AllocateBlock(image->width, image->height, 32, &stride, &palette);
        if (!block) {
            ImageDestroy(copy);
            return nullptr;
        }
        // The old pixels and palette are gone after this, so the conversion below reads them from
        // the copy.
        ImageFreePixels(image);
        image->depth = 32;
        image->pixels = block;
        image->stride = stride;
        image->flags |= IMAGE_OWNS_PIXELS;
        ImageConvertPixels(image, copy);
        ImageDestroy(copy);
    } else if (image->depth != 32) {
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED);
        return nullptr;
    }
    if (mask->depth != 4 && mask->depth != 8 && mask->depth != 32) return image;
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const_cast<uint8_t*>(PixelAt(image, x, y, 4))[3] = ColourAt(mask, x, y)[3];
        }
    }
    return image;
}

// Sends red, green and blue through the current table and leaves alpha alone. For a palettised
// image it is enough to correct the palette. The flag records the correction but does not prevent
// another, so a second call applies the table again.
Image* ImageGammaCorrect(Image* image) {
    ImageModuleGlobals* g = Globals();
    if (!g) return nullptr;
    const uint8_t* table = g->gammaTable;
    auto correct = [table](uint8_t* c) {
        c[0] = table[c[0]];
        c[1] = table[c[1]];
        c[2] = table[c[2]];
    };
    if (image->depth == 4 || image->depth == 8) {
        if (!image->palette) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
            return nullptr;
        }
        for (int32_t i = 0; i < (1 << image->depth); ++i) correct(image->palette + 4 * i);
    } else if (image->depth == 32) {
        if (!image->pixels) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
            return nullptr;
        }
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x) {
                correct(const_cast<uint8_t*>(PixelAt(image, x, y, 4)));
            }
        }
    } else {
        ErrorPost(ERR_ID_CORE, ERR_BAD_IMAGE);
        return nullptr;
    }
    image->flags |= IMAGE_GAMMA_CORRECTED;
    return image;
}

// Refills the table with 255 * (i / 255) ^ (1 / gamma), rounded to the nearest integer. With gamma
// 2, entry 64 works out at 127.75 and is stored as 128; with gamma 1 each entry equals its index.
// Images corrected earlier are not changed.
int32_t ImageSetGamma(float gamma) {
    ImageModuleGlobals* g = Globals();
    if (!g) return 0;
    const float inverse = 1.0f / gamma;
    g->gammaTable[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        const float x = static_cast<float>(i) * (1.0f / 255.0f);
        const double v =
            std::pow(static_cast<double>(x), static_cast<double>(inverse)) * 255.0 + 0.5;
        // Adding the half for rounding takes the top entry to about 255.5, hence the limit.
        g->gammaTable[i] = static_cast<uint8_t>(v >= 255.0 ? 255 : static_cast<int32_t>(v));
    }
    return 1;
}

const uint8_t* ImageGetGammaTable() {
    ImageModuleGlobals* g = Globals();
    return g ? g->gammaTable : nullptr;
}

// Stores a copy of the list and returns the caller's own pointer. The buffer grows when needed and
// never shrinks; if it cannot grow, the old path stays in force.
const char* ImageSetPath(const char* path) {
    ImageModuleGlobals* g = Globals();
    if (!g || !path) return nullptr;
    const int32_t needed = static_cast<int32_t>(g_engine->strings.strLength(path)) + 1;
    if (needed > g->pathSize) {
        auto* grown = static_cast<char*>(EngineRealloc(g->path, static_cast<size_t>(needed)));
        if (!grown) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        g->path = grown;
        g->pathSize = needed;
    }
    g_engine->strings.strCopy(g->path, path);
    return path;
}

const char* ImageGetPath() {
    ImageModuleGlobals* g = Globals();
    return g ? g->path : nullptr;
}

// There is one buffer for the whole module. A later request may move it, and each path search
// overwrites it, so neither the pointer nor the contents should be kept across such calls.
char* ImageGetScratchBuffer(int32_t size) {
    ImageModuleGlobals* g = Globals();
    if (!g) return nullptr;
    if (size > g->scratchSize || !g->scratch) {
        const size_t bytes = static_cast<size_t>(size > 0 ? size : 1);
        auto* grown =
            static_cast<char*>(g->scratch ? EngineRealloc(g->scratch, bytes) : EngineMalloc(bytes));
        if (!grown) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        g->scratch = grown;
        g->scratchSize = static_cast<int32_t>(bytes);
    }
    return g->scratch;
}

// Calls back with each ';'-separated entry joined to the name until the callback returns false.
// The two are joined as they stand, so an entry needs its own trailing separator: path "a/;b/" and
// name "x.png" give "a/x.png", then "b/x.png". The returned name says only that the search ran,
// not that something was found; that has to come through data. The name must not lie in the
// scratch buffer.
const char* ImagePathSearch(const char* name, int32_t extraBytes, ImagePathCallback callback,
                            void* data) {
    ImageModuleGlobals* g = Globals();
    if (!g || !name) return nullptr;
    StringFunctions& s = g_engine->strings;
    const int32_t nameLength = static_cast<int32_t>(s.strLength(name));
    const char* path = g->path ? g->path : "";
    if (!FileNameIsAbsolute(name) && path[0] != '\0') {
        const char* entry = path;
        for (;;) {
            const char* end = s.strFindChar(entry, ';');
            const int32_t entryLength = static_cast<int32_t>(
                end ? end - entry : static_cast<ptrdiff_t>(s.strLength(entry)));
            // Asked for again with each entry, since a longer entry or the callback itself may
            // have moved the buffer. For "a/" and "x.png" with 5 extra bytes this is 2 + 5 + 5 + 1
            // = 13.
            char* buffer = ImageGetScratchBuffer(entryLength + nameLength + extraBytes + 1);
            if (!buffer) return nullptr;
            std::memcpy(buffer, entry, static_cast<size_t>(entryLength));
            std::memcpy(buffer + entryLength, name, static_cast<size_t>(nameLength) + 1);
            if (!callback(buffer, data)) break;
            // The path buffer does not move while searching: callbacks never set it.
            if (!end || end[1] == '\0') break;
            entry = end + 1;
        }
        return name;
    }
    // An absolute name, or a name used with no path set, is tried once as it stands.
    char* buffer = ImageGetScratchBuffer(nameLength + extraBytes + 1);
    if (!buffer) return nullptr;
    std::memcpy(buffer, name, static_cast<size_t>(nameLength) + 1);
    callback(buffer, data);
    return name;
}

// Takes the extension without its dot, whereas ImageFindFileFormat expects one. "PNG" is stored as
// ".png" and ".PNG".
int32_t ImageRegisterFileFormat(const char* extension, ImageReadFunction read,
                                ImageWriteFunction write) {
    ImageModuleGlobals* g = Globals();
    if (!g || !extension) return 0;
    char key[IMAGE_EXTENSION_SIZE] = {};
    key[0] = '.';
    // The dot and the terminator take two of the 20 bytes, so at most 18 characters of the
    // extension are kept.
    g_engine->strings.strNCopy(key + 1, extension, IMAGE_EXTENSION_SIZE - 2);
    key[IMAGE_EXTENSION_SIZE - 1] = '\0';
    g_engine->strings.strToLower(key);

    ImageFileFormat* format = g->formats;
    while (format && g_engine->strings.strCompare(format->lowerExtension, key) != 0) {
        format = format->next;
    }
    if (!format) {
        format = static_cast<ImageFileFormat*>(EngineFreeListAlloc(g->formatList));
        if (!format) return 0;
        *format = ImageFileFormat{};
        std::memcpy(format->lowerExtension, key, sizeof key);
        std::memcpy(format->upperExtension, key, sizeof key);
        g_engine->strings.strToUpper(format->upperExtension);
        format->next = g->formats;
        g->formats = format;
    }
    // A null function leaves the registered one in place, so a reader and a writer for the same
    // extension can be registered by separate calls.
    if (read) format->read = read;
    if (write) format->write = write;
    return 1;
}

const ImageFileFormat* ImageFindFileFormat(const char* dottedExtension) {
    ImageModuleGlobals* g = Globals();
    if (!g || !dottedExtension) return nullptr;
    for (ImageFileFormat* f = g->formats; f; f = f->next) {
        if (g_engine->strings.strCompare(f->lowerExtension, dottedExtension) == 0 ||
            g_engine->strings.strCompare(f->upperExtension, dottedExtension) == 0) {
            return f;
        }
    }
    return nullptr;
}

// The format is chosen from the extension before any file is looked for, and null covers an
// unknown extension, a format without a reader and a file not found or not readable. The caller
// owns the returned image.
Image* ImageRead(const char* fileName) {
    if (!Globals() || !fileName) return nullptr;
    const char* extension = FindExtension(fileName);
    if (!extension) return nullptr;
    const ImageFileFormat* format = ImageFindFileFormat(extension);
    if (!format || !format->read) return nullptr;
    ReadSearch search{format, nullptr};
    if (!ImagePathSearch(fileName, 5, TryRead, &search)) return nullptr;
    return search.image;
}

const char* ImageFindFileExtension(const char* baseName) {
    if (!Globals()) return nullptr;
    ExtensionSearch search{nullptr};
    if (!ImagePathSearch(baseName, IMAGE_EXTENSION_SIZE, TryExtensions, &search)) return nullptr;
    return search.found;
}

Image* ImageReadMasked(const char* name, const char* maskName) {
    Image* image = ImageRead(name);
    if (!image) return nullptr;
    if (!maskName || maskName[0] == '\0') return image;
    Image* mask = ImageRead(maskName);
    if (!mask) {
        ImageDestroy(image);
        return nullptr;
    }
    // ImageApplyMask reads the mask's alpha, which ImageMakeMask has to derive from its colours
    // first.
    if (!ImageMakeMask(mask) || !ImageApplyMask(image, mask)) {
        ImageDestroy(mask);
        ImageDestroy(image);
        return nullptr;
    }
    ImageDestroy(mask);
    return image;
}

int32_t ImageRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_imageRegistry, size, id, constructor, destructor, copy);
}

int32_t ImageGetPluginOffset(uint32_t id) { return PluginRegistryGetOffset(&s_imageRegistry, id); }

PluginRegistry* ImageGetRegistry() { return &s_imageRegistry; }

void* ImageModuleOpen(void* instance, int32_t offset, int32_t) {
    s_imageOffset = offset;
    auto* g = reinterpret_cast<ImageModuleGlobals*>(static_cast<char*>(instance) + offset);
    *g = ImageModuleGlobals{};
    g->imageList = FreeListCreate(static_cast<uint32_t>(s_imageRegistry.size), kImagesPerBlock, 4,
                                  1, &s_imageListRecord);
    g->formatList =
        FreeListCreate(sizeof(ImageFileFormat), kFormatsPerBlock, 4, 1, &s_formatListRecord);
    g->path = static_cast<char*>(EngineMalloc(kInitialBufferSize));
    g->scratch = static_cast<char*>(EngineMalloc(kInitialBufferSize));
    // The four allocations are checked together, so whichever of them succeeded is given back here
    // and the slice is left cleared.
    if (!g->imageList || !g->formatList || !g->path || !g->scratch) {
        if (g->imageList) FreeListDestroy(g->imageList);
        if (g->formatList) FreeListDestroy(g->formatList);
        EngineFree(g->path);
        EngineFree(g->scratch);
        *g = ImageModuleGlobals{};
        return nullptr;
    }
    g->pathSize = kInitialBufferSize;
    g->path[0] = '\0';
    g->scratchSize = kInitialBufferSize;
    // Must come before ImageSetGamma, which would otherwise get null from Globals and leave the
    // table all zero.
    ++s_imageOpenCount;
    ImageSetGamma(1.0f);
    return instance;
}

void* ImageModuleClose(void* instance, int32_t offset, int32_t) {
    s_imageOffset = offset;
    auto* g = reinterpret_cast<ImageModuleGlobals*>(static_cast<char*>(instance) + offset);
    EngineFree(g->scratch);
    EngineFree(g->path);
    g->scratch = nullptr;
    g->path = nullptr;
    g->scratchSize = 0;
    g->pathSize = 0;
    // The records are returned while their free list still exists; the list itself is destroyed
    // only afterwards.
    while (ImageFileFormat* f = g->formats) {
        g->formats = f->next;
        EngineFreeListFree(g->formatList, f);
    }
    if (g->formatList) FreeListDestroy(g->formatList);
    if (g->imageList) FreeListDestroy(g->imageList);
    g->formatList = nullptr;
    g->imageList = nullptr;
    if (s_imageOpenCount > 0) --s_imageOpenCount;
    return instance;
}
