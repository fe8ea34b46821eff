// The game object's first stage on setup.bin variants, the services it makes
// from the creation table, and its destruction order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/texttable.h"
#include "app/framework/translucency.h"
#include "app/framework/viewcamera.h"
#include "app/services/sound.h"
#include "app/services/soundlayer.h"
#include "engine/src/image.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/png/pngread.h"
#include "game/mall/mallblock.h"
#include "game/mall/maprules.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds a VornGame from different setup texts in a temporary folder and checks what its
// constructor, SlowLoad and destructor leave behind. The fakes' destructors, the hooked sound
// close and the platform's debug print write to one shared log, so the order of entries shows the
// order of events. A test writes its files and fills the factory table first, then calls Make,
// then SlowLoad if it needs the later services. A test that deletes the game itself must null the
// pointer, because TearDown deletes it again.
std::vector<std::string> g_log;

// The real sound library with its close logged, to see when the manager goes.
void (*g_realSoundClose)() = nullptr;
// Copies the table of sound functions and swaps only the close entry. The replacement lambda
// captures nothing, so the real function is kept in a global that it calls after logging.
SoundLayer LoggingSoundLayer() {
    SoundLayer layer = Sound();
    g_realSoundClose = layer.FSOUND_Close;
    layer.FSOUND_Close = [] {
        g_log.push_back("~sounds");
        g_realSoundClose();
    };
    return layer;
}

// Debug prints go into the shared log with a "print:" prefix, so they keep their place among the
// destruction entries. Errors are kept apart in their own list.
class RecordingPlatform final : public StubPlatform {
public:
    void ShowError(const char* text) override { errors.push_back(text); }
    DebugPrintFunction GetDebugPrint() override {
        return [](int32_t, const char* text) { g_log.push_back(std::string("print:") + text); };
    }
    std::vector<std::string> errors;
};

class FakeLoadingPanel : public LoadingPanelService {
public:
    ~FakeLoadingPanel() override { g_log.push_back("~loading"); }
    void SetProgress(uint16_t) override {}
    void Present() override {}
};

// The three accessors that return a reference all return the same word, so a value written through
// one shows up in the others.
class FakeMainPanel : public MainPanelService {
public:
    ~FakeMainPanel() override { g_log.push_back("~main"); }
    void CreateMenus() override {}
    void DestroyMenus() override {}
    void Reset() override {}
    void ResetListScroll() override {}
    void CloseInfoPanels() override {}
    void CloseMenus(int32_t) override {}
    void ClearSelection(int32_t) override {}
    void Update() override {}
    void Draw() override {}
    int32_t& CameraCommand() override { return word; }
    bool TextEntryFocused() const override { return false; }
    bool ListFocused() const override { return false; }
    int32_t& PlacementBlocked() override { return word; }
    PromotionPanelService* Promotions() override { return nullptr; }
    MessageTickerService* Ticker() override { return nullptr; }
    bool StaffPopupVisible() const override { return false; }
    void RefreshShopNameField() override {}
    void ClearShopperPreview() override {}
    void OpenSpecialRoom(MallObject*) override {}
    int32_t& ScenarioPreview() override { return word; }
    int32_t word = 0;
};

class FakeFrontEnd : public FrontEndService {
public:
    ~FakeFrontEnd() override { g_log.push_back("~front"); }
    void Enter() override {}
    void Leave() override {}
    void Update(float) override {}
    int32_t ChosenLevel() const override { return 1; }
};

// A picture whose destruction is logged.
class LoggedPicture : public Picture {
public:
    // The tests write no none.png; the picture is there only for the log entry of its destructor.
    explicit LoggedPicture(GameBase* game) : Picture(game, "none.png", 0, 0, 1, nullptr, 1) {}
    ~LoggedPicture() override { g_log.push_back("~splash"); }
};

