// The advert manager's protocol against a scripted client, and its cache index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/services/advertlayer.h"
#include "app/services/advertmanager.h"
#include "app/services/tagtree.h"
#include "engine/src/engine.h"
#include "engine/src/textur.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/support/temp_dir.h"

namespace {

// What the scripted client answers; every call is logged.
struct Script {
    // Lines are a call name, often with a handle or name after a colon, such as "request:100", in
    // call order.
    std::vector<std::string> log;
    int zoneStatus = 1;
    std::map<std::string, int> targetResult; // by target name, default 0
    std::set<uint32_t> currentFails;         // target handles
    std::map<uint32_t, int> requestResult;   // media handles, default 0
    std::map<uint32_t, int> serial;          // target -> media serial
    std::set<uint32_t> refreshOnce;          // targets answered 6 once
    std::set<uint32_t> downloading;          // media handles not yet complete
    std::vector<MMT_TargetVisibility> blocks;
    // A name's index is its target handle. Slot 0 only fills the place, so "a" is 1 and "b" is 2.
    std::vector<std::string> names = {"", "a", "b", "c", "d"};
    std::string data = "bytes";
};
// The client table holds plain functions without captures, so they reach the running test's script
// through this pointer. It is set in SetUp and cleared in TearDown.
Script* s_script = nullptr;

// A name not yet listed is appended and gets the next handle, so a test can register boards under
// other names.
uint32_t HandleOf(const char* name) {
    for (uint32_t i = 1; i < s_script->names.size(); ++i)
        if (s_script->names[i] == name) return i;
    s_script->names.push_back(name);
    return uint32_t(s_script->names.size() - 1);
}
// Makes media handles readable: target 2 with serial 0 gives 200, and raising the serial to 1
// gives 201, which the manager sees as new media.
uint32_t MediaOf(uint32_t target) { return target * 100 + s_script->serial[target]; }
void Log(const std::string& text) { s_script->log.push_back(text); }

// The entries are matched to the members of AdvertClientLayer by position, so their order must
// follow that type.
const AdvertClientLayer kScripted = {
    [](const char*, int) { return 0; },
    [] { return 0; },
    [](const char*, MMT_HANDLE* zone) {
        Log("zone");
        *zone = 7;
        return 0;
    },
    [](MMT_HANDLE handle, int* status) {
        *status = handle == 7 ? s_script->zoneStatus : s_script->downloading.count(handle) ? 2 : 1;
        // Zone status calls are left out of the log, so "status:" lines refer to media alone.
        if (handle != 7) Log("status:" + std::to_string(handle));
        return 0;
    },
    [](const char* name, MMT_HANDLE* target) {
        Log(std::string("target:") + name);
        *target = HandleOf(name);
        // Indexing the map adds a 0 for a name not yet there, so a target succeeds unless the test
        // says otherwise.
        return s_script->targetResult[name];
    },
    [](MMT_HANDLE target, MMT_HANDLE* media) {
        Log("current:" + std::to_string(target));
        *media = MediaOf(target);
        // The media handle is written even when the call reports failure, so the manager has to go
        // by the result.
        return s_script->currentFails.count(target) ? 1 : 0;
    },
    [](MMT_HANDLE, MMT_HANDLE*) {
        Log("next");
        // Reports failure each time. The refresh test checks that this call isn't made.
        return 1;
    },
    [](MMT_HANDLE media) { return int(media); },
    [](MMT_HANDLE media) {
        Log("request:" + std::to_string(media));
        return s_script->requestResult[media];
    },
    [](MMT_HANDLE, const void** data, uint32_t* size) {
        *data = s_script->data.data();
        *size = uint32_t(s_script->data.size());
        return 0;
    },
    [](MMT_HANDLE) { return "Shoes"; },
    [](MMT_HANDLE) { return 1099; },
    [](MMT_HANDLE target, MMT_HANDLE, const MMT_TargetVisibility* block, int* result) {
        // Keeps a copy of the block, so tests can see what was reported after the manager has
        // cleared its own.
        s_script->blocks.push_back(*block);
        *result = s_script->refreshOnce.erase(target) ? 6 : 0;
        return 0;
    },
    [](int seconds) {
        Log("net:" + std::to_string(seconds));
        return 0;
    },
};

class Adverts : public ::testing::Test {
protected:
    // The driver is installed before the engine starts, and the world plugin is attached between
    // init and open. The manager works with data/massive relative to the current folder, so that
    // folder is created and the test moves into its parent.
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        ASSERT_TRUE(WorldAttach());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        std::filesystem::create_directories(dir.Path() / "data/massive");
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        s_script = &script;
        SetAdvertClientLayer(&kScripted);
        dictionary = TexDictionaryCreate();
    }
    // The manager goes first, while the client layer, the script, the dictionary and the engine
    // are all still there for its destructor.
    void TearDown() override {
        manager.reset();
        SetAdvertClientLayer(nullptr);
        s_script = nullptr;
        TexDictionaryDestroy(dictionary);
        EngineStop();
        EngineClose();
        EngineTerm();
        EXPECT_EQ(chdir(oldDir), 0);
    }
    // The new manager is built before the assignment drops the old one. A test that starts a
    // second one calls manager.reset() first, so that two are never alive together.
    AdvertManager& Start() {
        manager = std::make_unique<AdvertManager>();
        manager->Initialize("game", dictionary, nullptr, 640, 480, 240.0f);
        return *manager;
    }
    // Creates a texture without an image. The dictionary takes it, so tests don't destroy it.
    Texture* Board(const char* name) {
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, name);
        TexDictionaryAddTexture(dictionary, t);
        return t;
    }
    // Registers boards "a", "b", "c" and runs frames until the first pass ends.
    void FirstPass(AdvertManager& m, int frames = 40) {
        // The boards get targets 1, 2 and 3, and so media 100, 200 and 300. The frame limit turns
        // a pass that never ends into a failed assertion instead of an endless loop.
        for (const char* name : {"a", "b", "c"}) m.RegisterTarget(Board(name), nullptr);
        for (int i = 0; i < frames && !m.firstPassDone; ++i) m.Update(0.02f);
        ASSERT_TRUE(m.firstPassDone);
    }
    // Returns the logged calls that begin with the prefix, in order; rfind with position 0 matches
    // at the start only.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : script.log)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    TempDir dir;
    char oldDir[4096];
    Script script;
    TexDictionary* dictionary = nullptr;
    std::unique_ptr<AdvertManager> manager;
};

