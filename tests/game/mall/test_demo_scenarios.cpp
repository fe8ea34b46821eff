// The generated scenario and default map files read by the game: the
// conditions through the preview and the judge, written back byte for byte
// by the scenario's writer, and the scenario list built from setup.bin.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/tokenizer.h"
#include "engine/src/image.h"
#include "engine/tool/png/pngread.h"
#include "game/mall/scenario.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/support/png_write.h"
#include "tools/mkdata/parts.h"
#include "tools/mkdata/scenarios.h"

namespace {

// Gives each test a game and a freshly generated set of scenario, map and setup files on disk.
// Open() brings a scenario to the state the tests examine, and Lines() and Text() read the same
// files independently of the game's own readers.
class DemoScenarios : public play::PlayTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the files are then written to a "data" folder
        // relative to the working directory, where the game's "./data/" paths find them.
        PlayTest::SetUp();
        mkdata::OutputSet out;
        mkdata::WriteScenarioMaps(out);
        mkdata::WriteSetupFile(out, mkdata::SetupSet::Partial);
        out.WriteTo("data");
    }
    // A file that cannot be opened gives no lines, so callers check for the sections they need
    // before stepping through the result.
    static std::vector<std::string> Lines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The preview (description) and, as the map reader does, the "1=" line
    // of the closing conditions copy.
    void Open(ScenarioPreview& preview, const std::string& stem) {
        // Asserts in here leave only this function, not the test that called it. Callers therefore
        // check HasFatalFailure() before they use preview.scenario.
        const std::string path = "./data/Scenarios/" + stem + ".kxs";
        PreviewScenario(game, preview, std::u16string(path.begin(), path.end()).c_str(), nullptr,
                        false);
        ASSERT_NE(preview.scenario, nullptr);
        const std::vector<std::string> lines = Lines(path.substr(2));
        // Searches backwards for the closing copy. In a reversed walk the line after the heading
        // is last - 1, and the check against rbegin() makes sure there is one: a heading on the
        // final line has nothing after it.
        const auto last = std::find(lines.rbegin(), lines.rend(), "<CONDITIONS>");
        ASSERT_NE(last, lines.rend());
        ASSERT_NE(last, lines.rbegin());
        Tokenizer fields((last - 1)->c_str());
        preview.scenario->ReadConditions(&fields);
    }
    // Returns the file as one string, line ends included, for comparing whole sections where
    // Lines() would lose them.
    static std::string Text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(DemoScenarios, FilesHoldTheSectionsTheReadersLookFor) {
    // The default map goes through the same checks as the scenarios but must hold no conditions,
    // whereas each scenario holds two copies.
    std::vector<std::string> files = {"data/maps/default1.txt"};
    for (const mkdata::ScenarioSpec& s : mkdata::DemoScenarios())
        files.push_back("data/Scenarios/" + s.stem + ".kxs");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<std::string> lines = Lines(file);
        ASSERT_GT(lines.size(), 10u);
        const auto world = std::find(lines.begin(), lines.end(), "<WORLD>");
        ASSERT_NE(world, lines.end());
        EXPECT_LT(world - lines.begin(), 10);
        EXPECT_EQ(*(world + 1), "./data/models/world/level1/background.bsp");
        const bool scenario = file.find("Scenarios/") != std::string::npos;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "<CONDITIONS>"), scenario ? 2 : 0);
        const auto blocks = std::find(lines.begin(), lines.end(), "<BLOCKS>");
        ASSERT_NE(blocks, lines.end());
        // The 2500 cell lines take places 1 to 2500 after the heading, so the next section has to
        // start at 2501. One line too many or too few would shift it.
        EXPECT_EQ(std::count(blocks, lines.end(), "-3"), 2500);
        EXPECT_EQ(*(blocks + 2501), "<SHOPPERS>");
        for (const std::string& line : lines) EXPECT_LE(line.size(), 255u);
    }
    EXPECT_TRUE(std::filesystem::is_directory("data/maps/examples"));
}

