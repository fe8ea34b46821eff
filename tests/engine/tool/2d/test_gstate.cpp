/*
 * Checks the 2D toolkit's coordinate state: its matrix stack, the outline and pixel size of the
 * device, the layer depth and the camera that places it all. The expected numbers come from the
 * fixture's camera, whose view window of 1 by 0.75 makes the view 4/3 wide and 1 high in 2D units,
 * with 600 pixels to a unit. Tests that change the raster or the projection call GState2DSetCamera
 * again before they measure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/frame.h"
#include "engine/src/plcore/vector.h"
#include "tests/engine/tool/2d/toolkit_fixture.h"

namespace {

using GState2D = Toolkit2DTest;

// Camera-space point of a 2D point at the layer depth, through the 2D-to-camera matrix.
Vector3 ToCamera(float x, float y) {
    // Depth and matrix are both read at call time, so a call made after GState2DSetLayerDepth
    // gives the point on the new layer.
    const Vector3 p{x, y, GState2DGetLayerDepth()};
    Vector3 out;
    Vector3TransformPoints(&out, &p, 1, GState2DGetCameraTransform());
    return out;
}

TEST_F(GState2D, StackHoldsThirtyTwoLevels) {
    // The current matrix takes one of the thirty-two levels, which leaves room for 31 pushes. A
    // refused push leaves the depth at 31, and a pop at depth 0 is refused too.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(GState2DPushMatrix(), 1) << i;
    EXPECT_EQ(GState2DPushMatrix(), 0);
    EXPECT_EQ(GState2DGetStackDepth(), 31);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(GState2DPopMatrix(), 1) << i;
    EXPECT_EQ(GState2DPopMatrix(), 0);
    EXPECT_EQ(GState2DGetStackDepth(), 0);
}

TEST_F(GState2D, PushCopiesAndPopRestores) {
    GState2DTranslate(0.5f, 0.25f);
    ASSERT_EQ(GState2DPushMatrix(), 1);
    EXPECT_FLOAT_EQ(GState2DGetMatrix()->position.x, 0.5f);
    GState2DScale(2, 2);
    GState2DTranslate(1, 1); // in the scaled axes: (2, 2) more
    EXPECT_FLOAT_EQ(GState2DGetMatrix()->position.x, 2.5f);
    EXPECT_FLOAT_EQ(GState2DGetMatrix()->position.y, 2.25f);
    ASSERT_EQ(GState2DPopMatrix(), 1);
    EXPECT_FLOAT_EQ(GState2DGetMatrix()->position.x, 0.5f);
    // The scale of 2 must be undone as well as the position, so the right axis is back to length
    // 1.
    EXPECT_FLOAT_EQ(GState2DGetMatrix()->right.x, 1.0f);
}

TEST_F(GState2D, DevicePathCoversTheViewInUnitsOfTheShorterSide) {
    Path2D* path = Path2DCreate();
    ASSERT_EQ(GState2DGetDevicePath(path), 1);
    Rect2D box{};
    Path2DGetBBox(path, &box);
    EXPECT_NEAR(box.x, 0, 1e-5);
    EXPECT_NEAR(box.y, 0, 1e-5);
    EXPECT_NEAR(box.w, 4.0f / 3.0f, 1e-5);
    EXPECT_NEAR(box.h, 1, 1e-5);
    EXPECT_EQ(path->closed, 1);
    ASSERT_EQ(Path2DGetSegmentCount(path), 5);
    const Path2DSegment* s = Path2DGetSegments(path);
    // Lower right, upper right, upper left, lower left.
    EXPECT_NEAR(s[0].x, 4.0f / 3.0f, 1e-5);
    EXPECT_NEAR(s[0].y, 0, 1e-5);
    EXPECT_NEAR(s[1].y, 1, 1e-5);
    EXPECT_NEAR(s[2].x, 0, 1e-5);
    EXPECT_NEAR(s[3].y, 0, 1e-5);

    // In scaled and moved coordinates the device is smaller and shifted.
    GState2DTranslate(0.5f, 0);
    GState2DScale(2, 2);
    GState2DGetDevicePath(path);
    Path2DGetBBox(path, &box);
    EXPECT_NEAR(box.x, -0.25f, 1e-5);
    EXPECT_NEAR(box.w, 2.0f / 3.0f, 1e-5);
    EXPECT_NEAR(box.h, 0.5f, 1e-5);
    Path2DDestroy(path);
}

TEST_F(GState2D, PixelMappingFollowsTheRaster) {
    Vector2 xStep, yStep, origin;
    ASSERT_EQ(GState2DGetPixelMapping(&xStep, &yStep, &origin), 1);
    EXPECT_NEAR(xStep.x, 1.0f / 600, 1e-7);
    EXPECT_NEAR(xStep.y, 0, 1e-7);
    EXPECT_NEAR(yStep.x, 0, 1e-7);
    EXPECT_NEAR(yStep.y, 1.0f / 600, 1e-7);
    EXPECT_NEAR(origin.x, 0, 1e-6);
    EXPECT_NEAR(origin.y, 0, 1e-6);
    // Half a pixel, squared.
    EXPECT_NEAR(GState2DGetFlattenTolerance(), std::pow(0.5f / 600, 2), 1e-10);

    // Doubling the width alone halves the x step: the view is still 4/3 wide, and 4/3 / 1600 =
    // 1/1200, while the y step stays 1/600.
    raster.width = 1600;
    ASSERT_EQ(GState2DSetCamera(camera), 1);
    GState2DGetPixelMapping(&xStep, &yStep, &origin);
    EXPECT_NEAR(Vector2Length(&xStep), 1.0f / 1200, 1e-6);
    EXPECT_NEAR(Vector2Length(&yStep), 1.0f / 600, 1e-6);
}

TEST_F(GState2D, CoordinatesMapOntoTheView) {
    // The lower-left corner is the camera's right-hand lower corner (x points
    // left in camera space); one unit up reaches the top.
    Vector3 p = ToCamera(0, 0);
    EXPECT_NEAR(p.x, 1.0f, 1e-5);
    EXPECT_NEAR(p.y, -0.75f, 1e-5);
    EXPECT_NEAR(p.z, 1.0f, 1e-5);
    // The view is 1.5 camera units high at depth 1, so one 2D unit is 1.5 camera units: x = 1 -
    // 1.5 * 4/3 = -1 and y = -0.75 + 1.5 * 1 = 0.75.
    p = ToCamera(4.0f / 3.0f, 1);
    EXPECT_NEAR(p.x, -1.0f, 1e-5);
    EXPECT_NEAR(p.y, 0.75f, 1e-5);
}

TEST_F(GState2D, LayerDepthKeepsScreenPlaceForAPerspectiveCamera) {
    const Vector3 near = ToCamera(0.3f, 0.6f);
    // A depth of zero or less is refused and the old depth of 1 stays in force.
    EXPECT_EQ(GState2DSetLayerDepth(0), 0);
    EXPECT_EQ(GState2DSetLayerDepth(-1), 0);
    EXPECT_FLOAT_EQ(GState2DGetLayerDepth(), 1.0f);
    ASSERT_EQ(GState2DSetLayerDepth(4), 1);
    const Vector3 far = ToCamera(0.3f, 0.6f);
    EXPECT_NEAR(far.z, 4, 1e-5);
    // Dividing by z gives the place on screen. At depth 1 the point is (0.55, 0.15); at depth 4 it
    // must be (2.2, 0.6), which divides back to the same values.
    EXPECT_NEAR(far.x / far.z, near.x / near.z, 1e-5);
    EXPECT_NEAR(far.y / far.z, near.y / near.z, 1e-5);
    // The tolerance stays half a pixel.
    EXPECT_NEAR(GState2DGetFlattenTolerance(), std::pow(0.5f / 600, 2), 1e-10);

    // A parallel camera ignores the depth for the scale.
    CameraSetProjection(camera, PROJECTION_PARALLEL);
    GState2DSetCamera(camera);
    // The layer depth is still 4 here. A perspective camera would put this corner at x = 4, a
    // parallel one keeps it at 1.
    const Vector3 flat = ToCamera(0, 0);
    EXPECT_NEAR(flat.x, 1.0f, 1e-5);
}

TEST_F(GState2D, WorldTransformFollowsTheCameraFrame) {
    Frame* frame = FrameCreate();
    ASSERT_NE(frame, nullptr);
    CameraSetFrame(camera, frame);
    const Vector3 move{10, 20, 30};
    FrameTranslate(frame, &move, COMBINE_REPLACE);
    const Matrix* world = GState2DGetTransform();
    const Vector3 p{0, 0, 1};
    Vector3 out;
    Vector3TransformPoints(&out, &p, 1, world);
    EXPECT_NEAR(out.x, 11, 1e-4); // camera space (1, -0.75, 1) moved with the camera
    EXPECT_NEAR(out.y, 19.25f, 1e-4);
    EXPECT_NEAR(out.z, 31, 1e-4);
    // Recomputed on every call: the camera may have moved.
    FrameTranslate(frame, &move, COMBINE_POSTCONCAT);
    Vector3TransformPoints(&out, &p, 1, GState2DGetTransform());
    EXPECT_NEAR(out.x, 21, 1e-4);
    // The frame is detached before it is destroyed, because the camera lives on until the
    // fixture's TearDown.
    CameraSetFrame(camera, nullptr);
    FrameDestroy(frame);
}

// File-level state, since the hook is a plain function pointer: the last camera passed in and the
// number of calls. The test resets the count before use.
Camera* s_keptCalls = nullptr;
int s_hookCalls = 0;
Camera* CountingEndUpdate(Camera* c) {
    ++s_hookCalls;
    s_keptCalls = c;
    return c;
}

TEST_F(GState2D, EndUpdateHookIsInstalledOnce) {
    Camera* other = CameraCreate();
    ASSERT_NE(other, nullptr);
    Raster r{};
    r.width = 640;
    r.height = 480;
    other->colourRaster = &r;
    other->endUpdate = CountingEndUpdate;
    s_hookCalls = 0;
    // Setting the same camera twice must not save the toolkit's own hook as the one to call on to,
    // or ending an update would call itself without end. One call to CountingEndUpdate shows that
    // the first hook was kept and runs once.
    ASSERT_EQ(GState2DSetCamera(other), 1);
    ASSERT_EQ(GState2DSetCamera(other), 1);
    EXPECT_EQ(other->endUpdate, GState2DCameraEndUpdate);
    EXPECT_EQ(CameraEndUpdate(other), other);
    EXPECT_EQ(s_hookCalls, 1);
    EXPECT_EQ(s_keptCalls, other);

    // Refusals: no raster changes nothing; null clears the device.
    Camera* bare = CameraCreate();
    EXPECT_EQ(GState2DSetCamera(bare), 0);
    EXPECT_EQ(GState2DGetCamera(), other);
    EXPECT_EQ(GState2DSetCamera(nullptr), 0);
    EXPECT_EQ(GState2DGetCamera(), nullptr);
    CameraDestroy(bare);
    // The raster is a local variable of this test, so the camera lets go of it before being
    // destroyed. The toolkit already dropped this camera when null was set above.
    other->colourRaster = nullptr;
    CameraDestroy(other);
}

} // namespace
