/*
 * Checks a scenario from text to verdict: its conditions and description are parsed from map text
 * and written back, previewed from a file, and judged against the mall's current figures.
 * ScenarioTest supplies the file writing and line parsing, and ScenarioListTest adds a scenario
 * folder and a setup file whose numbered entries are refreshed against the files present. The
 * tests drive one shared game object, setting its cash, date or language before the call under
 * test. Pointers to local objects are lent to the game and must be taken back before those objects
 * go out of scope.
 */
#include <cmath>
#include <fstream>
#include <string>

#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/tokenizer.h"
#include "game/mall/scenario.h"
#include "tests/game/mall/play_fixture.h"

namespace {

using play::PlayTest;

// Records both arguments of a call as one "flags:path" string and reports success, so a false from
// SaveMap has to come from the scenario itself.
class FakeMapFiles : public MapFileService {
public:
    bool LoadMapFile(int32_t flags, const char16_t* path) override {
        loads.push_back(std::to_string(flags) + ":" + ScenarioUtf8(path));
        return true;
    }
    bool WriteMapFile(int32_t flags, const char16_t* path) override {
        writes.push_back(std::to_string(flags) + ":" + ScenarioUtf8(path));
        return true;
    }
    std::vector<std::string> loads, writes;
};

class ScenarioTest : public PlayTest {
protected:
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test opens it.
    void WriteFile(const char* name, const std::string& text) { std::ofstream(name) << text; }
    void Read(Scenario& s, const char* line) {
        Tokenizer fields(line);
        s.ReadConditions(&fields);
    }
};

TEST_F(ScenarioTest, ConditionsRoundTrip) {
    Scenario s(game);
    Read(s, "1=,12,0,0,0,0,0,0,0,0,250000,100000,5");
    EXPECT_EQ(s.deadline, 12);
    EXPECT_EQ(game->startingCash, 250000);
    EXPECT_EQ(s.armed, 1);

    // The fields after the empty first one follow the order listed in JudgeTable, then starting
    // cash, current cash and elapsed months.
    Read(s, "1=,24,-5,900000,x7,300,4,20,100,5000,1000,0,0");
    EXPECT_EQ(s.minCash, -5);
    EXPECT_EQ(s.minRating, 0); // not a number
    EXPECT_EQ(s.targetVisitors, 5000);

    game->blocks.finance.cash = 4321;
    // From year 1 month 3 to year 2 month 2 is 12 - 1 = 11 months, the last number written below.
    // The 4321 before it is the current cash, so both replace the zeros that were read.
    game->startYear = 1, game->startMonth = 3, game->year = 2, game->month = 2;
    s.SetDescriptionText(145);
    std::string out;
    s.WriteConditions(out);
    EXPECT_EQ(out, "<CONDITIONS>\n1=,24,-5,900000,0,300,4,20,100,5000,1000,4321,11\n2=145\n");
    EXPECT_EQ(s.description, game->Text(145));

    FakeMapFiles files;
    game->mapFiles = &files;
    // The null path is refused before the service is reached: the recorded writes hold the second
    // save alone.
    EXPECT_FALSE(s.SaveMap(nullptr));
    EXPECT_TRUE(s.SaveMap(u"./data/maps/mine.kxs"));
    // LoadMap takes no path; the recorded load shows that it reuses the one given to SaveMap.
    EXPECT_TRUE(s.LoadMap());
    EXPECT_EQ(files.writes, std::vector<std::string>{"0:./data/maps/mine.kxs"});
    EXPECT_EQ(files.loads, std::vector<std::string>{"0:./data/maps/mine.kxs"});
    // The game holds a pointer to a local, so it is cleared before the local dies.
    game->mapFiles = nullptr;
}

TEST_F(ScenarioTest, PreviewOfSavedGameAndScenario) {
    // Two condition blocks with different numbers, so a reader that let the later one win would
    // show $2 and text 9.
    WriteFile("game.kxs", "42\n<CONDITIONS>\n1=,12,0,0,0,0,0,0,0,0,250000,100000,5\n2=145\n"
                          "<WORLD>\nx\n<CONDITIONS>\n1=,99,0,0,0,0,0,0,0,0,1,2,3\n2=9\n");
    ScenarioPreview preview;
    PreviewScenario(game, preview, u"game.kxs", nullptr, true);
    ASSERT_NE(preview.scenario, nullptr);
    EXPECT_EQ(preview.moneyText, u"$100000"); // the first copy
    // 5 elapsed months of a 12 month deadline on a bar 76 wide when full: about 31.7.
    EXPECT_NEAR(preview.timeBarWidth, 5.0f * 76.0f / 12.0f, 1e-3);
    EXPECT_NE(preview.timeBar, nullptr);
    EXPECT_EQ(preview.scenario->descriptionTextId, 145);
    EXPECT_EQ(preview.scenario->filePath, u"game.kxs");

    // Chosen from the scenario list: no bar.
    preview.scenarioFlag = 0;
    PreviewScenario(game, preview, u"game.kxs", nullptr, false);
    EXPECT_EQ(preview.timeBar, nullptr);

    // Read inside the browser's folder, not the working directory.
    std::filesystem::create_directory("sub");
    WriteFile("sub/other.kxs", "<CONDITIONS>\n1=5,1\n2=alpha,beta\n");
    // Column 2 has no text in this file, so the first language is shown in its place.
    for (int column : {0, 1, 2}) {
        game->language = column;
        PreviewScenario(game, preview, u"other.kxs", "sub", false);
        ASSERT_NE(preview.scenario, nullptr);
        EXPECT_EQ(std::u16string(preview.scenario->description), column == 1 ? u"beta" : u"alpha");
    }
    std::string out;
    // The last pass showed "alpha" alone, yet both languages must survive the write.
    preview.scenario->WriteConditions(out);
    EXPECT_NE(out.find("\n2=alpha,beta\n"), std::string::npos);

    WriteFile("plain.kxs", "<CONDITIONS>\n1=0,4\n");
    // The preview still holds the scenario of the file before. This file yields none, so the old
    // one must not linger, and the flag set to 0 earlier reads 1 again.
    PreviewScenario(game, preview, u"plain.kxs", nullptr, false);
    EXPECT_EQ(preview.scenario, nullptr);
    EXPECT_EQ(preview.scenarioFlag, 1);
}

// Commas inside one language's text are escaped so every language comes back
// whole, and the shown one is the game's column.
TEST_F(ScenarioTest, DescriptionLanguagesKeepTheirCommas) {
    // One text for each hard case: a comma, an empty text, a backslash beside a comma, and a
    // letter outside ASCII.
    const std::vector<std::u16string> texts = {u"Build, then sell", u"", u"Baue\\kaufe, dann",
                                               u"caf\u00e9"};
    const std::u16string raw = JoinDescriptionLanguages(texts);
    // A comma becomes \, and a backslash becomes \\. The empty second text stays as two adjacent
    // commas, which keeps the later languages at their index.
    EXPECT_EQ(raw, u"Build\\, then sell,,Baue\\\\kaufe\\, dann,caf\u00e9");
    for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(DescriptionLanguage(raw, k), texts[k]);
    EXPECT_EQ(DescriptionLanguage(raw, 4), u"");
    // Older descriptions without escapes read as before; a lone backslash
    // stays.
    EXPECT_EQ(DescriptionLanguage(u"a\\b,c", 0), u"a\\b");
    EXPECT_EQ(DescriptionLanguage(u"a\\b,c", 1), u"c");

    Scenario s(game);
    struct Case {
        int32_t language;
        std::u16string shown;
    };
    // Language 1 is empty and 7 lies past the end; both fall back to the first text.
    for (const Case& c : {Case{0, texts[0]}, Case{1, texts[0]}, Case{2, texts[2]},
                          Case{3, texts[3]}, Case{7, texts[0]}}) {
        game->language = c.language;
        s.ReadDescription(ScenarioUtf8(raw));
        ASSERT_NE(s.description, nullptr);
        EXPECT_EQ(std::u16string(s.description), c.shown) << c.language;
        EXPECT_EQ(s.DescriptionLanguages(), texts);
    }
    // Every language is written back, not only the one shown.
    std::string out;
    s.WriteConditions(out);
    EXPECT_NE(out.find("\n2=" + ScenarioUtf8(raw) + "\n"), std::string::npos);
    // A description that is just a number is taken as a text id, and the languages read before it
    // are dropped.
    s.ReadDescription("145");
    EXPECT_EQ(s.descriptionTextId, 145);
    EXPECT_TRUE(s.DescriptionLanguages().empty());
    game->language = 0;
}

// One judgement: the condition line, the mall's state at that moment and the outcome. With `ended`
// at 0 the game goes on and `reason` is not looked at.
struct JudgeCase {
    const char* conditions;
    int32_t cash, rating, crime, visitors, year, month;
    int ended;
    int reason; // 0 for a win
};

TEST_F(ScenarioTest, JudgeTable) {
    // A zero limit or target is switched off. Targets are tested before minimums: row one wins
    // with 150000 cash although its rating of 100 is under the minimum of 200, while row two,
    // short of the cash, loses for that rating. Crime works downwards: 5 meets the target of 5, 21
    // breaks the maximum of 20, and 12 decides nothing. Months count from year 1 month 1, so a
    // deadline of 12 is still open in month 12 and falls due in year 2 month 1, a win if no target
    // is left unmet.
    const JudgeCase cases[] = {
        // deadline, minCash, targetCash, minRating, targetRating, targetCrime, maxCrime, minV,
        // targetV
        {"1=,0,0,100000,200,0,0,0,0,0,0", 150000, 100, 0, 0, 1, 1, 1, 0},
        {"1=,0,0,100000,200,0,0,0,0,0,0", 50000, 100, 0, 0, 1, 1, 1, 86},
        {"1=,0,1000,0,0,0,0,0,0,0,0", 999, 0, 0, 0, 1, 1, 1, 85},
        {"1=,0,0,0,0,0,5,20,0,0,0", 0, 0, 21, 0, 1, 1, 1, 87},
        {"1=,0,0,0,0,0,5,20,0,0,0", 0, 0, 5, 0, 1, 1, 1, 0},
        {"1=,0,0,0,0,0,5,20,0,0,0", 0, 0, 12, 0, 1, 1, 0, 0},
        {"1=,12,0,0,0,0,5,20,0,0,0", 0, 0, 12, 0, 2, 1, 1, 91},
        {"1=,12,0,0,0,0,0,0,0,0,0", 0, 0, 0, 0, 1, 12, 0, 0},
        {"1=,12,0,0,0,0,0,0,0,0,0", 0, 0, 0, 0, 2, 1, 1, 0},
        {"1=,0,0,0,0,0,0,0,0,0,0", -5, -900, 99, 0, 9, 9, 0, 0},
        {"1=,0,0,0,0,0,0,0,-1,0,0", 0, 0, 0, 70000, 1, 1, 1, 88},
        {"1=,3,0,0,0,0,0,0,0,500,0", 0, 0, 0, 400, 1, 4, 1, 92},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.conditions);
        // A fresh scenario for each row, so a verdict cannot carry over.
        Scenario s(game);
        Read(s, c.conditions);
        game->blocks.finance.cash = c.cash;
        game->blocks.rating.rating = c.rating;
        game->blocks.level.crimePercent = static_cast<int16_t>(c.crime);
        game->blocks.population.arrivals.total = static_cast<uint32_t>(c.visitors);
        game->year = static_cast<int16_t>(c.year);
        game->month = static_cast<int16_t>(c.month);
        // Starting from 1 lets the later check for 0 prove that the verdict stopped the clock.
        game->timeScale = 1.0f;
        s.Judge();
        EXPECT_EQ(s.ended, c.ended);
        if (!c.ended) continue;
        EXPECT_EQ(game->timeScale, 0.0f);
        EXPECT_EQ(std::u16string(s.resultText), game->Text(c.reason ? 84 : 83));
        if (c.reason) {
            EXPECT_EQ(std::u16string(s.reasonText), game->Text(c.reason));
        } else {
            EXPECT_EQ(s.reasonText, nullptr);
        }
    }
}

