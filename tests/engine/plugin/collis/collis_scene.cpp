/*
 * Makes the inputs for the collision tests: random triangles, a serialised world and a geometry,
 * plus the engine start and stop around them. WorldChunk copies the triangles into a WorldBuilder,
 * whose Node splits them recursively and whose Sector writes the leaves; the finished child chunks
 * are nested into their parents from the bottom up. ReadWorld then loads those bytes through the
 * engine's own stream reader. The engine has to be running first, because streams, collision trees
 * and geometries are made through it.
 */
#include "tests/engine/plugin/collis/collis_scene.h"

#include <algorithm>
#include <cstring>

#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/collis/ctbsp.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/engine/world/world_chunks.h"

namespace collis_test {

// The order matters: the fake driver is installed first, the world and collision plugins attach
// between init and open, and start comes last. The first step that fails ends the sequence with
// false.
bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !WorldAttach() ||
        !CollisionPluginAttach()) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

void StopEngine() { EngineFixtureBase::ShutDown(); }

std::vector<Tri> RandomTriangles(Random& random, int32_t count, float extent, float size) {
    // A negative count would turn into a huge size here, so callers must pass zero or more.
    std::vector<Tri> out(static_cast<size_t>(count));
    for (Tri& t : out) {
        // The three corners are offsets from one shared centre, so size limits how large a
        // triangle gets while extent spreads the triangles out. Corners can therefore lie a little
        // outside the extent.
        const Vector3 c = random.Point(0.0f, extent);
        for (Vector3& p : t.p) {
            const Vector3 o = random.Point(-size, size);
            p = Vector3{c.x + o.x, c.y + o.y, c.z + o.z};
        }
    }
    return out;
}

