// WorldSectors read from chunks, their sector trees and walks, object ties,
// camera visibility and world rendering with render stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/resour.h"
#include "engine/world/baclump.h"
#include "engine/world/mesh.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"
#include "tests/engine/world/world_chunks.h"
#include "tests/support/failing_memory.h"

namespace {

using namespace world_chunks;

// Hangs the live counters on worlds, sectors and materials, and also serves as the owner id that
// the pipeline owner records name.
constexpr uint32_t kCountPlugin = 0x7730;
constexpr uint32_t kFailingPlugin = 0x7731;
constexpr uint32_t kFormat = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                             GEOMETRY_ONE_TEXCOORD_SET | WORLD_PLANE_EXTENTS;

struct SectorSpec {
    // Added to a triangle's material index to pick a material of the world: with base 1, index 0
    // means material 1.
    uint32_t base = 0;
    std::vector<Vector3> vertices;
    std::vector<std::array<uint16_t, 4>> triangles; // material, vertex 0, 1, 2
    // When set, these replace the counts written in the sector's struct while the arrays keep
    // their real length, so the struct can be made to lie about what follows it.
    std::optional<uint32_t> triangleField, vertexField;
    std::vector<uint8_t> extension; // sub-chunks
};

// Builds world chunks, counting what the world struct announces.
struct WorldWriter {
    uint32_t format = kFormat;
    // Running totals of what has really been built so far. WorldChunk writes them into the world's
    // struct, so it has to be called after the last Sector and Plane call of the tree.
    int32_t triangles = 0, vertices = 0, planes = 0, sectors = 0;

    std::vector<uint8_t> Sector(const SectorSpec& s) {
        ++sectors;
        // The totals take the real array sizes, not the overridden fields, so a test that lies in
        // a sector's struct still has a world struct that matches the data.
        triangles += static_cast<int32_t>(s.triangles.size());
        vertices += static_cast<int32_t>(s.vertices.size());
        // A sector without vertices keeps a zero box, as there is no first point to start a box
        // from. The deep tree test builds such sectors.
        BoundingBox tight{{0, 0, 0}, {0, 0, 0}};
        if (!s.vertices.empty()) {
            BoundingBoxCalculate(&tight, s.vertices.data(),
                                 static_cast<int32_t>(s.vertices.size()));
        }
        Out o;
        o.U32(s.base)
            .U32(s.triangleField.value_or(static_cast<uint32_t>(s.triangles.size())))
            .U32(s.vertexField.value_or(static_cast<uint32_t>(s.vertices.size())))
            .V3(tight.minimum)
            .V3(tight.maximum)
            .U32(0)
            .U32(0);
        for (const Vector3& v : s.vertices) o.V3(v);
        // The arrays follow in a fixed order: positions, normals, prelit colours, texture
        // coordinates, triangles. A normal is four bytes, low byte first, so vertex 3 gives
        // 0x00007F03, which reads back as x 3 and y 127.
        if (format & GEOMETRY_HAS_NORMALS)
            for (size_t i = 0; i < s.vertices.size(); ++i)
                o.U32(0x00007F00u | static_cast<uint32_t>(i));
        // The low byte is red and the high byte alpha, so the colour of vertex 2 is red 2 and
        // opaque. The vertex number in each value shows a shifted or swapped array.
        if (format & GEOMETRY_HAS_PRELIT)
            for (size_t i = 0; i < s.vertices.size(); ++i)
                o.U32(0xFF000000u | static_cast<uint32_t>(i));
        // u is the vertex number and v the number of the set, so vertex 3 of set 0 has u 3. The
        // number of sets comes from the format, and a format asking for more sets gets the data
        // for them too.
        for (int32_t set = 0; set < GeometryTexCoordSetCount(format); ++set)
            for (size_t i = 0; i < s.vertices.size(); ++i) o.F32(float(i)).F32(float(set));
        // The material index goes first and the three vertex indices after it, the same order as
        // in SectorSpec.
        for (const auto& t : s.triangles) o.U16(t[0]).U16(t[1]).U16(t[2]).U16(t[3]);
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, o.b)).Bytes(Chunk(CHUNK_EXTENSION, s.extension));
        return Chunk(CHUNK_WORLD_SECTOR, body.b);
    }

    std::vector<uint8_t> Plane(int32_t type, float value, float left, float right,
                               const std::vector<uint8_t>& leftChunk,
                               const std::vector<uint8_t>& rightChunk) {
        ++planes;
        Out o;
        o.U32(static_cast<uint32_t>(type)).F32(value);
        // A chunk begins with its id, so the first four bytes of a finished child tell its kind: 1
        // for a world sector, 0 for another plane. This is why children must be built before their
        // parent.
        o.U32(ReadU32LE(leftChunk.data()) == CHUNK_WORLD_SECTOR ? 1 : 0);
        o.U32(ReadU32LE(rightChunk.data()) == CHUNK_WORLD_SECTOR ? 1 : 0);
        // left is how far the left child reaches up and right where the right child starts. With
        // 12 and 8 around a plane at 10, the two children overlap between 8 and 12.
        o.F32(left).F32(right);
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, o.b)).Bytes(leftChunk).Bytes(rightChunk);
        return Chunk(CHUNK_PLANE_SECTOR, body.b);
    }
};

struct Header {
    uint32_t version = LIBRARY_VERSION;
    int32_t reserved = 0;
    // Left empty, these take the writer's totals. Set, they make the world struct announce
    // something other than what its tree holds.
    std::optional<int32_t> triangles, vertices, planes, sectors;
    // BoundingBox lists its maximum first, so this is the region from the origin to (30, 20, 20).
    BoundingBox box{{30, 20, 20}, {0, 0, 0}};
    Vector3 inverseOrigin{-1, -2, -3};
    std::vector<uint8_t> extension; // sub-chunks
};

std::vector<uint8_t> WorldChunk(const WorldWriter& w, const Header& h,
                                const std::vector<uint8_t>& materials,
                                const std::vector<uint8_t>& root) {
    // Below 0x34001 the struct has three extra floats after the origin and no box: 4 + 12 + 12 +
    // 24 = 52 bytes. From there on it is 4 + 12 + 24 + 24 = 64 bytes.
    const bool oldStruct = h.version < 0x34001;
    Out o;
    // The same child flag as in Plane, here for the root: 1 when the whole world is one sector
    // without any plane.
    o.U32(ReadU32LE(root.data()) == CHUNK_WORLD_SECTOR ? 1 : 0).V3(h.inverseOrigin);
    if (oldStruct) o.F32(0.5f).F32(0.5f).F32(0.5f);
    o.U32(static_cast<uint32_t>(h.triangles.value_or(w.triangles)))
        .U32(static_cast<uint32_t>(h.vertices.value_or(w.vertices)))
        .U32(static_cast<uint32_t>(h.planes.value_or(w.planes)))
        .U32(static_cast<uint32_t>(h.sectors.value_or(w.sectors)))
        .U32(static_cast<uint32_t>(h.reserved))
        .U32(w.format);
    if (!oldStruct) o.V3(h.box.maximum).V3(h.box.minimum);
    Out body;
    // The version goes on the struct chunk as well as on the world chunk around it, so both agree
    // on the layout chosen above.
    body.Bytes(Chunk(CHUNK_STRUCT, o.b, h.version)).Bytes(materials).Bytes(root);
    body.Bytes(Chunk(CHUNK_EXTENSION, h.extension));
    return Chunk(CHUNK_WORLD, body.b, h.version);
}

// The three sectors of the standard world: root(P1 x = 10 [left to 12, right
// from 8]: left W1, right P2 y = 10: left W2, right W3) over (0..30, 0..20, 0..20).
SectorSpec W1() { return {0, {{1, 1, 1}, {11, 1, 1}, {1, 11, 1}}, {{{0, 0, 1, 2}}}, {}, {}, {}}; }
// Starts at x 9, left of the plane at 10, which the right extent of 8 allows. Its window base of 1
// makes its single triangle use the world's second material.
SectorSpec W2() { return {1, {{9, 1, 2}, {29, 1, 2}, {9, 9, 2}}, {{{0, 0, 1, 2}}}, {}, {}, {}}; }
// Its two triangles use different materials and so end up in two meshes. It alone has four
// vertices, which lets the render callbacks tell it from W1 and W2 by vertexCount.
SectorSpec W3() {
    return {0,
            {{9, 11, 3}, {29, 11, 3}, {9, 19, 3}, {29, 19, 3}},
            {{{0, 0, 1, 2}}, {{1, 1, 3, 2}}},
            {},
            {},
            {}};
}

struct Options {
    Header header;
    uint32_t format = kFormat;
    int32_t planeType = SECTOR_AXIS_X;
    int32_t materials = 2;
    bool materialList = true;
    // Runs on W2 before it is encoded, so an edit can break one leaf in the middle of a tree that
    // is otherwise well formed.
    std::function<void(SectorSpec&)> editW2;
};

