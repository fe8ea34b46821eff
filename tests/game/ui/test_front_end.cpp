// The front end over the whole generated data set: the options screen and
// what it writes, the scenario chooser (preview, thumbnails, clamping, play,
// a missing file), the free-play screen (knobs, bars, shares made whole, the
// difficulty's money, the level and its default map).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/setup.h"
#include "game/application/statefader.h"
#include "game/mall/scenario.h"
#include "game/ui/front_end.h"
#include "game/ui/main_panel.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/support/generated_data.h"

namespace {

// Switches that flip on -1, as the game's settings do.
struct FlippingSettings : SettingsInterface {
    // A negative value flips the switch, so 1 with -1 becomes 0; zero or a positive value is
    // stored as given. The new value is returned as well as stored.
    static int32_t Set(int32_t& value, int32_t on) { return value = on < 0 ? !value : on; }
    int32_t SetRenderFloors(int32_t on) override { return Set(renderFloors, on); }
    int32_t SetDetails(int32_t on) override { return Set(details, on); }
    int32_t SetShadows(int32_t on) override { return Set(shadows, on); }
    int32_t SetSfx(int32_t on) override { return Set(sfx, on); }
    int32_t SetMusic(int32_t on) override { return Set(music, on); }
};

// The list is a static because RecordPlay is a plain function and cannot reach the fixture. It
// outlives each test, so SetUp empties it.
std::vector<int32_t>& PlayedForces() {
    static std::vector<int32_t> forces;
    return forces;
}

// Stands in for the game's sample player: nothing sounds, and only the force argument is kept, in
// call order. The options test reads the last entry.
int32_t RecordPlay(SoundSample*, int32_t force) {
    PlayedForces().push_back(force);
    return 1;
}

// Binary mode keeps the line endings, so a file saved here can be written back byte for byte. A
// file that cannot be opened gives an empty string, which SetUp treats as a failure.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the front end on an 800 by 600 screen. The tests write to the real setup file, so its
// contents are held in savedSetup from SetUp to TearDown.
class FrontEndTest : public ui_test::UiTest {
protected:
    void SetUp() override {
        Start(800, 600, GeneratedData());
        // Saved before the front end exists, so nothing a test writes can get into the copy. If it
        // is empty, the assertion below ends the setup and the test body does not run.
        savedSetup = ReadFile(kSetupFile);
        ASSERT_FALSE(savedSetup.empty());
        game->settings = &flipping;
        // The recorder and the switches go in before the front end is built and entered, so every
        // test starts with them in place and an empty list of played sounds.
        game->playSample = RecordPlay;
        PlayedForces().clear();
        panel = new MainPanel(game);
        game->mainPanel = panel;
        game->fader = new StateFader(game);
        front = new FrontEnd(game);
        game->frontEnd = front;
        // The quit test expects this 8 again as the fader's fromState.
        game->state = 8;
        front->Enter();
    }
    void TearDown() override {
        // Opening the stream empties the file, so an empty copy must not be written. The temporary
        // stream closes at the end of the statement, which puts the file back before the base
        // class tears down.
        if (!savedSetup.empty()) std::ofstream(kSetupFile, std::ios::binary) << savedSetup;
        UiTest::TearDown();
    }
    // One front-end frame read back and written as a PNG.
    std::vector<uint32_t> Frame(const std::string& name) {
        // Draws without an update, so taking a picture does not act on the mouse buttons. The
        // hover look still follows the mouse position set beforehand.
        front->Draw();
        int rw = 0, rh = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&rw, &rh);
        EXPECT_EQ(rw, 800);
        EXPECT_EQ(rh, 600);
        std::filesystem::create_directories(FRAME_OUTPUT_DIR);
        WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/" + name + ".png").c_str(), pixels, rw, rh);
        return pixels;
    }
    // Hovers the button's middle for a frame, then presses (toggles) or
    // releases (push buttons) the left button on it for one update.
    void Click(Panel* screen, ButtonHandler handler) {
        // A missing screen or handler gives null here. The assertion then leaves Click only, and
        // the calling test runs on with nothing pressed.
        PushButton* button = screen ? screen->FindButton(handler) : nullptr;
        ASSERT_NE(button, nullptr);
        game->mouseX = screen->x + button->x + button->width * 0.5f;
        // Screens and buttons measure y upwards from the bottom, the mouse downwards from the top.
        // A button centred 100 above the bottom is therefore hit at 500.
        game->mouseY = 600.0f - (screen->y + button->y + button->height * 0.5f);
        front->Draw();
        // The values used in these tests are 1 for pressed, 2 for held, 3 for released and 0 for
        // up. Toggles are sent 1, other buttons 3.
        game->leftButton = dynamic_cast<ToggleButton*>(button) ? 1 : 3;
        front->Update(0.0f);
        // Back to up, so the next draw or update does not see the same click again.
        game->leftButton = 0;
    }
    std::string Setting(const char* section, const char* key) {
        char value[64];
        // Reads the stored setup, not the settings in memory. The fallback "?" differs from all
        // the values the tests expect, so a key that was not written fails the comparison.
        ReadSetupString(section, key, "?", value, sizeof value);
        return value;
    }
    // Looked up afresh on each call, because stepping, going back and taking the scenario all
    // change what the panel holds.
    Scenario* Previewed() const { return panel->scenarioPreview.scenario; }