// Checks the protocol of a full pass: one request for each board, in the order registered, with a
// status check between one request and the next.
TEST_F(Adverts, FirstPassAsksEachTargetInOrderOneDownloadAtATime) {
    AdvertManager& m = Start();
    EXPECT_EQ(g_advertManager, &m);
    EXPECT_EQ(m.cacheOnUnload, 0);
    FirstPass(m);
    EXPECT_EQ(Calls("request:"),
              (std::vector<std::string>{"request:100", "request:200", "request:300"}));
    // Each download is seen complete before the next target is asked.
    std::vector<std::string> order;
    for (const std::string& line : script.log)
        if (line.rfind("request:", 0) == 0 || line.rfind("status:", 0) == 0) order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"request:100", "status:100", "request:200",
                                               "status:200", "request:300", "status:300"}));
    for (const auto& t : m.targets) {
        EXPECT_EQ(t->advertName, "Shoes");
        EXPECT_EQ(t->mediaId, int32_t(t->mediaHandle));
    }
    // The media were saved and the files removed again, though none could be read.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "data/massive"));
    // The scripted data is the text "bytes", which is no picture, so no texture can be applied.
    EXPECT_TRUE(m.appliedTextures.empty());
    // Once done, a frame asks nothing new.
    script.log.clear();
    m.Update(0.02f);
    EXPECT_TRUE(Calls("target:").empty());
}