std::vector<uint8_t> StandardWorld(const Options& opt = {}) {
    WorldWriter w;
    w.format = opt.format;
    SectorSpec w2 = W2();
    if (opt.editW2) opt.editW2(w2);
    // Built from the leaves up, since Plane copies its children's finished bytes. The totals come
    // to 3 sectors, 2 planes, 3 + 3 + 4 = 10 vertices and 1 + 1 + 2 = 4 triangles.
    const auto s1 = w.Sector(W1());
    const auto s2 = w.Sector(w2);
    const auto s3 = w.Sector(W3());
    // Both extents equal the plane's value, so W2 and W3 meet at y 10 without overlap, whereas the
    // x plane above them lets its sides overlap by 4.
    const auto p2 = w.Plane(SECTOR_AXIS_Y, 10, 10, 10, s2, s3);
    const auto p1 = w.Plane(opt.planeType, 10, 12, 8, s1, p2);
    return WorldChunk(w, opt.header,
                      opt.materialList ? MaterialListChunk(opt.materials) : std::vector<uint8_t>{},
                      p1);
}

// ---- the engine ------------------------------------------------------------

struct Live {
    // Objects alive now: Up and Down raise and lower these from plugin constructors and
    // destructors, so a count that does not return to zero is a leaked object, and a negative one
    // a double destruction.
    int32_t worlds = 0, sectors = 0, materials = 0;
    bool operator==(const Live&) const = default;
};
// Lets a failed comparison print the counts by name.
std::ostream& operator<<(std::ostream& os, const Live& l) {
    return os << "{worlds " << l.worlds << ", sectors " << l.sectors << ", materials "
              << l.materials << "}";
}

bool StdBeginUpdate(void*, void*, int32_t) { return true; }
bool StdEndUpdate(void*, void*, int32_t) { return true; }
// The front to back flag of each render order hint the engine was given, in the order they came.
std::vector<int32_t> s_hints;
bool StdHint(void*, void*, int32_t frontToBack) {
    s_hints.push_back(frontToBack);
    return true;
}

// A null stream from a plugin's read callback means failure, so the world being read must be
// refused and everything built so far released.
Stream* FailingRead(Stream*, int32_t, void*, int32_t, int32_t) { return nullptr; }
Stream* NoWrite(Stream* s, int32_t, const void*, int32_t, int32_t) { return s; }
int32_t NoSize(const void*, int32_t, int32_t) { return 0; }

class WorldSectors : public ::testing::Test {
protected:
    // Static because plugin constructors and destructors are plain functions that get the object
    // but no fixture. SetUp has to clear it for the next test.
    static inline Live s_live;

    template <int32_t Live::*Field>
    static void* Up(void* object, int32_t, int32_t) {
        // Field is a pointer to one of Live's members, so a single body yields a separate callback
        // for each counter. Returning the object reports that construction succeeded.
        ++(s_live.*Field);
        return object;
    }
    template <int32_t Live::*Field>
    static void* Down(void* object, int32_t, int32_t) {
        --(s_live.*Field);
        return object;
    }

    void SetUp() override {
        // Cleared before the engine starts, so anything created from here on is counted from zero.
        s_live = Live{};
        s_hints.clear();
        FakeDriver::Install();
        // Entries allocated one by one, so the leak checker sees every object.
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0x100000));
        struct Row {
            int32_t size;
            uint32_t id;
            PluginConstructor open;
            PluginDestructor close;
        };
        const Row rows[] = {
            {sizeof(FreeList*), ENGINE_MODULE_MATERIAL, MaterialModuleOpen, MaterialModuleClose},
            {sizeof(MeshModuleGlobals), ENGINE_MODULE_MESH, MeshModuleOpen, MeshModuleClose},
            {4, ENGINE_MODULE_GEOMETRY, GeometryModuleOpen, GeometryModuleClose},
            {sizeof(ClumpModuleGlobals), ENGINE_MODULE_CLUMP, ClumpModuleOpen, ClumpModuleClose},
            {sizeof(FreeList*), ENGINE_MODULE_LIGHT, LightModuleOpen, LightModuleClose},
            {0, ENGINE_MODULE_SECTOR, WorldSectorModuleOpen, WorldSectorModuleClose},
            {sizeof(WorldModuleGlobals), ENGINE_MODULE_WORLD, WorldModuleOpen, WorldModuleClose},
            {0, ENGINE_MODULE_WORLD_READER, WorldReaderModuleOpen, WorldReaderModuleClose},
        };
        // Modules are registered after EngineInit and before EngineOpen, which is when their
        // memory is laid out. A negative offset means the registration was refused.
        for (const Row& r : rows) ASSERT_GE(EngineRegisterPlugin(r.size, r.id, r.open, r.close), 0);
        ASSERT_TRUE(WorldObjectRegisterPlugins());
        ASSERT_GE(ClumpLinkRegisterOnCameras(), 0);
        ASSERT_GE(ClumpLinkRegisterOnLights(), 0);
        ASSERT_GE(GeometryRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(GeometrySetStreamCallbacks(PLUGIN_MESH_STREAM, GeometryMeshStreamRead,
                                             GeometryMeshStreamWrite, GeometryMeshStreamGetSize),
                  0);
        // A plugin of size zero takes no room in the object. It reserves the id so that stream
        // callbacks can be attached to it, which is why it must be registered first.
        ASSERT_GE(WorldSectorRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(WorldSectorSetStreamCallbacks(PLUGIN_MESH_STREAM, WorldSectorMeshStreamRead,
                                                WorldSectorMeshStreamWrite,
                                                WorldSectorMeshStreamGetSize),
                  0);
        // Worlds and sectors each get their own pipeline owner callbacks, as both kinds of
        // extension can hold an owner record.
        ASSERT_GE(WorldRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(WorldSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, WorldPipelineOwnerStreamRead,
                                          WorldPipelineOwnerStreamWrite,
                                          WorldPipelineOwnerStreamGetSize),
                  0);
        ASSERT_GE(WorldSectorRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr),
                  0);
        ASSERT_GE(WorldSectorSetStreamCallbacks(
                      PLUGIN_PIPELINE_OWNER, WorldSectorPipelineOwnerStreamRead,
                      WorldSectorPipelineOwnerStreamWrite, WorldSectorPipelineOwnerStreamGetSize),
                  0);
        ASSERT_GE(
            WorldRegisterPlugin(4, kCountPlugin, Up<&Live::worlds>, Down<&Live::worlds>, nullptr),
            0);
        // The same id is registered on three kinds of object without clashing, because each kind
        // has a plugin registry of its own.
        ASSERT_GE(WorldSectorRegisterPlugin(4, kCountPlugin, Up<&Live::sectors>,
                                            Down<&Live::sectors>, nullptr),
                  0);
        ASSERT_GE(MaterialRegisterPlugin(4, kCountPlugin, Up<&Live::materials>,
                                         Down<&Live::materials>, nullptr),
                  0);
        // A sector plugin whose sub-chunk never reads.
        ASSERT_GE(WorldSectorRegisterPlugin(0, kFailingPlugin, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(WorldSectorSetStreamCallbacks(kFailingPlugin, FailingRead, NoWrite, NoSize), 0);
        ASSERT_GE(WorldRegisterPlugin(0, kFailingPlugin, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(WorldSetStreamCallbacks(kFailingPlugin, FailingRead, NoWrite, NoSize), 0);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        // The device functions behind camera updates and order hints. StdBeginUpdate has to return
        // true for CameraBeginUpdate to succeed, and StdHint keeps what it was told in s_hints.
        g_engine->standardFunctions.slots[STDFN_CAMERA_BEGIN_UPDATE] = StdBeginUpdate;
        g_engine->standardFunctions.slots[STDFN_CAMERA_END_UPDATE] = StdEndUpdate;
        g_engine->standardFunctions.slots[STDFN_RENDER_ORDER_HINT] = StdHint;
    }

    void TearDown() override {
        // By now the test must have destroyed what it made. Both checks come before ShutDown,
        // while the world module's globals can still be asked for their list.
        EXPECT_EQ(s_live, Live{});
        if (WorldModuleGlobals* g = WorldModuleGetGlobals()) {
            EXPECT_TRUE(LinkListEmpty(&g->worlds));
        }
        EngineFixtureBase::ShutDown();
    }

    static World* Read(std::vector<uint8_t> bytes) {
        // WorldStreamRead expects the stream to stand just past the header of the CHUNK_WORLD
        // chunk, as it does after StreamFindChunk in the allocation test below.
        return ReadChunk(bytes, CHUNK_WORLD,
                         [](Stream* s, uint32_t) { return WorldStreamRead(s); });
    }

    // Collects the leaves in the order of the walk, which for the standard world is W1, W2, W3.
    // The callback returns the sector because a null would end the walk.
    static std::vector<WorldSector*> Sectors(World* w) {
        std::vector<WorldSector*> out;
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void* d) {
                static_cast<std::vector<WorldSector*>*>(d)->push_back(s);
                return s;
            },
            &out);
        return out;
    }

    static EngineError TakeError() {
        EngineError e{};
        // Reading the error also clears it, so the next check sees an error raised after this one.
        ErrorGetAndClear(&e);
        return e;
    }
};

// Takes the minimum first, the other way round from BoundingBox initialisers, which begin with the
// maximum.
void ExpectBox(const BoundingBox& b, const Vector3& min, const Vector3& max) {
    EXPECT_FLOAT_EQ(b.minimum.x, min.x);
    EXPECT_FLOAT_EQ(b.minimum.y, min.y);
    EXPECT_FLOAT_EQ(b.minimum.z, min.z);
    EXPECT_FLOAT_EQ(b.maximum.x, max.x);
    EXPECT_FLOAT_EQ(b.maximum.y, max.y);
    EXPECT_FLOAT_EQ(b.maximum.z, max.z);
}

// ---- reading and walking -------------------------------------------------

TEST_F(WorldSectors, ReadsTheTreeWithArraysBoxesAndMeshes) {
    World* w = Read(StandardWorld());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->object.type, OBJECT_TYPE_WORLD);
    // A world read from a stream is marked as one block. WorldCreate leaves the flag clear, so the
    // two kinds are told apart when looking for a sector's world.
    EXPECT_EQ(w->object.privateFlags, WORLD_PRIVATE_ONE_BLOCK);
    EXPECT_EQ(w->renderOrder, WORLD_RENDER_BACK_TO_FRONT);
    EXPECT_EQ(w->format, kFormat);
    EXPECT_EQ(w->texCoordSetCount, 1);
    // The chunk stores the inverse origin (-1, -2, -3), and the world keeps it negated.
    EXPECT_FLOAT_EQ(w->origin.z, 3.0f);
    EXPECT_EQ(w->materials.count, 2);
    // One world, its three sectors and the two materials of its list, as counted by the plugins.
    // Later tests expect these to drop back to zero.
    EXPECT_EQ(s_live, (Live{1, 3, 2}));
    ExpectBox(w->boundingBox, {0, 0, 0}, {30, 20, 20});

    // The root is a plane here, so the kind must be asked before the cast: SectorAsPlaneSector is
    // for planes and SectorAsWorldSector for leaves.
    ASSERT_FALSE(SectorIsWorldSector(w->root));
    PlaneSector* p1 = SectorAsPlaneSector(w->root);
    EXPECT_EQ(p1->type, SECTOR_AXIS_X);
    EXPECT_FLOAT_EQ(p1->leftValue, 12.0f);
    EXPECT_FLOAT_EQ(p1->rightValue, 8.0f);

    // Leaves left before right, depth first.
    const std::vector<WorldSector*> s = Sectors(w);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]->vertexCount, 3);
    EXPECT_FLOAT_EQ(s[0]->vertices[1].x, 11.0f);
    EXPECT_EQ(s[1]->materialWindowBase, 1);
    EXPECT_EQ(s[2]->vertexCount, 4);
    EXPECT_EQ(WorldSectorGetTriangleCount(s[2]), 2);
    EXPECT_EQ(s[2]->triangles[1].materialIndex, 1);
    EXPECT_EQ(s[2]->triangles[1].vertex[1], 3);
    EXPECT_EQ(s[2]->normals[3].y, 127);
    EXPECT_EQ(s[2]->prelitColors[2].red, 2);
    EXPECT_FLOAT_EQ(s[2]->texCoords[0][3].u, 3.0f);
    ExpectBox(s[2]->tightBoundingBox, {9, 11, 3}, {29, 19, 3});

    // Plane extents cut the regions: x up to 12 on the left, from 8 on the right.
    ExpectBox(s[0]->boundingBox, {0, 0, 0}, {12, 20, 20});
    ExpectBox(s[1]->boundingBox, {8, 0, 0}, {30, 10, 20});
    ExpectBox(s[2]->boundingBox, {8, 10, 0}, {30, 20, 20});

    // The window base selects the world's material: W2's material 0 is world material 1.
    ASSERT_NE(s[1]->mesh, nullptr);
    ASSERT_EQ(s[1]->mesh->meshCount, 1);
    // The triangle's index 0 plus the window base 1 gives material 1. Without the base the mesh
    // would hold the first material.
    EXPECT_EQ(MeshHeaderGetMeshes(s[1]->mesh)[0].material, w->materials.materials[1]);
    EXPECT_EQ(s[2]->mesh->meshCount, 2);

    for (WorldSector* sector : s) EXPECT_EQ(WorldSectorGetWorld(sector), w);
    int32_t local = 0;
    // An address that belongs to no world gives null. The pointer names a mere integer, so the
    // lookup has to go by address and must not read it as a sector.
    EXPECT_EQ(WorldSectorGetWorld(reinterpret_cast<WorldSector*>(&local)), nullptr);

    // A walk stops at the first null.
    int32_t visits = 0;
    WorldForAllWorldSectors(
        w,
        [](WorldSector*, void* d) -> WorldSector* {
            // Any non-null result keeps the walk going, so the counter's own address will do. The
            // second visit returns null, and the third sector is not reached.
            return ++*static_cast<int32_t*>(d) == 2 ? nullptr : reinterpret_cast<WorldSector*>(d);
        },
        &visits);
    EXPECT_EQ(visits, 2);
    std::vector<uint8_t> alphas;
    WorldForAllMaterials(
        w,
        [](Material* m, void* d) {
            static_cast<std::vector<uint8_t>*>(d)->push_back(m->color.alpha);
            return m;
        },
        &alphas);
    // The alpha values mark the materials by their place in the list, so this checks the order of
    // the walk as well as its length.
    EXPECT_EQ(alphas, (std::vector<uint8_t>{1, 2}));

    EXPECT_EQ(WorldDestroy(w), 1);
}