// The engine window and the application are both 64 x 48, so the game's camera fits the window
// unless a test passes its own application.
class GameObject : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        ASSERT_TRUE(engine.Start(64, 48));
        std::filesystem::create_directories(dir.Path() / "data");
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        // The setup and text files are written under this folder's data directory, and the game
        // finds them by relative path, so the working directory must change before Make.
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        app.platform = &platform;
        // Selects the second column of the text table: "0=Yes,Oui" gives "Oui".
        app.languageIndex = 1;
    }
    void TearDown() override {
        // Deleting null does nothing, so a test may end with or without a game. The game goes
        // before the engine it draws with is stopped.
        delete game;
        // The factory table outlives the fixture; without this reset the fakes would leak into
        // tests that expect no services.
        GetUiServiceFactories() = UiServiceFactories{};
        engine.Stop();
        EXPECT_EQ(chdir(oldDir), 0);
    }
    void WriteSetup(const std::string& text) { dir.Write("data/setup.bin", text); }
    // Overwrites the pointer without deleting an earlier game, so a test that makes several
    // deletes each one before the next call.
    VornGame* Make() {
        game = new VornGame(&app);
        return game;
    }
    // Call it before Make: the loading panel already exists when the constructor returns, while
    // the main panel and front end are checked after SlowLoad.
    void UseFakes() {
        UiServiceFactories& f = GetUiServiceFactories();
        f.loadingPanel = [](VornGame*, const char*) -> LoadingPanelService* {
            return new FakeLoadingPanel;
        };
        f.mainPanel = [](VornGame*) -> MainPanelService* { return new FakeMainPanel; };
        f.frontEnd = [](VornGame*) -> FrontEndService* { return new FakeFrontEnd; };
    }
    OffscreenEngine engine;
    TempDir dir;
    char oldDir[4096];
    RecordingPlatform platform;
    Application app{64, 48};
    VornGame* game = nullptr;
};

TEST_F(GameObject, TheGameLeavesNoToolkitOpen) {
    // An application larger than the window: the camera gets no rasters.
    Application big{800, 600};
    big.platform = &platform;
    big.languageIndex = 1;
    // Held outside the fixture's pointer, so the test deletes it itself. The toolkit must open and
    // close even though this camera has no colour raster.
    auto* rasterless = new VornGame(&big);
    ASSERT_TRUE(rasterless->camera && rasterless->camera->camera);
    EXPECT_EQ(rasterless->camera->camera->colourRaster, nullptr);
    EXPECT_TRUE(Toolkit2DIsOpen());
    delete rasterless;
    EXPECT_FALSE(Toolkit2DIsOpen());

    Make();
    // With the application that fits the window, the toolkit draws through the game's own camera.
    EXPECT_EQ(GState2DGetCamera(), game->camera->camera);
    delete game;
    game = nullptr;
    EXPECT_FALSE(Toolkit2DIsOpen());
}

// lodCount keeps the total as written, 12, while the distances are checked for the first ten
// entries: 100 at index 0 up to 1000 at index 9.
TEST_F(GameObject, LodTotalTwelveReadsTen) {
    std::string text = "[_LOD]\ntotal=12\n";
    for (int i = 1; i <= 12; ++i) text += std::to_string(i) + "=" + std::to_string(i * 100) + "\n";
    WriteSetup(text);
    Make();
    ASSERT_TRUE(game->Started());
    EXPECT_EQ(game->lodCount, 12);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(game->lodDistances[i], (i + 1) * 100);
    EXPECT_EQ(game->screenWidth, 64);
    // The mouse starts in the middle of the screen: 64 / 2 = 32.
    EXPECT_FLOAT_EQ(game->mouseX, 32.0f);
    // 0.00125 is 1 / 800, so the scale is 1 at a width of 800 and 0.08 at 64.
    EXPECT_FLOAT_EQ(g_uiScaleX, 64 * 0.00125f);
    EXPECT_EQ(game->state, 2);
    EXPECT_EQ(game->populationPeriod, 15);
    EXPECT_EQ(game->dayLength, 120);
    EXPECT_EQ(game->lastStaticTextId, 9999);
}

