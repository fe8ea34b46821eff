// The game application's frames and input, the state fader and the settings,
// on the offscreen engine with the generated data.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/viewcamera.h"
#include "app/services/sound.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/gstate.h"
#include "game/application/cameracontrol.h"
#include "game/application/gamesettings.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "platform/window/window.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/application/app_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/support/png_write.h"

namespace {

// Drives the application through its frame update and its mouse and key handlers, then reads the
// outcome from the game, its fader and the recording fakes for platform, panel and interface. Most
// state changes take a short cut: Start names the two states and EnterTargetState performs the
// switch at once, while the splash test lets the frames do it. Services made inside a test are
// plugged into the game by address and taken out again before they die. The last group runs on the
// real driver, where create, start, update, stop and delete have to come in that order.
constexpr float kStep = 1.0f / 32.0f; // exact in binary

struct Timeline {
    // The states met in these tests are 2 logo, 256 rating, 4 loading, 8 front end, 16 playing, 32
    // demolish mode and 128 credits.
    std::vector<std::pair<float, int32_t>> entered; // time a state was entered
    std::vector<std::pair<float, int32_t>> fades;   // time a fade started, from-state
    // Stays negative if the front end is never reached with its fade-in finished.
    float idleInFrontEnd = -1.0f;
    // Starts true and can only be turned false, so it proves nothing unless holdFrames shows that
    // some frames were looked at.
    bool holdAllBlack = true;
    int holdFrames = 0;
};

class GameApp : public GameAppTest {
protected:
    void SetUp() override {
        GameAppTest::SetUp();
        // These are globals that outlive a test, so a flag left by an earlier run would make the
        // splash test pass without a fade.
        g_logoFadeStarted = g_ratingFadeStarted = g_loadingFadeStarted = 0;
        g_faderHoldTime = 0.0f;
    }
    // Frames of kStep until the front end's fade-in is over.
    Timeline RunToFrontEnd() {
        Timeline t;
        float now = 0.0f;
        int32_t state = game->state;
        int32_t phase = game->fader->phase;
        // The bound of 1000 frames is 31.25 s, well past the roughly 14 s the sequence takes, so a
        // stuck state ends in failed checks instead of an endless loop.
        for (int frame = 0; frame < 1000; ++frame) {
            app->Update(kStep);
            if (frame > 0) now += kStep; // the first frame runs with no time
            // The assignment inside the call both records the new state and updates the remembered
            // one, so each change is entered once.
            if (game->state != state) t.entered.emplace_back(now, state = game->state);
            // Compares with the phase of the frame before, so a fade is noted when it starts and
            // not on each frame it lasts.
            if (game->fader->phase == StateFader::kFadingOut && phase != StateFader::kFadingOut)
                t.fades.emplace_back(now, game->fader->fromState);
            phase = game->fader->phase;
            // A fade-out that has reached full alpha but not yet left the loading state is the
            // hold on black; each such frame has its whole back buffer read.
            if (state == 4 && phase == StateFader::kFadingOut && game->fader->alpha == 255.0f) {
                ++t.holdFrames;
                for (uint32_t p : D3D8ReadBackBuffer())
                    if (p != 0) t.holdAllBlack = false;
            }
            // State 8 is entered while the picture is still dark, so the fader must also be idle
            // before the fade-in counts as over.
            if (state == 8 && game->fader->Idle()) {
                t.idleInFrontEnd = now;
                break;
            }
        }
        return t;
    }
};

TEST_F(GameApp, SplashesFadeOnceEachIntoTheFrontEnd) {
    EXPECT_EQ(platform.title, "");
    // This is why RunToFrontEnd does not count its first frame's time.
    EXPECT_EQ(app->skipTime, 1); // set by the slow load
    const Timeline t = RunToFrontEnd();
    // The counts are asserted, not merely expected, because the entries are indexed below.
    ASSERT_EQ(t.entered.size(), 3u);
    ASSERT_EQ(t.fades.size(), 3u);
    // Logo 2.0 s and a 1 s fade; a 1 s fade-in, rating 2.0 s and a fade; a
    // fade-in, loading 2.5 s, a fade and 1.5 s on black.
    const float frame = 2 * kStep;
    EXPECT_NEAR(t.fades[0].first, 2.0f, frame);
    EXPECT_EQ(t.fades[0].second, 2);
    EXPECT_EQ(t.entered[0].second, 256);
    EXPECT_NEAR(t.entered[0].first, 3.0f, frame);
    EXPECT_NEAR(t.fades[1].first, 6.0f, 2 * frame);
    EXPECT_EQ(t.entered[1].second, 4);
    EXPECT_NEAR(t.entered[1].first, 7.0f, 2 * frame);
    EXPECT_NEAR(t.fades[2].first, 10.5f, 3 * frame);
    EXPECT_EQ(t.entered[2].second, 8);
    EXPECT_NEAR(t.entered[2].first, 13.0f, 4 * frame);
    EXPECT_NEAR(t.idleInFrontEnd - t.entered[2].first, 1.0f, 2 * frame);
    EXPECT_TRUE(g_logoFadeStarted && g_ratingFadeStarted && g_loadingFadeStarted);
    // 1.5 * 32 is 48 frames; 40 leaves room for the frames lost at either end.
    EXPECT_GE(t.holdFrames, 40); // 1.5 s at 32 frames a second
    EXPECT_TRUE(t.holdAllBlack);
    EXPECT_EQ(game->splash, nullptr);
    EXPECT_EQ(app->cursor->IsVisible(), 1);
    // A frame shown for every update.
    EXPECT_GT(platform.shown, 300);
}

TEST_F(GameApp, FirstStepsOfEachFadeAndTheMusic) {
    // Uses up the frame without time that follows the load.
    app->Update(kStep);
    game->frameTime = 0.5f;
    game->fader->Start(8, 128);
    EXPECT_EQ(game->stateTime, 0.0f);
    game->fader->Step();
    // With a frame time of 0.5 s an ordinary step would add 127.5. The first step is fixed at 1,
    // so a slow frame cannot swallow the start of a fade; the fade-in below begins the same way,
    // from 255 to 254.
    EXPECT_EQ(game->fader->alpha, 1.0f); // whatever the frame time
    EXPECT_LT(g_musicVolume, 255.0f);    // the music fades with the picture
    game->fader->EnterTargetState();
    EXPECT_EQ(g_musicVolume, 255.0f);
    EXPECT_EQ(game->state, 128);
    // Entering a state may have taken long to load, so the next frame is again marked to run
    // without time.
    EXPECT_EQ(app->skipTime, 1);
    game->fader->Step();
    EXPECT_EQ(game->fader->alpha, 254.0f);
    // Between two game states the music keeps its volume.
    game->fader->Start(16, 16);
    // Two steps are needed because the first moves the alpha by 1 only, too little to show a
    // volume that wrongly follows it.
    game->fader->Step();
    game->fader->Step();
    EXPECT_EQ(g_musicVolume, 255.0f);
    // A second start restarts the fade.
    game->fader->Start(16, 8);
    EXPECT_EQ(game->fader->alpha, 0.0f);
    EXPECT_EQ(game->fader->fromState, 16);
}

TEST_F(GameApp, CursorShownOnlyInFrontEndAndGame) {
    struct Case {
        int32_t from, to, visible;
    } cases[] = {{2, 256, 0}, {256, 4, 0}, {4, 8, 1},   {8, 128, 0},
                 {16, 8, 1},  {8, 16, 1},  {16, 128, 0}};
    // The cases call the switch directly, so the cursor is judged by the state entered and not by
    // any frame in between.
    for (const Case& c : cases) {
        game->fader->Start(c.from, c.to);
        game->fader->EnterTargetState();
        EXPECT_EQ(app->cursor->IsVisible(), c.visible) << c.from << " -> " << c.to;
        EXPECT_EQ(game->state, c.to);
        EXPECT_EQ(game->fader->fromState, StateFader::kNoState);
    }
    // A missing splash is not replaced.
    delete game->splash;
    game->splash = nullptr;
    game->fader->Start(2, 256);
    game->fader->EnterTargetState();
    EXPECT_EQ(game->splash, nullptr);
}

TEST_F(GameApp, CreditsEndTheProgramAfterThreeSeconds) {
    game->fader->Start(8, 128);
    game->fader->EnterTargetState();
    ASSERT_NE(game->splash, nullptr);
    EXPECT_STREQ(game->splash->name, "credits.png");
    // Ends the fade-in at once, so that only the time on the credits is measured.
    game->fader->phase = StateFader::kIdle;
    // Entering the credits makes the first update run without time, so 95 updates give 94 / 32 =
    // 2.94 s, just short of three seconds. Five more reach 99 / 32 = 3.09 s.
    for (int i = 0; i < 95 && !platform.quit; ++i) app->Update(kStep);
    EXPECT_EQ(platform.quit, 0);
    for (int i = 0; i < 5 && !platform.quit; ++i) app->Update(kStep);
    EXPECT_EQ(platform.quit, 1);
}

// Counts its entries; chooses level 1.
class CountingFrontEnd : public FrontEndService {
public:
    void Enter() override { ++entered; }
    void Leave() override {}
    void Update(float) override {}
    int32_t ChosenLevel() const override { return 1; }
    int entered = 0;
};

class RecordingMapFiles : public MapFileService {
public:
    bool LoadMapFile(int32_t flags, const char16_t* path) override {
        // Records path and flags as one string, such as the path followed by ",0"; the flags
        // become a single character, which is readable for 0 to 9 only.
        loads.push_back(std::u16string(path) + u"," + char16_t(u'0' + flags));
        return true;
    }
    bool WriteMapFile(int32_t, const char16_t*) override { return false; }
    std::vector<std::u16string> loads;
};

TEST_F(GameApp, EnteringAGameReadsTheChosenMapOrGoesBackOnAMissingPicture) {
    CountingFrontEnd frontEnd;
    RecordingMapFiles files;
    game->frontEnd = &frontEnd;
    game->mapFiles = &files;
    // A real file is written in the current directory because the game checks that the map exists
    // before it asks mapFiles to load it.
    const std::string existing = (std::filesystem::current_path() / "game_map.txt").string();
    { std::ofstream(existing) << "map\n"; }
    const std::u16string wide(existing.begin(), existing.end());
    struct Case {
        // The picture the panel is to report as missing, or null when the menus load.
        const char* failure;
        const char16_t* map;
        int32_t state;
        size_t loads;
    };
    const Case cases[] = {
        {nullptr, wide.c_str(), 16, 1},         // a saved game that exists is read
        {nullptr, u"./no/such/map.txt", 16, 0}, // a missing one is not
        {"base/base.png", wide.c_str(), 8, 0},  // no menus: back to the front end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        files.loads.clear();
        frontEnd.entered = 0;
        // The failure is set before the switch because the menus are loaded during it.
        panel->failure = c.failure;
        DuplicateWideString(&game->mapToLoad, c.map);
        game->fader->Start(8, 16);
        game->fader->EnterTargetState();
        EXPECT_EQ(game->state, c.state);
        EXPECT_EQ(files.loads.size(), c.loads);
        if (c.loads) {
            EXPECT_EQ(files.loads[0], wide + u",0");
        }
        // Falling back to state 8 must also enter the front end again, once; a successful start
        // must not touch it.
        EXPECT_EQ(frontEnd.entered, c.state == 8 ? 1 : 0);
        EXPECT_EQ(game->map != nullptr, c.state == 16);
        EXPECT_EQ(game->splash, nullptr);
        // The failed case leaves no map, and the others have to drop theirs before the next round
        // loads a level.
        if (game->map) game->UnloadLevel();
    }
    // Both services are locals of this test, so the game must let go of them before it is torn
    // down.
    game->frontEnd = nullptr;
    game->mapFiles = nullptr;
    std::filesystem::remove(existing);
}

// Reads a map as a companion file would: its own money and visitor mix.
class CompanionMapFiles : public MapFileService {
public:
    explicit CompanionMapFiles(VornGame* g) : game(g) {}
    bool LoadMapFile(int32_t, const char16_t*) override {
        // Each value differs from what the test sets as the front end's choice, 180000 against
        // 100000, 7 against 3 and 13 against 40, so the checks can tell which side won.
        game->blocks.finance.startCapital = 180000;
        game->blocks.finance.cash = 180000;
        game->blocks.level.crimePercent = 7;
        game->blocks.level.shopperTypePercents[0] = 13;
        return true;
    }
    bool WriteMapFile(int32_t, const char16_t*) override { return false; }
    VornGame* game;
};

TEST_F(GameApp, AFreeGamesDefaultMapKeepsTheFrontEndsMoneyAndVisitors) {
    CountingFrontEnd frontEnd;
    CompanionMapFiles files(game);
    game->frontEnd = &frontEnd;
    game->mapFiles = &files;
    const std::string existing = (std::filesystem::current_path() / "default_map.txt").string();
    { std::ofstream(existing) << "map\n"; }
    const std::u16string wide(existing.begin(), existing.end());
    for (const bool freeGame : {true, false}) {
        SCOPED_TRACE(freeGame ? "free game" : "saved game");
        // What the front end's free-play start chose.
        game->freePlaySetup = freeGame ? 1 : 0;
        game->blocks.finance.startCapital = 100000;
        // The checks find the first entry, 40, in shopperTypePercents[0] and the last, 3, in
        // crimePercent.
        const uint8_t chosen[17] = {40, 0, 20, 0, 20, 0, 20, 0, 25, 25, 25, 25, 25, 25, 25, 25, 3};
        game->SetLevelParameters(chosen);
        DuplicateWideString(&game->mapToLoad, wide.c_str());
        game->fader->Start(8, 16);
        game->fader->EnterTargetState();
        ASSERT_EQ(game->state, 16);
        if (freeGame) {
            EXPECT_EQ(game->blocks.finance.startCapital, 100000);
            // The test sets only startCapital, so the cash of 100000 shows that it is set from
            // that again after the map file put in 180000.
            EXPECT_EQ(game->blocks.finance.cash, 100000);
            EXPECT_EQ(game->blocks.level.crimePercent, 3);
            EXPECT_EQ(game->blocks.level.shopperTypePercents[0], 40);
        } else {
            // A saved game loaded from the front end keeps its own.
            EXPECT_EQ(game->blocks.finance.startCapital, 180000);
            EXPECT_EQ(game->blocks.finance.cash, 180000);
            EXPECT_EQ(game->blocks.level.crimePercent, 7);
            EXPECT_EQ(game->blocks.level.shopperTypePercents[0], 13);
        }
        game->UnloadLevel();
    }
    game->frontEnd = nullptr;
    game->mapFiles = nullptr;
    std::filesystem::remove(existing);
}

// A front end that leaves on its first frame.
class LeavingFrontEnd : public FrontEndService {
public:
    explicit LeavingFrontEnd(VornGame* g) : game(g) {}
    void Enter() override {}
    void Leave() override {}
    // Changes the state directly in the middle of an update, without the fader.
    void Update(float) override { game->state = 16; }
    int32_t ChosenLevel() const override { return 1; }
    VornGame* game;
};

TEST_F(GameApp, FrontEndChangeAndReleasedButtons) {
    LeavingFrontEnd frontEnd(game);
    game->frontEnd = &frontEnd;
    game->state = 8;
    app->Update(kStep);
    // A quarter of a second is passed in but must not count, because the state changed during the
    // frame before. Only the third update runs with its full time.
    app->Update(0.25f);
    EXPECT_EQ(game->frameTime, 0.0f);
    EXPECT_EQ(game->stateTime, 0.0f);
    game->frontEnd = nullptr;
    app->Update(0.25f);
    EXPECT_EQ(game->frameTime, 0.25f);

    app->OnLeftButtonDown(nullptr);
    app->OnRightButtonDown(nullptr);
    EXPECT_EQ(game->leftButton, 1);
    app->OnLeftButtonUp(nullptr);
    app->OnRightButtonUp(nullptr);
    // A button reads 1 while held and 3 once released. The 3 stays until the next update ends, so
    // that one frame can see the release before it returns to 0.
    EXPECT_EQ(game->leftButton, 3);
    EXPECT_EQ(game->rightButton, 3);
    app->Update(kStep);
    EXPECT_EQ(game->leftButton, 0);
    EXPECT_EQ(game->rightButton, 0);
}

TEST_F(GameApp, ReleaseBuildsWhilePlayingAndDemolishesInDemolishMode) {
    game->map = new MallMap(game, 0);
    auto* storey = new MallFloor(game, 0, 4, 3);
    // The map takes the storey over; the test never deletes it itself.
    game->map->AddFloor(storey);
    MallBlock chosen(game, nullptr);
    struct Case {
        int32_t state;
        bool placed, demolished;
    };
    for (const Case& c : {Case{16, true, false}, Case{32, false, true}, Case{8, false, false}}) {
        game->state = c.state;
        // Set again in each round, because the round before may have cleared them.
        game->map->startBlock = &chosen;
        game->map->pickedObject = &chosen;
        game->map->cursorState = 2;
        app->OnLeftButtonUp(nullptr);
        EXPECT_EQ(game->map->startBlock == nullptr, c.placed) << c.state;
        // Placing ends with a new pick; demolishing clears what was picked.
        if (!c.placed) {
            EXPECT_EQ(game->map->pickedObject == nullptr, c.demolished) << c.state;
        }
    }
    // The block lives on the stack, so the map must forget it before it is deleted.
    game->map->startBlock = nullptr;
    game->map->pickedObject = nullptr;
    delete game->map;
    game->map = nullptr;
}

TEST_F(GameApp, RightButtonTurnsTheUnitOrObjectPieceElseSelects) {
    game->map = new MallMap(game, 0);
    auto* storey = new MallFloor(game, 0, 4, 3);
    game->map->AddFloor(storey);
    game->map->viewFloor = storey;
    // The piece is shared by all rounds and its angle carries over: a turn takes 90 off, so the
    // first goes from 0 round to 270 and the second to 180. The remaining rounds must leave it at
    // 180.
    MallObject piece(game, "piece.dff", nullptr, nullptr, nullptr, 1);
    game->map->piece = &piece;
    game->map->cursorBlock = new MallBlock(game, nullptr);
    // Puts the cursor over block 1 of the storey, which the next line marks as part of a unit.
    game->map->cursorBlock->cell.index = 1;
    storey->blocks.BlockAt(1)->cell.cellKind = cover::kUnit;
    game->state = 16;
    struct Case {
        int32_t state, tool;
        float angle;
        int32_t selected;
    };
    for (const Case& c : {Case{16, 4, 270, 0}, Case{32, 16, 180, 0}, Case{16, 8, 180, 1},
                          Case{32, 0, 180, 1}, Case{8, 0, 180, 0}}) {
        game->state = c.state;
        game->map->toolMode = c.tool;
        // Cleared in each round so that a selection made earlier is not counted again.
        game->placeSelectedNow = 0;
        app->OnRightButtonDown(nullptr);
        app->OnRightButtonUp(nullptr);
        EXPECT_EQ(piece.rotation[1], c.angle) << c.tool;
        EXPECT_EQ(game->placeSelectedNow, c.selected) << c.tool;
    }
    // The piece is a local and the cursor block was made by this test, so both are taken from the
    // map before it is deleted.
    game->map->toolMode = 0;
    game->map->piece = nullptr;
    delete game->map->cursorBlock;
    game->map->cursorBlock = nullptr;
    delete game->map;
    game->map = nullptr;
}

TEST_F(GameApp, MouseMovesCursorAndDrags) {
    game->state = 16;
    const float centre[2] = {80, 60};
    app->cursor->SetPosition(centre);
    // The cursor goes where the pointer is, whatever the interface's scale
    // (a fifth here): a move by (4, 2) moves it by (4, 2).
    ASSERT_NE(g_uiScaleX, 1.0f);
    MouseEvent move;
    move.x = 84;
    move.y = 62;
    move.dx = 4;
    move.dy = 2;
    app->OnMouseMove(&move);
    EXPECT_FLOAT_EQ(game->mouseX, 84);
    EXPECT_FLOAT_EQ(game->mouseY, 62);
    EXPECT_FLOAT_EQ(app->cursor->GetPosition()[0], 84);
    EXPECT_FLOAT_EQ(app->cursor->GetPosition()[1], 62);
    EXPECT_FLOAT_EQ(game->mouseDX, 4);
    EXPECT_EQ(game->mouseIdleTime, 0.0f);
    // Ctrl held: rotate, and the cursor stays.
    KeyEvent control;
    control.keyCode = 0xAE;
    app->OnKeyDown(&control);
    const float before[2] = {app->cursor->GetPosition()[0], app->cursor->GetPosition()[1]};
    // The pointer is placed where the cursor would land if it moved, so its staying put shows that
    // the drag held it.
    move.x = before[0] + move.dx;
    move.y = before[1] + move.dy;
    app->OnMouseMove(&move);
    EXPECT_EQ(game->cameraDrag, 1);
    EXPECT_FLOAT_EQ(app->cursor->GetPosition()[0], before[0]);
    EXPECT_FLOAT_EQ(app->cursor->GetPosition()[1], before[1]);
    app->OnKeyUp(&control);
    EXPECT_EQ(game->cameraDrag, 0);
    // A left press while rotating gives 3, else 2.
    game->cameraDrag = 1;
    app->OnLeftButtonDown(nullptr);
    EXPECT_EQ(game->cameraDrag, 3);
    // Near an edge nothing steers and the drag ends.
    const float edge[2] = {static_cast<float>(kWidth) - 20, 60};
    app->cursor->SetPosition(edge);
    move.x = edge[0] + move.dx;
    move.y = edge[1] + move.dy;
    app->OnMouseMove(&move);
    EXPECT_EQ(game->cameraDrag, 0);
    // After bankruptcy the cursor keeps in step with the pointer, but the
    // mouse steers nothing and its buttons are not taken.
    game->gameOver = 1;
    const float middle[2] = {kWidth * 0.5f, 300};
    app->cursor->SetPosition(middle);
    game->cameraDrag = 1;
    move.x = middle[0] + move.dx;
    move.y = middle[1] + move.dy;
    app->OnMouseMove(&move);
    EXPECT_FLOAT_EQ(app->cursor->GetPosition()[0], middle[0] + move.dx);
    EXPECT_EQ(game->cameraDrag, 1);
    // The earlier press left a value here, so it is cleared to show that the next press and
    // release are both ignored.
    game->leftButton = 0;
    app->OnLeftButtonDown(nullptr);
    app->OnLeftButtonUp(nullptr);
    EXPECT_EQ(game->leftButton, 0);
    game->cameraDrag = 0;
    // Middle button: rotate, released: none.
    game->gameOver = 0;
    app->OnMiddleButtonDown(nullptr);
    EXPECT_EQ(game->cameraDrag, 1);
    app->OnMiddleButtonUp(nullptr);
    EXPECT_EQ(game->cameraDrag, 0);
}

TEST_F(GameApp, KeysGiveCameraCommands) {
    game->state = 16;
    struct Case {
        // Letters count in either case, and a held modifier replaces the plain command: 'a' alone
        // gives 3 and with 0xAE gives 7. That is the same command as ',', just as 'W' with 0xAC
        // gives 5 like 'q'.
        int32_t key;
        int32_t modifier; // key code held while pressing, 0 none
        int32_t command;
    } cases[] = {
        {'a', 0, 3},     {'A', 0, 3},     {0x95, 0, 3},    {'a', 0xAE, 7},
        {'d', 0, 4},     {0x96, 0xAF, 8}, {'w', 0, 1},     {'W', 0xAC, 5},
        {0x93, 0xAE, 9}, {'s', 0, 2},     {0x94, 0xAD, 6}, {'S', 0xAE, 10},
        {'q', 0, 5},     {'E', 0, 6},     {',', 0, 7},     {'.', 0, 8},
    };
    for (const Case& c : cases) {
        KeyEvent held, key;
        held.keyCode = c.modifier;
        key.keyCode = c.key;
        // The modifier has to go down first, since the command is chosen at the moment the other
        // key is pressed.
        if (c.modifier) app->OnKeyDown(&held);
        app->OnKeyDown(&key);
        EXPECT_EQ(panel->command, c.command) << std::hex << c.key << " " << c.modifier;
        EXPECT_EQ(game->frameKey, c.key);
        app->OnKeyUp(&key);
        // The release of these two is checked in the test with a map, where they can also turn a
        // held piece.
        if (c.key != ',' && c.key != '.') {
            EXPECT_EQ(panel->command, 0) << c.key;
        }
        if (c.modifier) app->OnKeyUp(&held);
    }
    // A focused text field takes the key: only the frame's key is recorded.
    panel->textFocus = true;
    KeyEvent w;
    w.keyCode = 'w';
    app->OnKeyDown(&w);
    EXPECT_EQ(game->frameKey, 'w');
    EXPECT_EQ(panel->command, 0);
    panel->textFocus = false;
    // Delete enters the demolish mode.
    KeyEvent del;
    del.keyCode = 0x8E;
    // Only the release is sent, so the mode is entered on key-up and not on key-down.
    app->OnKeyUp(&del);
    EXPECT_EQ(ui->buildMode, 1);
    // With a dialog open a key-up only stops the camera.
    panel->command = 4;
    int dialog = 0;
    // Any address other than null stands for an open dialog, so a plain int will do.
    game->modalPanel = &dialog;
    app->OnKeyUp(&del);
    EXPECT_EQ(panel->command, 0);
    EXPECT_EQ(ui->buildMode, 1);
}

// A map with nothing on it: the game's update runs in full.
class EmptyMap : public MallMapService {
public:
    void UpdateBuildCursor() override {}
    void PickUnderMouse() override {}
    void ClearSelectedPerson() override {}
    void ClearRangeHighlight() override {}
    // Null means no storey in view, so the frame has to manage without one.
    MallFloor* StoreyInView() override { return nullptr; }
    const char* ObjectModelName(MallObject*) override { return nullptr; }
    void RenderDamageEffects(int32_t) override {}
    void ReviewShops() override {}
    const char16_t* ShopName(Shop*) override { return u""; }
};

TEST_F(GameApp, PlayingFramesRenderThenUpdateTheGame) {
    EmptyMap map;
    app->AttachGame(game);
    game->mapRules = &map;
    game->mouseX = kWidth / 2;
    game->mouseY = kHeight / 2;
    for (int32_t state : {16, 32}) {
        game->state = state;
        panel->calls.clear();
        app->Update(kStep);
        // The panel notes its calls in order; exactly one D and then one U means it is drawn once
        // before it is updated once.
        EXPECT_EQ(panel->calls, "DU") << state;
    }
    // The frame ends once: one fader step per frame.
    game->state = 16;
    // Without this the first update would have no time.
    app->skipTime = 0;
    game->fader->Start(16, 16);
    app->Update(kStep);
    EXPECT_EQ(game->fader->alpha, 1.0f);
    app->Update(kStep);
    // 1 + 255 / 32 is 8.96875. If the fader stepped twice in a frame, this value would already be
    // reached after the first update.
    EXPECT_EQ(game->fader->alpha, 1.0f + kStep * 255.0f);
    // A camera move is held to the height limits.
    game->fader->phase = StateFader::kIdle;
    Frame* frame = CameraGetFrame(game->camera->camera);
    // Starts far above the limit, so the height found afterwards comes from the limit and not from
    // the command.
    FrameGetMatrix(frame)->position = {0.0f, 300.0f, 0.0f};
    panel->command = 1;
    app->Update(kStep);
    EXPECT_EQ(FrameGetMatrix(frame)->position.y, CameraTop(0));
    game->mapRules = nullptr;
}

// A game with a one-storey map, its camera free to turn.
class GameWithMap : public GameApp {
protected:
    void SetUp() override {
        GameApp::SetUp();
        game->map = new MallMap(game, 0);
        storey = new MallFloor(game, 0, 4, 3);
        game->map->AddFloor(storey);
        game->map->viewFloor = storey;
        app->AttachGame(game);
        game->mapRules = &rules;
        game->mouseX = kWidth / 2;
        game->mouseY = kHeight / 2;
        game->state = 16;
        // The first update of a test then already has time to turn the camera with.
        app->skipTime = 0;
    }
    void TearDown() override {
        game->mapRules = nullptr;
        // These may still hold the addresses of locals that died with the test body, so they are
        // cleared before the map is deleted.
        game->map->piece = nullptr;
        game->map->startBlock = game->map->endBlock = nullptr;
        delete game->map;
        game->map = nullptr;
        GameApp::TearDown();
    }
    void Key(int32_t code, bool down) {
        KeyEvent key;
        key.keyCode = code;
        if (down) app->OnKeyDown(&key);
        else app->OnKeyUp(&key);
    }
    // The direction the camera looks in, on the ground plane.
    Vector3 Heading() { return FrameGetMatrix(CameraGetFrame(game->camera->camera))->at; }

