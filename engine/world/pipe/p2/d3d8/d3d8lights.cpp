// Engine lights set on the Direct3D 8 device per atomic and world sector.
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"

#include <cstring>
#include <utility>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {

// Growth steps of the index lists, in entries: the free list grows by 256 at a time, the current
// light list by 8.
constexpr int32_t kFreeGrowth = 256;
constexpr int32_t kListGrowth = 8;
constexpr float kPi = 3.1415927f;

// Shared by every light and object drawn: the device index allocator, the lists of lights gathered
// now and enabled last, and two device records reused for each light set.
D3D8LightsState s_lights{};
int32_t s_offset = -1;
bool s_open = false;

D3D8LightData* DataAt(void* light, int32_t offset) {
    return reinterpret_cast<D3D8LightData*>(static_cast<char*>(light) + offset);
}

// Gives the light its device index on first use and keeps it afterwards. Returned indices are
// reused, last in first out, before nextIndex hands out a new one, which keeps the numbers small.
int32_t TakeIndex(D3D8LightData* d) {
    if (d->index < 0)
        d->index = s_lights.freeCount > 0 ? s_lights.freeIndices[--s_lights.freeCount]
                                          : s_lights.nextIndex++;
    return d->index;
}

// Enlarges a list by `by` entries and zeroes only the new tail: going from 8 to 16 clears entries
// 8 to 15. On failure the list and its capacity stay as they were, so the old contents remain
// usable.
bool Grow(int32_t** list, int32_t* capacity, int32_t by) {
    const int32_t n = *capacity + by;
    auto* grown =
        static_cast<int32_t*>(*list ? EngineRealloc(*list, sizeof(int32_t) * static_cast<size_t>(n))
                                    : EngineMalloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (!grown) return false;
    std::memset(grown + *capacity, 0, sizeof(int32_t) * static_cast<size_t>(by));
    *list = grown;
    *capacity = n;
    return true;
}

// Records a light as wanted for the object being set up. If the list cannot grow the index is
// dropped, and D3D8LightsApply will then not enable that light.
void AppendCurrent(int32_t index) {
    if (s_lights.currentCount == s_lights.currentCapacity &&
        !Grow(&s_lights.current, &s_lights.currentCapacity, kListGrowth))
        return;
    s_lights.current[s_lights.currentCount++] = index;
}

void FreeIndexList(int32_t** list, int32_t* count, int32_t* capacity) {
    if (*list) EngineFree(*list);
    *list = nullptr;
    *count = 0;
    *capacity = 0;
}

const Matrix* LightMatrix(const Light* light) {
    Frame* f = LightGetFrame(light);
    return f ? FrameGetWorldMatrix(f) : nullptr;
}

// A light without a frame shines along +z.
D3DVECTOR AtOf(const Matrix* m) {
    return m ? D3DVECTOR{m->at.x, m->at.y, m->at.z} : D3DVECTOR{0, 0, 1};
}

void SetDiffuse(D3DLIGHT8* record, const Light* light) {
    record->Diffuse = {light->color.red, light->color.green, light->color.blue, 1.0f};
}

// The ambient sum lives in the driver's cache, not in the render state. It must be cleared for
// each object, because AddAmbient only accumulates.
void ResetAmbient() {
    float* a = g_d3d8cache.ambientLight;
    a[0] = a[1] = a[2] = 0.0f;
    a[3] = 1.0f;
}

void AddAmbient(const Light* light) {
    float* a = g_d3d8cache.ambientLight;
    a[0] += light->color.red;
    a[1] += light->color.green;
    a[2] += light->color.blue;
}

uint8_t LightFlags(const Light* light) { return light->object.object.flags; }

template <typename Visit>
void ForGlobalLights(World* world, Visit&& visit) {
    EngineLink* head = &world->globalLights;
    for (EngineLink* l = head->next; l != head;) {
        // The next link is read before the visit, so the walk does not depend on this link staying
        // in place.
        EngineLink* next = l->next;
        visit(LINK_OWNER(l, Light, worldLink));
        l = next;
    }
}

template <typename Visit>
void ForSectorLights(WorldSector* sector, Visit&& visit) {
    EngineLink* head = &sector->lights;
    for (EngineLink* l = head->next; l != head;) {
        EngineLink* next = l->next;
        const SectorTie* tie = LINK_OWNER(l, SectorTie, sectorLink);
        if (tie->object) visit(static_cast<Light*>(tie->object));
        l = next;
    }
}

} // namespace