// The entries in the file count from 1 and currentLevel from 0. In the first case "mall" occurs in
// entries 1 and 3, so the later match gives index 2; "q" occurs only in entry 2 and gives index 1.
// When nothing matches, as with "zzz", index 0 stays.
TEST_F(GameObject, LevelChoice) {
    struct Case {
        std::string setup;
        int levelCount;
        int current;
    } cases[] = {
        // "Level" without '/' is compared whole; two matches: the later.
        {"[Game Data]\nLevel=mall\n[Level "
         "Data]\ntotal=3\n1=a/mall/w.bsp\n2=b/x.bsp\n3=c/mall2/w.bsp\n",
         3, 2},
        // The part before the last '/' is compared.
        {"[Game Data]\nLevel=q/x.dat\n[Level "
         "Data]\ntotal=3\n1=a/mall/w.dat\n2=q/x.dat\n3=c/w.dat\n",
         3, 1},
        {"[Game Data]\nLevel=zzz/\n[Level Data]\ntotal=2\n1=a\n2=b\n", 2, 0},
        {"[Level Data]\ntotal=300\n1=a\n127=last\n", 127, 126}, // clamped; empty Level matches all
        {"[Level Data]\ntotal=-5\n1=a\n", 0, 0},
    };
    for (const Case& c : cases) {
        WriteSetup(c.setup);
        Make();
        EXPECT_EQ(game->levelCount, c.levelCount) << c.setup;
        EXPECT_EQ(game->currentLevel, c.current) << c.setup;
        // Entry 127 is the last that fits after the clamp from 300, and it lands at index 126.
        if (c.levelCount == 127) {
            EXPECT_STREQ(game->levelPaths[126], "last");
        }
        // Each case needs a new game, because the level is chosen while the constructor runs.
        delete game;
        game = nullptr;
    }
}

TEST_F(GameObject, TextsBackgroundAndMissingServices) {
    WriteSetup("[Game Data]\nBGr=10\nBGg=20\nBGb=30\n");
    // Text 1 has only one column, so language 1 falls back to it and reads "No".
    dir.Write("data/lang.csv", "[Static]\n0=Yes,Oui\n1=No\n");
    Make();
    EXPECT_EQ(game->language, 1);
    EXPECT_EQ(std::u16string(game->texts->Get(0)), u"Oui");
    EXPECT_EQ(std::u16string(game->texts->Get(1)), u"No");
    EXPECT_EQ(g_backgroundColour[0], 10);
    EXPECT_EQ(g_backgroundColour[2], 30);
    // The setup gives three colours only; the fourth component is opaque by itself.
    EXPECT_EQ(g_backgroundColour[3], 255);
    EXPECT_EQ(game->loadingPanel, nullptr);
    ASSERT_FALSE(g_log.empty());
    // UseFakes was not called, so the game names the services it lacks in one message, the last
    // thing logged by the constructor.
    EXPECT_EQ(g_log.back(),
              "print:Services not yet built: loading panel, main panel, front end, user interface, "
              "world scene");
}

TEST_F(GameObject, OrderWithFakes) {
    UseFakes();
    WriteSetup("[Game Data]\nFrontEnd=1\n");
    Make();
    // The sorter is made before the camera, for this game.
    ASSERT_NE(game->translucency, nullptr);
    EXPECT_EQ(game->translucency->owner, game);
    ASSERT_NE(game->loadingPanel, nullptr);
    game->ResetLoadingPanel();
    // Resetting deletes the constructor's panel at once. The final list holds "~loading" again, so
    // a panel exists once more when the game is destroyed.
    EXPECT_EQ(g_log.back(), "~loading");
    // Static because the sound layer is installed by address. It is set before SlowLoad and taken
    // out only after the game is deleted, so the manager's close passes through the logging hook.
    static const SoundLayer sound = LoggingSoundLayer();
    SetSoundLayer(&sound);
    game->SlowLoad();
    EXPECT_NE(game->mainPanel, nullptr);
    EXPECT_NE(game->frontEnd, nullptr);
    // The sound manager with the click: its "button" sample through Play.
    ASSERT_NE(game->sounds, nullptr);
    ASSERT_NE(game->clickSample, nullptr);
    EXPECT_EQ(game->clickSample, game->sounds->button);
    EXPECT_EQ(game->playSample, &SoundSample::Play);
    EXPECT_EQ(game->playSample(game->clickSample, 0), 1);
    // The splash picture from the constructor, the two fonts from the slow load.
    ASSERT_NE(game->splash, nullptr);
    EXPECT_STREQ(game->splash->name, "enginelogo.png");
    EXPECT_NE(game->mainFont, nullptr);
    EXPECT_NE(game->tooltipFont, nullptr);
    // The constructor's picture is deleted by hand before its pointer is overwritten; the game
    // then owns the logged one and deletes it.
    delete game->splash;
    game->splash = new LoggedPicture(game);
    // Drops everything logged so far, so the comparison below sees the destructor's entries alone.
    g_log.clear();
    delete game;
    game = nullptr;
    SetSoundLayer(nullptr);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"~sounds", "~front", "~main", "~loading", "~splash"}));
}