    EmptyMap rules;
    MallFloor* storey = nullptr;
};

TEST_F(GameWithMap, CommaAndPeriodTurnTheCameraOrTheHeldPiece) {
    // No piece in hand: held down, the keys turn the camera each frame.
    for (int32_t key : {',', '.'}) {
        SCOPED_TRACE(key);
        const Vector3 before = Heading();
        Key(key, true);
        EXPECT_EQ(panel->command, key == ',' ? 7 : 8);
        for (int i = 0; i < 5; ++i) app->Update(kStep);
        const Vector3 after = Heading();
        // The sign of this cross product gives the side. From (0, 1) to (0.1, 0.995) in x and z it
        // is 0 * 0.995 - 1 * 0.1 = -0.1, a turn toward positive x, which is what ',' must do; '.'
        // goes the other way.
        const float turn = before.x * after.z - before.z * after.x; // sign of the turn
        EXPECT_GT(std::fabs(turn), 0.01f);
        EXPECT_EQ(turn > 0.0f, key == '.') << turn;
        Key(key, false);
        EXPECT_EQ(panel->command, 0);
    }
    // A unit or object in hand turns on release, the camera stays.
    MallObject piece(game, "piece.dff", nullptr, nullptr, nullptr, 1);
    game->map->piece = &piece;
    const struct {
        int32_t kind, key;
        float angle;
    } cases[] = {{ModelObject::kObject, ',', 90},
                 {ModelObject::kObject, '.', 0},
                 {ModelObject::kUnit, '.', 270},
                 {ModelObject::kUnit, ',', 0},
                 {ModelObject::kBlock, ',', 0}};
    // The angle carries on from case to case. For an object ',' gives 90 and '.' takes it back to
    // 0; for a unit '.' wraps from 0 to 270 and ',' brings it round to 0. A block does not turn at
    // all.
    piece.rotation[1] = 0;
    for (const auto& c : cases) {
        piece.kind = c.kind;
        const Vector3 before = Heading();
        Key(c.key, true);
        // Having a piece in hand stops the camera command on the press already, even for a block
        // that the key cannot turn.
        EXPECT_EQ(panel->command, 0) << c.kind;
        app->Update(kStep);
        Key(c.key, false);
        EXPECT_EQ(piece.rotation[1], c.angle) << c.kind << " " << char(c.key);
        const Vector3 after = Heading();
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.z, before.z);
    }
}

