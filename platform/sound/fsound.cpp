#include "platform/sound/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/files.h"

struct FSOUND_SAMPLE {
    Mix_Chunk* chunk = nullptr;
    bool loop = false;
};

struct FSOUND_STREAM {
    Mix_Music* music = nullptr;
    bool loop = false;
    FSOUND_STREAMCALLBACK callback = nullptr;
    void* userData = nullptr;
};

namespace {

// A handle: channel in the low byte, the channel's generation above it; the
// music channel's handles carry their own tag bit instead of a channel.
constexpr int kChannelBits = 8;
constexpr uint32_t kGenerationMask = 0x3FFFFF;
constexpr int kMusicTag = 0x40000000;
constexpr int kMaxChannels = 1 << kChannelBits;

struct Channel {
    uint32_t generation = 0;
    int volume = 255;
};

bool s_open = false;
std::vector<Channel> s_channels;
int s_master = 255;
std::vector<FSOUND_SAMPLE*> s_samples;
std::vector<FSOUND_STREAM*> s_streams;

// Music: the stream on the music channel and the generation of its play.
FSOUND_STREAM* s_playing = nullptr;
uint32_t s_musicGeneration = 0;
int s_musicVolume = 255;
// Shared with the mixer's thread: the generation its end hook reports, and the
// generation whose end waits for SoundDeliverEvents (0 = none).
std::atomic<uint32_t> s_hookGeneration{0};
std::atomic<uint32_t> s_pendingEnd{0};

// The caller's clock for the music's end (SoundUseManualClock) and when the
// playing stream ends on it (negative: never).
bool s_manualClock = false;
double s_clock = 0.0;
double s_musicEndsAt = -1.0;

// One counter for every channel and the music, kept across Close and Init, so
// a handle from an earlier play or session matches nothing for a long while.
uint32_t s_generation = 0;
uint32_t NextGeneration() {
    s_generation = (s_generation % kGenerationMask) + 1;
    return s_generation;
}

// Runs on the mixer's thread (or inside Mix_HaltMusic): only flags the end.
void OnMusicFinished() { s_pendingEnd.store(s_hookGeneration.load()); }

int ToMixVolume(int volume) { return (std::clamp(volume, 0, 255) * MIX_MAX_VOLUME + 127) / 255; }

void ApplyChannelVolume(int channel) {
    const int scaled = (s_channels[channel].volume * s_master + 127) / 255;
    Mix_Volume(channel, ToMixVolume(scaled));
}

// The mixer channel of a live effect handle, or -1.
int ChannelOf(int handle) {
    if (!s_open || handle < 0 || (handle & kMusicTag)) return -1;
    const int channel = handle & (kMaxChannels - 1);
    const auto generation = static_cast<uint32_t>(handle) >> kChannelBits;
    if (channel >= static_cast<int>(s_channels.size())) return -1;
    if (s_channels[channel].generation != generation) return -1;
    return channel;
}

bool IsMusicHandle(int handle) {
    return s_open && handle > 0 && (handle & kMusicTag) && s_musicGeneration != 0 &&
           static_cast<uint32_t>(handle & ~kMusicTag) == s_musicGeneration;
}

// Halts the music channel; an end flagged meanwhile (by the mixer or by the
// halt itself) is dropped.
void HaltMusic() {
    s_hookGeneration.store(0);
    Mix_HaltMusic();
    s_pendingEnd.store(0);
    s_playing = nullptr;
}

template <typename T>
bool Unregister(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// With the audio subsystem started: whether its driver lists an output or
// cannot list them (-1). Opening none would only fill stderr with the
// driver's own complaints. The first time there is none, one line says so.
bool OutputListed() {
    if (SDL_GetNumAudioDevices(0) != 0) return true;
    SaySilent();
    return false;
}

} // namespace

void SaySilent() {
    static bool said = false;
    if (said) return;
    said = true;
    std::fputs("No audio device: the game runs without sound.\n", stderr);
}

bool SoundOutputAvailable() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        SaySilent();
        return false;
    }
    const bool listed = OutputListed();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return listed;
}

