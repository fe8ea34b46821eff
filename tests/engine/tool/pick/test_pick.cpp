/*
 * Checks how CameraGetPixelLine turns a raster position into a line between the near and far ends
 * of the view. The fixture builds a turned, shifted camera with a 640 by 480 raster, and the tests
 * compare the line's ends with the camera's own frustumCorners. Entries 0 to 3 are the near
 * corners, and adding 4 gives the matching far corner.
 */
#include <gtest/gtest.h>

#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "engine/tool/pick/pick.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

class PixelLine : public StartedEngine {
protected:
    void SetUp() override {
        StartedEngine::SetUp();
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        frame = FrameCreate();
        CameraSetFrame(camera, frame);
        // A moved, turned camera, so no corner is trivially symmetric.
        const Vector3 axis{0, 1, 0}, t{1, 2, 3};
        FrameRotate(frame, &axis, 30.0f, COMBINE_REPLACE);
        FrameTranslate(frame, &t, COMBINE_POSTCONCAT);
        const Vector2 offset{0.2f, -0.1f};
        CameraSetViewOffset(camera, &offset);
        // Comes after the moves and the view offset, because the tests read frustumCorners with no
        // further sync.
        FrameSyncDirty();
        raster.width = 640;
        raster.height = 480;
        camera->colourRaster = &raster;
    }
    void TearDown() override {
        // The raster is a member of the fixture, so the camera lets go of it before being
        // destroyed.
        camera->colourRaster = nullptr;
        CameraDestroy(camera);
        FrameDestroy(frame);
        StartedEngine::TearDown();
    }
    static void ExpectNear(const Vector3& a, const Vector3& b) {
        EXPECT_NEAR(a.x, b.x, 1e-4f);
        EXPECT_NEAR(a.y, b.y, 1e-4f);
        EXPECT_NEAR(a.z, b.z, 1e-4f);
    }
    static Vector3 Mid(const Vector3& a, const Vector3& b) {
        return Vector3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    }
    Camera* camera = nullptr;
    Frame* frame = nullptr;
    Raster raster{};
};

TEST_F(PixelLine, RasterCornersRunFromNearToFarFrustumCorners) {
    struct Case {
        Vector2 pixel;
        int corner;
    };
    // Positions are measured along the raster's edges, so the right edge is 640, not the last
    // pixel's 639.
    const Case cases[] = {{{0, 0}, 0}, {{640, 0}, 1}, {{640, 480}, 2}, {{0, 480}, 3}};
    const Vector3* k = camera->frustumCorners;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        Line line{};
        CameraGetPixelLine(camera, &line, &c.pixel);
        ExpectNear(line.start, k[c.corner]);
        ExpectNear(line.end, k[c.corner + 4]);
    }
}

TEST_F(PixelLine, InnerAndOuterPixelsInterpolateLinearly) {
    const Vector3* k = camera->frustumCorners;
    Line line{};
    const Vector2 centre{320, 240};
    CameraGetPixelLine(camera, &line, &centre);
    ExpectNear(line.start, Mid(k[0], k[2]));
    ExpectNear(line.end, Mid(k[4], k[6]));

    // Half a raster to the left of the left edge, at the top.
    const Vector2 outside{-320, 0};
    // -320 / 640 is half a width to the left, so the near point is k[0] less half the top edge:
    // positions outside the raster are extrapolated, not clamped.
    CameraGetPixelLine(camera, &line, &outside);
    const Vector3 expect{k[0].x - (k[1].x - k[0].x) / 2, k[0].y - (k[1].y - k[0].y) / 2,
                         k[0].z - (k[1].z - k[0].z) / 2};
    ExpectNear(line.start, expect);
}

} // namespace
