/*
 * Turns a pixel into a line by using its fractions of the raster's width and height to interpolate
 * across the near and far quads of frustum corners.
 */
#include "engine/tool/pick/pick.h"

#include "engine/src/camera.h"
#include "engine/src/raster.h"

namespace {
Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {
    return Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// A point of the quad c[0..3] (top-left, top-right, bottom-right, bottom-left).
Vector3 QuadPoint(const Vector3* c, float u, float v) {
    const Vector3 top = Lerp(c[0], c[1], u);
    const Vector3 bottom = Lerp(c[3], c[2], u);
    return Lerp(top, bottom, v);
}
} // namespace

void CameraGetPixelLine(const Camera* camera, Line* line, const Vector2* pixel) {
    const Raster* raster = camera->colourRaster;
    float u = 0.0f, v = 0.0f;
    if (raster && raster->width > 0 && raster->height > 0) {
        // Pixel x 320 on a 640-wide raster gives u 0.5. No half pixel is added, so whole numbers
        // land on pixel corners.
        u = pixel->x / static_cast<float>(raster->width);
        v = pixel->y / static_cast<float>(raster->height);
    }
    line->start = QuadPoint(camera->frustumCorners, u, v);
    line->end = QuadPoint(camera->frustumCorners + 4, u, v);
}
