// The game's text file: the static texts by id in English, French and
// Spanish, and the section for the names the game registers at run time.
#pragma once

#include "tools/mkdata/output.h"

namespace mkdata {

// The highest static text id the game shows; every id up to it is written.
constexpr int kLastStaticText = 186;

// lang.csv.
void WriteLangText(OutputSet& out);

} // namespace mkdata