int32_t D3D8LightDataRegister() {
    s_offset =
        LightRegisterPlugin(static_cast<int32_t>(sizeof(D3D8LightData)), PLUGIN_D3D8_LIGHT_DATA,
                            D3D8LightDataConstruct, D3D8LightDataDestroy, D3D8LightDataCopy);
    return s_offset;
}

D3D8LightData* D3D8LightGetData(const Light* light) {
    // Looks the offset up lazily, so this works before D3D8LightsOpen too. The result is null
    // while the plugin is not registered, and the setters check for that.
    if (s_offset < 0) s_offset = LightGetPluginOffset(PLUGIN_D3D8_LIGHT_DATA);
    return s_offset < 0 ? nullptr : DataAt(const_cast<Light*>(light), s_offset);
}

// Index -1 means that no device index is held yet; TakeIndex assigns one when the light is first
// set.
void* D3D8LightDataConstruct(void* light, int32_t offset, int32_t) {
    *DataAt(light, offset) = {-1, 1.0f, 0.0f, 5.0f};
    return light;
}

void* D3D8LightDataDestroy(void* light, int32_t offset, int32_t) {
    D3D8LightData* d = DataAt(light, offset);
    // Only an open module takes the index back, since closing frees the list it would go to. If
    // the list cannot grow, the index is simply not reused.
    if (d->index >= 0 && s_open) {
        if (s_lights.freeCount < s_lights.freeCapacity ||
            Grow(&s_lights.freeIndices, &s_lights.freeCapacity, kFreeGrowth))
            s_lights.freeIndices[s_lights.freeCount++] = d->index;
        d->index = -1;
    }
    return light;
}

// Copies the attenuation factors but not the index, so that two lights do not write to the same
// device slot.
void* D3D8LightDataCopy(void* destination, const void* source, int32_t offset, int32_t) {
    D3D8LightData* d = DataAt(destination, offset);
    const D3D8LightData* s = DataAt(const_cast<void*>(source), offset);
    d->constantAttenuation = s->constantAttenuation;
    d->linearAttenuation = s->linearAttenuation;
    d->quadraticAttenuation = s->quadraticAttenuation;
    return destination;
}

bool D3D8LightsOpen() {
    D3D8LightsClose();
    s_lights.nextIndex = 0;
    const uint32_t max = D3D8GetCaps()->MaxActiveLights;
    // A reported maximum of zero is taken as no limit, so D3D8LightsApply then never shortens the
    // list.
    s_lights.maxActiveLights = max ? max : 0xFFFFFFFFu;
    ResetAmbient();
    // Fields that are the same for every light are filled once here. The setters overwrite only
    // what varies, so a field changed elsewhere would carry over to later lights.
    D3DLIGHT8& d = s_lights.directional;
    d = D3DLIGHT8{};
    d.Type = D3DLIGHT_DIRECTIONAL;
    d.Specular = d.Ambient = {0, 0, 0, 1.0f};
    D3DLIGHT8& l = s_lights.local;
    l = D3DLIGHT8{};
    l.Type = D3DLIGHT_POINT;
    l.Specular = l.Ambient = {0, 0, 0, 1.0f};
    l.Falloff = 1.0f;
    if (s_offset < 0) s_offset = LightGetPluginOffset(PLUGIN_D3D8_LIGHT_DATA);
    s_open = true;
    return true;
}

void D3D8LightsClose() {
    s_open = false;
    FreeIndexList(&s_lights.freeIndices, &s_lights.freeCount, &s_lights.freeCapacity);
    FreeIndexList(&s_lights.current, &s_lights.currentCount, &s_lights.currentCapacity);
    FreeIndexList(&s_lights.previous, &s_lights.previousCount, &s_lights.previousCapacity);
}

const D3D8LightsState* D3D8LightsGetState() { return &s_lights; }

