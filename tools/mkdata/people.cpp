#include "tools/mkdata/people.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/hanim/stdkey.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/plcore/binary.h"
#include "engine/tool/anim/anim.h"
#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/peopletables.h"
#include "tools/mkdata/personlooks.h"

namespace mkdata {

namespace {

constexpr float kPi = 3.14159265f;

// One bone: its parent, rest offset from the parent, and the box of its part.
struct Bone {
    int parent;
    Vector3 offset;
    Vector3 lo, hi;
    int colour; // index into the figure's palette
};

// A person: pelvis; torso with head and two arms of two parts; two legs of
// two parts. Stocky on purpose: limbs and head stay a pixel or more wide
// when a person is a dozen pixels tall.
const std::vector<Bone>& Human() {
    static const std::vector<Bone> bones = {
        {-1, {0, 1.0f, 0}, {-0.2f, -0.1f, -0.12f}, {0.2f, 0.12f, 0.12f}, 1},        // 0 pelvis
        {0, {0, 0.1f, 0}, {-0.24f, 0, -0.14f}, {0.24f, 0.56f, 0.14f}, 0},           // 1 torso
        {1, {0, 0.6f, 0}, {-0.15f, 0, -0.14f}, {0.15f, 0.3f, 0.14f}, 2},            // 2 head
        {1, {0.32f, 0.46f, 0}, {-0.08f, -0.3f, -0.08f}, {0.08f, 0.02f, 0.08f}, 0},  // 3 arm L
        {3, {0, -0.3f, 0}, {-0.07f, -0.3f, -0.07f}, {0.07f, 0, 0.07f}, 2},          // 4 forearm L
        {1, {-0.32f, 0.46f, 0}, {-0.08f, -0.3f, -0.08f}, {0.08f, 0.02f, 0.08f}, 0}, // 5 arm R
        {5, {0, -0.3f, 0}, {-0.07f, -0.3f, -0.07f}, {0.07f, 0, 0.07f}, 2},          // 6 forearm R
        {0, {0.11f, -0.08f, 0}, {-0.1f, -0.45f, -0.1f}, {0.1f, 0, 0.1f}, 1},        // 7 thigh L
        {7, {0, -0.45f, 0}, {-0.09f, -0.45f, -0.09f}, {0.09f, 0, 0.12f}, 1},        // 8 shin L
        {0, {-0.11f, -0.08f, 0}, {-0.1f, -0.45f, -0.1f}, {0.1f, 0, 0.1f}, 1},       // 9 thigh R
        {9, {0, -0.45f, 0}, {-0.09f, -0.45f, -0.09f}, {0.09f, 0, 0.12f}, 1},        // 10 shin R
    };
    return bones;
}

// A dog: body with head and four legs.
const std::vector<Bone>& Dog() {
    static const std::vector<Bone> bones = {
        {-1, {0, 0.45f, 0}, {-0.15f, -0.12f, -0.38f}, {0.15f, 0.12f, 0.38f}, 0},     // 0 body
        {0, {0, 0.1f, 0.35f}, {-0.12f, 0, 0}, {0.12f, 0.2f, 0.24f}, 0},              // 1 head
        {0, {0.1f, -0.1f, 0.28f}, {-0.06f, -0.35f, -0.06f}, {0.06f, 0, 0.06f}, 1},   // 2 leg FL
        {0, {-0.1f, -0.1f, 0.28f}, {-0.06f, -0.35f, -0.06f}, {0.06f, 0, 0.06f}, 1},  // 3 leg FR
        {0, {0.1f, -0.1f, -0.28f}, {-0.06f, -0.35f, -0.06f}, {0.06f, 0, 0.06f}, 1},  // 4 leg BL
        {0, {-0.1f, -0.1f, -0.28f}, {-0.06f, -0.35f, -0.06f}, {0.06f, 0, 0.06f}, 1}, // 5 leg BR
    };
    return bones;
}

const std::vector<Bone>& Skeleton(bool fourLegged) { return fourLegged ? Dog() : Human(); }

// Depth-first node flags: push when a later sibling follows, pop at a leaf.
std::vector<int32_t> NodeFlags(const std::vector<Bone>& bones) {
    std::vector<int32_t> flags(bones.size(), 0);
    for (size_t i = 0; i < bones.size(); ++i) {
        bool hasChild = false, laterSibling = false;
        for (size_t j = i + 1; j < bones.size(); ++j) {
            if (bones[j].parent == static_cast<int>(i)) hasChild = true;
            if (bones[j].parent == bones[i].parent && bones[i].parent >= 0) laterSibling = true;
        }
        if (laterSibling) flags[i] |= HANIM_NODE_PUSH;
        if (!hasChild) flags[i] |= HANIM_NODE_POP;
    }
    return flags;
}

Quaternion AxisAngle(Vector3 axis, float degrees) {
    const float h = degrees * kPi / 360.0f, s = std::sin(h);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

// The skeleton grown or shrunk about its root.
std::vector<Bone> Scaled(const std::vector<Bone>& bones, float k) {
    std::vector<Bone> out = bones;
    for (Bone& b : out) {
        b.offset = {b.offset.x * k, b.offset.y * k, b.offset.z * k};
        b.lo = {b.lo.x * k, b.lo.y * k, b.lo.z * k};
        b.hi = {b.hi.x * k, b.hi.y * k, b.hi.z * k};
    }
    return out;
}

// Where each bone sits at rest in the figure's model space.
std::vector<Vector3> RestPositions(const std::vector<Bone>& bones) {
    std::vector<Vector3> at;
    for (const Bone& b : bones) {
        const Vector3 base = b.parent < 0 ? Vector3{0, 0, 0} : at[static_cast<size_t>(b.parent)];
        at.push_back({base.x + b.offset.x, base.y + b.offset.y, base.z + b.offset.z});
    }
    return at;
}

RGBA PartColour(const PersonLook& look, int index) {
    return index == 0 ? look.clothes : index == 1 ? look.trousers : look.skin;
}

// A bone's own part about `at`: its box with the upright edges cut off near
// the camera, the box itself from a distance.
// A person's torso carries a shoulder yoke over the tops of the upper arms
// (their swinging tops stay inside it).
void AddBonePart(ShapeKit& kit, const Bone& b, Vector3 at, RGBA colour, bool near,
                 bool shoulders = false) {
    const Vector3 lo{at.x + b.lo.x, at.y + b.lo.y, at.z + b.lo.z};
    const Vector3 hi{at.x + b.hi.x, at.y + b.hi.y, at.z + b.hi.z};
    const uint16_t m = kit.Colour(colour);
    if (near) kit.mesh.RoundedBox(lo, hi, m);
    else kit.mesh.Box(lo, hi, m);
    if (!shoulders) return;
    kit.mesh.Box({at.x - b.hi.x * 1.71f, at.y + b.hi.y * 0.64f, at.z - b.hi.z * 1.07f},
                 {at.x + b.hi.x * 1.71f, at.y + b.hi.y * 0.96f, at.z + b.hi.z * 1.07f}, m);
}

// How much wider (x, z) and taller (y) a person's bone part is than the
// slim figure the worn shapes were drawn for.
Vector3 Fit(int bone, bool fourLegged) {
    if (fourLegged) return {1.25f, 1.2f, 1.1f};
    switch (bone) {
    case 0:
        return {1.18f, 1.0f, 1.2f};
    case 1:
        return {1.2f, 1.0f, 1.25f};
    case 2:
        return {1.33f, 1.15f, 1.27f};
    case 3:
    case 5:
        return {1.33f, 1.0f, 1.33f};
    case 4:
    case 6:
        return {1.4f, 1.0f, 1.4f};
    default:
        return {1.25f, 1.0f, 1.25f};
    }
}

// A worn or carried shape about its bone's place `at`, grown by `k` and
// fitted to the bone's part.
void AddWorn(ShapeKit& kit, const BodyPart& part, Vector3 at, float k, bool near, bool fourLegged) {
    const Vector3 f = Fit(part.bone, fourLegged);
    const Vector3 a{at.x + part.a.x * k * f.x, at.y + part.a.y * k * f.y,
                    at.z + part.a.z * k * f.z};
    const Vector3 b{at.x + part.b.x * k * f.x, at.y + part.b.y * k * f.y,
                    at.z + part.b.z * k * f.z};
    const uint16_t m = kit.Colour(part.colour);
    switch (part.shape) {
    case BodyPart::kBox:
        kit.mesh.Box(a, b, m);
        break;
    case BodyPart::kRound: {
        const float rx = (b.x - a.x) / 2, rz = (b.z - a.z) / 2;
        kit.mesh.Tube((a.x + b.x) / 2, (a.z + b.z) / 2, a.y, b.y, rx, rz, rx * part.top,
                      rz * part.top, near ? 8 : 4, m);
        break;
    }
    case BodyPart::kBar:
        kit.mesh.Beam(a, b, part.half * k, m);
        break;
    }
}

// The geometry with the vertices of one place, colour and bone weighting
// made one, their normals averaged: a box of 8 vertices instead of 24,
// shaded smoothly. `indices` and `weights` (per vertex) are compacted alike.
Geometry* Welded(Geometry* g, std::vector<uint32_t>& indices, std::vector<float>& weights) {
    const MorphTarget& source = g->morphTargets[0];
    std::vector<int32_t> materialOf(static_cast<size_t>(g->vertexCount), -1);
    for (int32_t i = 0; i < g->triangleCount; ++i)
        for (uint16_t v : g->triangles[i].vertex) materialOf[v] = g->triangles[i].materialIndex;
    using Key = std::array<uint32_t, 9>;
    std::map<Key, int32_t> found;
    std::vector<int32_t> to(static_cast<size_t>(g->vertexCount));
    std::vector<Vector3> positions, normals;
    std::vector<uint32_t> keptIndices;
    std::vector<float> keptWeights;
    for (int32_t v = 0; v < g->vertexCount; ++v) {
        Key key{};
        std::memcpy(&key[0], &source.positions[v], 12);
        key[3] = static_cast<uint32_t>(materialOf[v]);
        key[4] = indices[static_cast<size_t>(v)];
        std::memcpy(&key[5], &weights[static_cast<size_t>(v) * 4], 16);
        auto [at, added] = found.try_emplace(key, static_cast<int32_t>(positions.size()));
        to[static_cast<size_t>(v)] = at->second;
        const Vector3& n = source.normals[v];
        if (added) {
            positions.push_back(source.positions[v]);
            normals.push_back(n);
            keptIndices.push_back(indices[static_cast<size_t>(v)]);
            keptWeights.insert(keptWeights.end(), &weights[static_cast<size_t>(v) * 4],
                               &weights[static_cast<size_t>(v) * 4] + 4);
        } else {
            Vector3& sum = normals[static_cast<size_t>(at->second)];
            sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
    }
    const auto count = static_cast<int32_t>(positions.size());
    Geometry* out = GeometryCreate(count, g->triangleCount, g->format);
    if (!out) throw DataError("geometry cannot be made");
    MorphTarget& target = out->morphTargets[0];
    for (int32_t v = 0; v < count; ++v) {
        const Vector3& n = normals[static_cast<size_t>(v)];
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        target.positions[v] = positions[static_cast<size_t>(v)];
        target.normals[v] = length > 0 ? Vector3{n.x / length, n.y / length, n.z / length} : n;
        for (int32_t set = 0; set < out->texCoordSetCount; ++set) out->texCoords[set][v] = {0, 0};
    }
    target.boundingSphere = source.boundingSphere;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& t = g->triangles[i];
        Triangle& u = out->triangles[i];
        for (int c = 0; c < 3; ++c) u.vertex[c] = static_cast<uint16_t>(to[t.vertex[c]]);
        GeometrySetTriangleMaterial(out, &u, g->materials.materials[t.materialIndex]);
    }
    if (!GeometryUnlock(out)) throw DataError("geometry does not unlock");
    GeometryDestroy(g);
    indices = std::move(keptIndices);
    weights = std::move(keptWeights);
    return out;
}

// The skin of per-vertex bone `indices` (a byte a bone) and `weights` (four
// a vertex) on `g`, each bone's inverse rest matrix taking it back to the
// model's origin.
void SetSkin(Geometry* g, const std::vector<Vector3>& rest, const std::vector<uint32_t>& indices,
             const std::vector<float>& weights) {
    std::vector<Matrix> inverse(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        inverse[i] = Matrix{};
        inverse[i].right = {1, 0, 0};
        inverse[i].up = {0, 1, 0};
        inverse[i].at = {0, 0, 1};
        inverse[i].position = {-rest[i].x, -rest[i].y, -rest[i].z};
    }
    Skin* skin = SkinCreate();
    const auto vertices = static_cast<uint32_t>(indices.size());
    if (!skin || !g) throw DataError("a skin cannot be made");
    skin->maxWeightsPerVertex = 2;
    if (!SkinCreateData(skin, static_cast<uint32_t>(rest.size()), 0, vertices, nullptr,
                        indices.data(), weights.data(), inverse.data())) {
        SkinDestroy(skin);
        throw DataError("a skin's data cannot be made");
    }
    SkinFindUsedBones(skin, indices.data(), weights.data(), skin->usedBones, &skin->usedBoneCount,
                      vertices);
    SkinGeometrySetSkin(g, skin);
}

// How closely a skinned body is made: near the camera, or plain with shared
// vertices (welded) from a distance.
enum class Detail { kNear, kWelded };

// One skinned mesh of every bone's part and worn shape at rest. A part's
// vertices follow its bone; those at the joint with the parent share their
// weight with it; worn shapes follow their bone alone.
Geometry* SkinnedBody(const std::vector<Bone>& bones, const PersonLook& look, Detail detail) {
    const bool near = detail == Detail::kNear;
    const std::vector<Vector3> rest = RestPositions(bones);
    ShapeKit kit;
    std::vector<uint32_t> indices;
    std::vector<float> weights;
    for (size_t i = 0; i < bones.size(); ++i) {
        const Bone& b = bones[i];
        const Vector3 at = rest[i];
        size_t first = kit.mesh.positions.size();
        AddBonePart(kit, b, at, PartColour(look, b.colour), near, i == 1);
        for (size_t v = first; v < kit.mesh.positions.size(); ++v) {
            const bool joint = b.parent >= 0 && std::fabs(kit.mesh.positions[v].y - at.y) < 1e-4f;
            indices.push_back(static_cast<uint32_t>(i) |
                              (joint ? static_cast<uint32_t>(b.parent) << 8 : 0u));
            weights.insert(weights.end(), {joint ? 0.6f : 1.0f, joint ? 0.4f : 0.0f, 0, 0});
        }
        first = kit.mesh.positions.size();
        for (const BodyPart& part : look.parts)
            if (part.bone == static_cast<int>(i)) AddWorn(kit, part, at, look.scale, near, false);
        for (size_t v = first; v < kit.mesh.positions.size(); ++v) {
            indices.push_back(static_cast<uint32_t>(i));
            weights.insert(weights.end(), {1.0f, 0, 0, 0});
        }
    }
    Geometry* g = kit.Build();
    if (detail == Detail::kWelded) g = Welded(g, indices, weights);
    SetSkin(g, rest, indices, weights);
    return g;
}

// The bones of Human() by name.
enum : size_t {
    kPelvis,
    kTorso,
    kHead,
    kArmL,
    kForearmL,
    kArmR,
    kForearmR,
    kThighL,
    kShinL,
    kThighR,
    kShinR,
    kHumanBones
};

// An axis-aligned box at rest in model space.
struct Extent {
    Vector3 lo, hi;
};

Extent Union(const Extent& a, const Extent& b) {
    return {{std::min(a.lo.x, b.lo.x), std::min(a.lo.y, b.lo.y), std::min(a.lo.z, b.lo.z)},
            {std::max(a.hi.x, b.hi.x), std::max(a.hi.y, b.hi.y), std::max(a.hi.z, b.hi.z)}};
}

float Volume(const Extent& e) {
    return std::max(0.0f, e.hi.x - e.lo.x) * std::max(0.0f, e.hi.y - e.lo.y) *
           std::max(0.0f, e.hi.z - e.lo.z);
}

Extent Meet(const Extent& a, const Extent& b) {
    return {{std::max(a.lo.x, b.lo.x), std::max(a.lo.y, b.lo.y), std::max(a.lo.z, b.lo.z)},
            {std::min(a.hi.x, b.hi.x), std::min(a.hi.y, b.hi.y), std::min(a.hi.z, b.hi.z)}};
}

float Axis(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// A bone's own part about its place `at`.
Extent PartExtent(const Bone& b, Vector3 at) {
    return {{at.x + b.lo.x, at.y + b.lo.y, at.z + b.lo.z},
            {at.x + b.hi.x, at.y + b.hi.y, at.z + b.hi.z}};
}

// The box a worn shape fills about its bone's place `at` (as AddWorn makes it).
Extent WornExtent(const BodyPart& part, Vector3 at, float k) {
    const Vector3 f = Fit(part.bone, false);
    const Vector3 a{at.x + part.a.x * k * f.x, at.y + part.a.y * k * f.y,
                    at.z + part.a.z * k * f.z};
    const Vector3 b{at.x + part.b.x * k * f.x, at.y + part.b.y * k * f.y,
                    at.z + part.b.z * k * f.z};
    const float grow = part.shape == BodyPart::kBar ? part.half * k : 0.0f;
    return {{std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow, std::min(a.z, b.z) - grow},
            {std::max(a.x, b.x) + grow, std::max(a.y, b.y) + grow, std::max(a.z, b.z) + grow}};
}

// Worn shapes thinner than this (a third of a pixel where the far body
// starts) only colour the face of the part they lie on.
constexpr float kThin = 0.06f;
// A worn shape reaching this near a face of its part's box may colour it,
// when it covers a share of the face: most of it for a thin shape lying on
// it, nearly half for one around the part (hair over the head).
constexpr float kReach = 0.02f;
constexpr float kThinCovers = 0.5f, kCovers = 0.4f;
// A worn shape this much inside its part grows the part's box; one less
// inside stays a box of its own.
constexpr float kMerges = 0.4f;

// A box's faces: across x, y and z, the high side first.
enum Face { kRight, kLeft, kTop, kBottom, kFront, kBack, kFaces };

// A coloured shape a face of a far box may show.
struct Cover {
    Extent e;
    RGBA colour;
    float covers; // the share of a face it colours
};

// The colour a face of `box` shows: that of the outermost covers of one
// colour reaching the face and taking their share of it together (the
// later of two alike), else `base`.
RGBA FaceColour(const Extent& box, Face face, RGBA base, const std::vector<Cover>& covers) {
    const int axis = face / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
    const bool high = face % 2 == 0;
    const float plane = high ? Axis(box.hi, axis) : Axis(box.lo, axis);
    auto reach = [&](const Cover& c) {
        return high ? Axis(c.e.hi, axis) - plane : plane - Axis(c.e.lo, axis);
    };
    auto same = [](RGBA a, RGBA b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    };
    RGBA colour = base;
    float best = -1e9f;
    for (const Cover& c : covers) {
        if (reach(c) < -kReach) continue;
        // The face's share under the covers of this colour, sampled on a grid.
        constexpr int kSamples = 16;
        float out = -1e9f, needs = 1;
        int covered = 0;
        for (int i = 0; i < kSamples * kSamples; ++i) {
            const float su = Axis(box.lo, u) + (Axis(box.hi, u) - Axis(box.lo, u)) *
                                                   (float(i % kSamples) + 0.5f) / kSamples;
            const float sv = Axis(box.lo, v) + (Axis(box.hi, v) - Axis(box.lo, v)) *
                                                   (float(i / kSamples) + 0.5f) / kSamples;
            for (const Cover& d : covers) {
                if (!same(c.colour, d.colour) || reach(d) < -kReach) continue;
                out = std::max(out, reach(d));
                needs = std::min(needs, d.covers);
                if (su >= Axis(d.e.lo, u) && su <= Axis(d.e.hi, u) && sv >= Axis(d.e.lo, v) &&
                    sv <= Axis(d.e.hi, v)) {
                    ++covered;
                    break;
                }
            }
        }
        if (float(covered) < needs * kSamples * kSamples || out < best - 1e-4f) continue;
        colour = c.colour;
        best = out;
    }
    return colour;
}

// A ring of a far body's column: a rectangle across x and z at a height, its
// corners going round from (x0, z0) to (x1, z0), (x1, z1) and (x0, z1), on
// a bone's weighting.
struct Ring {
    float y, x0, x1, z0, z1;
    uint32_t bones; // as the skin packs them: first, second << 8
    float weight;   // of the first; the rest (if any) to the second
};

Ring RingOf(const Extent& e, float y, uint32_t bones, float weight = 1) {
    return {y, e.lo.x, e.hi.x, e.lo.z, e.hi.z, bones, weight};
}

// No face.
constexpr int kNone = -1;

// The far body: columns of rings on shared corners, each face of a colour of
// the palette or left out; the palette is that of the nearer bodies, so the
// game's colour keys reach every level.
class FarBody {
public:
    // Rings from the bottom up; each span between two rings has four sides
    // (right, left, front, back); the ends close the column.
    void Column(const std::vector<Ring>& rings, const std::vector<std::array<int, 4>>& sides,
                int top, int bottom) {
        const auto base = static_cast<uint16_t>(m_positions.size());
        for (size_t r = 0; r < rings.size(); ++r) {
            const Ring& ring = rings[r];
            const float up = r == 0 ? -1.0f : r + 1 == rings.size() ? 1.0f : 0.0f;
            const float xs[4] = {ring.x0, ring.x1, ring.x1, ring.x0};
            const float zs[4] = {ring.z0, ring.z0, ring.z1, ring.z1};
            for (int c = 0; c < 4; ++c) {
                m_positions.push_back({xs[c], ring.y, zs[c]});
                // As the welded body's corners: the faces' directions summed.
                const Vector3 n{c == 1 || c == 2 ? 1.0f : -1.0f, up, c >= 2 ? 1.0f : -1.0f};
                const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                m_normals.push_back({n.x / length, n.y / length, n.z / length});
                m_indices.push_back(ring.bones);
                m_weights.insert(m_weights.end(), {ring.weight, 1 - ring.weight, 0, 0});
            }
        }
        auto at = [base](size_t ring, int corner) {
            return static_cast<uint16_t>(base + 4 * ring + static_cast<size_t>(corner));
        };
        for (size_t s = 0; s + 1 < rings.size(); ++s) {
            // Right, left, front, back: lower corners then upper, outward.
            constexpr int kCorners[4][2] = {{2, 1}, {0, 3}, {3, 2}, {1, 0}};
            for (int f = 0; f < 4; ++f) {
                const int a = kCorners[f][0], b = kCorners[f][1];
                Quad(at(s, a), at(s, b), at(s + 1, b), at(s + 1, a),
                     sides[s][static_cast<size_t>(f)]);
            }
        }
        const size_t last = rings.size() - 1;
        Quad(at(last, 3), at(last, 2), at(last, 1), at(last, 0), top);
        Quad(at(0, 0), at(0, 1), at(0, 2), at(0, 3), bottom);
    }

    Geometry* Build(const ShapeKit& palette, const std::vector<Vector3>& rest) {
        const auto vertices = static_cast<int32_t>(m_positions.size());
        const auto triangles = static_cast<int32_t>(m_triangles.size());
        Geometry* g = GeometryCreate(vertices, triangles,
                                     GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET |
                                         GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
                                         GEOMETRY_MODULATE_MATERIAL_COLOR);
        if (!g) throw DataError("geometry cannot be made");
        for (size_t m = 0; m < palette.PaletteSize(); ++m)
            if (MaterialListAppendMaterial(&g->materials,
                                           palette.PaletteMaterial(static_cast<uint16_t>(m))) < 0)
                throw DataError("a material cannot be listed");
        MorphTarget& target = g->morphTargets[0];
        for (int32_t v = 0; v < vertices; ++v) {
            target.positions[v] = m_positions[static_cast<size_t>(v)];
            target.normals[v] = m_normals[static_cast<size_t>(v)];
            g->texCoords[0][v] = {0, 0};
        }
        target.boundingSphere = SphereAround(m_positions);
        for (int32_t t = 0; t < triangles; ++t) {
            const auto& [corners, colour] = m_triangles[static_cast<size_t>(t)];
            g->triangles[t] = Triangle{{corners[0], corners[1], corners[2]}, 0};
            GeometrySetTriangleMaterial(g, &g->triangles[t],
                                        palette.PaletteMaterial(static_cast<uint16_t>(colour)));
        }
        if (!GeometryUnlock(g)) throw DataError("geometry does not unlock");
        SetSkin(g, rest, m_indices, m_weights);
        return g;
    }

private:
    void Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int colour) {
        if (colour == kNone) return;
        m_triangles.push_back({{a, b, c}, colour});
        m_triangles.push_back({{a, c, d}, colour});
    }

    std::vector<Vector3> m_positions, m_normals;
    std::vector<uint32_t> m_indices;
    std::vector<float> m_weights;
    std::vector<std::pair<std::array<uint16_t, 3>, int>> m_triangles;
};

uint32_t BonePair(size_t first, size_t second) {
    return static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 8;
}

// What a person's far bodies are made of: the nearer bodies' palette (in
// the order they take it), each bone's part grown by the worn shapes mostly
// inside it and coloured on its faces by them and by the thin ones, the
// shoulder yoke (the bone's own, grown by a worn one reaching the shoulder
// joints), and the worn shapes standing out of their parts.
struct FarParts {
    FarParts(const std::vector<Bone>& bones, const PersonLook& look);
    FarParts(const FarParts&) = delete;
    FarParts& operator=(const FarParts&) = delete;

    RGBA Own(size_t bone) const { return PartColour(look, bones[bone].colour); }
    // The palette index of the colour a face of `box` shows: `base` unless
    // shapes worn on the bones `worn` colour it.
    int Colour(RGBA base, const Extent& box, Face face, std::initializer_list<size_t> worn) {
        std::vector<Cover> all;
        for (size_t b : worn) all.insert(all.end(), covers[b].begin(), covers[b].end());
        return static_cast<int>(palette.Colour(FaceColour(box, face, base, all)));
    }
    // The colours of a box's right, left, front and back.
    std::array<int, 4> Sides(RGBA base, const Extent& box, std::initializer_list<size_t> worn) {
        return {Colour(base, box, kRight, worn), Colour(base, box, kLeft, worn),
                Colour(base, box, kFront, worn), Colour(base, box, kBack, worn)};
    }
    // The worn shapes standing out of their parts, each a box of its own on
    // its bone: out of its part's grown box by the least cut (a hat's crown
    // sits on the hair, a backpack on the back), so no two faces lie
    // together and the one on the part is never seen; no underside but
    // under what the limbs swing, and that only when `swung`.
    void AddApart(FarBody& body, bool swung) const;
    // The head one box.
    void AddHead(FarBody& body);
    // Each leg one box from its half of the pelvis to the sole, on the
    // pelvis at the top and the shin (with what it wears: the shoes) at the
    // sole.
    void AddLegs(FarBody& body);

    const std::vector<Bone>& bones;
    const PersonLook& look;
    std::vector<Vector3> rest;
    ShapeKit palette;
    std::vector<Extent> bare, grown;
    std::vector<std::vector<Cover>> covers;
    Extent yoke;
    RGBA yokeColour;
    struct Apart {
        Extent e;
        size_t bone;
        int colour;
    };
    std::vector<Apart> apart;
};

FarParts::FarParts(const std::vector<Bone>& bones, const PersonLook& look)
    : bones(bones), look(look), rest(RestPositions(bones)), bare(bones.size()), grown(bones.size()),
      covers(bones.size()) {
    if (bones.size() != kHumanBones) throw DataError("a far body needs a person's skeleton");
    for (size_t i = 0; i < bones.size(); ++i) {
        palette.Colour(PartColour(look, bones[i].colour));
        for (const BodyPart& part : look.parts)
            if (part.bone == static_cast<int>(i)) palette.Colour(part.colour);
    }
    for (size_t i = 0; i < bones.size(); ++i) bare[i] = grown[i] = PartExtent(bones[i], rest[i]);
    const Extent& torso = bare[kTorso];
    yoke = {{torso.lo.x - bones[kTorso].hi.x * 0.71f, torso.lo.y + bones[kTorso].hi.y * 0.64f,
             torso.lo.z - bones[kTorso].hi.z * 0.07f},
            {torso.hi.x + bones[kTorso].hi.x * 0.71f, torso.lo.y + bones[kTorso].hi.y * 0.96f,
             torso.hi.z + bones[kTorso].hi.z * 0.07f}};
    yokeColour = PartColour(look, bones[kTorso].colour);
    for (const BodyPart& part : look.parts) {
        const auto bone = static_cast<size_t>(part.bone);
        const Extent e = WornExtent(part, rest[bone], look.scale);
        const float thinnest = std::min({e.hi.x - e.lo.x, e.hi.y - e.lo.y, e.hi.z - e.lo.z});
        if (bone == kTorso && e.hi.x >= rest[kArmL].x && e.lo.x <= rest[kArmR].x) {
            yoke = Union(yoke, e);
            yokeColour = part.colour;
        } else if (thinnest < kThin) {
            covers[bone].push_back({e, part.colour, kThinCovers});
        } else if (Volume(Meet(e, bare[bone])) >= kMerges * Volume(e)) {
            grown[bone] = Union(grown[bone], e);
            covers[bone].push_back({e, part.colour, kCovers});
        } else {
            apart.push_back({e, bone, palette.Colour(part.colour)});
        }
    }
}

void FarParts::AddApart(FarBody& body, bool swung) const {
    for (Apart a : apart) {
        std::array<int, kFaces> faces;
        faces.fill(a.colour);
        if (a.bone < kArmL || !swung) faces[kBottom] = kNone;
        const Extent& part = grown[a.bone];
        float least = 1e9f;
        int axis = -1;
        bool above = false;
        for (int k = 0; k < 3; ++k) {
            const float over[2] = {Axis(part.hi, k) - Axis(a.e.lo, k),
                                   Axis(a.e.hi, k) - Axis(part.lo, k)};
            for (int side = 0; side < 2; ++side)
                if (over[side] > 0 && over[side] < least) {
                    least = over[side];
                    axis = k;
                    above = side == 0;
                }
        }
        if (axis >= 0 && Volume(Meet(a.e, part)) > 0 &&
            least < 0.5f * (Axis(a.e.hi, axis) - Axis(a.e.lo, axis))) {
            float* lo[3] = {&a.e.lo.x, &a.e.lo.y, &a.e.lo.z};
            float* hi[3] = {&a.e.hi.x, &a.e.hi.y, &a.e.hi.z};
            if (above) *lo[axis] = Axis(part.hi, axis);
            else *hi[axis] = Axis(part.lo, axis);
            faces[static_cast<size_t>(2 * axis + (above ? 1 : 0))] = kNone;
        }
        body.Column({RingOf(a.e, a.e.lo.y, BonePair(a.bone, 0)),
                     RingOf(a.e, a.e.hi.y, BonePair(a.bone, 0))},
                    {{faces[kRight], faces[kLeft], faces[kFront], faces[kBack]}}, faces[kTop],
                    faces[kBottom]);
    }
}

void FarParts::AddHead(FarBody& body) {
    const Extent& head = grown[kHead];
    body.Column({RingOf(head, head.lo.y, BonePair(kHead, kTorso), 0.6f),
                 RingOf(head, head.hi.y, BonePair(kHead, 0))},
                {Sides(Own(kHead), head, {kHead})}, Colour(Own(kHead), head, kTop, {kHead}), kNone);
}

void FarParts::AddLegs(FarBody& body) {
    for (const auto& [thigh, shin] : {std::pair{kThighL, kShinL}, std::pair{kThighR, kShinR}}) {
        Extent hip = grown[kPelvis];
        if (rest[thigh].x > rest[kPelvis].x) hip.lo.x = rest[kPelvis].x;
        else hip.hi.x = rest[kPelvis].x;
        const Extent& foot = grown[shin];
        const Extent leg = Union(hip, foot);
        body.Column({RingOf(foot, foot.lo.y, BonePair(shin, 0)),
                     RingOf(hip, hip.hi.y, BonePair(kPelvis, 0))},
                    {Sides(Own(thigh), leg, {kPelvis, thigh, shin})}, kNone, kNone);
    }
}

// The torso's waist: the chest up to the yoke's foot.
Extent Waist(const FarParts& p) {
    Extent waist = p.grown[kTorso];
    waist.hi.y = p.yoke.lo.y;
    return waist;
}

// A person's body for a few pixels: the torso one column widening to the
// shoulder yoke, the head one box, each arm a sleeve (its top inside the
// yoke) and a forearm sharing the elbow's ring, each leg one box from its
// half of the pelvis to the sole. Worn shapes mostly inside their part grow
// it and may colour its faces, thin ones only colour them, those standing
// out stay boxes of their own (a hat's crown, bags). Faces that the camera
// above never sees are left out: the undersides of all but the arms and what
// they carry, the legs' tops inside the torso, and what lies on another box.
Geometry* FarSkinnedBody(const std::vector<Bone>& bones, const PersonLook& look) {
    FarParts p(bones, look);
    const std::vector<Vector3>& rest = p.rest;
    const std::vector<Extent>& grown = p.grown;
    FarBody body;
    p.AddApart(body, true);
    // The torso from the waist (weighted as the nearer bodies' joint) out to
    // the yoke's foot, then the yoke up to the neck.
    const Extent& shoulders = p.yoke;
    const Extent waist = Waist(p);
    body.Column(
        {RingOf(waist, waist.lo.y, BonePair(kTorso, kPelvis), 0.6f),
         RingOf(shoulders, shoulders.lo.y, BonePair(kTorso, 0)),
         RingOf(shoulders, shoulders.hi.y, BonePair(kTorso, 0))},
        {p.Sides(p.Own(kTorso), waist, {kTorso}), p.Sides(p.yokeColour, shoulders, {kTorso})},
        p.Colour(p.yokeColour, shoulders, kTop, {kTorso}), kNone);
    p.AddHead(body);
    // The arms: the sleeve's top (inside the yoke) on the arm, the elbow's
    // ring shared as the forearm's joint, the wrist's on the forearm.
    for (const auto& [arm, forearm] : {std::pair{kArmL, kForearmL}, std::pair{kArmR, kForearmR}}) {
        const Extent& sleeve = grown[arm];
        const Extent& lower = grown[forearm];
        const bool hidden = Volume(Meet(shoulders, sleeve)) > 0 && sleeve.hi.y < shoulders.hi.y;
        body.Column({RingOf(lower, lower.lo.y, BonePair(forearm, 0)),
                     RingOf(sleeve, rest[forearm].y, BonePair(forearm, arm), 0.6f),
                     RingOf(sleeve, sleeve.hi.y, BonePair(arm, 0))},
                    {p.Sides(p.Own(forearm), lower, {forearm}), p.Sides(p.Own(arm), sleeve, {arm})},
                    hidden ? kNone : p.Colour(p.Own(arm), sleeve, kTop, {arm}),
                    p.Colour(p.Own(forearm), lower, kBottom, {forearm}));
    }
    p.AddLegs(body);
    return body.Build(p.palette, rest);
}

// A person's body from a dozen pixels tall down, of fewer boxes than the far
// body: the torso, its yoke and the arms hanging beside it one box from the
// wrists up to the shoulders, its sides of the sleeves' colour, its front and
// back of the waist's and its top of the yoke's (the arms no longer swing,
// the hands' skin is gone); the head and each leg one box as on the far body,
// so the stride still shows. Worn shapes standing out stay boxes of their
// own. No underside is drawn.
Geometry* FarthestSkinnedBody(const std::vector<Bone>& bones, const PersonLook& look) {
    FarParts p(bones, look);
    const std::vector<Extent>& grown = p.grown;
    FarBody body;
    p.AddApart(body, false);
    Extent upper = Union(grown[kTorso], p.yoke);
    for (size_t arm : {kArmL, kForearmL, kArmR, kForearmR}) upper = Union(upper, grown[arm]);
    const Extent waist = Waist(p);
    // The arm on the high x side first, as the sides go.
    const bool leftHigh = p.rest[kArmL].x > p.rest[kArmR].x;
    const size_t high = leftHigh ? kArmL : kArmR, low = leftHigh ? kArmR : kArmL;
    body.Column({RingOf(upper, upper.lo.y, BonePair(kTorso, kPelvis), 0.6f),
                 RingOf(upper, upper.hi.y, BonePair(kTorso, 0))},
                {{p.Colour(p.Own(high), grown[high], kRight, {high}),
                  p.Colour(p.Own(low), grown[low], kLeft, {low}),
                  p.Colour(p.Own(kTorso), waist, kFront, {kTorso}),
                  p.Colour(p.Own(kTorso), waist, kBack, {kTorso})}},
                p.Colour(p.yokeColour, p.yoke, kTop, {kTorso}), kNone);
    p.AddHead(body);
    p.AddLegs(body);
    return body.Build(p.palette, p.rest);
}

Bytes Figure(const std::vector<Bone>& bones, bool fourLegged, const PersonLook& look, bool bags,
             bool skinned = false) {
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    std::vector<Frame*> frames;
    for (size_t i = 0; i < bones.size(); ++i) {
        const Bone& b = bones[i];
        Frame* f =
            ChildFrame(b.parent < 0 ? root : frames[static_cast<size_t>(b.parent)], b.offset);
        HAnimFrameSetNodeId(f, static_cast<int32_t>(i + 1));
        frames.push_back(f);
        if (skinned) continue;
        // The bone's part and what it wears, near and far alike in colours.
        ShapeKit near, far;
        for (ShapeKit* kit : {&near, &far}) {
            AddBonePart(*kit, b, {0, 0, 0}, PartColour(look, b.colour), kit == &near,
                        !fourLegged && i == 1);
            for (const BodyPart& part : look.parts)
                if (part.bone == static_cast<int>(i))
                    AddWorn(*kit, part, {0, 0, 0}, look.scale, kit == &near, fourLegged);
        }
        // The body is tested by the pick, so a right click finds the person.
        Atomic* a = AddAtomic(clump, f, near.Build(), ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
        // The near part up to kPersonWeldedLevel, the plain one from there.
        Geometry* plain = far.Build();
        std::vector<Geometry*> farther(size_t(kPersonWeldedLevel - 1), AtomicGetGeometry(a));
        farther.push_back(plain);
        SetDetailLevels(a, farther, kPersonLastLevel, kPersonLevelsPerUnit);
        GeometryDestroy(plain);
    }
    if (skinned) {
        Atomic* a = AddAtomic(clump, root, SkinnedBody(bones, look, Detail::kNear),
                              ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
        // Near up to kPersonWeldedLevel, welded from there, the few boxes
        // from kPersonFarLevel on and the fewest from kPersonFarthestLevel on.
        static_assert(kPersonWeldedLevel >= 1 && kPersonFarLevel > kPersonWeldedLevel &&
                      kPersonFarthestLevel > kPersonFarLevel &&
                      kPersonLastLevel >= kPersonFarthestLevel);
        Geometry* welded = SkinnedBody(bones, look, Detail::kWelded);
        Geometry* far = FarSkinnedBody(bones, look);
        Geometry* farthest = FarthestSkinnedBody(bones, look);
        std::vector<Geometry*> farther(size_t(kPersonWeldedLevel - 1), AtomicGetGeometry(a));
        farther.insert(farther.end(), size_t(kPersonFarLevel - kPersonWeldedLevel), welded);
        farther.insert(farther.end(), size_t(kPersonFarthestLevel - kPersonFarLevel), far);
        farther.push_back(farthest);
        SetDetailLevels(a, farther, kPersonLastLevel, kPersonLevelsPerUnit);
        GeometryDestroy(welded);
        GeometryDestroy(far);
        GeometryDestroy(farthest);
    }
    // The skeleton's hierarchy on its first bone.
    const std::vector<int32_t> flags = NodeFlags(bones);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < bones.size(); ++i) ids.push_back(static_cast<int32_t>(i + 1));
    HAnimHierarchy* h =
        HAnimHierarchyCreate(static_cast<int32_t>(bones.size()), flags.data(), ids.data(),
                             HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD, KEYFRAME_STD_RECORD_SIZE);
    if (!h) throw DataError("a skeleton cannot be made");
    HAnimFrameSetHierarchy(frames[0], h);
    // The shadow: a dark translucent quad on the ground.
    Frame* shadow = ChildFrame(root, {0, 0.02f, 0});
    NameFrame(shadow, "shadow");
    Material* dark = TexturedMaterial(nullptr, {0, 0, 0, 90});
    QuadMesh quad;
    const float r = (fourLegged ? 0.45f : 0.35f) * look.scale;
    quad.Quad({-r, 0, r}, {r, 0, r}, {r, 0, -r}, {-r, 0, -r}, kUp, 0);
    AddAtomic(clump, shadow, quad.Build({dark}), ATOMIC_RENDER);
    MaterialDestroy(dark);
    if (bags) {
        // Shopping bags in the hands, hidden by the game until bought.
        const RGBA keys[2] = {{255, 0, 0, 255}, {255, 255, 0, 255}};
        const char* names[2] = {"bagr", "bagl"};
        const size_t hands[2] = {6, 4};
        const float k = look.scale;
        for (int n = 0; n < 2; ++n) {
            Frame* f = ChildFrame(frames[hands[n]], {0, -0.32f * k, 0});
            NameFrame(f, names[n]);
            Material* m = TexturedMaterial(nullptr, keys[n]);
            QuadMesh bag;
            bag.Box({-0.04f * k, -0.25f * k, -0.12f * k}, {0.04f * k, 0, 0.12f * k}, 0);
            AddAtomic(clump, f, bag.Build({m}), ATOMIC_RENDER);
            MaterialDestroy(m);
        }
    }
    return WriteClump(clump);
}

// Rotation of each bone at a phase of the motion (0..1).
using Pose = std::function<Quaternion(size_t bone, float phase)>;

// An animation of the skeleton: keyframes at `steps` + 1 even times over
// `duration`, the first and last alike so that it loops.
Bytes WriteAnimation(const std::vector<Bone>& bones, float duration, int steps, const Pose& pose) {
    return WriteKeyframeAnimation(
        static_cast<int32_t>(bones.size()), duration, steps, [&](int32_t n, float phase) {
            const auto bone = static_cast<size_t>(n);
            return NodeKey{pose(bone, phase >= 1.0f ? 0.0f : phase), bones[bone].offset};
        });
}

constexpr Vector3 kSide{1, 0, 0};

// Human motions by name; amplitudes in degrees.
Quaternion HumanPose(const std::string& motion, size_t bone, float phase) {
    const float swing = std::sin(2 * kPi * phase);
    float legs = 0, arms = 0, knees = 0, elbows = 0, lean = 0;
    if (motion == "walk" || motion == "bagwalk") {
        // A brisk stride that still reads on a figure a dozen pixels tall.
        legs = 34;
        arms = motion == "walk" ? 32 : 6;
        knees = 30;
        elbows = 10;
    } else if (motion == "idle" || motion == "pause" || motion == "bagidle") {
        arms = 3;
        lean = 2;
    } else if (motion == "browse" || motion == "bagbrowse" || motion == "work" || motion == "use") {
        arms = 0;
        elbows = 25;
        lean = 8;
    }
    switch (bone) {
    case 1:
        return AxisAngle(kSide, lean * (0.6f + 0.4f * swing));
    case 3:
        return AxisAngle(kSide, motion == "use" ? -70 + 15 * swing : arms * swing);
    case 5:
        return AxisAngle(kSide, motion == "use" ? -70 - 15 * swing : -arms * swing);
    case 4:
    case 6:
        return AxisAngle(kSide, -elbows * (1.2f + 0.8f * (bone == 4 ? swing : -swing)) - 5);
    case 7:
        return AxisAngle(kSide, motion == "sit" ? -90 : -legs * swing);
    case 9:
        return AxisAngle(kSide, motion == "sit" ? -90 : legs * swing);
    case 8:
        return AxisAngle(kSide, motion == "sit" ? 90 : knees * std::max(0.0f, swing));
    case 10:
        return AxisAngle(kSide, motion == "sit" ? 90 : knees * std::max(0.0f, -swing));
    default:
        return {0, 0, 0, 1};
    }
}

Quaternion DogPose(const std::string& motion, size_t bone, float phase) {
    const float swing = std::sin(2 * kPi * phase);
    const float legs = motion == "walk" ? 30.0f : motion == "work" ? 10.0f : 0.0f;
    switch (bone) {
    case 1:
        return AxisAngle(kSide, motion == "pause" ? 10 * swing : motion == "work" ? 25 : 0);
    case 2:
    case 5:
        return AxisAngle(kSide, legs * swing);
    case 3:
    case 4:
        return AxisAngle(kSide, -legs * swing);
    default:
        return {0, 0, 0, 1};
    }
}

// The selection highlight: a flat ring around a person's feet, drawn blended.
Bytes HighlightRing() {
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    Material* glow = TexturedMaterial(nullptr, {120, 255, 120, 160});
    QuadMesh ring;
    constexpr int kSegments = 24;
    const float inner = 0.45f, outer = 0.6f, y = 0.03f;
    for (int i = 0; i < kSegments; ++i) {
        const float a0 = 2 * kPi * float(i) / kSegments, a1 = 2 * kPi * float(i + 1) / kSegments;
        const Vector3 p0{inner * std::cos(a0), y, inner * std::sin(a0)};
        const Vector3 p1{outer * std::cos(a0), y, outer * std::sin(a0)};
        const Vector3 p2{outer * std::cos(a1), y, outer * std::sin(a1)};
        const Vector3 p3{inner * std::cos(a1), y, inner * std::sin(a1)};
        ring.Quad(p0, p3, p2, p1, kUp, 0);
    }
    AddAtomic(clump, root, ring.Build({glow}), ATOMIC_RENDER);
    MaterialDestroy(glow);
    return WriteClump(clump);
}

} // namespace

const std::vector<PersonModel>& PersonModels() {
    static const std::vector<PersonModel> models = [] {
        std::vector<PersonModel> m = {
            // Most visitors are skinned meshes.
            {"models/people/shopper1.dff", {"shopper"}, false, true},
            {"models/people/shopper2.dff", {"shopper"}, false, true},
            {"models/people/shopper3.dff", {"shopper"}, false, true},
            // The young, smaller, in a folder of their own with animations
            // made for their skeleton.
            {"models/people/young/shopper1.dff", {"shopper"}, false, true},
            {"models/people/young/shopper2.dff", {"shopper"}, false, true},
            {"models/people/young/shopper3.dff", {"shopper"}, false, true},
            {"models/people/young/shopper_girl1.dff", {"shopper"}, false, true},
            {"models/people/young/shopper_girl2.dff", {"shopper"}, false, true},
            {"models/people/young/shopper_girl3.dff", {"shopper"}, false, true},
            // The women of the adults', the well-off and the oldest groups.
            {"models/people/shopper_lady1.dff", {"shopper"}, false, true},
            {"models/people/shopper_lady2.dff", {"shopper"}, false, true},
            {"models/people/shopper_lady3.dff", {"shopper"}, false, true},
            {"models/people/shopper_smartlady1.dff", {"shopper"}, false, true},
            {"models/people/shopper_smartlady2.dff", {"shopper"}, false, true},
            {"models/people/shopper_smartlady3.dff", {"shopper"}, false, true},
            {"models/people/shopper_oldlady1.dff", {"shopper", "old"}, false, true},
            {"models/people/shopper_oldlady2.dff", {"shopper", "old"}, false, true},
            // The well-off in suits.
            {"models/people/shopper_smart1.dff", {"shopper"}, false, true},
            {"models/people/shopper_smart2.dff", {"shopper"}, false, true},
            {"models/people/shopper_smart3.dff", {"shopper"}, false, true},
            // The oldest visitors: grey hair from the game's colour key.
            {"models/people/shopper_old1.dff", {"shopper", "old"}, false, true},
            {"models/people/shopper_old2.dff", {"shopper", "old"}, false, true},
            {"models/people/shopper_old3.dff", {"shopper", "old"}, false, true},
            // Celebrities, criminals and staff: rigid parts on the bones.
            {"models/people/celeb1.dff", {"celeb"}, false},
            {"models/people/celeb2.dff", {"celeb"}, false},
            {"models/people/criminal/thief.dff", {"criminal"}, false},
            {"models/people/criminal/pests/dog.dff", {"criminal", "dog"}, true},
        };
        // A model of its own for every staff type: the game counts hired
        // members by model file.
        for (const StaffKind& kind : StaffKinds()) {
            for (const StaffType& t : kind.types) {
                m.push_back({kind.folder + "/" + t.stem + ".dff", {"staff"}, false});
            }
        }
        // Costumes: fixed folders, each with its own walk, pause and work.
        for (const char* costume : {"hotdog", "pumpkin", "turkey", "dogsuit", "bunny", "santa"}) {
            const std::string c = costume;
            std::vector<std::string> meant = {"staff"};
            if (c.find("dog") != std::string::npos) meant.push_back("dog");
            m.push_back({"models/people/staff/person/" + c + "/" + c + ".dff", meant, false});
        }
        return m;
    }();
    return models;
}

ShopperModelSpec ShopperModel(int type) {
    // The young, adults, the well-off, the oldest, men and boys on the even
    // types, women and girls on the odd (as the groups' names in the text
    // table); three variants a type, the oldest women two.
    static const char* const models[8] = {
        "models/people/young/shopper1.dff", "models/people/young/shopper_girl1.dff",
        "models/people/shopper1.dff",       "models/people/shopper_lady1.dff",
        "models/people/shopper_smart1.dff", "models/people/shopper_smartlady1.dff",
        "models/people/shopper_old1.dff",   "models/people/shopper_oldlady1.dff"};
    const int t = std::clamp(type, 0, 7);
    return {models[t], t == 7 ? 2 : 3};
}

const std::string& KeeperModel() {
    static const std::string path = "models/people/staff/keeper/keep.dff";
    return path;
}

int SkeletonNodes(bool fourLegged) { return static_cast<int>(Skeleton(fourLegged).size()); }

const std::vector<AnimList>& AnimLists() {
    static const std::vector<AnimList> lists = {
        {"models/people/shoppersAnim.csv",
         {{"walk", 100},
          {"idle", 101},
          {"browse", 102},
          {"bagwalk", 200},
          {"bagidle", 201},
          {"bagbrowse", 202},
          {"sit", 110},
          {"use", 111}}},
        {"models/people/criminal/crimAnim.csv", {{"walk", 100}, {"pause", 101}, {"work", 102}}},
        {"models/people/staff/staffAnim.csv", {{"walk", 100}, {"pause", 101}, {"work", 102}}},
    };
    return lists;
}

void AddKeeper(OutputSet& out) {
    // The shopkeeper a shop's "keep" frame names, animated by its companion
    // .anm: one skinned body, as every shop shows one.
    out.Add(KeeperModel(), Figure(Human(), false, LookOf("keep", 1, false), false, true),
            {"staff"});
    out.Add(
        KeeperModel().substr(0, KeeperModel().size() - 4) + ".anm",
        WriteAnimation(Human(), 2.0f, 8,
                       [](size_t bone, float phase) { return HumanPose("browse", bone, phase); }),
        {"staff"});
}

void WritePeople(OutputSet& out) {
    // Shoppers and celebrities wear the skin, hair and clothes colour keys the
    // game swaps for each visitor's own; the rest wear their own colours.
    std::set<std::string> folders;
    for (const PersonModel& m : PersonModels()) {
        const std::string name = m.path.substr(m.path.rfind('/') + 1);
        const std::string stem = name.substr(0, name.find_first_of("0123456789."));
        const int variant = std::atoi(name.c_str() + std::min(name.size(), stem.size()));
        const bool young = m.path.find("/young/") != std::string::npos;
        const PersonLook look = LookOf(stem, variant, young);
        const std::vector<Bone> bones = Scaled(Skeleton(m.fourLegged), look.scale);
        const bool bags = stem.rfind("shopper", 0) == 0 || stem == "celeb";
        const std::set<std::string> meant(m.meant.begin(), m.meant.end());
        out.Add(m.path, Figure(bones, m.fourLegged, look, bags, m.skinned), meant);
        const std::string folder = m.path.substr(0, m.path.rfind('/'));
        if (!folders.insert(folder).second) continue;
        // The animations of the folder's list, made for its skeleton.
        const std::string list = folder.find("criminal") != std::string::npos ? "criminal/crimAnim"
                                 : folder.find("staff") != std::string::npos  ? "staff/staffAnim"
                                                                              : "shoppersAnim";
        for (const AnimList& l : AnimLists()) {
            if (l.path.find(list) == std::string::npos) continue;
            for (const auto& [motion, id] : l.lines) {
                const std::string motionName = motion;
                const Pose pose = [&](size_t bone, float phase) {
                    return m.fourLegged ? DogPose(motionName, bone, phase)
                                        : HumanPose(motionName, bone, phase);
                };
                const float duration = motion.find("walk") != std::string::npos ? 1.0f : 2.0f;
                std::set<std::string> folderWords;
                for (const std::string& w : m.meant) {
                    if (folder.find(w) != std::string::npos) folderWords.insert(w);
                }
                out.Add(folder + "/" + motion + ".anm", WriteAnimation(bones, duration, 8, pose),
                        folderWords);
            }
        }
    }
    AddKeeper(out);
    out.Add("models/people/hl.dff", HighlightRing());
    for (const AnimList& l : AnimLists()) {
        std::string text = "file,id\n";
        for (const auto& [motion, id] : l.lines)
            text += "/" + motion + ".anm," + std::to_string(id) + "\n";
        std::set<std::string> meant;
        for (const char* w : {"shopper", "criminal", "staff"}) {
            if (l.path.find(w) != std::string::npos) meant.insert(w);
        }
        out.AddText(l.path, text, meant);
    }
}

} // namespace mkdata
