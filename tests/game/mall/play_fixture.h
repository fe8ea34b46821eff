// A game object on the offscreen device with recording fakes in every slot
// its update and render call: main panel and ticker, map, scenario,
// research, camera control, frame work, world scene and people.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/objlist.h"
#include "app/framework/texttable.h"
#include "app/services/sound.h"
#include "engine/src/frame.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/temp_dir.h"

namespace play {

using Calls = std::vector<std::string>;

// The text is copied into the string, so a test can read it after the caller's buffer has changed
// or gone. The sample is kept as the bare pointer it was given and is not owned here.
struct Message {
    std::u16string text;
    SoundSample* sample;
};

class FakeTicker : public MessageTickerService {
public:
    void AddMessage(const char16_t* text, SoundSample* sample) override {
        messages.push_back({text, sample});
    }
    // Counts the call as well as emptying the list, so a test can tell a ticker that was cleared
    // from one that never received a message.
    void Clear() override {
        messages.clear();
        ++clears;
    }
    std::vector<Message> messages;
    int clears = 0;
};

class FakePromotions : public PromotionPanelService {
public:
    void Show() override {}
    int32_t MonthlyCost() override { return cost; }
    int32_t cost = 0;
};

// Logs calls by appending short words to the log it is given. The map and scene fakes append to
// the same log, so a test can check the order of calls across the three objects and not just
// within one.
class FakeMainPanel : public MainPanelService {
public:
    explicit FakeMainPanel(Calls* log) : calls(log) {}
    void CreateMenus() override {}
    void DestroyMenus() override {}
    void Reset() override {}
    void ResetListScroll() override {}
    void CloseInfoPanels() override {}
    // The argument becomes part of the entry: CloseMenus(1) logs "menus1", so a wrong argument
    // shows up as a different word in the log.
    void CloseMenus(int32_t c) override { calls->push_back("menus" + std::to_string(c)); }
    void ClearSelection(int32_t c) override { calls->push_back("unselect" + std::to_string(c)); }
    void Update() override { calls->push_back("panel"); }
    // Drawing is not logged. A test that needs to act or look in the middle of a frame sets
    // onDraw, and an empty function is skipped.
    void Draw() override {
        if (onDraw) onDraw();
    }
    // Handed out by reference, so a test can set command before an update and read back what the
    // game wrote. PlacementBlocked and ScenarioPreview work the same way.
    int32_t& CameraCommand() override { return command; }
    bool TextEntryFocused() const override { return false; }
    bool ListFocused() const override { return false; }
    int32_t& PlacementBlocked() override { return blocked; }
    PromotionPanelService* Promotions() override { return &promotions; }
    MessageTickerService* Ticker() override { return &ticker; }
    bool StaffPopupVisible() const override { return false; }
    void RefreshShopNameField() override {}
    void ClearShopperPreview() override {}
    void OpenSpecialRoom(MallObject*) override {}
    int32_t& ScenarioPreview() override { return preview; }
    bool CameraButtonHeld() const override { return buttonHeld; }
    bool LoadSaveScreenShown() const override { return loadSaveShown; }
    int32_t* StaffPopupFlags() override { return popup; }
    void CloseDialogs() override { calls->push_back("dialogs"); }

    // Points at the fixture's log and is not owned; the log has to outlive the fake.
    Calls* calls;
    int32_t command = 0, blocked = 0, preview = 0;
    int32_t popup[2] = {};
    bool buttonHeld = false, loadSaveShown = false;
    FakePromotions promotions;
    FakeTicker ticker;
    std::function<void()> onDraw;
};

class FakeMap : public MallMapService {
public:
    explicit FakeMap(Calls* log) : calls(log) {}
    void UpdateBuildCursor() override { calls->push_back("cursor"); }
    void PickUnderMouse() override { calls->push_back("pick"); }
    void ClearSelectedPerson() override { calls->push_back("mapunselect"); }
    void ClearRangeHighlight() override { calls->push_back("range"); }
    MallFloor* StoreyInView() override { return storey; }
    // The object is ignored: whatever is asked about, the answer is targetName, which stays null
    // until a test sets it.
    const char* ObjectModelName(MallObject*) override { return targetName; }
    void RenderDamageEffects(int32_t below) override {
        calls->push_back("damage" + std::to_string(below));
    }
    // The entry is logged before the hook runs, so anything the hook itself logs comes after
    // "review".
    void ReviewShops() override {
        calls->push_back("review");
        if (review) review();
    }
    // The pointer itself is returned as the text and is not read as a Shop. A test can therefore
    // cast a char16_t string to Shop* and get that string back as the name; null gives null.
    const char16_t* ShopName(Shop* shop) override { return reinterpret_cast<char16_t*>(shop); }

