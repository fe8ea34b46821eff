// Every generated map, scenario and saved game loaded into the game on the
// first level through its map files and saved again: the same text and
// companion bytes. The built malls come back with what they describe.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/application/gameapp.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/mall/promotions.h"
#include "game/mall/scenario.h"
#include "game/mall/shop.h"
#include "game/mall/techtree.h"
#include "game/people/services.h"
#include "game/ui/services.h"
#include "tests/game/application/app_fixture.h"
#include "tests/support/game_start.h"
#include "tools/mkdata/mallsaves.h"

namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    for (int n = 1;; ++n) {
        const bool more = static_cast<bool>(std::getline(x, l));
        const bool moreToo = static_cast<bool>(std::getline(y, m));
        if (!more && !moreToo) return "none";
        if (l != m || more != moreToo)
            return "line " + std::to_string(n) + ": \"" + l + "\" against \"" + m + "\"";
    }
}

// The first byte where two files differ, for the failure message.
std::string FirstByteDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size());
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The whole application started on the generated data (every plugin, the
// real panels), in play on the first level.
class SavedMalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnFirstLevel(engine, &platform, 800, 600, &game));
        files.game = game;
        files.buildStamp = "Dec 14 2026 12:00:00";
        game->mapFiles = &files;
    }
    void TearDown() override {
        if (game) game->mapFiles = nullptr;
        StopGame(engine);
    }
    // Loads a generated file and saves it into the temporary folder; the
    // text and companion written.
    // A file with conditions is loaded into a scenario, as a scenario
    // start gives one.
    void RoundTrip(const std::string& path, std::string& text, std::string& dat) {
        const bool conditions =
            Slurp(GeneratedData() / "data" / path).find("<CONDITIONS>") != std::string::npos;
        Scenario scenario(game);
        game->scenario = conditions ? &scenario : nullptr;
        // A saved game comes from the load screen, which sets the preview
        // flag (the game keeps its finances); a scenario from the chooser.
        int32_t& previewFlag = game->mainPanel->ScenarioPreview();
        previewFlag = path.rfind("maps/", 0) == 0 ? 1 : 0;
        const bool loaded = files.LoadMapFile(0, Wide("./data/" + path).c_str());
        previewFlag = 0;
        const std::string again = (out.Path() / "again.kxs").string();
        const bool written = loaded && files.WriteMapFile(0, Wide(again).c_str());
        game->scenario = nullptr;
        ASSERT_TRUE(loaded && written) << files.lastError;
        text = Slurp(again);
        dat = Slurp(out.Path() / "again.dat");
    }
    int32_t Count(WorldSceneService::PersonList which) {
        ObjectList* list = game->worldScene ? game->worldScene->People(which) : nullptr;
        return list ? list->count : -1;
    }
    DataEngine engine;
    CountingPlatform platform;
    VornGame* game = nullptr;
    MallMapFiles files{nullptr};
    TempDir out;
};

TEST_F(SavedMalls, EveryGeneratedMapLoadsAndSavesToTheSameBytes) {
    // Every scenario, default map and saved game of the set.
    std::vector<std::string> paths;
    const std::filesystem::path data = GeneratedData() / "data";
    for (const char* folder : {"Scenarios", "maps"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".kxs" || ext == ".txt")
                paths.push_back(std::filesystem::relative(entry.path(), data).string());
        }
    ASSERT_EQ(paths.size(), 10u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string text, dat;
        RoundTrip(path, text, dat);
        if (HasFatalFailure()) return;
        const std::string original = Slurp(GeneratedData() / "data" / path);
        EXPECT_TRUE(text == original) << FirstDifference(text, original);
        const std::string companion = Slurp(GeneratedData() / "data" / CompanionPath(path));
        EXPECT_TRUE(dat == companion) << FirstByteDifference(dat, companion);
    }
}

TEST_F(SavedMalls, TheBuiltMallComesBackWithWhatItDescribes) {
    std::string text, dat;
    RoundTrip("maps/high street.kxs", text, dat);
    if (HasFatalFailure()) return;
    const mkdata::SavedMall mall = mkdata::BuiltMall();
    MallFloor* ground = game->map->GroundFloor();
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->units.count, 4);
    int32_t shops = 0;
    for (ListedObject* o = ground->units.head; o; o = o->next) {
        auto* unit = static_cast<MallUnit*>(o);
        for (int32_t k = 0; unit->slots && k < unit->slotCount; ++k) shops += unit->slots[k] != 0;
    }
    EXPECT_EQ(shops, 3);
    EXPECT_EQ(Count(WorldSceneService::kShoppers), 4);
    EXPECT_EQ(Count(WorldSceneService::kMaintenance), 1);
    EXPECT_EQ(Count(WorldSceneService::kSecurity), 1);
    EXPECT_EQ(Count(WorldSceneService::kPersonnel), 1);
    ASSERT_NE(game->techTree, nullptr);
    std::string research;
    game->techTree->Write(research);
    EXPECT_EQ(research, mall.text.researchLines[0] + "\n");
    EXPECT_EQ(game->month, mall.text.calendar.month);
    EXPECT_EQ(game->blocks.finance.cash, mall.companion.blocks.finance.cash);
    EXPECT_NE(text.find("<PROMOTIONS>\n" + mall.text.promotionLines[0]), std::string::npos);
}

TEST_F(SavedMalls, TheBenchmarkMallHasThreeStoreysOfLetUnits) {
    std::string text, dat;
    RoundTrip("maps/examples/benchmark.kxs", text, dat);
    if (HasFatalFailure()) return;
    ASSERT_EQ(game->map->storeys.count, 3);
    int32_t units = 0, empty = 0;
    for (ListedObject* s = game->map->storeys.head; s; s = s->next) {
        MallFloor* floor = static_cast<MallFloor*>(s);
        EXPECT_GT(floor->units.count, 50) << "storey " << int(floor->storeyNumber);
        for (ListedObject* o = floor->units.head; o; o = o->next) {
            auto* unit = static_cast<MallUnit*>(o);
            ++units;
            for (int32_t k = 0; k < unit->slotCount; ++k) empty += !unit->slots || !unit->slots[k];
        }
    }
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(game->blocks.shopStats.storeyTotals.shops, static_cast<uint32_t>(units));
}

} // namespace
