/*
 * Builds engine models and keyframe animations in memory and writes them out as bytes. Shapes are
 * broken down into quads gathered in a QuadMesh, whose Build turns them into a geometry using a
 * palette of materials. ShapeKit supplies that palette, hands out the indices the quads refer to
 * and can bake simple shading into plain colours. The geometry then goes to an atomic through
 * AddAtomic, may get plainer levels of detail, and leaves as bytes through WriteClump, which uses
 * up the clump. Engine failures that are checked surface as DataError.
 */
#include "tools/mkdata/modelkit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/plugin/hanim/stdkey.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/textur.h"
#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/engineenv.h"

namespace mkdata {

// The texture carries only a name and no raster. A null name leaves the material plain.
Material* TexturedMaterial(const char* texture, RGBA colour) {
    Material* m = MaterialCreate();
    m->color = colour;
    if (texture) {
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, texture);
        MaterialSetTexture(m, t);
        // The material holds its own reference by now, so this gives up just the local one.
        TextureDestroy(t);
    }
    return m;
}

void NameFrame(Frame* frame, const std::string& role, const std::string& value) {
    // The array has one element for the role alone, or two when there is a value.
    const int32_t count = value.empty() ? 1 : 2;
    const int32_t index = UserDataFrameAddArray(frame, "name", USERDATA_STRING, count);
    UserDataArray* array = UserDataFrameGetArray(frame, index);
    if (!array) throw DataError("user data cannot be added to a frame");
    const std::string texts[2] = {role, value};
    for (int32_t i = 0; i < count; ++i) {
        // The element stores this pointer itself, so the text needs a block that outlives the
        // local strings. The extra byte holds the terminating zero.
        char* s = static_cast<char*>(EngineMalloc(texts[i].size() + 1));
        std::memcpy(s, texts[i].c_str(), texts[i].size() + 1);
        UserDataArraySetElement(array, i, reinterpret_cast<uintptr_t>(s));
    }
}

// The offset is relative to the parent; with a null parent the new frame is a root.
Frame* ChildFrame(Frame* parent, Vector3 at) {
    Frame* f = FrameCreate();
    FrameTranslate(f, &at, 0);
    if (parent) FrameAddChild(parent, f);
    return f;
}

// Consumes the clump, whether or not the write succeeds: stream and clump are both released before
// the error is thrown, so the caller must not touch the clump afterwards.
Bytes WriteClump(Clump* clump) {
    Stream* s = OpenMemoryWrite();
    const bool ok = ClumpStreamWrite(clump, s) != nullptr;
    Bytes bytes = CloseMemoryWrite(s);
    ClumpDestroy(clump);
    if (!ok) throw DataError("a model cannot be written");
    return bytes;
}

// Takes over the caller's reference to the geometry, so a caller that still needs it must hold
// another one.
Atomic* AddAtomic(Clump* clump, Frame* frame, Geometry* geometry, uint32_t flags) {
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, geometry, 0);
    GeometryDestroy(geometry); // the atomic holds it
    AtomicSetFrame(a, frame);
    // Overwrites the whole flag byte instead of adding to it, so the atomic has just the flags
    // passed in.
    a->object.object.flags = static_cast<uint8_t>(flags);
    ClumpAddAtomic(clump, a);
    return a;
}