    std::string savedSetup;
    FlippingSettings flipping;
    MainPanel* panel = nullptr;
    FrontEnd* front = nullptr;
};

TEST_F(FrontEndTest, MainMenuShownOverTheClearColourAfterEnter) {
    EXPECT_EQ(front->currentScreen, front->mainMenu);
    EXPECT_EQ(front->mainMenu->visible, 1);
    EXPECT_EQ(front->mainMenu->ButtonCount(), 4);
    EXPECT_EQ(front->optionsScreen->ButtonCount(), 7);
    EXPECT_EQ(front->freePlayScreen->ButtonCount(), 9);
    EXPECT_EQ(front->scenarioScreen->ButtonCount(), 4);
    const std::vector<uint32_t> frame = Frame("front_end_main_menu");
    // The background picture covers the clear colour; a button sits at rest
    // where the key puts it and lights under the mouse.
    EXPECT_NE(At(frame, 400, 300), 0x6868BCu);
    PushButton* quit = front->mainMenu->FindButton(FrontEnd::OnQuit);
    ASSERT_NE(quit, nullptr);
    const int qx = static_cast<int>(quit->x + quit->width / 2);
    // Already turned to count from the top, so qy serves both as a row of the frame and as a mouse
    // position.
    const int qy = 600 - static_cast<int>(quit->y + quit->height / 2);
    // The same point, 60 pixels left of the middle, is read at rest and under the mouse, so the
    // two colours can be compared directly.
    const uint32_t rest = At(frame, qx - 60, qy);
    game->mouseX = static_cast<float>(qx);
    game->mouseY = static_cast<float>(qy);
    const std::vector<uint32_t> lit = Frame("front_end_main_menu_hover");
    EXPECT_NE(At(lit, qx - 60, qy), rest);
    // While a box is open the screen does not react.
    panel->OpenDialog(FrontEnd::OnQuit, u"one", u"two");
    EXPECT_NE(game->modalPanel, nullptr);
    EXPECT_TRUE(front->ModalOpen());
    // The mouse still rests on Quit from the hover check, so this release would start the fade if
    // the open box did not hold it back. The idle fader below shows that it did.
    game->leftButton = 3;
    front->Update(0.0f);
    EXPECT_TRUE(game->fader->Idle());
    panel->CloseDialogs();
    // With the box gone, the same release on the same button must now work, which shows that the
    // box alone was blocking it.
    game->modalPanel = nullptr;
    game->mouseX = static_cast<float>(qx);
    game->mouseY = static_cast<float>(qy);
    front->Draw();
    // Quit fades to the credits.
    game->leftButton = 3;
    front->Update(0.0f);
    EXPECT_EQ(game->fader->fromState, 8);
    EXPECT_EQ(game->fader->toState, 128);
}

