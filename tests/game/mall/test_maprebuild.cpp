// The map files' apply stage on a level of the generated data: every saved
// game and map of the data set loads; crafted files whose units, blocks or
// positions the mall cannot hold are refused with their reason before
// anything is torn down.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game/mall/mallblock.h"
#include "game/mall/mapfiles.h"
#include "game/people/pathsearch.h"
#include "tests/game/application/app_fixture.h"
#include "tests/game/mall/search_trip.h"

namespace {

namespace fs = std::filesystem;

// Works on the map file and rebuild services that the application sets up itself, not on fakes, so
// a load here really replaces the mall's storeys and units.
class MapApply : public GameAppTest {
protected:
    void SetUp() override {
        GameAppTest::SetUp();
        game->currentLevel = 0;
        game->fader->Start(8, 16);
        // Takes the fader straight to its target state, after which the level's map must exist;
        // the tests need one to load into.
        game->fader->EnterTargetState();
        ASSERT_NE(game->map, nullptr);
        // The game knows the object by a more general type, while the tests need lastError. The
        // cast gives null if another kind is installed, which the next line catches.
        files = dynamic_cast<MallMapFiles*>(game->mapFiles);
        ASSERT_NE(files, nullptr);
        ASSERT_NE(game->mapRebuild, nullptr);
    }
    void TearDown() override {
        // The check covers a SetUp that stopped before a map existed.
        if (game->map) game->UnloadLevel();
        GameAppTest::TearDown();
    }
    static std::string Slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Widens the path one char at a time, which is right for ASCII names only. The temporary
    // string lives until the call returns.
    bool Load(const std::string& path) {
        return files->LoadMapFile(0, std::u16string(path.begin(), path.end()).c_str());
    }
    // Adds up the units of all storeys; comparing the sum before and after a refused load shows
    // whether the mall was touched.
    int32_t Units() const {
        int32_t n = 0;
        for (ListedObject* s = game->map->storeys.head; s; s = s->next)
            n += static_cast<MallFloor*>(s)->units.count;
        return n;
    }
    MallMapFiles* files = nullptr;
};

TEST_F(MapApply, EverySaveOfTheDataSetLoads) {
    int32_t loaded = 0;
    for (const auto& entry : fs::recursive_directory_iterator("data")) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        // Among the .txt files only the default maps are map files, so other texts in the data
        // folder are passed over.
        if (ext != ".kxs" && !(ext == ".txt" && path.find("maps/default") != std::string::npos))
            continue;
        SCOPED_TRACE(path);
        EXPECT_TRUE(Load("./" + path)) << files->lastError;
        ++loaded;
    }
    // Without a lower bound, a data folder with no maps would pass with nothing loaded.
    EXPECT_GE(loaded, 8);
}

// A person's search kept over a load: on the loaded mall's ground storey it
// finds what a new search finds, though the two malls' paths differ.
TEST_F(MapApply, AKeptPathSearchSeesTheLoadedMallsBlocks) {
    // Searches between fixed pairs of blocks: results and paths.
    auto trips = [](PathSearch& search) {
        std::vector<std::pair<int32_t, std::vector<uint32_t>>> out;
        const int32_t count = search.storey->Shape().Count();
        // The fixed seed draws the same pairs on each call as long as the block count is the same,
        // so two result lists can be compared entry by entry.
        std::mt19937 random(5);
        std::uniform_int_distribution<int32_t> block(0, count - 1);
        for (int32_t k = 0; k < 24; ++k) {
            const int32_t start = block(random), goal = block(random);
            if (start == goal) continue;
            out.push_back(SearchTrip(search, start, goal));
        }
        return out;
    };
    ASSERT_TRUE(Load("./data/maps/high street.kxs")) << files->lastError;
    PathSearch kept(game->map->GroundFloor(), game);
    const auto before = trips(kept);
    ASSERT_TRUE(Load("./data/maps/examples/benchmark.kxs")) << files->lastError;
    // The load has built the storeys anew, so the kept search must be given the new ground storey
    // before it is used again.
    kept.storey = game->map->GroundFloor();
    PathSearch fresh(game->map->GroundFloor(), game);
    const auto after = trips(kept);
    EXPECT_EQ(after, trips(fresh));
    // If both malls gave the same paths, the comparison above could not tell a stale search from a
    // fresh one.
    EXPECT_NE(after, before);
    int32_t found = 0;
    for (const auto& trip : after) found += trip.first == kSearchFound;
    EXPECT_GT(found, 0);
}

