// Helpers for building models in code: materials, named frames, meshes of
// quads, atomics, and a clump written out through the engine.
#pragma once

#include <string>
#include <vector>

#include "engine/src/frame.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "tools/mkdata/output.h"

namespace mkdata {

constexpr Vector3 kUp{0, 1, 0};

// A material of a colour, textured when `texture` is given.
Material* TexturedMaterial(const char* texture, RGBA colour = {255, 255, 255, 255});
// Names a frame for the game: a string array whose element 0 is the role and
// element 1 (when given) its value.
void NameFrame(Frame* frame, const std::string& role, const std::string& value = "");
Frame* ChildFrame(Frame* parent, Vector3 at);

// A quad-built geometry: vertices in fours, two triangles per quad.
struct QuadMesh {
    std::vector<Vector3> positions, normals;
    std::vector<TexCoords> uvs;
    std::vector<uint16_t> materials; // per quad
    void Quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, Vector3 n, uint16_t material,
              float uvScale = 1);
    // An axis-aligned box from lo to hi, outward faces.
    void Box(Vector3 lo, Vector3 hi, uint16_t material);
    Geometry* Build(const std::vector<Material*>& palette) const;
};

// Writes the clump's chunk and destroys the clump.
Bytes WriteClump(Clump* clump);
// An atomic of `geometry` (whose reference it takes) on `frame`.
Atomic* AddAtomic(Clump* clump, Frame* frame, Geometry* geometry, uint32_t flags);

} // namespace mkdata
