// The game's sound: effect samples, the ambience loops that follow the number
// of shoppers, the looping promotion sound, and streamed music that changes
// track at the end of each piece.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/objlist.h"

struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

// What the sound reads of the game object.
class SoundGame {
public:
    virtual bool SoundEffectsOn() const = 0; // the settings' SFX switch
    virtual bool MusicOn() const = 0;        // the settings' Music switch
    virtual int32_t GameState() const = 0;   // 8 front end, 16 playing, 32 demolish mode
    virtual float FrameTime() const = 0;     // seconds of the frame
    virtual uint16_t ShoppersInMall() const = 0;
    virtual int GameRand() = 0; // the game's C-library generator: 0..0x7FFF

protected:
    ~SoundGame() = default;
};

class SoundSample : public ListedObject {
public:
    // Loads the wave file; a file that cannot be loaded leaves a null handle.
    SoundSample(SoundGame* game, const char* path, int looped);
    // Stops and frees the sample (the owner removes it from its list first).
    ~SoundSample() override;

    // Plays on a free channel; silent while sound effects are off unless
    // forced. Returns 1. Also the buttons' click callback.
    static int32_t Play(SoundSample* sample, int32_t force);
    void Stop();
    int32_t IsPlaying() const;
    void SetVolume(int16_t volume);

    FSOUND_SAMPLE* sample = nullptr;
    int32_t channel = -1;
    int32_t looped = 0;
    int32_t reserved = 0;
};

class SoundManager {
public:
    explicit SoundManager(SoundGame* game);
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    void StartMusic(const char* path);
    void StopMusic();
    // Steps the music and the effects' master volume once per fading frame.
    void FadeMusicOut();
    void FadeMusicIn();
    // Once per frame in game: the ambience loop for the number of shoppers and
    // the repeating promotion sound.
    void UpdateAmbience();
    void StopAll();

    FSOUND_STREAM* stream = nullptr;
    int32_t musicChannel = -1;
    int32_t musicFileCount = 0;
    int32_t currentTrack = 0;
    SoundSample* ambient1 = nullptr;
    SoundSample* ambient2 = nullptr;
    SoundSample* ambient3 = nullptr;
    SoundSample* build = nullptr;
    SoundSample* button = nullptr;
    SoundSample* demolish = nullptr; // made by the demolition code
    SoundSample* fl_del = nullptr;
    SoundSample* sh_del = nullptr;
    SoundSample* till1 = nullptr;
    SoundSample* till2 = nullptr;
    SoundSample* promotion = nullptr; // made by the promotion code, looped
    SoundSample* whistle = nullptr;
    SoundSample* message = nullptr;
    SoundSample* alarm = nullptr;
    SoundSample* radio = nullptr;
    SoundSample* cheer = nullptr;
    SoundSample* boo = nullptr;
    SoundSample* dog = nullptr;
    SoundSample* dogcatch = nullptr;
    ObjectList* samples = nullptr;

private:
    // Picks a track 1..8 other than the current one; the file name is `path`
    // (or the first track's) with its file part replaced by "music<k>.wav".
    std::string ChooseTrack(const char* path);
    // Removes the sample from `samples`, deletes it and clears the slot.
    void Discard(SoundSample*& slot);
    // At the end of a stream, delivered on the frame's thread.
    static signed char OnMusicStreamEnd(FSOUND_STREAM* ended, void* buffer, int length,
                                        void* manager);

    SoundGame* game_;
};

// The game object recorded by the first sample: its SFX switch gates Play.
extern SoundGame* g_soundGame;
// The game object recorded by the manager.
extern SoundGame* g_soundManagerGame;
// The music volume 0..255 kept across tracks and fades.
extern float g_musicVolume;
// Set by StopMusic, cleared by StartMusic: a stream end then starts nothing.
extern int32_t g_musicStopped;

// The looped promotion sounds by promotion id: 6000 + i plays promo(10 + i).
constexpr int kFirstPromotionId = 6000;
constexpr int kPromotionSoundCount = 19;
extern const char* const kPromotionSounds[kPromotionSoundCount];
// The promotion's sound file, or null for an id outside the table.
const char* PromotionSoundPath(int promotionId);
