/*
 * Plays the game's effects, ambience and music by way of the Sound() table. SoundManager opens the
 * library, loads the fixed effects into its slots and keeps each sample in one list as well, so it
 * can stop or free them together. Music is one open stream at a time: when it ends,
 * OnMusicStreamEnd opens another track or replays the same stream, unless g_musicStopped is set.
 * The music volume lives in a global so that it survives a change of track. UpdateAmbience and the
 * fades advance by one step per call and take the switches, shopper count and frame time from
 * SoundGame.
 */
#include "app/services/sound.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "app/services/soundlayer.h"
#include "platform/files/files.h"

SoundGame* g_soundGame = nullptr;
SoundGame* g_soundManagerGame = nullptr;
float g_musicVolume = 255.0f;
int32_t g_musicStopped = 0;

const char* const kPromotionSounds[kPromotionSoundCount] = {
    "./data/sound/promo10.wav", "./data/sound/promo11.wav", "./data/sound/promo12.wav",
    "./data/sound/promo13.wav", "./data/sound/promo14.wav", "./data/sound/promo15.wav",
    "./data/sound/promo16.wav", "./data/sound/promo17.wav", "./data/sound/promo18.wav",
    "./data/sound/promo19.wav", "./data/sound/promo20.wav", "./data/sound/promo21.wav",
    "./data/sound/promo22.wav", "./data/sound/promo23.wav", "./data/sound/promo24.wav",
    "./data/sound/promo25.wav", "./data/sound/promo26.wav", "./data/sound/promo27.wav",
    "./data/sound/promo28.wav",
};

// The id is an offset into the table: 6003 gives index 3, promo13.wav, while 5999 (index -1) and
// 6019 (index 19) give null.
const char* PromotionSoundPath(int promotionId) {
    const int index = promotionId - kFirstPromotionId;
    return index >= 0 && index < kPromotionSoundCount ? kPromotionSounds[index] : nullptr;
}

namespace {

constexpr int32_t kStateFrontEnd = 8;
constexpr int32_t kStatePlaying = 16;
constexpr int32_t kStateDemolish = 32;
constexpr unsigned kSampleMode = 0x2000;
constexpr unsigned kLoopedSampleMode = 0x2002;
constexpr unsigned kStreamMode = 0x69;
constexpr unsigned kLoopedStreamMode = 0x6b;
constexpr int kFreeChannel = -1;
constexpr int kCentre = -1;
constexpr const char* kSoundFolder = "./data/sound/";
constexpr const char* kFirstTrack = "./data/sound/music1.wav";

// Files named music*.wav, ignoring case.
int32_t CountMusicFiles() {
    // With the error code passed in, a folder that cannot be opened yields an empty iteration and
    // a count of 0 instead of an exception.
    std::error_code error;
    const std::filesystem::path folder = platform::ResolvePathNoCase(kSoundFolder);
    int32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Nine characters is "music" plus ".wav", so "music.wav" itself counts, as does
        // "MUSIC2.WAV" once lowered.
        if (name.size() >= 9 && name.starts_with("music") && name.ends_with(".wav")) ++count;
    }
    return count;
}

// Sets both the effects' master volume and the music channel, so a fade takes the effects down
// with the music. The fraction is dropped: 248.9 is applied as 248.
void ApplyMusicVolume(int32_t channel) {
    const int volume = static_cast<int>(g_musicVolume);
    Sound().FSOUND_SetSFXMasterVolume(volume);
    Sound().FSOUND_SetVolume(channel, volume);
}

} // namespace

SoundSample::SoundSample(SoundGame* game, const char* path, int looped_) : looped(looped_) {
    sample = Sound().FSOUND_Sample_Load(-1, path, looped ? kLoopedSampleMode : kSampleMode, 0);
    if (!g_soundGame) g_soundGame = game;
}

SoundSample::~SoundSample() {
    Stop();
    Sound().FSOUND_Sample_Free(sample);
}

