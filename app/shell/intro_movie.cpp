/*
 * Plays a movie by decoding one picture ahead of a clock and drawing the picture whose time has
 * come. Play opens the reader, a texture and, if it can, a sound device; each turn of its loop
 * then queues decoded sound, looks for a skip request, works out the frame the clock asks for and
 * draws it or waits. Pictures are dropped when drawing falls behind, and the sound is queued
 * without steering the clock. The helpers hold no state between movies; what happened is left in
 * stats.
 */
#include "app/shell/intro_movie.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/movie_reader.h"
#include "platform/d3d8/d3d8.h"
#include "platform/files/files.h"
#include "platform/sound/fsound.h"
#include "platform/window/window.h"

namespace {

// Wraps SDL's tick count in the signature of IntroVideo::clock; the data argument is not used.
uint64_t SdlClock(void*) { return SDL_GetTicks64(); }

// The field order must match the vertex format set in Draw: a transformed position with rhw, then
// one texture coordinate pair.
struct MovieVertex {
    float x, y, z, rhw;
    float u, v;
};

// The sound device for one movie; closed when it goes out of scope.
class MovieSound {
public:
    ~MovieSound() {
        if (device_) {
            SDL_CloseAudioDevice(device_);
            if (opened_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    // On failure the audio subsystem is released again at once, so the destructor has work only
    // when a device was opened.
    bool Open(int32_t rate, int32_t channels) {
        if (!SoundOutputAvailable() || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<uint8_t>(channels);
        want.samples = 2048;
        // With no allowed changes, SDL converts from the requested format itself, so the movie's
        // samples can be queued as they are.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        opened_ = true;
        if (!device_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            opened_ = false;
            return false;
        }
        // SDL opens an audio device paused; this starts it.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }
    // SDL copies the queued samples, so the caller may clear its vector right after. Returns false
    // for an empty vector or without a device.
    bool Queue(const std::vector<int16_t>& samples) {
        return device_ && !samples.empty() &&
               SDL_QueueAudio(device_, samples.data(),
                              static_cast<uint32_t>(samples.size() * sizeof(int16_t))) == 0;
    }
    void Stop() {
        if (device_) SDL_ClearQueuedAudio(device_);
    }

private:
    SDL_AudioDeviceID device_ = 0;
    bool opened_ = false;
};

// Copies row by row because the texture's pitch may be larger than w * 4; bgra must hold w * h * 4
// bytes.
bool Upload(IDirect3DTexture8* texture, const std::vector<uint8_t>& bgra, int32_t w, int32_t h) {
    D3DLOCKED_RECT lr{};
    if (texture->LockRect(0, &lr, nullptr, 0) != D3D_OK) return false;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                    bgra.data() + size_t(y) * w * 4, size_t(w) * 4);
    texture->UnlockRect(0);
    return true;
}

// Draws the texture over the rectangle 0, 0, width, height, stretched to fill it. The render and
// stage states set here are not restored, so later drawing has to set its own.
void Draw(IDirect3DDevice8* device, IDirect3DTexture8* texture, int32_t width, int32_t height) {
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    device->SetRenderState(D3DRS_FOGENABLE, 0);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    // Direct3D 8 puts pixel centres on whole coordinates, so the quad is moved by half a pixel: a
    // width of 640 runs from -0.5 to 639.5.
    const float l = -0.5f, t = -0.5f, r = float(width) - 0.5f, b = float(height) - 0.5f;
    const MovieVertex quad[4] = {
        {l, t, 0, 1, 0, 0}, {r, t, 0, 1, 1, 0}, {l, b, 0, 1, 0, 1}, {r, b, 0, 1, 1, 1}};
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MovieVertex));
    device->EndScene();
    // Unbinds the texture so that the device does not go on holding it after Play releases it.
    device->SetTexture(0, nullptr);
}

// Takes the pending events; true when a key or a click asks to skip. A quit
// request is put back for the shell and ends the movie too.
// Events come through the window layer, so an event script can skip it too.
bool PumpEvents() {
    PlatformEvent e;
    while (PlatformWindowPollEvent(&e)) {
        // Returns at once, so events behind the key or click stay in the queue for whoever polls
        // next.
        if (e.type == PlatformEventType::KeyDown || e.type == PlatformEventType::MouseDown)
            return true;
        if (e.type == PlatformEventType::Quit) {
            PlatformWindowPostQuit();
            return true;
        }
    }
    return false;
}

} // namespace

// Plays to the end or to a skip before it returns. stats is reset first and so describes the
// latest call, even one that fails early.
int32_t IntroVideo::Play(IDirect3DDevice8* device, const char* path, int32_t width,
                         int32_t height) {
    stats = IntroMovieStats{};
    if (!device || width <= 0 || height <= 0) return 0;
    MovieReader movie;
    if (!movie.Open(path)) {
        SDL_Log("Failed to open video stream");
        return 0;
    }
    // A movie without sound is not shown.
    if (!movie.HasAudio()) {
        SDL_Log("Failed to load sound stream");
        return 0;
    }
    IDirect3DTexture8* texture = nullptr;
    if (device->CreateTexture(uint32_t(movie.Width()), uint32_t(movie.Height()), 1, 0,
                              D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture) != D3D_OK)
        return 0;

    // Without a sound device the pictures play alone.
    MovieSound sound;
    const bool withSound = sound.Open(movie.AudioRate(), movie.AudioChannels());
    uint64_t (*now)(void*) = clock ? clock : SdlClock;
    std::vector<uint8_t> picture;
    std::vector<int16_t> samples;
    int64_t decoded = -1; // the frame number of the picture held
    // One picture is always decoded ahead; decoded is its frame number, and haveNext says that it
    // still waits to be drawn.
    bool haveNext = movie.NextFrame(&picture, &decoded);
    int64_t shown = -1;
    // Time starts after the first decode, so opening the movie and decoding that picture do not
    // count as playing time.
    const uint64_t t0 = now(clockData);
    int32_t result = 1;
    while (haveNext || shown >= 0) {
        samples.clear();
        // The sound is taken from the reader on each turn, with or without a sound device.
        movie.TakeAudio(&samples);
        if (!samples.empty()) {
            if (withSound && sound.Queue(samples)) {
                // The samples of the channels are interleaved: 2048 values in stereo count as
                // 1024.
                stats.audioSamplesQueued += int64_t(samples.size()) / movie.AudioChannels();
                stats.soundPlayed = true;
            }
        }
        if (PumpEvents()) {
            stats.skipped = true;
            break;
        }
        const double seconds = double(now(clockData) - t0) * 0.001;
        // The frame due now: after 0.5 s at 25 frames a second, 12.5 is rounded down to frame 12.
        const auto target = static_cast<int64_t>(std::floor(seconds * movie.FrameRate()));
        // Pictures behind the clock are passed over; the last one due is shown.
        std::vector<uint8_t> next;
        int64_t nextNumber = -1;
        bool due = haveNext && decoded <= target;
        bool more = true;
        // Catches up with the clock: holding frame 3 with target 6, it reads 4, 5 and 6 into
        // picture and stops at 7, which stays in next. Frame 6 is then drawn.
        while (due) {
            if (!movie.NextFrame(&next, &nextNumber)) {
                more = false;
                break;
            }
            if (nextNumber > target) break;
            picture.swap(next);
            decoded = nextNumber;
        }
        // The last picture has had its time once the clock is past it.
        if (due && !more && decoded < target) break;
        if (due) {
            if (!Upload(texture, picture, movie.Width(), movie.Height())) {
                result = 0;
                break;
            }
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
            Draw(device, texture, width, height);
            // Called before Present, while the finished picture is still in the back buffer.
            if (frameDrawn) frameDrawn(frameData, decoded, device);
            device->Present(nullptr, nullptr, nullptr, nullptr);
            ++stats.framesDrawn;
            stats.lastFrame = decoded;
            shown = decoded;
            // The picture that was read ahead waits for its time.
            haveNext = more && nextNumber > decoded;
            // The early picture becomes the one held, and its number is above the target, so the
            // next turns wait for it.
            if (haveNext) {
                picture.swap(next);
                decoded = nextNumber;
            }
        } else if (!haveNext && target > shown) {
            break; // the last picture has had its time
        } else {
            // Nothing is due yet; a short sleep keeps the loop from using a whole processor core.
            SDL_Delay(1);
        }
    }
    samples.clear();
    movie.TakeAudio(&samples);
    // A skip drops the sound still queued, so it does not play on.
    if (stats.skipped) sound.Stop();
    texture->Release();
    // A movie whose first picture cannot be decoded was not shown.
    return stats.framesDrawn > 0 || stats.skipped ? result : 0;
}

std::string IntroMoviePath() { return platform::ResolvePathNoCase("data\\images\\zelvo.avi"); }

int32_t PlayIntroMovie(int32_t play, IDirect3DDevice8* device, int32_t width, int32_t height) {
    if (!play) return 1;
    IntroVideo video;
    video.Play(device, IntroMoviePath().c_str(), width, height);
    return 1;
}