TEST_F(GameWithMap, FollowKeyClearsTheHighlightFirstAndTheReleasedKeyStays) {
    play::FakePerson person;
    game->selectedStaff = &person;
    MallBlock* start = storey->blocks.BlockAt(1);
    // One block serves as both start and end, the shortest possible highlighted range.
    start->cell.highlighted = 1;
    game->map->startBlock = start;
    game->map->endBlock = start;
    Key('c', true);
    Key('c', false);
    EXPECT_EQ(start->cell.highlighted, 0);
    EXPECT_EQ(game->cameraFollow, 1);
    // The released key outlives the frame; the frame's key does not.
    app->Update(kStep);
    EXPECT_EQ(game->releasedKey, 'c');
    EXPECT_EQ(game->frameKey, 0);
    EXPECT_EQ(game->frameKeyUp, 0);
    // 'c' again ends the following.
    Key('c', false);
    EXPECT_EQ(game->cameraFollow, 0);
    game->selectedStaff = nullptr;
}

TEST_F(GameApp, EscapeInDemolishModeLeavesThroughPlaying) {
    KeyEvent escape;
    escape.keyCode = 0x80;
    game->state = 32;
    app->OnKeyDown(&escape);
    EXPECT_EQ(panel->closed, 1);
    // Both exits pass through state 16: here the game stays in it, and after a loss the fade below
    // starts from it although the state was 32.
    EXPECT_EQ(game->state, 16);
    EXPECT_EQ(ui->exits, 1);
    // Lost: straight to the front end through the fader.
    game->state = 32;
    game->gameOver = 1;
    app->OnKeyDown(&escape);
    EXPECT_EQ(game->fader->fromState, 16);
    EXPECT_EQ(game->fader->toState, 8);
    // Not while a fade runs.
    app->OnKeyDown(&escape);
    // Still 2 from the press before, so the key was dropped before it reached the panel.
    EXPECT_EQ(panel->closed, 2);
    // In the front end Escape fades to the credits.
    game->state = 8;
    // The fade started above would otherwise make the next Escape be ignored as well.
    game->fader->phase = StateFader::kIdle;
    app->OnKeyDown(&escape);
    EXPECT_EQ(game->fader->toState, 128);
}