// Consumes the stream: closing it hands over the memory buffer, which is copied and then freed
// here. The stream must not be used afterwards.
std::vector<uint8_t> Written(Stream* stream) {
    StreamMemory out{};
    StreamClose(stream, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

namespace {

using namespace world_chunks;

float Coord(const Vector3& v, int32_t i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Works on the half-open range from begin to end, which must not be empty because its first corner
// seeds the box. Seeding from a real point keeps the origin out of the box.
BoundingBox BoxOf(const std::vector<Tri>& tris, size_t begin, size_t end) {
    BoundingBox box{tris[begin].p[0], tris[begin].p[0]};
    for (size_t i = begin; i < end; ++i)
        for (const Vector3& p : tris[i].p) BoundingBoxAddPoint(&box, &p);
    return box;
}

// Holds its own copy of the triangles because Node and Sector reorder them. The counters grow
// during the recursion and are complete once the root Node call returns; pad must be filled before
// that call.
struct WorldBuilder {
    std::vector<Tri> tris;
    WorldOptions options;
    float pad[3];
    int32_t planes = 0, sectors = 0;

    std::vector<uint8_t> Sector(size_t begin, size_t end) {
        ++sectors;
        const auto nt = static_cast<uint32_t>(end - begin);
        CollisionData* tree = nullptr;
        if (options.trees && nt > 0) {
            // Triangles go out in tree order, as an exporter keeps them for
            // locality: the map becomes the identity.
            std::vector<Vector3> corners;
            std::vector<uint16_t> order;
            for (size_t i = begin; i < end; ++i) {
                for (const Vector3& p : tris[i].p) {
                    // Corners are not shared, so n triangles use 3n indices. With 16-bit indices
                    // one sector can hold at most 21845 triangles.
                    order.push_back(static_cast<uint16_t>(corners.size()));
                    corners.push_back(p);
                }
                // The fourth entry only fills the stride of 4 passed to CollisionDataBuild; the
                // three corner indices come first.
                order.push_back(0);
            }
            tree = CollisionDataBuild(corners.data(), order.data(), 4, static_cast<int32_t>(nt));
            std::vector<Tri> sorted;
            for (uint32_t i = 0; i < nt; ++i) {
                // The map gives the old position for each tree position, relative to begin. With a
                // map of 2, 0, 1 the output is t2, t0, t1 and the map becomes 0, 1, 2. A separate
                // vector is needed, since writing in place would overwrite triangles not yet read.
                sorted.push_back(tris[begin + tree->triangleMap[i]]);
                tree->triangleMap[i] = static_cast<uint16_t>(i);
            }
            // The new order must be back in tris before the vertices and indices are written from
            // it below, or the identity map would point at the wrong triangles.
            std::copy(sorted.begin(), sorted.end(), tris.begin() + static_cast<ptrdiff_t>(begin));
        }
        std::vector<Vector3> vertices;
        std::vector<uint16_t> indices; // material, three vertices per triangle
        for (size_t i = begin; i < end; ++i) {
            indices.push_back(0);
            for (const Vector3& p : tris[i].p) {
                indices.push_back(static_cast<uint16_t>(vertices.size()));
                vertices.push_back(p);
            }
        }
        const BoundingBox tight = nt ? BoxOf(tris, begin, end) : BoundingBox{};
        Out o;
        o.U32(0).U32(nt).U32(static_cast<uint32_t>(vertices.size()));
        // A sector stores its minimum before its maximum, while the world header in WorldChunk
        // stores them the other way round.
        o.V3(tight.minimum).V3(tight.maximum).U32(0).U32(0);
        for (const Vector3& v : vertices) o.V3(v);
        for (uint16_t v : indices) o.U16(v);
        Out extension;
        if (tree) {
            Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
            // The tree is written out before it is freed; Written then closes the stream and
            // returns the bytes. Without a tree the extension chunk is still written, just empty.
            CollisionDataWrite(tree, s);
            CollisionDataFree(tree);
            extension.Bytes(Chunk(PLUGIN_ID_COLLISION, Written(s)));
        }
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, o.b)).Bytes(Chunk(CHUNK_EXTENSION, extension.b));
        return Chunk(CHUNK_WORLD_SECTOR, body.b);
    }

    std::vector<uint8_t> Node(size_t begin, size_t end, int32_t depth) {
        const size_t count = end - begin;
        // maxPerSector must be at least 1. A range that is split then has two or more triangles,
        // so neither half is empty and BoxOf has a corner to start from. The depth limit bounds
        // the recursion.
        if (count <= static_cast<size_t>(options.maxPerSector) || depth >= 40) {
            return Sector(begin, end);
        }
        const BoundingBox box = BoxOf(tris, begin, end);
        int32_t axis = 0;
        for (int32_t i = 1; i < 3; ++i) {
            // Picks the longest side of the box; on a tie the earlier axis stays.
            if (Coord(box.maximum, i) - Coord(box.minimum, i) >
                Coord(box.maximum, axis) - Coord(box.minimum, axis)) {
                axis = i;
            }
        }
        // Three times the centroid coordinate, which sorts the same way without a division.
        auto centre = [axis](const Tri& t) {
            return Coord(t.p[0], axis) + Coord(t.p[1], axis) + Coord(t.p[2], axis);
        };
        // Splits by count and not by position: five triangles give two on the left and three on
        // the right.
        const size_t mid = begin + count / 2;
        std::nth_element(tris.begin() + static_cast<ptrdiff_t>(begin),
                         tris.begin() + static_cast<ptrdiff_t>(mid),
                         tris.begin() + static_cast<ptrdiff_t>(end),
                         [&](const Tri& a, const Tri& b) { return centre(a) < centre(b); });
        // The left half's greatest and the right half's least coordinate. Triangles may straddle
        // the split, so the halves can overlap: a left side reaching 12 and a right side starting
        // at 9 are stored as they are.
        float high = -1e30f, low = 1e30f;
        for (size_t i = begin; i < mid; ++i)
            for (const Vector3& p : tris[i].p) high = std::max(high, Coord(p, axis));
        for (size_t i = mid; i < end; ++i)
            for (const Vector3& p : tris[i].p) low = std::min(low, Coord(p, axis));
        ++planes;
        const std::vector<uint8_t> left = Node(begin, mid, depth + 1);
        const std::vector<uint8_t> right = Node(mid, end, depth + 1);
        Out o;
        o.U32(static_cast<uint32_t>(4 * axis)).F32(centre(tris[mid]) / 3.0f);
        // A chunk begins with its type, so the first word of a child tells whether it is a leaf
        // (1) or another plane (0).
        o.U32(ReadU32LE(left.data()) == CHUNK_WORLD_SECTOR ? 1 : 0);
        o.U32(ReadU32LE(right.data()) == CHUNK_WORLD_SECTOR ? 1 : 0);
        // The padding moves both extents outwards, so a triangle lying exactly on one is not lost
        // to rounding.
        o.F32(high + pad[axis]).F32(low - pad[axis]);
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, o.b)).Bytes(left).Bytes(right);
        return Chunk(CHUNK_PLANE_SECTOR, body.b);
    }
};

} // namespace

