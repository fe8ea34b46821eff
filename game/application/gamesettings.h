// The player's five switches of the "Settings" section of setup.bin: storeys
// below the one in view, decorative details, shadows of people, sound
// effects and music. Read once; the setters change them and act at once.
#pragma once

#include <cstdint>

#include "app/framework/gamebase.h"

class VornGame;

class GameSettings final : public SettingsInterface {
public:
    // All switches 0, then the file.
    explicit GameSettings(VornGame* game);

    // Each key of [Settings] as an integer, 1 when missing.
    void Load();
    void Clear();

    // 0 or 1 set the switch, -1 turns it over; any other value is stored as
    // it is (and counts as on). Each returns the stored value.
    int32_t SetRenderFloors(int32_t on) override;
    int32_t SetDetails(int32_t on) override;
    int32_t SetShadows(int32_t on) override;
    int32_t SetSfx(int32_t on) override;
    int32_t SetMusic(int32_t on) override;

    VornGame* game = nullptr;

    static constexpr const char* kFrontEndMusic = "./data/sound/options.wav";
    static constexpr const char* kGameMusic = "./data/sound/music1.wav";
};
