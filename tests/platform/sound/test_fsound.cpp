#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/sound/fsound.h"
#include "tests/platform/sound/wav_file.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls until `done` holds or two seconds pass.
template <typename F>
bool WaitFor(F done) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (Clock::now() > until) return false;
        SDL_Delay(5);
    }
    return true;
}

class SoundLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests run on SDL's dummy driver whatever the environment says.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(sound_test::WriteToneWav(dir.File("short.wav"), 40));
        ASSERT_TRUE(sound_test::WriteToneWav(dir.File("long.wav"), 3000));
    }
    void TearDown() override { FSOUND_Close(); }
    void Open(int channels = 32) { ASSERT_EQ(FSOUND_Init(44100, channels, 0), 1); }

    TempDir dir;
};

struct EndRecord {
    int calls = 0;
    FSOUND_STREAM* stream = nullptr;
    std::thread::id thread;
};

signed char RecordEnd(FSOUND_STREAM* stream, void*, int, void* user) {
    auto* record = static_cast<EndRecord*>(user);
    ++record->calls;
    record->stream = stream;
    record->thread = std::this_thread::get_id();
    return 1;
}

TEST_F(SoundLayer, StaleHandleIsRefusedOnceItsChannelIsReused) {
    Open(1);
    FSOUND_SAMPLE* shortSample =
        FSOUND_Sample_Load(FSOUND_FREE, dir.File("short.wav").c_str(), 0x2000, 0);
    FSOUND_SAMPLE* longSample =
        FSOUND_Sample_Load(FSOUND_FREE, dir.File("long.wav").c_str(), 0x2002, 0);
    ASSERT_NE(shortSample, nullptr);
    ASSERT_NE(longSample, nullptr);

    const int first = FSOUND_PlaySound(FSOUND_FREE, shortSample);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WaitFor([&] { return !FSOUND_IsPlaying(first); }));
    const int second = FSOUND_PlaySound(FSOUND_FREE, longSample);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    ASSERT_TRUE(FSOUND_SetVolume(second, 90));

    EXPECT_EQ(FSOUND_IsPlaying(first), 0);
    EXPECT_EQ(FSOUND_SetVolume(first, 10), 0);
    EXPECT_EQ(FSOUND_StopSound(first), 0);
    EXPECT_EQ(FSOUND_SetPan(first, 0), 0);
    EXPECT_EQ(FSOUND_GetVolume(first), 0);
    EXPECT_EQ(FSOUND_IsPlaying(second), 1);
    EXPECT_EQ(FSOUND_GetVolume(second), 90);

    // A stopped sound's handle is refused too once the channel plays again.
    EXPECT_EQ(FSOUND_StopSound(second), 1);
    const int third = FSOUND_PlaySound(FSOUND_FREE, longSample);
    EXPECT_EQ(FSOUND_IsPlaying(second), 0);
    EXPECT_EQ(FSOUND_StopSound(second), 0);
    EXPECT_EQ(FSOUND_IsPlaying(third), 1);
    // The channel's new sound starts at full volume.
    EXPECT_EQ(FSOUND_GetVolume(third), 255);
    FSOUND_Sample_Free(shortSample);
    FSOUND_Sample_Free(longSample);
    EXPECT_EQ(FSOUND_IsPlaying(third), 0);

    // Nor does a handle from before the library was closed and opened again.
    FSOUND_Close();
    Open(1);
    FSOUND_SAMPLE* again = FSOUND_Sample_Load(FSOUND_FREE, dir.File("long.wav").c_str(), 0x2002, 0);
    const int fresh = FSOUND_PlaySound(FSOUND_FREE, again);
    ASSERT_GE(fresh, 0);
    for (int old : {first, second, third}) {
        EXPECT_NE(old, fresh);
        EXPECT_EQ(FSOUND_IsPlaying(old), 0);
        EXPECT_EQ(FSOUND_SetVolume(old, 3), 0);
    }
    EXPECT_EQ(FSOUND_GetVolume(fresh), 255);
}

