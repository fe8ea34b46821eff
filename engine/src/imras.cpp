/*
 * Moves pictures between images and rasters. The conversions themselves are done by functions in
 * the engine's standard function table, reached through Slot. Making a raster from an image runs
 * in a fixed order: ask which format suits it, resample if the size differs, create the raster,
 * then fill it.
 */
#include "engine/src/imras.h"

#include "engine/src/engine.h"
#include "engine/src/resamp.h"

namespace {
// An empty slot counts as failure, so callers need no check of their own.
bool Slot(int32_t slot, void* target, void* object, int32_t number) {
    StandardFunction f = g_engine->standardFunctions.slots[slot];
    return f && f(target, object, number);
}
} // namespace

Image* ImageSetFromRaster(Image* image, Raster* raster) {
    if (!Slot(STDFN_IMAGE_FROM_RASTER, image, raster, 0)) return nullptr;
    // Carried along with the pixels so that the other side knows they are already corrected.
    if (raster->privateFlags & RASTER_PRIVATE_GAMMA_CORRECTED)
        image->flags |= IMAGE_GAMMA_CORRECTED;
    return image;
}

Raster* RasterSetFromImage(Raster* raster, Image* image) {
    if (!Slot(STDFN_RASTER_FROM_IMAGE, raster, image, 0)) return nullptr;
    if (image->flags & IMAGE_GAMMA_CORRECTED)
        raster->privateFlags |= RASTER_PRIVATE_GAMMA_CORRECTED;
    return raster;
}

Image* ImageFindRasterFormat(Image* image, int32_t createFlags, int32_t* outWidth,
                             int32_t* outHeight, int32_t* outDepth, int32_t* outCreateFlags) {
    // Only a temporary record for the answer; no raster is created. The outputs are written only
    // on success.
    Raster record{};
    if (!Slot(STDFN_IMAGE_FIND_RASTER_FORMAT, &record, image, createFlags)) return nullptr;
    *outWidth = record.width;
    *outHeight = record.height;
    *outDepth = record.depth;
    *outCreateFlags = (static_cast<int32_t>(record.format) << 8) | record.type;
    return image;
}

Raster* RasterCreateFromImage(const Image* source) {
    if (!source) return nullptr;
    Image* image = const_cast<Image*>(source);
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t flags = 0;
    if (!ImageFindRasterFormat(image, RASTER_TYPE_NORMAL, &width, &height, &depth, &flags))
        return nullptr;
    Image* resampled = nullptr;
    if (width != image->width || height != image->height) {
        resampled = ImageResample(image, width, height);
        if (!resampled) return nullptr;
        image = resampled;
    }
    Raster* raster = RasterCreate(width, height, depth, flags);
    // A raster whose pixels could not be written is of no use to the caller.
    if (raster && !RasterSetFromImage(raster, image)) {
        RasterDestroy(raster);
        raster = nullptr;
    }
    // Only the resampled copy is destroyed; the source stays with the caller.
    if (resampled) ImageDestroy(resampled);
    return raster;
}

Raster* RasterCreateFromImageFile(const char* fileName) {
    Image* image = ImageRead(fileName);
    if (!image) return nullptr;
    Raster* raster = RasterCreateFromImage(image);
    ImageDestroy(image);
    return raster;
}
