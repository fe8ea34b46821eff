// The generated sounds through the real sound library (SDL's dummy driver) and
// the sound manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/services/sound.h"
#include "platform/sound/fsound.h"
#include "tests/app/services/fake_sound_game.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/parts.h"

namespace {

// Each test writes a full set of generated sounds to its own temporary folder and works from
// inside it, because the manager opens its files by paths relative to the working directory.
class GeneratedSounds : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before a test constructs its manager, since SDL reads the variable when
        // its audio starts.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        mkdata::OutputSet out;
        mkdata::WriteSounds(out);
        out.WriteTo((dir.Path() / "data").string());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    // Runs before the members are destroyed, so the process has left the folder by the time dir
    // goes away.
    void TearDown() override { std::filesystem::current_path(previous); }

    TempDir dir;
    std::filesystem::path previous;
    FakeGame game;
};

TEST_F(GeneratedSounds, EveryEffectLoopTrackAndPromotionLoads) {
    SoundManager manager(&game);
    int effects = 0;
    // The cast holds because the list contains only what the manager's constructor put there, and
    // those are all samples.
    for (ListedObject* node = manager.samples->head; node; node = node->next) {
        EXPECT_NE(static_cast<SoundSample*>(node)->sample, nullptr);
        ++effects;
    }
    EXPECT_EQ(effects, 14);
    EXPECT_EQ(manager.musicFileCount, 8);

    // The three ambience loops, each playing once chosen.
    for (uint16_t shoppers : {10, 100, 200}) {
        game.shoppers = shoppers;
        manager.UpdateAmbience();
        // Takes whichever slot is filled, so this test does not depend on which loop belongs to
        // which number of shoppers.
        SoundSample* loop = manager.ambient1   ? manager.ambient1
                            : manager.ambient2 ? manager.ambient2
                                               : manager.ambient3;
        ASSERT_NE(loop, nullptr);
        EXPECT_NE(loop->sample, nullptr) << shoppers;
        EXPECT_TRUE(loop->IsPlaying()) << shoppers;
    }
    // Construction does not load demolish or the promotions, so they are loaded here directly. As
    // locals outside the manager's list they are released at the end of their scope.
    SoundSample demolish(&game, "./data/sound/demolish.wav", 0);
    EXPECT_NE(demolish.sample, nullptr);
    for (int id = kFirstPromotionId; id < kFirstPromotionId + kPromotionSoundCount; ++id) {
        SoundSample promotion(&game, PromotionSoundPath(id), 1);
        EXPECT_NE(promotion.sample, nullptr) << id;
    }

    // The front end's music and the eight tracks open and play as streams.
    for (int track = 0; track <= 8; ++track) {
        const std::string file = track ? "./data/sound/music" + std::to_string(track) + ".wav"
                                       : std::string("./data/sound/options.wav");
        FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(file.c_str(), 0x69, 0);
        ASSERT_NE(stream, nullptr) << file;
        // FSOUND_FREE lets the library choose the channel, and the returned number is what gets
        // asked about.
        EXPECT_TRUE(FSOUND_IsPlaying(FSOUND_Stream_Play(FSOUND_FREE, stream))) << file;
        FSOUND_Stream_Close(stream);
    }
    game.state = 16;
    manager.StartMusic("./data/sound/music1.wav");
    EXPECT_NE(manager.stream, nullptr);
    EXPECT_TRUE(FSOUND_IsPlaying(manager.musicChannel));
}

} // namespace

namespace {

// Without an audio device the game goes on silent: every sound call is harmless.
TEST_F(GeneratedSounds, WithoutADeviceEverythingIsSilentAndHarmless) {
    // Replaces the driver chosen in SetUp. The block below ends the manager's life before the
    // variable is set back.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    {
        SoundManager manager(&game);
        EXPECT_EQ(manager.button->sample, nullptr);
        // A forced play of a sample that has no data still returns 1, just as a successful one
        // does.
        EXPECT_EQ(SoundSample::Play(manager.button, 1), 1);
        EXPECT_FALSE(manager.button->IsPlaying());
        game.shoppers = 70;
        manager.UpdateAmbience();
        // The slot is filled even though nothing could be loaded, whereas a stream that fails to
        // open leaves its pointer null.
        EXPECT_NE(manager.ambient2, nullptr);
        manager.StartMusic("./data/sound/music1.wav");
        EXPECT_EQ(manager.stream, nullptr);
        game.frameTime = 0.1f;
        manager.FadeMusicOut();
        manager.FadeMusicIn();
        SoundDeliverEvents();
        manager.StopAll();
        EXPECT_EQ(manager.ambient2, nullptr);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

} // namespace
