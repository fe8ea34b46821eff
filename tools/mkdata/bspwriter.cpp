#include "tools/mkdata/bspwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/collis/ctbsp.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/engineenv.h"

namespace mkdata {

namespace {

struct Writer : ByteWriter {
    void Vec(Vector3 v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Header(uint32_t type, uint32_t length) {
        U32(type);
        U32(length);
        U32(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    }
};

constexpr uint32_t kFormat =
    GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT;

int8_t Pack(float v) {
    return static_cast<int8_t>(std::clamp(std::lround(v * 127.0f), -127L, 127L));
}

void Bounds(const BspSector& s, Vector3* lo, Vector3* hi) {
    *lo = *hi = s.vertices.empty() ? Vector3{0, 0, 0} : s.vertices[0].position;
    for (const BspVertex& v : s.vertices) {
        *lo = {std::min(lo->x, v.position.x), std::min(lo->y, v.position.y),
               std::min(lo->z, v.position.z)};
        *hi = {std::max(hi->x, v.position.x), std::max(hi->y, v.position.y),
               std::max(hi->z, v.position.z)};
    }
}

// The sector's collision sub-chunk: a tree over its triangles built by the
// collision plugin's builder and written by its writer.
Bytes CollisionSubChunk(const BspSector& s) {
    if (s.triangles.empty()) return {};
    std::vector<Vector3> positions;
    positions.reserve(s.vertices.size());
    for (const BspVertex& v : s.vertices) positions.push_back(v.position);
    std::vector<uint16_t> indices;
    indices.reserve(3 * s.triangles.size());
    for (const BspTriangle& t : s.triangles) indices.insert(indices.end(), t.vertex, t.vertex + 3);
    CollisionData* data = CollisionDataBuild(positions.data(), indices.data(), 3,
                                             static_cast<int32_t>(s.triangles.size()));
    if (!data) throw DataError("a world sector's collision tree cannot be built");
    Stream* stream = OpenMemoryWrite();
    const bool ok = CollisionDataWrite(data, stream) != nullptr;
    const auto size = static_cast<uint32_t>(CollisionDataGetStreamSize(data));
    CollisionDataFree(data);
    const Bytes body = CloseMemoryWrite(stream);
    if (!ok || body.size() != size) throw DataError("a collision tree cannot be written");
    Writer w;
    w.Header(PLUGIN_ID_COLLISION, size);
    w.Append(body);
    return w.b;
}

// A sector's visibility sub-chunk: its id and a map with every sector's bit
// set (open land hides nothing).
Bytes VisibilitySubChunk(size_t id, size_t count) {
    const auto bytes = static_cast<uint32_t>((count + 7) / 8);
    Writer w;
    w.Header(PLUGIN_ID_PVS, 12 + bytes);
    w.U32(static_cast<uint32_t>(id));
    w.U32(bytes);
    w.U32(0);
    for (uint32_t i = 0; i < bytes; ++i) {
        const size_t left = count - 8 * i;
        w.b.push_back(left >= 8 ? 0xFF : static_cast<uint8_t>((1u << left) - 1));
    }
    return w.b;
}

// A sector drawing a material with a dual texture carries the material
// effects' flag: the reader then gives it the effects' pipeline, without
// which the second texture is never drawn.
Bytes EffectsSubChunk(const BspWorld& world, const BspSector& s) {
    const bool dual =
        std::any_of(s.triangles.begin(), s.triangles.end(), [&](const BspTriangle& t) {
            return t.material < world.dualTextures.size() &&
                   !world.dualTextures[t.material].empty();
        });
    if (!dual) return {};
    Writer w;
    w.Header(PLUGIN_ID_MATFX, 4);
    w.U32(1);
    return w.b;
}

Bytes SectorChunk(const BspWorld& world, size_t index) {
    const BspSector& s = world.sectors[index];
    if (s.vertices.size() > 65535 || s.triangles.size() > 65535) {
        throw DataError("world sector over 65535 vertices or triangles");
    }
    Writer body;
    Vector3 lo, hi;
    Bounds(s, &lo, &hi);
    body.U32(0); // material window base
    body.U32(static_cast<uint32_t>(s.triangles.size()));
    body.U32(static_cast<uint32_t>(s.vertices.size()));
    body.Vec(lo);
    body.Vec(hi);
    body.U32(0);
    body.U32(0);
    for (const BspVertex& v : s.vertices) body.Vec(v.position);
    for (const BspVertex& v : s.vertices) {
        body.b.push_back(static_cast<uint8_t>(Pack(v.normal.x)));
        body.b.push_back(static_cast<uint8_t>(Pack(v.normal.y)));
        body.b.push_back(static_cast<uint8_t>(Pack(v.normal.z)));
        body.b.push_back(0);
    }
    for (const BspVertex& v : s.vertices) {
        body.F32(v.u);
        body.F32(v.v);
    }
    for (const BspTriangle& t : s.triangles) {
        body.U16(t.material);
        for (uint16_t i : t.vertex) body.U16(i);
    }
    Bytes extension = world.visibility ? VisibilitySubChunk(index, world.sectors.size()) : Bytes{};
    const Bytes collision = CollisionSubChunk(s);
    extension.insert(extension.end(), collision.begin(), collision.end());
    const Bytes effects = EffectsSubChunk(world, s);
    extension.insert(extension.end(), effects.begin(), effects.end());
    Writer w;
    w.Header(CHUNK_WORLD_SECTOR, static_cast<uint32_t>(12 + body.b.size() + 12 + extension.size()));
    w.Header(CHUNK_STRUCT, static_cast<uint32_t>(body.b.size()));
    w.Append(body.b);
    w.Header(CHUNK_EXTENSION, static_cast<uint32_t>(extension.size()));
    w.Append(extension);
    return w.b;
}

// Sectors first..last under planes along x.
Bytes Tree(const BspWorld& world, size_t first, size_t last, int depth) {
    if (depth > 63) throw DataError("world sector tree deeper than 63");
    if (first == last) return SectorChunk(world, first);
    const size_t mid = (first + last) / 2; // left: first..mid, right: mid+1..last
    Vector3 lo, hi, lo2, hi2;
    float leftReach = -1e30f, rightReach = 1e30f;
    for (size_t i = first; i <= mid; ++i) {
        Bounds(world.sectors[i], &lo, &hi);
        leftReach = std::max(leftReach, hi.x);
    }
    for (size_t i = mid + 1; i <= last; ++i) {
        Bounds(world.sectors[i], &lo2, &hi2);
        rightReach = std::min(rightReach, lo2.x);
    }
    const Bytes left = Tree(world, first, mid, depth + 1);
    const Bytes right = Tree(world, mid + 1, last, depth + 1);
    Writer w;
    w.Header(CHUNK_PLANE_SECTOR, static_cast<uint32_t>(12 + 24 + left.size() + right.size()));
    w.Header(CHUNK_STRUCT, 24);
    w.U32(static_cast<uint32_t>(SECTOR_AXIS_X));
    w.F32(world.splits[mid]);
    w.U32(first == mid ? 1 : 0);
    w.U32(mid + 1 == last ? 1 : 0);
    w.F32(leftReach);
    w.F32(rightReach);
    w.Append(left);
    w.Append(right);
    return w.b;
}

Bytes MaterialListBytes(const std::vector<std::string>& textures,
                        const std::vector<std::string>& duals) {
    MaterialList list{};
    MaterialListInitialize(&list);
    for (size_t i = 0; i < textures.size(); ++i) {
        Material* m = MaterialCreate();
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, textures[i].c_str());
        MaterialSetTexture(m, t);
        TextureDestroy(t);
        if (i < duals.size() && !duals[i].empty()) {
            Texture* d = TextureCreate(nullptr);
            TextureSetName(d, duals[i].c_str());
            const bool ok =
                MatFXMaterialSetEffects(m, MATFX_DUAL) && MatFXMaterialSetDualTexture(m, d, 5, 6);
            TextureDestroy(d);
            if (!ok) throw DataError("dual texture cannot be set: " + duals[i]);
        }
        MaterialListAppendMaterial(&list, m);
        MaterialDestroy(m);
    }
    Stream* s = OpenMemoryWrite();
    const bool ok = MaterialListStreamWrite(&list, s) != nullptr;
    Bytes bytes = CloseMemoryWrite(s);
    MaterialListDeinitialize(&list);
    if (!ok) throw DataError("world materials cannot be written");
    return bytes;
}

} // namespace

Bytes WriteBsp(const BspWorld& world) {
    if (world.sectors.empty() || world.splits.size() + 1 != world.sectors.size()) {
        throw DataError("a world needs one split fewer than sectors");
    }
    uint32_t nt = 0, nv = 0;
    Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const BspSector& s : world.sectors) {
        nt += static_cast<uint32_t>(s.triangles.size());
        nv += static_cast<uint32_t>(s.vertices.size());
        Vector3 a, b;
        Bounds(s, &a, &b);
        lo = {std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z)};
        hi = {std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z)};
    }
    const Bytes materials = MaterialListBytes(world.textures, world.dualTextures);
    const Bytes tree = Tree(world, 0, world.sectors.size() - 1, 0);
    Writer pvs;
    if (world.visibility) {
        pvs.Header(PLUGIN_ID_PVS, 8);
        pvs.U32(1); // has visibility sets
        pvs.U32(0); // culling off until the game turns it on
    }
    Writer w;
    w.Header(CHUNK_WORLD,
             static_cast<uint32_t>(12 + 64 + materials.size() + tree.size() + 12 + pvs.b.size()));
    w.Header(CHUNK_STRUCT, 64);
    w.U32(world.sectors.size() == 1 ? 1 : 0);
    w.Vec({0, 0, 0}); // inverse origin
    w.U32(nt);
    w.U32(nv);
    w.U32(static_cast<uint32_t>(world.splits.size()));
    w.U32(static_cast<uint32_t>(world.sectors.size()));
    w.U32(0);
    w.U32(kFormat);
    w.Vec(hi);
    w.Vec(lo);
    w.Append(materials);
    w.Append(tree);
    w.Header(CHUNK_EXTENSION, static_cast<uint32_t>(pvs.b.size()));
    w.Append(pvs.b);
    return w.b;
}

