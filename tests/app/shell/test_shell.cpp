// The shell's loop driven by an event script on the offscreen window, with
// a test application started on the real Direct3D 8 driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/framework/cursor.h"
#include "app/shell/keycodes.h"
#include "app/shell/shell.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/engine.h"
#include "platform/window/window.h"

namespace {

// Each row pairs a scan code with the application's code and the virtual key. The two tables
// differ in what they tell apart: 0xC7 and 0x47 share code 0x8F but have keys 0x24 and 0x67, while
// 0x9C and 0x1C have codes 0xA6 and 0xAB but share key 0x0D. A scan code without a key gives 0xFF
// and 0, as 0x00 does.
TEST(KeyCodes, ScanCodesGiveTheApplicationsCodes) {
    struct Case {
        int scan;
        int code;
        int vk;
    } cases[] = {
        {0x1E, 'a', 'A'},   {0x02, '1', '1'},   {0x0B, '0', '0'},   {0x2B, '#', 0},
        {0x56, '\\', 0},    {0x39, ' ', ' '},   {0x01, 0x80, 0x1B}, {0x3B, 0x81, 0x70},
        {0x57, 0x8B, 0x7A}, {0x58, 0x8C, 0x7B}, {0xC7, 0x8F, 0x24}, {0x47, 0x8F, 0x67},
        {0xC8, 0x93, 0x26}, {0x9C, 0xA6, 0x0D}, {0x1C, 0xAB, 0x0D}, {0x0E, 0xA8, 0x08},
        {0x45, 0xA1, 0x90}, {0xC5, 0xA1, 0x90}, {0xB8, 0xB1, 0x12}, {0x9D, 0xAF, 0x11},
        {0x46, 0xFF, 0x91}, {0x00, 0xFF, 0},    {0xFF, 0xFF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g_keyCodeTable[c.scan], c.code) << std::hex << c.scan;
        EXPECT_EQ(VirtualKeyFromScanCode(c.scan), c.vk) << std::hex << c.scan;
    }
    // 0x99 is never produced.
    for (int scan = 0; scan < 256; ++scan) EXPECT_NE(g_keyCodeTable[scan], 0x99);
}

// Logs every event operation the shell calls.
class RecordingApplication : public Application {
public:
    RecordingApplication() : Application(320, 240) {}

    // With failAttach set, a list whose single step returns false replaces the game's own list, so
    // the failure path runs without breaking a real plugin. The step's name, "broken", is what the
    // failure test looks for on stderr.
    int32_t AttachPlugins() override {
        if (failAttach) {
            static constexpr PluginAttachStep kBroken[] = {{"broken", [] { return false; }}};
            return AttachPluginList(kBroken, platform) ? 1 : 0;
        }
        return AttachPluginList(GamePluginSteps(), platform) ? 1 : 0;
    }
    int32_t OnResize(const ResizeRect* r) override {
        // The pointer may be null, and the run in the event script test expects exactly that,
        // once, before "started".
        Log(r ? "resize " + std::to_string(r->width) + "x" + std::to_string(r->height)
              : std::string("resize null"));
        return 1;
    }
    int32_t OpenFile(const char* path) override { return Log(std::string("open ") + path); }
    int32_t OnKeyDown(KeyEvent* e) override {
        // Warps the pointer in the middle of the script. The script's next move, to 100 100, must
        // then report no movement, and 103 98 must report 3 -2.
        if (e->scanCode == 0x11 && cursor) {
            const float to[2] = {100, 100};
            cursor->SetPosition(to);
        }
        return Log("keydown " + Key(e));
    }
    int32_t OnKeyUp(KeyEvent* e) override { return Log("keyup " + Key(e)); }
    int32_t OnChar(KeyEvent* e) override {
        // The number is logged, not the glyph, so a character outside the 16-bit range shows as
        // its two surrogates: U+1F600 arrives as 55357 and then 56832.
        return Log("char " + std::to_string(static_cast<int>(e->character)));
    }
    int32_t OnMouseMove(MouseEvent* e) override {
        return Log("move " + F(e->x) + " " + F(e->y) + " " + F(e->dx) + " " + F(e->dy));
    }
    int32_t OnLeftButtonDown(MouseEvent* e) override { return Log("ldown " + Button(e)); }
    // The event may be null on release, so it must not be read here; the expected log has the
    // plain "lup" form.
    int32_t OnLeftButtonUp(MouseEvent* e) override { return Log(e ? "lup event" : "lup"); }
    int32_t OnRightButtonDown(MouseEvent* e) override { return Log("rdown " + Button(e)); }
    int32_t OnRightButtonUp(MouseEvent* e) override { return Log(e ? "rup event" : "rup"); }
    int32_t OnMiddleButtonDown(MouseEvent* e) override { return Log("mdown " + Button(e)); }
    int32_t OnMiddleButtonUp(MouseEvent* e) override { return Log(e ? "mup event" : "mup"); }
    int32_t OnMouseWheel(int32_t up) override { return Log("wheel " + std::to_string(up)); }
    int32_t OnStarted(void* window) override {
        started = window != nullptr && EngineGetState() == ENGINE_STATE_STARTED;
        // Paths come back in this system's own form.
        char* native = platform->ToNativePath("data\\models/a.dff");
        // The text is copied before the native path is freed, and null is replaced because a
        // std::string cannot be built from it.
        nativePath = native ? native : "(null)";
        platform->FreeNativePath(native);
        // Freeing null has to be accepted too.
        platform->FreeNativePath(nullptr);
        return Log("started");
    }
    int32_t Update(float dt) override {
        // One step is stored for each "update" logged, so steps[i] belongs to the i-th update in
        // the log.
        steps.push_back(dt);
        return Log("update");
    }

