// The application base: the command line, the engine start and stop on the
// real driver in an offscreen window, and the failures that stop cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/cursor.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "platform/window/window.h"

namespace {

// Runs the Application base class against two test doubles: a Platform that gives fixed answers
// and notes what it is told, and an Application that records opened words, attach steps and right
// clicks. The first two tests need neither window nor engine. The ApplicationStart fixture opens
// the video system, makes a hidden window, sets the driver and hands over the platform before a
// test calls Start. Printed messages and the attach count are static, so SetUp resets them for
// each test.
class TestPlatform final : public Platform {
public:
    void SetTitle(const char*) override {}
    void ShowError(const char*) override {}
    void ShowWarning(const char*) override {}
    DebugPrintFunction GetDebugPrint() override {
        // The lambda captures nothing and so cannot reach an instance, which is why the list is
        // static. Each text is copied into a std::string, so the caller's buffer may go away
        // afterwards.
        return [](int32_t, const char* text) { s_printed.push_back(text); };
    }
    uint32_t GetTime() override { return 0; }
    char* ToNativePath(const char*) override { return nullptr; }
    void FreeNativePath(char*) override {}
    char PathSeparator() override { return '/'; }
    void ShowRaster(Camera*) override { ++shown; }
    int32_t ChooseVideoMode() override { return chooseResult; }
    const MemoryFunctions* GetMemoryFunctions() override { return nullptr; }
    int32_t AfterEngineInit() override { return 1; }
    int32_t AfterImageFormats() override { return 1; }

    int32_t chooseResult = 1;
    int shown = 0;
    static inline std::vector<std::string> s_printed;
};

class WordsApplication : public Application {
public:
    WordsApplication() : Application(64, 48) {}
    int32_t OpenFile(const char* path) override {
        words.push_back(path);
        return 1;
    }
    int32_t AttachPlugins() override {
        // The unary plus turns each lambda into a plain function pointer, giving both branches of
        // the conditional one type. The first step succeeds and counts itself; the second fails
        // when failAttach is set.
        const PluginAttachStep steps[] = {
            {"first", [] { return ++s_attached > 0; }},
            {"second", failAttach ? +[] { return false; } : +[] { return true; }}};
        return AttachPluginList(steps, platform) ? 1 : 0;
    }
    int32_t OnRightButtonDown(MouseEvent* e) override {
        rightAt[0] = e->x;
        rightAt[1] = e->y;
        return 1;
    }
    std::vector<std::string> words;
    bool failAttach = false;
    float rightAt[2] = {-1, -1};
    static inline int s_attached = 0;
};

TEST(Application, CommandLineWordsAreSplitOnSpacesAndBounded) {
    const std::string longWord(300, 'x');
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"     ", {}},
        {"a.kxs", {"a.kxs"}},
        {"one  two", {"one", "two"}},
        {" lead trail ", {"lead", "trail"}},
    };
    for (const Case& c : cases) {
        // A new application for each text, since words only grows and would carry over.
        WordsApplication app;
        EXPECT_EQ(app.ParseCommandLine(c.text), 1);
        EXPECT_EQ(app.words, c.words) << (c.text ? c.text : "(null)");
    }
    WordsApplication app;
    // The cut is exercised only while kMaxWordLength is below 300. The rest of the long word must
    // be dropped, not opened as a word of its own, hence two words.
    app.ParseCommandLine((longWord + " b").c_str());
    ASSERT_EQ(app.words.size(), 2u);
    EXPECT_EQ(app.words[0], longWord.substr(0, Application::kMaxWordLength));
    EXPECT_EQ(app.words[1], "b");
}

TEST(Application, EventOperationsDefaultToOne) {
    Application app(800, 600);
    EXPECT_STREQ(app.name, "3D Application");
    EXPECT_EQ(app.languageIndex, -1);
    MouseEvent m;
    KeyEvent k;
    PadEvent p;
    // Eleven calls returning 1 each add up to 11. The null arguments mean the defaults of
    // OnLeftButtonUp and OnResize must not read their event.
    EXPECT_EQ(app.OnMouseMove(&m) + app.OnLeftButtonDown(&m) + app.OnLeftButtonUp(nullptr) +
                  app.OnKeyDown(&k) + app.OnChar(&k) + app.OnPadMove(&p) + app.Update(0.5f) +
                  app.OnMouseWheel(0) + app.OpenFile("x") + app.OnResize(nullptr) +
                  app.AttachPlugins(),
              11);
    EXPECT_EQ(app.SelectVideoMode(), 0); // no platform, no mode
}

class ApplicationStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformVideoOpen());
        window = PlatformWindowCreate("app", 64, 48, PLATFORM_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        app.platform = &platform;
        TestPlatform::s_printed.clear();
        WordsApplication::s_attached = 0;
    }
    void TearDown() override {
        PlatformWindowDestroy(window);
        PlatformVideoClose();
    }
    PlatformWindow* window = nullptr;
    // Declared before app, so it is destroyed after it and app.platform stays valid for the
    // application's whole life.
    TestPlatform platform;
    WordsApplication app;
};

TEST_F(ApplicationStart, StartsAndStopsTheEngineOnTheWindow) {
    ASSERT_EQ(app.Start(window), 1);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_STARTED);
    EXPECT_EQ(WordsApplication::s_attached, 1);
    EXPECT_NE(app.cursor, nullptr);
    EXPECT_NE(ImageFindFileFormat(".png"), nullptr);
    EXPECT_NE(ImageFindFileFormat(".bmp"), nullptr);
    app.ShowFrame(nullptr);
    EXPECT_EQ(platform.shown, 1);

    // The right button reports the drawn cursor's position.
    const float at[2] = {12, 34};
    app.cursor->SetPosition(at);
    MouseEvent m;
    m.x = 1;
    m.y = 2;
    // The event says (1, 2) but the handler must see (12, 34): the dispatch puts the cursor's
    // position in before calling it.
    app.DispatchRightButtonDown(&m);
    EXPECT_EQ(app.rightAt[0], 12);
    EXPECT_EQ(app.rightAt[1], 34);

    EXPECT_EQ(app.Stop(), 1);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    EXPECT_EQ(app.cursor, nullptr);
}

TEST_F(ApplicationStart, FailuresLeaveTheEngineTerminated) {
    app.failAttach = true;
    EXPECT_EQ(app.Start(window), 0);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    ASSERT_EQ(TestPlatform::s_printed.size(), 1u);
    EXPECT_EQ(TestPlatform::s_printed[0], "plugin attach failed: second");

    app.failAttach = false;
    platform.chooseResult = 0; // no video mode chosen
    EXPECT_EQ(app.Start(window), 0);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    EXPECT_EQ(app.cursor, nullptr);

    // The engine can still be started afterwards.
    platform.chooseResult = 1;
    // The same application and window are used again, so neither failure may leave state behind
    // that blocks Start.
    ASSERT_EQ(app.Start(window), 1);
    app.Stop();
}

} // namespace
