#include "tools/mkdata/worlds.h"

namespace mkdata {

void WriteEngineFiles(OutputSet&) {}

} // namespace mkdata