TEST_F(FrontEndTest, OptionsDoneWritesTheFiveKeysDefaultsWriteNothing) {
    Click(front->mainMenu, FrontEnd::OnOptions);
    ASSERT_EQ(front->currentScreen, front->optionsScreen);
    EXPECT_EQ(front->mainMenu->visible, 0);
    // Gives null when the handler is not on the options screen or its button is not a toggle,
    // hence the assertion before the first use.
    auto toggle = [this](ButtonHandler h) {
        return dynamic_cast<ToggleButton*>(front->optionsScreen->FindButton(h));
    };
    ASSERT_NE(toggle(FrontEnd::OnToggleShadows), nullptr);
    EXPECT_EQ(toggle(FrontEnd::OnToggleShadows)->on, 1);
    // Taken before any toggle is pressed. The comparison after Defaults then shows that neither
    // toggling nor Defaults touches the file; the keys are checked after Done.
    const std::string before = ReadFile(kSetupFile);

    // Sound effects off: the click of that press is still heard (forced).
    Click(front->optionsScreen, FrontEnd::OnToggleSfx);
    EXPECT_EQ(flipping.sfx, 0);
    EXPECT_EQ(toggle(FrontEnd::OnToggleSfx)->on, 0);
    // Must stop the test when the list is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(PlayedForces().empty());
    EXPECT_EQ(PlayedForces().back(), 1);
    Click(front->optionsScreen, FrontEnd::OnToggleShadows);
    EXPECT_EQ(flipping.shadows, 0);
    Frame("front_end_options_two_off");

    Click(front->optionsScreen, FrontEnd::OnOptionsDefaults);
    EXPECT_EQ(flipping.sfx, 1);
    EXPECT_EQ(flipping.shadows, 1);
    EXPECT_EQ(toggle(FrontEnd::OnToggleSfx)->on, 1);
    EXPECT_EQ(ReadFile(kSetupFile), before);

    // Defaults has turned the switches on again, so flipping just these two must give 0, 1, 1, 1,
    // 0 in the file. The mix would show a key written from the wrong switch.
    Click(front->optionsScreen, FrontEnd::OnToggleMusic);
    Click(front->optionsScreen, FrontEnd::OnToggleRenderFloors);
    Click(front->optionsScreen, FrontEnd::OnOptionsDone);
    EXPECT_EQ(front->currentScreen, front->mainMenu);
    const struct {
        const char* key;
        const char* value;
    } expected[] = {
        {"RenderFloors", "0"}, {"Details", "1"}, {"Shadows", "1"}, {"SFX", "1"}, {"Music", "0"}};
    for (const auto& e : expected) EXPECT_EQ(Setting("Settings", e.key), e.value) << e.key;

    // The toggles follow the switches when the menu shows again.
    flipping.details = 0;
    // The switch was changed directly, past SetDetails and the button, so the toggle can only
    // learn of it when the menu is shown.
    front->ShowMainMenu();
    EXPECT_EQ(toggle(FrontEnd::OnToggleDetails)->on, 0);
}

TEST_F(FrontEndTest, ScenarioChooserPreviewsClampsAndPlays) {
    Click(front->mainMenu, FrontEnd::OnScenarios);
    ASSERT_EQ(front->currentScreen, front->scenarioScreen);
    ASSERT_NE(Previewed(), nullptr);
    EXPECT_EQ(game->scenarioCount, 3);
    ASSERT_EQ(front->scenarioThumbnails.size(), 3u);
    EXPECT_EQ(Previewed()->number, 1);
    EXPECT_NE(Previewed()->description, nullptr);

    // The thumbnail at (294, 270) over the empty well, the description below.
    const std::vector<uint32_t> shown = Frame("front_end_scenario_1");
    // The slot must be cleared along with the delete, or the next draw would use a freed
    // thumbnail. The frame that follows is the same screen with the well empty.
    delete front->scenarioThumbnails[0];
    front->scenarioThumbnails[0] = nullptr;
    const std::vector<uint32_t> bare = Frame("front_end_scenario_no_thumbnail");
    int thumbnailPixels = 0;
    // Units 270 to 366 from the bottom are rows 234 to 329 from the top. Of the 9216 pixels in the
    // square more than 4608 must differ, which leaves room for picture pixels that match the well.
    for (int y = 600 - 366; y < 600 - 270; ++y)
        for (int x = 294; x < 390; ++x) thumbnailPixels += At(shown, x, y) != At(bare, x, y);
    EXPECT_GT(thumbnailPixels, 96 * 96 / 2);

    const struct {
        ButtonHandler handler;
        int32_t number;
    } steps[] = {{FrontEnd::OnScenarioPrevious, 1}, {FrontEnd::OnScenarioNext, 2},
                 {FrontEnd::OnScenarioNext, 3},     {FrontEnd::OnScenarioNext, 3},
                 {FrontEnd::OnScenarioPrevious, 2}, {FrontEnd::OnScenarioNext, 3}};
    // From scenario 1 the steps give 1, 2, 3, 3, 2, 3: both ends hold instead of wrapping. The
    // last step must end on 3, because the checks after the loop expect that scenario.
    for (const auto& s : steps) {
        Click(front->scenarioScreen, s.handler);
        ASSERT_NE(Previewed(), nullptr);
        EXPECT_EQ(Previewed()->number, s.number);
    }
    const std::u16string file = Previewed()->filePath;
    EXPECT_NE(file.find(u"sc3"), std::u16string::npos);
    Click(front->scenarioScreen, FrontEnd::OnScenarioPlay);
    EXPECT_EQ(Setting("Game Data", "Scenario"), "3");
    EXPECT_EQ(front->level, FindWorldLevelIndexOfFile(game, file.c_str()));
    // The front end counts levels from 1, currentLevel from 0.
    EXPECT_EQ(game->currentLevel, front->level - 1);
    EXPECT_EQ(game->fader->toState, 16);
    // The preview stays for the level load to take over.
    Scenario* kept = Previewed();
    ASSERT_NE(kept, nullptr);
    // Taking the scenario empties the panel's slot and passes ownership to the caller, so the test
    // deletes it itself.
    ScenarioService* taken = panel->TakePreviewedScenario();
    EXPECT_EQ(taken, static_cast<ScenarioService*>(kept));
    EXPECT_EQ(Previewed(), nullptr);
    delete taken;
}