TEST_F(SoundLayer, VolumeRoundTripOnEffectAndMusicChannels) {
    Open();
    FSOUND_SAMPLE* sample =
        FSOUND_Sample_Load(FSOUND_FREE, dir.File("long.wav").c_str(), 0x2002, 0);
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(dir.File("long.wav").c_str(), 0x6b, 0);
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(stream, nullptr);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sample);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, stream);
    ASSERT_GE(channel, 0);
    ASSERT_GE(music, 0);
    EXPECT_NE(channel, music);
    EXPECT_EQ(FSOUND_GetVolume(music), 255);

    struct Case {
        int set, expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{128, 128}, Case{254, 254}, Case{255, 255},
                         Case{300, 255}, Case{-4, 0}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(FSOUND_SetVolume(channel, c.set), 1);
        EXPECT_EQ(FSOUND_GetVolume(channel), c.expected);
        EXPECT_EQ(FSOUND_SetVolume(music, c.set), 1);
        EXPECT_EQ(FSOUND_GetVolume(music), c.expected);
    }
    // The effects' master volume leaves the values set on the channels alone.
    FSOUND_SetVolume(channel, 200);
    EXPECT_EQ(FSOUND_SetSFXMasterVolume(10), 1);
    EXPECT_EQ(FSOUND_GetVolume(channel), 200);
    EXPECT_EQ(FSOUND_SetPan(channel, FSOUND_STEREOPAN), 1);
    EXPECT_EQ(FSOUND_SetPan(channel, 0), 1);
    EXPECT_EQ(FSOUND_SetPan(music, FSOUND_STEREOPAN), 1);
    EXPECT_EQ(FSOUND_Stream_Close(stream), 1);
    EXPECT_EQ(FSOUND_IsPlaying(music), 0);
}

TEST_F(SoundLayer, StreamEndArrivesOnlyThroughDeliveryOnTheCallingThread) {
    Open();
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(dir.File("short.wav").c_str(), 0x69, 0);
    ASSERT_NE(stream, nullptr);
    EndRecord record;
    ASSERT_EQ(FSOUND_Stream_SetEndCallback(stream, RecordEnd, &record), 1);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, stream);
    ASSERT_GE(music, 0);
    ASSERT_TRUE(WaitFor([&] { return !FSOUND_IsPlaying(music); }));
    SDL_Delay(50);
    EXPECT_EQ(record.calls, 0);

    SoundDeliverEvents();
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.stream, stream);
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    // The volume of the finished music is still readable for the next track.
    EXPECT_EQ(FSOUND_GetVolume(music), 255);
    SoundDeliverEvents();
    EXPECT_EQ(record.calls, 1);

    // Played again, then stopped: the stop raises no end.
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, stream), 0);
    EXPECT_EQ(FSOUND_Stream_Stop(stream), 1);
    SDL_Delay(100);
    SoundDeliverEvents();
    EXPECT_EQ(record.calls, 1);

    // An end still pending when the stream is closed is dropped.
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, stream), 0);
    SDL_Delay(200);
    EXPECT_EQ(FSOUND_Stream_Close(stream), 1);
    SoundDeliverEvents();
    EXPECT_EQ(record.calls, 1);
}

TEST_F(SoundLayer, LoopingStreamRepeatsWithoutEndCallback) {
    Open();
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(dir.File("short.wav").c_str(), 0x6b, 0);
    ASSERT_NE(stream, nullptr);
    EndRecord record;
    FSOUND_Stream_SetEndCallback(stream, RecordEnd, &record);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, stream);
    for (int i = 0; i < 10; ++i) {
        SDL_Delay(20);
        SoundDeliverEvents();
    }
    EXPECT_EQ(FSOUND_IsPlaying(music), 1);
    EXPECT_EQ(record.calls, 0);
}