// A scenario whose result is set by the test.
class DecidedScenario : public ScenarioService {
public:
    bool Running() const override { return true; }
    bool HasResult() const override { return decided; }
    void Judge() override {}
    void DrawResult() override {}
    bool decided = false;
};

TEST_F(GameApp, ADecidedScenarioTakesNoClickAndEscapeFadesToTheFrontEnd) {
    DecidedScenario scenario;
    game->scenarioRules = &scenario;
    game->state = 16;
    KeyEvent escape;
    escape.keyCode = 0x80;
    MouseEvent move;
    move.dx = 4;
    move.dy = 2;
    struct Case {
        bool decided;
        bool clickTaken; // the cursor follows the mouse either way
        int exits;       // exit boxes asked for
        int32_t fadeTo;
    } cases[] = {{false, true, 1, StateFader::kNoState}, {true, false, 0, 8}};
    for (const Case& c : cases) {
        scenario.decided = c.decided;
        ui->exits = 0;
        // The second round needs an idle fader with no target, so that a fade to 8 can only come
        // from its own Escape.
        game->fader->phase = StateFader::kIdle;
        game->fader->toState = StateFader::kNoState;
        // Reset so that the 4 expected below comes from this round's move.
        game->mouseDX = 0;
        app->OnMouseMove(&move);
        EXPECT_EQ(game->mouseDX, 4) << c.decided;
        game->leftButton = 0;
        app->OnLeftButtonDown(nullptr);
        EXPECT_EQ(game->leftButton, c.clickTaken ? 1 : 0) << c.decided;
        game->leftButton = 0;
        app->OnKeyDown(&escape);
        // Undecided, Escape asks through the exit box; decided, it skips the box and fades to
        // state 8 at once.
        EXPECT_EQ(ui->exits, c.exits) << c.decided;
        EXPECT_EQ(game->fader->toState, c.fadeTo) << c.decided;
    }
    game->scenarioRules = nullptr;
}

