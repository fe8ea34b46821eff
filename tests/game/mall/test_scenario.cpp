#include <cmath>
#include <fstream>
#include <string>

#include "app/framework/tokenizer.h"
#include "game/mall/scenario.h"
#include "tests/game/mall/play_fixture.h"

namespace {

using play::PlayTest;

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

    Read(s, "1=,24,-5,900000,x7,300,4,20,100,5000,1000,0,0");
    EXPECT_EQ(s.minCash, -5);
    EXPECT_EQ(s.minRating, 0); // not a number
    EXPECT_EQ(s.targetVisitors, 5000);

    game->blocks.finance.cash = 4321;
    game->startYear = 1, game->startMonth = 3, game->year = 2, game->month = 2;
    s.SetDescriptionText(145);
    std::string out;
    s.WriteConditions(out);
    EXPECT_EQ(out, "<CONDITIONS>\n1=,24,-5,900000,0,300,4,20,100,5000,1000,4321,11\n2=145\n");
    EXPECT_EQ(s.description, game->Text(145));

    FakeMapFiles files;
    game->mapFiles = &files;
    EXPECT_FALSE(s.SaveMap(nullptr));
    EXPECT_TRUE(s.SaveMap(u"./data/maps/mine.kxs"));
    EXPECT_TRUE(s.LoadMap());
    EXPECT_EQ(files.writes, std::vector<std::string>{"0:./data/maps/mine.kxs"});
    EXPECT_EQ(files.loads, std::vector<std::string>{"0:./data/maps/mine.kxs"});
    game->mapFiles = nullptr;
}

TEST_F(ScenarioTest, PreviewOfSavedGameAndScenario) {
    WriteFile("game.kxs", "42\n<CONDITIONS>\n1=,12,0,0,0,0,0,0,0,0,250000,100000,5\n2=145\n"
                          "<WORLD>\nx\n<CONDITIONS>\n1=,99,0,0,0,0,0,0,0,0,1,2,3\n2=9\n");
    ScenarioPreview preview;
    PreviewScenario(game, preview, u"game.kxs", nullptr, true);
    ASSERT_NE(preview.scenario, nullptr);
    EXPECT_EQ(preview.moneyText, u"$100000"); // the first copy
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
    for (int column : {0, 1, 2}) {
        game->language = column;
        PreviewScenario(game, preview, u"other.kxs", "sub", false);
        ASSERT_NE(preview.scenario, nullptr);
        EXPECT_EQ(std::u16string(preview.scenario->description), column == 1 ? u"beta" : u"alpha");
    }
    std::string out;
    preview.scenario->WriteConditions(out);
    EXPECT_NE(out.find("\n2=alpha,beta\n"), std::string::npos);

    WriteFile("plain.kxs", "<CONDITIONS>\n1=0,4\n");
    PreviewScenario(game, preview, u"plain.kxs", nullptr, false);
    EXPECT_EQ(preview.scenario, nullptr);
    EXPECT_EQ(preview.scenarioFlag, 1);
}

struct JudgeCase {
    const char* conditions;
    int32_t cash, rating, crime, visitors, year, month;
    int ended;
    int reason; // 0 for a win
};

TEST_F(ScenarioTest, JudgeTable) {
    const JudgeCase cases[] = {
        // deadline, minCash, targetCash, minRating, targetRating, targetCrime, maxCrime, minV, targetV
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
        Scenario s(game);
        Read(s, c.conditions);
        game->blocks.finance.cash = c.cash;
        game->blocks.rating.rating = c.rating;
        game->blocks.level.crimePercent = static_cast<int16_t>(c.crime);
        game->blocks.population.arrivals.total = static_cast<uint32_t>(c.visitors);
        game->year = static_cast<int16_t>(c.year);
        game->month = static_cast<int16_t>(c.month);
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
    s.minCash = 1000;
    game->blocks.finance.cash = 0;
    game->scenarioRules = &s;
    game->timeScale = 1.0f;
    game->Update();
    EXPECT_EQ(s.ended, 0);

    s.armed = 1;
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
    game->Render();
    game->scenarioRules = nullptr;
}

} // namespace
