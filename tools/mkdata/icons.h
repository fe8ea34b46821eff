// The catalogue icons: each listed piece, shop and room drawn from its own
// model as the lists show it, and each category by the model of its first
// listed type, with a caption band naming it.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

// One icon: its path under the data folder, the model it shows (under the
// data folder) and its caption.
struct IconSpec {
    std::string path;
    std::string model;
    std::string caption;
};
// Every icon the tables name, in path order.
std::vector<IconSpec> CatalogueIcons();

// The model at `model` in `out`, seen from the front right and above,
// fitted into a `size` square on a clear ground; its textures are taken
// from `out` (the model's own folder first). Needs a running engine.
// Throws DataError when the model cannot be read.
Canvas RenderModelIcon(const OutputSet& out, const std::string& model, int size);

// The icons of CatalogueIcons() into `out`: the models must be there.
void WriteCatalogueIcons(OutputSet& out, const Faces& faces);

} // namespace mkdata