namespace {

// How a tile of the surroundings is paved: not at all, as one half of a
// two-lane road along x or along z (its lane line on the tile edge at
// `middle`), or as a plain square where roads meet.
struct Paving {
    enum Kind { Grass, AlongX, AlongZ, Junction } kind = Grass;
    float middle = 0;
};

// The roads on 8-unit tiles (x, z is a tile's corner of least x and z): the
// front road along z = 6..22 north of the site, and the ring road round its
// other three sides, two tiles wide and centred on x = -46, z = -250 and
// x = 242, which reaches the land's west and east edges along z = -26..-10
// between the site and the front road.
Paving PavingAt(float x, float z) {
    const bool front = z >= 6 && z < 22;
    const bool stubs = z >= -26 && z < -10 && (x < -54 || x >= 250);
    const bool back = z >= -258 && z < -242 && x >= -54 && x < 250;
    const bool westLeg = x >= -54 && x < -38 && z >= -258 && z < -10;
    const bool eastLeg = x >= 234 && x < 250 && z >= -258 && z < -10;
    const bool corner = z < -242 || z >= -26;
    if (front) return {Paving::AlongX, 14};
    if (stubs) return {Paving::AlongX, -18};
    if (westLeg || eastLeg) {
        if (corner) return {Paving::Junction, 0};
        return {Paving::AlongZ, westLeg ? -46.0f : 242.0f};
    }
    if (back) return {Paving::AlongX, -250};
    return {};
}

} // namespace