TEST_F(DemoScenarios, PreviewReadsAndTheWriterRewritesTheConditions) {
    for (const mkdata::ScenarioSpec& spec : mkdata::DemoScenarios()) {
        SCOPED_TRACE(spec.stem);
        const std::string path = "./data/Scenarios/" + spec.stem + ".kxs";
        ScenarioPreview preview;
        Open(preview, spec.stem);
        // Open() may have failed before setting a scenario, and the dereference below would then
        // use a null pointer.
        if (HasFatalFailure()) return;
        Scenario& s = *preview.scenario;
        EXPECT_EQ(s.deadline, spec.deadline);
        // Lists the goals in the order of the spec's array, so an index printed by a failure
        // points to the same goal on both sides.
        const int32_t goals[8] = {s.minCash,     s.targetCash, s.minRating,   s.targetRating,
                                  s.targetCrime, s.maxCrime,   s.minVisitors, s.targetVisitors};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(goals[i], spec.goals[size_t(i)]) << i;
        EXPECT_EQ(game->startingCash, spec.startCash);
        EXPECT_EQ(s.descriptionTextId, spec.description);

        // At the start: the capital in cash, no month gone.
        game->blocks.finance.cash = spec.startCash;
        game->startYear = game->year = 1;
        game->startMonth = game->month = 1;
        std::string written;
        s.WriteConditions(written);
        const std::string file = Text(path.substr(2));
        // First the writer must agree with the generator, and then that text is looked for in the
        // file itself.
        EXPECT_EQ(written, mkdata::ConditionsSection(spec));
        // The last occurrence starting at file size minus its own length means that the file ends
        // with the section. The next check finds a first occurrence elsewhere, hence two copies.
        EXPECT_EQ(file.rfind(written), file.size() - written.size()) << "the closing copy";
        EXPECT_NE(file.find(written), file.rfind(written)) << "two copies";
    }
}

TEST_F(DemoScenarios, JudgedAsMeant) {
    // A row is the state to judge and the verdict expected. The cases sit on both sides of each
    // limit: 14 and 15 visitors, ratings 249 and 250, cash 59999 and 60000. The deadline month
    // itself is already too late, so sc1 still runs in month 3 and is lost in month 4. A broken
    // cash minimum beats a reached goal: 59999 with 30 visitors loses.
    struct Case {
        const char* stem;
        int32_t cash, visitors, rating, year, month;
        int ended, reason; // reason 0: won
    };
    const Case cases[] = {
        {"sc1", 100000, 15, 0, 1, 3, 1, 0},   // 15 visitors before month 4
        {"sc1", 100000, 14, 0, 1, 3, 0, 0},   // still running
        {"sc1", 100000, 14, 0, 1, 4, 1, 92},  // the deadline passed
        {"sc1", 0, 25, 0, 1, 2, 1, 85},       // cash below 1
        {"sc2", 250000, 0, 250, 1, 1, 1, 0},  // the rating reached
        {"sc2", 250000, 0, 249, 1, 3, 0, 0},  // still running
        {"sc2", 250000, 0, 249, 1, 4, 1, 90}, // the deadline passed
        {"sc3", 90000, 20, 0, 1, 4, 1, 0},    // 20 visitors before month 5
        {"sc3", 90000, 19, 0, 1, 4, 0, 0},    // still running
        {"sc3", 90000, 19, 0, 1, 5, 1, 92},   // the deadline passed
        {"sc3", 59999, 30, 0, 1, 2, 1, 85},   // the cash minimum comes first
        {"sc3", 60000, 30, 0, 1, 2, 1, 0},    // at the minimum is not below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stem) + " month " + std::to_string(c.month));
        // A new preview for each case, so that a verdict from the case before cannot carry over.
        ScenarioPreview preview;
        Open(preview, c.stem);
        if (HasFatalFailure()) return;
        game->blocks.finance.cash = c.cash;
        game->blocks.population.arrivals.total = static_cast<uint32_t>(c.visitors);
        game->blocks.rating.rating = c.rating;
        game->year = static_cast<int16_t>(c.year);
        game->month = static_cast<int16_t>(c.month);
        preview.scenario->Judge();
        EXPECT_EQ(preview.scenario->ended, c.ended);
        // The reason is a text id, so the shown text is compared with the game's own. A scenario
        // still running has its reason left unchecked.
        if (c.ended && c.reason) {
            EXPECT_EQ(std::u16string(preview.scenario->reasonText), game->Text(c.reason));
        }
        // A win sets ended just as a loss does; only the null reasonText tells the two apart.
        if (c.ended && !c.reason) {
            EXPECT_EQ(preview.scenario->reasonText, nullptr);
        }
    }
}

