// The sound library calls the sound manager makes, as a table: the real library
// by default, a recording stand-in in tests.
#pragma once

struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

using SoundEndCallback = signed char (*)(FSOUND_STREAM* stream, void* buffer, int length,
                                         void* userData);

struct SoundLayer {
    int (*FSOUND_Init)(int mixRate, int maxChannels, unsigned flags);
    void (*FSOUND_Close)();
    FSOUND_SAMPLE* (*FSOUND_Sample_Load)(int index, const char* name, unsigned mode, int offset);
    void (*FSOUND_Sample_Free)(FSOUND_SAMPLE* sample);
    int (*FSOUND_PlaySound)(int channel, FSOUND_SAMPLE* sample);
    int (*FSOUND_StopSound)(int channel);
    int (*FSOUND_IsPlaying)(int channel);
    int (*FSOUND_SetVolume)(int channel, int volume);
    int (*FSOUND_GetVolume)(int channel);
    int (*FSOUND_SetPan)(int channel, int pan);
    int (*FSOUND_SetSFXMasterVolume)(int volume);
    FSOUND_STREAM* (*FSOUND_Stream_OpenFile)(const char* name, unsigned mode, int length);
    int (*FSOUND_Stream_Play)(int channel, FSOUND_STREAM* stream);
    int (*FSOUND_Stream_Stop)(FSOUND_STREAM* stream);
    int (*FSOUND_Stream_Close)(FSOUND_STREAM* stream);
    int (*FSOUND_Stream_SetEndCallback)(FSOUND_STREAM* stream, SoundEndCallback callback,
                                        void* userData);
};

// The table in use.
const SoundLayer& Sound();
// Replaces the table (tests); null restores the real library.
void SetSoundLayer(const SoundLayer* layer);