int32_t SoundSample::Play(SoundSample* sample, int32_t force) {
    if (!sample) return 1;
    // Before any sample has recorded a game there is no switch to ask, and the sound plays.
    if (!force && g_soundGame && !g_soundGame->SoundEffectsOn()) return 1;
    // The channel is what Stop, IsPlaying and SetVolume act on. Playing the sample again
    // overwrites it, so they then reach only the latest playback.
    sample->channel = Sound().FSOUND_PlaySound(kFreeChannel, sample->sample);
    return 1;
}

void SoundSample::Stop() {
    Sound().FSOUND_StopSound(channel);
    channel = -1;
}

int32_t SoundSample::IsPlaying() const { return Sound().FSOUND_IsPlaying(channel); }

void SoundSample::SetVolume(int16_t volume) { Sound().FSOUND_SetVolume(channel, volume); }

SoundManager::SoundManager(SoundGame* game) : game_(game) {
    g_soundManagerGame = game;
    // The library has to be open before the samples below are loaded.
    Sound().FSOUND_Init(44100, 32, 0);
    samples = new ObjectList;
    struct Effect {
        SoundSample* SoundManager::*slot;
        const char* name;
    };
    // Pairs each slot, as a pointer to member, with the base name of its file: "till1" loads
    // ./data/sound/till1.wav into till1. A new effect needs a slot in the class and a row here.
    static constexpr Effect kEffects[] = {
        {&SoundManager::build, "build"},     {&SoundManager::button, "button"},
        {&SoundManager::fl_del, "fl_del"},   {&SoundManager::sh_del, "sh_del"},
        {&SoundManager::till1, "till1"},     {&SoundManager::till2, "till2"},
        {&SoundManager::whistle, "whistle"}, {&SoundManager::message, "message"},
        {&SoundManager::alarm, "alarm"},     {&SoundManager::radio, "radio"},
        {&SoundManager::cheer, "cheer"},     {&SoundManager::boo, "boo"},
        {&SoundManager::dog, "dog"},         {&SoundManager::dogcatch, "dogcatch"},
    };
    for (const Effect& effect : kEffects) {
        const std::string path = std::string(kSoundFolder) + effect.name + ".wav";
        this->*effect.slot = new SoundSample(game, path.c_str(), 0);
        // Slot and list point to the same object. Deleting a sample on its own therefore has to go
        // through Discard, which updates both.
        samples->Insert(this->*effect.slot);
    }
    g_musicVolume = 255.0f;
    Sound().FSOUND_SetSFXMasterVolume(255);
    musicFileCount = CountMusicFiles();
}

SoundManager::~SoundManager() {
    // No end of stream may reach the manager from here on: the callback is
    // unhooked and closing the stream drops an end still waiting for delivery.
    g_musicStopped = 1;
    if (stream) {
        Sound().FSOUND_Stream_SetEndCallback(stream, nullptr, nullptr);
        Sound().FSOUND_Stream_Stop(stream);
        Sound().FSOUND_Stream_Close(stream);
        stream = nullptr;
    }
    // The samples go before FSOUND_Close because their destructor still calls the library.
    DeleteObjectList(samples);
    samples = nullptr;
    Sound().FSOUND_Close();
    // The globals are cleared only if they still name this manager's game; one recorded for
    // another game is left alone.
    if (g_soundManagerGame == game_) g_soundManagerGame = nullptr;
    // The samples are gone with the game: nothing may read its switches later.
    if (g_soundGame == game_) g_soundGame = nullptr;
}