TEST_F(DemoScenarios, TheListNamesTheThreeScenarios) {
    std::vector<Picture*> thumbnails;
    Scenario preview(game);
    // The returned count is the number of scenarios listed. The refresh also leaves their paths in
    // the setup under the keys "1" to "3", which the loop reads back.
    EXPECT_EQ(RefreshScenarioList(game, &preview, thumbnails), 3);
    for (int i = 1; i <= 3; ++i) {
        char value[257];
        // A key that is not there would give the default "0", which matches no path and so fails
        // the comparison.
        ReadSetupString("Scenarios", std::to_string(i).c_str(), "0", value, sizeof value);
        EXPECT_EQ(std::string(value), "./data/Scenarios/sc" + std::to_string(i) + ".kxs");
    }
    // The thumbnails are handed over to the caller, who deletes them.
    for (Picture* p : thumbnails) delete p;
}

TEST_F(DemoScenarios, LoadScreenShowsTheDescriptionOnTheLevelsPicture) {
    // The level pictures told apart by their widths: 40 for any other level,
    // 41..43 for levels 1..3.
    ImageRegisterFileFormat("png", PngReadImage, nullptr);
    std::filesystem::create_directories("data/images/load");
    // Index 0 writes scenario.png without a number, the general picture. Widths follow as 40 + i,
    // so scenario2.png is 42 wide.
    for (int i = 0; i <= 3; ++i) {
        const std::string file =
            "data/images/load/scenario" + (i ? std::to_string(i) : std::string()) + ".png";
        ASSERT_TRUE(WriteTestPng(file.c_str(), std::vector<uint32_t>((40 + i) * 20, 0xFF336699),
                                 40 + i, 20, true));
    }
    // Levels 0 and 4 have no numbered picture of their own and must fall back to the general one,
    // 40 wide.
    const struct {
        int level;
        float width;
    } levels[] = {{1, 41}, {2, 42}, {3, 43}, {0, 40}, {4, 40}};
    for (const mkdata::ScenarioSpec& spec : mkdata::DemoScenarios()) {
        for (const auto& l : levels) {
            SCOPED_TRACE(spec.stem + " level " + std::to_string(l.level));
            game->levelNumber = static_cast<uint8_t>(l.level);
            const std::string path = "./data/Scenarios/" + spec.stem + ".kxs";
            const std::u16string wide(path.begin(), path.end());
            ScenarioPreview preview;
            // Chosen from the list: no description picture.
            PreviewScenario(game, preview, wide.c_str(), nullptr, false);
            ASSERT_NE(preview.scenario, nullptr);
            EXPECT_EQ(preview.description, nullptr);
            // On the load screen: made anew on each preview.
            PreviewScenario(game, preview, wide.c_str(), nullptr, true);
            // Checked before the next preview, which makes a new picture. After that call this
            // pointer is no longer used, and the current one is fetched from the preview again.
            LabelledPicture* first = preview.description;
            ASSERT_NE(first, nullptr);
            PreviewScenario(game, preview, wide.c_str(), nullptr, true);
            LabelledPicture* d = preview.description;
            ASSERT_NE(d, nullptr);
            ASSERT_NE(d->caption, nullptr);
            EXPECT_EQ(std::u16string(d->caption), T(spec.description));
            EXPECT_FLOAT_EQ(d->width, l.width);
            EXPECT_EQ(d->shown, 1);
            EXPECT_EQ(d->captionAlignment, 0);
            EXPECT_FLOAT_EQ(d->captionDx, 0.0f);
            EXPECT_FLOAT_EQ(d->captionDy, 0.0f);
            // The picture frees the font it owns, so that font has to be a separate one: owning
            // mainFont would take it away from the rest of the game.
            EXPECT_EQ(d->ownsFont, 1);
            EXPECT_NE(d->captionFont, game->mainFont);
            // A file without conditions drops the preview and hides the
            // picture; the holder deletes it.
            PreviewScenario(game, preview, u"./data/setup.bin", nullptr, true);
            EXPECT_EQ(preview.scenario, nullptr);
            // Must hold before d is used below: the preview still having the same picture shows
            // that it was hidden and not replaced.
            ASSERT_EQ(preview.description, d);
            EXPECT_EQ(d->shown, 0);
        }
    }
}
