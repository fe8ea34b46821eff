// A saved game's three files replaced as one set: a save stopped (crashed or
// failing) before or after each of its steps leaves a name that reads as the
// old set or the new one, whole, before and after the next start's repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/mall/mapfile.h"
#include "game/mall/saveset.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct SetBytes {
    std::string thumbnail, companion, text;
    bool operator==(const SetBytes&) const = default;
};
const SetBytes kOld{"old picture", "old blocks", "old map"};
const SetBytes kNew{"the new picture", "the new blocks", "the new map"};

struct Call {
    SaveStep step;
    std::string file; // the path's last part
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << SaveStepName(c.step) << " " << c.file;
}

class SaveSetTest : public ::testing::Test {
protected:
    std::string Text() const { return dir.File("mall.kxs"); }
    std::vector<std::pair<std::string, std::string>> Files(const SetBytes& bytes) const {
        return {{ThumbnailPath(Text()), bytes.thumbnail},
                {CompanionPath(Text()), bytes.companion},
                {Text(), bytes.text}};
    }
    static std::optional<std::string> Slurp(const std::string& path) {
        if (!fs::exists(path)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The set as a reader takes it (through a marker), or nothing when the
    // name has no text file; a mixed set fails the test.
    std::optional<SetBytes> Read() const {
        std::vector<std::optional<std::string>> parts;
        for (const std::string& path : SavedGameFiles(Text()))
            parts.push_back(Slurp(SetMemberPath(Text(), path)));
        if (!parts[2]) {
            EXPECT_FALSE(parts[0] || parts[1]) << "files of a set with no text file";
            return std::nullopt;
        }
        EXPECT_TRUE(parts[0] && parts[1]) << "a set short of a file";
        return SetBytes{parts[0].value_or(""), parts[1].value_or(""), *parts[2]};
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".part") != std::string::npos ||
                name.find(".commit") != std::string::npos)
                out.push_back(name);
        }
        return out;
    }
    // The calls a whole save makes.
    std::vector<Call> Steps() {
        std::vector<Call> calls;
        const SaveFaultHook record = [&](SaveStep step, const std::string& path) {
            calls.push_back({step, fs::path(path).filename().string()});
            return SaveFault::kNone;
        };
        EXPECT_TRUE(ReplaceFiles(Files(kNew), nullptr, &record));
        return calls;
    }

    TempDir dir;
};

TEST_F(SaveSetTest, TheNewFilesAreSyncedAndMarkedBeforeAnyIsRenamed) {
    const std::string folder = dir.Path().filename().string();
    const std::vector<Call> expected = {
        {SaveStep::kWriteTemporary, "mall grab.bmp"},
        {SaveStep::kSyncTemporary, "mall grab.bmp"},
        {SaveStep::kWriteTemporary, "mall.dat"},
        {SaveStep::kSyncTemporary, "mall.dat"},
        {SaveStep::kWriteTemporary, "mall.kxs"},
        {SaveStep::kSyncTemporary, "mall.kxs"},
        {SaveStep::kSyncFolder, folder},
        {SaveStep::kCommit, "mall.kxs.commit"},
        {SaveStep::kSyncFolder, folder},
        {SaveStep::kRename, "mall grab.bmp"},
        {SaveStep::kRename, "mall.dat"},
        {SaveStep::kRename, "mall.kxs"},
        {SaveStep::kSyncFolder, folder},
        {SaveStep::kRemoveMarker, "mall.kxs.commit"},
        {SaveStep::kSyncFolder, folder},
    };
    EXPECT_EQ(Steps(), expected);
    EXPECT_EQ(Read(), kNew);
    EXPECT_TRUE(Leftovers().empty());
}

