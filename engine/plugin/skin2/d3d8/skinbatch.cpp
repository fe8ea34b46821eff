#include "engine/plugin/skin2/d3d8/skinbatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/prefetch.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

// Each mesh of a skinned geometry with vertices of its own (a vertex two
// meshes share gets a copy for each, as the two carry other colours).
struct SkinBatchLayout {
    struct Part {
        uint32_t first, count;           // in `source`
        uint32_t firstIndex, indexCount; // in `indices`, counted from the part's first vertex
    };
    std::vector<Part> parts; // one per mesh, in the mesh header's order
    std::vector<uint16_t> source;
    std::vector<uint16_t> indices;
};

namespace {

// Position, normal, diffuse and specular colour, then texture coordinates.
constexpr uint32_t kBaseStride = 32;
// A draw's vertices as 16-bit indices reach them.
constexpr uint32_t kChunkVertices = 0xFFFF;
// A group with nothing to draw for this many frames is let go.
constexpr int32_t kIdleFrames = 120;
constexpr uint32_t kTriangleList = 4;

// The device states a body is drawn with that the default drawing takes as
// it finds them: part of a group's key, set again when the group is drawn.
constexpr uint32_t kKeptStates[] = {D3DRS_ZENABLE,        D3DRS_ZWRITEENABLE, D3DRS_ZFUNC,
                                    D3DRS_CULLMODE,       D3DRS_SHADEMODE,    D3DRS_ALPHAFUNC,
                                    D3DRS_ALPHAREF,       D3DRS_SRCBLEND,     D3DRS_DESTBLEND,
                                    D3DRS_SPECULARENABLE, D3DRS_DITHERENABLE, D3DRS_TEXTUREFACTOR};
constexpr size_t kKeptCount = sizeof(kKeptStates) / sizeof(kKeptStates[0]);

struct Chunk {
    uint32_t firstVertex, vertexCount, firstIndex, indexCount;
};

// An allocator that leaves new elements unset: the batch's arrays grow by
// what is written over at once, so zeroing them first is wasted.
template <typename T>
struct Unset : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Unset<U>;
    };
    Unset() = default;
    template <typename U>
    Unset(const Unset<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

struct Group {
    Texture* texture = nullptr;
    uint32_t sets = 0;
    uint32_t states[kKeptCount] = {};
    uint32_t vertexCount = 0;
    std::vector<uint16_t, Unset<uint16_t>> indices;
    uint32_t firstIndex = 0; // in the shared index buffer, at the flush
    std::vector<Chunk> chunks;
    int32_t idle = 0;
    // The group's own vertex buffer, kept between frames: the driver's
    // record writes it again after a device reset, so groups never move.
    // Each body is written straight into it, after its blend.
    IDirect3DVertexBuffer8* buffer = nullptr;
    uint32_t capacity = 0; // bytes
    uint32_t Stride() const { return kBaseStride + 8 * sets; }
    uint32_t Bytes() const { return vertexCount * Stride(); }
};

// A mesh's colours as its material would set them: the diffuse material
// (vertex colour 1) and what the lighting adds whatever the lights' angle,
// the emissive and the ambient material under the ambient light (vertex
// colour 2, before any prelit colour).
struct PartLook {
    uint32_t diffuse;
    float constant[3];
    Texture* texture;
    const Material* material;
};

bool s_collecting = false;
void (*s_beforeAlone)(void* data) = nullptr;
void* s_beforeAloneData = nullptr;
int32_t s_taken = 0, s_drawn = 0, s_draws = 0, s_vertices = 0;
std::list<Group> s_groups;
std::vector<PartLook> s_looks;
std::vector<Group*> s_partGroups;
std::vector<uint8_t, Unset<uint8_t>> s_blended;
IDirect3DIndexBuffer8* s_indexBuffer = nullptr;
uint32_t s_indexCapacity = 0;

// The world's own lights for atomics, summed once a frame.
World* s_lightsWorld = nullptr;
uint16_t s_lightsFrame = 0;
bool s_lightsKnown = false, s_lit = false;
float s_ambient[3] = {};

void SumGlobalLights(World* world) {
    if (s_lightsKnown && s_lightsWorld == world && s_lightsFrame == g_engine->renderFrame) return;
    s_lightsKnown = true;
    s_lightsWorld = world;
    s_lightsFrame = g_engine->renderFrame;
    s_lit = false;
    s_ambient[0] = s_ambient[1] = s_ambient[2] = 0.0f;
    EngineLink* head = &world->globalLights;
    for (EngineLink* l = head->next; l != head; l = l->next) {
        const Light* light = LINK_OWNER(l, Light, worldLink);
        if (!(light->object.object.flags & LIGHT_LIGHTS_ATOMICS)) continue;
        s_lit = true;
        if (LightGetType(light) == LIGHT_DIRECTIONAL) continue;
        s_ambient[0] += light->color.red;
        s_ambient[1] += light->color.green;
        s_ambient[2] += light->color.blue;
    }
}

// A light of the sectors the atomic stands in whose reach meets it.
bool LocalLightReaches(Atomic* atomic) {
    const Sphere* sphere = AtomicGetWorldBoundingSphere(atomic);
    EngineLink* ties = &atomic->sectorTies;
    for (EngineLink* t = ties->next; t != ties; t = t->next) {
        WorldSector* sector = LINK_OWNER(t, SectorTie, objectLink)->sector;
        if (!sector) continue;
        EngineLink* head = &sector->lights;
        for (EngineLink* l = head->next; l != head; l = l->next) {
            const auto* light =
                static_cast<const Light*>(LINK_OWNER(l, SectorTie, sectorLink)->object);
            if (!light || !(light->object.object.flags & LIGHT_LIGHTS_ATOMICS)) continue;
            Frame* frame = LightGetFrame(light);
            if (!frame) continue;
            const Vector3& p = FrameGetWorldMatrix(frame)->position;
            const float dx = p.x - sphere->centre.x, dy = p.y - sphere->centre.y,
                        dz = p.z - sphere->centre.z;
            const float reach = light->radius + sphere->radius;
            if (dx * dx + dy * dy + dz * dz < reach * reach) return true;
        }
    }
    return false;
}

// Unit rows at right angles: normals turned on the processor come out as
// the device would turn them.
bool Orthonormal(const Matrix& m) {
    auto dot = [](const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    constexpr float e = 1e-3f;
    return std::fabs(dot(m.right, m.right) - 1) < e && std::fabs(dot(m.up, m.up) - 1) < e &&
           std::fabs(dot(m.at, m.at) - 1) < e && std::fabs(dot(m.right, m.up)) < e &&
           std::fabs(dot(m.right, m.at)) < e && std::fabs(dot(m.up, m.at)) < e;
}

// Drawn without blending by its texture: none, or one without alpha.
bool OpaqueTexture(const Texture* texture) {
    return !texture || (texture->raster && !D3D8TextureHasAlpha(texture));
}

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

uint32_t Word(float r, float g, float b, float a) {
    return uint32_t{Byte(a)} << 24 | uint32_t{Byte(r)} << 16 | uint32_t{Byte(g)} << 8 | Byte(b);
}

// The colours the default drawing would give the mesh's material; false
// when they do not fit vertex colours or the mesh would be blended.
bool LookOf(const Material* m, uint32_t format, PartLook* out) {
    if (!m || m->pipeline || m->color.alpha != 255) return false;
    const bool textured =
        (format & (GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MULTI_TEXCOORD_SETS)) != 0;
    out->texture = textured ? m->texture : nullptr;
    if (!OpaqueTexture(out->texture)) return false;
    out->material = m;
    const SurfaceProperties& s = m->surfaceProps;
    const RGBA& c = m->color;
    const bool own = (format & GEOMETRY_MODULATE_MATERIAL_COLOR) &&
                     !(c.red == 255 && c.green == 255 && c.blue == 255);
    const float rgb[3] = {own ? c.red / 255.0f : 1.0f, own ? c.green / 255.0f : 1.0f,
                          own ? c.blue / 255.0f : 1.0f};
    float diffuse[3];
    for (int i = 0; i < 3; ++i) {
        diffuse[i] = rgb[i] * s.diffuse;
        // Past 1 the lit colour would differ from the clamped vertex colour.
        if (diffuse[i] > 1.0f || diffuse[i] < 0.0f) return false;
        out->constant[i] = rgb[i] * s_ambient[i] * s.ambient;
    }
    out->diffuse = Word(diffuse[0], diffuse[1], diffuse[2], 1.0f);
    return true;
}

SkinBatchLayout* MakeLayout(const Geometry* g) {
    const MeshHeader* header = g->mesh;
    if (!header || (header->flags & MESH_HEADER_UNINDEXED) ||
        MeshHeaderGetPrimitiveType(header) != PRIMITIVE_TRIANGLE_LIST || g->vertexCount <= 0 ||
        g->vertexCount > 0xFFFF)
        return nullptr;
    auto* layout = new SkinBatchLayout;
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    std::vector<uint16_t> table;
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        const Mesh& m = meshes[i];
        SkinBatchLayout::Part part{static_cast<uint32_t>(layout->source.size()), 0,
                                   static_cast<uint32_t>(layout->indices.size()), m.indexCount};
        table.assign(size_t(g->vertexCount), 0xFFFF);
        for (uint32_t k = 0; k < m.indexCount; ++k) {
            const uint16_t v = m.indices[k];
            if (v >= g->vertexCount || part.count >= kChunkVertices) {
                delete layout;
                return nullptr;
            }
            if (table[v] == 0xFFFF) {
                table[v] = static_cast<uint16_t>(part.count++);
                layout->source.push_back(v);
            }
            layout->indices.push_back(table[v]);
        }
        layout->parts.push_back(part);
    }
    return layout;
}

Group& GroupFor(Texture* texture, uint32_t sets, const uint32_t (&states)[kKeptCount]) {
    for (Group& g : s_groups)
        if (g.texture == texture && g.sets == sets &&
            std::memcmp(g.states, states, sizeof(states)) == 0)
            return g;
    Group& g = s_groups.emplace_back();
    g.texture = texture;
    g.sets = sets;
    std::memcpy(g.states, states, sizeof(states));
    return g;
}

void Empty(Group& g) {
    g.indices.clear();
    g.chunks.clear();
    g.vertexCount = 0;
}

// Room in the group's buffer for `vertices` more this frame. A new buffer is
// grown with room to spare, so that a few more bodies in view do not make a
// new one every frame, and gets what the frame wrote so far.
bool Reserve(Group& g, uint32_t vertices) {
    const uint64_t want = (uint64_t{g.vertexCount} + vertices) * g.Stride();
    if (g.buffer && want <= g.capacity) return true;
    if (want > UINT32_MAX / 2) return false;
    const auto bytes = static_cast<uint32_t>(want);
    const uint32_t capacity = std::max(bytes + bytes / 2, 1u << 16);
    // Made in the group's own slot, which the driver's record points at.
    IDirect3DVertexBuffer8* old = g.buffer;
    g.buffer = nullptr;
    bool made = D3D8CreateVertexBuffer(0, capacity, &g.buffer);
    const uint32_t kept = g.Bytes();
    if (made && kept) {
        uint8_t *from = nullptr, *to = nullptr;
        const bool read = SUCCEEDED(old->Lock(0, kept, &from, D3DLOCK_READONLY)) && from;
        const bool write = SUCCEEDED(g.buffer->Lock(0, kept, &to, D3DLOCK_NOSYSLOCK)) && to;
        if (read && write) std::memcpy(to, from, kept);
        if (read) old->Unlock();
        if (write) g.buffer->Unlock();
        made = read && write;
    }
    if (!made) {
        D3D8DestroyVertexBuffer(g.buffer);
        g.buffer = old;
        return false;
    }
    D3D8DestroyVertexBuffer(old);
    g.capacity = capacity;
    return true;
}

// A body's arrays are fetched ahead no more than this far.
constexpr size_t kFetchMost = 8192;

bool GrowIndexBuffer(uint32_t count) {
    if (s_indexBuffer && count <= s_indexCapacity) return true;
    if (s_indexBuffer) s_indexBuffer->Release();
    s_indexBuffer = nullptr;
    s_indexCapacity = 0;
    const uint32_t capacity = std::max<uint32_t>(count + count / 4, 1u << 14);
    if (!D3D8CreateIndexBuffer(capacity, &s_indexBuffer)) return false;
    s_indexCapacity = capacity;
    return true;
}

} // namespace

