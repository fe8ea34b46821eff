// The view camera on the engine with the collision plugin: stepped moves,
// the recorded angles, the view window and a move stopping before a wall.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/world/worldobj.h"
#include "tests/engine/plugin/collis/collis_scene.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/png_write.h"

namespace {

// Lets a test supply the world the camera collides with. It stays null in tests that need none.
class TestGame : public GameBase {
public:
    World* ViewWorld() const override { return world; }
    World* world = nullptr;
};

class ViewCameraTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.Start()); }
    // The view and the world are engine objects, so both go before the engine stops. Either may be
    // null if a test ended early or never made one.
    void TearDown() override {
        delete view;
        if (game.world) WorldDestroy(game.world);
        engine.Stop();
    }
    OffscreenEngine engine;
    // The fixture keeps the only pointer for TearDown to delete, so call this once per test.
    ViewCamera* Make(int32_t w = 64, int32_t h = 48) {
        view = new ViewCamera(&game, w, h, 1);
        return view;
    }
    Vector3 Position() { return FrameGetMatrix(CameraGetFrame(view->camera))->position; }
    TestGame game;
    ViewCamera* view = nullptr;
};

struct StepLog {
    int calls = 0;
    // Calls are counted from 1, so -1 never matches and the move runs to its end.
    int stopAt = -1;
};
// Returning 0 ends the move. The call is counted first, so the step that stops is included.
int32_t CountStep(Vector3*, void* data) {
    auto* log = static_cast<StepLog*>(data);
    ++log->calls;
    return log->calls == log->stopAt ? 0 : 1;
}

TEST_F(ViewCameraTest, MoveTakesFloorOfLengthTimesTimePlusOneSteps) {
    Make();
    ASSERT_NE(view->camera, nullptr);
    view->ResetOrientation();
    view->collision = 0;
    // Steps are the whole part of length * time + 1: (3, 0, 4) has length 5, and 5 * 1 + 1 = 6,
    // while 9.99 * 0.1 + 1 = 1.999 gives 1. A zero move still takes one step.
    struct Case {
        Vector3 move;
        float t;
        int steps;
    } cases[] = {
        {{0, 0, 0}, 0.5f, 1},
        {{0, 0, 10}, 0.25f, 3},
        {{3, 0, 4}, 1.0f, 6},
        {{0, 0, 9.99f}, 0.1f, 1},
    };
    for (const Case& c : cases) {
        game.frameTime = c.t;
        StepLog log;
        EXPECT_EQ(view->MoveWithCollision(c.move, CountStep, &log), c.steps);
        EXPECT_EQ(log.calls, c.steps);
    }
    // Forward 10 for 0.5 s moves 5 along the at vector (z), whatever the steps.
    view->ResetOrientation();
    // Switched off again after the reset, since a view has collision on after ResetOrientation, as
    // MoveStopsBeforeAWall asserts.
    view->collision = 0;
    game.frameTime = 0.5f;
    view->MoveWithCollision({0, 0, 10}, nullptr);
    EXPECT_NEAR(Position().z, 5.0f, 1e-4f);
    EXPECT_NEAR(Position().x, 0.0f, 1e-4f);
    // The callback ends the move.
    StepLog log{0, 2};
    // At 0.5 s this move would take 51 steps; the callback stops it at the second.
    EXPECT_EQ(view->MoveWithCollision({0, 0, 100}, CountStep, &log), 2);
}

TEST_F(ViewCameraTest, SetAnglesTable) {
    Make();
    // The rows run in order on one view, each starting from the angles the row before left. Angles
    // stay above -180 and up to 180: 190 becomes -170, and -180 becomes 180.
    struct Case {
        float p, y, r;
        int abs;
        float ep, ey, er;
    } cases[] = {
        {10, 20, 30, 1, 10, 20, 30},
        {0, 0, 0, 1, 10, 20, 30},         // zero leaves each angle alone even in absolute mode
        {170, 0, 0, 0, -180 + 0, 20, 30}, // 180 wraps? 10 + 170 = 180 stays 180
        {190, 0, 0, 1, -170, 20, 30},
        {-180, 0, 0, 1, 180, 20, 30},
        {0, -200, 0, 0, 180, 180, 30}, // 20 - 200 = -180 -> 180
    };
    // Replaces the value in the third row: 10 + 170 lands on 180, the end of the range that is
    // kept.
    cases[2].ep = 180;
    for (const Case& c : cases) {
        view->SetAngles(c.p, c.y, c.r, c.abs);
        EXPECT_FLOAT_EQ(view->pitch, c.ep);
        EXPECT_FLOAT_EQ(view->yaw, c.ey);
        EXPECT_FLOAT_EQ(view->roll, c.er);
    }
}

TEST_F(ViewCameraTest, ViewWindowFollowsTheRectangle) {
    Make(64, 48);
    // The given tangent goes to the longer side of the rectangle, and the other side is scaled by
    // the aspect: 64 by 48 gives y = 0.75 * t30, and 20 by 40 gives x = 0.5.
    const float t30 = std::tan(3.14159265f / 6.0f);
    Rect square{0, 0, 32, 32};
    view->SetViewWindow(&square, t30, 0);
    EXPECT_FLOAT_EQ(view->camera->viewWindow.x, view->camera->viewWindow.y);
    EXPECT_EQ(view->camera->colourRaster->width, 32);
    Rect wide{0, 0, 64, 48};
    view->SetViewWindow(&wide, t30, 0);
    EXPECT_FLOAT_EQ(view->camera->viewWindow.x, t30);
    EXPECT_NEAR(view->camera->viewWindow.y, t30 * 0.75f, 1e-6f);
    Rect tall{0, 0, 20, 40};
    view->SetViewWindow(&tall, 1.0f, 0);
    EXPECT_FLOAT_EQ(view->camera->viewWindow.x, 0.5f);
    EXPECT_FLOAT_EQ(view->camera->viewWindow.y, 1.0f);
}

