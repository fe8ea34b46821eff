// Helpers for building models in code: materials, named frames, meshes of
// quads, atomics, and a clump written out through the engine.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/vector.h"
#include "engine/tool/quat/quat.h"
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
    // An upright tube of `sides` (4 or 8) flat sides from height y0 to y1
    // around (x, z), closed at both ends: its sides face +-x and +-z, and its
    // half widths along x and z go from (rx0, rz0) at y0 to (rx1, rz1) at y1
    // (0 at an end makes a point there, left open).
    void Tube(float x, float z, float y0, float y1, float rx0, float rz0, float rx1, float rz1,
              int sides, uint16_t material);
    // The tube of 8 sides standing in the box from lo to hi: the box with its
    // upright edges cut off.
    void RoundedBox(Vector3 lo, Vector3 hi, uint16_t material);
    // A square bar of half width `half` from a to b (not upright).
    void Beam(Vector3 a, Vector3 b, float half, uint16_t material);
    Geometry* Build(const std::vector<Material*>& palette) const;
};

// A quad mesh with its own palette of materials, built in one space and
// written out shifted to another: a material per colour or texture, each
// made once.
class ShapeKit {
public:
    ShapeKit() = default;
    ~ShapeKit();
    ShapeKit(const ShapeKit&) = delete;
    ShapeKit& operator=(const ShapeKit&) = delete;

    // The palette index of a plain colour, or of a texture worn over a colour.
    uint16_t Colour(RGBA colour);
    uint16_t Textured(const std::string& texture, RGBA colour = {255, 255, 255, 255});
    bool Empty() const { return mesh.positions.empty(); }
    // The material of a palette index.
    Material* PaletteMaterial(uint16_t index) const { return m_palette[index]; }
    size_t PaletteSize() const { return m_palette.size(); }
    // The geometry with every position moved by -origin.
    Geometry* Build(Vector3 origin = {0, 0, 0}) const;

    QuadMesh mesh;
    // Plain colours drawn darker on faces turned from the light above and
    // to the front right, in four steps (shape reads under a flat light).
    bool shaded = false;

private:
    std::vector<std::pair<std::string, RGBA>> m_keys;
    std::vector<Material*> m_palette;
};

// The sphere about the middle of the points' box reaching the farthest.
Sphere SphereAround(const std::vector<Vector3>& points);

// The far clip plane setup.bin gives the game's view camera.
constexpr int kFarClipPlane = 400;
// Levels of detail of the generated models: one level per 100 units of view
// distance, the plainest from 100 units on; the last filled level reaches
// the far clip plane (nothing beyond it is drawn anyway).
constexpr float kDetailLevelsPerUnit = 0.01f;
constexpr int32_t kLastDetailLevel = int32_t(kFarClipPlane * kDetailLevelsPerUnit) - 1;
// People are small and many, so their levels are 20 units apart: their near
// bodies up to 40 units, their plain ones (the skinned with shared vertices)
// from 40 units on, a body of a few boxes from 60 units (a person is then
// about twenty pixels tall) and one of fewer boxes still from 100 units
// (some thirteen pixels tall and less). The engine's last level is chosen
// at every distance beyond its own, so it reaches the far clip plane.
constexpr float kPersonLevelsPerUnit = 0.05f;
constexpr int32_t kPersonLastLevel = LOD_ATOMIC_MAX_LEVELS - 1;
constexpr int32_t kPersonWeldedLevel = 2;
constexpr int32_t kPersonFarLevel = 3;
constexpr int32_t kPersonFarthestLevel = 5;

// Level-of-detail geometries for an atomic: its own geometry is level 0,
// `far` (a reference is taken) fills levels 1 up to `lastLevel`, chosen from
// `levelsPerUnit` levels per unit of view distance. Levels past the last
// draw nothing.
void SetDetailLevels(Atomic* atomic, Geometry* far, int32_t lastLevel, float levelsPerUnit);
// The same with plainer geometries by distance: `farther[i]` is level i + 1,
// the last of them filling the levels on up to `lastLevel`.
void SetDetailLevels(Atomic* atomic, const std::vector<Geometry*>& farther, int32_t lastLevel,
                     float levelsPerUnit);

// Writes the clump's chunk and destroys the clump.
Bytes WriteClump(Clump* clump);
// An atomic of `geometry` (whose reference it takes) on `frame`.
Atomic* AddAtomic(Clump* clump, Frame* frame, Geometry* geometry, uint32_t flags);

// A node's rotation and offset from its parent at a phase (0..1) of a motion.
struct NodeKey {
    Quaternion q{0, 0, 0, 1};
    Vector3 t{};
};
using NodeKeyAt = std::function<NodeKey(int32_t node, float phase)>;
// A standard-keyframe animation chunk of `nodes` nodes: keyframes at
// `steps` + 1 even times over `duration`, phase 0 at the start and 1 at the
// end. Needs a running engine with the keyframe toolkit.
Bytes WriteKeyframeAnimation(int32_t nodes, float duration, int32_t steps, const NodeKeyAt& key);

} // namespace mkdata