    // Returns 1 so that a handler can log and report its result in one statement.
    int32_t Log(const std::string& s) {
        log.push_back(s);
        return 1;
    }
    static std::string F(float v) { return std::to_string(static_cast<int>(v)); }
    // Scan code, key code and character in hex: the A key gives "1e 61 41", where 41 is the
    // virtual key, not the typed letter.
    static std::string Key(const KeyEvent* e) {
        char b[48];
        std::snprintf(b, sizeof b, "%02x %02x %02x", e->scanCode, e->keyCode,
                      static_cast<unsigned>(e->character));
        return b;
    }
    // Position, then the shift and control states: a press at 50 60 with shift held gives "50 60 1
    // 0".
    static std::string Button(const MouseEvent* e) {
        return F(e->x) + " " + F(e->y) + " " + std::to_string(e->shift) + " " +
               std::to_string(e->control);
    }

    bool failAttach = false;
    bool started = false;
    std::string nativePath;
    std::vector<std::string> log;
    std::vector<float> steps;
};

// The frame lines add up to 3 + 2 + 1 = 6 updates. The move after quit must leave no trace in the
// log.
constexpr char kScript[] = R"(# every kind of input once
move 10 10
move 15 20
key down 0x1E
key down 0x1E repeat
key up 0x1E
key down 0x0E
key down 0x0F
key down 0x1C
key down 0x01
text hé😀
key down 0x11
move 100 100
move 103 98
key down 0x2A
down 1 50 60
up 1 50 60
key up 0x2A
key down 0x1D
down 3 70 80
key up 0x1D
up 3 70 80
down 2 1 2
up 2 1 2
wheel 2
wheel -1
drop /tmp/some file.kxs
frame 3
focus lost
wait 5000
frame 2
focus gained
frame
quit
move 1 1
)";

TEST(Shell, AnEventScriptDrivesTheApplicationThroughTheLoop) {
    // The size leaves out the literal's closing zero byte. The script has to be loaded before
    // ShellRun, which plays it.
    ASSERT_TRUE(PlatformEventScriptLoad(kScript, sizeof kScript - 1)) << PlatformEventScriptError();
    RecordingApplication app;
    ShellOptions options;
    options.hidden = true;
    // The extra spaces must not produce empty file names: just two opens are expected.
    options.commandLine = "  first.kxs  second.kxs ";
    ASSERT_EQ(ShellRun(&app, options), 0);
    PlatformEventScriptClear();
    EXPECT_TRUE(app.started);
    EXPECT_EQ(app.nativePath, "data/models/a.dff");
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);

    // Order matters as much as content: command line files open before "started". Backspace, Tab,
    // Enter and Escape give a char after their keydown, while 0x1E gives none, since printable
    // text comes from the script's text line. Wheel amounts reduce to a direction, so 2 becomes 1
    // and -1 becomes 0.
    const std::vector<std::string> expected = {
        "open first.kxs", "open second.kxs", "resize null", "started",
        // no move is dropped: the first comes with no movement
        "move 10 10 0 0", "move 15 20 5 10", "keydown 1e 61 41", "keydown 1e 61 41",
        "keyup 1e 61 41", "keydown 0e a8 08", "char 8", "keydown 0f a9 09", "char 9",
        "keydown 1c ab 0d", "char 13", "keydown 01 80 1b", "char 27", "char 104", "char 233",
        "char 55357", "char 56832",
        // after a warp moves are measured from where it put the pointer
        "keydown 11 77 57", "move 100 100 0 0", "move 103 98 3 -2", "keydown 2a ac 10",
        "ldown 50 60 1 0", "lup", "keyup 2a ac 10",
        // the right button reports the drawn cursor's position
        "keydown 1d ae 11", "rdown 100 100 0 1", "keyup 1d ae 11", "rup", "mdown 1 2 0 0", "mup",
        "wheel 1", "wheel 0", "open /tmp/some file.kxs", "update", "update", "update", "update",
        "update", "update"};
    EXPECT_EQ(app.log, expected);

    // Must stop the test on a mismatch, because steps[3] and steps[5] are read below.
    ASSERT_EQ(app.steps.size(), 6u);
    for (float dt : app.steps) {
        EXPECT_GE(dt, 0.0f);
        EXPECT_LE(dt, kShellLargestStep);
    }
    // The first step after five seconds away is clamped, and the one after
    // focus returns does not see the inactive time again.
    EXPECT_FLOAT_EQ(app.steps[3], kShellLargestStep);
    EXPECT_LT(app.steps[5], kShellLargestStep);
}

TEST(Shell, AFailedPluginAttachEndsWithAMessageAndTheEngineTerminated) {
    RecordingApplication app;
    // Has to be set before ShellRun, since AttachPlugins reads it during the run.
    app.failAttach = true;
    ShellOptions options;
    options.hidden = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShellRun(&app, options), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("plugin attach failed: broken"), std::string::npos) << err;
    EXPECT_NE(err.find("Application Error"), std::string::npos) << err;
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    EXPECT_EQ(app.cursor, nullptr);
    // An empty log shows that the run ended before any file was opened, resize was reported or
    // OnStarted was called.
    EXPECT_TRUE(app.log.empty());
}

TEST(Shell, FramesOptionEndsTheRunByItself) {
    RecordingApplication app;
    ShellOptions options;
    options.hidden = true;
    // No script is loaded here, so the frame count alone has to stop the loop, after exactly four
    // updates and with status 0.
    options.frames = 4;
    ASSERT_EQ(ShellRun(&app, options), 0);
    EXPECT_EQ(app.steps.size(), 4u);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
}

} // namespace
