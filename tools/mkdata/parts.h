// The parts of the data set; each adds its files to the output set.
#pragma once

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

namespace mkdata {

// The faces every picture and font is set in.
struct Faces {
    Typeface regular{false};
    Typeface bold{true};
};

// What setup.bin may list when `out` lacks level worlds.
enum class SetupSet {
    Full,    // three level worlds or more must be written: fewer throws DataError
    Partial, // a part of the data (tests): fewer lists the three standard world paths
};
// setup.bin, listing the level worlds and scenarios already in `out`: write it last.
void WriteSetupFile(OutputSet& out, SetupSet set = SetupSet::Full);
// "models/world/level<n>/background.bsp" for n = 1, 2, ... while present.
std::vector<std::string> LevelWorlds(const OutputSet& out);
// The scenario files the game lists, in name order.
std::vector<std::string> ListedScenarios(const OutputSet& out);
void WriteStartPictures(OutputSet& out, const Faces& faces);
void WriteLauncherPictures(OutputSet& out, const Faces& faces);
void WriteFonts(OutputSet& out, const Faces& faces);
void WriteSounds(OutputSet& out);
void WriteParticles(OutputSet& out);
void WriteMovie(OutputSet& out, const Faces& faces);

// The intro movie's size and length.
struct MovieSpec {
    int width = 160, height = 120, fps = 12, seconds = 2;
};
inline MovieSpec IntroMovie() { return {}; }
constexpr uint32_t kMovieRate = 22050;
// Frame `index` of `count`: the game's name rising over the mall at dusk.
Canvas MovieFrame(const Faces& faces, int index, int count);
// The movie's sound: a rising chime over a soft chord, 16-bit mono samples.
std::vector<int16_t> MovieSoundTrack(int seconds);

// The five game fonts: name, band height and whether the bold face is used.
struct FontSpec {
    const char* name;
    int band;
    bool bold;
};
const std::vector<FontSpec>& GameFonts();
// The character codes every game font holds.
const std::vector<uint32_t>& FontCodes();

// Sound files in the order the game loads them, and the rest.
const std::vector<std::string>& SoundNames();

struct ParticleSpec {
    const char* name;    // file stem, e.g. "sparks"
    const char* texture; // stem of its picture under images/fx/
};
const std::vector<ParticleSpec>& ParticleFiles();

} // namespace mkdata