Bytes WriteSurroundings(const std::string& groundTexture, const std::string& roadDual) {
    // The land from x = -102 to 298 and z = -298 to 102 in 8-unit tiles around
    // the mall site (x -2..198, z -198..2), whose inner tiles are left to the
    // storey grid, and the roads of PavingAt. The road texture runs along u,
    // its lane line across the middle of v: a road tile takes v from 0.5 on
    // the road's middle to 1 on its edge, so that the line lies between the
    // lanes and runs along the road.
    BspWorld world;
    world.textures = {groundTexture, "road"};
    world.dualTextures = {"", roadDual};
    world.sectors.resize(4);
    world.splits = {0, 100, 200};
    world.visibility = true;
    constexpr int kTiles = 50;
    constexpr float kTile = 8;
    for (int i = 0; i < kTiles; ++i) {
        for (int j = 0; j < kTiles; ++j) {
            const float x = -102 + kTile * float(i), z = -298 + kTile * float(j);
            if (x >= -2 && x + kTile <= 198 && z >= -198 && z + kTile <= 2) continue;
            const Paving paving = PavingAt(x, z);
            const float cx = x + kTile / 2;
            const size_t sector = cx < 0 ? 0 : cx < 100 ? 1 : cx < 200 ? 2 : 3;
            BspSector& s = world.sectors[sector];
            const auto b = static_cast<uint16_t>(s.vertices.size());
            const float y = -0.05f;
            // The corners in the order (x, z + 8), (x + 8, z + 8), (x + 8, z),
            // (x, z), with their texture coordinates.
            const float cornerX[4] = {x, x + kTile, x + kTile, x};
            const float cornerZ[4] = {z + kTile, z + kTile, z, z};
            for (int c = 0; c < 4; ++c) {
                float u = c == 1 || c == 2 ? 1.0f : 0.0f, v = c >= 2 ? 1.0f : 0.0f;
                switch (paving.kind) {
                case Paving::AlongX:
                    v = 0.5f + std::fabs(cornerZ[c] - paving.middle) / (2 * kTile);
                    break;
                case Paving::AlongZ:
                    u = c >= 2 ? 0.0f : 1.0f;
                    v = 0.5f + std::fabs(cornerX[c] - paving.middle) / (2 * kTile);
                    break;
                case Paving::Junction:
                    // Plain asphalt: a narrow band of the texture clear of the
                    // lane line and the tyre marks.
                    v = c >= 2 ? 0.65f : 0.58f;
                    break;
                case Paving::Grass:
                    break;
                }
                s.vertices.push_back({{cornerX[c], y, cornerZ[c]}, {0, 1, 0}, u, v});
            }
            const uint16_t m = paving.kind == Paving::Grass ? 0 : 1;
            s.triangles.push_back(
                {m, {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)}});
            s.triangles.push_back(
                {m, {b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)}});
        }
    }
    return WriteBsp(world);
}

} // namespace mkdata
