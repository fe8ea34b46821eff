// A started engine with the world modules and the PVS plugin, and world
// chunks of three sectors carrying hand-made visibility data.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/engine/src/fake_driver.h"

namespace pvstest {

inline bool StdUpdate(void*, void*, int32_t) { return true; }

// Engine on the fake driver with the world library and the PVS plugin.
inline bool StartWorldEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0x100000)) return false;
    // The world library first, as the program attaches it.
    if (!WorldAttach() || !PVSPluginAttach()) return false;
    EngineOpenParams params{nullptr};
    if (!EngineOpen(&params) || !EngineStart()) return false;
    g_engine->standardFunctions.slots[STDFN_CAMERA_BEGIN_UPDATE] = StdUpdate;
    g_engine->standardFunctions.slots[STDFN_CAMERA_END_UPDATE] = StdUpdate;
    g_engine->standardFunctions.slots[STDFN_RENDER_ORDER_HINT] = StdUpdate;
    return true;
}

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Add(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

inline std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& body) {
    return Bytes{}
        .U32(type)
        .U32(static_cast<uint32_t>(body.size()))
        .U32(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD))
        .Add(body)
        .b;
}

// The body of a sector's visibility sub-chunk.
inline std::vector<uint8_t> SectorBody(int32_t id, const std::vector<uint8_t>& map,
                                       int32_t word = 0, std::optional<int32_t> length = {}) {
    return Bytes{}
        .I32(id)
        .I32(length.value_or(static_cast<int32_t>(map.size())))
        .I32(word)
        .Add(map)
        .b;
}

// The extension chunk of an object with at most one visibility sub-chunk.
inline std::vector<uint8_t> Extension(const std::optional<std::vector<uint8_t>>& pvs) {
    return Chunk(CHUNK_EXTENSION, pvs ? Chunk(PLUGIN_ID_PVS, *pvs) : std::vector<uint8_t>{});
}

inline std::vector<uint8_t> SectorChunk(const std::optional<std::vector<uint8_t>>& pvs) {
    Bytes s;
    s.U32(0).U32(0).U32(0); // material base, triangles, vertices
    for (int i = 0; i < 8; ++i) s.U32(0);
    return Chunk(CHUNK_WORLD_SECTOR, Bytes{}.Add(Chunk(CHUNK_STRUCT, s.b)).Add(Extension(pvs)).b);
}

inline std::vector<uint8_t> PlaneChunk(int32_t axis, float value, bool leftSector, bool rightSector,
                                       const std::vector<uint8_t>& left,
                                       const std::vector<uint8_t>& right) {
    Bytes s;
    s.I32(axis).F32(value).U32(leftSector).U32(rightSector).F32(value).F32(value);
    return Chunk(CHUNK_PLANE_SECTOR, Bytes{}.Add(Chunk(CHUNK_STRUCT, s.b)).Add(left).Add(right).b);
}

// Sub-chunk bodies of the world and its three sectors; nullopt: no sub-chunk.
struct WorldPVS {
    std::optional<std::vector<uint8_t>> world;
    std::optional<std::vector<uint8_t>> sectors[3];
};

// Three sectors over (0..30, 0..20, 0..20): x = 10 splits off sector 0 on
// the left; on the right y = 10 splits sector 1 (below) from sector 2.
inline std::vector<uint8_t> ThreeSectorWorld(const WorldPVS& pvs) {
    const auto right = PlaneChunk(SECTOR_AXIS_Y, 10, true, true, SectorChunk(pvs.sectors[1]),
                                  SectorChunk(pvs.sectors[2]));
    const auto root =
        PlaneChunk(SECTOR_AXIS_X, 10, true, false, SectorChunk(pvs.sectors[0]), right);
    Bytes s;
    s.U32(0).F32(0).F32(0).F32(0); // root is a plane; inverse origin
    s.U32(0).U32(0).U32(2).U32(3).U32(0).U32(
        0); // triangles, vertices, planes, sectors, reserved, format
    s.F32(30).F32(20).F32(20).F32(0).F32(0).F32(0); // box maximum, minimum
    const auto materials = Chunk(CHUNK_MATERIAL_LIST, Chunk(CHUNK_STRUCT, Bytes{}.U32(0).b));
    return Chunk(
        CHUNK_WORLD,
        Bytes{}.Add(Chunk(CHUNK_STRUCT, s.b)).Add(materials).Add(root).Add(Extension(pvs.world)).b);
}

// The world's sectors in tree order.
inline std::vector<WorldSector*> SectorsOf(World* w) {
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

inline World* ReadWorld(std::vector<uint8_t> bytes) {
    StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return nullptr;
    World* w = nullptr;
    uint32_t length = 0;
    if (StreamFindChunk(s, CHUNK_WORLD, &length, nullptr)) w = WorldStreamRead(s);
    StreamClose(s, nullptr);
    return w;
}

} // namespace pvstest