TEST_F(ViewCameraTest, MoveStopsBeforeAWall) {
    // A wall across z = 10, from x -50..50 and y -50..50.
    std::vector<collis_test::Tri> wall = {
        {{{-50, -50, 10}, {50, -50, 10}, {50, 50, 10}}},
        {{{-50, -50, 10}, {50, 50, 10}, {-50, 50, 10}}},
    };
    // Kept in the game object, where ViewWorld finds it and TearDown destroys it.
    game.world = collis_test::ReadWorld(collis_test::WorldChunk(wall, {}));
    ASSERT_NE(game.world, nullptr);
    Make();
    view->ResetOrientation();
    ASSERT_EQ(view->collision, 1);
    game.frameTime = 1.0f;
    view->MoveWithCollision({0, 0, 20}, nullptr); // 21 steps of 20/21
    // The camera has to stop about one unit before the wall. Steps are 20/21, about 0.952: nine
    // reach 8.57, and a tenth would reach 9.52, past the limit of 9. The lower bound allows at
    // most one step of slack.
    EXPECT_LT(Position().z, 9.0f);
    EXPECT_GT(Position().z, 9.0f - 20.0f / 21.0f - 1e-3f);
    // Without collision the same move passes through.
    view->ResetOrientation();
    view->collision = 0;
    view->MoveWithCollision({0, 0, 20}, nullptr);
    EXPECT_NEAR(Position().z, 20.0f, 1e-3f);
}

TEST_F(ViewCameraTest, SubCameraAndModes) {
    Make(64, 48);
    // Left, top, width, height: the rasters below come out 16 wide and 32 high.
    Rect r{8, 8, 16, 32};
    Camera* sub = ViewCamera::CreateSubCamera(&r, view->camera);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->colourRaster->width, 16);
    EXPECT_EQ(sub->depthRaster->height, 32);
    // The longer side, here the height, gets the tangent of 30 degrees, and the width half of it.
    EXPECT_FLOAT_EQ(sub->viewWindow.y, std::tan(3.14159265f / 6.0f));
    EXPECT_FLOAT_EQ(sub->viewWindow.x, sub->viewWindow.y * 0.5f);
    ViewCamera::DestroySubCamera(sub);
    EXPECT_EQ(ViewCamera::CreateSubCamera(&r, nullptr), nullptr);
    view->SetAngles(5, 6, 7, 1);
    view->SetMode(0);
    // Mode 0 clears the angles 5, 6 and 7 set just before.
    EXPECT_EQ(view->pitch + view->yaw + view->roll, 0.0f);
}

} // namespace

namespace {

TEST_F(ViewCameraTest, GrabImageSizeAndOrientation) {
    Make(64, 48);
    ASSERT_NE(view->camera, nullptr);
    Rect top{0, 0, 64, 24};
    Camera* sub = ViewCamera::CreateSubCamera(&top, view->camera);
    ASSERT_NE(sub, nullptr);
    const RGBA blue{0, 0, 255, 255}, red{255, 0, 0, 255};
    // The whole view is cleared to blue before the sub-camera paints the top half red; in the
    // other order the blue would cover the red.
    CameraBeginUpdate(view->camera);
    CameraClear(view->camera, &blue, 3);
    CameraEndUpdate(view->camera);
    CameraBeginUpdate(sub);
    CameraClear(sub, &red, 3);
    CameraEndUpdate(sub);
    // Larger than the 64 by 48 camera, yet the image must come out at the size asked for.
    Image* image = view->GrabImage(96, 96);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 96);
    EXPECT_EQ(image->height, 96);
    EXPECT_EQ(view->grabImage, image);
    // Four bytes per pixel, red first, with rows stepped by the stride and row 0 at the top. Rows
    // 10 and 85 of 96 therefore fall well inside the red and blue halves.
    auto pixel = [&](int x, int y) { return image->pixels + y * image->stride + x * 4; };
    EXPECT_GT(pixel(48, 10)[0], 200) << "top is red";
    EXPECT_LT(pixel(48, 10)[2], 50);
    EXPECT_GT(pixel(48, 85)[2], 200) << "bottom is blue";
    EXPECT_LT(pixel(48, 85)[0], 50);
    std::vector<uint32_t> argb(96 * 96);
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            const uint8_t* p = pixel(x, y);
            // Reorders the bytes to ARGB and forces full alpha for the picture file.
            argb[static_cast<size_t>(y * 96 + x)] = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
        }
    }
    WriteTestPng("viewcamera_grab.png", argb, 96, 96);
    // A second grab replaces the first; a size the device takes as it is is kept.
    EXPECT_NE(view->GrabImage(32, 24), nullptr);
    // The view now holds another image, so `image` and the `pixel` lambda must not be used from
    // here on.
    EXPECT_EQ(view->grabImage->width, 32);
    EXPECT_EQ(view->grabImage->height, 24);
    ViewCamera::DestroySubCamera(sub);
}

} // namespace
