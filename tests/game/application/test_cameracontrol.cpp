// The game camera's limits, lifts, tilts, focus on a person and return.
#include <gtest/gtest.h>

#include <cmath>

#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "game/application/cameracontrol.h"
#include "game/mall/mallblock.h"
#include "game/people/services.h"
#include "tests/game/application/app_fixture.h"

namespace {

// Checks the camera controls by writing a position, pitch or selection straight into the game and
// its camera, calling one control function and reading the frame matrix and ViewCamera fields
// back. The map's extent reaches those functions through the g_cameraMapView hook, which the
// fixture points at FakeMapView so that g_view sets the limits. Focus and restore share the view
// saved in ViewCamera, so their order matters: the first focus stores it, a second leaves it alone
// and restore uses it up. A selected FakePerson is a local of its test and has to be deselected
// before it goes out of scope.
TEST(CameraMaths, StoreyFromHeightAndRounding) {
    // The pairs fit storeys 4.02 apart, rounded to the nearest: 2.0 / 4.02 is about 0.498 and
    // gives 0, while 2.02 / 4.02 is about 0.502 and gives 1. A height below the ground gives
    // storey 0, not a negative one.
    const std::pair<float, int32_t> storeys[] = {{0.0f, 0},  {2.0f, 0},  {2.02f, 1},
                                                 {8.04f, 2}, {-1.0f, 0}, {40.2f, 10}};
    for (auto [y, s] : storeys) EXPECT_EQ(StoreyFromHeight(y), s) << y;
    // Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3; adding a half and
    // taking the floor would give -2 for the second.
    const std::pair<float, float> rounded[] = {{2.5f, 3.0f},  {-2.5f, -3.0f}, {-2.4f, -2.0f},
                                               {2.49f, 2.0f}, {0.0f, 0.0f},   {-0.5f, -1.0f},
                                               {7.0f, 7.0f}};
    for (auto [v, r] : rounded) {
        float value = v;
        RoundToNearest(&value);
        EXPECT_EQ(value, r) << v;
    }
}

CameraMapView g_view;
// Ignores the game and copies g_view at each call, so a test may change the limits after the hook
// is installed.
bool FakeMapView(VornGame*, CameraMapView* view) {
    *view = g_view;
    return true;
}

// A selected person: a clump on its own frame.
class FakePerson : public ShopperService {
public:
    FakePerson() {
        clump = ClumpCreate();
        ClumpSetFrame(clump, FrameCreate());
    }
    ~FakePerson() override {
        // The frame has to be fetched while the clump still exists, and it is destroyed separately
        // after it.
        Frame* frame = ClumpGetFrame(clump);
        ClumpDestroy(clump);
        FrameDestroy(frame);
    }
    int32_t FindPath(int16_t, int16_t) override { return 0; }
    StateMachineService* States() override { return nullptr; }
    int32_t StateWord() const override { return 0; }
    bool Removed() const override { return removed; }
    int32_t BlockIndex() const override { return -1; }
    int16_t& DestinationBlock() override { return block; }
    MallFloor*& Storey() override { return storey; }
    // Replan and Activity hand out the same word, so writing through one changes the other; a test
    // that needs both apart needs a second field.
    int32_t& Replan() override { return word; }
    int32_t& Activity() override { return word; }
    MallObject*& Target() override { return target; }
    uint8_t TypeNumber() const override { return 0; }
    Vector3 Position() const override { return {}; }
    void MoveTo(const Vector3&) override {}
    void AddToWorld() override {}
    void RemoveFromWorld() override {}
    void WriteRecord(FILE*) override {}
    Clump* Model() const override { return clump; }
    void ReportPurchase() override {}
    void ReportSpending(uint16_t) override {}
    Clump* clump = nullptr;
    bool removed = false;
    int16_t block = 0;
    MallFloor* storey = nullptr;
    int32_t word = 0;
    MallObject* target = nullptr;
};

class CameraControl : public GameAppTest {
protected:
    void SetUp() override {
        // The base comes first because it provides the game and camera used below.
        GameAppTest::SetUp();
        g_view = CameraMapView{};
        g_view.worldMinX = 100.0f;
        g_view.worldMaxZ = 300.0f;
        g_view.width = 10;
        g_view.depth = 20;
        g_view.blockSize = 4.0f;
        g_view.storey = 1;
        g_cameraMapView = FakeMapView;
        game->map = new MallMap(game, 0);
        game->frameTime = 0.1f;
        view = game->camera;
        frame = CameraGetFrame(view->camera);
    }
    void TearDown() override {
        delete game->map;
        game->map = nullptr;
        // The hook is a global, so it is cleared here to keep this map out of later tests.
        g_cameraMapView = nullptr;
        GameAppTest::TearDown();
    }
    // Returns a reference into the frame's matrix, so assigning to it moves the camera at once and
    // past every limit.
    Vector3& Position() { return FrameGetMatrix(frame)->position; }
    ViewCamera* view = nullptr;
    Frame* frame = nullptr;
};

TEST_F(CameraControl, BoxEdgesAreInside) {
    const float bottom = CameraBottom(1), top = CameraTop(1);
    EXPECT_FLOAT_EQ(bottom, 24.02f);
    // The box follows from the map in SetUp, which is 10 * 4 = 40 wide and 20 * 4 = 80 deep. In x
    // it runs from 100 - 40 = 60 to 100 + 40 + 40 = 180, in z from 300 - 80 - 25 = 195 to 300 + 40
    // = 340. A position exactly on an edge counts as inside.
    struct Case {
        Vector3 p;
        int32_t inside;
        Vector3 clamped;
    } cases[] = {
        {{60.0f, bottom, 300.0f - 80.0f - 25.0f}, 1, {60.0f, bottom, 195.0f}},
        {{180.0f, top, 340.0f}, 1, {180.0f, top, 340.0f}},
        {{59.0f, 50.0f, 341.0f}, 0, {60.0f, 50.0f, 340.0f}},
        {{181.0f, top + 1.0f, 194.0f}, 0, {180.0f, top, 195.0f}},
        {{100.0f, 0.0f, 250.0f}, 0, {100.0f, bottom, 250.0f}},
    };
    // Taken by reference because ClampCameraPosition corrects the position in place; its result
    // tells whether the position was inside before that.
    for (Case& c : cases) {
        EXPECT_EQ(ClampCameraPosition(&c.p), c.inside);
        EXPECT_FLOAT_EQ(c.p.x, c.clamped.x);
        EXPECT_FLOAT_EQ(c.p.y, c.clamped.y);
        EXPECT_FLOAT_EQ(c.p.z, c.clamped.z);
    }
}

TEST_F(CameraControl, RaiseLowerAndTiltAtTheirLimits) {
    // At the ceiling a raise changes neither height nor pitch, yet it still clears the collision
    // mark.
    Position() = {120.0f, CameraTop(1), 250.0f};
    view->collision = 1;
    Vector3 up{0.0f, 300.0f, 0.0f};
    RaiseCamera(&up);
    EXPECT_FLOAT_EQ(Position().y, CameraTop(1));
    EXPECT_EQ(view->collision, 0);
    EXPECT_EQ(view->pitch, 0.0f);

    // Raised from the middle: higher, pitched toward 60 degrees.
    Position().y = 70.0f;
    RaiseCamera(&up);
    EXPECT_GT(Position().y, 70.0f);
    EXPECT_LE(Position().y, CameraTop(1));
    EXPECT_GT(view->pitch, 0.0f);
    EXPECT_LE(view->pitch, 60.0f);

    Position().y = CameraBottom(1);
    view->collision = 1;
    Vector3 down{0.0f, -300.0f, 0.0f};
    LowerCamera(&down);
    EXPECT_FLOAT_EQ(Position().y, CameraBottom(1));
    EXPECT_EQ(view->collision, 0);
    Position().y = 60.0f;
    LowerCamera(&down);
    EXPECT_LT(Position().y, 60.0f);
    EXPECT_GE(Position().y, CameraBottom(1));

    // Tilts: down stops short of 89, up above the height's least pitch.
    view->pitch = 85.0f;
    view->collision = 1;
    // 85 + 5 = 90 is refused outright and not cut to the limit, so the pitch stays 85; the smaller
    // step below to 88 is taken whole.
    TiltCameraDown(5.0f);
    EXPECT_EQ(view->pitch, 85.0f);
    EXPECT_EQ(view->collision, 0);
    TiltCameraDown(3.0f);
    EXPECT_EQ(view->pitch, 88.0f);
    Position().y = CameraBottom(1) + 50.0f; // least pitch 30
    view->pitch = 31.0f;
    // The least pitch is compared with the pitch before the step: 31 is above 30, so the whole
    // step is taken and ends at 26. The next step starts below 30 and is refused.
    TiltCameraUp(-5.0f);
    EXPECT_EQ(view->pitch, 26.0f);
    TiltCameraUp(-5.0f);
    EXPECT_EQ(view->pitch, 26.0f);
}

TEST_F(CameraControl, FocusThenRestore) {
    // Restore with nothing saved leaves everything, the clip planes too.
    CameraSetFarClipPlane(view->camera, 123.0f);
    RestoreCameraView();
    EXPECT_FLOAT_EQ(view->camera->farPlane, 123.0f);

    Position() = {120.0f, 40.0f, 250.0f};
    view->pitch = 30.0f;
    view->yaw = 45.0f;
    FakePerson person;
    Frame* personFrame = ClumpGetFrame(person.clump);
    const Vector3 axis{0.0f, 1.0f, 0.0f};
    // Turns the person a quarter circle, so that the camera has to turn to come into line.
    FrameRotate(personFrame, &axis, 90.0f, 0);
    game->selectedShopper = &person;
    FocusCameraOnSelection();
    EXPECT_EQ(game->cameraFollow, 1);
    EXPECT_FLOAT_EQ(view->savedPosition.x, 120.0f);
    EXPECT_EQ(view->savedPitch, 30.0f);
    EXPECT_EQ(view->collision, 1);
    EXPECT_FLOAT_EQ(view->camera->farPlane, 400.0f);
    EXPECT_FLOAT_EQ(view->camera->fogDistance, 350.0f);
    // Turned onto the line of the person's heading (from the camera's own
    // heading by the angle whose sine is its at along the person's right).
    const Vector3 at = FrameGetMatrix(frame)->at;
    const Vector3 heading = FrameGetMatrix(personFrame)->at;
    // Both headings are level and of unit length, so a dot product of 1 or -1 means they are
    // parallel; the absolute value accepts either direction along the line.
    EXPECT_NEAR(std::fabs(at.x * heading.x + at.z * heading.z), 1.0f, 1e-5f);
    EXPECT_NEAR(at.y, 0.0f, 1e-5f);
    // A second focus keeps the first saved view.
    FocusCameraOnSelection();
    // Saving again here would have stored the view already changed by the focus, and the return
    // would lead there.
    EXPECT_EQ(view->savedPitch, 30.0f);

    RestoreCameraView();
    EXPECT_FLOAT_EQ(Position().x, 120.0f);
    EXPECT_FLOAT_EQ(Position().y, 40.0f);
    EXPECT_FLOAT_EQ(view->pitch, 30.0f);
    EXPECT_FLOAT_EQ(view->yaw, 45.0f);
    // The saved position is zeroed by the restore, which is how the right button's return is
    // recognised further down as well.
    EXPECT_EQ(view->savedPosition.x, 0.0f);
    EXPECT_EQ(game->cameraFollow, 1); // the callers clear it

    // A removed person is not followed; the right button ends a focus.
    person.removed = true;
    game->cameraFollow = 0;
    FocusCameraOnSelection();
    EXPECT_EQ(game->cameraFollow, 0);
    person.removed = false;
    game->state = 16;
    FocusCameraOnSelection();
    app->OnRightButtonDown(nullptr);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(view->savedPosition.x, 0.0f);
    // The person dies with this test body, before TearDown runs, so the game must not keep its
    // address.
    game->selectedShopper = nullptr;
}

TEST_F(CameraControl, FocusOnAVerticalHeadingKeepsTheCamera) {
    FakePerson person;
    Frame* personFrame = ClumpGetFrame(person.clump);
    const Vector3 axis{1.0f, 0.0f, 0.0f};
    // The heading then has no part on the ground plane, and scaling that zero vector to unit
    // length would divide by zero. The camera is expected to keep its first direction, z = 1.
    FrameRotate(personFrame, &axis, 90.0f, 0); // facing straight down
    game->selectedStaff = nullptr;
    game->selectedShopper = &person;
    Position() = {120.0f, 40.0f, 250.0f};
    FocusCameraOnSelection();
    const Vector3 at = FrameGetMatrix(frame)->at;
    EXPECT_FALSE(std::isnan(at.x) || std::isnan(at.z));
    EXPECT_FLOAT_EQ(at.z, 1.0f);
    game->selectedShopper = nullptr;
}

} // namespace