// Centres on the middle of the bounding box and reaches to the farthest point, which encloses all
// points but need not be the smallest sphere. (0,0,0) and (2,0,0) give centre (1,0,0) and radius
// 1; no points give a zero sphere.
Sphere SphereAround(const std::vector<Vector3>& points) {
    Vector3 lo = points.empty() ? Vector3{} : points[0], hi = lo;
    for (const Vector3& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const Vector3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    float radius = 0;
    for (const Vector3& p : points) {
        const float dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return Sphere{centre, radius};
}

// Corners run anticlockwise as seen from the side n points to; n is stored as given and not
// checked against them. Every quad has four vertices of its own, so quad q starts at vertex 4q,
// which both Build methods rely on.
void QuadMesh::Quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, Vector3 n, uint16_t material,
                    float uvScale) {
    for (const Vector3& p : {a, b, c, d}) {
        positions.push_back(p);
        normals.push_back(n);
    }
    uvs.push_back({0, 0});
    uvs.push_back({uvScale, 0});
    uvs.push_back({uvScale, uvScale});
    uvs.push_back({0, uvScale});
    materials.push_back(material);
}
// Four vertices make two triangles, hence nv / 2: a box has 24 vertices and 12 triangles. Vertex
// numbers are 16-bit, which limits a mesh to 16384 quads.
Geometry* QuadMesh::Build(const std::vector<Material*>& palette) const {
    const auto nv = static_cast<int32_t>(positions.size());
    Geometry* g =
        GeometryCreate(nv, nv / 2,
                       GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_HAS_NORMALS |
                           GEOMETRY_LIT | GEOMETRY_MODULATE_MATERIAL_COLOR);
    if (!g) throw DataError("geometry cannot be made");
    for (int32_t v = 0; v < nv; ++v) {
        g->morphTargets[0].positions[v] = positions[static_cast<size_t>(v)];
        g->morphTargets[0].normals[v] = normals[static_cast<size_t>(v)];
        g->texCoords[0][v] = uvs[static_cast<size_t>(v)];
    }
    g->morphTargets[0].boundingSphere = SphereAround(positions);
    for (int32_t q = 0; q < nv / 4; ++q) {
        // Each quad is split along its first and third corners: quad 2 starts at vertex 8 and
        // gives the triangles 8, 9, 10 and 8, 10, 11.
        const auto b = static_cast<uint16_t>(4 * q);
        g->triangles[2 * q] =
            Triangle{{b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)}, 0};
        g->triangles[2 * q + 1] =
            Triangle{{b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)}, 0};
        // Material numbers index the palette directly, so each one used in the mesh must be below
        // its size.
        Material* m = palette[materials[static_cast<size_t>(q)]];
        GeometrySetTriangleMaterial(g, &g->triangles[2 * q], m);
        GeometrySetTriangleMaterial(g, &g->triangles[2 * q + 1], m);
    }
    if (!GeometryUnlock(g)) throw DataError("geometry does not unlock");
    return g;
}

// Expects lo below hi on every axis; swapping them on one axis would turn the faces' winding
// inside out while the normals stay put.
void QuadMesh::Box(Vector3 lo, Vector3 hi, uint16_t m) {
    const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1}, m);
    Quad({x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {0, 0, -1}, m);
    Quad({x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {1, 0, 0}, m);
    Quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0}, m);
    Quad({x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}, kUp, m);
    Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0}, m);
}