    Calls* calls;
    MallFloor* storey = nullptr;
    const char* targetName = nullptr;
    std::function<void()> review;
};

// The answers come straight from the two flags. Judge counts and leaves them alone, so a test that
// wants a result after judging has to set it itself.
class FakeScenario : public ScenarioService {
public:
    bool Running() const override { return running; }
    bool HasResult() const override { return result; }
    void Judge() override { ++judged; }
    void DrawResult() override {}
    bool running = true, result = false;
    int judged = 0;
};

class FakeResearch : public ResearchService {
public:
    // Keeps the seconds of each call in order, so a test can check both how often research ran and
    // how much time it was given.
    void Tick(float seconds) override { ticks.push_back(seconds); }
    std::vector<float> ticks;
};

class FakeCameraControl : public CameraControlService {
public:
    // Leaves the position as it is and answers 1, so the camera stays wherever the game or the
    // test put it.
    int32_t ClampPosition(Vector3*) override {
        ++clamps;
        return 1;
    }
    void Raise(Vector3*) override {}
    void Lower(Vector3*) override {}
    void TiltUp(float) override {}
    void TiltDown(float) override {}
    void RestoreView() override { ++restores; }
    int clamps = 0, restores = 0;
};

class FakeFrameWork : public GameFrameService {
public:
    void Populate() override { ++populations; }
    void UpdateAnimatedTextures() override {}
    int populations = 0;
};

// One person of any kind, in a list when it is a celebrity or a criminal.
class FakePerson : public ListedObject, public CelebrityService, public StaffService {
public:
    // The person owns its frame, so it has to be made and destroyed while the engine is running.
    FakePerson() { frame = FrameCreate(); }
    ~FakePerson() override { FrameDestroy(frame); }
    int32_t FindPath(int16_t, int16_t) override { return 0; }
    StateMachineService* States() override { return nullptr; }
    int32_t StateWord() const override { return state; }
    bool Removed() const override { return removed; }
    int32_t BlockIndex() const override { return block; }
    int16_t& DestinationBlock() override { return destination; }
    MallFloor*& Storey() override { return storey; }
    // Replan, Activity and Active share the one word, so a value written through one is read back
    // through the other two. A test that cares about one of them must not let the others be
    // written in between.
    int32_t& Replan() override { return word; }
    int32_t& Activity() override { return word; }
    MallObject*& Target() override { return target; }
    uint8_t TypeNumber() const override { return 0; }
    // The frame's matrix is the one store for the position: MoveTo writes it and this reads it, so
    // code that goes through ModelFrame sees the same place.
    Vector3 Position() const override { return FrameGetMatrix(frame)->position; }
    void MoveTo(const Vector3& p) override { FrameGetMatrix(frame)->position = p; }
    void AddToWorld() override {}
    void RemoveFromWorld() override {}
    void WriteRecord(FILE*) override {}
    Frame* ModelFrame() const override { return frame; }
    bool InWorld() const override { return inWorld; }
    void ReportPurchase() override {}
    void ReportSpending(uint16_t) override {}
    void RenderStarEffect() override { ++stars; }
    void TakePost() override {}
    int32_t& Active() override { return word; }
    // HireMonth, HireYear and DestinationBlock are one variable, so setting the month also changes
    // the year and the destination.
    int16_t& HireMonth() override { return destination; }
    int16_t& HireYear() override { return destination; }
    const char* ModelName() const override { return "person"; }
    int32_t Kind() const override { return 0; }
    uint16_t Strength() const override { return 0; }
    uint16_t Appeal() const override { return 0; }
    uint16_t Range() const override { return 0; }
    void PickSeasonalCostume() override {}