bool D3D8LightSetDirectional(Light* light) {
    D3D8LightData* data = D3D8LightGetData(light);
    if (!data) return false;
    const int32_t index = TakeIndex(data);
    D3DLIGHT8& r = s_lights.directional;
    SetDiffuse(&r, light);
    r.Direction = AtOf(LightMatrix(light));
    D3D8SetLight(index, &r);
    AppendCurrent(index);
    return true;
}

bool D3D8LightSetLocal(Light* light) {
    D3D8LightData* data = D3D8LightGetData(light);
    const float radius = light->radius;
    // A zero radius is refused because the attenuation below divides by it. All refusals come
    // before TakeIndex, so a refused light uses up no index.
    if (!data || radius == 0.0f) return false;
    const uint8_t type = LightGetType(light);
    if (type != LIGHT_POINT && type != LIGHT_SPOT && type != LIGHT_SPOT_SOFT) return false;
    const Matrix* m = LightMatrix(light);
    const int32_t index = TakeIndex(data);
    D3DLIGHT8& r = s_lights.local;
    SetDiffuse(&r, light);
    r.Position = m ? D3DVECTOR{m->position.x, m->position.y, m->position.z} : D3DVECTOR{0, 0, 0};
    r.Range = radius;
    // The factors are relative to the radius, while the device works in world distance. With a
    // quadratic factor of 5 and a radius of 10, Attenuation2 is 0.05; at distance 10 that adds
    // 0.05 * 100 = 5 to the divisor, whatever the radius.
    r.Attenuation0 = data->constantAttenuation;
    r.Attenuation1 = data->linearAttenuation / radius;
    r.Attenuation2 = data->quadraticAttenuation / (radius * radius);
    if (type == LIGHT_POINT) {
        r.Type = D3DLIGHT_POINT;
        r.Direction = {0, 0, 0};
        r.Theta = r.Phi = 0.0f;
    } else {
        r.Type = D3DLIGHT_SPOT;
        r.Direction = AtOf(m);
        // Phi is the full angle of the outer cone, so the light's cone angle is doubled: 0.5 gives
        // 1.0 radians.
        const float a = 2.0f * LightGetConeAngle(light);
        r.Phi = a;
        // A hard spot makes the inner cone as wide as the outer one, so there is no fade between
        // them; from pi upwards it is kept 0.001 narrower. A soft spot has no inner cone and fades
        // from the axis to the edge.
        if (type == LIGHT_SPOT) r.Theta = a >= kPi ? a - 0.001f : a;
        else r.Theta = 0.0f;
    }
    D3D8SetLight(index, &r);
    AppendCurrent(index);
    return true;
}

// Directional lights take device slots; every other global light is summed into the ambient
// colour. Returns whether any light matched the mask, which the caller passes on to
// D3D8LightsApply.
bool D3D8LightsSetGlobal(uint32_t mask) {
    ResetAmbient();
    bool matched = false;
    if (World* world = g_engine->currentWorld) {
        ForGlobalLights(world, [&](Light* light) {
            if (!(LightFlags(light) & mask)) return;
            if (LightGetType(light) == LIGHT_DIRECTIONAL) D3D8LightSetDirectional(light);
            else AddAmbient(light);
            matched = true;
        });
    }
    // The render state is only switched between white and black; the summed colour itself stays in
    // the cache.
    D3D8SetRenderState(D3DRS_AMBIENT, matched ? 0xFFFFFFFFu : 0u);
    return matched;
}

// Makes the device's enabled lights match the current list, then empties that list for the next
// object. Call it after all setters.
bool D3D8LightsApply(bool any, uint32_t) {
    // The enabled lights are left alone here. The previous list still describes them, so the next
    // lit object can switch off those it does not want.
    if (!any) {
        D3D8SetRenderState(D3DRS_LIGHTING, 0);
        return true;
    }
    // Drops lights from the end. Directional lights are added first, so local ones are lost first.
    if (static_cast<uint32_t>(s_lights.currentCount) > s_lights.maxActiveLights)
        s_lights.currentCount = static_cast<int32_t>(s_lights.maxActiveLights);
    // Only lights no longer wanted are disabled. With previous {0, 3} and current {3, 5}, light 0
    // goes off, then 3 and 5 are enabled and become the previous list.
    for (int32_t i = 0; i < s_lights.previousCount; ++i) {
        const int32_t index = s_lights.previous[i];
        bool kept = false;
        for (int32_t j = 0; j < s_lights.currentCount && !kept; ++j)
            kept = s_lights.current[j] == index;
        if (!kept) D3D8EnableLight(index, 0);
    }
    if (s_lights.currentCount == 0) {
        s_lights.previousCount = 0;
    } else {
        for (int32_t j = 0; j < s_lights.currentCount; ++j) D3D8EnableLight(s_lights.current[j], 1);
        // Swapping the buffers avoids a copy. The capacities must move with them, or AppendCurrent
        // would misjudge the room left.
        std::swap(s_lights.current, s_lights.previous);
        std::swap(s_lights.currentCapacity, s_lights.previousCapacity);
        s_lights.previousCount = s_lights.currentCount;
    }
    s_lights.currentCount = 0;
    D3D8SetRenderState(D3DRS_LIGHTING, 1);
    return true;
}