TEST_F(GameApp, MusicKeyInTheFrontEnd) {
    game->state = 8;
    KeyEvent m;
    m.keyCode = 'm';
    ASSERT_EQ(game->settings->music, 1);
    // The key acts on its release, and each release flips the setting.
    app->OnKeyUp(&m);
    EXPECT_EQ(game->settings->music, 0);
    EXPECT_EQ(g_musicStopped, 1);
    app->OnKeyUp(&m);
    EXPECT_EQ(game->settings->music, 1);
    EXPECT_EQ(g_musicStopped, 0); // options music started again
    // Not while fading.
    game->fader->Start(8, 128);
    // During a fade the key changes nothing, so the setting keeps the 1 it was switched back to.
    app->OnKeyUp(&m);
    EXPECT_EQ(game->settings->music, 1);
}

TEST_F(GameApp, SettingsSwitches) {
    auto* settings = static_cast<GameSettings*>(game->settings);
    // The generated file has no [Settings] section.
    EXPECT_EQ(settings->renderFloors, 1);
    EXPECT_EQ(settings->details, 1);
    EXPECT_EQ(settings->shadows, 1);
    EXPECT_EQ(settings->sfx, 1);
    EXPECT_EQ(settings->music, 1);
    // -1 flips the present value, here 1 to 0 and back. Other numbers are stored as they are, so 5
    // is returned as 5 and still counts as on.
    EXPECT_EQ(settings->SetDetails(-1), 0);
    EXPECT_EQ(settings->SetDetails(-1), 1);
    EXPECT_EQ(settings->SetSfx(5), 5);
    EXPECT_TRUE(game->SoundEffectsOn());
    EXPECT_EQ(settings->SetSfx(0), 0);
    EXPECT_FALSE(game->SoundEffectsOn());
    settings->Clear();
    EXPECT_EQ(settings->music + settings->shadows + settings->renderFloors, 0);
    // In the front end the storeys are not touched; in game the promotion's
    // objects follow the switch.
    game->state = 8;
    // Clear left this at 0, so the front end sets it to 1 without telling the promotion. The two
    // flips in game then go to 0 and back to 1, which are the two calls recorded.
    settings->SetRenderFloors(1);
    EXPECT_TRUE(panel->promotions.calls.empty());
    game->state = 16;
    settings->SetRenderFloors(-1);
    settings->SetRenderFloors(-1);
    EXPECT_EQ(panel->promotions.calls, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(settings->SetShadows(0), 0);
}

TEST(GameSettingsFile, KeysReadAsIntegers) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(dir.Path() / "data");
    // The settings file is looked up relative to the current directory, so the directory has to
    // change before the settings are constructed.
    std::filesystem::current_path(dir.Path());
    dir.Write("data/setup.bin", "[Settings]\nRenderFloors=0\nDetails=1\nShadows=0\nSFX=7\n");
    // Built without a game, so both reading and the later SetMusic must work with a null pointer.
    GameSettings settings(nullptr);
    EXPECT_EQ(settings.renderFloors, 0);
    EXPECT_EQ(settings.details, 1);
    EXPECT_EQ(settings.shadows, 0);
    EXPECT_EQ(settings.sfx, 7);
    EXPECT_EQ(settings.music, 1); // missing key
    EXPECT_EQ(settings.SetMusic(-1), 0);
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
}

} // namespace

