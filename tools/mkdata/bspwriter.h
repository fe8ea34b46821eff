// Our world writer: a world chunk laid out as the engine's world reader reads
// it (struct, material list, plane and world sectors, extensions).
#pragma once

#include <string>
#include <vector>

#include "engine/src/plcore/vector.h"
#include "tools/mkdata/output.h"

namespace mkdata {

struct BspVertex {
    Vector3 position;
    Vector3 normal;
    float u, v;
};
struct BspTriangle {
    uint16_t material; // index into the world's material list
    uint16_t vertex[3];
};
struct BspSector {
    std::vector<BspVertex> vertices;
    std::vector<BspTriangle> triangles;
};
// A world of textured materials whose sectors split along x at the given
// values (sectors.size() - 1 splits, ascending).
struct BspWorld {
    std::vector<std::string> textures; // one untinted material per texture
    // Per material, the second texture of a dual-texture effect ("" none).
    std::vector<std::string> dualTextures;
    std::vector<BspSector> sectors;
    std::vector<float> splits;
    bool visibility = false; // visibility sets: every sector sees every other
};

// Needs a started engine (materials are written by the engine).
Bytes WriteBsp(const BspWorld& world);

// The surroundings of the mall site with the given ground texture; with
// roadDual the road carries that second texture as a dual-texture effect.
Bytes WriteSurroundings(const std::string& groundTexture, const std::string& roadDual = "");

} // namespace mkdata
