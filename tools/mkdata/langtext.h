// The game's text file: the static texts by id in English, French and
// Spanish, and the section for the names the game registers at run time.
#pragma once

#include "tools/mkdata/output.h"

namespace mkdata {

// The highest static text id the game shows; every id up to it is written.
constexpr int kLastStaticText = 232;
// The ids of the names registered at run time, each with a placeholder line.
constexpr int kFirstDynamicText = 10000;
constexpr int kLastDynamicText = 11999;

// lang.csv.
void WriteLangText(OutputSet& out);

} // namespace mkdata