TEST_F(MapApply, FilesTheMallCannotHoldAreRefusedWithTheirReason) {
    const std::string good = Slurp("data/maps/high street.kxs");
    ASSERT_TRUE(Load("./data/maps/high street.kxs")) << files->lastError;
    const int32_t units = Units();
    ASSERT_GT(units, 0);
    // The first unit's record: its block, position and slot lines.
    const std::string unit = "./data/models/units/shop1.dff\n612\n48, 0.00, -48\n0, 0, 0\n1\n";
    // Block numbers and positions agree at 50 blocks to a row, 4 apart: 612 = 12 * 50 + 12 stands
    // at 48, -48. The case with 2499 = 49 * 50 + 49 puts the unit at 196, -196, in the last block,
    // where its footprint no longer fits.
    ASSERT_NE(good.find(unit), std::string::npos);
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        // ASSERT cannot be used in a lambda that returns a value, so a missing text is reported
        // here and the file comes back unchanged.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string shop = good.substr(good.find(unit) + unit.size());
    // A shop takes two lines, so this cuts just after the second line break.
    const std::string shopLines = shop.substr(0, shop.find('\n', shop.find('\n') + 1) + 1);
    std::string emptySlots = "255\n", fullSlots = "255\n";
    // Lines for all 255 slots are supplied, so the refusal comes from the count and not from a
    // file that ends early. The cases cut the last two characters off `unit`, its own "1" and line
    // break, and the 255 takes their place.
    for (int i = 0; i < 255; ++i) {
        emptySlots += "EMPTY\n";
        fullSlots += shopLines;
    }
    const std::string plainLine = "\n1, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1\n";
    ASSERT_NE(good.find(plainLine), std::string::npos);
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"a unit whose footprint runs off the grid",
         replace(unit, "./data/models/units/shop1.dff\n2499\n196, 0.00, -196\n0, 0, 0\n1\n"),
         "a unit of storey 0 runs off the grid"},
        {"255 empty slots", replace(unit + shopLines, unit.substr(0, unit.size() - 2) + emptySlots),
         "a unit of storey 0 has more shops than slots"},
        {"255 shops", replace(unit + shopLines, unit.substr(0, unit.size() - 2) + fullSlots),
         "a unit of storey 0 has more shops than slots"},
        {"a floor value of -2^31",
         replace(plainLine, "\n1, -2147483648, 0, -1, -1, -1, -1, -1, -1, -1, -1\n"),
         "has a value out of range"},
        {"a flags value of 2^31 - 1",
         replace(plainLine, "\n2147483647, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1\n"),
         "has a value out of range"},
        {"a wall value of 2^31 - 1",
         replace(plainLine, "\n1, 1, 0, 2147483647, -1, -1, -1, -1, -1, -1, -1\n"),
         "has a value out of range"},
        {"a unit placed at 1e7", replace("48, 0.00, -48\n", "10000000, 0.00, -48\n"),
         "a unit of storey 0 stands outside the mall"},
        {"a unit turned by 45 degrees",
         replace(unit, "./data/models/units/shop1.dff\n612\n48, 0.00, -48\n0, 45, 0\n1\n"),
         "a unit of storey 0 runs off the grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream("data/maps/crafted.kxs", std::ios::binary) << c.text;
        // The good file's companion goes along, so only the text can be the cause of a refusal.
        fs::copy_file("data/maps/high street.dat", "data/maps/crafted.dat",
                      fs::copy_options::overwrite_existing);
        EXPECT_FALSE(Load("./data/maps/crafted.kxs"));
        EXPECT_NE(files->lastError.find(c.reason), std::string::npos) << files->lastError;
        // Nothing was torn down.
        EXPECT_EQ(Units(), units);
    }
    // Left in place, the crafted map would be picked up by a walk over the data folder like the
    // one in EverySaveOfTheDataSetLoads.
    fs::remove("data/maps/crafted.kxs");
    fs::remove("data/maps/crafted.dat");
}

} // namespace
