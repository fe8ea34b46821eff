// Files written through the engine: worlds, models, splines, dictionaries.
#pragma once

#include "tools/mkdata/output.h"

namespace mkdata {

void WriteEngineFiles(OutputSet& out);

} // namespace mkdata