TEST_F(FrontEndTest, ScenarioBackDropsThePreviewAndWithoutFilesTheMenuStays) {
    Click(front->mainMenu, FrontEnd::OnScenarios);
    ASSERT_NE(Previewed(), nullptr);
    Click(front->scenarioScreen, FrontEnd::OnScenarioBack);
    EXPECT_EQ(Previewed(), nullptr);
    EXPECT_EQ(front->currentScreen, front->mainMenu);

    // The chooser without a preview says so (text 173) and its buttons do nothing.
    front->ShowScreen(front->scenarioScreen);
    const std::vector<uint32_t> said = Frame("front_end_scenario_none");
    Font* font = game->mainFont;
    // Without a font the same screen is drawn without its text, so the pixels that differ between
    // the two frames are the message. The font is put back before the buttons are tried.
    game->mainFont = nullptr;
    const std::vector<uint32_t> silent = Frame("front_end_scenario_none_silent");
    game->mainFont = font;
    int textPixels = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 124; x < 679; ++x) textPixels += At(said, x, y) != At(silent, x, y);
    EXPECT_GT(textPixels, 50);
    Click(front->scenarioScreen, FrontEnd::OnScenarioNext);
    Click(front->scenarioScreen, FrontEnd::OnScenarioPlay);
    EXPECT_EQ(Previewed(), nullptr);
    EXPECT_TRUE(game->fader->Idle());
    front->ShowMainMenu();

    // Every scenario file gone: the list empties, the answer is "0", the
    // preview is dropped and the main menu stays.
    const std::filesystem::path hidden = "./data/Scenarios.hidden";
    // Renaming the folder hides all the files at once and lets them be restored untouched.
    std::filesystem::rename("./data/Scenarios", hidden);
    Click(front->mainMenu, FrontEnd::OnScenarios);
    // Put back before the checks, since other tests need the files. A failed assertion inside
    // Click returns only from Click, so this line is still reached.
    std::filesystem::rename(hidden, "./data/Scenarios");
    EXPECT_EQ(Previewed(), nullptr);
    EXPECT_EQ(front->currentScreen, front->mainMenu);
    EXPECT_EQ(game->scenarioCount, 0);
}