int FSOUND_Init(int mixRate, int maxChannels, unsigned /*flags*/) {
    if (s_open) return 1;
    if (maxChannels < 1 || maxChannels > kMaxChannels || mixRate <= 0) return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        SaySilent();
        return 0;
    }
    if (!OutputListed()) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    if (Mix_OpenAudio(mixRate, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SaySilent();
        return 0;
    }
    Mix_AllocateChannels(maxChannels);
    s_channels.assign(static_cast<size_t>(maxChannels), Channel{});
    s_master = 255;
    s_musicVolume = 255;
    s_musicGeneration = 0;
    s_playing = nullptr;
    s_hookGeneration.store(0);
    s_pendingEnd.store(0);
    Mix_HookMusicFinished(OnMusicFinished);
    for (int i = 0; i < maxChannels; ++i) ApplyChannelVolume(i);
    s_open = true;
    return 1;
}

void FSOUND_Close() {
    if (!s_open) return;
    HaltMusic();
    Mix_HookMusicFinished(nullptr);
    Mix_HaltChannel(-1);
    for (FSOUND_STREAM* stream : s_streams) {
        Mix_FreeMusic(stream->music);
        delete stream;
    }
    s_streams.clear();
    for (FSOUND_SAMPLE* sample : s_samples) {
        Mix_FreeChunk(sample->chunk);
        delete sample;
    }
    s_samples.clear();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_channels.clear();
    s_musicGeneration = 0;
    s_open = false;
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int /*index*/, const char* name, unsigned mode, int /*offset*/) {
    if (!s_open || !name) return nullptr;
    const std::string path = platform::ResolvePathNoCase(name);
    Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
    if (!chunk) return nullptr;
    auto* sample = new FSOUND_SAMPLE{chunk, (mode & FSOUND_LOOP_NORMAL) != 0};
    s_samples.push_back(sample);
    return sample;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    if (!s_open || !Unregister(s_samples, sample)) return;
    Mix_FreeChunk(sample->chunk); // halts the channels that play it
    delete sample;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    if (!s_open || !sample) return -1;
    const int count = static_cast<int>(s_channels.size());
    int chosen = -1;
    if (channel == FSOUND_FREE) {
        for (int i = 0; i < count && chosen < 0; ++i) {
            if (!Mix_Playing(i)) chosen = i;
        }
    } else if (channel >= 0 && channel < count) {
        chosen = channel;
    }
    if (chosen < 0) return -1;
    Mix_HaltChannel(chosen);
    Channel& state = s_channels[chosen];
    state.generation = NextGeneration();
    state.volume = 255;
    ApplyChannelVolume(chosen);
    Mix_SetPanning(chosen, 255, 255);
    if (Mix_PlayChannel(chosen, sample->chunk, sample->loop ? -1 : 0) < 0) return -1;
    return static_cast<int>(state.generation << kChannelBits) | chosen;
}

int FSOUND_StopSound(int channel) {
    if (IsMusicHandle(channel)) {
        HaltMusic();
        return 1;
    }
    const int mixChannel = ChannelOf(channel);
    if (mixChannel < 0) return 0;
    Mix_HaltChannel(mixChannel);
    return 1;
}

int FSOUND_IsPlaying(int channel) {
    if (IsMusicHandle(channel)) return s_playing && Mix_PlayingMusic() ? 1 : 0;
    const int mixChannel = ChannelOf(channel);
    return mixChannel >= 0 && Mix_Playing(mixChannel) ? 1 : 0;
}

int FSOUND_SetVolume(int channel, int volume) {
    volume = std::clamp(volume, 0, 255);
    if (IsMusicHandle(channel)) {
        s_musicVolume = volume;
        Mix_VolumeMusic(ToMixVolume(volume));
        return 1;
    }
    const int mixChannel = ChannelOf(channel);
    if (mixChannel < 0) return 0;
    s_channels[mixChannel].volume = volume;
    ApplyChannelVolume(mixChannel);
    return 1;
}

int FSOUND_GetVolume(int channel) {
    if (IsMusicHandle(channel)) return s_musicVolume;
    const int mixChannel = ChannelOf(channel);
    return mixChannel < 0 ? 0 : s_channels[mixChannel].volume;
}

