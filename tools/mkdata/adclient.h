// The offline advertising client's folder: its media list and the media it
// serves to the sample advert board.
#pragma once

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

namespace mkdata {

void WriteAdClientData(OutputSet& out, const Typeface& face);

} // namespace mkdata
