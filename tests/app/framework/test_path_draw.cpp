// A path's debug line drawn on the offscreen Direct3D 8 device, read back
// and written as path_debug_draw.png beside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "app/framework/path.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/pipe/p2/im3d.h"
#include "tests/engine/driver/d3d8/frame_fixture.h"
#include "tests/support/png_write.h"

namespace {

constexpr uint32_t kBackground = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

class PathDrawing : public D3D8FrameTest {
protected:
    void SetUp() override {
        Im3DSetDriver(D3D8GetIm3DDriver());
        D3D8FrameTest::SetUp();
        // The spline tables, as the plugin's open makes them.
        ASSERT_NE(SplinePluginOpen(g_engine, 0, 0), nullptr);
    }
    void TearDown() override {
        SplinePluginClose(g_engine, 0, 0);
        D3D8FrameTest::TearDown();
        Im3DSetDriver(nullptr);
    }
    // The pixel at clip position (x, y), or red when any of its neighbours is.
    static bool RedNear(const std::vector<uint32_t>& px, float x, float y) {
        const int cx = static_cast<int>((x + 1) / 2 * kWidth);
        const int cy = static_cast<int>((1 - y) / 2 * kHeight);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int px_ = cx + dx, py_ = cy + dy;
                if (px_ < 0 || py_ < 0 || px_ >= kWidth || py_ >= kHeight) continue;
                if (px[static_cast<size_t>(py_) * kWidth + px_] == kRed) return true;
            }
        }
        return false;
    }
};

TEST_F(PathDrawing, TheControlPointsAreJoinedByOneRedLine) {
    // A zigzag in clip coordinates (identity view and projection).
    const std::vector<Vector3> points = {
        {-0.8f, -0.7f, 0.5f}, {-0.3f, 0.6f, 0.5f}, {0.2f, -0.6f, 0.5f}, {0.8f, 0.7f, 0.5f}};
    Path path;
    ASSERT_TRUE(path.CreateFromPoints(points.data(), 4));

    const RGBA background = Colour(0, 0, 128);
    ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    D3D8SetTransform(D3DTS_VIEW, nullptr);
    D3D8SetTransform(D3DTS_PROJECTION, nullptr);
    path.DebugDraw();
    ASSERT_NE(CameraEndUpdate(camera), nullptr);
    const std::vector<uint32_t> px = ReadBackBuffer();
    ASSERT_EQ(px.size(), static_cast<size_t>(kWidth * kHeight));
    WriteTestPng("path_debug_draw.png", px, kWidth, kHeight);

    for (size_t i = 0; i + 1 < points.size(); ++i) {
        for (float f : {0.1f, 0.5f, 0.9f}) {
            const float x = points[i].x + (points[i + 1].x - points[i].x) * f;
            const float y = points[i].y + (points[i + 1].y - points[i].y) * f;
            EXPECT_TRUE(RedNear(px, x, y)) << i << " at " << f;
        }
    }
    // Nothing but the line: the corners and the space off the segments stay clear.
    int red = 0, other = 0;
    for (uint32_t p : px) {
        if (p == kRed) {
            ++red;
        } else if (p != kBackground) {
            ++other;
        }
    }
    EXPECT_GT(red, kWidth);     // three segments of ~20-30 pixels each
    EXPECT_LT(red, kWidth * 3); // one pixel wide
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(RedNear(px, -0.8f, 0.7f));
    EXPECT_FALSE(RedNear(px, 0.8f, -0.7f));
}

} // namespace
