// The fade through black between the splashes, the front end, the game and
// the credits: a black picture over the screen grows opaque, the change of
// state is made at the black point, then the picture fades away again. The
// music and the effects fade with it.
#pragma once

#include <cstdint>

class Picture;
class VornGame;

// Seconds held on black when the fade leaves the loading splash or enters
// the credits.
extern float g_faderHoldTime;

class StateFader {
public:
    static constexpr int32_t kFadingOut = 0;
    static constexpr int32_t kFadingIn = 1;
    static constexpr int32_t kIdle = 2;
    static constexpr int32_t kNoState = 1;
    static constexpr float kHoldSeconds = 1.5f;

    // A 1 x 1 black picture stretched over the game's screen; idle.
    explicit StateFader(VornGame* game);
    ~StateFader();
    StateFader(const StateFader&) = delete;
    StateFader& operator=(const StateFader&) = delete;

    // Starts fading out from one state to another (a running fade restarts);
    // the game's state changes only at the black point.
    void Start(int32_t from, int32_t to);
    // One step per drawn frame, between a camera begin and end update; 1 in
    // the step that reaches black.
    int32_t Step();
    // The change of state at the black point.
    void EnterTargetState();

    bool Idle() const { return phase == kIdle; }

    VornGame* game = nullptr;
    int32_t fromState = kNoState;
    int32_t toState = kNoState;
    int32_t phase = kIdle;
    float alpha = 0.0f;
    Picture* picture = nullptr;

private:
    int32_t FadeOutStep();
    void FadeInStep();
    // Writes the alpha into the picture's pixel and draws it over the screen.
    void DrawPicture();
    // The splash picture replaced by a new one of the file.
    void ReplaceSplash(const char* fileName);
};
