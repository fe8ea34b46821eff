// The intro movie: pictures uploaded to a texture and drawn over the window
// through the Direct3D 8 layer in step with a millisecond clock, the sound
// queued to an SDL audio device. Events are pumped while it plays; a key or
// a mouse click ends it early.
#pragma once

#include <cstdint>
#include <string>

class IDirect3DDevice8;

struct IntroMovieStats {
    int64_t framesDrawn = 0;
    int64_t lastFrame = -1;
    int64_t audioSamplesQueued = 0; // per channel
    bool soundPlayed = false;
    bool skipped = false;
};

class IntroVideo {
public:
    // Milliseconds since some start; SDL's tick count by default.
    uint64_t (*clock)(void* data) = nullptr;
    void* clockData = nullptr;
    // Called after each drawn picture, before it is presented.
    void (*frameDrawn)(void* data, int64_t frame, IDirect3DDevice8* device) = nullptr;
    void* frameData = nullptr;

    // Plays the movie over 0, 0, width, height; 1 when it ran to its end (or
    // was skipped), 0 when it could not be shown (no file, no picture or no
    // sound stream, a device failure).
    int32_t Play(IDirect3DDevice8* device, const char* path, int32_t width, int32_t height);

    IntroMovieStats stats;
};

// The start-up movie's file, found case-insensitively.
std::string IntroMoviePath();

// The start-up's movie "data\images\zelvo.avi"; returns 1 (a movie that
// cannot be shown is passed over quietly).
int32_t PlayIntroMovie(int32_t play, IDirect3DDevice8* device, int32_t width, int32_t height);
