/*
 * Drives the launcher without a user: a fake engine table supplies sub-systems and modes, pictures
 * of one colour stand for the artwork, and a settings file in a temporary folder carries choices
 * from one start to the next. Tests that call Run(false) get the preselected mode at once. The
 * others queue SDL events first, call Run(true), and look at the launcher between events through
 * its callbacks. Results are then read from the launcher, from the fake engine and from the
 * settings file. The last tests use the real engine and the command line switch.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/launcher.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "platform/profile/profile.h"
#include "platform/window/window.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

// An engine with a table of sub-systems and modes.
struct FakeEngine {
    // The names are out of alphabetical order so that sorting changes the rows: row 0 of the list
    // is index 1 here.
    std::vector<std::string> names = {"Zeta adapter", "Alpha adapter"};
    std::vector<VideoMode> modes;
    int32_t current = 0;
    // -1 means that no mode was set, which tells a declined start from one that chose mode 0.
    int32_t mode = -1;
    bool refuseMode = false;
    std::vector<int32_t> setSubSystems;
};
// The callbacks in FakeTable capture nothing and reach the fake through this pointer. SetUp sets
// it and TearDown clears it, so the table may only be called while a LauncherTest runs.
FakeEngine* g_fake = nullptr;

// The entries are filled by position: count, info, current and set for the sub-systems, then
// count, info and set for the modes. A changed order in LauncherEngine has to be followed here.
LauncherEngine FakeTable() {
    return LauncherEngine{
        [] { return static_cast<int32_t>(g_fake->names.size()); },
        [](SubSystemInfo* out, int32_t i) -> SubSystemInfo* {
            // An index out of range returns null and leaves the output as it was; the mode
            // callback below does the same.
            if (i < 0 || i >= static_cast<int32_t>(g_fake->names.size())) return nullptr;
            std::snprintf(out->name, sizeof out->name, "%s", g_fake->names[i].c_str());
            return out;
        },
        [] { return g_fake->current; },
        [](int32_t i) {
            g_fake->setSubSystems.push_back(i);
            g_fake->current = i;
            return true;
        },
        [] { return static_cast<int32_t>(g_fake->modes.size()); },
        [](VideoMode* out, int32_t i) -> VideoMode* {
            if (i < 0 || i >= static_cast<int32_t>(g_fake->modes.size())) return nullptr;
            *out = g_fake->modes[i];
            return out;
        },
        [](int32_t i) {
            // A refusal leaves the recorded mode untouched, so a test can still see the last one
            // that was accepted.
            if (g_fake->refuseMode || i < 0 || i >= static_cast<int32_t>(g_fake->modes.size()))
                return false;
            g_fake->mode = i;
            return true;
        }};
}

VideoMode Full(int32_t w, int32_t h, int32_t d) {
    return VideoMode{w, h, d, VIDEO_MODE_EXCLUSIVE, 60, 0};
}
// Without the exclusive flag an entry counts as a window mode.
VideoMode Windowed(int32_t w, int32_t h) { return VideoMode{w, h, 32, 0, 0, 0}; }

// Colours of the test pictures.
constexpr uint32_t kMainBackground = 0x304060;
// All the named colours differ from each other and from the computed ones, so one pixel is enough
// to tell which picture was drawn.
constexpr uint32_t kLanguageBackground = 0x603040;
constexpr uint32_t kPlayLitEnglish = 0x20C020;
constexpr uint32_t kPlayLitFrench = 0x2020C0;
constexpr uint32_t kUninstall = 0x808080;
constexpr uint32_t kPlayDimmedEnglish = 0x406040;
constexpr uint32_t kFrenchLargeFlag = 0x0000FF;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The tests name modes by their index in this list: 0 is the window, 1 is 640 x 480, 2 and
        // 3 are 800 x 600 in 16 and 32 bits, 4 is 1024 x 768, 5 is 1280 x 1024 and 6 is 1280 x
        // 960. Inserting an entry shifts the expected numbers.
        fake_.modes = {Windowed(800, 600), Full(640, 480, 32),  Full(800, 600, 16),
                       Full(800, 600, 32), Full(1024, 768, 32), Full(1280, 1024, 32),
                       Full(1280, 960, 32)};
        // The closing slash is needed because file names are appended directly to this string.
        pictures_ = dir_.File("launcher") + "/";
        std::filesystem::create_directories(pictures_);
        for (int32_t id = 120; id <= 167; ++id) WritePicture(id, PictureColour(id));
        // Only the path is made here. The file doesn't exist yet, so a test starts with nothing
        // saved unless it writes settings itself.
        setup_ = dir_.File("setup.bin");
    }
    void TearDown() override {
        // The SDL queue is shared by the whole process. Events left behind when a launcher closed
        // early would otherwise reach the next test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_fake = nullptr;
    }

    static uint32_t PictureColour(int32_t id) {
        switch (id) {
        case 135:
            return kMainBackground;
        case 136:
            return kLanguageBackground;
        case 120:
            return kPlayLitEnglish;
        case 148:
            return kPlayLitFrench;
        case 131:
            return kUninstall;
        case 133:
            return kPlayDimmedEnglish;
        case 129:
            return kFrenchLargeFlag;
        default:
            // Picture 121 gives 121 % 16 = 9 and so the colour 0x90909F. Numbers 16 apart share a
            // colour, so these pictures can't be told apart by colour alone.
            return 0x101010 * uint32_t(id % 16) + 0x0F;
        }
    }
    static SDL_Point Size(int32_t id) {
        if (id == 135 || id == 136 || id == 157 || id == 167) return {640, 480};
        if (id >= 125 && id <= 127) return {112, 64};
        if (id >= 128 && id <= 130) return {144, 80};
        return {192, 40};
    }
    // Pictures are read as PNG or BMP: the backgrounds are written as PNG.
    void WritePicture(int32_t id, uint32_t rgb) {
        const SDL_Point size = Size(id);
        // Width 640 occurs only for the four full-page pictures, so it picks the PNG route; the
        // buttons and flags go on to the BMP route.
        if (size.x == 640) {
            const std::vector<uint32_t> px(size_t(size.x) * size.y, rgb);
            WriteTestPng((pictures_ + std::to_string(id) + ".png").c_str(), px, size.x, size.y);
            return;
        }
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormat(0, size.x, size.y, 24, SDL_PIXELFORMAT_BGR24);
        // SDL_MapRGB puts the channels into the surface's own order, so the 24-bit layout needs no
        // care here.
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
        SDL_SaveBMP(s, (pictures_ + std::to_string(id) + ".bmp").c_str());
        SDL_FreeSurface(s);
    }

    static uint32_t At(SDL_Surface* s, int32_t x, int32_t y) {
        uint32_t v = 0;
        // Assumes four bytes per pixel. Rows are found by the pitch, which may be larger than the
        // width times four, and the top byte is masked off so that alpha doesn't disturb the
        // comparison.
        std::memcpy(&v, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
        return v & 0xFFFFFF;
    }
    static void Save(SDL_Surface* s, const char* name) {
        std::vector<uint32_t> px(size_t(s->w) * s->h);
        for (int32_t y = 0; y < s->h; ++y)
            for (int32_t x = 0; x < s->w; ++x) px[size_t(y) * s->w + x] = At(s, x, y);
        WriteTestPng(name, px, s->w, s->h);
    }

    // The script: events pushed before the launcher runs; each check runs once
    // the events before it were handled and painted.
    struct Step {
        SDL_Event event;
        std::function<void(Launcher&)> check;
    };
    static SDL_Event Motion(int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }
    static SDL_Event Button(uint32_t type, int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
    static SDL_Event Key(SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        return e;
    }
    // A click is three events, with the motion first so that the pointer is already over its
    // target when the button goes down. The check hangs on the release and so sees the finished
    // click.
    void Click(int32_t x, int32_t y, std::function<void(Launcher&)> check = nullptr) {
        script_.push_back({Motion(x, y), nullptr});
        script_.push_back({Button(SDL_MOUSEBUTTONDOWN, x, y), nullptr});
        script_.push_back({Button(SDL_MOUSEBUTTONUP, x, y), std::move(check)});
    }
    // Everything is queued before Run starts. A step with a check is followed by a user event
    // holding the step's index, and the check runs when that marker comes round. The script
    // therefore has to end with something that closes the launcher, or Run would go on waiting.
    // Markers behind the closing event aren't reached, so a check placed there would silently not
    // run.
    int32_t RunScript(Launcher& launcher, LauncherResult* result) {
        for (size_t i = 0; i < script_.size(); ++i) {
            SDL_PushEvent(&script_[i].event);
            if (script_[i].check) {
                SDL_Event mark{};
                mark.type = SDL_USEREVENT;
                mark.user.code = static_cast<int32_t>(i);
                SDL_PushEvent(&mark);
            }
        }
        // The callback captures nothing and gets the fixture through eventData. The index is used
        // unchecked, so script_ may not change while the launcher runs.
        launcher.eventHandled = [](void* data, Launcher& l, const SDL_Event& e) {
            auto* self = static_cast<LauncherTest*>(data);
            if (e.type == SDL_USEREVENT) self->script_[size_t(e.user.code)].check(l);
        };
        launcher.eventData = this;
        return launcher.Run(true, result);
    }
    // Reads the file itself and not the launcher's memory, so it shows what was really saved. A
    // missing key gives an empty string.
    std::string Setting(const char* section, const char* key) {
        char value[64];
        platform::GetPrivateProfileStringA(section, key, "", value, sizeof value, setup_.c_str());
        return value;
    }

    TempDir dir_;
    // GoogleTest builds a new fixture for each test, so changes to the fake don't carry over.
    FakeEngine fake_;
    std::string pictures_;
    std::string setup_;
    std::vector<Step> script_;
};

TEST_F(LauncherTest, OnlyWideFullScreenFourByThreeModesAreListedAndTheSavedOneIsPreselected) {
    platform::WritePrivateProfileStringA("Application Data", "VideoModeWidth", "1024",
                                         setup_.c_str());
    platform::WritePrivateProfileStringA("Application Data", "VideoModeHeight", "768",
                                         setup_.c_str());
    platform::WritePrivateProfileStringA("Application Data", "VideoModeBits", "32", setup_.c_str());
    Launcher launcher(FakeTable(), setup_, pictures_);
    LauncherResult result;
    // With false no window is opened and no events are needed; the preselected mode is set
    // directly.
    ASSERT_EQ(launcher.Run(false, &result), 1);
    EXPECT_EQ(launcher.ModeCombo().texts,
              (std::vector<std::string>{"800 x 600 x 16 bit", "800 x 600 x 32 bit",
                                        "1024 x 768 x 32 bit", "1280 x 960 x 32 bit"}));
    // Each row carries the engine's mode index, not its own position. Index 0 is a window, 1 is
    // too narrow, and 5 is not four by three: 1280 times 3 is 3840, but 1024 times 4 is 4096.
    EXPECT_EQ(launcher.ModeCombo().data, (std::vector<int32_t>{2, 3, 4, 6}));
    EXPECT_EQ(launcher.ChosenMode(), 4);
    EXPECT_EQ(fake_.mode, 4);
    EXPECT_EQ(result.fullScreen, 1);
    EXPECT_EQ(result.width, 1024);
    EXPECT_EQ(result.height, 768);
    // The sub-system list is sorted, each name with its index.
    EXPECT_EQ(launcher.SubSystemCombo().texts,
              (std::vector<std::string>{"Alpha adapter", "Zeta adapter"}));
    EXPECT_EQ(launcher.SubSystemCombo().data, (std::vector<int32_t>{1, 0}));
    // The engine's current sub-system is index 0, "Zeta adapter", which sorting has moved to row
    // 1.
    EXPECT_EQ(launcher.SubSystemCombo().selected, 1);
}

TEST_F(LauncherTest, FallBacksWhenNothingFitsOrNoFullScreenModeExists) {
    // Nothing saved: no listed mode fits, the first is chosen.
    {
        Launcher launcher(FakeTable(), setup_, pictures_);
        // A null result is accepted when the caller doesn't need the details.
        ASSERT_EQ(launcher.Run(false, nullptr), 1);
        EXPECT_EQ(launcher.ChosenMode(), 2);
    }
    // Only windowed modes (a headless display): a window of 800 x 600 is offered.
    fake_.modes = {Full(640, 480, 32), Windowed(1024, 768), Windowed(800, 600)};
    Launcher launcher(FakeTable(), setup_, pictures_);
    LauncherResult result;
    ASSERT_EQ(launcher.Run(false, &result), 1);
    EXPECT_EQ(launcher.ModeCombo().texts, (std::vector<std::string>{"800 x 600 window"}));
    // Index 1 is the first window mode in the table, listed there as 1024 x 768. The size offered
    // and reported is still 800 x 600, so it doesn't come from the table entry.
    EXPECT_EQ(launcher.ChosenMode(), 1);
    EXPECT_EQ(result.fullScreen, 0);
    EXPECT_EQ(result.width, 800);
    EXPECT_EQ(result.height, 600);
}

TEST_F(LauncherTest, TheSavedModeIsKeptAcrossStartsAndAStandInNeverReplacesIt) {
    // Two starts each: the first with the modes `first` offers, the second
    // with the full list. The saved mode is played when offered; otherwise
    // the largest listed mode within it stands in, and the file keeps it.
    const std::vector<VideoMode> upTo1024 = {Windowed(800, 600), Full(800, 600, 32),
                                             Full(1024, 768, 32)};
    const std::vector<VideoMode> all = {Windowed(800, 600),   Full(800, 600, 32),
                                        Full(1024, 768, 32),  Full(1280, 960, 32),
                                        Full(1400, 1050, 32), Full(1600, 1200, 32)};
    struct Case {
        const char* name;
        const char* saved[3];
        std::vector<VideoMode> first;
        int32_t firstWidth, secondWidth; // the widths played at the two starts
    };
    // With 1280 x 960 saved and nothing above 1024 offered, the first start plays 1024 and the
    // second 1280. When the depth doesn't match, the size still decides. A saved size below every
    // listed mode falls back to the first, 800. For 2048 x 1536 the largest mode within it is 1024
    // at the first start and 1600 at the second.
    const Case cases[] = {
        {"offered both times", {"1280", "960", "32"}, all, 1280, 1280},
        {"not offered, then offered", {"1280", "960", "32"}, upTo1024, 1024, 1280},
        {"largest mode offered", {"1600", "1200", "32"}, all, 1600, 1600},
        {"other depth not offered", {"1280", "960", "16"}, all, 1280, 1280},
        {"smaller than every mode", {"640", "480", "32"}, all, 800, 800},
        {"larger than the display", {"2048", "1536", "32"}, upTo1024, 1024, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever an earlier case left in the file, including keys that this case doesn't
        // write.
        std::filesystem::remove(setup_);
        platform::WritePrivateProfileStringA("Application Data", "VideoModeWidth", c.saved[0],
                                             setup_.c_str());
        platform::WritePrivateProfileStringA("Application Data", "VideoModeHeight", c.saved[1],
                                             setup_.c_str());
        platform::WritePrivateProfileStringA("Application Data", "VideoModeBits", c.saved[2],
                                             setup_.c_str());
        int32_t played[2] = {0, 0};
        for (int start = 0; start < 2; ++start) {
            fake_.modes = start == 0 ? c.first : all;
            // Each start gets a new launcher, so the settings file is the only thing that carries
            // the choice over.
            Launcher launcher(FakeTable(), setup_, pictures_);
            LauncherResult result;
            ASSERT_EQ(launcher.Run(false, &result), 1);
            // The width alone is enough, since no two full-screen modes in either list share one.
            played[start] = result.width;
            EXPECT_EQ(Setting("Application Data", "VideoModeWidth"), c.saved[0]);
            EXPECT_EQ(Setting("Application Data", "VideoModeHeight"), c.saved[1]);
            EXPECT_EQ(Setting("Application Data", "VideoModeBits"), c.saved[2]);
        }
        EXPECT_EQ(played[0], c.firstWidth);
        EXPECT_EQ(played[1], c.secondWidth);
    }
}

TEST_F(LauncherTest, FailuresEndTheStart) {
    fake_.refuseMode = true;
    {
        Launcher launcher(FakeTable(), setup_, pictures_);
        EXPECT_EQ(launcher.Run(false, nullptr), 0);
    }
    fake_.names.clear();
    Launcher launcher(FakeTable(), setup_, pictures_);
    // No event is queued, so Run has to give up before it waits for input.
    EXPECT_EQ(launcher.Run(true, nullptr), 0);
    // More than sixteen sub-systems are cut to sixteen.
    fake_.names.assign(20, "Adapter");
    // Has to be cleared again, or the next launcher would fail over the mode and never show the
    // shortened list.
    fake_.refuseMode = false;
    Launcher many(FakeTable(), setup_, pictures_);
    EXPECT_EQ(many.Run(false, nullptr), 1);
    EXPECT_EQ(many.SubSystemCombo().texts.size(), 16u);
}

TEST_F(LauncherTest, ScriptedChoiceIsDrawnSavedAndReadBack) {
    script_.push_back({Motion(10, 300), [](Launcher& l) {
                           SDL_Surface* s = l.Canvas();
                           Save(s, "launcher_main.png");
                           EXPECT_EQ(At(s, 5, 470), kMainBackground);
                           EXPECT_EQ(At(s, 380, 236), kUninstall);
                           // Play shows its dimmed face without the pointer on it.
                           EXPECT_EQ(At(s, 380, 190), kPlayDimmedEnglish);
                           // The button picture is 192 by 40. This point is 180 to the right of
                           // the one above and 30 below it, so the whole face has to be drawn and
                           // not just a corner.
                           EXPECT_EQ(At(s, 560, 220), kPlayDimmedEnglish);
                           EXPECT_EQ(l.Buttons().hovered, LAUNCHER_NONE);
                       }});
    script_.push_back({Motion(400, 200), [](Launcher& l) {
                           EXPECT_EQ(l.Buttons().hovered, LAUNCHER_PLAY);
                           EXPECT_EQ(At(l.Canvas(), 380, 190), kPlayLitEnglish);
                       }});
    // Moving on to another button has to repaint Play as well, which returns to its dimmed face.
    script_.push_back({Motion(400, 240), [](Launcher& l) {
                           EXPECT_EQ(l.Buttons().hovered, LAUNCHER_UNINSTALL);
                           EXPECT_EQ(At(l.Canvas(), 380, 190), kPlayDimmedEnglish);
                       }});
    // Another sub-system refills the modes.
    Click(100, 50);
    // The open list starts at y 64 with rows 16 high, and adding 8 hits the middle of the first
    // row. That row is "Alpha adapter", index 1. The modes are then listed afresh, and the first
    // one, index 2, is chosen.
    Click(100, 64 + 8, [](Launcher& l) {
        EXPECT_EQ(l.CurrentSubSystem(), 1);
        EXPECT_EQ(l.ChosenMode(), 2);
    });
    // Open the mode list and take its third entry.
    Click(100, 100, [](Launcher& l) {
        EXPECT_TRUE(l.ModeCombo().open);
        Save(l.Canvas(), "launcher_mode_list.png");
    });
    // The mode list starts at y 116, so 116 + 32 + 8 = 156 is the middle of the third row. The
    // rows hold 2, 3, 4 and 6, which makes the choice 4.
    Click(100, 116 + 2 * 16 + 8, [](Launcher& l) {
        EXPECT_FALSE(l.ModeCombo().open);
        EXPECT_EQ(l.ChosenMode(), 4);
    });
    // The language page, the French flag, back on the main page in French.
    Click(100, 420, [](Launcher& l) {
        EXPECT_EQ(l.Buttons().count, 3);
        EXPECT_FALSE(l.ModeCombo().shown);
        EXPECT_EQ(At(l.Canvas(), 5, 5), kLanguageBackground);
    });
    script_.push_back({Motion(450, 300), [](Launcher& l) {
                           EXPECT_EQ(l.Buttons().hovered, LAUNCHER_FRENCH);
                           Save(l.Canvas(), "launcher_language.png");
                       }});
    Click(450, 300, [](Launcher& l) {
        EXPECT_EQ(l.Language(), 1);
        EXPECT_EQ(l.Buttons().count, 5);
        EXPECT_TRUE(l.ModeCombo().shown);
    });
    // The click on Play ends the run. It has no check, because its marker would come after the
    // launcher has closed.
    Click(400, 200);
    Launcher launcher(FakeTable(), setup_, pictures_);
    LauncherResult result;
    ASSERT_EQ(RunScript(launcher, &result), 1);
    EXPECT_EQ(result.language, 1);
    EXPECT_EQ(fake_.current, 1);
    // The choice reaches the engine as its own mode index, and the file gets the same number under
    // ModeIndex.
    EXPECT_EQ(fake_.mode, 4);
    EXPECT_EQ(Setting("Application Data", "VideoModeWidth"), "1024");
    EXPECT_EQ(Setting("Application Data", "VideoModeHeight"), "768");
    EXPECT_EQ(Setting("Application Data", "VideoModeBits"), "32");
    EXPECT_EQ(Setting("Application Data", "ModeIndex"), "4");
    EXPECT_EQ(Setting("Application Data", "LOD"), "0");
    EXPECT_EQ(Setting("Application Data", "TextureHigh"), "1");
    EXPECT_EQ(Setting("Game Data", "Language"), "1");

    // The next start comes back with the same choice and language.
    script_.clear();
    script_.push_back({Motion(400, 200), [](Launcher& l) {
                           EXPECT_EQ(At(l.Canvas(), 380, 190), kPlayLitFrench);
                           Save(l.Canvas(), "launcher_french.png");
                       }});
    script_.push_back({Key(SDLK_ESCAPE), nullptr});
    // Reset so that the last check can show that Escape sets no mode, although the saved one is
    // preselected.
    fake_.mode = -1;
    Launcher again(FakeTable(), setup_, pictures_);
    EXPECT_EQ(RunScript(again, &result), 0);
    EXPECT_EQ(again.Language(), 1);
    EXPECT_EQ(again.ChosenMode(), 4);
    EXPECT_EQ(fake_.mode, -1);
}

// A loaded event script drives the window in place of the devices: its Play
// click plays; a script that ends before a choice closes the launcher as the
// player would (nothing chosen, the start declined).
TEST_F(LauncherTest, EventScriptDrivesTheWindowAndItsEndClosesIt) {
    // Point 472, 204 lies on Play. The first script presses and releases there and so plays; the
    // second only hovers and runs out, which counts as declined. A single key press can also play,
    // and quit declines.
    const struct {
        const char* script;
        int32_t result;
        int32_t declined;
    } kCases[] = {
        {"move 10 300\nframe 3\nmove 472 204\nframe\ndown 1 472 204\nup 1 472 204\n", 1, 0},
        {"move 472 204\nframe 2\n", 0, 1},
        {"key down 0x1C\n", 1, 0},
        {"quit\n", 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.script);
        // The script is held by the platform layer and not by the launcher, so it has to be loaded
        // before Run and cleared after each case.
        ASSERT_TRUE(PlatformEventScriptLoad(c.script, std::strlen(c.script)))
            << PlatformEventScriptError();
        Launcher launcher(FakeTable(), setup_, pictures_);
        int32_t shown = 0;
        launcher.windowShown = [](void* data, Launcher& l, SDL_Surface* window) {
            ++*static_cast<int32_t*>(data);
            EXPECT_NE(window, nullptr);
            // Nothing is hovered yet even in the case that begins by moving onto Play, so the
            // callback has to come before the first scripted event takes effect.
            EXPECT_EQ(l.Buttons().hovered, LAUNCHER_NONE);
        };
        launcher.shownData = &shown;
        LauncherResult result;
        EXPECT_EQ(launcher.Run(true, &result), c.result);
        EXPECT_EQ(result.declined, c.declined);
        EXPECT_EQ(shown, 1);
        PlatformEventScriptClear();
    }
}

TEST_F(LauncherTest, QuitStillSavesTheSelection) {
    Click(100, 100);
    // The middle of the first row, which holds mode 2 with 16 bits. Quitting returns 0 but the
    // selection is written all the same.
    Click(100, 116 + 8);
    Click(400, 300); // quit
    Launcher launcher(FakeTable(), setup_, pictures_);
    EXPECT_EQ(RunScript(launcher, nullptr), 0);
    EXPECT_EQ(Setting("Application Data", "ModeIndex"), "2");
    EXPECT_EQ(Setting("Application Data", "VideoModeBits"), "16");
}

TEST_F(LauncherTest, OffersOpenOnlyWebAddresses) {
    // Static so that the callback below can use it without a capture. It outlives a single case
    // and is therefore emptied at the start of each.
    static std::vector<std::string> opened;
    // Only http and https addresses are opened. The fourth one begins with https and is still
    // refused because of what follows the host, and an empty setting opens nothing.
    const struct {
        const char* address;
        bool opens;
    } cases[] = {{"https://example.org/offers", true},
                 {"http://example.org/a?b=c", true},
                 {"file:///etc/passwd", false},
                 {"https://x.org/ ; rm -rf ~", false},
                 {"", false}};
    for (const auto& c : cases) {
        opened.clear();
        platform::WritePrivateProfileStringA("Application Data", "OffersPage", c.address,
                                             setup_.c_str());
        script_.clear();
        Click(500, 400);
        // Opening the page doesn't close the launcher, so Escape is needed to end the run; that is
        // also why the result is 0 in every case.
        script_.push_back({Key(SDLK_ESCAPE), nullptr});
        Launcher launcher(FakeTable(), setup_, pictures_);
        // Takes the place of the real opener, so no browser starts during the test.
        launcher.openAddress = [](const char* a) {
            opened.emplace_back(a);
            return true;
        };
        EXPECT_EQ(RunScript(launcher, nullptr), 0);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.address;
        // A failed EXPECT doesn't stop the test, so the size is asked again before the first
        // element is read.
        if (c.opens && !opened.empty()) {
            EXPECT_EQ(opened[0], c.address);
        }
    }
}

TEST(LauncherEngineTest, ListsTheEnginesSubSystemsAndModes) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window =
        SDL_CreateWindow("engine", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The driver has to be set before the engine is initialised, and the engine opened on the
    // window before the launcher asks for its modes. The end of the test undoes these steps in
    // reverse order.
    EngineSetDriver(D3D8GetEngineDriver());
    ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
    EngineOpenParams params{window};
    ASSERT_TRUE(EngineOpen(&params));
    TempDir dir;
    const std::string setup = dir.File("setup.bin");
    // The picture folder is never created, which makes the launcher draw its page without artwork.
    Launcher launcher(LauncherEngineDefault(), setup, dir.File("none") + "/");
    LauncherResult result;
    // Enter plays the preselected entry.
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.sym = SDLK_RETURN;
    // Queued before Run, so the window closes as soon as it handles the key and the test never
    // waits.
    SDL_PushEvent(&enter);
    EXPECT_EQ(launcher.Run(true, &result), 1);
    EXPECT_EQ(static_cast<int32_t>(launcher.SubSystemCombo().texts.size()),
              EngineGetNumSubSystems());
    SubSystemInfo info{};
    ASSERT_NE(EngineGetSubSystemInfo(&info, 0), nullptr);
    // The list is sorted, so this holds as long as the engine's sub-system 0 also comes first by
    // name, as it does when there is only one.
    EXPECT_EQ(launcher.SubSystemCombo().texts[0], info.name);
    ASSERT_FALSE(launcher.ModeCombo().texts.empty());
    EXPECT_EQ(EngineGetCurrentVideoMode(), launcher.ChosenMode());
    VideoMode m{};
    ASSERT_NE(EngineGetVideoModeInfo(&m, launcher.ChosenMode()), nullptr);
    // Whether a full-screen mode exists depends on the display, so the expected value is taken
    // from the flags of the mode that was chosen.
    EXPECT_EQ(result.fullScreen, (m.flags & VIDEO_MODE_EXCLUSIVE) ? 1 : 0);
    SDL_Surface* canvas = launcher.Canvas();
    ASSERT_NE(canvas, nullptr);
    // Without pictures the page is a plain colour with the two lists on it.
    std::vector<uint32_t> px(640 * 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<uint8_t*>(canvas->pixels) + y * canvas->pitch + x * 4, 4);
            px[size_t(y) * 640 + x] = v & 0xFFFFFF;
        }
    WriteTestPng("launcher_engine.png", px, 640, 480);
    // Column 150 of row 46 lies in the closed list box, which is white even without pictures.
    EXPECT_EQ(px[46 * 640 + 150], 0xFFFFFFu); // inside the list box
    ASSERT_TRUE(EngineClose());
    ASSERT_TRUE(EngineTerm());
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(LauncherSwitch, NoLauncherSwitch) {
    // Writable arrays, because argv holds plain char pointers, to which string literals don't
    // convert. As in main, the program name comes first and a null ends the list without being
    // counted.
    char program[] = "mallgame", other[] = "-x", skip[] = "--no-launcher";
    char* plain[] = {program, other, nullptr};
    char* skipping[] = {program, skip, nullptr};
    EXPECT_FALSE(LauncherSkipRequested(2, plain));
    EXPECT_TRUE(LauncherSkipRequested(2, skipping));
}

} // namespace
