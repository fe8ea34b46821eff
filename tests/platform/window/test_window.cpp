// The window layer on SDL's offscreen video driver.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

// Opening the video system asks Mesa to run GL calls on its own submission
// thread, quietly; a value the user set for either setting stands.
TEST(VideoOpenTest, AsksForTheDriversSubmissionThreadUnlessTheUserSetIt) {
    const struct {
        const char* name;
        const char* user; // null: not set
        const char* expected;
    } cases[] = {
        {"mesa_glthread", nullptr, "true"},
        {"mesa_glthread", "false", "false"},
        {"MESA_DEBUG", nullptr, "silent"},
        {"MESA_DEBUG", "flush", "flush"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.user ? c.user : "(unset)"));
        const char* before = std::getenv(c.name);
        const std::string kept = before ? before : "";
        if (c.user) setenv(c.name, c.user, 1);
        else unsetenv(c.name);
        ASSERT_TRUE(PlatformVideoOpenOffscreen()) << PlatformWindowError();
        const char* now = std::getenv(c.name);
        EXPECT_STREQ(now ? now : "(unset)", c.expected);
        PlatformVideoClose();
        if (before) setenv(c.name, kept.c_str(), 1);
        else unsetenv(c.name);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define WINDOW_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINDOW_TEST_SANITIZED_HEAP 1
#endif
#endif

// Once the video system is open, a freed block of tens of megabytes, as the
// GL driver frees after a large draw, stays in the heap for the next one
// instead of going back to the system (glibc on its own would map such a
// block apart and unmap it when freed).
TEST(VideoOpenTest, KeepsLargeFreedBlocksInTheHeap) {
#if defined(WINDOW_TEST_SANITIZED_HEAP)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#else
    if (PlatformAllocatorSetByUser()) GTEST_SKIP() << "the user set glibc's allocator";
    ASSERT_TRUE(PlatformVideoOpenOffscreen()) << PlatformWindowError();
    constexpr size_t kBlock = 30u << 20;
    static_assert(kBlock < size_t{kPlatformHeapBlockLimit});
    auto* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    EXPECT_LT(mallinfo2().hblkhd, kBlock) << "the block was mapped apart";
    std::free(block);
    EXPECT_GE(mallinfo2().fordblks, kBlock) << "the freed block left the heap";
    PlatformVideoClose();
#endif
}

} // namespace

namespace {

// A frame shown in a window of another size: scaled to fit with its aspect
// kept, centred, and every window position mapped back to the frame pixel
// drawn there.
TEST(FrameFitTest, ScalesCentresAndMapsPositionsBack) {
    const struct {
        const char* name;
        int32_t frameW, frameH, windowW, windowH;
        int32_t x, y, w, h; // the drawn area
    } kCases[] = {
        {"equal", 800, 600, 800, 600, 0, 0, 800, 600},
        {"larger 4:3", 800, 600, 1024, 768, 0, 0, 1024, 768},
        {"wider 16:9", 800, 600, 1920, 1080, 240, 0, 1440, 1080},
        {"taller 5:4", 800, 600, 1280, 1024, 0, 32, 1280, 960},
        {"smaller 4:3", 1024, 768, 800, 600, 0, 0, 800, 600},
        {"odd bar", 800, 600, 1366, 768, 171, 0, 1024, 768},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const PlatformFrameFit fit = PlatformFitFrame(c.frameW, c.frameH, c.windowW, c.windowH);
        EXPECT_EQ(fit.x, c.x);
        EXPECT_EQ(fit.y, c.y);
        EXPECT_EQ(fit.width, c.w);
        EXPECT_EQ(fit.height, c.h);
        EXPECT_EQ(fit.Identity(), c.frameW == c.windowW && c.frameH == c.windowH);
        // The drawn area's corners are the frame's corners; a bar is outside it.
        int32_t fx = 0, fy = 0;
        PlatformFitWindowToFrame(fit, c.x, c.y, &fx, &fy);
        EXPECT_EQ(fx, 0);
        EXPECT_EQ(fy, 0);
        PlatformFitWindowToFrame(fit, c.x + c.w - 1, c.y + c.h - 1, &fx, &fy);
        EXPECT_EQ(fx, c.frameW - 1);
        EXPECT_EQ(fy, c.frameH - 1);
        if (c.x > 0 || c.y > 0) {
            PlatformFitWindowToFrame(fit, c.x - 1, c.y - 1, &fx, &fy);
            EXPECT_TRUE(fx < 0 || fy < 0);
        }
        // The window's middle is the frame's middle.
        PlatformFitWindowToFrame(fit, c.windowW / 2, c.windowH / 2, &fx, &fy);
        EXPECT_NEAR(fx, c.frameW / 2, 1);
        EXPECT_NEAR(fy, c.frameH / 2, 1);
        // Every frame pixel's window position maps back to it when the frame
        // is not shrunk, and lies in the drawn area.
        const bool shrunk = c.w < c.frameW;
        int32_t wrong = 0;
        for (int32_t y = 0; y < c.frameH; y += 7)
            for (int32_t x = 0; x < c.frameW; x += 3) {
                int32_t wx = 0, wy = 0;
                PlatformFitFrameToWindow(fit, x, y, &wx, &wy);
                ASSERT_GE(wx, c.x);
                ASSERT_LT(wx, c.x + c.w);
                ASSERT_GE(wy, c.y);
                ASSERT_LT(wy, c.y + c.h);
                PlatformFitWindowToFrame(fit, wx, wy, &fx, &fy);
                if (shrunk) {
                    EXPECT_LE(std::abs(fx - x), 1);
                    EXPECT_LE(std::abs(fy - y), 1);
                } else {
                    wrong += fx != x || fy != y;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