// The first pair of radii belongs to the end at y0, the second to y1, so unequal pairs taper the
// tube. Radii are measured to the flat sides, not to the corners.
void QuadMesh::Tube(float x, float z, float y0, float y1, float rx0, float rz0, float rx1,
                    float rz1, int sides, uint16_t m) {
    if (sides != 4 && sides != 8) throw DataError("a tube has 4 or 8 sides");
    constexpr float kPi = 3.14159265f;
    const float step = 2 * kPi / float(sides);
    // Corners half a side off the axes, so that the flat sides face them.
    const float grow = 1.0f / std::cos(step / 2);
    auto corner = [&](int k, float y, float rx, float rz) {
        // The modulo brings corner number `sides` back to corner 0, which closes the ring at the
        // last side.
        const float a = step / 2 + step * float(k % sides);
        return Vector3{x + rx * grow * std::cos(a), y, z + rz * grow * std::sin(a)};
    };
    for (int k = 0; k < sides; ++k) {
        const float mid = step * float(k + 1);
        const Vector3 n{std::cos(mid - step / 2), 0, std::sin(mid - step / 2)};
        Quad(corner(k + 1, y0, rx0, rz0), corner(k, y0, rx0, rz0), corner(k, y1, rx1, rz1),
             corner(k + 1, y1, rx1, rz1), n, m);
    }
    // The ends: an octagon as three quads, a square as one; the top with
    // its corners in falling angle order, the bottom rising.
    const int fans[3][4] = {{0, 1, 2, 3}, {0, 3, 4, 7}, {4, 5, 6, 7}};
    const int quads = sides == 8 ? 3 : 1;
    for (int q = 0; q < quads; ++q) {
        const int* f = fans[q];
        // An end with a zero radius has shrunk to a line or a point and gets no cap.
        if (rx1 > 0 && rz1 > 0)
            Quad(corner(f[3], y1, rx1, rz1), corner(f[2], y1, rx1, rz1), corner(f[1], y1, rx1, rz1),
                 corner(f[0], y1, rx1, rz1), kUp, m);
        if (rx0 > 0 && rz0 > 0)
            Quad(corner(f[0], y0, rx0, rz0), corner(f[1], y0, rx0, rz0), corner(f[2], y0, rx0, rz0),
                 corner(f[3], y0, rx0, rz0), {0, -1, 0}, m);
    }
}

// An eight-sided tube with equal ends, whose flat sides touch the box on x and z.
void QuadMesh::RoundedBox(Vector3 lo, Vector3 hi, uint16_t m) {
    const float rx = (hi.x - lo.x) / 2, rz = (hi.z - lo.z) / 2;
    Tube((lo.x + hi.x) / 2, (lo.z + hi.z) / 2, lo.y, hi.y, rx, rz, rx, rz, 8, m);
}

void QuadMesh::Beam(Vector3 a, Vector3 b, float half, uint16_t m) {
    Vector3 axis{b.x - a.x, b.y - a.y, b.z - a.z};
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // A beam without length has no direction to build on, so it adds nothing.
    if (length <= 0) return;
    axis = {axis.x / length, axis.y / length, axis.z / length};
    // Two directions across the bar: one level, one above it.
    Vector3 side{axis.z, 0, -axis.x};
    float s = std::sqrt(side.x * side.x + side.z * side.z);
    // A nearly vertical bar has no usable level direction from its axis, so x is taken; without
    // this the division by s would blow up.
    if (s < 1e-4f) side = {1, 0, 0}, s = 1;
    side = {side.x / s * half, 0, side.z / s * half};
    Vector3 up{axis.y * side.z - axis.z * side.y, axis.z * side.x - axis.x * side.z,
               axis.x * side.y - axis.y * side.x};
    const float u = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    up = {up.x / u * half, up.y / u * half, up.z / u * half};
    auto at = [](Vector3 p, Vector3 d1, float k1, Vector3 d2, float k2) {
        return Vector3{p.x + d1.x * k1 + d2.x * k2, p.y + d1.y * k1 + d2.y * k2,
                       p.z + d1.z * k1 + d2.z * k2};
    };
    auto unit = [](Vector3 v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vector3{v.x / l, v.y / l, v.z / l};
    };
    // Corners round the bar, in turn: +side+up, -side+up, -side-up, +side-up.
    const float ks[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int k = 0; k < 4; ++k) {
        const float* p = ks[k];
        const float* q = ks[(k + 1) % 4];
        // Adding two neighbouring corners cancels the direction they differ in: (1,1) and (-1,1)
        // leave (0,2), so the first side faces along up.
        const Vector3 n = unit(at({0, 0, 0}, side, p[0] + q[0], up, p[1] + q[1]));
        Quad(at(a, side, p[0], up, p[1]), at(a, side, q[0], up, q[1]), at(b, side, q[0], up, q[1]),
             at(b, side, p[0], up, p[1]), n, m);
    }
    Quad(at(b, side, 1, up, 1), at(b, side, -1, up, 1), at(b, side, -1, up, -1),
         at(b, side, 1, up, -1), axis, m);
    Quad(at(a, side, 1, up, -1), at(a, side, -1, up, -1), at(a, side, -1, up, 1),
         at(a, side, 1, up, 1), {-axis.x, -axis.y, -axis.z}, m);
}