namespace {

// The whole start on the real driver: plugins, engine, dictionary, game.
class GameAppStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The application's own size.
        ASSERT_TRUE(engine.Open(800, 600, GeneratedData()));
        window = engine.Window();
        // The printed lines are shared between tests, and the plugin test reads the last one.
        CountingPlatform::Printed().clear();
    }
    void TearDown() override { engine.Stop(); }
    DataEngine engine;
    PlatformWindow* window = nullptr;
    CountingPlatform platform;
};

TEST_F(GameAppStart, StartsAndStopsCleanly) {
    // The assertion takes g_app by reference, so the comparison sees the value set by the call and
    // not the one before it.
    ASSERT_EQ(CreateApplication(), g_app);
    EXPECT_EQ(CreateApplication(), g_app); // one application only
    // Has to be set before Start, which sends the window title to it.
    g_app->platform = &platform;
    ASSERT_EQ(g_app->Start(window), 1);
    EXPECT_EQ(platform.title, "Plazmor II");
    ASSERT_NE(g_game, nullptr);
    EXPECT_EQ(g_app->game, g_game);
    EXPECT_EQ(TexDictionaryGetCurrent(), g_gameTextures);
    EXPECT_EQ(g_app->OnStarted(nullptr), 1);
    g_app->Update(0.5f);
    // Half a second is passed in, yet the frame runs with none because of the load before it.
    EXPECT_EQ(g_game->frameTime, 0.0f); // the slow load's frame
    EXPECT_EQ(GState2DGetCamera(), g_game->camera->camera);
    EXPECT_TRUE(Toolkit2DIsOpen());
    // Stop takes down the game, its textures and the engine but leaves the application object,
    // which has its own delete below.
    EXPECT_EQ(g_app->Stop(), 1);
    EXPECT_FALSE(Toolkit2DIsOpen());
    EXPECT_EQ(g_game, nullptr);
    EXPECT_EQ(g_gameTextures, nullptr);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    ASSERT_NE(g_app, nullptr); // the owner deletes it
    DeleteApplication();
    EXPECT_EQ(g_app, nullptr);
}

