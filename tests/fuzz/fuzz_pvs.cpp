// A world sector's visibility sub-chunk, read inside a three-sector world
// and then used to cull from every sector.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/pvs/pvs_world.h"

using namespace pvstest;

namespace {

// Places the input as the visibility body of the middle sector of a small world, reads that world
// and renders its sectors from several view positions. The other bodies stay fixed, so what
// differs between runs comes from the input alone. Seeds take the same path through the world
// reader and are then written back by the plugin, which makes them bodies of the kind WithSector1
// accepts.
bool Started() {
    static const bool started = StartWorldEngine();
    return started;
}

// Only sector 1 takes the given body. The maps of sectors 0 and 2 are constants: 0x03 has the two
// lowest bits set, 0x07 the three lowest.
WorldPVS WithSector1(std::vector<uint8_t> body) {
    WorldPVS p;
    p.world = Bytes{}.I32(1).I32(0).b;
    p.sectors[0] = SectorBody(0, {0x03});
    p.sectors[1] = std::move(body);
    p.sectors[2] = SectorBody(2, {0x07});
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    World* w = ReadWorld(ThreeSectorWorld(WithSector1(std::vector<uint8_t>(data, data + size))));
    if (w) {
        PVSWorldEnable(w);
        const Vector3 positions[3] = {{5, 5, 5}, {20, 5, 5}, {20, 15, 5}};
        for (const Vector3& p : positions) {
            PVSWorldSetViewPosition(w, &p);
            WorldForAllWorldSectors(
                w,
                [](WorldSector* s, void*) -> WorldSector* {
                    // The result is dropped; the call is made to run the lookup on the map that
                    // was read.
                    PVSIsSectorVisible(s);
                    return PVSSectorRender(s);
                },
                nullptr);
        }
        // Culling is switched off while the world still exists.
        PVSWorldDisable(w);
        WorldDestroy(w);
    }
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    struct Seed {
        const char* name;
        std::vector<uint8_t> body;
    } seeds[] = {
        {"sees-two", SectorBody(1, {0x06}, 5)},
        {"long-map", SectorBody(1, std::vector<uint8_t>(40, 0xA5), 0)},
        {"no-id", SectorBody(-1, {}, 0)},
    };
    for (const Seed& seed : seeds) {
        // Through the world reader and the plugin's own writer.
        World* w = ReadWorld(ThreeSectorWorld(WithSector1(seed.body)));
        if (!w) continue;
        const std::vector<WorldSector*> sectors = SectorsOf(w);
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        // Index 1 is the sector that received the seed's body.
        PVSSectorStreamWrite(s, 0, sectors[1], 0, 0);
        StreamMemory out{};
        StreamClose(s, &out);
        emit(seed.name, out.start, out.length);
        EngineFree(out.start);
        WorldDestroy(w);
    }
}
