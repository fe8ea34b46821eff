// The window layer on SDL's offscreen video driver.
#include <gtest/gtest.h>

#include "platform/window/window.h"

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformVideoOpenOffscreen()) << PlatformWindowError();
        window = PlatformWindowCreate("window test", 64, 48, PLATFORM_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << PlatformWindowError();
    }
    void TearDown() override {
        PlatformWindowDestroy(window);
        PlatformVideoClose();
    }
    // Drops what the window's creation queued.
    static void Drain() {
        PlatformEvent e;
        while (PlatformWindowPollEvent(&e)) {
        }
    }
    PlatformWindow* window = nullptr;
};

TEST_F(WindowTest, SizeAndStateFollowTheWindow) {
    int32_t w = 0, h = 0;
    PlatformWindowGetSize(window, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    PlatformWindowSetSize(window, 80, 60);
    PlatformWindowGetSize(window, &w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    EXPECT_FALSE(PlatformWindowIsMinimised(window));
    EXPECT_FALSE(PlatformWindowIsMaximised(window));
    PlatformWindowShow(window, true);
    PlatformWindowRestore(window);
    PlatformWindowShow(window, false);
    PlatformWindowGetSize(window, &w, &h);
    EXPECT_EQ(w, 80);
}

TEST_F(WindowTest, NullWindowAnswersEmpty) {
    int32_t w = -1, h = -1;
    PlatformWindowGetSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = -1;
    PlatformWindowGetDrawableSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(PlatformWindowIsMinimised(nullptr));
    EXPECT_FALSE(PlatformWindowIsMaximised(nullptr));
    EXPECT_EQ(PlatformWindowCreateGLContext(nullptr), nullptr);
    PlatformWindowSetSize(nullptr, 10, 10);
    PlatformWindowShow(nullptr, true);
    PlatformWindowSwap(nullptr);
}

TEST_F(WindowTest, GLContextIsMadeCurrentAndSwaps) {
    PlatformGLContext context = PlatformWindowCreateGLContext(window);
    ASSERT_NE(context, nullptr) << PlatformWindowError();
    EXPECT_TRUE(PlatformWindowMakeCurrent(window, context));
    int32_t w = 0, h = 0;
    PlatformWindowGetDrawableSize(window, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    PlatformWindowSwap(window);
    EXPECT_TRUE(PlatformWindowMakeCurrent(window, nullptr));
    PlatformWindowDeleteGLContext(context);
}

TEST_F(WindowTest, PumpPassesQuitAndEndsEmpty) {
    Drain();
    PlatformEvent e{};
    EXPECT_FALSE(PlatformWindowPollEvent(&e));
    PlatformWindowPostQuit();
    ASSERT_TRUE(PlatformWindowPollEvent(&e));
    EXPECT_EQ(e.type, PlatformEventType::Quit);
    EXPECT_FALSE(PlatformWindowPollEvent(&e));
}

} // namespace