TEST_F(WorldSectors, StructVersionsAndPlaneExtents) {
    struct Case {
        uint32_t version;
        uint32_t format;
        Vector3 min, max;   // the world box expected
        // With plane extents W1 ends at 12 and W2 starts at 8. Without them the chunk still holds
        // those two numbers, but both sides use the plane's own 10.
        float w1Max, w2Min; // the x extents of W1 and W2
    } cases[] = {
        // From 0x34003 the stored box is used.
        {0x34003, kFormat, {0, 0, 0}, {30, 20, 20}, 12, 8},
        // Before, the union of the tight boxes; the 52-byte struct too.
        {0x34001, kFormat, {1, 1, 1}, {29, 19, 3}, 12, 8},
        {0x33000, kFormat, {1, 1, 1}, {29, 19, 3}, 12, 8},
        // Without plane extents both sides meet at the plane.
        {0x34003, kFormat & ~WORLD_PLANE_EXTENTS, {0, 0, 0}, {30, 20, 20}, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.format);
        Options opt;
        // One version drives both the layout that WorldChunk writes and the rule the reader
        // applies. 0x34001 already stores a box, yet the reader still takes the union of the tight
        // boxes.
        opt.header.version = c.version;
        opt.format = c.format;
        World* w = Read(StandardWorld(opt));
        ASSERT_NE(w, nullptr);
        // The union takes its minimum (1, 1, 1) from W1 and its maximum (29, 19, 3) from W3, which
        // is smaller than the stored box of 30 by 20 by 20.
        ExpectBox(w->boundingBox, c.min, c.max);
        const auto s = Sectors(w);
        EXPECT_FLOAT_EQ(s[0]->boundingBox.maximum.x, c.w1Max);
        EXPECT_FLOAT_EQ(s[1]->boundingBox.minimum.x, c.w2Min);
        WorldDestroy(w);
    }
}

TEST_F(WorldSectors, RootWorldSectorAndCreatedWorld) {
    WorldWriter writer;
    const auto root = writer.Sector(W3());
    World* read = Read(WorldChunk(writer, Header{}, MaterialListChunk(2), root));
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(SectorIsWorldSector(read->root));
    EXPECT_EQ(Sectors(read).size(), 1u);
    // With no plane to cut it, the single sector gets the whole box of the world, not the tight
    // box around its vertices.
    ExpectBox(SectorAsWorldSector(read->root)->boundingBox, {0, 0, 0}, {30, 20, 20});

    // The maximum comes first, so the box runs from -5 to 5 on each axis.
    const BoundingBox box{{5, 5, 5}, {-5, -5, -5}};
    World* made = WorldCreate(&box);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->renderOrder, WORLD_RENDER_BACK_TO_FRONT);
    EXPECT_EQ(made->object.privateFlags, 0);
    ASSERT_TRUE(SectorIsWorldSector(made->root));
    WorldSector* sector = SectorAsWorldSector(made->root);
    ExpectBox(sector->boundingBox, {-5, -5, -5}, {5, 5, 5});
    // A created world has no triangles. Its sector refers to the shared empty mesh header, so mesh
    // is not null and must not be taken for a header the sector owns.
    EXPECT_EQ(sector->mesh, MeshHeaderGetEmpty());
    EXPECT_EQ(WorldGetSectorRenderCallback(made), WorldSectorDefaultRenderCallback);
    // Found by walking the tree of a world that is not one block, and among others.
    EXPECT_EQ(WorldSectorGetWorld(sector), made);
    EXPECT_EQ(WorldSectorGetWorld(SectorAsWorldSector(read->root)), read);
    // Two worlds with one sector each. Both materials belong to the world that was read, as the
    // created one starts without any.
    EXPECT_EQ(s_live, (Live{2, 2, 2}));
    WorldDestroy(made);
    WorldDestroy(read);
}

// ---- refused chunks --------------------------------------------------------