std::string SoundManager::ChooseTrack(const char* path) {
    int track;
    // Draws again until the track differs from the current one. A draw of 10 gives 10 % 8 + 1 = 3;
    // if 3 is already current, the loop repeats.
    do {
        track = game_->GameRand() % 8 + 1;
    } while (track == currentTrack);
    currentTrack = track;
    std::string file = path ? path : kFirstTrack;
    const size_t slash = file.rfind('/');
    // Keeps the text up to and including the last slash: "./data/sound/options.wav" with track 5
    // becomes "./data/sound/music5.wav". A path without a slash is dropped whole, leaving
    // "music5.wav".
    file.erase(slash == std::string::npos ? 0 : slash + 1);
    return file + "music" + std::to_string(track) + ".wav";
}

void SoundManager::StartMusic(const char* path) {
    g_musicStopped = 0;
    if (!game_->MusicOn()) return;
    // A stream still open is closed, never left behind.
    if (stream) {
        Sound().FSOUND_Stream_Stop(stream);
        Sound().FSOUND_Stream_Close(stream);
        stream = nullptr;
    }
    const int32_t state = game_->GameState();
    std::string file;
    // A random track is chosen only while playing or demolishing. In other states, or when the
    // options music is asked for, the given path is played as it stands, and counting it as track
    // 1 keeps the next draw away from music1.wav.
    if ((state != kStatePlaying && state != kStateDemolish) ||
        (path && std::strstr(path, "options.wav"))) {
        file = path ? path : kFirstTrack;
        currentTrack = 1;
    } else {
        file = ChooseTrack(path);
    }
    // Only the front end opens its stream looped; elsewhere the stream must end for the callback
    // to move on to another track.
    const unsigned mode = state == kStateFrontEnd ? kLoopedStreamMode : kStreamMode;
    stream = Sound().FSOUND_Stream_OpenFile(file.c_str(), mode, 0);
    Sound().FSOUND_Stream_SetEndCallback(stream, OnMusicStreamEnd, this);
    musicChannel = Sound().FSOUND_Stream_Play(kFreeChannel, stream);
    Sound().FSOUND_SetPan(musicChannel, kCentre);
}

signed char SoundManager::OnMusicStreamEnd(FSOUND_STREAM* ended, void*, int, void* user) {
    if (g_musicStopped) return 0;
    auto* self = static_cast<SoundManager*>(user);
    if (!self || !self->game_->MusicOn()) return 1;
    // Read before the stream is closed, so the next playback resumes at the volume this channel
    // had, even partway through a fade.
    g_musicVolume = static_cast<float>(Sound().FSOUND_GetVolume(self->musicChannel));
    if (self->game_->GameState() != kStateFrontEnd) {
        // The finished stream is closed before the next track opens.
        Sound().FSOUND_Stream_Close(ended);
        if (self->stream == ended) self->stream = nullptr;
        const std::string file = self->ChooseTrack(nullptr);
        self->stream = Sound().FSOUND_Stream_OpenFile(file.c_str(), kStreamMode, 0);
        Sound().FSOUND_Stream_SetEndCallback(self->stream, OnMusicStreamEnd, self);
    }
    // In the front end the stream was not closed above, so this plays the same one again;
    // otherwise it starts the newly opened track.
    self->musicChannel = Sound().FSOUND_Stream_Play(kFreeChannel, self->stream);
    Sound().FSOUND_SetVolume(self->musicChannel, static_cast<int>(g_musicVolume));
    Sound().FSOUND_SetPan(self->musicChannel, kCentre);
    return 1;
}

void SoundManager::StopMusic() {
    // Set before the stream is touched, so an end reported while it is being stopped starts no new
    // track.
    g_musicStopped = 1;
    musicChannel = -1;
    if (stream) {
        Sound().FSOUND_Stream_Stop(stream);
        Sound().FSOUND_Stream_Close(stream);
        stream = nullptr;
    }
}

void SoundManager::FadeMusicOut() {
    if (g_musicVolume == 255.0f) g_musicVolume = 254.0f;
    // A full fade takes about one second: at 0.02 s a frame each step is 5.1, so 255 goes to 254,
    // then 248.9, and stops at 0.
    g_musicVolume = std::max(0.0f, g_musicVolume - 255.0f * game_->FrameTime());
    ApplyMusicVolume(musicChannel);
}