void D3D8AtomicLightingCallback(void* object) {
    auto* atomic = static_cast<Atomic*>(object);
    const Geometry* geometry = atomic->geometry;
    const uint32_t flags = geometry ? geometry->format : 0;
    World* world = g_engine->currentWorld;
    if (!(flags & GEOMETRY_LIT) || !world) {
        D3D8LightsApply(false, 0);
        return;
    }
    const bool normals = (flags & GEOMETRY_HAS_NORMALS) != 0;
    ResetAmbient();
    bool matched = false;
    ForGlobalLights(world, [&](Light* light) {
        if (!(LightFlags(light) & LIGHT_LIGHTS_ATOMICS)) return;
        if (LightGetType(light) == LIGHT_DIRECTIONAL) {
            // The setter stands first so that it runs even when matched is already true. Without
            // normals only the ambient lights count.
            if (normals) matched = D3D8LightSetDirectional(light) || matched;
        } else {
            AddAmbient(light);
            matched = true;
        }
    });
    D3D8SetRenderState(D3DRS_AMBIENT, matched ? 0xFFFFFFFFu : 0u);
    if (normals) {
        // An atomic can lie in several sectors that share a light. The new stamp marks lights
        // already seen for this atomic, so each is tested and added once.
        const uint16_t stamp = ++g_engine->lightFrame;
        const Sphere* sphere = AtomicGetWorldBoundingSphere(atomic);
        EngineLink* ties = &atomic->sectorTies;
        for (EngineLink* t = ties->next; t != ties; t = t->next) {
            WorldSector* sector = LINK_OWNER(t, SectorTie, objectLink)->sector;
            if (!sector) continue;
            ForSectorLights(sector, [&](Light* light) {
                if (light->lightStamp == stamp || !(LightFlags(light) & LIGHT_LIGHTS_ATOMICS))
                    return;
                light->lightStamp = stamp;
                const Matrix* m = LightMatrix(light);
                if (!m) return;
                const float dx = m->position.x - sphere->centre.x;
                const float dy = m->position.y - sphere->centre.y;
                const float dz = m->position.z - sphere->centre.z;
                // Sphere against sphere, compared squared to avoid a root. Radii 5 and 2 reach 7:
                // a light at distance 6 passes (36 < 49), one at exactly 7 does not.
                const float reach = light->radius + sphere->radius;
                if (dx * dx + dy * dy + dz * dz < reach * reach)
                    matched = D3D8LightSetLocal(light) || matched;
            });
        }
    }
    D3D8LightsApply(matched, 0);
}

void D3D8WorldSectorLightingCallback(void* object) {
    auto* sector = static_cast<WorldSector*>(object);
    World* world = g_engine->currentWorld;
    if (!world || !(world->format & GEOMETRY_LIT)) {
        D3D8LightsApply(false, 0);
        return;
    }
    bool matched = D3D8LightsSetGlobal(LIGHT_LIGHTS_WORLD);
    ++g_engine->lightFrame;
    // Unlike for atomics, there is no distance test: every light tied to the sector with the world
    // flag is offered to D3D8LightSetLocal.
    ForSectorLights(sector, [&](Light* light) {
        if (LightFlags(light) & LIGHT_LIGHTS_WORLD) matched = D3D8LightSetLocal(light) || matched;
    });
    D3D8LightsApply(matched, 0);
}
