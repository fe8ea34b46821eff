/*
 * Sends the sound code's library calls through a table that can be swapped at run time.
 */
#include "app/services/soundlayer.h"

#include "platform/sound/fsound.h"

namespace {

// Filled by position, so the order must match SoundLayer's members.
const SoundLayer kLibrary = {
    FSOUND_Init,        FSOUND_Close,       FSOUND_Sample_Load,        FSOUND_Sample_Free,
    FSOUND_PlaySound,   FSOUND_StopSound,   FSOUND_IsPlaying,          FSOUND_SetVolume,
    FSOUND_GetVolume,   FSOUND_SetPan,      FSOUND_SetSFXMasterVolume, FSOUND_Stream_OpenFile,
    FSOUND_Stream_Play, FSOUND_Stream_Stop, FSOUND_Stream_Close,       FSOUND_Stream_SetEndCallback,
};

const SoundLayer* s_layer = &kLibrary;

} // namespace

const SoundLayer& Sound() { return *s_layer; }

// Only the pointer is kept: the table must outlive its use.
void SetSoundLayer(const SoundLayer* layer) { s_layer = layer ? layer : &kLibrary; }
