// Moving pictures between images and rasters through the device.
#pragma once

#include <cstdint>

#include "engine/src/image.h"
#include "engine/src/raster.h"

Image* ImageSetFromRaster(Image* image, Raster* raster);
Raster* RasterSetFromImage(Raster* raster, Image* image);
Image* ImageFindRasterFormat(Image* image, int32_t createFlags, int32_t* outWidth,
                             int32_t* outHeight, int32_t* outDepth, int32_t* outCreateFlags);
// A normal raster holding the image's pixels (resampled to a size the
// device takes); null on failure. The image stays the caller's.
Raster* RasterCreateFromImage(const Image* image);
Raster* RasterCreateFromImageFile(const char* fileName);