TEST_F(SoundLayer, OnTheManualClockAStreamEndsByThatClockOnly) {
    Open();
    SoundUseManualClock(true);
    struct ClockOff {
        ~ClockOff() { SoundUseManualClock(false); }
    } clockOff;
    FSOUND_STREAM* shortOne = FSOUND_Stream_OpenFile(dir.File("short.wav").c_str(), 0x69, 0);
    FSOUND_STREAM* looping = FSOUND_Stream_OpenFile(dir.File("short.wav").c_str(), 0x6b, 0);
    ASSERT_NE(shortOne, nullptr);
    ASSERT_NE(looping, nullptr);
    EndRecord record;
    FSOUND_Stream_SetEndCallback(shortOne, RecordEnd, &record);
    FSOUND_Stream_SetEndCallback(looping, RecordEnd, &record);
    // The clock moved on, then the ends delivered: the ends seen so far.
    auto after = [&record](double seconds) {
        SoundAdvanceClock(seconds);
        SoundDeliverEvents();
        return record.calls;
    };
    // 40 ms long: the mixer has played it through many times, the clock has
    // not reached its end.
    const int music = FSOUND_Stream_Play(FSOUND_FREE, shortOne);
    ASSERT_GE(music, 0);
    SDL_Delay(200);
    EXPECT_EQ(after(0.030), 0);
    EXPECT_EQ(FSOUND_IsPlaying(music), 1);
    // Past its length on the clock: one end, then no more.
    EXPECT_EQ(after(0.011), 1);
    EXPECT_EQ(record.stream, shortOne);
    EXPECT_EQ(after(1.0), 1);
    // Played again, its length counts from the new start; a stop drops it.
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, shortOne), 0);
    EXPECT_EQ(after(0.039), 1);
    EXPECT_EQ(FSOUND_Stream_Stop(shortOne), 1);
    EXPECT_EQ(after(1.0), 1);
    // A looping stream never ends.
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, looping), 0);
    EXPECT_EQ(after(10.0), 1);
    // Off again: the mixer's end counts.
    SoundUseManualClock(false);
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, shortOne), 0);
    ASSERT_TRUE(WaitFor([&] { return after(0.0) == 2; }));
}

TEST_F(SoundLayer, CallbackMayCloseItsStreamAndPlayTheNext) {
    Open();
    FSOUND_STREAM* first = FSOUND_Stream_OpenFile(dir.File("short.wav").c_str(), 0x69, 0);
    FSOUND_STREAM* next = FSOUND_Stream_OpenFile(dir.File("long.wav").c_str(), 0x69, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(next, nullptr);
    static FSOUND_STREAM* s_next;
    static int s_music;
    s_next = next;
    s_music = -1;
    auto chain = [](FSOUND_STREAM* ended, void*, int, void*) -> signed char {
        FSOUND_Stream_Close(ended);
        s_music = FSOUND_Stream_Play(FSOUND_FREE, s_next);
        return 1;
    };
    FSOUND_Stream_SetEndCallback(first, chain, nullptr);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, first);
    ASSERT_TRUE(WaitFor([&] {
        SoundDeliverEvents();
        return s_music >= 0;
    }));
    EXPECT_EQ(FSOUND_IsPlaying(music), 0);
    EXPECT_EQ(FSOUND_IsPlaying(s_music), 1);
}

TEST_F(SoundLayer, MissingOrBadFilesGiveNullWithoutCrashing) {
    Open();
    const std::string garbage = dir.Write("bad.wav", "RIFF\xff\xff\xff\x7fWAVEfmt ");
    for (const std::string& path : {dir.File("missing.wav"), garbage}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0x2000, 0), nullptr);
        EXPECT_EQ(FSOUND_Stream_OpenFile(path.c_str(), 0x69, 0), nullptr);
    }
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, nullptr), -1);
    EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, nullptr), -1);
    FSOUND_Sample_Free(nullptr);
    EXPECT_EQ(FSOUND_Stream_Close(nullptr), 0);
    EXPECT_EQ(FSOUND_IsPlaying(-1), 0);
    // Names are found ignoring case and with '\' as '/'.
    std::string upper = dir.File("SHORT.WAV");
    for (char& c : upper) c = c == '/' ? '\\' : c;
    EXPECT_NE(FSOUND_Sample_Load(FSOUND_FREE, upper.c_str(), 0x2000, 0), nullptr);
}