TEST_F(WorldSectors, MalformedWorldsAreRefusedWithoutLeaks) {
    // An extension sub-chunk that goes to FailingRead. Both a sector's and the world's extension
    // are tried with it below.
    const std::vector<uint8_t> failing = Chunk(kFailingPlugin, {0, 0, 0, 0});
    struct Case {
        const char* name;
        std::function<void(Options&)> edit;
        // Left empty, any error will do. The bad indices are just past the end: vertex 3 of W2's
        // three, and material 1, which with window base 1 means material 2 of two. The counts
        // 65537 and 70000 exceed what 16 bits can index.
        std::optional<EngineError> error;
    } cases[] = {
        {"reserved size", [](Options& o) { o.header.reserved = 4; },
         CoreError(ERR_BAD_CHUNK_VERSION)},
        {"too many triangles",
         [](Options& o) { o.editW2 = [](SectorSpec& s) { s.triangleField = 0x10001; }; },
         {}},
        {"too many vertices",
         [](Options& o) { o.editW2 = [](SectorSpec& s) { s.vertexField = 70000; }; },
         {}},
        {"window base too large",
         [](Options& o) { o.editW2 = [](SectorSpec& s) { s.base = 0x10001; }; },
         {}},
        {"vertex index",
         [](Options& o) { o.editW2 = [](SectorSpec& s) { s.triangles[0][3] = 3; }; },
         {}},
        {"material index",
         [](Options& o) { o.editW2 = [](SectorSpec& s) { s.triangles[0][0] = 1; }; },
         {}},
        {"vertices not announced", [](Options& o) { o.header.vertices = 0; },
         CoreError(ERR_SIZE_MISMATCH)},
        {"fewer sectors announced", [](Options& o) { o.header.sectors = 2; },
         CoreError(ERR_SIZE_MISMATCH)},
        // Counts under the block cap whose bytes the stream does not have.
        {"vertices the file lacks", [](Options& o) { o.header.vertices = 1000000; },
         CoreError(ERR_END_OF_STREAM)},
        {"triangles the file lacks", [](Options& o) { o.header.triangles = 1000000; },
         CoreError(ERR_END_OF_STREAM)},
        {"sectors the file lacks", [](Options& o) { o.header.sectors = 100000; },
         CoreError(ERR_END_OF_STREAM)},
        {"planes the file lacks", [](Options& o) { o.header.planes = 1000000; },
         CoreError(ERR_END_OF_STREAM)},
        {"negative count", [](Options& o) { o.header.triangles = -1; }, {}},
        {"huge counts", [](Options& o) { o.header.vertices = 0x7FFFFFFF; },
         CoreError(ERR_OUT_OF_MEMORY)},
        {"plane type", [](Options& o) { o.planeType = 12; }, {}},
        {"nine texture sets", [](Options& o) { o.format = kFormat | 0x90000; }, {}},
        {"native sectors without meshes",
         [](Options& o) { o.format = kFormat | GEOMETRY_NATIVE_DATA; },
         {}},
        {"no material list", [](Options& o) { o.materialList = false; }, {}},
        {"sector plugin fails",
         [&](Options& o) { o.editW2 = [&](SectorSpec& s) { s.extension = failing; }; },
         {}},
        {"world plugin fails", [&](Options& o) { o.header.extension = failing; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options opt;
        c.edit(opt);
        // The edit starts from a fresh Options each time, so a case breaks just one thing and its
        // error can come from nothing else.
        EXPECT_EQ(Read(StandardWorld(opt)), nullptr);
        const EngineError e = TakeError();
        if (c.error) {
            EXPECT_EQ(e, *c.error);
        } else {
            EXPECT_NE(e, kNoError); // every refusal says why
        }
        EXPECT_EQ(s_live, Live{});
        // A refused world must not stay in the module's list either, where later lookups would
        // still find it.
        EXPECT_TRUE(LinkListEmpty(&WorldModuleGetGlobals()->worlds));
    }
}

std::vector<std::pair<void*, uint32_t>> s_rights;
// Notes the object and the extra value in the order of the calls, so the test can check both who
// was asked and when.
bool Rights(void* object, int32_t, int32_t, uint32_t extra) {
    s_rights.emplace_back(object, extra);
    return true;
}

TEST_F(WorldSectors, PipelineOwnerRecordsCallTheOwnersRights) {
    s_rights.clear();
    // The callback is set for kCountPlugin because the records below name that id as their owner.
    // The plugin had to be registered on both kinds of object first, which SetUp does.
    ASSERT_GE(WorldSetStreamRightsCallback(kCountPlugin, Rights), 0);
    ASSERT_GE(WorldSectorSetStreamRightsCallback(kCountPlugin, Rights), 0);
    // A record is the id of the owning plugin followed by its extra value. The values 7 and 9 show
    // whether the world's and the sector's records get mixed up.
    auto record = [](uint32_t extra) {
        Out o;
        o.U32(kCountPlugin).U32(extra);
        return Chunk(PLUGIN_PIPELINE_OWNER, o.b);
    };
    Options opt;
    opt.header.extension = record(7);
    opt.editW2 = [&](SectorSpec& s) { s.extension = record(9); };
    World* w = Read(StandardWorld(opt));
    ASSERT_NE(w, nullptr);
    const auto s = Sectors(w);
    // The sector's record is consumed by the sector alone; the world's after its extension.
    EXPECT_EQ(s_rights, (std::vector<std::pair<void*, uint32_t>>{{s[1], 9}, {w, 7}}));
    // Reading a record parks it in a pending place until the object it belongs to takes it. Left
    // uncleared, the record would be given to the next object read.
    EXPECT_EQ(WorldGetPendingPipelineOwner()->pluginId, 0u);
    EXPECT_EQ(WorldSectorGetPendingPipelineOwner()->pluginId, 0u);
    WorldDestroy(w);
}

TEST_F(WorldSectors, TruncatedWorldsAreRefused) {
    const std::vector<uint8_t> whole = StandardWorld();
    // Starts with nothing but the world's header. Steps of 7 are not a multiple of the four byte
    // fields, so the cuts fall on field borders as well as inside fields.
    for (size_t cut = CHUNK_HEADER_SIZE; cut < whole.size(); cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Read(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)), nullptr);
        // Depending on the cut, the read may already have made materials, the world or some
        // sectors. None of them may be left.
        EXPECT_EQ(s_live, Live{});
    }
}

TEST_F(WorldSectors, TreesDeeperThanTheWalkStackAreRefused) {
    // One depth on each side of the limit: 63 planes above the lowest leaf are accepted, 64 are
    // refused.
    for (int32_t depth : {63, 64}) {
        SCOPED_TRACE(depth);
        WorldWriter w;
        // The tree grows upwards from this empty leaf. Each turn puts a new plane on top, with a
        // new leaf on its left and all built so far on its right.
        std::vector<uint8_t> node = w.Sector(SectorSpec{});
        for (int32_t i = 0; i < depth; ++i) {
            node =
                w.Plane(SECTOR_AXIS_X, float(i), float(i), float(i), w.Sector(SectorSpec{}), node);
        }
        World* world = Read(WorldChunk(w, Header{}, MaterialListChunk(1), node));
        if (depth == 63) {
            ASSERT_NE(world, nullptr);
            // One leaf for each of the 63 planes plus the one at the bottom gives 64.
            EXPECT_EQ(Sectors(world).size(), 64u);
            WorldDestroy(world);
        } else {
            EXPECT_EQ(world, nullptr);
        }
        EXPECT_EQ(s_live, Live{});
    }
}

TEST_F(WorldSectors, AllocationFailuresLeaveNothingBehind) {
    FailingMemory failing;
    const std::vector<uint8_t> bytes = StandardWorld();
    const BoundingBox box{{1, 1, 1}, {0, 0, 0}};
    bool readDone = false, createDone = false;
    int32_t readAt = 0; // allocations a whole read makes
    // Each turn lets one more allocation succeed before the failure, until reading and creating
    // have both gone through once. The limit of 400 ends the loop if one of them never does.
    for (int32_t n = 0; n < 400 && !(readDone && createDone); ++n) {
        SCOPED_TRACE(n);
        if (!readDone) {
            std::vector<uint8_t> copy = bytes;
            StreamMemory m{copy.data(), static_cast<uint32_t>(copy.size())};
            Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
            uint32_t length = 0, version = 0;
            ASSERT_TRUE(StreamFindChunk(s, CHUNK_WORLD, &length, &version));
            // Armed after the stream is open and the chunk found, and stopped before the stream is
            // closed, so n counts the allocations of WorldStreamRead alone.
            failing.FailAt(n);
            World* w = WorldStreamRead(s);
            failing.Stop();
            StreamClose(s, nullptr);
            if (w) {
                // Success without a failure hit means that all steps were tried. A world that was
                // returned must also be complete, so a swallowed failure would show here.
                EXPECT_EQ(Sectors(w).size(), 3u);
                WorldDestroy(w);
                readDone = true;
                readAt = n;
            }
            // Checked after a failed read as well as after a successful one whose world was
            // destroyed.
            EXPECT_EQ(s_live, Live{});
        }
        if (!createDone) {
            failing.FailAt(n);
            World* w = WorldCreate(&box);
            failing.Stop();
            if (w) {
                WorldDestroy(w);
                createDone = true;
            }
            EXPECT_EQ(s_live, Live{});
        }
        // Failed attempts leave an error behind. It is dropped so that it does not pile into the
        // next turn.
        TakeError();
    }
    EXPECT_TRUE(readDone);
    EXPECT_TRUE(createDone);
    // The block, the list entry, the materials and the meshes at least.
    EXPECT_GT(readAt, 5);
}