TEST_F(ScenarioTest, OnlyArmedScenariosAreJudgedAndEndOnce) {
    Scenario s(game);
    // Cash of 0 is already below this minimum, so the unarmed state alone holds back the loss in
    // the first update.
    s.minCash = 1000;
    game->blocks.finance.cash = 0;
    game->scenarioRules = &s;
    game->timeScale = 1.0f;
    game->Update();
    EXPECT_EQ(s.ended, 0);

    s.armed = 1;
    // Forget the first update's calls, so those found below belong to the verdict.
    calls.clear();
    game->Update();
    EXPECT_EQ(s.ended, 1);
    EXPECT_EQ(panel->ticker.clears, 1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "dialogs"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "menus1"), calls.end());
    Picture* picture = s.resultPicture;
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(game->dimOverlay, nullptr);
    s.ended = 0; // a second decision keeps the pictures
    s.Judge();
    EXPECT_EQ(s.resultPicture, picture);
    // Draws a frame with the result on screen, while the game still points to the scenario.
    game->Render();
    game->scenarioRules = nullptr;
}

class ScenarioListTest : public ScenarioTest {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        std::filesystem::create_directories("data/Scenarios");
    }
    void TearDown() override {
        // The refresh fills this list with pictures that the fixture must delete.
        for (Picture* p : thumbnails) delete p;
        ScenarioTest::TearDown();
    }
    static bool Exists(const char* path) { return std::filesystem::exists(path); }
    // A missing key reads as "0", which is how the tests recognise a removed entry.
    static std::string Key(const char* section, const char* key) {
        char value[257];
        ReadSetupString(section, key, "0", value, sizeof value);
        return value;
    }
    std::vector<Picture*> thumbnails;
};