// Closing the window in a game: the level's models go before the engine.
TEST_F(GameAppStart, QuittingInAGameUnloadsTheLevelBeforeTheEngineStops) {
    ASSERT_EQ(CreateApplication(), g_app);
    g_app->platform = &platform;
    ASSERT_EQ(g_app->Start(window), 1);
    ASSERT_EQ(g_app->OnStarted(nullptr), 1);
    // Guards the use of the first level path.
    ASSERT_GT(g_game->levelCount, 0);
    // Loads the level directly, without the front end or the fader, so that a map exists when Stop
    // is called.
    ASSERT_TRUE(g_game->LoadLevel(g_game->levelPaths[0]));
    ASSERT_NE(g_game->map, nullptr);
    EXPECT_EQ(g_app->Stop(), 1);
    EXPECT_EQ(g_game, nullptr);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    DeleteApplication();
}

TEST_F(GameAppStart, ARefusedPluginIsNamed) {
    // A separate local application; only its plugin step is run, so the test opens and closes the
    // engine itself.
    VornGameApp app(800, 600);
    app.platform = &platform;
    ASSERT_TRUE(EngineInit(nullptr, 0, Application::kResourceArenaSize));
    // Once the engine is open every plugin refuses: the first one is named.
    EngineOpenParams params{window};
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_EQ(app.AttachPlugins(), 0);
    ASSERT_FALSE(CountingPlatform::Printed().empty());
    EXPECT_EQ(CountingPlatform::Printed().back(), "plugin attach failed: level of detail");
    // Undone in the reverse order of opening: the engine is closed first and then terminated.
    EngineClose();
    EngineTerm();
}

} // namespace