// ---- objects in a world ------------------------------------------------------

class WorldTies : public WorldSectors {
protected:
    // A test that destroys the world itself has to set this to null, or TearDown would destroy it
    // a second time.
    World* world = nullptr;
    std::vector<Clump*> clumps;
    std::vector<std::pair<Camera*, Frame*>> cameras;

    void SetUp() override {
        WorldSectors::SetUp();
        // Read after the base SetUp has started the engine, and destroyed before the base
        // TearDown, which expects no live objects.
        world = Read(StandardWorld());
        ASSERT_NE(world, nullptr);
        sectors = Sectors(world);
    }
    void TearDown() override {
        for (Clump* c : clumps) {
            // A clump leaves its world before it is destroyed. ClumpGetWorld is null when the test
            // already removed it or destroyed the world, and then there is nothing to undo.
            if (ClumpGetWorld(c)) WorldRemoveClump(ClumpGetWorld(c), c);
            ClumpDestroy(c);
        }
        for (auto [c, f] : cameras) {
            // The camera goes before its frame, which it does not destroy for the caller. That is
            // why the two are kept as a pair.
            CameraDestroy(c);
            FrameDestroy(f);
        }
        if (world) WorldDestroy(world);
        WorldSectors::TearDown();
    }

    // Leaves of the standard world by index: 0 is W1, 1 is W2 and 2 is W3.
    std::vector<WorldSector*> sectors;

    // A clump whose atomics have spheres of radius r at the given centres.
    Clump* MakeClump(std::initializer_list<Vector3> centres, float radius = 1.0f,
                     uint8_t flags = ATOMIC_COLLISION_TEST | ATOMIC_RENDER) {
        Clump* c = ClumpCreate();
        Frame* root = FrameCreate();
        ClumpSetFrame(c, root);
        Geometry* g = GeometryCreateEmpty(radius);
        // The atomics share one geometry. The creator's reference is given up below once they hold
        // their own, so the geometry goes with the last of them.
        for (const Vector3& centre : centres) {
            Atomic* a = AtomicCreate();
            // ATOMIC_COLLISION_TEST decides which of a sector's two lists the atomic is tied into,
            // so the flags are set before it reaches a world.
            a->object.object.flags = flags;
            Frame* f = FrameCreate();
            // The frame hangs under a root at the origin, so the centre given is also the place in
            // the world.
            FrameTranslate(f, &centre, COMBINE_REPLACE);
            FrameAddChild(root, f);
            AtomicSetFrame(a, f);
            AtomicSetGeometry(a, g, 0);
            ClumpAddAtomic(c, a);
        }
        GeometryDestroy(g);
        // TearDown destroys what is listed here. A test that destroys a clump earlier must take it
        // out again.
        clumps.push_back(c);
        return c;
    }

    // A camera at `at` looking along +z, with a square view window.
    Camera* MakeCamera(const Vector3& at, float window) {
        Camera* c = CameraCreate();
        Frame* f = FrameCreate();
        FrameTranslate(f, &at, COMBINE_REPLACE);
        CameraSetFrame(c, f);
        const Vector2 w{window, window};
        CameraSetViewWindow(c, &w);
        CameraSetFarClipPlane(c, 100.0f);
        cameras.emplace_back(c, f);
        return c;
    }

    // The list is filled during CameraBeginUpdate for a camera that is in a world, so call this
    // after it. Sectors come in render order.
    std::vector<WorldSector*> Visible(Camera* c) {
        std::vector<WorldSector*> out;
        CameraForAllWorldSectorsInView(
            c,
            [](WorldSector* s, void* d) {
                static_cast<std::vector<WorldSector*>*>(d)->push_back(s);
                return s;
            },
            &out);
        return out;
    }

    // Returns the ties from the head of the atomic's list. New ties go in at the head, so the
    // sector tied last comes first.
    static std::vector<WorldSector*> TiedSectors(Atomic* a) {
        std::vector<WorldSector*> out;
        AtomicForAllWorldSectors(
            a,
            [](WorldSector* s, void* d) {
                static_cast<std::vector<WorldSector*>*>(d)->push_back(s);
                return s;
            },
            &out);
        return out;
    }
    // The list link sits inside the atomic, and LINK_OWNER steps back from the link to the atomic.
    // The clump must have at least one, or the result would be made from the list head.
    static Atomic* First(Clump* c) { return LINK_OWNER(c->atomics.next, Atomic, inClumpLink); }
};

TEST_F(WorldTies, AtomicsAreTiedToTheSectorsTheirSpheresReach) {
    // Straddles x = 10 low in y: W1 and W2. The other only reaches W3 and
    // is no collision atomic.
    Clump* straddling = MakeClump({{10, 5, 5}});
    Clump* other = MakeClump({{20, 15, 5}}, 1.0f, ATOMIC_RENDER);
    EXPECT_EQ(WorldAddClump(world, straddling), world);
    EXPECT_EQ(WorldAddClump(world, other), world);
    EXPECT_EQ(world->clumpCount, 2);
    EXPECT_EQ(ClumpGetWorld(straddling), world);
    EXPECT_EQ(AtomicGetWorld(First(straddling)), world);
    // A clump in a world is refused by a second add.
    EXPECT_EQ(WorldAddClump(world, straddling), nullptr);
    EXPECT_EQ(world->clumpCount, 2);
    TakeError();

    // Ties are made at the next synchronisation.
    EXPECT_TRUE(TiedSectors(First(straddling)).empty());
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    // Beginning the camera update synchronises the moved frames and makes the ties before the view
    // is worked out.
    ASSERT_EQ(CameraBeginUpdate(camera), camera);
    EXPECT_EQ(g_engine->currentWorld, world);
    // The sphere covers x 9 to 11, within W1's limit of 12 and W2's start of 8, and y 4 to 6,
    // below W3. W1 is tied first and W2 put in front of it.
    EXPECT_EQ(TiedSectors(First(straddling)), (std::vector<WorldSector*>{sectors[1], sectors[0]}));
    EXPECT_EQ(TiedSectors(First(other)), (std::vector<WorldSector*>{sectors[2]}));

    std::vector<Atomic*> collision;
    auto collect = [](Atomic* a, void* d) {
        static_cast<std::vector<Atomic*>*>(d)->push_back(a);
        return a;
    };
    for (WorldSector* s : sectors) WorldSectorForAllCollisionAtomics(s, collect, &collision);
    // The straddling atomic shows up twice, once from W1 and once from W2. The other one is
    // missing because its flags put it into W3's second list.
    EXPECT_EQ(collision, (std::vector<Atomic*>{First(straddling), First(straddling)}));
    EXPECT_TRUE(LinkListEmpty(&sectors[2]->collisionAtomics));
    EXPECT_FALSE(LinkListEmpty(&sectors[2]->otherAtomics));

    // Moving re-ties at the next synchronisation.
    const Vector3 to{20, 15, 5};
    FrameTranslate(AtomicGetFrame(First(straddling)), &to, COMBINE_REPLACE);
    CameraEndUpdate(camera);
    // The world is current between begin and end of a camera update and not outside it.
    EXPECT_EQ(g_engine->currentWorld, nullptr);
    CameraBeginUpdate(camera);
    EXPECT_EQ(TiedSectors(First(straddling)), (std::vector<WorldSector*>{sectors[2]}));
    CameraEndUpdate(camera);

    // Removing unties, frees the instance data and clears the world; a
    // second removal is an error.
    ASSERT_NE(ResourcesAllocEntry(First(straddling), &First(straddling)->instanceData, 64, nullptr),
              nullptr);
    EXPECT_EQ(WorldRemoveClump(world, straddling), world);
    EXPECT_EQ(First(straddling)->instanceData, nullptr);
    EXPECT_TRUE(TiedSectors(First(straddling)).empty());
    EXPECT_EQ(AtomicGetWorld(First(straddling)), nullptr);
    EXPECT_EQ(WorldRemoveClump(world, straddling), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_WORLD, ERR_WORLD_CLUMP_NOT_IN_WORLD}));
    // The failed second removal must not have lowered the count again: one clump, other, is still
    // in.
    EXPECT_EQ(world->clumpCount, 1);
}