std::vector<uint8_t> WorldChunk(const std::vector<Tri>& triangles, const WorldOptions& options) {
    WorldBuilder b{triangles, options, {}};
    const BoundingBox box =
        triangles.empty() ? BoundingBox{} : BoxOf(triangles, 0, triangles.size());
    for (int32_t i = 0; i < 3; ++i) {
        // One part scales with the world and one is fixed, so a flat axis still gets some padding.
        // A side of 100 gives 0.01001.
        b.pad[i] = 1e-4f * (Coord(box.maximum, i) - Coord(box.minimum, i)) + 1e-5f;
    }
    // The tree is built before the header is written because the plane and sector counts below are
    // known only afterwards.
    const std::vector<uint8_t> root = b.Node(0, b.tris.size(), 0);
    Out o;
    o.U32(ReadU32LE(root.data()) == CHUNK_WORLD_SECTOR ? 1 : 0);
    o.V3(Vector3{0, 0, 0}); // inverse origin
    // Three vertices per triangle, none shared: 10 triangles give 30.
    o.U32(static_cast<uint32_t>(triangles.size())).U32(static_cast<uint32_t>(3 * triangles.size()));
    o.U32(static_cast<uint32_t>(b.planes)).U32(static_cast<uint32_t>(b.sectors));
    o.U32(0).U32(GEOMETRY_HAS_POSITIONS | WORLD_PLANE_EXTENTS);
    o.V3(box.maximum).V3(box.minimum);
    Out body;
    body.Bytes(Chunk(CHUNK_STRUCT, o.b))
        .Bytes(MaterialListChunk(1))
        .Bytes(root)
        .Bytes(Chunk(CHUNK_EXTENSION, {}));
    return Chunk(CHUNK_WORLD, body.b);
}

World* ReadWorld(const std::vector<uint8_t>& chunk) {
    // The stream takes a non-const pointer, hence the cast; it is opened for reading only. The
    // chunk must stay alive until the stream is closed.
    StreamMemory m{const_cast<uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return nullptr;
    uint32_t length = 0, version = 0;
    // Without a world chunk the result is null, and the stream is closed either way.
    World* w = StreamFindChunk(s, CHUNK_WORLD, &length, &version) ? WorldStreamRead(s) : nullptr;
    StreamClose(s, nullptr);
    return w;
}

Geometry* MakeGeometry(const std::vector<Tri>& triangles, bool tree) {
    const auto nt = static_cast<int32_t>(triangles.size());
    Geometry* g = GeometryCreate(3 * nt, nt, GEOMETRY_HAS_POSITIONS);
    if (!g) return nullptr;
    Material* m = MaterialCreate();
    GeometryLock(g, GEOMETRY_LOCK_ALL);
    Vector3* p = g->morphTargets[0].positions;
    for (int32_t i = 0; i < nt; ++i) {
        Triangle& t = g->triangles[i];
        for (int32_t k = 0; k < 3; ++k) {
            p[3 * i + k] = triangles[static_cast<size_t>(i)].p[k];
            // Indices are 16 bits and corners are not shared, so a geometry can hold at most 21845
            // triangles.
            t.vertex[k] = static_cast<uint16_t>(3 * i + k);
        }
        GeometrySetTriangleMaterial(g, &t, m);
    }
    MaterialDestroy(m);
    BoundingBox box{};
    // With no triangles the box stays zero, which gives a sphere of radius 0 at the origin.
    if (nt > 0) BoundingBoxCalculate(&box, p, 3 * nt);
    const Vector3 c{(box.maximum.x + box.minimum.x) / 2, (box.maximum.y + box.minimum.y) / 2,
                    (box.maximum.z + box.minimum.z) / 2};
    const Vector3 h{box.maximum.x - c.x, box.maximum.y - c.y, box.maximum.z - c.z};
    // The sphere sits at the box centre and its radius is half the diagonal. A box from the origin
    // to (2, 4, 4) has centre (1, 2, 2) and radius 3.
    g->morphTargets[0].boundingSphere = Sphere{c, Vector3Length(&h)};
    GeometryUnlock(g);
    // If the tree cannot be built the geometry is destroyed, so the caller receives either a
    // complete geometry or null.
    if (tree && !CollisionGeometryBuildData(g)) {
        GeometryDestroy(g);
        return nullptr;
    }
    return g;
}

} // namespace collis_test
