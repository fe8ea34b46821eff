/*
 * Picks the sector a view position lies in and, while culling is on, leaves out of the world's
 * rendering the sectors missing from that sector's bit map. PVSPluginAttach must come first, since
 * the data getters add the offsets it stores to the world and sector pointers. Setting a view
 * position then chooses the viewing sector, and enabling swaps in PVSSectorRender, which asks
 * PVSIsSectorVisible about each sector it is given. All of this shares one module state with a
 * single current world, so calls for a second world drop the first one's viewing sector.
 */
#include "engine/plugin/pvs/pvsplugin.h"

namespace {

PVSModuleState s_state;

// Bounds are inclusive, so a position on a dividing plane is inside the regions on both sides.
bool Contains(const BoundingBox& box, const Vector3& p) {
    return box.minimum.x <= p.x && p.x <= box.maximum.x && box.minimum.y <= p.y &&
           p.y <= box.maximum.y && box.minimum.z <= p.z && p.z <= box.maximum.z;
}

} // namespace

PVSModuleState* PVSGetModuleState() { return &s_state; }

// Null until the plugin has an offset; the callers here use the result unchecked and so rely on a
// successful attach.
PVSWorldData* PVSWorldGetData(const World* world) {
    if (s_state.worldOffset < 0) return nullptr;
    return reinterpret_cast<PVSWorldData*>(const_cast<char*>(reinterpret_cast<const char*>(world)) +
                                           s_state.worldOffset);
}

PVSSectorData* PVSSectorGetData(const WorldSector* sector) {
    if (s_state.sectorOffset < 0) return nullptr;
    return reinterpret_cast<PVSSectorData*>(
        const_cast<char*>(reinterpret_cast<const char*>(sector)) + s_state.sectorOffset);
}

void PVSMakeCurrent(World* world) {
    if (s_state.currentWorld == world) return;
    s_state.currentWorld = world;
    // The old viewing sector belongs to another world, and its map uses that world's ids.
    s_state.viewingSector = nullptr;
}

bool PVSPluginAttach() {
    // Starts from offsets of -1 and no current world, so nothing from an earlier attach carries
    // over.
    s_state = PVSModuleState{};
    s_state.worldOffset = WorldRegisterPlugin(sizeof(PVSWorldData), PLUGIN_ID_PVS,
                                              PVSWorldConstructor, PVSWorldDestructor, nullptr);
    const int32_t worldStreams = WorldSetStreamCallbacks(
        PLUGIN_ID_PVS, PVSWorldStreamRead, PVSWorldStreamWrite, PVSWorldStreamGetSize);
    s_state.sectorOffset = WorldSectorRegisterPlugin(
        sizeof(PVSSectorData), PLUGIN_ID_PVS, PVSSectorConstructor, PVSSectorDestructor, nullptr);
    const int32_t sectorStreams = WorldSectorSetStreamCallbacks(
        PLUGIN_ID_PVS, PVSSectorStreamRead, PVSSectorStreamWrite, PVSSectorStreamGetSize);
    // All four registrations have been tried by now; one negative result is enough to report
    // failure.
    return s_state.worldOffset >= 0 && worldStreams >= 0 && s_state.sectorOffset >= 0 &&
           sectorStreams >= 0;
}

World* PVSGetCurrentWorld() { return s_state.currentWorld; }
WorldSector* PVSGetViewingSector() { return s_state.viewingSector; }

int32_t PVSWorldHasData(World* world) {
    PVSMakeCurrent(world);
    return PVSWorldGetData(world)->hasPVS;
}

WorldSector* PVSWorldSetViewPosition(World* world, const Vector3* position) {
    PVSMakeCurrent(world);
    s_state.viewPosition = *position;
    struct Choice {
        const Vector3* position;
        WorldSector* chosen;
    } choice{position, nullptr};
    // The last sector in tree order whose region holds the position, or the first.
    WorldForAllWorldSectors(
        world,
        [](WorldSector* sector, void* data) -> WorldSector* {
            auto* c = static_cast<Choice*>(data);
            // The first sector is taken even if it does not hold the position, so a position
            // outside every region still gets a viewing sector. The result is null only when no
            // sector is visited.
            if (!c->chosen || Contains(PVSSectorGetData(sector)->region, *c->position)) {
                c->chosen = sector;
            }
            return sector;
        },
        &choice);
    s_state.viewingSector = choice.chosen;
    return choice.chosen;
}

int32_t PVSIsSectorVisible(const WorldSector* sector) {
    if (!s_state.viewingSector) return 1;
    const PVSSectorData* viewing = PVSSectorGetData(s_state.viewingSector);
    const int32_t id = PVSSectorGetData(sector)->sectorId;
    if (id < 0 || !viewing->map || id / 8 >= viewing->mapLength) return 0;
    // For id 19 this reads byte 2, bit 3, so the map must have at least 3 bytes.
    return (viewing->map[id / 8] >> (id % 8)) & 1;
}

World* PVSWorldEnable(World* world) {
    PVSMakeCurrent(world);
    PVSWorldData* d = PVSWorldGetData(world);
    // The cullingOn test keeps a second call from saving PVSSectorRender as the kept callback,
    // which would then call itself without end.
    if (d->hasPVS && !d->cullingOn) {
        d->cullingOn = 1;
        d->keptCallback = WorldGetSectorRenderCallback(world);
        WorldSetSectorRenderCallback(world, PVSSectorRender);
    }
    return world;
}

World* PVSWorldDisable(World* world) {
    PVSMakeCurrent(world);
    PVSWorldData* d = PVSWorldGetData(world);
    if (d->cullingOn) {
        d->cullingOn = 0;
        WorldSetSectorRenderCallback(world, d->keptCallback);
        d->keptCallback = nullptr;
    }
    return world;
}

// Goes by the current world's flag and map, not by the world the sector belongs to, so the world
// being rendered has to be the current one.
WorldSector* PVSSectorRender(WorldSector* sector) {
    const PVSWorldData* d = s_state.currentWorld ? PVSWorldGetData(s_state.currentWorld) : nullptr;
    const WorldSectorRenderCallback kept =
        d && d->keptCallback ? d->keptCallback : WorldSectorDefaultRenderCallback;
    if (!d || !d->cullingOn || PVSIsSectorVisible(sector)) return kept(sector);
    return sector;
}

void* PVSWorldConstructor(void* object, int32_t, int32_t) {
    auto* world = static_cast<World*>(object);
    *PVSWorldGetData(world) = PVSWorldData{0, 0, nullptr};
    PVSMakeCurrent(world);
    // PVSMakeCurrent returns early if the new world has the address of the current one, so the
    // viewing sector is cleared here as well.
    s_state.viewingSector = nullptr;
    PVSWorldComputeRegions(world);
    return object;
}

void* PVSWorldDestructor(void* object, int32_t, int32_t) {
    auto* world = static_cast<World*>(object);
    PVSWorldData* d = PVSWorldGetData(world);
    if (d->cullingOn) {
        d->cullingOn = 0;
        // The callback is put back so that the world no longer points at PVSSectorRender once its
        // slice is gone.
        world->renderCallback =
            d->keptCallback ? d->keptCallback : WorldSectorDefaultRenderCallback;
    }
    d->keptCallback = nullptr;
    // Forgets the world only if it is current; another world's state stays untouched.
    if (s_state.currentWorld == world) {
        s_state.currentWorld = nullptr;
        s_state.viewingSector = nullptr;
    }
    return object;
}
