// The floor and wall textures the shops and the floor tools offer: the two
// one-column tables and their pictures, detailed in textures/ and reduced in
// low/ beside it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

namespace mkdata {

// Texture names in table order; the first is the default.
const std::vector<std::string>& FloorTextureNames();
const std::vector<std::string>& WallTextureNames();

// The pictures of a listed floor or wall texture in FOLDER's textures/ and
// low/ (FOLDER ends in '/'; MEANT as for OutputSet::Add); an engine must be open.
void AddSurfacePictures(OutputSet& out, const std::string& folder, const std::string& name,
                        const std::set<std::string>& meant = {});
// The picture at half size, each pixel the mean of four.
Canvas Halved(const Canvas& big);

// models/shops/floors.csv, walls.csv and their pictures; starts its own engine.
void WriteSurfaceTextures(OutputSet& out);

} // namespace mkdata
