// The offline advertising client over a media folder: start-up, the index,
// zone readiness, downloads and refreshes counted in network updates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/adclient/mediaindex.h"
#include "platform/adclient/mmtclient.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks an advertising client whose waits are counted in MMT_NetUpdate calls, so the tests reach
// each state by counting instead of sleeping. Each test runs inside its own temporary directory,
// where Folder lays out an index and media files. After MMT_Initialize, handles lead from a board
// name to its current medium and on to its bytes. The client's functions take no client object, so
// its state is shared by the whole process and TearDown has to shut it down. The delays of 2, 3
// and 4 in this index are the counts the tests step through, so change both together.
const char* kIndex =
    "[Client]\nGame=game-1\nZone=plazmor\nZoneDelay=2\nDownloadDelay=3\nRefreshDelay=4\n"
    "[board]\ncount=3\n"
    "file1=one.png\nid1=11\nname1=One\ntype1=1002\n"
    "file2=two.bmp\nid2=12\nname2=Two\ntype2=1003\n"
    "file3=big.png\nid3=13\nname3=Big\ntype3=1002\n"
    "[other]\ncount=1\nfile1=one.png\nid1=21\nname1=Again\ntype1=1002\n";

class OfflineClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        // The index is read by a path relative to the working directory, so the whole process
        // moves into the temporary one.
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override {
        // The result goes unchecked because a test may have shut the client down already, and a
        // second shutdown reports failure.
        MMT_DeInitialize();
        EXPECT_EQ(chdir(oldDir), 0);
    }
    // Left out of SetUp so that a test can first try to start the client with no folder in place.
    void Folder(const std::string& index = kIndex) {
        std::filesystem::create_directories(dir.Path() / "data/adclient");
        dir.Write("data/adclient/media.ini", index);
        dir.Write("data/adclient/one.png", "first picture");
        dir.Write("data/adclient/two.bmp", "second");
        dir.Write("data/adclient/big.png", std::string(adclient::kMaxMediaBytes + 1, 'b'));
    }
    static void Net(int calls) {
        // A fatal assertion here leaves only this helper; the calling test carries on.
        for (int i = 0; i < calls; ++i) ASSERT_EQ(MMT_NetUpdate(0), 0);
    }
    static int Status(MMT_HANDLE handle) {
        // Starts at -1 so that a status never written cannot pass for 0, which is a real waiting
        // state.
        int status = -1;
        EXPECT_EQ(MMT_GetStatus(handle, &status), 0);
        return status;
    }
    TempDir dir;
    char oldDir[4096];
};

TEST_F(OfflineClient, StartsOnlyOverItsFolderForItsGame) {
    EXPECT_NE(MMT_Initialize("game-1", 0), 0);
    // Nonzero beforehand, to show that a failed call clears the handle.
    MMT_HANDLE zone = 5;
    EXPECT_NE(MMT_GetZoneHeaders("plazmor", &zone), 0);
    EXPECT_EQ(zone, 0u);
    Folder();
    EXPECT_NE(MMT_Initialize("another game", 0), 0);
    EXPECT_EQ(MMT_Initialize("game-1", 0), 0);
    EXPECT_NE(MMT_GetZoneHeaders("elsewhere", &zone), 0);
    EXPECT_EQ(MMT_DeInitialize(), 0);
    EXPECT_NE(MMT_DeInitialize(), 0);
}

TEST_F(OfflineClient, ZoneAndDownloadCompleteAfterSetUpdates) {
    Folder();
    ASSERT_EQ(MMT_Initialize("game-1", 0), 0);
    MMT_HANDLE zone = 0, target = 0, media = 0;
    ASSERT_EQ(MMT_GetZoneHeaders("plazmor", &zone), 0);
    EXPECT_EQ(Status(zone), 0);
    Net(1);
    EXPECT_EQ(Status(zone), 0);
    Net(1);
    EXPECT_EQ(Status(zone), MMT_STATUS_READY);

    EXPECT_NE(MMT_GetTargetHandle("unknown", &target), 0);
    ASSERT_EQ(MMT_GetTargetHandle("BOARD", &target), 0);
    ASSERT_EQ(MMT_GetCurrentTargetMedia(target, &media), 0);
    EXPECT_EQ(MMT_GetID(media), 11);
    EXPECT_STREQ(MMT_GetName(media), "One");
    EXPECT_EQ(MMT_GetType(media), 1002);
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_NE(MMT_GetAdvertData(media, &data, &size), 0);
    ASSERT_EQ(MMT_RequestMediaData(media), 0);
    EXPECT_EQ(Status(media), MMT_STATUS_DOWNLOADING);
    // DownloadDelay=3 runs from the request: two updates leave it downloading, the third makes it
    // ready.
    Net(2);
    EXPECT_EQ(Status(media), MMT_STATUS_DOWNLOADING);
    Net(1);
    EXPECT_EQ(Status(media), MMT_STATUS_READY);
    ASSERT_EQ(MMT_GetAdvertData(media, &data, &size), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "first picture");
    // Asked again: held at once.
    ASSERT_EQ(MMT_RequestMediaData(media), 0);
    EXPECT_EQ(Status(media), MMT_STATUS_HELD);
    // Unknown handles.
    EXPECT_EQ(MMT_GetID(media + 1000), 0);
    EXPECT_STREQ(MMT_GetName(0), "");
    int status = 0;
    EXPECT_NE(MMT_GetStatus(12345, &status), 0);
}