int FSOUND_SetPan(int channel, int pan) {
    if (IsMusicHandle(channel)) return 1;
    const int mixChannel = ChannelOf(channel);
    if (mixChannel < 0) return 0;
    if (pan == FSOUND_STEREOPAN) return Mix_SetPanning(mixChannel, 255, 255) ? 1 : 0;
    pan = std::clamp(pan, 0, 255);
    const int left = std::min(255, 2 * (255 - pan));
    const int right = std::min(255, 2 * pan);
    return Mix_SetPanning(mixChannel, static_cast<Uint8>(left), static_cast<Uint8>(right)) ? 1 : 0;
}

int FSOUND_SetSFXMasterVolume(int volume) {
    if (!s_open) return 0;
    s_master = std::clamp(volume, 0, 255);
    for (int i = 0; i < static_cast<int>(s_channels.size()); ++i) ApplyChannelVolume(i);
    return 1;
}

FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name, unsigned mode, int /*length*/) {
    if (!s_open || !name) return nullptr;
    const std::string path = platform::ResolvePathNoCase(name);
    Mix_Music* music = Mix_LoadMUS(path.c_str());
    if (!music) return nullptr;
    auto* stream = new FSOUND_STREAM{music, (mode & FSOUND_LOOP_NORMAL) != 0, nullptr, nullptr};
    s_streams.push_back(stream);
    return stream;
}

int FSOUND_Stream_Play(int /*channel*/, FSOUND_STREAM* stream) {
    if (!s_open || !stream ||
        std::find(s_streams.begin(), s_streams.end(), stream) == s_streams.end())
        return -1;
    HaltMusic();
    s_musicGeneration = NextGeneration();
    s_musicVolume = 255;
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    s_hookGeneration.store(s_musicGeneration);
    s_musicEndsAt = -1.0;
    if (s_manualClock && !stream->loop) {
        const double length = Mix_MusicDuration(stream->music);
        if (length > 0.0) s_musicEndsAt = s_clock + length;
    }
    // A looping stream repeats inside the mixer and never ends by itself; on
    // the caller's clock every stream repeats there and ends by that clock.
    if (Mix_PlayMusic(stream->music, stream->loop || s_manualClock ? -1 : 1) != 0) {
        s_hookGeneration.store(0);
        return -1;
    }
    s_playing = stream;
    return kMusicTag | static_cast<int>(s_musicGeneration);
}

int FSOUND_Stream_Stop(FSOUND_STREAM* stream) {
    if (!s_open || !stream) return 0;
    if (stream == s_playing) HaltMusic();
    return 1;
}

int FSOUND_Stream_Close(FSOUND_STREAM* stream) {
    if (!s_open || !stream) return 0;
    if (stream == s_playing) HaltMusic();
    if (!Unregister(s_streams, stream)) return 0;
    Mix_FreeMusic(stream->music);
    delete stream;
    return 1;
}

int FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback,
                                 void* userData) {
    if (!s_open || !stream) return 0;
    stream->callback = callback;
    stream->userData = userData;
    return 1;
}

void SoundUseManualClock(bool on) {
    s_manualClock = on;
    s_clock = 0.0;
    s_musicEndsAt = -1.0;
}

void SoundAdvanceClock(double seconds) {
    if (s_manualClock && seconds > 0.0) s_clock += seconds;
}

void SoundDeliverEvents() {
    if (!s_open) return;
    uint32_t ended = s_pendingEnd.exchange(0);
    if (s_manualClock) {
        const bool due = s_playing && s_musicEndsAt >= 0.0 && s_clock >= s_musicEndsAt;
        ended = due ? s_musicGeneration : 0;
    }
    if (ended == 0 || ended != s_musicGeneration || !s_playing) return;
    s_musicEndsAt = -1.0;
    FSOUND_STREAM* stream = s_playing;
    s_playing = nullptr;
    // The callback may play, stop or close streams, this one included.
    if (stream->callback) stream->callback(stream, nullptr, 0, stream->userData);
}