// Every step of a save stopped by a crash or a failure, over an old save
// and over a name not saved before: until the marker is on disk the name
// reads as before; from then on as the new set. A save reported done reads
// as the new set; the next start leaves no temporary or marker behind.
TEST_F(SaveSetTest, AStoppedSaveLeavesTheOldSetOrTheNewOneWhole) {
    const size_t steps = Steps().size();
    ASSERT_EQ(steps, 15u);
    // Calls 0-7 end with the marker's creation, call 8 syncs it.
    constexpr size_t kMarkerMade = 8;
    for (bool existing : {true, false}) {
        for (SaveFault fault : {SaveFault::kCrash, SaveFault::kFail}) {
            for (size_t at = 0; at < steps; ++at) {
                const std::string what = std::string(existing ? "over a save, " : "new name, ") +
                                         (fault == SaveFault::kCrash ? "crash" : "failure") +
                                         " at call " + std::to_string(at);
                std::vector<fs::path> old;
                for (const auto& entry : fs::directory_iterator(dir.Path()))
                    old.push_back(entry.path());
                for (const fs::path& path : old) fs::remove_all(path);
                if (existing) {
                    ASSERT_TRUE(ReplaceFiles(Files(kOld), nullptr)) << what;
                }
                size_t call = 0;
                const SaveFaultHook hook = [&](SaveStep, const std::string&) {
                    return call++ == at ? fault : SaveFault::kNone;
                };
                std::string error;
                const bool done = ReplaceFiles(Files(kNew), &error, &hook);
                EXPECT_EQ(done, error.empty()) << what << ": " << error;
                // A crash before the marker's sync may keep it or lose it;
                // here it is kept, so the set counts from its creation.
                const bool newSet =
                    fault == SaveFault::kCrash ? at >= kMarkerMade : at > kMarkerMade;
                const std::optional<SetBytes> before =
                    newSet ? kNew : (existing ? std::optional(kOld) : std::nullopt);
                EXPECT_EQ(Read(), before) << what;
                if (done) {
                    EXPECT_EQ(Read(), kNew) << what;
                }
                if (fault == SaveFault::kFail && !done) {
                    EXPECT_TRUE(Leftovers().empty()) << what;
                    EXPECT_NE(error.find(": Input/output error"), std::string::npos) << what;
                    // Reasons name the file, not its folder.
                    EXPECT_EQ(error.find(dir.Path().string()), std::string::npos) << what;
                }
                // The next start.
                RepairSavedGames(dir.Path().string(), true);
                EXPECT_EQ(Read(), before) << what << ", repaired";
                EXPECT_TRUE(Leftovers().empty()) << what << ", repaired";
                if (!before) {
                    EXPECT_FALSE(fs::exists(Text())) << what;
                }
            }
        }
    }
}

TEST_F(SaveSetTest, AMarkedSetThatCannotBeRenamedYetReadsAsTheNewOne) {
    ASSERT_TRUE(ReplaceFiles(Files(kOld), nullptr));
    // Every rename fails: the save is on disk, the old names still hold the
    // old bytes and readers follow the marker.
    const SaveFaultHook failRenames = [](SaveStep step, const std::string&) {
        return step == SaveStep::kRename ? SaveFault::kFail : SaveFault::kNone;
    };
    std::string error;
    EXPECT_TRUE(ReplaceFiles(Files(kNew), &error, &failRenames)) << error;
    EXPECT_EQ(Slurp(Text()), kOld.text);
    EXPECT_EQ(Read(), kNew);
    // A repair that cannot rename either (a folder stands in the way) keeps
    // the marker and says why.
    fs::remove(CompanionPath(Text()));
    fs::create_directories(CompanionPath(Text()) + "/in the way");
    EXPECT_FALSE(RepairSavedGame(Text(), &error));
    EXPECT_NE(error.find("cannot replace mall.dat"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(SetMarkerPath(Text())));
    EXPECT_EQ(Read(), kNew);
    // The next save finishes it first, then writes its own.
    fs::remove_all(CompanionPath(Text()));
    ASSERT_TRUE(ReplaceFiles(Files(kOld), &error)) << error;
    EXPECT_EQ(Read(), kOld);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SaveSetTest, RepairWalksSubFoldersAndKeepsOtherFiles) {
    fs::create_directories(dir.Path() / "sub");
    const std::string inner = dir.File("sub/inner.kxs");
    // A crash after the marker in the sub-folder, one before it at the top.
    size_t call = 0;
    const SaveFaultHook crashAfterMarker = [&](SaveStep, const std::string&) {
        return call++ == 8 ? SaveFault::kCrash : SaveFault::kNone;
    };
    EXPECT_FALSE(
        ReplaceFiles({{CompanionPath(inner), "d"}, {inner, "t"}}, nullptr, &crashAfterMarker));
    EXPECT_TRUE(fs::exists(SetMarkerPath(inner)));
    call = 0;
    const SaveFaultHook crashBeforeMarker = [&](SaveStep step, const std::string&) {
        return step == SaveStep::kCommit ? SaveFault::kCrash : SaveFault::kNone;
    };
    EXPECT_FALSE(ReplaceFiles(Files(kNew), nullptr, &crashBeforeMarker));
    dir.Write("notes.txt.part", "someone else's");
    RepairSavedGames(dir.Path().string(), false);
    EXPECT_TRUE(fs::exists(SetMarkerPath(inner))) << "sub-folders only when asked";
    RepairSavedGames(dir.Path().string(), true);
    EXPECT_EQ(Slurp(inner), "t");
    EXPECT_EQ(Slurp(CompanionPath(inner)), "d");
    EXPECT_FALSE(fs::exists(SetMarkerPath(inner)));
    EXPECT_FALSE(fs::exists(Text()));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"notes.txt.part"});
}

} // namespace