TEST_F(ScenarioListTest, GoneEntriesRemovedAndNewFilesAppended) {
    for (const char* name : {"sc1.kxs", "sc3.kxs", "sc7.kxs", "sc7s.kxs", "sc2s.kxs", "sc2.dat",
                             "sc2s.dat", "sc2 grab.bmp", "sc3 grab.bmp"})
        WriteFile((std::string("data/Scenarios/") + name).c_str(), "x");
    // Entry 2 has lost its map but not its companion files, and sc7 is present without an entry.
    // Dropping entry 2 moves sc3 from 3 to 2, so the selected number must move with it.
    WriteFile("data/setup.bin", "[Game Data]\nScenario=3\n[Scenarios]\ntotal=3\n"
                                "1=./data/Scenarios/sc1.kxs\n2=./data/Scenarios/sc2.kxs\n"
                                "3=./data/Scenarios/sc3.kxs\n");
    Scenario preview(game);
    EXPECT_EQ(preview.number, 3);
    EXPECT_EQ(RefreshScenarioList(game, &preview, thumbnails), 3);
    EXPECT_EQ(Key("Scenarios", "1"), "./data/Scenarios/sc1.kxs");
    EXPECT_EQ(Key("Scenarios", "2"), "./data/Scenarios/sc3.kxs");
    EXPECT_EQ(Key("Scenarios", "3"), "./data/Scenarios/sc7.kxs");
    EXPECT_EQ(Key("Scenarios", "4"), "0");
    EXPECT_EQ(Key("Scenarios", "total"), "3");
    EXPECT_EQ(Key("Game Data", "Scenario"), "2");
    EXPECT_EQ(preview.number, 2);
    EXPECT_EQ(game->scenarioCount, 3);
    EXPECT_EQ(thumbnails.size(), 3u);
    for (const char* gone : {"sc2s.kxs", "sc2.dat", "sc2s.dat", "sc2 grab.bmp"})
        EXPECT_FALSE(Exists((std::string("data/Scenarios/") + gone).c_str())) << gone;
    EXPECT_TRUE(Exists("data/Scenarios/sc3 grab.bmp"));

    // Choosing a number gives its path; a number without a file drops the preview.
    ScenarioPreview chosen;
    chosen.scenario = new Scenario(game);
    chosen.scenario->number = 0;
    char16_t out[256];
    // Number 0 reads key 1, and success returns the caller's own buffer.
    EXPECT_EQ(SelectScenarioFile(chosen, out), out);
    EXPECT_EQ(std::u16string(out), u"./data/Scenarios/sc1.kxs");
    chosen.scenario->number = 9;
    EXPECT_EQ(SelectScenarioFile(chosen, out), nullptr);
    EXPECT_EQ(chosen.scenario, nullptr);
}

