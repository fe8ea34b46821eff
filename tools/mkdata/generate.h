// Builds the whole demo data set in memory.
#pragma once

#include "tools/mkdata/output.h"

namespace mkdata {

// Every file of the data set; throws DataError on a refused path or a failed writer.
void Generate(OutputSet& out);

} // namespace mkdata
