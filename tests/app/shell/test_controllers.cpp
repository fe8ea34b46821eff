/*
 * Checks that pads are opened and closed through the global table g_gameControllers, and that pad
 * input reaches an application as mouse calls. The first two tests run init and shutdown around
 * that shared table, so each has to shut down before the next starts. The adapter tests need no
 * device: they pass hand-made PadEvents to a PadMouseAdapter and read what arrived in a Recorder.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/controllers.h"

namespace {

TEST(GameControllers, NoneAttachedStillSucceeds) {
    EXPECT_EQ(GameControllersInit(), 1);
    EXPECT_EQ(g_gameControllers.count, 0);
    GameControllersShutdown();
}

TEST(GameControllers, VirtualPadsAreOpenedUpToEight) {
    // Virtual pads can only be attached while the joystick sub-system runs. SDL counts the starts,
    // so this one keeps it alive until the pads are detached at the end.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    std::vector<int> attached;
    for (int i = 0; i < 10; ++i) {
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        attached.push_back(index);
    }
    EXPECT_EQ(GameControllersInit(), 1);
    EXPECT_EQ(g_gameControllers.count, GAME_CONTROLLER_MAX);
    for (int i = 0; i < GAME_CONTROLLER_MAX; ++i) {
        EXPECT_EQ(g_gameControllers.records[i].present, 1);
        EXPECT_EQ(g_gameControllers.records[i].usable, 1);
        EXPECT_NE(g_gameControllers.devices[i], nullptr);
    }
    GameControllersShutdown();
    EXPECT_EQ(g_gameControllers.count, 0);
    // Highest index first: SDL moves later device indices down when a pad is removed, so going
    // upwards would detach the wrong ones.
    for (int i = static_cast<int>(attached.size()) - 1; i >= 0; --i)
        SDL_JoystickDetachVirtual(attached[i]);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

struct Recorder : Application {
    Recorder() : Application(640, 480) {}
    std::vector<std::string> calls;
    float dx = 0, dy = 0;
    int32_t OnLeftButtonDown(MouseEvent*) override { return Log("leftDown"); }
    int32_t OnRightButtonDown(MouseEvent*) override { return Log("rightDown"); }
    int32_t OnLeftButtonUp(MouseEvent*) override { return Log("leftUp"); }
    int32_t OnRightButtonUp(MouseEvent*) override { return Log("rightUp"); }
    int32_t OnMouseMove(MouseEvent* e) override {
        dx = e->dx;
        dy = e->dy;
        return Log("move");
    }
    int32_t Log(const char* s) {
        calls.emplace_back(s);
        return 1;
    }
};

TEST(PadMouseAdapter, ButtonsSetFlagsAndDispatchClicks) {
    Recorder app;
    PadMouseAdapter pad(&app);
    EXPECT_EQ(pad.leftPressed + pad.rightPressed, 0);
    PadEvent e{0, PAD_LEFT_HELD | PAD_RIGHT_HELD | PAD_LEFT_CLICK | PAD_RIGHT_CLICK, 0, 0};
    EXPECT_EQ(pad.OnButtonDown(&e), 1);
    EXPECT_EQ(pad.leftPressed, 1);
    EXPECT_EQ(pad.rightPressed, 1);
    // Only the left bits are released, so rightPressed has to stay 1 and no rightUp may be logged.
    e.button = PAD_LEFT_HELD | PAD_LEFT_CLICK;
    EXPECT_EQ(pad.OnButtonUp(&e), 1);
    EXPECT_EQ(pad.leftPressed, 0);
    EXPECT_EQ(pad.rightPressed, 1);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"leftDown", "rightDown", "leftUp"}));
    EXPECT_EQ(pad.OnButtonDown(nullptr), 0);
    PadMouseAdapter none(nullptr);
    EXPECT_EQ(none.OnMove(&e), 0);
}

TEST(PadMouseAdapter, StickMovesAgainstItsDeflectionSquared) {
    Recorder app;
    PadMouseAdapter pad(&app);
    PadEvent e{0, 0, 0.5f, -0.5f};
    EXPECT_EQ(pad.OnMove(&e), 1);
    // A deflection of 0.5 squared is 0.25, and 16 times that is 4. The sign is turned round, so
    // the negative y gives a positive dy.
    EXPECT_FLOAT_EQ(app.dx, -4.0f);
    EXPECT_FLOAT_EQ(app.dy, 4.0f);
    EXPECT_EQ(pad.mouse.x, 0.0f);
}

} // namespace
