// A small sound library over SDL2_mixer: effect samples on 32 mixing channels
// and one streamed music channel, with the calls the game's sound manager uses.
// Every call is a cheap no-op returning 0 (or null) until FSOUND_Init succeeds,
// so the game runs silently without an audio device.
#pragma once

#include <cstdint>

struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

// Called at the end of a stream that does not loop; buffer is null, length 0.
using FSOUND_STREAMCALLBACK = signed char (*)(FSOUND_STREAM* stream, void* buffer, int length,
                                              void* userData);

constexpr int FSOUND_FREE = -1;      // any free channel / sample index
constexpr int FSOUND_STEREOPAN = -1; // pan: stereo centre
constexpr unsigned FSOUND_LOOP_NORMAL = 0x02;

// Whether an audio output can be opened: SDL's audio driver starts and lists
// an output (or cannot list them). Without one nothing tries to open it, and
// SaySilent's line is written.
bool SoundOutputAvailable();
// One line on stderr, the first time of a run only: the game runs without sound.
void SaySilent();

// Opens the audio device at `mixRate` Hz with `maxChannels` effect channels.
// Returns 0 (and leaves every call harmless) when there is no device; a
// driver that lists none is not asked to open one (see SoundOutputAvailable).
int FSOUND_Init(int mixRate, int maxChannels, unsigned flags);
// Stops everything, frees what is still loaded, closes the device.
void FSOUND_Close();

// Loads a wave file (the name found case-insensitively). Bit 0x02 of `mode`
// makes the sample loop when played. Null when the file cannot be read.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* name, unsigned mode, int offset);
// Stops the sample wherever it plays and frees it. Null is ignored.
void FSOUND_Sample_Free(FSOUND_SAMPLE* sample);

// Plays the sample on a free channel (`channel` -1) at full volume, centred.
// Returns a channel handle, or -1 when nothing could play.
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
// Handles carry a generation: a handle whose sound has ended and whose channel
// now plays another sound is refused by every call below (0 / nothing done).
int FSOUND_StopSound(int channel);
int FSOUND_IsPlaying(int channel);
// Volume 0..255 of a channel or of the music channel; GetVolume returns the
// value last set (0 for a refused handle).
int FSOUND_SetVolume(int channel, int volume);
int FSOUND_GetVolume(int channel);
// Pan 0 (left) .. 255 (right), -1 = centre. The music channel is always centred.
int FSOUND_SetPan(int channel, int pan);
// Volume 0..255 applied to every effect channel on top of its own; music is
// not touched.
int FSOUND_SetSFXMasterVolume(int volume);

// Opens a music stream (wave file). Bit 0x02 of `mode` makes it repeat by
// itself; a repeating stream never raises its end callback.
FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name, unsigned mode, int length);
// Plays the stream on the music channel (one stream plays at a time; a playing
// one is stopped). Returns the music channel's handle, or -1.
int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream);
int FSOUND_Stream_Stop(FSOUND_STREAM* stream);
// Stops the stream when it plays and frees it. A pending end event of it is dropped.
int FSOUND_Stream_Close(FSOUND_STREAM* stream);
// The callback runs on the thread that calls SoundDeliverEvents, never on the
// mixer's thread.
int FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback,
                                 void* userData);

// Delivers the end of a stream flagged by the mixer's thread: called once per
// frame by the application on its own thread.
void SoundDeliverEvents();

// A clock of the caller's for the music's end (runs that must repeat frame by
// frame): while on, a stream that does not loop ends, through the same
// delivery, once the clock has advanced by its length since it started to
// play, whatever the mixer has played meanwhile (it keeps repeating it).
// A stream of unknown length never ends. Off again, the mixer's end counts.
void SoundUseManualClock(bool on);
void SoundAdvanceClock(double seconds);