TEST_F(OfflineClient, RefreshRotatesTheMediaAndOversizedMediaAreRefused) {
    Folder();
    ASSERT_EQ(MMT_Initialize("game-1", 0), 0);
    MMT_HANDLE target = 0, media = 0;
    ASSERT_EQ(MMT_GetTargetHandle("board", &target), 0);
    ASSERT_EQ(MMT_GetCurrentTargetMedia(target, &media), 0);
    const MMT_TargetVisibility seen{1, 640, 480, 40, 0.9f};
    int result = -1;
    // With RefreshDelay=4, the first three rounds report 0 and the fourth asks for a refresh.
    for (int frame = 0; frame < 3; ++frame) {
        Net(1);
        ASSERT_EQ(MMT_UpdateTarget(target, media, &seen, &result), 0);
        EXPECT_EQ(result, 0);
    }
    Net(1);
    ASSERT_EQ(MMT_UpdateTarget(target, media, &seen, &result), 0);
    EXPECT_EQ(result, MMT_UPDATE_REFRESH);
    ASSERT_EQ(MMT_GetCurrentTargetMedia(target, &media), 0);
    EXPECT_EQ(MMT_GetID(media), 12);
    // The third medium is over 4 MiB: never handed out.
    EXPECT_NE(MMT_GetNextTargetMedia(target, &media), 0);
    EXPECT_EQ(media, 0u);
    // The refused medium still used up its turn, so the rotation wraps from the third back to the
    // first.
    ASSERT_EQ(MMT_GetNextTargetMedia(target, &media), 0);
    EXPECT_EQ(MMT_GetID(media), 11);
    EXPECT_NE(MMT_UpdateTarget(target, media, nullptr, &result), 0);
}

TEST_F(OfflineClient, IndexLeavesOutUnsafeAndBrokenEntries) {
    // Delays are clamped at both ends, and the absent Zone key falls back to a default. Of the
    // board's entries only file5 survives: the others have a path, a zero id or a leading dot, and
    // count=99 adds nothing for the missing ones. The last section has a plain entry, so it is
    // dropped for its 40-character name.
    Folder("[Client]\nZoneDelay=-5\nDownloadDelay=999999999\n"
           "[board]\ncount=99\n"
           "file1=../secret.png\nid1=1\n"
           "file2=ok.png\nid2=0\n"
           "file3=.hidden\nid3=3\n"
           "file4=sub/dir.png\nid4=4\n"
           "file5=fine.png\nid5=5\nname5=Fine\ntype5=1002\n"
           "[" +
           std::string(40, 'n') + "]\ncount=1\nfile1=a.png\nid1=1\n");
    adclient::MediaIndex index;
    ASSERT_TRUE(adclient::ReadMediaIndex("data/adclient/media.ini", &index));
    EXPECT_EQ(index.zoneDelay, 0);
    EXPECT_EQ(index.downloadDelay, adclient::kMaxDelay);
    EXPECT_EQ(index.zone, "plazmor");
    ASSERT_EQ(index.boards.size(), 1u);
    ASSERT_EQ(index.boards[0].media.size(), 1u);
    EXPECT_EQ(index.boards[0].media[0].file, "fine.png");
    EXPECT_EQ(index.boards[0].media[0].id, 5);
    EXPECT_FALSE(adclient::ReadMediaIndex("data/adclient/missing.ini", &index));
}

} // namespace