// Atomics moved about (and switched between the collision and the other
// lists) keep ties that name the sectors their spheres reach, in the order a
// fresh atomic at the same place gets them. One that stays in its sectors
// keeps its place in their lists; one that changes them goes to the heads.
TEST_F(WorldTies, MovedAtomicsAreTiedAsFreshOnesAre) {
    Clump* moving = MakeClump({{5, 5, 5}, {20, 5, 5}, {20, 15, 5}});
    Clump* still = MakeClump({{4, 4, 5}}, 0.5f);
    WorldAddClump(world, moving);
    WorldAddClump(world, still);
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    CameraBeginUpdate(camera);
    CameraEndUpdate(camera);
    std::vector<Atomic*> atoms;
    for (EngineLink* l = moving->atomics.next; l != &moving->atomics; l = l->next)
        atoms.push_back(LINK_OWNER(l, Atomic, inClumpLink));
    // Walks one of a sector's circular tie lists from its head and returns the tied objects in
    // order. An empty list is a head that points to itself.
    auto inList = [](EngineLink* head) {
        std::vector<void*> out;
        for (EngineLink* l = head->next; l != head; l = l->next)
            out.push_back(LINK_OWNER(l, SectorTie, sectorLink)->object);
        return out;
    };

    // A fixed seed gives the same moves on every run, so a failing round can be repeated.
    uint32_t seed = 5;
    auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, exact in
        // a float, which is then stretched to the range.
        return float(seed >> 8) / float(1u << 24) * range;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        for (Atomic* a : atoms) {
            // The ranges 30, 20 and 10 keep the centres inside the world's box, so there is a
            // sector to be tied to.
            const Vector3 to{next(30.0f), next(20.0f), next(10.0f)};
            FrameTranslate(AtomicGetFrame(a), &to, COMBINE_REPLACE);
            // Flips the list in rounds 3, 10, 17 and so on. It is done together with a move, so
            // the next synchronisation sees both changes at once.
            if (round % 7 == 3) a->object.object.flags ^= ATOMIC_COLLISION_TEST;
        }
        CameraBeginUpdate(camera);
        CameraEndUpdate(camera);
        for (Atomic* a : atoms) {
            // Read after the update above, when the frame's world matrix has caught up with the
            // new translation.
            const Vector3 at = AtomicGetFrame(a)->world.position;
            const uint8_t flags = a->object.object.flags;
            // The yardstick: a new atomic at the same place with the same flags has no old ties to
            // reuse, so its sectors and their order come from a full walk of the tree.
            Clump* fresh = MakeClump({at}, 1.0f, flags);
            WorldAddClump(world, fresh);
            CameraBeginUpdate(camera);
            CameraEndUpdate(camera);
            const std::vector<WorldSector*> expected = TiedSectors(First(fresh));
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(TiedSectors(a), expected);
            // In the list its flag picks, once in each of those sectors.
            const bool collision = (flags & ATOMIC_COLLISION_TEST) != 0;
            for (WorldSector* s : sectors) {
                const std::vector<void*> in =
                    inList(collision ? &s->collisionAtomics : &s->otherAtomics);
                const std::vector<void*> out =
                    inList(collision ? &s->otherAtomics : &s->collisionAtomics);
                const bool reached =
                    std::find(expected.begin(), expected.end(), s) != expected.end();
                // A stale tie would show as a count in a sector no longer reached or in the wrong
                // list, and a tie made twice as a count of 2.
                EXPECT_EQ(std::count(in.begin(), in.end(), a), reached ? 1 : 0);
                EXPECT_EQ(std::count(out.begin(), out.end(), a), 0);
            }
            // The fresh clump is the last one in clumps, so popping it drops the right entry and
            // TearDown does not destroy it again.
            WorldRemoveClump(world, fresh);
            clumps.pop_back();
            ClumpDestroy(fresh);
        }
    }

    // Moved inside its sector, the still clump's atomic keeps its place in
    // the list; moved out and back, it is at the head again.
    WorldSector* home = TiedSectors(First(still)).at(0);
    const Vector3 nudge{4.5f, 4.5f, 5};
    const Vector3 away{25, 15, 5}, back{4, 4, 5};
    auto moveAndSync = [&](const Vector3& to) {
        FrameTranslate(AtomicGetFrame(First(still)), &to, COMBINE_REPLACE);
        CameraBeginUpdate(camera);
        CameraEndUpdate(camera);
    };
    const Vector3 elsewhere{25, 15, 5};
    // Moves the three random atomics into W3 first, so that of them just atoms[0], moved again
    // below, can be in W1's list.
    for (Atomic* a : atoms) FrameTranslate(AtomicGetFrame(a), &elsewhere, COMBINE_REPLACE);
    // The random rounds flipped this flag, so it is set again to have all of them in the collision
    // list that is compared here.
    for (Atomic* a : atoms) a->object.object.flags |= ATOMIC_COLLISION_TEST;
    const Vector3 inHome{6, 6, 5};
    FrameTranslate(AtomicGetFrame(atoms[0]), &inHome, COMBINE_REPLACE);
    CameraBeginUpdate(camera);
    CameraEndUpdate(camera);
    // The still atomic was tied to W1 at the start and has not moved since, so atoms[0] stands in
    // front of it.
    ASSERT_EQ(inList(&home->collisionAtomics), (std::vector<void*>{atoms[0], First(still)}));
    moveAndSync(nudge);
    EXPECT_EQ(inList(&home->collisionAtomics), (std::vector<void*>{atoms[0], First(still)}));
    // Synchronising at the far place is what breaks the tie to W1. Moving there and back without
    // it would look like no move at all.
    moveAndSync(away);
    moveAndSync(back);
    EXPECT_EQ(inList(&home->collisionAtomics), (std::vector<void*>{First(still), atoms[0]}));
}

