/*
 * Saves and loads a mall as a text map file with a .dat companion. A test writes the fixture's
 * game with WriteMapFile, changes the game or the files on disk, and then checks what LoadMapFile
 * brings back or leaves alone. The fixture hangs the map file object and recording fakes on the
 * shared game, so the people made, the storeys rebuilt and the order of calls can be read after a
 * load. The map file object starts without a game, so each test sets files.game before its first
 * write or load.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/framework/tokenizer.h"
#include "game/mall/mapfiles.h"
#include "game/mall/scenario.h"
#include "tests/game/mall/play_fixture.h"

namespace {

// A world file as far as the map files look: its first chunk header.
const std::string kWorldChunkHeader("\x0b\0\0\0\0\0\0\0\0\0\0\0", 12);

using play::PlayTest;

// A save collects `stock` from here, and a load's requests to make people are logged in `made` as
// text in call order, so one comparison checks kind, type and order together.
class FakePeople : public MapPeopleService {
public:
    void CollectPeople(MapPeople& out) override { out = stock; }
    bool MakeShopper(const ShopperRecord& r, bool celebrity, MallFloor*,
                     const Vector3& position) override {
        // Shoppers and celebrities come through the same call and differ only in the flag. The x
        // position is cut to a whole number to keep the text stable.
        made.push_back((celebrity ? "celebrity " : "shopper ") + std::to_string(r.type) + " at " +
                       std::to_string(static_cast<int>(position.x)));
        // The whole record is kept, even for a type that makes no person, so a test can compare
        // its values with the saved ones.
        shoppers.push_back(r);
        return r.type < 8; // an index out of range makes no person
    }
    bool MakeStaff(const StaffRecord& r, MallFloor*, const Vector3&) override {
        made.push_back("staff " + std::to_string(r.type));
        return true;
    }
    bool MakeCriminal(const CriminalRecord& r, MallFloor*, const Vector3&) override {
        made.push_back("criminal " + std::to_string(r.type));
        return true;
    }
    MapPeople stock;
    std::vector<std::string> made;
    std::vector<ShopperRecord> shoppers;
};

class FakeLoading : public LoadingPanelService {
public:
    void SetProgress(uint16_t step) override { steps.push_back(step); }
    void Present() override { ++presents; }
    std::vector<int> steps;
    int presents = 0;
};

// Each setter stores its value in the inherited field and returns it. Only sound effects and
// floors keep a call log, because the tests check how often and in which order a load switches
// those two.
class FakeSettings : public SettingsInterface {
public:
    int32_t SetRenderFloors(int32_t on) override {
        floorCalls.push_back(on);
        return renderFloors = on;
    }
    int32_t SetDetails(int32_t on) override { return details = on; }
    int32_t SetShadows(int32_t on) override { return shadows = on; }
    int32_t SetSfx(int32_t on) override {
        sfxCalls.push_back(on);
        return sfx = on;
    }
    int32_t SetMusic(int32_t on) override { return music = on; }
    std::vector<int32_t> sfxCalls, floorCalls;
};

// Plays both halves of the apply stage: the check that may refuse the storeys, and the rebuild
// that follows. `checked` and `rebuilt` hold the number of storeys in the latest call, not the
// number of calls, so 0 means the half never ran.
class FakeRebuild : public MapRebuildService {
public:
    bool CheckStoreys(const std::vector<MapStorey>& storeys, std::string* error) override {
        checked = static_cast<int>(storeys.size());
        // The reason is written only when the caller passed somewhere to put it.
        if (refuse && error) *error = "unknown unit type";
        return !refuse;
    }
    int32_t RebuildStoreys(const std::vector<MapStorey>& storeys) override {
        rebuilt = static_cast<int>(storeys.size());
        if (log) log->push_back("rebuild");
        // The returned number of unit cells ends up in finance.builtCells and decides the credit
        // limit, so a test steers both by setting `cells`.
        return cells;
    }
    bool refuse = false;
    int checked = 0, rebuilt = 0;
    int32_t cells = 0;
    // Null unless a test wants the rebuild placed among other calls; it then shares that test's
    // list.
    play::Calls* log = nullptr;
};

class MapFilesTest : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        std::filesystem::create_directories("data/models/world/level1");
        // A save does not create its folder: a write into a missing one fails, so this has to
        // exist before any test writes.
        std::filesystem::create_directories("saves");
        // A load refuses a file whose world is not on disk, so the default world needs at least
        // this header.
        std::ofstream(kDefaultWorldPath, std::ios::binary) << kWorldChunkHeader;
        // A fixed stamp makes the header line of a saved file predictable.
        files.buildStamp = "Dec 14 2026 12:00:00";
        game->mapFiles = &files;
        game->mapPeople = &people;
        game->mapRebuild = &rebuild;
        game->startMonth = 3;
        game->startYear = 1;
        game->month = 8;
        game->year = 2;
        game->baseYear = 2025;
        game->crimeLevel = 4;
        game->blocks.finance.cash = 123456;
        game->blocks.rating.rating = 300;
        // 900 matches none of the lists below, so the 2 seen after a load can only come from
        // counting the lines read.
        game->blocks.population.shoppersInMall = 900;
        // The level's shares as every level starts them.
        static const uint8_t kShares[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                            25, 25, 25, 25, 25, 25, 25, 10};
        // The first eight shares add up to 100 (four times 13 + 12), and so do the next four and
        // the four after them (25 each). The last one, 10, is the crime percentage.
        game->SetLevelParameters(kShares);
        ShopperRecord inside;
        inside.model = "./data/models/people/shopper1.dff";
        inside.type = 2;
        inside.block = 3;
        inside.values[0] = 60;
        inside.values[3] = 35;
        inside.values[7] = 240;
        inside.x = 1;
        inside.z = -1;
        ShopperRecord outside = inside;
        // Everything else is copied from the shopper inside, so position alone decides that this
        // one is left out of a save.
        outside.x = -40;
        people.stock.shoppers = {inside, outside};
        // Two entries, of which a save writes just the first.
        people.stock.celebrities = {inside, inside};
        StaffRecord staff;
        staff.type = 4001;
        staff.middle.resize(8);
        staff.name = "Sam";
        people.stock.maintenance = {staff};
        people.stock.criminals = {{"./data/models/people/criminal/c.dff", 1, 5001, 0, 0, 0, 7, 0}};
    }
    void TearDown() override {
        // The tests' own, not the game's.
        game->settings = nullptr;
        game->loadingPanel = nullptr;
        game->mapToLoad = nullptr;
        game->mapFiles = nullptr;
        game->mapPeople = nullptr;
        game->mapRebuild = nullptr;
        // The pointers are cleared before this call, so the base class finds no fake through them
        // while it takes the game apart.
        PlayTest::TearDown();
    }
    // Reads in binary so that sizes and bytes compare exactly. A file that cannot be opened gives
    // an empty string, not an error.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::u16string> Messages() const {
        std::vector<std::u16string> out;
        for (const auto& m : panel->ticker.messages) out.push_back(m.text);
        return out;
    }

    MallMapFiles files{nullptr};
    FakePeople people;
    FakeRebuild rebuild;
};

TEST_F(MapFilesTest, SaveLeaveAndLoadRestoresTheGame) {
    files.game = game;
    rebuild.cells = 72;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/one.kxs")) << files.lastError;
    const std::string text = Slurp("saves/one.kxs");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Map file for Plazmor II\n.exe Build Dec 14 2026 12:00:00\n", 0), 0u);
    // The line holds start month 3, start year 1, month 8, year 2, base year 2025, two zeros and
    // crime level 4, as the fixture set them.
    EXPECT_NE(text.find("\n3,1,8,2,2025,0,0,4\n"), std::string::npos);
    // The companion takes 1076 bytes for the game's blocks and 56 for each storey; this game has
    // one storey.
    EXPECT_EQ(Slurp("saves/one.dat").size(), 1076u + 56u);
    // Written twice: the same bytes.
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/two.kxs"));
    EXPECT_EQ(Slurp("saves/two.kxs"), text);
    EXPECT_EQ(Slurp("saves/two.dat"), Slurp("saves/one.dat"));

    // The game moves on; loading brings the saved state back.
    game->month = 11;
    game->year = 5;
    game->blocks.finance.cash = 1;
    game->timeScale = 4.0f;
    game->dayTimer = 50.0f;
    FakeLoading loading;
    // The panel and the settings are locals, so the game must let go of them again. If the load's
    // ASSERT returns early, TearDown clears the pointers instead.
    game->loadingPanel = &loading;
    FakeSettings settings;
    game->settings = &settings;
    ASSERT_TRUE(files.LoadMapFile(0, u"saves/one.kxs")) << files.lastError;
    game->loadingPanel = nullptr;
    game->settings = nullptr;
    // Sound effects off while loading, then back as they were.
    EXPECT_EQ(settings.sfxCalls, (std::vector<int32_t>{0, 1}));
    // A load reports seven steps, 8 to 14, and presents the panel just as often.
    EXPECT_EQ(loading.steps, (std::vector<int>{8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(loading.presents, 7);
    EXPECT_EQ(game->month, 8);
    EXPECT_EQ(game->year, 2);
    EXPECT_EQ(game->baseYear, 2025);
    EXPECT_EQ(game->blocks.finance.cash, 123456);
    EXPECT_EQ(rebuild.checked, 1);
    EXPECT_EQ(rebuild.rebuilt, 1);
    // One shopper inside the grid and the first celebrity were written; the
    // shopper count is the lines read.
    EXPECT_EQ(game->blocks.population.shoppersInMall, 2);
    // Without a map every person stands at the origin.
    EXPECT_EQ(people.made, (std::vector<std::string>{"shopper 2 at 0", "celebrity 2 at 0",
                                                     "staff 4001", "criminal 5001"}));
    // The needs came back as they were, zeros as zeros (a live shopper's
    // hunger can sink to 0).
    ASSERT_FALSE(people.shoppers.empty());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(people.shoppers[0].values[i], people.stock.shoppers[0].values[i]) << i;
    // The fixture never sets index 4, so this pins down a zero that has to survive the round trip.
    EXPECT_EQ(people.shoppers[0].values[4], 0);
    // The scale and the timer were set to 4 and 50 after the save, so 1 and 0 are the load's
    // doing.
    EXPECT_EQ(game->timeScale, 1.0f);
    EXPECT_EQ(game->dayTimer, 0.0f);
    EXPECT_EQ(game->blocks.finance.builtCells, 72);
    // 72 cells lead to this limit; CreditLimitFollowsTheUnitCells checks the other steps.
    EXPECT_EQ(game->creditLimit, 50000);
}

TEST_F(MapFilesTest, ScenarioConditionsRoundTripAndSavedGamesKeepTheirCash) {
    files.game = game;
    Scenario scenario(game);
    // The first number after the key, 12, is the deadline and 250000 is the starting cash; both
    // are checked after each load below.
    Tokenizer line("1=,12,0,0,0,0,0,0,0,0,250000,100000,5");
    scenario.ReadConditions(&line);
    game->scenario = &scenario;
    const std::vector<std::u16string> languages = {u"Open, then grow", u"\u00d6ffnen, wachsen"};
    game->language = 1;
    // The joined text carries both languages, and the index 1 picks the one to show, the same as
    // game->language.
    scenario.SetLiteralDescription(JoinDescriptionLanguages(languages), 1);
    game->blocks.finance.loansReceived = 5000;
    game->blocks.finance.allTime.profit = -700;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/sc.kxs"));
    const std::string text = Slurp("saves/sc.kxs");
    const size_t first = text.find("<CONDITIONS>\n1=,12,");
    ASSERT_NE(first, std::string::npos);
    // The conditions are written twice in one file. Searching from first + 1 steps past the block
    // already found.
    EXPECT_NE(text.find("<CONDITIONS>\n1=,12,", first + 1), std::string::npos);
    // A scenario started from the chooser (the preview flag clear) comes out
    // at its starting cash; a saved game loaded from the load screen (the
    // flag set) keeps the cash, loans and start capital it was saved with.
    const struct {
        int32_t previewFlag;
        // For a scenario the start capital is worked out so that capital, loans and all-time
        // profit add up to the cash: 250000 - 5000 + 700 = 245700, and 245700 + 5000 - 700 =
        // 250000. The saved game keeps the start capital it was written with, 0.
        int32_t cash, startCapital;
    } loads[] = {{0, 250000, 250000 - 5000 + 700}, {1, 123456, 0}};
    // The second write after this loop starts from what the last round leaves behind, the one with
    // the flag set.
    for (const auto& c : loads) {
        SCOPED_TRACE(c.previewFlag);
        panel->preview = c.previewFlag;
        // Finance, starting cash, deadline and description are all spoiled first, so the values
        // checked below must come from the file.
        game->blocks.finance = FinanceBlock{};
        game->startingCash = 1;
        scenario.deadline = 0;
        scenario.SetLiteralDescription(u"stale", 0);
        ASSERT_TRUE(files.LoadMapFile(0, u"saves/sc.kxs"));
        EXPECT_EQ(scenario.deadline, 12);
        EXPECT_EQ(game->startingCash, 250000);
        const FinanceBlock& f = game->blocks.finance;
        EXPECT_EQ(f.cash, c.cash);
        EXPECT_EQ(f.loansReceived, 5000);
        EXPECT_EQ(f.allTime.profit, -700);
        EXPECT_EQ(f.startCapital, c.startCapital);
        // The description in every language, shown in the game's.
        EXPECT_EQ(scenario.DescriptionLanguages(), languages);
        EXPECT_EQ(std::u16string(scenario.description), languages[1]);
    }
    // The saved game reloaded writes the same file again.
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/sc2.kxs"));
    EXPECT_EQ(Slurp("saves/sc2.kxs"), text);
    panel->preview = 0;
    game->language = 0;
    // TearDown does not clear this pointer, and the scenario is a local that ends with the test.
    game->scenario = nullptr;
}

// The start map of a free game keeps the front end's difficulty and mix; any
// other load takes the file's. The floors switch, when off, is applied again.
TEST_F(MapFilesTest, AFreeGamesStartMapKeepsTheChoicesAndFloorsStayHidden) {
    files.game = game;
    static const uint8_t kMapMix[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                        25, 25, 25, 25, 25, 25, 25, 10};
    game->SetLevelParameters(kMapMix);
    game->blocks.finance = FinanceBlock{};
    // With loans and profit cleared, the start capital alone must equal the cash for the sum
    // checked after each load to hold.
    game->blocks.finance.cash = game->blocks.finance.startCapital = 250000;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/default1.txt"));
    FakeSettings settings;
    game->settings = &settings;
    const struct {
        bool freePlay;
        int32_t renderFloors;
        // The free game's row expects what the loop sets just before the load (50000, 40, -100,
        // 30). The other row expects what the file holds (250000, 10, 0, 13).
        int32_t cash, crime, reputation, firstShare;
        // With the switch at 0 the load must call SetRenderFloors(0) once; with it at 1 it must
        // make no call.
        std::vector<int32_t> floorCalls;
    } cases[] = {{true, 0, 50000, 40, -100, 30, {0}}, {false, 1, 250000, 10, 0, 13, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freePlay);
        // Hard, a mix of its own, 40 percent crime.
        static const uint8_t kChosen[17] = {30, 10, 10, 10, 10, 10, 10, 10, 40,
                                            30, 20, 10, 25, 25, 25, 25, 40};
        game->SetLevelParameters(kChosen);
        game->blocks.level.reputationBase = game->blocks.level.initialReputationBase = -100;
        game->startingCash = game->blocks.finance.startCapital = 50000;
        game->freePlayChoices = c.freePlay ? 1 : 0;
        settings.renderFloors = c.renderFloors;
        // Both rounds share one fake, so the first round's call must not count in the second.
        settings.floorCalls.clear();
        ASSERT_TRUE(files.LoadMapFile(0, u"saves/default1.txt"));
        const GameStateBlocks& b = game->blocks;
        EXPECT_EQ(b.finance.cash, c.cash);
        // The books must balance whichever cash wins: start capital, loans and all-time profit add
        // up to it.
        EXPECT_EQ(b.finance.startCapital + b.finance.loansReceived + b.finance.allTime.profit,
                  c.cash);
        EXPECT_EQ(b.level.crimePercent, c.crime);
        EXPECT_EQ(b.level.reputationBase, c.reputation);
        EXPECT_EQ(b.level.initialReputationBase, c.reputation);
        EXPECT_EQ(b.level.shopperTypePercents[0], c.firstShare);
        // The load uses the flag up, so the choices are kept for one load and a later one takes
        // the file's values.
        EXPECT_EQ(game->freePlayChoices, 0);
        EXPECT_EQ(settings.floorCalls, c.floorCalls);
    }
}

TEST_F(MapFilesTest, AnotherWorldIsLoadedOnlyWhenTheFileNamesOne) {
    files.game = game;
    // Static, so the lambda can reach it without a capture. It outlives the test body, hence the
    // clear before use.
    static std::vector<std::string> loaded;
    loaded.clear();
    files.loadWorld = [](VornGame*, const char* path) { loaded.push_back(path); };
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/w.kxs"));
    // The scene names no world: the file's is loaded.
    ASSERT_TRUE(files.LoadMapFile(0, u"saves/w.kxs"));
    EXPECT_EQ(loaded, std::vector<std::string>{kDefaultWorldPath});
    // A scene already on that world keeps it.
    struct OnWorld : play::FakeScene {
        using play::FakeScene::FakeScene;
        const char* WorldPath() const override { return kDefaultWorldPath; }
    } scene2(&calls);
    game->worldScene = &scene2;
    ASSERT_TRUE(files.LoadMapFile(0, u"saves/w.kxs"));
    // Still the one entry from the first load, so the second load did not call loadWorld.
    EXPECT_EQ(loaded.size(), 1u);
    // scene2 is a local, so the fixture's own scene goes back before the test ends.
    game->worldScene = &scene;
}

TEST_F(MapFilesTest, ALoadBuildsTheMenusAgainOnceBeforeTheMallIsRebuilt) {
    files.game = game;
    play::Calls order;
    struct AttachLog : play::FakePromotions {
        void AttachObjectsToWorld(World*) override { log->push_back("attach"); }
        play::Calls* log = nullptr;
    };
    // The panel, its promotions and the rebuild fake all write to one list, which makes their
    // order comparable across three objects. The inherited constructor takes that list.
    struct OrderPanel : play::FakeMainPanel {
        using play::FakeMainPanel::FakeMainPanel;
        void DestroyMenus() override { calls->push_back("destroy"); }
        void CreateMenus() override { calls->push_back("create"); }
        void Reset() override { calls->push_back("reset"); }
        void ResetListScroll() override { calls->push_back("scroll"); }
        PromotionPanelService* Promotions() override { return &attach; }
        AttachLog attach;
    } menus(&order);
    menus.attach.log = &order;
    rebuild.log = &order;
    MainPanelService* old = game->mainPanel;
    game->mainPanel = &menus;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/m.kxs"));
    // The write may have logged calls too; only the load's count.
    order.clear();
    ASSERT_TRUE(files.LoadMapFile(0, u"saves/m.kxs"));
    const play::Calls expected = {"destroy", "create", "reset", "scroll", "attach", "rebuild"};
    EXPECT_EQ(order, expected);
    // A refused file leaves the menus as they are.
    order.clear();
    // Only the text file is overwritten and its companion stays, so the missing header alone
    // causes the refusal.
    std::ofstream("saves/m.kxs", std::ios::binary) << "not a map";
    EXPECT_FALSE(files.LoadMapFile(0, u"saves/m.kxs"));
    EXPECT_TRUE(order.empty());
    // `menus` and `order` end with the test, while the game and the rebuild fake live on until
    // TearDown, so both pointers are put back here.
    game->mainPanel = old;
    rebuild.log = nullptr;
}

TEST_F(MapFilesTest, CreditLimitFollowsTheUnitCells) {
    files.game = game;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/c.kxs"));
    // No cells give 10000, 72 give 50000 and 162 reach 100000, where the limit stays even at 400.
    // The cells come from the fake, so one saved file serves all four loads.
    for (auto [cells, limit] : {std::pair{0, 10000}, {72, 50000}, {162, 100000}, {400, 100000}}) {
        rebuild.cells = cells;
        ASSERT_TRUE(files.LoadMapFile(0, u"saves/c.kxs"));
        EXPECT_EQ(game->creditLimit, limit) << cells;
    }
}

TEST_F(MapFilesTest, RefusedFilesLeaveTheGameAlone) {
    files.game = game;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/good.kxs"));
    const std::string text = Slurp("saves/good.kxs");
    const std::string dat = Slurp("saves/good.dat");
    struct Case {
        const char* what;
        std::string text;
        std::string dat;
        bool checkRefuses = false;
    };
    // Replaces the first match only. The text searched for must be there: with npos,
    // std::string::replace throws std::out_of_range and the test fails.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string out = text;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    // Each case spoils one thing in a good pair: the text, the companion or the rebuild's answer.
    // One byte less makes the companion short, and 56 more make it fit two storeys while the text
    // counts one.
    const Case cases[] = {
        {"storeys past ten", replace("<FLOORS>\n1\n", "<FLOORS>\n11\n"), dat},
        {"world outside the world folder", replace(kDefaultWorldPath, "/etc/passwd"), dat},
        {"world that does not exist", replace("level1/background", "level9/background"), dat},
        {"short companion", text, dat.substr(0, dat.size() - 1)},
        {"companion for two storeys", text, dat + std::string(56, '\0')},
        {"types the rebuild does not know", text, dat, true},
        // More storeys counted than written, a block line short, a calendar
        // value past 16 bits: refused whole, nothing half-read.
        {"storey count past the storeys written", replace("<FLOORS>\n1\n", "<FLOORS>\n2\n"), dat},
        {"one block line missing", replace("-3\n<SHOPPERS>", "<SHOPPERS>"), dat},
        {"calendar number past 16 bits", replace("\n3,1,8,2,2025,", "\n3,1,8,2,99999,"), dat},
    };
    for (const Case& c : cases) {
        std::ofstream("saves/bad.kxs", std::ios::binary) << c.text;
        std::ofstream("saves/bad.dat", std::ios::binary) << c.dat;
        rebuild.refuse = c.checkRefuses;
        rebuild.rebuilt = 0;
        // 6 and 77 differ from the saved month 8 and cash 123456, so a value taken from a refused
        // file would show.
        game->month = 6;
        game->blocks.finance.cash = 77;
        panel->ticker.messages.clear();
        people.made.clear();
        EXPECT_FALSE(files.LoadMapFile(0, u"saves/bad.kxs")) << c.what;
        EXPECT_TRUE(people.made.empty()) << c.what;
        EXPECT_EQ(game->month, 6) << c.what;
        EXPECT_EQ(game->blocks.finance.cash, 77) << c.what;
        EXPECT_EQ(rebuild.rebuilt, 0) << c.what;
        // A refusal tells the player once, not once for each problem found.
        EXPECT_EQ(Messages().size(), 1u) << c.what;
    }
    // A missing companion is tolerated: the blocks keep their values.
    rebuild.refuse = false;
    std::filesystem::remove("saves/good.dat");
    game->blocks.finance.cash = 77;
    // The text file is still applied; only the blocks, which live in the companion, stay as they
    // were, so the cash remains 77.
    EXPECT_TRUE(files.LoadMapFile(0, u"saves/good.kxs"));
    EXPECT_EQ(game->blocks.finance.cash, 77);
}

TEST_F(MapFilesTest, FailedWriteKeepsTheOldSave) {
    files.game = game;
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/keep.kxs"));
    const std::string before = Slurp("saves/keep.kxs");
    // Makes the new text differ from the old one, so an overwritten save could not pass the
    // comparison.
    game->month = 12;
    // The companion's temporary name cannot be created.
    std::filesystem::create_directories("saves/keep.dat.part");
    EXPECT_FALSE(files.WriteMapFile(0, u"saves/keep.kxs"));
    EXPECT_EQ(Slurp("saves/keep.kxs"), before);
    // The text file's own temporary must be gone as well, though the failure was in the companion.
    EXPECT_FALSE(std::filesystem::exists("saves/keep.kxs.part"));
    // A folder that does not exist: nothing written, failure reported.
    EXPECT_FALSE(files.WriteMapFile(0, u"nowhere/x.kxs"));
    EXPECT_FALSE(std::filesystem::exists("nowhere/x.dat"));
    EXPECT_FALSE(files.lastError.empty());
}

TEST_F(MapFilesTest, NonAsciiPathsConvertWhole) {
    files.game = game;
    // In UTF-8 the first special letter takes two bytes and the check mark three, so a conversion
    // that narrows each unit to one byte would give another name.
    const char16_t* path = u"saves/Zo\u00eb's \u2713 mall.kxs";
    ASSERT_TRUE(files.WriteMapFile(0, path));
    EXPECT_TRUE(std::filesystem::exists(u8"saves/Zo\u00eb's \u2713 mall.kxs"));
    EXPECT_TRUE(std::filesystem::exists(u8"saves/Zo\u00eb's \u2713 mall.dat"));
    EXPECT_TRUE(files.LoadMapFile(0, path));
}

TEST_F(MapFilesTest, ReadAfterLoadOnlyWithAFile) {
    files.game = game;
    EXPECT_FALSE(ReadMapAfterLoad(game));
    std::u16string missing = u"saves/none.kxs";
    // The game holds a bare pointer into the string, so the string needs a name and must outlive
    // the call. The pointer is set back to null at the end for the same reason.
    game->mapToLoad = missing.data();
    EXPECT_FALSE(ReadMapAfterLoad(game));
    ASSERT_TRUE(files.WriteMapFile(0, u"saves/load.kxs"));
    std::u16string there = u"saves/load.kxs";
    game->mapToLoad = there.data();
    // Moves the month away from the saved 8, so the check below proves that the file was read.
    game->month = 1;
    EXPECT_TRUE(ReadMapAfterLoad(game));
    EXPECT_EQ(game->month, 8);
    game->mapToLoad = nullptr;
}

} // namespace
