// World chunks as in level files: read, sector meshes built, destroyed.
#include <cstdint>
#include <vector>

#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "tests/fuzz/fuzz_engine.h"

// Reads a world chunk, builds its sector meshes and destroys it, then checks that nothing stays
// alive. The seeds are assembled by hand from nested chunks: SectorChunk makes the leaves,
// Materials has the engine write the material list, and WorldChunk puts a header in front of both.
// The counts and format in that header must agree with what the sectors contain.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWithFreshDictionary([&] {
        World* w = ReadChunk(data, size, CHUNK_WORLD,
                             [](Stream* s, uint32_t) { return WorldStreamRead(s); });
        // The world is destroyed inside the callback, while the fresh dictionary is still in place
        // and before the live check.
        if (w) {
            WorldBuildSectorMeshes(w);
            WorldDestroy(w);
        }
    });
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

namespace {

// Must match the arrays SectorChunk writes: positions, normals, colours and one set of texture
// coordinates.
constexpr uint32_t kFormat =
    GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET;

// A world sector over x0..x1 holding a quad of two triangles, the second
// with the material after `material`.
std::vector<uint8_t> SectorChunk(uint32_t material, float x0, float x1) {
    const Vector3 corners[4] = {{x0, 0, 5}, {x1, 0, 5}, {x0, 4, 6}, {x1, 4, 6}};
    FuzzBytes o;
    o.U32(material).U32(2).U32(4);
    // The bounding box, upper corner first: y runs from 0 to 4 and z from 5 to 6, as in `corners`.
    o.F32(x1).F32(4).F32(6).F32(x0).F32(0).F32(5).U32(0).U32(0);
    for (const Vector3& p : corners) o.F32(p.x).F32(p.y).F32(p.z);
    for (int i = 0; i < 4; ++i) o.U32(0x00800000u);
    for (int i = 0; i < 4; ++i) o.U32(0xFF102030u + i);
    // Gives (0,0), (1,0), (0,1), (1,1), in the order of the corners.
    for (int i = 0; i < 4; ++i) o.F32(float(i & 1)).F32(float(i >> 1));
    // Each triangle is a material offset and three vertex indices: 0 with 0, 1, 2, then 1 with 1,
    // 3, 2. With `material` 1 the second triangle uses material 2, the last in the list.
    o.U16(0).U16(0).U16(1).U16(2).U16(1).U16(1).U16(3).U16(2);
    FuzzBytes body;
    body.Bytes(FuzzChunk(CHUNK_STRUCT, o.b)).Bytes(FuzzChunk(CHUNK_EXTENSION, {}));
    return FuzzChunk(CHUNK_WORLD_SECTOR, body.b);
}

// Three materials written by the engine, the first textured.
std::vector<uint8_t> Materials() {
    MaterialList list;
    MaterialListInitialize(&list);
    Texture* tiles = TextureCreate(nullptr);
    TextureSetName(tiles, "tiles");
    for (int i = 0; i < 3; ++i) {
        Material* m = MaterialCreate();
        m->color.alpha = static_cast<uint8_t>(100 + i);
        if (i == 0) MaterialSetTexture(m, tiles);
        MaterialListAppendMaterial(&list, m);
        // Drops only the creator's reference; the list keeps the material until it is
        // deinitialized.
        MaterialDestroy(m);
    }
    TextureDestroy(tiles);
    auto bytes =
        FuzzWritten([&](Stream* s) { return MaterialListStreamWrite(&list, s) != nullptr; });
    MaterialListDeinitialize(&list);
    return bytes;
}

// The world chunk: its header, the materials, the sector tree.
std::vector<uint8_t> WorldChunk(bool rootIsSector, uint32_t sectors,
                                const std::vector<uint8_t>& tree) {
    FuzzBytes head;
    // The totals follow from two triangles and four vertices per sector: two sectors give 4 and 8.
    head.U32(rootIsSector).F32(0).F32(0).F32(0).U32(2 * sectors).U32(4 * sectors);
    // A tree with n leaves has n - 1 planes, so a single sector has none.
    head.U32(sectors - 1).U32(sectors).U32(0).U32(kFormat);
    head.F32(10).F32(4).F32(6).F32(-10).F32(0).F32(5);
    FuzzBytes body;
    body.Bytes(FuzzChunk(CHUNK_STRUCT, head.b))
        .Bytes(Materials())
        .Bytes(tree)
        .Bytes(FuzzChunk(CHUNK_EXTENSION, {}));
    return FuzzChunk(CHUNK_WORLD, body.b);
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzEmitSeed(emit, "one_sector.bin", WorldChunk(true, 1, SectorChunk(0, -10, 10)));
    FuzzBytes plane;
    // Splits at x = 0 with a sector on both sides; the children below span -10 to -1 and 1 to 10.
    plane.U32(SECTOR_AXIS_X).F32(0).U32(1).U32(1).F32(1).F32(-1);
    FuzzBytes tree;
    tree.Bytes(FuzzChunk(CHUNK_STRUCT, plane.b))
        .Bytes(SectorChunk(0, -10, -1))
        .Bytes(SectorChunk(1, 1, 10));
    FuzzEmitSeed(emit, "split_at_x.bin",
                 WorldChunk(false, 2, FuzzChunk(CHUNK_PLANE_SECTOR, tree.b)));
}
