/*
 * Drives SoundManager and SoundSample against a recording double, so the tests can check which
 * sound calls are made, with what arguments and in what order. The fixture points g_fake at its
 * FakeSound and installs kFakeLayer; Make then builds the manager, whose calls pass through the
 * table and land as text lines in calls. Tests change the FakeGame fields or the fake's channel
 * state, call the manager, and compare the recorded lines and the manager's public fields. Many
 * tests clear calls just before the step they check, so that construction does not show up in the
 * result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/services/sound.h"
#include "app/services/soundlayer.h"
#include "tests/app/services/fake_sound_game.h"
#include "tests/support/temp_dir.h"

namespace {

// A stand-in for the sound library that records every call.
struct FakeSound {
    struct Sample {
        std::string name;
        unsigned mode;
    };
    // Keeps the end callback and its user pointer, so a test can fire the end of a track itself.
    // Closing only clears open; the object stays alive, which lets tests look at a stream after
    // the manager has dropped it.
    struct Stream {
        std::string name;
        unsigned mode;
        SoundEndCallback callback = nullptr;
        void* user = nullptr;
        bool open = true;
    };
    std::vector<std::string> calls;
    std::vector<Sample*> samples;
    std::vector<Stream*> streams;
    std::map<int, std::string> channelSample; // channel -> sample name
    // A channel leaves this set only through the layer's stop call or when a test erases it, so a
    // sample counts as playing until then. Stopping or closing a stream does not touch it.
    std::set<int> playing;
    std::map<int, int> volume;
    // Channel numbers are never reused, so a number found in a recorded call belongs to exactly
    // one play.
    int nextChannel = 1;
    int master = -1;

    // The fake owns each sample and stream it handed out, even those already freed or closed.
    // Deleting them only here keeps pointers held by a test valid until the fixture is gone.
    ~FakeSound() {
        for (Sample* s : samples) delete s;
        for (Stream* s : streams) delete s;
    }
    // Matches only at the start of the line, so counting "Play" leaves out the "StreamPlay" lines.
    int Count(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(),
                          [&](const std::string& c) { return c.starts_with(prefix); }));
    }
    // Compares the whole line and returns the position of its first occurrence. The -1 for an
    // absent call sorts before every real position, so an order check also needs proof that the
    // earlier call was made.
    int Index(const std::string& call) const {
        auto it = std::find(calls.begin(), calls.end(), call);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
    Stream* Last() const { return streams.empty() ? nullptr : streams.back(); }
    int OpenStreams() const {
        return static_cast<int>(
            std::count_if(streams.begin(), streams.end(), [](const Stream* s) { return s->open; }));
    }
};

// The table holds plain function pointers, and only lambdas without captures convert to those.
// They therefore reach the current test's fake through this global.
FakeSound* g_fake = nullptr;

// The library's handle types serve only as labels here: the fake casts its own objects to them on
// the way out, and these helpers cast them back.
FakeSound::Sample* AsSample(FSOUND_SAMPLE* s) { return reinterpret_cast<FakeSound::Sample*>(s); }
FakeSound::Stream* AsStream(FSOUND_STREAM* s) { return reinterpret_cast<FakeSound::Stream*>(s); }
std::string Name(FSOUND_STREAM* s) { return s ? AsStream(s)->name : "null"; }

// The entries are matched to the members of SoundLayer by position, so their order must follow
// that struct.
const SoundLayer kFakeLayer = {
    [](int rate, int channels, unsigned flags) {
        g_fake->calls.push_back("Init " + std::to_string(rate) + " " + std::to_string(channels) +
                                " " + std::to_string(flags));
        return 1;
    },
    [] { g_fake->calls.push_back("Close"); },
    [](int, const char* name, unsigned mode, int) {
        g_fake->calls.push_back("Load " + std::string(name) + " " + std::to_string(mode));
        g_fake->samples.push_back(new FakeSound::Sample{name, mode});
        return reinterpret_cast<FSOUND_SAMPLE*>(g_fake->samples.back());
    },
    [](FSOUND_SAMPLE* s) { g_fake->calls.push_back("Free " + (s ? AsSample(s)->name : "null")); },
    [](int, FSOUND_SAMPLE* s) {
        const int channel = g_fake->nextChannel++;
        g_fake->calls.push_back("Play " + AsSample(s)->name);
        g_fake->channelSample[channel] = AsSample(s)->name;
        g_fake->playing.insert(channel);
        return channel;
    },
    [](int channel) {
        // Stopping a negative channel, as held by a sample that has not played, leaves no line in
        // the record.
        if (channel >= 0) g_fake->calls.push_back("Stop " + g_fake->channelSample[channel]);
        return static_cast<int>(g_fake->playing.erase(channel));
    },
    [](int channel) { return static_cast<int>(g_fake->playing.count(channel)); },
    [](int channel, int volume) {
        g_fake->calls.push_back("Volume " + std::to_string(channel) + " " + std::to_string(volume));
        g_fake->volume[channel] = volume;
        return 1;
    },
    [](int channel) { return g_fake->volume.count(channel) ? g_fake->volume[channel] : 255; },
    [](int channel, int pan) {
        g_fake->calls.push_back("Pan " + std::to_string(channel) + " " + std::to_string(pan));
        return 1;
    },
    [](int volume) {
        g_fake->calls.push_back("Master " + std::to_string(volume));
        g_fake->master = volume;
        return 1;
    },
    [](const char* name, unsigned mode, int) {
        g_fake->calls.push_back("Open " + std::string(name) + " " + std::to_string(mode));
        g_fake->streams.push_back(new FakeSound::Stream{name, mode});
        return reinterpret_cast<FSOUND_STREAM*>(g_fake->streams.back());
    },
    [](int, FSOUND_STREAM* s) {
        g_fake->calls.push_back("StreamPlay " + Name(s));
        const int channel = g_fake->nextChannel++;
        g_fake->playing.insert(channel);
        return channel;
    },
    [](FSOUND_STREAM* s) {
        g_fake->calls.push_back("StreamStop " + Name(s));
        return 1;
    },
    [](FSOUND_STREAM* s) {
        g_fake->calls.push_back("StreamClose " + Name(s));
        // The close is recorded even for a null stream, but only a real one is marked as closed.
        if (s) AsStream(s)->open = false;
        return 1;
    },
    [](FSOUND_STREAM* s, SoundEndCallback callback, void* user) {
        // Setting and removing the callback give different lines, which lets the destruction test
        // find the removal and its place in the order.
        g_fake->calls.push_back("EndCallback " + Name(s) + (callback ? " set" : " cleared"));
        if (s) {
            AsStream(s)->callback = callback;
            AsStream(s)->user = user;
        }
        return 1;
    },
};

class SoundManagerTest : public ::testing::Test {
protected:
    SoundManagerTest() {
        g_fake = &fake;
        SetSoundLayer(&kFakeLayer);
    }
    // The manager goes first, because its destructor still calls through the layer and the layer
    // needs g_fake. The fake is a member, so it is destroyed only after this body has run. A null
    // manager is fine for delete.
    ~SoundManagerTest() override {
        delete manager;
        SetSoundLayer(nullptr);
        g_fake = nullptr;
    }
    // Kept out of the fixture's constructor so that a test can first set the game state, the music
    // volume or the working directory that construction will see.
    void Make() { manager = new SoundManager(&game); }
    // Ends the playing stream as the library's delivery would.
    signed char EndStream() {
        // Needs a stream that was opened and given a callback. The newest stream is taken, so
        // after a track change this ends the new track and not the old one.
        FakeSound::Stream* stream = fake.Last();
        return stream->callback(reinterpret_cast<FSOUND_STREAM*>(stream), nullptr, 0, stream->user);
    }
    int SamplesListed() const { return manager->samples->count; }

    FakeSound fake;
    FakeGame game;
    SoundManager* manager = nullptr;
};

TEST_F(SoundManagerTest, ConstructionOpensTheLibraryAndLoadsTheFourteenEffectsInOrder) {
    // Any value other than 255 would do; it shows that construction resets the volume and does not
    // merely leave it alone.
    g_musicVolume = 12.0f;
    Make();
    std::vector<std::string> expected = {"Init 44100 32 0"};
    for (const char* name : {"build", "button", "fl_del", "sh_del", "till1", "till2", "whistle",
                             "message", "alarm", "radio", "cheer", "boo", "dog", "dogcatch"})
        expected.push_back("Load ./data/sound/" + std::string(name) + ".wav 8192");
    expected.push_back("Master 255");
    EXPECT_EQ(fake.calls, expected);
    EXPECT_EQ(g_musicVolume, 255.0f);
    EXPECT_EQ(SamplesListed(), 14);
    EXPECT_EQ(AsSample(manager->button->sample)->name, "./data/sound/button.wav");
    EXPECT_EQ(AsSample(manager->dogcatch->sample)->name, "./data/sound/dogcatch.wav");
    // These slots start empty; other tests fill demolish and promotion by hand.
    EXPECT_EQ(manager->demolish, nullptr);
    EXPECT_EQ(manager->promotion, nullptr);
    EXPECT_EQ(manager->stream, nullptr);
}

TEST_F(SoundManagerTest, AmbienceFollowsTheShopperBandsOneLoopAtATime) {
    Make();
    struct Step {
        uint16_t shoppers;
        int loop;   // 0 none, else ambient1..3 present
        int volume; // -1: no volume set this frame
        int loads;  // ambience loads so far
    };
    // The steps run in order on one manager. Where a volume is expected it is three times the
    // shoppers, held at 255: 51 gives 153, 85 gives exactly 255, and 151 would give 453. The band
    // edges 50 and 150 expect no volume call. The last step returns to the first loop and expects
    // a fourth load, since a loop that was left is not kept.
    const Step steps[] = {
        {0, 0, -1, 0},   {1, 1, 3, 1},    {50, 1, -1, 1},   {51, 2, 153, 2},
        {85, 2, 255, 2}, {150, 2, -1, 2}, {151, 3, 255, 3}, {40, 1, 120, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shoppers);
        game.shoppers = step.shoppers;
        // Only the call record is cleared, so the volume count covers one frame while the sample
        // list behind the load count keeps growing.
        fake.calls.clear();
        manager->UpdateAmbience();
        SoundSample* loops[] = {manager->ambient1, manager->ambient2, manager->ambient3};
        const int present = static_cast<int>(
            std::count_if(std::begin(loops), std::end(loops), [](SoundSample* s) { return s; }));
        EXPECT_EQ(present, step.loop ? 1 : 0);
        EXPECT_EQ(SamplesListed(), 14 + present);
        if (step.loop) {
            SoundSample* loop = loops[step.loop - 1];
            ASSERT_NE(loop, nullptr);
            EXPECT_EQ(AsSample(loop->sample)->name,
                      "./data/sound/ambient" + std::to_string(step.loop) + ".wav");
            EXPECT_EQ(AsSample(loop->sample)->mode, 0x2002u);
            EXPECT_TRUE(loop->IsPlaying());
        }
        EXPECT_EQ(fake.Count("Volume"), step.volume < 0 ? 0 : 1);
        if (step.volume >= 0) {
            const int channel = loops[step.loop - 1]->channel;
            EXPECT_GE(
                fake.Index("Volume " + std::to_string(channel) + " " + std::to_string(step.volume)),
                0);
        }
        // Mode 0x2002 tells ambience loops from the fourteen effects, which load with 8192, or
        // 0x2000. Freed samples stay in the list, so this counts loads made so far and not loops
        // still held.
        EXPECT_EQ(static_cast<int>(std::count_if(fake.samples.begin(), fake.samples.end(),
                                                 [](auto* s) { return s->mode == 0x2002; })),
                  step.loads);
    }
    // A loop that stopped playing is started again; a playing one is not.
    fake.calls.clear();
    manager->UpdateAmbience();
    EXPECT_EQ(fake.Count("Play"), 0);
    // Taking the channel out of the set makes the loop look finished without the manager having
    // stopped it.
    fake.playing.erase(manager->ambient1->channel);
    manager->UpdateAmbience();
    EXPECT_EQ(fake.Count("Play ./data/sound/ambient1.wav"), 1);
}

TEST_F(SoundManagerTest, EffectsSwitchGatesPlayUnlessForced) {
    Make();
    game.sfx = false;
    fake.calls.clear();
    // Play returns 1 even when the switch blocks it, so the return value does not tell whether a
    // sound started. The channel does: it stays at -1 until a play goes through.
    EXPECT_EQ(SoundSample::Play(manager->button, 0), 1);
    EXPECT_EQ(fake.Count("Play"), 0);
    EXPECT_EQ(manager->button->channel, -1);
    EXPECT_EQ(SoundSample::Play(manager->button, 1), 1);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"Play ./data/sound/button.wav"});
    EXPECT_GE(manager->button->channel, 0);
    game.sfx = true;
    EXPECT_EQ(SoundSample::Play(manager->cheer, 0), 1);
    EXPECT_EQ(fake.Count("Play ./data/sound/cheer.wav"), 1);
}

TEST_F(SoundManagerTest, EffectsOffStopsPlayingSamplesAndFreesAFinishedDemolish) {
    Make();
    game.shoppers = 20;
    manager->UpdateAmbience();
    // Fills the slot by hand and inserts the sample in the manager's list, so that the update
    // finds it there and can free it.
    manager->demolish = new SoundSample(&game, "./data/sound/demolish.wav", 0);
    manager->samples->Insert(manager->demolish);
    SoundSample::Play(manager->demolish, 0);
    SoundSample::Play(manager->build, 0);

    game.sfx = false;
    manager->UpdateAmbience();
    EXPECT_FALSE(manager->ambient1->IsPlaying());
    EXPECT_FALSE(manager->build->IsPlaying());
    // Stopped this frame, so no longer playing: freed and its slot cleared.
    EXPECT_EQ(manager->demolish, nullptr);
    EXPECT_EQ(fake.Count("Free ./data/sound/demolish.wav"), 1);
    // The fourteen effects plus ambient1, which was stopped but stays loaded; only demolish has
    // left the list.
    EXPECT_EQ(SamplesListed(), 15);
    // Nothing starts while effects are off.
    fake.calls.clear();
    // With effects on, 120 shoppers would call for the second loop, so an empty record shows that
    // the switch also blocks a change of loop.
    game.shoppers = 120;
    manager->UpdateAmbience();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SoundManagerTest, TrackChangesNeverRepeatAndCloseTheFinishedStream) {
    Make();
    game.seed = 12345;
    manager->StartMusic("./data/sound/music1.wav");
    ASSERT_NE(manager->stream, nullptr);
    // In game the name passed to StartMusic does not decide the track. The file opened has to
    // agree with currentTrack, whatever number was drawn.
    std::vector<int> tracks = {manager->currentTrack};
    EXPECT_EQ(fake.Last()->name, "./data/sound/music" + std::to_string(tracks[0]) + ".wav");
    EXPECT_EQ(fake.Last()->mode, 0x69u);
    EXPECT_GE(fake.Index("Pan " + std::to_string(manager->musicChannel) + " -1"), 0);

    for (int change = 0; change < 8; ++change) {
        SCOPED_TRACE(change);
        // Must be fetched before the stream is ended, because Last returns the newly opened stream
        // afterwards.
        FakeSound::Stream* finished = fake.Last();
        // Changes the channel's volume without telling the manager. The next track must read 77
        // from the finished channel, store it in g_musicVolume and set it on the new channel.
        fake.volume[manager->musicChannel] = 77;
        fake.calls.clear();
        EXPECT_EQ(EndStream(), 1);
        const int track = manager->currentTrack;
        EXPECT_NE(track, tracks.back());
        EXPECT_GE(track, 1);
        EXPECT_LE(track, 8);
        tracks.push_back(track);
        const std::string file = "./data/sound/music" + std::to_string(track) + ".wav";
        // Closed before the next opens; one stream open at a time.
        EXPECT_LT(fake.Index("StreamClose " + finished->name), fake.Index("Open " + file + " 105"));
        // Also proves that the finished stream really was closed, which the order check alone
        // would not do if the close line were absent.
        EXPECT_EQ(fake.OpenStreams(), 1);
        EXPECT_EQ(g_musicVolume, 77.0f);
        EXPECT_GE(fake.Index("Volume " + std::to_string(manager->musicChannel) + " 77"), 0);
        EXPECT_GE(fake.Index("Pan " + std::to_string(manager->musicChannel) + " -1"), 0);
    }
    // One draw for the first track and one for each of the eight changes make nine; further draws
    // are allowed.
    EXPECT_GE(game.draws, 9); // every choice draws from the game's generator
}

TEST_F(SoundManagerTest, FrontEndLoopsItsMusicAndPlaysTheSameStreamAgain) {
    game.state = 8;
    Make();
    manager->StartMusic("./data/sound/options.wav");
    // 107 is 105 with the loop bit 2 added, that is 0x6B against the 0x69 used in game.
    EXPECT_GE(fake.Index("Open ./data/sound/options.wav 107"), 0);
    EXPECT_EQ(manager->currentTrack, 1);
    EXPECT_EQ(game.draws, 0);
    FakeSound::Stream* options = fake.Last();
    EXPECT_EQ(EndStream(), 1);
    // Still the newest stream, so the end of the music opened nothing and the same stream was
    // played a second time.
    EXPECT_EQ(fake.Last(), options);
    EXPECT_TRUE(options->open);
    EXPECT_EQ(fake.Count("StreamPlay ./data/sound/options.wav"), 2);

    // In game, options.wav still plays as given, without the loop bit.
    game.state = 16;
    manager->StopMusic();
    manager->StartMusic("./data/sound/options.wav");
    EXPECT_EQ(fake.Last()->name, "./data/sound/options.wav");
    EXPECT_EQ(fake.Last()->mode, 0x69u);
}

TEST_F(SoundManagerTest, MusicSwitchOffStartsNothing) {
    Make();
    game.music = false;
    // Set beforehand to show that StartMusic clears the flag even when the music switch keeps it
    // from opening anything.
    g_musicStopped = 1;
    fake.calls.clear();
    manager->StartMusic("./data/sound/music1.wav");
    EXPECT_EQ(g_musicStopped, 0);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SoundManagerTest, PendingEndAfterStopMusicStartsNothing) {
    Make();
    manager->StartMusic("./data/sound/music1.wav");
    // StopMusic clears the manager's pointer, so the test keeps its own to fire the callback
    // later.
    FakeSound::Stream* stream = fake.Last();
    manager->StopMusic();
    EXPECT_EQ(manager->stream, nullptr);
    EXPECT_EQ(manager->musicChannel, -1);
    EXPECT_EQ(g_musicStopped, 1);
    EXPECT_FALSE(stream->open);
    fake.calls.clear();
    // Acts as an end notice that was already on its way when the music stopped. StopMusic leaves
    // the callback in place, so the callback itself must notice the stop, return 0 and make no
    // sound call.
    EXPECT_EQ(stream->callback(reinterpret_cast<FSOUND_STREAM*>(stream), nullptr, 0, stream->user),
              0);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SoundManagerTest, FadesStepFirstAndClampToTheVolumeRange) {
    Make();
    manager->StartMusic("./data/sound/music1.wav");
    const std::string music = std::to_string(manager->musicChannel);
    struct Case {
        bool out;
        float start, frameTime, expected;
    };
    // A step is 255 times the frame time: 254 at 0.5 loses 127.5 and becomes 126.5. With a frame
    // time of 0 a fade still moves by 1 from its starting end, so 255 becomes 254 and 0 becomes 1.
    // The cases with frame time 1 overshoot and are held at 0 and 255.
    for (const Case c :
         {Case{true, 255, 0, 254}, Case{true, 254, 0.5f, 126.5f}, Case{true, 10, 1, 0},
          Case{false, 0, 0, 1}, Case{false, 1, 0.5f, 128.5f}, Case{false, 250, 1, 255}}) {
        SCOPED_TRACE(testing::Message() << c.out << " " << c.start << " " << c.frameTime);
        g_musicVolume = c.start;
        game.frameTime = c.frameTime;
        fake.calls.clear();
        if (c.out) manager->FadeMusicOut();
        else manager->FadeMusicIn();
        EXPECT_EQ(g_musicVolume, c.expected);
        // The stored volume keeps its fraction while the library gets whole numbers, so 126.5 is
        // sent as 126.
        const std::string truncated = std::to_string(static_cast<int>(c.expected));
        // Comparing the full record fixes the order, master before channel, and rules out any
        // further call.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"Master " + truncated,
                                                        "Volume " + music + " " + truncated}));
    }
}

TEST_F(SoundManagerTest, StopAllRemovesAmbienceAndPromotion) {
    Make();
    game.shoppers = 60;
    manager->UpdateAmbience();
    // Id 6003 maps to promo13.wav, the file whose release is checked below.
    manager->promotion = new SoundSample(&game, PromotionSoundPath(6003), 1);
    manager->samples->Insert(manager->promotion);
    manager->StartMusic("./data/sound/music1.wav");
    SoundSample::Play(manager->till1, 0);
    // A promotion that stopped plays again with the ambience.
    manager->UpdateAmbience();
    EXPECT_TRUE(manager->promotion->IsPlaying());

    manager->StopAll();
    EXPECT_EQ(manager->ambient2, nullptr);
    EXPECT_EQ(manager->promotion, nullptr);
    EXPECT_EQ(manager->stream, nullptr);
    EXPECT_FALSE(manager->till1->IsPlaying());
    EXPECT_EQ(fake.Count("Free ./data/sound/ambient2.wav"), 1);
    EXPECT_EQ(fake.Count("Free ./data/sound/promo13.wav"), 1);
    // Effects such as till1 are stopped but stay loaded; only the ambience loop and the promotion
    // leave the list.
    EXPECT_EQ(SamplesListed(), 14);
}

TEST_F(SoundManagerTest, DestructionSilencesTheStreamBeforeClosingTheLibrary) {
    Make();
    manager->StartMusic("./data/sound/music1.wav");
    FakeSound::Stream* stream = fake.Last();
    // Set by hand so that the check at the end can see the destructor clear it.
    g_soundGame = &game;
    fake.calls.clear();
    delete manager;
    // Keeps the fixture's destructor from deleting the manager a second time.
    manager = nullptr;
    EXPECT_EQ(g_musicStopped, 1);
    EXPECT_EQ(stream->callback, nullptr);
    EXPECT_FALSE(stream->open);
    const int unhook = fake.Index("EndCallback " + stream->name + " cleared");
    // Without this check a missing line, found as -1, would pass the comparison that follows.
    EXPECT_GE(unhook, 0);
    EXPECT_LT(unhook, fake.Index("StreamClose " + stream->name));
    EXPECT_EQ(fake.Count("Free"), 14);
    EXPECT_EQ(fake.calls.back(), "Close");
    EXPECT_EQ(g_soundGame, nullptr);
    EXPECT_EQ(g_soundManagerGame, nullptr);
}

// The file number is the id minus 5990, so 6000 gives 10 and 6018 gives 28. Ids just outside those
// nineteen give null.
TEST(SoundTables, PromotionIdsMapOntoTheirSounds) {
    EXPECT_STREQ(PromotionSoundPath(6000), "./data/sound/promo10.wav");
    EXPECT_STREQ(PromotionSoundPath(6009), "./data/sound/promo19.wav");
    EXPECT_STREQ(PromotionSoundPath(6018), "./data/sound/promo28.wav");
    EXPECT_EQ(PromotionSoundPath(5999), nullptr);
    EXPECT_EQ(PromotionSoundPath(6019), nullptr);
}

TEST_F(SoundManagerTest, MusicFilesAreCountedIgnoringCase) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "Data" / "Sound");
    for (const char* name : {"MUSIC1.WAV", "music2.wav", "Music3.Wav", "other.wav", "music.txt"})
        dir.Write(std::string("Data/Sound/") + name, "x");
    // The files are counted during construction through a relative path, so the working directory
    // only has to be changed around Make. It is put back before dir is destroyed.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    Make();
    std::filesystem::current_path(previous);
    EXPECT_EQ(manager->musicFileCount, 3);
}

} // namespace