// A visibility report answered with 6 puts its target in the pending queue. The entry stays there
// while its download runs and is removed, with the new media id stored, on the frame that finds it
// complete.
TEST_F(Adverts, RefreshResultQueuesTheTargetThroughPending) {
    AdvertManager& m = Start();
    FirstPass(m);
    script.log.clear();
    script.serial[2] = 1; // the client has new media for "b"
    script.refreshOnce = {2};
    m.Update(0.02f);
    // Step 3 queued it, step 4 asked for it at once.
    EXPECT_EQ(Calls("request:"), std::vector<std::string>{"request:201"});
    EXPECT_TRUE(m.positionInPending);
    ASSERT_EQ(m.pending.size(), 1u);
    EXPECT_EQ(m.pending[0]->textureName, "b");
    m.Update(0.02f);
    EXPECT_TRUE(m.pending.empty());
    EXPECT_FALSE(m.downloading);
    EXPECT_EQ(m.FindTarget("b")->mediaId, 201);
    EXPECT_TRUE(Calls("next").empty());

    // A refresh that brings the media shown leaves the queue: the next is served.
    script.log.clear();
    script.serial[3] = 1;
    // "a" is reported too, but its serial is unchanged, so the client still names media 100, which
    // it already shows. It leaves the queue without a request, and "c" waits for the next frame.
    script.refreshOnce = {1, 3};
    m.Update(0.02f);
    EXPECT_TRUE(Calls("request:").empty());
    ASSERT_EQ(m.pending.size(), 1u);
    EXPECT_EQ(m.pending[0]->textureName, "c");
    m.Update(0.02f);
    EXPECT_EQ(Calls("request:"), std::vector<std::string>{"request:301"});
}

// Registering a board in the middle of a pass sets the position back to 0 and drops the download
// under way. Otherwise the new board might not get its turn in this pass.
TEST_F(Adverts, ABoardRegisteredMidPassRestartsIt) {
    AdvertManager& m = Start();
    m.RegisterTarget(Board("a"), nullptr);
    m.RegisterTarget(Board("b"), nullptr);
    // Media 200 keeps answering status 2, so "b" is still downloading when "c" is registered.
    script.downloading = {200};
    m.Update(0.02f); // "a" downloaded
    m.Update(0.02f); // "b" asked and under way
    ASSERT_TRUE(m.downloading);
    ASSERT_EQ(m.position, 1u);
    m.RegisterTarget(Board("c"), nullptr);
    EXPECT_EQ(m.position, 0u);
    EXPECT_FALSE(m.downloading);
    script.downloading.clear();
    for (int i = 0; i < 10 && !m.firstPassDone; ++i) m.Update(0.02f);
    EXPECT_TRUE(m.firstPassDone);
    EXPECT_EQ(m.FindTarget("c")->mediaId, 300);
}