TEST_F(FrontEndTest, FreePlayStartsWithEvenSharesAndTheDifficultysMoney) {
    const struct {
        ButtonHandler difficulty;
        int32_t cash;
        int16_t reputation;
    } cases[] = {{FrontEnd::OnEasy, 150000, 100},
                 {FrontEnd::OnMedium, 100000, 0},
                 {FrontEnd::OnHard, 50000, -100}};
    for (const auto& c : cases) {
        // The previous round ended on the free-play screen, and the click below needs the main
        // menu.
        front->ShowMainMenu();
        Click(front->mainMenu, FrontEnd::OnFreePlay);
        ASSERT_EQ(front->currentScreen, front->freePlayScreen);
        Click(front->freePlayScreen, c.difficulty);
        Frame("front_end_free_play");
        for (float share : front->cash.shares) EXPECT_FLOAT_EQ(share, 25.0f);
        for (float share : front->sex.shares) EXPECT_FLOAT_EQ(share, 50.0f);
        EXPECT_NEAR(front->crimeShare, 24.6f, 0.05f);
        // The previous round's start left the fader under way, so it is set idle for this round's
        // start to begin from rest.
        game->fader->phase = StateFader::kIdle;
        Click(front->freePlayScreen, FrontEnd::OnFreePlayStart);
        const LevelParameters& level = game->blocks.level;
        // Eight equal shares are 12.5 each. Cut to 12 they make 96, and the missing 4 go one each
        // to the first four, which gives 13 four times and 12 four times.
        const int expectedTypes[8] = {13, 13, 13, 13, 12, 12, 12, 12};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(level.shopperTypePercents[i], expectedTypes[i]) << i;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(level.groupPercents[i], 25);
            EXPECT_EQ(level.kindPercents[i], 25);
        }
        // The share of about 24.6 is cut to a whole number, not rounded up to 25.
        EXPECT_EQ(level.crimePercent, 24);
        EXPECT_EQ(game->startingCash, c.cash);
        EXPECT_EQ(level.reputationBase, c.reputation);
        EXPECT_EQ(level.initialReputationBase, c.reputation);
        EXPECT_EQ(game->freePlaySetup, 1);
        EXPECT_EQ(game->fader->toState, 16);
    }
}

TEST_F(FrontEndTest, LevelWrapsAndOnlyAnExistingDefaultMapIsLoaded) {
    Click(front->mainMenu, FrontEnd::OnFreePlay);
    const struct {
        ButtonHandler step;
        int32_t level;
        bool map;
    } steps[] = {{FrontEnd::OnLevelDown, 3, false},
                 {FrontEnd::OnLevelUp, 1, true},
                 {FrontEnd::OnLevelUp, 2, false}};
    // Down from level 1 wraps to 3, and up from 3 wraps to 1. Level 2 comes last on purpose: the
    // map chosen for level 1 must be cleared again, not left in mapToLoad.
    for (const auto& s : steps) {
        Click(front->freePlayScreen, s.step);
        EXPECT_EQ(front->level, s.level);
        Click(front->freePlayScreen, FrontEnd::OnFreePlayStart);
        EXPECT_EQ(game->currentLevel, s.level - 1);
        if (s.map) {
            // Has to stop the test on null, because the next line builds a string from the
            // pointer.
            ASSERT_NE(game->mapToLoad, nullptr);
            EXPECT_EQ(std::u16string(game->mapToLoad), u"./data/maps/default1.txt");
        } else {
            EXPECT_EQ(game->mapToLoad, nullptr) << s.level;
        }
    }
    // Load dims the screen and opens the load screen over it; while it is
    // open the free-play buttons do not react.
    Click(front->freePlayScreen, FrontEnd::OnFreePlayLoad);
    EXPECT_NE(game->dimOverlay, nullptr);
    ASSERT_TRUE(panel->fileBrowser->ScreenShown());
    EXPECT_TRUE(front->ModalOpen());
    Frame("front_end_load_screen");
    const int32_t levelBefore = front->level;
    PushButton* up = front->freePlayScreen->FindButton(FrontEnd::OnLevelUp);
    game->mouseX = up->x + up->width * 0.5f;
    game->mouseY = 600.0f - (up->y + up->height * 0.5f);
    front->Draw();
    game->leftButton = 3;
    front->Update(0.0f);
    // Level 2 from the last step must survive the release over the up button, or the open load
    // screen let it through.
    EXPECT_EQ(front->level, levelBefore);
    panel->CloseDialogs();
    game->modalPanel = nullptr;
    // Back to the main menu and in again: the level stays, the overlay goes.
    Click(front->freePlayScreen, FrontEnd::OnFreePlayBack);
    EXPECT_EQ(front->currentScreen, front->mainMenu);
    // Leaving is what removes the dim overlay; entering again must keep the chosen level 2 and not
    // go back to 1.
    front->Leave();
    EXPECT_EQ(game->dimOverlay, nullptr);
    front->Enter();
    EXPECT_EQ(front->level, 2);
}