    Frame* frame = nullptr;
    int32_t state = 0, block = 0, word = 0;
    int16_t destination = 0;
    bool removed = false, inWorld = true;
    MallFloor* storey = nullptr;
    MallObject* target = nullptr;
    int stars = 0;
};

class FakeScene : public WorldSceneService {
public:
    explicit FakeScene(Calls* log) : calls(log) {}
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override { calls->push_back("people"); }
    void Render() override { calls->push_back("scene"); }
    void SelectGroundFloorObjects() override {}
    void SelectTopFloorObjects() override {}
    void StepFloorObjects(int32_t) override {}
    const char* WorldPath() const override { return ""; }
    struct World* EngineWorld() const override {
        return nullptr;
    }
    // The list's enum value is the index into lists, so it must lie from 0 to 5. The result is
    // never null; a list without people is just empty.
    ObjectList* People(PersonList list) override { return &lists[list]; }
    Calls* calls;
    ObjectList lists[6];
};

// The game on a W x H offscreen device, with every id's text "T<id>".
class PlayTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    void SetUp() override {
        ASSERT_TRUE(engine.Start(kWidth, kHeight));
        // The old folder has to be read before the chdir below, since TearDown goes back to it.
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        // From here on, relative paths such as data/setup.bin lead into the temporary folder.
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        std::filesystem::create_directories(dir.Path() / "data");
        // Written before the game object is made, so the settings are in place when its
        // constructor runs.
        dir.Write("data/setup.bin", "[Game Data]\nNearClipPlane=10\nFarClipPlane=1000\n");
        game = new VornGame(&app);
        ASSERT_TRUE(game->Started());
        // Fills ids 1 to 199. TextOf is virtual, and as SetUp runs after construction, a derived
        // fixture's version is the one called.
        for (int id = 1; id < 200; ++id) game->texts->Insert(id, TextOf(id).c_str());
        game->sounds = new SoundManager(game);
        // The other fakes are members of the fixture, but the panel is made on the heap and handed
        // to the game. The fixture keeps a plain pointer for looking at it and does not delete it.
        panel = new FakeMainPanel(&calls);
        game->mainPanel = panel;
        game->mapRules = &map;
        game->research = &research;
        game->cameraControl = &control;
        game->frameWork = &work;
        game->worldScene = &scene;
        // With a scale of 1 and half a second a frame, two updates make one second, and a test can
        // work out its times exactly.
        game->timeScale = 1.0f;
        game->frameTime = 0.5f;
        game->month = 1;
        // The middle of the window, 160 by 120.
        game->mouseX = kWidth / 2;
        game->mouseY = kHeight / 2;
    }
    void TearDown() override {
        // The lists have to let go of the people first, because the vector owns them and frees
        // them on the next line.
        for (ObjectList& l : scene.lists) l.UnlinkAll();
        people.clear();
        game->worldScene = nullptr;
        // The people's frames and the game go before the engine stops, as both were made on the
        // running engine.
        delete game;
        engine.Stop();
        // Leaves the temporary folder before its TempDir member is destroyed, and gives the next
        // test the folder it expects.
        EXPECT_EQ(chdir(oldDir), 0);
    }
    // A derived fixture overrides this to give chosen ids other texts, for example ones with
    // format marks in them.
    virtual std::u16string TextOf(int id) const { return T(id); }
    // One update that starts a new month.
    void NewMonth() {
        // Puts the timer at the full length of the day, so a test need not step through it. Update
        // runs as a whole, so its other calls land in the log too.
        game->dayTimer = static_cast<float>(game->dayLength);
        game->Update();
    }
    // The vector owns the person, and the returned pointer stays good as the vector grows, because
    // the objects sit behind unique_ptr. The person is in no list until the test inserts it.
    FakePerson* Person() {
        people.push_back(std::make_unique<FakePerson>());
        return people.back().get();
    }
    std::vector<Message>& Messages() { return panel->ticker.messages; }
    std::u16string T(int id) const {
        // Widening char by char is enough because the text is plain ASCII: T(12) gives u"T12".
        const std::string t = "T" + std::to_string(id);
        return std::u16string(t.begin(), t.end());
    }

    OffscreenEngine engine;
    TempDir dir;
    char oldDir[4096];
    Application app{kWidth, kHeight};
    Calls calls;
    FakeMap map{&calls};
    FakeScene scene{&calls};
    FakeScenario scenario;
    FakeResearch research;
    FakeCameraControl control;
    FakeFrameWork work;
    FakeMainPanel* panel = nullptr;
    std::vector<std::unique_ptr<FakePerson>> people;
    VornGame* game = nullptr;
};

} // namespace play