void SkinBatchLayoutFree(SkinBatchLayout* layout) { delete layout; }

void SkinD3D8BatchBegin() {
    for (Group& g : s_groups) Empty(g);
    s_taken = 0;
    s_collecting = true;
}

bool SkinD3D8BatchCollecting() { return s_collecting; }

void SkinD3D8BatchSetBeforeAlone(void (*callback)(void* data), void* data) {
    s_beforeAlone = callback;
    s_beforeAloneData = data;
}

void SkinD3D8BatchBeforeAlone() {
    if (s_collecting && s_beforeAlone) s_beforeAlone(s_beforeAloneData);
}

int32_t SkinD3D8BatchDrawn() { return s_drawn; }
int32_t SkinD3D8BatchDraws() { return s_draws; }
int32_t SkinD3D8BatchVertices() { return s_vertices; }

bool SkinD3D8BatchTake(Atomic* atomic, D3D8InstanceHeader* header) {
    Geometry* g = atomic->geometry;
    Skin* skin = SkinGeometryGetSkin(g);
    HAnimHierarchy* hierarchy = SkinAtomicGetHierarchy(atomic);
    World* world = g_engine->currentWorld;
    const uint32_t format = g->format;
    const MorphTarget& target = g->morphTargets[0];
    if (!skin || !hierarchy || !skin->vertexWeights || !world || !(format & GEOMETRY_LIT) ||
        !(format & GEOMETRY_HAS_NORMALS) || !target.normals)
        return false;
    // Read after the blend and seldom still in cache: asked for now.
    if (const SkinBatchLayout* known = *SkinD3D8BatchLayoutOf(header)) {
        PrefetchBytes(known->parts.data(), known->parts.size() * sizeof(SkinBatchLayout::Part),
                      kFetchMost);
        PrefetchBytes(known->source.data(), known->source.size() * 2, kFetchMost);
        PrefetchBytes(known->indices.data(), known->indices.size() * 2, kFetchMost);
    }
    bool textures = false;
    for (int32_t i = 0; i < g->materials.count && !textures; ++i)
        textures = g->materials.materials[i] && g->materials.materials[i]->texture;
    if (textures && g->texCoordSetCount > 0 && g->texCoords[0])
        PrefetchBytes(g->texCoords[0], size_t(std::max(g->vertexCount, 0)) * sizeof(TexCoords),
                      kFetchMost);
    uint32_t fog = 0;
    D3D8GetRenderState(D3DRS_FOGENABLE, &fog);
    if (fog) return false;
    SumGlobalLights(world);
    if (!s_lit) return false;
    Frame* frame = AtomicGetFrame(atomic);
    const Matrix* world_matrix = frame ? FrameGetWorldMatrix(frame) : nullptr;
    if (world_matrix && !Orthonormal(*world_matrix)) return false;
    if (LocalLightReaches(atomic)) return false;
    SkinBatchLayout*& layout = *SkinD3D8BatchLayoutOf(header);
    if (!layout) layout = MakeLayout(g);
    if (!layout || layout->parts.size() != g->mesh->meshCount) return false;

    // Every mesh as it would be drawn, before anything is written.
    const Mesh* meshes = MeshHeaderGetMeshes(g->mesh);
    const bool prelit = (format & GEOMETRY_HAS_PRELIT) && g->prelitColors;
    s_looks.resize(layout->parts.size());
    for (size_t i = 0; i < layout->parts.size(); ++i) {
        if (!LookOf(meshes[i].material, format, &s_looks[i])) return false;
        if (!prelit) continue;
        const SkinBatchLayout::Part& part = layout->parts[i];
        for (uint32_t k = 0; k < part.count; ++k)
            if (g->prelitColors[layout->source[part.first + k]].alpha != 255) return false;
    }
    // Bodies are blended straight into world space.
    const Matrix* palette = SkinD3D8WorldPalette(atomic, hierarchy);
    if (!palette) return false;
    const auto count = static_cast<uint32_t>(g->vertexCount);
    s_blended.resize(size_t{count} * 24 + 16);
    SkinD3D8BlendVertices(skin, palette, count, s_blended.data(), target.positions, target.normals,
                          24);

    uint32_t states[kKeptCount];
    for (size_t i = 0; i < kKeptCount; ++i) D3D8GetRenderState(kKeptStates[i], &states[i]);
    const bool textured =
        (format & (GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MULTI_TEXCOORD_SETS)) != 0;
    const auto sets = static_cast<uint32_t>(
        textured ? std::clamp(g->texCoordSetCount, 0, GEOMETRY_MAX_TEXCOORD_SETS) : 0);
    const bool modulate = (format & GEOMETRY_MODULATE_MATERIAL_COLOR) != 0;
    // Each mesh's group with room for it, before anything is written.
    s_partGroups.assign(layout->parts.size(), nullptr);
    for (size_t i = 0; i < layout->parts.size(); ++i) {
        const SkinBatchLayout::Part& part = layout->parts[i];
        if (part.count == 0 || part.indexCount == 0) continue;
        // Without a texture the coordinates are never read: not written.
        Group& group = GroupFor(s_looks[i].texture, s_looks[i].texture ? sets : 0, states);
        uint32_t wanted = part.count;
        for (size_t j = 0; j < i; ++j)
            if (s_partGroups[j] == &group) wanted += layout->parts[j].count;
        if (!Reserve(group, wanted)) return false;
        s_partGroups[i] = &group;
    }
    for (size_t i = 0; i < layout->parts.size(); ++i) {
        const SkinBatchLayout::Part& part = layout->parts[i];
        if (!s_partGroups[i]) continue;
        const PartLook& look = s_looks[i];
        Group& group = *s_partGroups[i];
        const uint32_t stride = group.Stride();
        const uint32_t partSets = group.sets;
        uint8_t* out = nullptr;
        // Written over in place: a discarding lock would have the device
        // make a new store of the whole buffer every frame.
        if (FAILED(
                group.buffer->Lock(group.Bytes(), part.count * stride, &out, D3DLOCK_NOSYSLOCK)) ||
            !out)
            continue;
        if (group.chunks.empty() || group.chunks.back().vertexCount + part.count > kChunkVertices)
            group.chunks.push_back(
                {group.vertexCount, 0, static_cast<uint32_t>(group.indices.size()), 0});
        Chunk& chunk = group.chunks.back();
        const uint32_t constant = Word(look.constant[0], look.constant[1], look.constant[2], 1.0f);
        const RGBA& mc = look.material->color;
        const bool scale =
            modulate && !(mc.red == 255 && mc.green == 255 && mc.blue == 255 && mc.alpha == 255);
        const uint16_t* source = layout->source.data() + part.first;
        const uint8_t* blended = s_blended.data();
        if (!prelit && partSets == 0) {
            for (uint32_t k = 0; k < part.count; ++k, out += stride) {
                std::memcpy(out, blended + size_t{source[k]} * 24, 24);
                std::memcpy(out + 24, &look.diffuse, 4);
                std::memcpy(out + 28, &constant, 4);
            }
        } else {
            for (uint32_t k = 0; k < part.count; ++k, out += stride) {
                const uint16_t v = source[k];
                std::memcpy(out, blended + size_t{v} * 24, 24);
                std::memcpy(out + 24, &look.diffuse, 4);
                uint32_t second = constant;
                if (prelit) {
                    // The prelit colour is the emissive material.
                    RGBA c = g->prelitColors[v];
                    if (scale) {
                        c.red = static_cast<uint8_t>((c.red * (mc.red + 1u)) >> 8);
                        c.green = static_cast<uint8_t>((c.green * (mc.green + 1u)) >> 8);
                        c.blue = static_cast<uint8_t>((c.blue * (mc.blue + 1u)) >> 8);
                    }
                    second =
                        Word(c.red / 255.0f + look.constant[0], c.green / 255.0f + look.constant[1],
                             c.blue / 255.0f + look.constant[2], 1.0f);
                }
                std::memcpy(out + 28, &second, 4);
                for (uint32_t s = 0; s < partSets; ++s) {
                    const TexCoords* uv = g->texCoords[s];
                    if (uv) std::memcpy(out + kBaseStride + 8 * s, &uv[v], 8);
                    else std::memset(out + kBaseStride + 8 * s, 0, 8);
                }
            }
        }
        D3D8VertexBufferUnlock(group.buffer);
        const auto base = static_cast<uint16_t>(chunk.vertexCount);
        const size_t firstIndex = group.indices.size();
        group.indices.resize(firstIndex + part.indexCount);
        uint16_t* index = group.indices.data() + firstIndex;
        const uint16_t* from = layout->indices.data() + part.firstIndex;
        for (uint32_t k = 0; k < part.indexCount; ++k)
            index[k] = static_cast<uint16_t>(base + from[k]);
        chunk.vertexCount += part.count;
        chunk.indexCount += part.indexCount;
        group.vertexCount += part.count;
    }
    atomic->interpolatorFlags &= ~ATOMIC_INTERPOLATOR_INSTANCE_DIRTY;
    ++s_taken;
    return true;
}