TEST_F(GameObject, FrontEndMadeWhateverSetupSays) {
    // The state machine enters the front end after the splashes in every
    // case, so it always exists.
    for (const char* setup : {"[Game Data]\nFrontEnd=0\n", "[Game Data]\nFrontEnd=1\n", ""}) {
        // Does nothing on the first pass. The game of the last pass is left for TearDown.
        delete game;
        game = nullptr;
        UseFakes();
        WriteSetup(setup);
        Make();
        game->SlowLoad();
        EXPECT_NE(game->frontEnd, nullptr) << setup;
        EXPECT_NE(game->mainPanel, nullptr);
    }
}

TEST_F(GameObject, SlowLoadInAGameLoadsItsLevelAtOnce) {
    UseFakes();
    WriteSetup("[Game Data]\nFrontEnd=0\n");
    Make();
    // Set by hand in place of the state machine; in this state SlowLoad loads the level itself
    // instead of leaving the map null.
    game->state = 16;
    game->SlowLoad();
    ASSERT_NE(game->map, nullptr);
    // The cast converts to the service base first, so the same subobject address is compared.
    EXPECT_EQ(game->mapRules, static_cast<MallMapService*>(game->map->rules));
    game->UnloadLevel();
    EXPECT_EQ(game->map, nullptr);
}

TEST_F(GameObject, SlowLoadDrawsTheSplash) {
    // An 800 x 600 logo: left half red, right half blue; the 64 x 48 screen
    // shows it scaled to the whole frame.
    ImageRegisterFileFormat("png", PngReadImage, nullptr);
    std::vector<uint32_t> logo(800 * 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) logo[y * 800 + x] = x < 400 ? 0xFFFF0000 : 0xFF0000FF;
    std::filesystem::create_directories(dir.Path() / "data/images");
    ASSERT_TRUE(WriteTestPng(dir.File("data/images/enginelogo.png").c_str(), logo, 800, 600, true));
    WriteSetup("[Game Data]\nNearClipPlane=10\nFarClipPlane=1000\n");
    Make();
    ASSERT_NE(game->splash, nullptr);
    // 800 and 600 are both scaled by 0.08, which gives exactly 64 x 48.
    EXPECT_FLOAT_EQ(game->splash->width, 64);
    EXPECT_FLOAT_EQ(game->splash->height, 48);
    game->SlowLoad();
    int w = 0, h = 0;
    const std::vector<uint32_t> frame = D3D8ReadBackBuffer(&w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    // Written to the folder the program started in, because the current one is the temporary
    // folder.
    WriteTestPng((std::string(oldDir) + "/vorngame_splash.png").c_str(), frame, w, h);
    // The mask drops alpha. The colours meet at column 32, so columns 10 and 54 of row 24 lie well
    // inside each half; the two corner pixels below show that the picture reaches the frame's
    // edges.
    EXPECT_EQ(frame[24 * 64 + 10] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(frame[24 * 64 + 54] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(frame[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(frame[47 * 64 + 63] & 0xFFFFFF, 0x0000FFu);
}

} // namespace