TEST_F(SoundLayer, FailedInitLeavesEveryCallHarmless) {
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    const int opened = FSOUND_Init(44100, 32, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(opened, 0);
    const std::string path = dir.File("short.wav");
    FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0x2000, 0);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, sample), -1);
    EXPECT_EQ(FSOUND_StopSound(0), 0);
    EXPECT_EQ(FSOUND_IsPlaying(0), 0);
    EXPECT_EQ(FSOUND_SetVolume(0, 10), 0);
    EXPECT_EQ(FSOUND_GetVolume(0), 0);
    EXPECT_EQ(FSOUND_SetPan(0, FSOUND_STEREOPAN), 0);
    EXPECT_EQ(FSOUND_SetSFXMasterVolume(100), 0);
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path.c_str(), 0x69, 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(FSOUND_Stream_SetEndCallback(stream, RecordEnd, nullptr), 0);
    EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, stream), -1);
    EXPECT_EQ(FSOUND_Stream_Stop(stream), 0);
    EXPECT_EQ(FSOUND_Stream_Close(stream), 0);
    FSOUND_Sample_Free(sample);
    SoundDeliverEvents();
    FSOUND_Close();
    // A later start on a working driver succeeds.
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
}

// Without an output the driver is not asked to open one (ALSA would write its
// own complaints): one line says the game is silent, once a run; a driver
// with an output still opens afterwards. Each case runs in a child process
// of its own (the line is said once a process); the exit code counts faults.
int SilentRun(const char* driver, const char* alsaConfig) {
    testing::internal::CaptureStderr();
    int faults = 0;
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (alsaConfig) setenv("ALSA_CONFIG_PATH", alsaConfig, 1);
    faults += FSOUND_Init(44100, 32, 0) != 0;
    faults += SoundOutputAvailable();
    faults += FSOUND_Init(44100, 32, 0) != 0;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    faults += !SoundOutputAvailable();
    faults += FSOUND_Init(44100, 32, 0) != 1;
    FSOUND_Close();
    const std::string err = testing::internal::GetCapturedStderr();
    faults += err != "No audio device: the game runs without sound.\n";
    std::fputs(err.c_str(), stderr);
    return faults;
}

TEST(SoundLayerSilent, WithoutAnOutputOneLineSaysSoOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(SilentRun("no_such_driver", nullptr)), testing::ExitedWithCode(0), "");
    // ALSA on an empty configuration lists nothing where the machine has no
    // sound card.
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound cards";
    TempDir dir;
    std::ofstream(dir.File("asound.conf")) << "\n";
    EXPECT_EXIT(std::_Exit(SilentRun("alsa", dir.File("asound.conf").c_str())),
                testing::ExitedWithCode(0), "");
}

// The disk driver writes the mixed output to a file: signal while a tone
// plays, silence once it is stopped.
TEST(SoundLayerDisk, OutputHoldsSignalAfterPlayAndSilenceAfterStop) {
    const std::string out = std::string(MALL_SOUND_TEST_DIR) + "/disk_audio.raw";
    std::remove(out.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    const int opened = FSOUND_Init(44100, 32, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(opened, 1);
    TempDir dir;
    ASSERT_TRUE(sound_test::WriteToneWav(dir.File("tone.wav"), 2000, 0.8));
    FSOUND_SAMPLE* tone = FSOUND_Sample_Load(FSOUND_FREE, dir.File("tone.wav").c_str(), 0x2002, 0);
    ASSERT_NE(tone, nullptr);

    auto fileSize = [&] {
        std::ifstream in(out, std::ios::binary | std::ios::ate);
        return in ? static_cast<size_t>(in.tellg()) : size_t{0};
    };
    auto peakFrom = [&](size_t offset) {
        std::ifstream in(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        int peak = 0;
        for (size_t i = offset & ~size_t{1}; i + 1 < bytes.size(); i += 2) {
            const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                     (static_cast<uint8_t>(bytes[i + 1]) << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        return peak;
    };

    const size_t beforePlay = fileSize();
    const int channel = FSOUND_PlaySound(FSOUND_FREE, tone);
    ASSERT_GE(channel, 0);
    ASSERT_TRUE(WaitFor([&] { return fileSize() > beforePlay + 44100; }));
    EXPECT_GT(peakFrom(beforePlay), 10000);

    FSOUND_StopSound(channel);
    SDL_Delay(100); // let the buffers mixed before the stop reach the file
    const size_t afterStop = fileSize();
    ASSERT_TRUE(WaitFor([&] { return fileSize() > afterStop + 44100; }));
    EXPECT_EQ(peakFrom(afterStop), 0);
    FSOUND_Close();
}

} // namespace