void SkinD3D8BatchFlush() {
    if (!s_collecting) return;
    s_collecting = false;
    s_drawn = s_taken;
    s_draws = 0;
    s_vertices = 0;
    uint32_t indexTotal = 0;
    for (auto it = s_groups.begin(); it != s_groups.end();) {
        if (it->vertexCount == 0 && ++it->idle >= kIdleFrames) {
            D3D8DestroyVertexBuffer(it->buffer);
            it = s_groups.erase(it);
            continue;
        }
        if (it->vertexCount) it->idle = 0;
        s_vertices += static_cast<int32_t>(it->vertexCount);
        indexTotal += static_cast<uint32_t>(it->indices.size());
        ++it;
    }
    if (indexTotal == 0) return;
    // The bodies' one large draw keeps the device's submission busy for a
    // while: what was drawn before it is handed over first, so that its
    // rasterising runs meanwhile instead of after the frame's last call.
    D3D8FlushQueuedDraws();
    uint8_t* indexBytes = nullptr;
    if (!GrowIndexBuffer(indexTotal) ||
        // In place, as the vertices: only the bytes written go to the device.
        FAILED(s_indexBuffer->Lock(0, indexTotal * 2, &indexBytes, D3DLOCK_NOSYSLOCK)) ||
        !indexBytes) {
        s_drawn = 0;
        return;
    }
    uint32_t written = 0;
    for (Group& g : s_groups) {
        g.firstIndex = written;
        if (!g.indices.empty())
            std::memcpy(indexBytes + size_t{written} * 2, g.indices.data(), g.indices.size() * 2);
        written += static_cast<uint32_t>(g.indices.size());
    }
    s_indexBuffer->Unlock();

    // What the default drawing leaves as it is, kept to be put back.
    constexpr uint32_t kOwnStates[] = {D3DRS_COLORVERTEX,
                                       D3DRS_DIFFUSEMATERIALSOURCE,
                                       D3DRS_AMBIENTMATERIALSOURCE,
                                       D3DRS_SPECULARMATERIALSOURCE,
                                       D3DRS_EMISSIVEMATERIALSOURCE,
                                       D3DRS_NORMALIZENORMALS,
                                       D3DRS_CLIPPING};
    uint32_t own[std::size(kOwnStates)];
    uint32_t kept[kKeptCount];
    for (size_t i = 0; i < std::size(kOwnStates); ++i) D3D8GetRenderState(kOwnStates[i], &own[i]);
    for (size_t i = 0; i < kKeptCount; ++i) D3D8GetRenderState(kKeptStates[i], &kept[i]);

    // The world's lights as every taken body had them; the diffuse material
    // from vertex colour 1, the rest of the lit colour from vertex colour 2.
    World* current = g_engine->currentWorld;
    g_engine->currentWorld = s_lightsWorld;
    D3D8LightsApply(D3D8LightsSetGlobal(LIGHT_LIGHTS_ATOMICS), 0);
    g_engine->currentWorld = current;
    D3D8SetWorldMatrix(nullptr);
    // Blended normals are made whole again where each body alone would be
    // (its world matrix is a turn and a move: only the device's own choice).
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, SkinD3D8GetHardwareTnL() ? 1 : 0);
    D3D8SetRenderState(D3DRS_CLIPPING, 1);
    D3D8SetRenderState(D3DRS_COLORVERTEX, 1);
    D3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    D3D8SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    D3D8SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    D3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR2);
    const uint8_t black[4] = {0, 0, 0, 255};
    const SurfaceProperties unlit{0.0f, 0.0f, 0.0f};
    D3D8SetSurfaceProperties(black, &unlit, 1);
    D3D8SetPixelShader(0);
    for (Group& g : s_groups) {
        if (g.vertexCount == 0) continue;
        for (size_t i = 0; i < kKeptCount; ++i) D3D8SetRenderState(kKeptStates[i], g.states[i]);
        D3D8SetTexture(g.texture, 0);
        D3D8SetVertexAlpha(0);
        D3D8SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                            (g.sets << 8));
        D3D8SetStreamSource(0, g.buffer, g.Stride());
        for (const Chunk& c : g.chunks) {
            D3D8SetIndices(s_indexBuffer, c.firstVertex);
            D3D8DrawIndexedPrimitive(kTriangleList, 0, c.vertexCount, g.firstIndex + c.firstIndex,
                                     c.indexCount);
            ++s_draws;
        }
    }
    for (size_t i = 0; i < std::size(kOwnStates); ++i) D3D8SetRenderState(kOwnStates[i], own[i]);
    for (size_t i = 0; i < kKeptCount; ++i) D3D8SetRenderState(kKeptStates[i], kept[i]);
}

void SkinD3D8BatchRelease() {
    s_collecting = false;
    for (Group& g : s_groups) D3D8DestroyVertexBuffer(g.buffer);
    s_groups.clear();
    s_lightsKnown = false;
    if (s_indexBuffer) s_indexBuffer->Release();
    s_indexBuffer = nullptr;
    s_indexCapacity = 0;
}