// A failed target or media lookup passes over that board and the pass still ends. A refused
// request does not: "b" is asked again and "c" never gets its turn.
TEST_F(Adverts, ANonZeroResultOrTheSameMediaSkipsTheTarget) {
    struct Case {
        const char* name;
        void (*script)(Script&);
        std::vector<std::string> requests;
        bool passDone;
    };
    const Case cases[] = {
        {"target handle",
         [](Script& s) { s.targetResult["b"] = 3; },
         {"request:100", "request:300"},
         true},
        {"current media",
         [](Script& s) { s.currentFails = {2}; },
         {"request:100", "request:300"},
         true},
        // A refused request is asked again: the pass waits on "b".
        {"request refused",
         [](Script& s) { s.requestResult[200] = 2; },
         {"request:100", "request:200", "request:200"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigns into the same object, so s_script still points at it. The reset comes before the
        // case's own change.
        script = Script{};
        c.script(script);
        manager.reset();
        AdvertManager& m = Start();
        for (const char* name : {"a", "b", "c"}) m.RegisterTarget(Board(name), nullptr);
        for (int i = 0; i < 8; ++i) m.Update(0.02f);
        std::vector<std::string> requests = Calls("request:");
        // Cuts the log to the expected length, because a refused request repeats for as long as
        // frames run. A log that is too short still fails the comparison.
        requests.resize(std::min(requests.size(), c.requests.size()));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(bool(m.firstPassDone), c.passDone);
    }
    // A target already showing the client's media is not downloaded again.
    script = Script{};
    manager.reset();
    AdvertManager& m = Start();
    m.RegisterTarget(Board("a"), nullptr);
    // Media 100 is what the script answers for target 1 with serial 0, so the board counts as up
    // to date and one frame ends the pass.
    m.targets[0]->mediaId = 100;
    m.Update(0.02f);
    EXPECT_TRUE(Calls("request:").empty());
    EXPECT_TRUE(m.firstPassDone);
}

// A negative frame time means paused: the clock stands still, the client is still served with -1
// and each board is reported as not visible. On a running frame, reaching the refresh time of 240
// given in Start begins the pass again.
TEST_F(Adverts, RefreshTimeRestartsThePassAndPauseKeepsTheClock) {
    AdvertManager& m = Start();
    FirstPass(m);
    const float before = m.elapsed;
    script.log.clear();
    script.blocks.clear();
    m.targets[0]->visibility.visible = 1;
    m.Update(-1.0f);
    EXPECT_EQ(m.elapsed, before);
    EXPECT_EQ(Calls("net:"), std::vector<std::string>{"net:-1"});
    ASSERT_EQ(script.blocks.size(), 3u);
    EXPECT_EQ(script.blocks[0].visible, 0);
    // A drawn board is reported visible on a running frame, then cleared.
    m.targets[0]->visibility.visible = 1;
    script.blocks.clear();
    m.Update(0.02f);
    EXPECT_EQ(script.blocks[0].visible, 1);
    EXPECT_EQ(m.targets[0]->visibility.visible, 0);

    // The clock is now just above 120, short of 240. The second step takes it past, so the zone is
    // asked for once more and both clock and position return to 0.
    m.Update(120.0f);
    EXPECT_TRUE(Calls("zone").empty());
    m.Update(120.0f);
    EXPECT_EQ(Calls("zone").size(), 1u);
    EXPECT_FALSE(m.firstPassDone);
    EXPECT_EQ(m.elapsed, 0.0f);
    EXPECT_EQ(m.position, 0u);
}

// Each tag and each value stands on its own line. Two kinds of bad node are told apart: one
// without a texture name ends the reading, while one whose name is too long is skipped and reading
// goes on.
TEST_F(Adverts, ReadAdvertsStopsAtAnIncompleteNodeAndNeedsTheList) {
    auto write = [this](const std::string& text) { dir.Write("data/massive/adverts.xml", text); };
    const std::string one =
        "<ADVERT_1>\n<MASSIVE_ID>\n5\n</MASSIVE_ID>\n<MASSIVE_NAME>\nShoes\n"
        "</MASSIVE_NAME>\n<TEXTURE_NAME>\nadv01\n</TEXTURE_NAME>\n</ADVERT_1>\n";
    const std::string noTexture = "<ADVERT_2>\n<MASSIVE_ID>\n6\n</MASSIVE_ID>\n<MASSIVE_NAME>\n"
                                  "Cola\n</MASSIVE_NAME>\n</ADVERT_2>\n";
    // The id is larger than a 32-bit integer can hold and must be read as 0, with the rest of the
    // node kept.
    const std::string three = "<ADVERT_3>\n<MASSIVE_ID>\n99999999999\n</MASSIVE_ID>\n"
                              "<MASSIVE_NAME>\nTea\n</MASSIVE_NAME>\n<TEXTURE_NAME>\nadv03\n"
                              "</TEXTURE_NAME>\n</ADVERT_3>\n";
    // Not initialised, so nothing has been read yet. The dictionary is the one thing set by hand.
    AdvertManager m;
    m.textures = dictionary;
    write("<ADVERTS>\n" + one + three + "</ADVERTS>\n");
    m.ReadAdverts();
    ASSERT_EQ(m.targets.size(), 2u);
    EXPECT_EQ(m.targets[0]->mediaId, 5);
    EXPECT_EQ(m.targets[0]->advertName, "Shoes");
    EXPECT_EQ(m.targets[0]->textureName, "adv01");
    EXPECT_EQ(m.targets[1]->mediaId, 0); // out of range
    // A node without TEXTURE_NAME ends the reading; the target is discarded.
    m.targets.clear();
    write("<ADVERTS>\n" + one + noTexture + three + "</ADVERTS>\n");
    m.ReadAdverts();
    // The third node is complete but stands behind the broken one, so just the first is read.
    ASSERT_EQ(m.targets.size(), 1u);
    // No list under the first node: every target goes.
    write("<ADVERTS>\n</ADVERTS>\n");
    m.ReadAdverts();
    EXPECT_TRUE(m.targets.empty());
    // A texture name too long for a texture is left out.
    write("<ADVERTS>\n" + std::string(one).replace(one.find("adv01"), 5, std::string(32, 'x')) +
          three + "</ADVERTS>\n");
    m.ReadAdverts();
    // The 32-letter name is skipped and the node after it is still read.
    ASSERT_EQ(m.targets.size(), 1u);
    EXPECT_EQ(m.targets[0]->textureName, "adv03");
}

// Joined to the media folder, "../x" would end up as data/x.bin. The download is still asked for
// once, but no file may appear there.
TEST_F(Adverts, ANameThatLeavesTheFolderSavesNothing) {
    dir.Write("data/massive/adverts.xml",
              "<ADVERTS>\n<ADVERT_1>\n<MASSIVE_ID>\n0\n</MASSIVE_ID>\n<MASSIVE_NAME>\n\n"
              "</MASSIVE_NAME>\n<TEXTURE_NAME>\n../x\n</TEXTURE_NAME>\n</ADVERT_1>\n</ADVERTS>\n");
    AdvertManager& m = Start();
    ASSERT_EQ(m.targets.size(), 1u);
    for (int i = 0; i < 6; ++i) m.Update(0.02f);
    EXPECT_EQ(Calls("request:").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "data/x.bin"));
    // SaveMedia works on the target at the current position, so that is put back to the one board.
    // When it writes nothing, it returns just the folder.
    m.position = 0;
    EXPECT_EQ(m.SaveMedia(), AdvertManager::kFolder);
    // Oversized media are not written either.
    m.targets[0]->textureName = "fine";
    // One byte over the limit is refused.
    script.data.assign(AdvertManager::kMaxMediaBytes + 1, 'x');
    EXPECT_EQ(m.SaveMedia(), AdvertManager::kFolder);
    script.data = "ok";
    // The scripted media type, 1099, is not a known one, so the file ends in ".bin".
    EXPECT_EQ(m.SaveMedia(), "./data/massive/fine.bin");
    EXPECT_EQ(dir.Read("data/massive/fine.bin"), "ok");
}

// The cache is written on unload only when cacheOnUnload is set, and a later manager must find
// each board in it exactly once.
TEST_F(Adverts, CacheIndexRoundTripsOncePerBoard) {
    AdvertManager& m = Start();
    FirstPass(m);
    m.RegisterTarget(Board("d"), nullptr); // asked at once, not yet downloaded
    m.UnloadLevel(0, nullptr);
    // Nothing was applied and the client runs: the cache was not written.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "data/massive/adverts.xml"));
    EXPECT_TRUE(m.targets.empty());

    // The client's stand-in fails: unloading writes the cache.
    m.cacheOnUnload = 1;
    m.LoadLevel(0, nullptr);
    FirstPass(m);
    m.UnloadLevel(1, dir.Path().c_str());
    TagTree tree;
    ASSERT_TRUE(tree.Load("data/massive/adverts.xml"));
    // The root holds the one list node, and that holds a node for each of the three boards.
    ASSERT_EQ(tree.root->children.size(), 1u);
    EXPECT_EQ(tree.root->children[0]->children.size(), 3u);

    // Initialize then LoadLevel: one target per cached board.
    manager.reset();
    // Start reads the cache through Initialize. LoadLevel afterwards must not add the same boards
    // again, so the count stays at 3.
    AdvertManager& again = Start();
    EXPECT_EQ(again.targets.size(), 3u);
    again.LoadLevel(0, nullptr);
    ASSERT_EQ(again.targets.size(), 3u);
    EXPECT_EQ(again.targets[0]->textureName, "a");
    // The id comes from the cache file, as this manager has not asked the client for anything.
    EXPECT_EQ(again.targets[0]->mediaId, 100);
    EXPECT_EQ(again.targets[2]->advertName, "Shoes");
}

// The types are single values and not a range: 1004 lies between known ones and still gets ".bin".
TEST(AdvertMediaExtension, KnownTypesAndTheRest) {
    EXPECT_STREQ(AdvertMediaExtension(1001), ".jpg");
    EXPECT_STREQ(AdvertMediaExtension(1002), ".png");
    EXPECT_STREQ(AdvertMediaExtension(1003), ".bmp");
    EXPECT_STREQ(AdvertMediaExtension(1007), ".gif");
    EXPECT_STREQ(AdvertMediaExtension(1004), ".bin");
}

} // namespace