ShapeKit::~ShapeKit() {
    // Releases the kit's references; geometries built earlier keep the materials they use.
    for (Material* m : m_palette) MaterialDestroy(m);
}

uint16_t ShapeKit::Colour(RGBA colour) { return Textured("", colour); }

// The same texture and colour return the same index, so shapes can ask repeatedly without growing
// the palette. Keys and palette grow together, and one index serves both.
uint16_t ShapeKit::Textured(const std::string& texture, RGBA colour) {
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const RGBA& c = m_keys[i].second;
        if (m_keys[i].first == texture && c.red == colour.red && c.green == colour.green &&
            c.blue == colour.blue && c.alpha == colour.alpha)
            return static_cast<uint16_t>(i);
    }
    m_keys.emplace_back(texture, colour);
    m_palette.push_back(TexturedMaterial(texture.empty() ? nullptr : texture.c_str(), colour));
    return static_cast<uint16_t>(m_palette.size() - 1);
}

Geometry* ShapeKit::Build(Vector3 origin) const {
    // Works on a copy, so the kit's mesh stays as it was and can be built again around another
    // origin.
    QuadMesh moved = mesh;
    for (Vector3& p : moved.positions) p = {p.x - origin.x, p.y - origin.y, p.z - origin.z};
    if (!shaded) return moved.Build(m_palette);
    // Each plain material in four strengths, made as the faces ask for them.
    constexpr float kSteps[4] = {1.0f, 0.86f, 0.74f, 0.62f};
    const Vector3 light{0.33f, 0.82f, 0.47f};
    std::vector<Material*> palette = m_palette;
    std::map<std::pair<uint16_t, int>, uint16_t> variants;
    for (size_t q = 0; q < moved.materials.size(); ++q) {
        const uint16_t m = moved.materials[q];
        // Textured faces keep their material; only plain colours are shaded.
        if (!m_keys[m].first.empty()) continue;
        // The first vertex speaks for the quad, as all four share one normal.
        const Vector3& n = moved.normals[4 * q];
        const float lit = std::max(0.0f, n.x * light.x + n.y * light.y + n.z * light.z);
        // An upward face has lit 0.82, and 0.18 * 4 = 0.72 gives step 0, full strength. A face
        // towards +x has 0.33 and 2.68, so step 2. A downward face reaches 4 and is clamped to
        // step 3.
        const int step = std::clamp(int((1.0f - lit) * 4.0f), 0, 3);
        if (step == 0) continue;
        // The index offered is the palette's present size, so a new variant must be pushed right
        // away. Later quads with the same material and step find the entry and reuse it.
        auto [it, made] = variants.try_emplace({m, step}, uint16_t(palette.size()));
        if (made) {
            const RGBA c = m_keys[m].second;
            const float k = kSteps[step];
            palette.push_back(
                TexturedMaterial(nullptr, {uint8_t(float(c.red) * k), uint8_t(float(c.green) * k),
                                           uint8_t(float(c.blue) * k), c.alpha}));
        }
        moved.materials[q] = it->second;
    }
    Geometry* g = moved.Build(palette);
    // Only the variants made in this call are released; the entries before them belong to the kit.
    for (size_t i = m_palette.size(); i < palette.size(); ++i) MaterialDestroy(palette[i]);
    return g;
}

// Uses the one plainer geometry for every level from 1 up.
void SetDetailLevels(Atomic* atomic, Geometry* far, int32_t lastLevel, float levelsPerUnit) {
    SetDetailLevels(atomic, std::vector<Geometry*>{far}, lastLevel, levelsPerUnit);
}