void SoundManager::FadeMusicIn() {
    if (g_musicVolume == 0.0f) g_musicVolume = 1.0f;
    g_musicVolume = std::min(255.0f, g_musicVolume + 255.0f * game_->FrameTime());
    ApplyMusicVolume(musicChannel);
}

// Takes the slot by reference so it can null it. The sample leaves the list before it is deleted,
// or the loops over the list would follow a dead node; its destructor stops the channel.
void SoundManager::Discard(SoundSample*& slot) {
    if (!slot) return;
    samples->Remove(slot);
    delete slot;
    slot = nullptr;
}

void SoundManager::UpdateAmbience() {
    if (!game_->SoundEffectsOn()) {
        for (ListedObject* node = samples->head; node; node = node->next) {
            auto* sample = static_cast<SoundSample*>(node);
            if (sample->IsPlaying()) sample->Stop();
        }
        if (demolish && !demolish->IsPlaying()) Discard(demolish);
        return;
    }
    const uint16_t shoppers = game_->ShoppersInMall();
    // Three volume units per shopper, capped at 255: 40 shoppers give 120, and from 85 on the loop
    // is at full volume.
    const int16_t volume = static_cast<int16_t>(std::min(3 * static_cast<int>(shoppers), 255));
    SoundSample* SoundManager::*chosen = nullptr;
    const char* file = nullptr;
    // Counts of 0, 50 and 150 match no band. The chosen pointer then stays null and an existing
    // loop is left as it is, volume included.
    if (shoppers >= 1 && shoppers <= 49) {
        chosen = &SoundManager::ambient1;
        file = "./data/sound/ambient1.wav";
    } else if (shoppers >= 51 && shoppers <= 149) {
        chosen = &SoundManager::ambient2;
        file = "./data/sound/ambient2.wav";
    } else if (shoppers >= 151) {
        chosen = &SoundManager::ambient3;
        file = "./data/sound/ambient3.wav";
    }
    if (chosen) {
        // Dropping the other two loops first means at most one ambience sample exists, which
        // StopAll relies on.
        for (SoundSample* SoundManager::*other :
             {&SoundManager::ambient1, &SoundManager::ambient2, &SoundManager::ambient3}) {
            if (other != chosen) Discard(this->*other);
        }
        SoundSample*& loop = this->*chosen;
        if (!loop) {
            loop = new SoundSample(game_, file, 1);
            samples->Insert(loop);
        }
        // The volume goes to the channel the loop plays on, so a loop that
        // starts now is set after it starts, never at full volume for a frame.
        if (!loop->IsPlaying()) SoundSample::Play(loop, 0);
        loop->SetVolume(volume);
    }
    // Restarting it whenever it has fallen silent is what makes the promotion repeat. This is
    // reached only with effects on, and does not depend on the number of shoppers.
    if (promotion && !promotion->IsPlaying()) SoundSample::Play(promotion, 0);
}

void SoundManager::StopAll() {
    if (game_->MusicOn()) StopMusic();
    // The effects are stopped but stay loaded for later use, unlike the ambience and promotion
    // samples below, which are deleted.
    for (ListedObject* node = samples->head; node; node = node->next) {
        auto* sample = static_cast<SoundSample*>(node);
        if (sample->IsPlaying()) sample->Stop();
    }
    for (SoundSample* SoundManager::*loop :
         {&SoundManager::ambient1, &SoundManager::ambient2, &SoundManager::ambient3}) {
        if (this->*loop) {
            (this->*loop)->Stop();
            Discard(this->*loop);
            // One hit is enough, since UpdateAmbience never keeps two ambience loops.
            break;
        }
    }
    // With the slot null, UpdateAmbience cannot start the promotion again until a new sample is
    // put there.
    Discard(promotion);
}
