// A game object for the sound manager's tests: switches, state, frame time and
// shopper count set by the test, and the C library's generator.
#pragma once

#include "app/services/sound.h"

struct FakeGame : SoundGame {
    bool sfx = true;
    bool music = true;
    int32_t state = 16;
    float frameTime = 0.0f;
    uint16_t shoppers = 0;
    uint32_t seed = 1;
    int draws = 0;

    bool SoundEffectsOn() const override { return sfx; }
    bool MusicOn() const override { return music; }
    int32_t GameState() const override { return state; }
    float FrameTime() const override { return frameTime; }
    uint16_t ShoppersInMall() const override { return shoppers; }
    int GameRand() override {
        ++draws;
        seed = seed * 214013u + 2531011u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    }
};