// Level 0 is the atomic's present geometry, so that must be set beforehand. The caller's
// references to the farther geometries are not released here.
void SetDetailLevels(Atomic* atomic, const std::vector<Geometry*>& farther, int32_t lastLevel,
                     float levelsPerUnit) {
    if (farther.empty()) throw DataError("an atomic's levels of detail need a plainer geometry");
    bool ok = LODAtomicSetGeometry(atomic, 0, AtomicGetGeometry(atomic)) != nullptr;
    for (int32_t level = 1; level <= lastLevel && ok; ++level) {
        // The last geometry repeats when the levels outnumber the list: two geometries with
        // lastLevel 4 fill level 1 with the first and levels 2 to 4 with the second.
        const size_t i = std::min(size_t(level - 1), farther.size() - 1);
        ok = LODAtomicSetGeometry(atomic, level, farther[i]) != nullptr;
    }
    ok = ok && LODAtomicSetCurrentLevel(atomic, 0) != nullptr;
    if (!ok) throw DataError("an atomic's levels of detail cannot be set");
    LODAtomicGetData(atomic)->scale = levelsPerUnit;
}

// Samples key for each node at steps + 1 evenly spaced phases from 0 to 1, both ends included: 3
// nodes and 4 steps make 15 keyframes. steps must be at least 1, since the phase is divided by it.
Bytes WriteKeyframeAnimation(int32_t nodes, float duration, int32_t steps, const NodeKeyAt& key) {
    const int32_t count = nodes * (steps + 1);
    Animation* a = AnimationCreate(KEYFRAME_TYPE_STANDARD, count, 0, duration);
    if (!a) throw DataError("an animation cannot be made");
    // Keyframes by step, nodes in order within a step: every keyframe's
    // previous one then has an earlier or equal time, as the reader wants.
    for (int32_t s = 0; s <= steps; ++s) {
        for (int32_t n = 0; n < nodes; ++n) {
            const int32_t i = s * nodes + n;
            auto* k = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(a, i));
            const float phase = static_cast<float>(s) / static_cast<float>(steps);
            k->head.time = duration * phase;
            const NodeKey at = key(n, phase);
            k->v.q = at.q;
            k->v.t = at.t;
            // A node's previous keyframe lies one whole step back: with 3 nodes, keyframe 7 links
            // to 4. Those of the first step link to themselves. The link is passed as a byte
            // offset, hence the record size.
            const int32_t previous = s == 0 ? i : i - nodes;
            if (!AnimationLinkKeyframe(a, i, previous * KEYFRAME_STD_RECORD_SIZE,
                                       KEYFRAME_STD_RECORD_SIZE)) {
                AnimationDestroy(a);
                throw DataError("an animation keyframe cannot be linked");
            }
        }
    }
    ByteWriter w;
    // The 20 bytes are the five 4-byte fields from the format version to the duration; the chunk
    // header of type, size and stamp is not counted.
    const auto body = static_cast<uint32_t>(20 + count * KEYFRAME_STD_RECORD_SIZE);
    w.U32(CHUNK_ANIMATION);
    w.U32(body);
    w.U32(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    w.U32(ANIMATION_FORMAT_VERSION);
    w.U32(KEYFRAME_TYPE_STANDARD);
    w.U32(static_cast<uint32_t>(count));
    w.U32(0);
    w.F32(duration);
    Stream* s = OpenMemoryWrite();
    const bool ok = KeyframeStdStreamWrite(a, s);
    w.Append(CloseMemoryWrite(s));
    AnimationDestroy(a);
    // The 12 bytes added are the chunk header. The comparison ensures that the size declared up
    // front matches what the keyframe writer really produced.
    if (!ok || w.b.size() != 12 + body) throw DataError("an animation cannot be written");
    // A member of a local is not moved implicitly on return, so without the move the bytes would
    // be copied.
    return std::move(w.b);
}

} // namespace mkdata