// An atomic is re-tied when its box crosses the reach of a plane it passed,
// whichever side: a box edge on a plane's reach is not beyond it.
TEST_F(WorldTies, AtomicsAreReTiedExactlyWhenTheirBoxesCrossAPlanesReach) {
    Clump* c = MakeClump({{5, 5, 5}});
    WorldAddClump(world, c);
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    WorldSector *w1 = sectors[0], *w2 = sectors[1], *w3 = sectors[2];
    struct Step {
        Vector3 centre; // of a sphere of radius 1
        // With radius 1, centre x 7 just touches 8 and stays in W1 alone, while 7.5 reaches 8.5
        // and adds W2. Coming back, 13 touches 12 and is W2 alone, while 12.5 reaches down to 11.5
        // and adds W1. In y, 9 and 11 touch 10.
        std::vector<WorldSector*> tied;
    };
    // P1 x: W1 up to 12, the rest from 8; P2 y: W2 up to 10, W3 from 10.
    const Step steps[] = {
        {{5, 5, 5}, {w1}},           {{6.5f, 5, 5}, {w1}},       {{7, 5, 5}, {w1}},
        {{7.5f, 5, 5}, {w2, w1}},    {{13, 5, 5}, {w2}},         {{12.5f, 5, 5}, {w2, w1}},
        {{13, 5, 5}, {w2}},          {{20, 9, 5}, {w2}},         {{20, 9.5f, 5}, {w3, w2}},
        {{20, 11, 5}, {w3}},         {{20, 10.5f, 5}, {w3, w2}}, {{20, 11, 5}, {w3}},
        {{10, 10, 5}, {w3, w2, w1}}, {{7, 5, 5}, {w1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.centre.x << ", " << step.centre.y);
        // The same atomic goes through the steps in order, so each one also tests the change from
        // the ties of the step before.
        FrameTranslate(AtomicGetFrame(First(c)), &step.centre, COMBINE_REPLACE);
        CameraBeginUpdate(camera);
        CameraEndUpdate(camera);
        EXPECT_EQ(TiedSectors(First(c)), step.tied);
    }
}

// The free list whose allocations FailTies refuses. It is set just before the hook goes in.
FreeList* s_failingTies = nullptr;
FreeListAllocFunction s_realFreeListAlloc = nullptr;
void* FailTies(FreeList* list) {
    // Other free lists pass through to the real allocator, so the rest of the synchronisation runs
    // as usual and just the atomic's ties run out.
    return list == s_failingTies ? nullptr : s_realFreeListAlloc(list);
}

// An atomic whose ties were taken or only partly made gets them at the next
// synchronisation, though it has not moved.
TEST_F(WorldTies, TiesTakenOrCutShortAreMadeAgainInPlace) {
    Clump* c = MakeClump({{10, 5, 5}});
    WorldAddClump(world, c);
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    auto sync = [&] {
        CameraBeginUpdate(camera);
        CameraEndUpdate(camera);
    };
    sync();
    // Both sectors in tie order, W2 in front of W1, as for any atomic at (10, 5, 5).
    const std::vector<WorldSector*> both{sectors[1], sectors[0]};
    ASSERT_EQ(TiedSectors(First(c)), both);

    // Out of the world and back.
    WorldRemoveClump(world, c);
    WorldAddClump(world, c);
    sync();
    EXPECT_EQ(TiedSectors(First(c)), both);

    // Into one sector, then back into two with no tie to spare.
    const Vector3 inW1{5, 5, 5}, straddling{10, 5, 5};
    FrameTranslate(AtomicGetFrame(First(c)), &inW1, COMBINE_REPLACE);
    sync();
    ASSERT_EQ(TiedSectors(First(c)).size(), 1u);
    s_failingTies = SectorTieModuleGetGlobals()->atomicTies;
    // The real allocator is kept before the hook replaces it, since FailTies calls it for the
    // other lists. It is put back right after the one synchronisation that should fail.
    s_realFreeListAlloc = g_engine->freeListAlloc;
    g_engine->freeListAlloc = FailTies;
    FrameTranslate(AtomicGetFrame(First(c)), &straddling, COMBINE_REPLACE);
    sync();
    g_engine->freeListAlloc = s_realFreeListAlloc;
    // Two sectors are in reach, but with no new tie to be had the atomic ends up with one.
    EXPECT_EQ(TiedSectors(First(c)).size(), 1u);
    // Marking the frame dirty has the atomic synchronised again at the same place. A check that
    // skips atomics that have not moved must notice that the ties are incomplete.
    FrameMarkDirty(AtomicGetFrame(First(c)));
    sync();
    EXPECT_EQ(TiedSectors(First(c)), both);
}

TEST_F(WorldTies, RemovingTheClumpUnderTheCursorMovesIt) {
    Clump* a = MakeClump({{5, 5, 5}});
    Clump* b = MakeClump({{5, 5, 5}});
    WorldAddClump(world, a);
    WorldAddClump(world, b); // list: b, a
    // Puts the world's cursor on b, as if a walk over the clumps had got that far. The cursor
    // points at a link inside the clump, which would dangle once the clump is destroyed.
    world->currentClumpLink = &b->inWorldLink;
    WorldRemoveClump(world, b);
    EXPECT_EQ(world->currentClumpLink, &a->inWorldLink);
}

TEST_F(WorldTies, VisibleSectorsInRenderOrder) {
    // Sees the whole world from x = 15 (right of P1), y = 10 (left of P2 is not above).
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    EXPECT_EQ(CameraGetWorld(camera), world);
    struct Case {
        int32_t order;
        // Indices into sectors. The camera's x of 15 is right of P1, which puts W1 farthest. Its y
        // of 10 counts as P2's lower side, so W3 is farther than W2: back to front is W1, W3, W2.
        std::vector<int32_t> expected;
        int32_t hint;
    } cases[] = {
        {WORLD_RENDER_BACK_TO_FRONT, {0, 2, 1}, 0},
        {WORLD_RENDER_FRONT_TO_BACK, {1, 2, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        world->renderOrder = c.order;
        s_hints.clear();
        // The camera has not moved, so its frame is marked dirty to have the list of visible
        // sectors built again in the new order.
        FrameMarkDirty(CameraGetFrame(camera));
        ASSERT_EQ(CameraBeginUpdate(camera), camera);
        std::vector<WorldSector*> expected;
        for (int32_t i : c.expected) expected.push_back(sectors[i]);
        EXPECT_EQ(Visible(camera), expected);
        // The device is told the order once per update, as 1 for front to back and 0 otherwise.
        EXPECT_EQ(s_hints, std::vector<int32_t>{c.hint});
        CameraEndUpdate(camera);
    }
    // A narrow view high on the right sees W3 alone.
    Camera* narrow = MakeCamera({25, 15, -5}, 0.1f);
    WorldAddCamera(world, narrow);
    CameraBeginUpdate(narrow);
    // Even at the world's far side, 25 units away, a window of 0.1 reaches at most 2.5 to either
    // side: x 22.5 to 27.5 and y 12.5 to 17.5, all within W3.
    EXPECT_EQ(Visible(narrow), std::vector<WorldSector*>{sectors[2]});
    CameraEndUpdate(narrow);
    EXPECT_EQ(WorldRemoveCamera(world, narrow), world);
    // Leaving the world empties the camera's list, so no sectors of a world it is no longer in are
    // handed out.
    EXPECT_TRUE(Visible(narrow).empty());
    EXPECT_EQ(WorldRemoveCamera(world, narrow), nullptr);
}

// Counts the calls for each clump. A clump that was never notified has no entry, so comparing
// whole maps also catches calls that should not have come.
std::map<Clump*, int32_t> s_notified;
Clump* Notice(Clump* c, void*) {
    ++s_notified[c];
    return c;
}

TEST_F(WorldTies, VisibleClumpsAreNotifiedOnce) {
    s_notified.clear();
    Camera* narrow = MakeCamera({25, 15, -5}, 0.1f);
    // Three atomics in view.
    Clump* inView = MakeClump({{25, 15, 5}, {25, 15.5f, 6}, {25, 15, 10}}, 2.0f);
    // In a visible sector (and W1) but outside the frustum.
    Clump* aside = MakeClump({{12, 19, 10}}, 0.5f);
    // In a sector out of view.
    Clump* away = MakeClump({{3, 3, 3}});
    // The callback is set before the clump is added, so it is in place for the first notification.
    for (Clump* c : {inView, aside, away}) {
        ClumpSetVisibilityCallback(c, Notice);
        WorldAddClump(world, c);
    }
    WorldAddCamera(world, narrow);
    CameraBeginUpdate(narrow);
    ASSERT_EQ(Visible(narrow), std::vector<WorldSector*>{sectors[2]});
    // The aside sphere covers x 11.5 to 12.5 and y 18.5 to 19.5, so it reaches W1 as well as W3.
    // It is thus found through the visible W3 and has to be ruled out by the frustum.
    EXPECT_EQ(TiedSectors(First(aside)).size(), 2u);
    EXPECT_EQ(CameraNotifyVisibleClumps(narrow, nullptr), narrow);
    // Three atomics in view make one call for their clump, not three.
    EXPECT_EQ(s_notified, (std::map<Clump*, int32_t>{{inView, 1}}));
    // Each call notifies again.
    CameraNotifyVisibleClumps(narrow, nullptr);
    EXPECT_EQ(s_notified[inView], 2);

    // A callback that re-ties its clump's atomics leaves the walk intact.
    Clump* second = MakeClump({{24, 14, 4}});
    ClumpSetVisibilityCallback(second, Notice);
    WorldAddClump(world, second);
    // The new clump has no ties yet. Ending and beginning the update again makes them, so the
    // notification can find it.
    CameraEndUpdate(narrow);
    CameraBeginUpdate(narrow);
    ClumpSetVisibilityCallback(inView, [](Clump* c, void*) -> Clump* {
        ++s_notified[c];
        ClumpForAllAtomics(
            c,
            [](Atomic* a, void*) -> Atomic* {
                a->object.sync(a); // removes the atomic's ties and makes them again
                return a;
            },
            nullptr);
        return c;
    });
    s_notified.clear();
    CameraNotifyVisibleClumps(narrow, nullptr);
    // The re-tying moves inView's ties to the head of W3's list while that list is being walked.
    // second must neither be lost nor come up twice.
    EXPECT_EQ(s_notified, (std::map<Clump*, int32_t>{{inView, 1}, {second, 1}}));

    // A null result ends the whole call.
    auto stop = [](Clump* c, void*) -> Clump* {
        ++s_notified[c];
        return nullptr;
    };
    ClumpSetVisibilityCallback(inView, stop);
    ClumpSetVisibilityCallback(second, stop);
    s_notified.clear();
    CameraNotifyVisibleClumps(narrow, nullptr);
    // Both clumps would return null, so whichever comes first is the one that was called. The test
    // does not depend on their order.
    EXPECT_EQ(s_notified.size(), 1u);
    CameraEndUpdate(narrow);
}

// ---- rendering ----------------------------------------------------------------

std::vector<WorldSector*> s_sectorRuns;
// Adds up over the whole test and is not cleared between updates, so the expected numbers below
// keep rising.
std::map<Atomic*, int32_t> s_drawn;
bool SectorNode(PipelineNode*, const PipelineExecParams* params) {
    // The pipeline is run with the sector as its data, so this records which sectors were rendered
    // and in what order.
    s_sectorRuns.push_back(static_cast<WorldSector*>(params->data));
    return true;
}
Atomic* Draw(Atomic* a) {
    ++s_drawn[a];
    return a;
}

TEST_F(WorldTies, RenderDrawsEachAtomicOncePerCameraUpdate) {
    s_sectorRuns.clear();
    s_drawn.clear();
    PipelineNodeDefinition def{};
    def.name = "sector counter";
    def.body = SectorNode;
    Pipeline* p = PipelineCreate();
    // Fragments are added while the pipeline is locked. Unlocking has to succeed before it can
    // run.
    ASSERT_NE(PipelineLock(p), nullptr);
    ASSERT_NE(PipelineAddFragment(p, nullptr, &def, nullptr), nullptr);
    ASSERT_NE(PipelineUnlock(p), nullptr);
    // The world's own pipeline is used for its sectors, which brings them through SectorNode. It
    // is borrowed and must be taken off again before it is destroyed.
    world->pipeline = p;

    // Straddles W2 and W3, both in view; the other is tied to W3 but outside the frustum.
    Camera* camera = MakeCamera({20, 10, -5}, 0.3f);
    Clump* straddling = MakeClump({{20, 10, 5}}, 1.5f);
    Clump* hidden = MakeClump({{29, 19, 1}}, 0.5f);
    for (Clump* c : {straddling, hidden}) {
        WorldAddClump(world, c);
        // Replaces the atomic's drawing with Draw, which counts and needs no device.
        First(c)->renderCallback = Draw;
    }
    WorldAddCamera(world, camera);
    for (int32_t update = 1; update <= 2; ++update) {
        SCOPED_TRACE(update);
        s_sectorRuns.clear();
        ASSERT_EQ(CameraBeginUpdate(camera), camera);
        const auto visible = Visible(camera);
        // The window of 0.3 reaches at most 7.5 to either side at the far end, so x starts at
        // 12.5, just past W1's limit of 12. W3 comes before W2 because the order is back to front.
        ASSERT_EQ(visible, (std::vector<WorldSector*>{sectors[2], sectors[1]}));
        EXPECT_EQ(TiedSectors(First(straddling)).size(), 2u);
        EXPECT_EQ(WorldRender(world), world);
        EXPECT_EQ(s_sectorRuns, visible);
        // Tied to two visible sectors, the atomic is met twice in a render but drawn once: the
        // total after update 1 is 1, after update 2 it is 2.
        EXPECT_EQ(s_drawn[First(straddling)], update);
        EXPECT_EQ(s_drawn.count(First(hidden)), 0u);
        // An atomic found outside the frustum is stamped too, so it is not tested again when
        // another sector meets it in the same frame.
        EXPECT_EQ(First(hidden)->renderStamp, g_engine->renderFrame);
        // A second render in the same update draws nothing more.
        WorldRender(world);
        EXPECT_EQ(s_drawn[First(straddling)], update);
        CameraEndUpdate(camera);
    }

    // A sector callback that fails suppresses that sector's atomics for the
    // frame only: W3 fails, W2 still draws the straddling atomic.
    WorldSetSectorRenderCallback(
        world, [](WorldSector* s) -> WorldSector* { return s->vertexCount == 4 ? nullptr : s; });
    CameraBeginUpdate(camera);
    WorldRender(world);
    // W3 comes first and fails without drawing. Had it stamped its atomics as done, W2 would skip
    // the straddling one and the total would stay at 2.
    EXPECT_EQ(s_drawn[First(straddling)], 3);
    CameraEndUpdate(camera);
    const Vector3 into{20, 5, 5}; // W2 alone
    FrameTranslate(AtomicGetFrame(First(straddling)), &into, COMBINE_REPLACE);
    CameraBeginUpdate(camera);
    WorldSetSectorRenderCallback(
        world, [](WorldSector* s) -> WorldSector* { return s->vertexCount == 3 ? nullptr : s; });
    WorldRender(world);
    EXPECT_EQ(s_drawn[First(straddling)], 3);
    CameraEndUpdate(camera);
    // Null does not switch sector rendering off but puts the default callback back.
    WorldSetSectorRenderCallback(world, nullptr);
    EXPECT_EQ(WorldGetSectorRenderCallback(world), WorldSectorDefaultRenderCallback);

    // The occlusion callback is asked about atomics in the frustum alone;
    // one it hides is not drawn, and cleared, drawing comes back.
    const Vector3 back{20, 10, 5};
    FrameTranslate(AtomicGetFrame(First(straddling)), &back, COMBINE_REPLACE);
    // Static so that the lambda below can use them without a capture, as a capturing lambda does
    // not convert to a plain function pointer.
    static std::vector<Vector3> asked;
    static bool hide = true;
    asked.clear();
    // Just its address matters: it is handed in with the callback and must come back as its data.
    int32_t token = 0;
    WorldSetOcclusionCallback(
        world,
        [](const Camera*, Atomic* atomic, void* data) {
            asked.push_back(AtomicGetWorldBoundingSphere(atomic)->centre);
            EXPECT_NE(data, nullptr);
            return hide;
        },
        &token);
    EXPECT_EQ(world->occlusionData, &token);
    CameraBeginUpdate(camera);
    WorldRender(world);
    CameraEndUpdate(camera);
    // One question for two visible sectors shows that the stamp covers hidden atomics as well. The
    // clump outside the frustum was not asked about.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FLOAT_EQ(asked[0].x, AtomicGetWorldBoundingSphere(First(straddling))->centre.x);
    // The callback returned true, so nothing was drawn and the total stays where it was.
    EXPECT_EQ(s_drawn[First(straddling)], 3);
    hide = false;
    CameraBeginUpdate(camera);
    WorldRender(world);
    CameraEndUpdate(camera);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(s_drawn[First(straddling)], 4);
    // Set back to true so that a callback still being called after its removal would show as a
    // missing draw, next to the count of questions.
    hide = true;
    WorldSetOcclusionCallback(world, nullptr, &token);
    // Clearing the callback drops the data too, even though a pointer was passed along with the
    // null.
    EXPECT_EQ(world->occlusionData, nullptr);
    CameraBeginUpdate(camera);
    WorldRender(world);
    CameraEndUpdate(camera);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(s_drawn[First(straddling)], 5);
    EXPECT_EQ(s_drawn.count(First(hidden)), 0u);

    // The world lives on until TearDown, so it must let go of the pipeline before that is
    // destroyed.
    world->pipeline = nullptr;
    PipelineDestroy(p);
}

TEST_F(WorldTies, LightsTieByTypeAndLeaveTheirWorld) {
    Light* point = LightCreate(LIGHT_POINT);
    Light* ambient = LightCreate(LIGHT_AMBIENT);
    Frame* f = FrameCreate();
    const Vector3 at{10, 5, 5};
    FrameTranslate(f, &at, COMBINE_REPLACE);
    LightSetFrame(point, f);
    Frame* g = FrameCreate();
    FrameTranslate(g, &at, COMBINE_REPLACE);
    LightSetFrame(ambient, g);
    // Large enough to reach the whole world, so that the ambient light's lack of ties below can
    // come from its type alone.
    ambient->radius = 100.0f;
    point->radius = 1.0f;
    WorldAddLight(world, point);
    WorldAddLight(world, ambient);
    EXPECT_EQ(LightGetWorld(point), world);
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddCamera(world, camera);
    CameraBeginUpdate(camera);
    CameraEndUpdate(camera);
    // The point light covers x 9 to 11 and y 4 to 6, which reaches W1 and W2 but stays below W3's
    // start at y 10.
    EXPECT_FALSE(LinkListEmpty(&sectors[0]->lights));
    EXPECT_FALSE(LinkListEmpty(&sectors[1]->lights));
    EXPECT_TRUE(LinkListEmpty(&sectors[2]->lights));
    EXPECT_TRUE(LinkListEmpty(&ambient->sectorTies));

    std::vector<Light*> lights;
    WorldForAllLights(
        world,
        [](Light* l, void* d) {
            static_cast<std::vector<Light*>*>(d)->push_back(l);
            return l;
        },
        &lights);
    // The walk covers both lights, including the ambient one that no sector knows about.
    EXPECT_EQ(lights, (std::vector<Light*>{ambient, point}));

    EXPECT_EQ(WorldRemoveLight(world, ambient), world);
    // TearDown does not know about lights, so the test has to take care of both itself.
    EXPECT_EQ(WorldRemoveLight(world, ambient), nullptr); // in no world: no change
    // A light destroyed while in the world leaves its list and its sectors.
    LightDestroy(point);
    // Destroying the light has to unlink it from the world and the sectors, since both lists run
    // through memory that is about to be freed.
    EXPECT_TRUE(LinkListEmpty(&world->localLights));
    EXPECT_TRUE(LinkListEmpty(&sectors[0]->lights));
    LightDestroy(ambient);
    // The frames go after the lights that were attached to them.
    FrameDestroy(f);
    FrameDestroy(g);
}

TEST_F(WorldTies, DestroyingTheWorldReleasesWhatItHolds) {
    Clump* c = MakeClump({{10, 5, 5}});
    Light* light = LightCreate(LIGHT_POINT);
    light->radius = 2.0f;
    Frame* f = FrameCreate();
    // The frame is left at the origin, where a radius of 2 reaches into W1 and gives the light a
    // tie to lose.
    LightSetFrame(light, f);
    Camera* camera = MakeCamera({15, 10, -5}, 1.0f);
    WorldAddClump(world, c);
    WorldAddLight(world, light);
    WorldAddCamera(world, camera);
    // The update stays open across WorldDestroy, so the world is destroyed while it is the current
    // one and the camera holds a list of its sectors.
    CameraBeginUpdate(camera);
    ASSERT_FALSE(Visible(camera).empty());
    ASSERT_FALSE(TiedSectors(First(c)).empty());
    WorldDestroy(world);
    // Keeps TearDown from destroying it again. ClumpGetWorld is null by then as well, so the clump
    // is just destroyed.
    world = nullptr;
    EXPECT_EQ(g_engine->currentWorld, nullptr);
    EXPECT_EQ(ClumpGetWorld(c), nullptr);
    EXPECT_TRUE(TiedSectors(First(c)).empty());
    EXPECT_EQ(LightGetWorld(light), nullptr);
    // The ties join an object's list to a sector's list. With the sectors gone, a tie left here
    // would point into freed memory.
    EXPECT_TRUE(LinkListEmpty(&light->sectorTies));
    EXPECT_EQ(CameraGetWorld(camera), nullptr);
    // The camera keeps working without a world, but its list of visible sectors must be empty, as
    // its entries pointed into the destroyed world.
    EXPECT_TRUE(Visible(camera).empty());
    CameraEndUpdate(camera);
    // Their frames may move again without reaching the freed world.
    FrameMarkDirty(f);
    FrameMarkDirty(ClumpGetFrame(c));
    // Beginning an update synchronises the two dirty frames, which runs the hooks that tie the
    // light and the atomic. With no world to tie to, they have nothing to do.
    CameraBeginUpdate(camera);
    CameraEndUpdate(camera);
    LightDestroy(light);
    FrameDestroy(f);
}

} // namespace