TEST_F(ScenarioListTest, GapsCompactedAndUnsafeEntriesKeepTheirFiles) {
    // Key 1 is missing, so sc2 to sc12 each move down one place. Going past nine entries would
    // expose an ordering by text, where 10 comes before 2.
    std::string setup = "[Scenarios]\ntotal=12\n";
    for (int i = 2; i <= 12; ++i) {
        const std::string name = "sc" + std::to_string(i) + ".kxs";
        WriteFile(("data/Scenarios/" + name).c_str(), "x");
        setup += std::to_string(i) + "=./data/Scenarios/" + name + "\n";
    }
    setup += "13=../x.kxs\n";
    WriteFile("data/setup.bin", setup);
    // These are the names "../x" leads to from data/Scenarios and from data. Dropping entry 13
    // must not delete either as a companion file.
    WriteFile("data/x.dat", "keep");
    WriteFile("x.dat", "keep");
    EXPECT_EQ(RefreshScenarioList(game, nullptr, thumbnails), 11);
    for (int i = 1; i <= 11; ++i)
        EXPECT_EQ(Key("Scenarios", std::to_string(i).c_str()),
                  "./data/Scenarios/sc" + std::to_string(i + 1) + ".kxs");
    EXPECT_EQ(Key("Scenarios", "12"), "0");
    EXPECT_EQ(Key("Scenarios", "13"), "0");
    EXPECT_TRUE(Exists("data/x.dat"));
    EXPECT_TRUE(Exists("x.dat"));
}

TEST_F(ScenarioListTest, WorldLevelOfAMap) {
    // Key 2 has no value, and an empty prefix would match any path; the "elsewhere" check expects
    // 1, the answer for no match.
    WriteFile("data/setup.bin", "[Level Data]\n1=worlds/one\n2=\n3=worlds/three\n");
    const int8_t levels = game->levelCount;
    game->levelCount = 4; // key 4 missing: matches nothing
    WriteFile("map.kxs", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n<WORLD>\nworlds/three/w.bsp\n");
    EXPECT_EQ(FindWorldLevelIndexOfFile(game, u"map.kxs"), 1); // line 11: not read
    WriteFile("map.kxs", "a\nb\nc\nd\ne\nf\ng\nh\ni\n<WORLD>\nworlds/three/w.bsp\n");
    EXPECT_EQ(FindWorldLevelIndexOfFile(game, u"map.kxs"), 3);
    EXPECT_EQ(FindWorldLevelIndex(game, "elsewhere"), 1);
    EXPECT_EQ(FindWorldLevelIndex(game, "worlds/one/w.bsp"), 1);
    game->levelCount = levels;
}

} // namespace
