// A game saved over an older save and stopped (crashed or failing) at each
// step of the save: the next start's repair and the game's own load then
// bring back the old game or the new one, whole, never a refusal.
#include <filesystem>
#include <fstream>
#include <string>

#include "game/mall/mapfiles.h"
#include "game/mall/saveset.h"
#include "tests/game/mall/play_fixture.h"

namespace {

// A world file as far as the map files look: its first chunk header.
const std::string kCrashWorldHeader("\x0b\0\0\0\0\0\0\0\0\0\0\0", 12);

namespace fs = std::filesystem;

class SaveCrashTest : public play::PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        fs::create_directories("data/models/world/level1");
        fs::create_directories("data/maps");
        std::ofstream(kDefaultWorldPath, std::ios::binary) << kCrashWorldHeader;
        files.game = game;
        game->mapFiles = &files;
        // The level's shares as every level starts them.
        static const uint8_t kShares[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                            25, 25, 25, 25, 25, 25, 25, 10};
        game->SetLevelParameters(kShares);
        game->startMonth = game->startYear = game->month = game->year = 1;
        game->crimeLevel = 2;
    }
    void TearDown() override {
        game->mapFiles = nullptr;
        PlayTest::TearDown();
    }
    // A game told apart by its month (the text file) and its cash (the
    // companion).
    void Become(int16_t month, int32_t cash) {
        game->month = month;
        game->blocks.finance.cash = cash;
    }

    MallMapFiles files{nullptr};
};

TEST_F(SaveCrashTest, EveryStepStoppedLoadsTheOldGameOrTheNewOneWhole) {
    const char16_t* path = u"data/maps/mall.kxs";
    // The steps of one save, counted.
    size_t steps = 0;
    files.faults = [&](SaveStep, const std::string&) {
        ++steps;
        return SaveFault::kNone;
    };
    Become(3, 1000);
    ASSERT_TRUE(files.WriteMapFile(0, path)) << files.lastError;
    ASSERT_GT(steps, 10u);
    int olds = 0, news = 0;
    for (SaveFault fault : {SaveFault::kCrash, SaveFault::kFail}) {
        for (size_t at = 0; at < steps; ++at) {
            const std::string what =
                (fault == SaveFault::kCrash ? "crash at step " : "failure at step ") +
                std::to_string(at);
            files.faults = nullptr;
            Become(3, 1000);
            ASSERT_TRUE(files.WriteMapFile(0, path)) << what;
            size_t call = 0;
            files.faults = [&](SaveStep, const std::string&) {
                return call++ == at ? fault : SaveFault::kNone;
            };
            Become(9, 2000);
            const bool reported = files.WriteMapFile(0, path);
            const std::string reason = files.lastError;
            files.faults = nullptr;
            // The next start repairs the folder; the load reads what is there.
            RepairSavedGames("data/maps", true);
            Become(1, 1);
            ASSERT_TRUE(files.LoadMapFile(0, path)) << what << ": " << files.lastError;
            const bool old = game->month == 3;
            ++(old ? olds : news);
            EXPECT_TRUE(old || game->month == 9) << what << ": month " << game->month;
            EXPECT_EQ(game->blocks.finance.cash, old ? 1000 : 2000) << what;
            // A save reported done is the one that loads.
            if (reported) {
                EXPECT_FALSE(old) << what;
            } else if (fault == SaveFault::kFail) {
                EXPECT_FALSE(reason.empty()) << what;
            }
            for (const auto& entry : fs::directory_iterator("data/maps")) {
                const fs::path ending = entry.path().extension();
                EXPECT_FALSE(ending == ".part" || ending == ".commit")
                    << what << ": " << entry.path();
            }
        }
    }
    // Stopped before the new files were complete on disk: the old game;
    // after: the new one.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

TEST_F(SaveCrashTest, ASaveWhoseRenamesFailedIsTheGameTheNextLoadReads) {
    const char16_t* path = u"data/maps/mall.kxs";
    Become(3, 1000);
    ASSERT_TRUE(files.WriteMapFile(0, path));
    // The renames fail: the save is on disk and reported done, the old file
    // names still hold the old game.
    files.faults = [](SaveStep step, const std::string&) {
        return step == SaveStep::kRename ? SaveFault::kFail : SaveFault::kNone;
    };
    Become(9, 2000);
    EXPECT_TRUE(files.WriteMapFile(0, path)) << files.lastError;
    EXPECT_TRUE(fs::exists("data/maps/mall.kxs.commit"));
    // The load reads the new game (and puts the names right on its way).
    Become(1, 1);
    ASSERT_TRUE(files.LoadMapFile(0, path)) << files.lastError;
    EXPECT_EQ(game->month, 9);
    EXPECT_EQ(game->blocks.finance.cash, 2000);
    EXPECT_FALSE(fs::exists("data/maps/mall.kxs.commit"));
    EXPECT_FALSE(fs::exists("data/maps/mall.kxs.part"));
}

// Refusals and failed saves reach the ticker with their UTF-8 text whole.
TEST_F(SaveCrashTest, MessagesKeepTheirNonAsciiText) {
    const std::u16string name = u"data/maps/Zo\u00eb \u2713.kxs";
    std::ofstream(MapPathUtf8(name.c_str()), std::ios::binary) << "not a map\n";
    panel->ticker.messages.clear();
    EXPECT_FALSE(files.LoadMapFile(0, name.c_str()));
    fs::create_directories("data/maps/Caf\u00e9.dat.part");
    EXPECT_FALSE(files.WriteMapFile(0, u"data/maps/Caf\u00e9.kxs"));
    ASSERT_EQ(panel->ticker.messages.size(), 2u);
    EXPECT_EQ(panel->ticker.messages[0].text,
              u"The file was refused: the file's header is missing");
    EXPECT_EQ(panel->ticker.messages[1].text,
              u"The game could not be saved: cannot write Caf\u00e9.dat: Is a directory");
}

} // namespace