TEST_F(FrontEndTest, KnobsDragWithinTheirTracksAndBarsFollow) {
    Click(front->mainMenu, FrontEnd::OnFreePlay);
    SliderButton* knob = front->cash.knobs[0];
    ASSERT_NE(knob, nullptr);
    // The wealth track is 138 long, so 69 is its middle; equal knobs give the equal shares of a
    // fresh screen.
    EXPECT_EQ(knob->x - knob->minX, 69.0f);
    EXPECT_EQ(front->crimeKnob->x - front->crimeKnob->minX, 34.0f);
    // Row 96 + 6 of the first wealth bar, 130 units along.
    const int barRow = 600 - 96 - 6, farX = 150 + 130;
    // At the middle the bar is 69 long and ends short of this point, 130 along; at the full 138 it
    // covers it. One pixel therefore tells the two apart.
    const uint32_t empty = At(Frame("front_end_knob_middle"), farX, barRow);

    // Press on the knob and pull far right: it stops at the end, its bar is
    // the whole track and the shares follow.
    game->mouseX = knob->x + knob->width * 0.5f;
    game->mouseY = 600.0f - (knob->y + knob->height * 0.5f);
    front->Draw();
    game->leftButton = 1;
    // Far more than the track's length, so the knob must be stopped at maxX.
    game->mouseDX = 500.0f;
    front->Update(0.0f);
    EXPECT_EQ(knob->x, static_cast<float>(knob->maxX));
    EXPECT_EQ(front->dragging, 1);
    // Held off the knob: the drag goes on (now leftwards, past the start).
    game->mouseX = 10.0f;
    // The mouse is now away from the knob and the button only held, so the drag can go on only
    // because it was begun by the press.
    game->leftButton = 2;
    game->mouseDX = -1000.0f;
    front->Update(0.0f);
    EXPECT_EQ(knob->x, static_cast<float>(knob->minX));
    // Pulled back to the right end, because the bar and share checks below need the knob at 138.
    game->mouseDX = 1000.0f;
    front->Update(0.0f);
    EXPECT_EQ(knob->x, static_cast<float>(knob->maxX));
    game->leftButton = 0;
    game->mouseDX = 0.0f;
    front->Update(0.0f);
    EXPECT_EQ(front->dragging, 0);
    const std::vector<uint32_t> full = Frame("front_end_knob_dragged");
    EXPECT_NE(At(full, farX, barRow), empty);
    // 138 against three of 69: 40 % and 20 % each.
    EXPECT_NEAR(front->cash.shares[0], 40.0f, 0.01f);
    EXPECT_NEAR(front->cash.shares[1], 20.0f, 0.01f);

    // Reset puts it back and the difficulty to easy; the level stays.
    front->difficulty = 2;
    front->level = 3;
    // Difficulty and level were set to 2 and 3 beforehand, so the checks can tell what Reset
    // changes from what it leaves alone.
    Click(front->freePlayScreen, FrontEnd::OnFreePlayReset);
    EXPECT_EQ(knob->x - knob->minX, 69.0f);
    EXPECT_EQ(front->difficulty, 0);
    EXPECT_EQ(front->level, 3);
}

// The expected values come from cutting each share to a whole number and giving what is missing
// from 100 to the first ones, one each. So 24.9 three times and 25.3 cut to 97, and the missing 3
// make all four 25.
TEST(FrontEndShares, NormalisedToAHundred) {
    const struct {
        std::vector<float> in;
        std::vector<int> out;
    } cases[] = {
        {{33.4f, 33.3f, 33.3f, 0.0f}, {34, 33, 33, 0}},
        {{25, 25, 25, 25}, {25, 25, 25, 25}},
        {{12, 12, 12, 12, 12, 12, 12, 12}, {13, 13, 13, 13, 12, 12, 12, 12}},
        {{100.9f, 0.5f, 0.5f, 0.5f}, {100, 0, 0, 0}},
        {{24.9f, 24.9f, 24.9f, 25.3f}, {25, 25, 25, 25}},
        {{0.5f, 99.5f, 0, 0}, {1, 99, 0, 0}},
        {{50.5f, 50.5f}, {50, 50}},
    };
    for (const auto& c : cases) {
        // The function works in place and the cases are constant, so each run gets its own copy.
        std::vector<float> v = c.in;
        FrontEnd::NormaliseToHundred(v.data(), static_cast<int>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(static_cast<int>(v[i]), c.out[i]) << i;
    }
}

} // namespace
