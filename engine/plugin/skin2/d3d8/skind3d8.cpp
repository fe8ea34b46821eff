/*
 * Skins bodies on the CPU for Direct3D 8: bone palettes move positions and normals, and the
 * results go into a vertex buffer for the default renderer to draw. The pipeline node finds or
 * builds a resource entry holding the header, one record per mesh and a trailer. It offers the
 * body to the batch first; a body drawn alone has its vertices updated, then its lights and world
 * matrix set, then its render callback run. Without hardware transform the vertices live in
 * managed space that keeps its colours and texture coordinates between draws; with it, a body with
 * a hierarchy is written whole into a dynamic buffer for each draw. The latest palette stays in a
 * shared scratch, so repeated requests within one render frame reuse it.
 */
#include "engine/plugin/skin2/d3d8/skind3d8.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/d3d8/skinbatch.h"
#include "engine/plugin/skin2/skinblend.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/resour.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"

namespace {

constexpr uint8_t kTypeAtomic = 1;
constexpr int kPipelineSlots = 4;

Pipeline* s_pipelines[kPipelineSlots] = {};
bool s_hardwareTnL = false;
bool s_useSSE = false;
uint32_t s_paletteBuilds = 0;

// What the palette in the scratch was built for.
struct PaletteKey {
    // The scratch holds a single palette, so one differing field is enough to make it stale. All
    // zero means that nothing usable is in the scratch.
    const HAnimHierarchy* hierarchy;
    const Skin* skin;
    const Frame* frame;
    uint16_t renderFrame;
    bool world;
};
PaletteKey s_paletteKey = {};

// Kept behind the mesh records: what the whole vertex space holds. With
// the meshes laid out apart, each mesh's vertices follow the previous
// mesh's and its `remap` gives the geometry's vertex of each of them.
struct SkinInstanceTrailer {
    // Starts equal to sourceCount and changes when LayOutMeshes gives the meshes ranges of their
    // own, where a vertex used by two meshes counts twice. Buffer sizes use this count; blending
    // in the geometry's order uses sourceCount.
    uint32_t vertexCount; // in the vertex space
    uint32_t sourceCount; // the geometry's
    uint32_t stride;
    uint32_t vertexFormat;
    uint8_t laidOut;
    SkinBatchLayout* batchLayout; // made when first drawn batched
};

// The trailer's place depends on meshCount, so that must be set in the header before the first
// call.
SkinInstanceTrailer* TrailerOf(D3D8InstanceHeader* h) {
    return reinterpret_cast<SkinInstanceTrailer*>(D3D8InstanceHeaderGetData(h) + h->meshCount);
}

// The geometry's vertex written as vertex `k` of mesh `d`.
uint32_t SourceOf(const D3D8InstanceData& d, uint32_t k) {
    return d.remap ? d.remap[k] : d.minVertexIndex + k;
}

// Each mesh's range of vertices reaches from its lowest to its highest
// index, and the renderer transforms the whole range for each draw: a body
// whose materials interleave would have every vertex transformed once per
// material. When that costs more than keeping each mesh's own vertices
// apart, the meshes get ranges of their own (vertices shared by two meshes
// are written twice).
void LayOutMeshes(D3D8InstanceHeader* h) {
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(h);
    SkinInstanceTrailer* t = TrailerOf(h);
    uint32_t ranges = 0;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        // Nothing has been changed at this point, so leaving here keeps the shared layout intact.
        if (!data[i].indexBuffer || !data[i].filled) return;
        ranges += data[i].vertexCount;
    }
    std::vector<uint16_t*> locked(h->meshCount, nullptr);
    std::vector<std::vector<uint16_t>> used(h->meshCount);
    std::vector<uint16_t> table;
    uint32_t total = 0;
    bool ok = true;
    for (uint32_t i = 0; i < h->meshCount && ok; ++i) {
        D3D8InstanceData& d = data[i];
        uint8_t* bytes = nullptr;
        ok =
            SUCCEEDED(d.indexBuffer->Lock(0, d.indexCount * 2, &bytes, D3DLOCK_NOSYSLOCK)) && bytes;
        locked[i] = reinterpret_cast<uint16_t*>(bytes);
        table.assign(d.vertexCount, 0xFFFF);
        for (uint32_t k = 0; ok && k < d.indexCount; ++k) {
            const uint16_t index = locked[i][k];
            // Indices in the buffer count from the mesh's minVertexIndex. One beyond the range has
            // no slot in the table, so both passes leave it alone.
            if (index >= d.vertexCount) continue;
            // 0xFFFF marks a vertex not met yet. No accepted layout can use it as a number,
            // because the total is capped at 0xFFFF and numbering starts at 0.
            if (table[index] == 0xFFFF) {
                table[index] = static_cast<uint16_t>(used[i].size());
                used[i].push_back(static_cast<uint16_t>(d.minVertexIndex + index));
            }
        }
        total += static_cast<uint32_t>(used[i].size());
    }
    // Two meshes using the even and the odd vertices of 0..99 have ranges of 99 each, 198
    // together, but use 100 vertices, so they are laid apart. Meshes holding 0..49 and 50..99 give
    // 100 against 100 and stay as they are. A failed lock also ends up here with nothing
    // rewritten.
    const bool worth = ok && total < ranges && total <= 0xFFFF;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        D3D8InstanceData& d = data[i];
        // After a failed lock the later meshes were never locked; those that were still need the
        // Unlock below.
        if (!locked[i]) continue;
        if (worth) {
            // Indices to the mesh's own numbering, in order of first use.
            table.assign(d.vertexCount, 0xFFFF);
            for (uint32_t k = 0; k < static_cast<uint32_t>(used[i].size()); ++k)
                table[used[i][k] - d.minVertexIndex] = static_cast<uint16_t>(k);
            for (uint32_t k = 0; k < d.indexCount; ++k)
                if (locked[i][k] < d.vertexCount) locked[i][k] = table[locked[i][k]];
            const size_t bytes = used[i].size() * sizeof(uint16_t);
            // A mesh that uses no vertex still gets a small block, since a null remap is read
            // below as an allocation failure.
            d.remap = static_cast<uint16_t*>(EngineMalloc(bytes ? bytes : sizeof(uint16_t)));
            if (d.remap && bytes) std::memcpy(d.remap, used[i].data(), bytes);
            d.remapped = 1;
            // The meshes now follow one another: if the first uses 50 vertices, the second starts
            // at 50. The old minVertexIndex is needed to rebuild the table above, so it is
            // replaced last.
            d.minVertexIndex = offset;
            d.vertexCount = static_cast<uint32_t>(used[i].size());
            offset += d.vertexCount;
        }
        d.indexBuffer->Unlock();
    }
    if (!worth) return;
    for (uint32_t i = 0; i < h->meshCount; ++i)
        if (!data[i].remap) data[i].filled = 0; // out of memory: not drawn
    t->vertexCount = total;
    t->laidOut = 1;
}

// Copies the first `bytes` of each of the geometry's vertices (blended into
// `source` at `stride`) to where the meshes hold them.
void Scatter(D3D8InstanceHeader* h, const uint8_t* source, uint8_t* out, uint32_t bytes) {
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(h);
    const uint32_t stride = TrailerOf(h)->stride;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const D3D8InstanceData& d = data[i];
        if (!d.remap) continue;
        for (uint32_t k = 0; k < d.vertexCount; ++k)
            std::memcpy(out + (d.minVertexIndex + k) * stride, source + d.remap[k] * stride, bytes);
    }
}

// With at most one morph target the record hangs on the geometry, so atomics sharing that geometry
// share one entry and one vertex space. Otherwise each atomic has its own. The owner returned must
// match the field, as both go to the resource allocation.
ResourceEntry** RecordField(Atomic* a, Geometry* g, void** owner) {
    const bool shared = g->morphTargetCount <= 1;
    if (owner) *owner = shared ? static_cast<void*>(g) : static_cast<void*>(a);
    return shared ? &g->instanceData : &a->instanceData;
}

// Gives managed space back to the manager.
void ReturnManagedSpace(D3D8InstanceHeader* h) {
    D3D8InstanceData* d = D3D8InstanceHeaderGetData(h);
    const SkinInstanceTrailer* t = TrailerOf(h);
    // The manager gave out one block for the whole vertex space, so it is returned once, through
    // the first record. Subtracting minVertexIndex recovers its start: a record with base 512 and
    // minimum 12 belongs to a block at 500. This holds because minVertexIndex does not change once
    // the buffer is allocated.
    if (h->meshCount && d[0].fromManager && d[0].vertexBuffer) {
        D3D8VertexBufferManagerFree(t->vertexFormat, t->vertexCount * t->stride, d[0].vertexBuffer,
                                    d[0].baseVertexIndex - d[0].minVertexIndex);
    }
    // Also clears pointers to a dynamic buffer, which are dropped without a release.
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        d[i].fromManager = 0;
        d[i].vertexBuffer = nullptr;
        d[i].baseVertexIndex = 0;
    }
}

// Locks the whole managed space of the first mesh.
uint8_t* LockManaged(D3D8InstanceHeader* h) {
    D3D8InstanceData& d = D3D8InstanceHeaderGetData(h)[0];
    const SkinInstanceTrailer* t = TrailerOf(h);
    uint8_t* out = nullptr;
    if (!d.vertexBuffer ||
        FAILED(d.vertexBuffer->Lock((d.baseVertexIndex - d.minVertexIndex) * t->stride,
                                    t->vertexCount * t->stride, &out, D3DLOCK_NOSYSLOCK)))
        return nullptr;
    return out;
}

// Writes the rest pose with everything else into fresh managed space.
bool FillBindPose(Geometry* g, D3D8InstanceHeader* h) {
    uint8_t* out = LockManaged(h);
    if (!out) return false;
    const SkinInstanceTrailer* t = TrailerOf(h);
    const MorphTarget& m = g->morphTargets[0];
    const bool normals = (g->format & GEOMETRY_HAS_NORMALS) && m.normals;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const D3D8InstanceData& d = data[i];
        // This mesh's remap could not be allocated, and without it SourceOf would take its new
        // positions for the geometry's vertex numbers.
        if (t->laidOut && !d.remap) continue;
        const uint32_t end = std::min(d.minVertexIndex + d.vertexCount, t->vertexCount);
        for (uint32_t v = d.minVertexIndex; v < end; ++v) {
            const uint32_t s = SourceOf(d, v - d.minVertexIndex);
            std::memcpy(out + v * t->stride, &m.positions[s], 12);
            if (normals) std::memcpy(out + v * t->stride + 12, &m.normals[s], 12);
        }
    }
    SkinD3D8FillVertexData(g, h, out);
    D3D8InstanceHeaderGetData(h)[0].vertexBuffer->Unlock();
    return true;
}

// Builds the entry in a fixed order: indices first, then the layout, then the buffer, whose size
// and base indices come from the layout. A failed vertex allocation does not fail the entry;
// SkinD3D8AtomicUpdate tries again when the body is drawn.
D3D8InstanceHeader* Instance(Atomic* a, Geometry* g) {
    void* owner = nullptr;
    ResourceEntry** field = RecordField(a, g, &owner);
    MeshHeader* mesh = g->mesh;
    const uint32_t size = D3D8InstanceEntrySize(mesh->meshCount) + sizeof(SkinInstanceTrailer);
    ResourceEntry* entry = ResourcesAllocEntry(owner, field, size, SkinD3D8InstanceDestroy);
    if (!entry) return nullptr;
    // Clears what follows the ResourceEntry, whose own fields the allocation has set. Remaps,
    // buffers and the batch layout must start null, because later code tests them to see what
    // exists.
    std::memset(static_cast<void*>(entry + 1), 0, size);
    auto* h = reinterpret_cast<D3D8InstanceHeader*>(entry);
    h->serialNumber = mesh->serialNumber;
    h->meshCount = mesh->meshCount;
    TrailerOf(h)->vertexCount = static_cast<uint32_t>(g->vertexCount);
    TrailerOf(h)->sourceCount = static_cast<uint32_t>(g->vertexCount);
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(h);
    D3D8InstanceMeshIndices(mesh, data, false);
    LayOutMeshes(h);
    SkinD3D8CreateVertexBuffer(a, h, SkinAtomicGetHierarchy(a) != nullptr);
    if (data[0].fromManager) FillBindPose(g, h);
    g->lockFlags = 0;
    return h;
}

// Decides whether Direct3D must renormalize normals after the world matrix. Unlit bodies never
// need it, and with hardware transform lit ones always ask for it. Otherwise the matrix decides.
bool NeedsNormalize(const Matrix* m) {
    uint32_t lighting = 0;
    D3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    if (lighting != 1) return false;
    if (s_hardwareTnL) return true;
    if (!m || (m->flags & (MATRIX_FLAG_NORMAL | MATRIX_FLAG_IDENTITY))) return false;
    for (const Vector3* v : {&m->right, &m->up, &m->at}) {
        const float l = v->x * v->x + v->y * v->y + v->z * v->z;
        // These are squared lengths, so an axis may be off by about five percent: a scale of 1.04
        // gives 1.08 and passes, 1.06 gives 1.12 and asks for normalizing.
        if (l > 1.1f || l < 0.9f) return true;
    }
    return false;
}

// Picks the cheapest blend routine the skin allows, in its SSE or scalar form. Positions go to the
// start of each output vertex and normals 12 bytes in; the rest of the stride is for the caller to
// fill.
void Blend(const Skin* skin, const Matrix* palette, uint32_t count, uint8_t* out,
           const Vector3* positions, const Vector3* normals, uint32_t stride) {
    uint8_t* outNormals = normals ? out + 12 : nullptr;
    const uint32_t* idx = skin->vertexBoneIndices;
    const float* w = skin->vertexWeights;
    const uint32_t max = skin->maxWeightsPerVertex;
    // With one bone for the whole skin a single matrix serves all vertices and the per-vertex
    // indices are not read. Skins with three weights take the four-weight routine.
    if (max <= 1 && skin->usedBoneCount == 1) {
        const Matrix* m = &palette[skin->usedBones[0]];
        (s_useSSE ? SkinBlendRigid : SkinBlendRigidScalar)(count, m, out, positions, outNormals,
                                                           normals, stride);
    } else if (max <= 1) {
        (s_useSSE ? SkinBlend1 : SkinBlend1Scalar)(count, idx, palette, out, positions, outNormals,
                                                   normals, stride);
    } else if (max == 2) {
        (s_useSSE ? SkinBlend2 : SkinBlend2Scalar)(count, w, idx, palette, out, positions,
                                                   outNormals, normals, stride);
    } else {
        (s_useSSE ? SkinBlend4 : SkinBlend4Scalar)(count, w, idx, palette, out, positions,
                                                   outNormals, normals, stride);
    }
}

// The private data size gives each node its own pair of callbacks, which SkinNodeInit fills in.
PipelineNodeDefinition s_skinNode = {"nodeD3D8SkinAtomicAllInOne.csl",
                                     SkinD3D8AtomicAllInOneNode,
                                     nullptr,
                                     nullptr,
                                     SkinNodeInit,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     0,
                                     nullptr,
                                     nullptr,
                                     0,
                                     nullptr,
                                     static_cast<int32_t>(sizeof(SkinD3D8NodeCallbacks)),
                                     0,
                                     0};

const SkinDeviceHooks kHooks = {SkinD3D8CreatePipelines, SkinD3D8DestroyPipelines,
                                SkinD3D8AtomicSetPipeline, SkinD3D8GeometryPrepare};

} // namespace

// The hooks are registered before the plugin attaches, so they are already in place while it does.
bool SkinD3D8Attach() {
    SkinSetDeviceHooks(&kHooks);
    return SkinPluginAttach();
}

// Needs a running device, as it reads the device's capabilities. It also resets the transform and
// SSE choices, replacing what SkinD3D8SetHardwareTnL and SkinD3D8SetUseSSE had set. A pipeline
// that cannot be completed is destroyed and null is returned.
Pipeline* SkinPipelineCreate() {
    s_hardwareTnL = (D3D8GetCaps()->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    s_useSSE = g_d3d8.sseFlag != 0 && SkinBlendHasSSE();
    Pipeline* p = PipelineCreate();
    if (!p) return nullptr;
    p->ownerPluginId = PLUGIN_ID_SKIN;
    p->ownerData = 1;
    if (!PipelineLock(p)) {
        PipelineDestroy(p);
        return nullptr;
    }
    if (!PipelineAddFragment(p, nullptr, &s_skinNode, nullptr) || !PipelineUnlock(p)) {
        PipelineDestroy(p);
        return nullptr;
    }
    return p;
}

bool SkinD3D8CreatePipelines() {
    s_pipelines[0] = SkinPipelineCreate();
    // Forgets the palette of an earlier device session, so the next body with a hierarchy builds
    // its own.
    s_paletteKey = {};
    s_paletteBuilds = 0;
    return s_pipelines[0] != nullptr;
}

int32_t SkinD3D8DestroyPipelines() {
    SkinD3D8BatchRelease();
    // The slots are nulled as they are destroyed, so a second call finds nothing left to destroy.
    for (Pipeline*& p : s_pipelines) {
        if (p) PipelineDestroy(p);
        p = nullptr;
    }
    return 1;
}

Pipeline* SkinD3D8GetPipeline() { return s_pipelines[0]; }

Atomic* SkinD3D8AtomicSetPipeline(Atomic* atomic, int32_t) {
    AtomicSetPipeline(atomic, s_pipelines[0]);
    return atomic;
}

Geometry* SkinD3D8GeometryPrepare(Geometry* geometry) {
    if (Skin* s = SkinGeometryGetSkin(geometry))
        SkinSortWeights(s, static_cast<uint32_t>(geometry->vertexCount));
    return geometry;
}

// The node compares its callbacks with these two defaults before offering a body to the batch, so
// replacing either one makes its bodies draw alone.
bool SkinNodeInit(PipelineNode* node) {
    *static_cast<SkinD3D8NodeCallbacks*>(node->privateData) = {D3D8DefaultRenderCallback,
                                                               D3D8AtomicLightingCallback};
    return true;
}

// Gives the choice SkinD3D8CreateVertexBuffer makes for a body with a hierarchy. One without a
// hierarchy gets managed space in either mode.
int32_t SkinD3D8UseManagedVertexBuffer(Atomic*, D3D8InstanceHeader*) {
    return s_hardwareTnL ? 0 : 1;
}

// Records stride and format even when no managed space is wanted, since the dynamic path needs
// them too; that case counts as success. Space already held is not returned here, so callers that
// may hold some call ReturnManagedSpace first.
int32_t SkinD3D8CreateVertexBuffer(Atomic* atomic, D3D8InstanceHeader* header, bool hasHierarchy) {
    Geometry* g = atomic->geometry;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    SkinInstanceTrailer* t = TrailerOf(header);
    uint32_t stride = 0, fvf = 0;
    D3D8AtomicVertexLayout(g, &stride, &fvf);
    t->stride = stride;
    t->vertexFormat = fvf;
    const bool managed = !hasHierarchy || !s_hardwareTnL;
    IDirect3DVertexBuffer8* buffer = nullptr;
    uint32_t base = 0;
    const bool ok =
        !managed || D3D8VertexBufferManagerAllocate(fvf, t->vertexCount * stride, &buffer, &base);
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        D3D8InstanceData& d = data[i];
        d.stride = stride;
        d.vertexFormat = fvf;
        d.fromManager = managed && ok ? 1 : 0;
        d.vertexBuffer = managed && ok ? buffer : nullptr;
        // Each mesh's indices start at 0, so its base must include its place in the space: a mesh
        // at 100 in a block starting at 2000 draws from 2100.
        d.baseVertexIndex = managed && ok ? d.minVertexIndex + base : 0;
    }
    return ok ? 1 : 0;
}

// Writes what blending does not: texture coordinates and prelit colours. Positions and normals are
// left to the caller, which also holds the lock on the buffer.
void SkinD3D8FillVertexData(Geometry* g, D3D8InstanceHeader* header, uint8_t* vertices) {
    const SkinInstanceTrailer* t = TrailerOf(header);
    const uint32_t stride = t->stride;
    const bool normals = (g->format & GEOMETRY_HAS_NORMALS) != 0;
    const bool prelit = (g->format & GEOMETRY_HAS_PRELIT) != 0 && g->prelitColors;
    // A vertex is the position (12 bytes), the normal (12), the colour (4), then 8 bytes per
    // texture set, with absent parts taking no room. With normals and colours, the colour lies at
    // 24, the first set at 28 and the second at 36.
    const uint32_t texOffset = 12 + (normals ? 12 : 0) + (prelit ? 4 : 0);
    const int32_t sets = std::clamp(g->texCoordSetCount, 0, GEOMETRY_MAX_TEXCOORD_SETS);
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    for (int32_t s = 0; s < sets; ++s) {
        const TexCoords* uv = g->texCoords[s];
        if (!uv) continue;
        if (!t->laidOut) {
            for (uint32_t v = 0; v < t->vertexCount; ++v)
                std::memcpy(vertices + v * stride + texOffset + 8 * s, &uv[v], 8);
            continue;
        }
        for (uint32_t i = 0; i < header->meshCount; ++i)
            for (uint32_t k = 0; data[i].remap && k < data[i].vertexCount; ++k)
                std::memcpy(vertices + (data[i].minVertexIndex + k) * stride + texOffset + 8 * s,
                            &uv[data[i].remap[k]], 8);
    }
    if (!prelit) return;
    const uint32_t colourOffset = 12 + (normals ? 12 : 0);
    const bool modulate = (g->format & GEOMETRY_MODULATE_MATERIAL_COLOR) != 0;
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        D3D8InstanceData& d = data[i];
        const Material* mat = d.material;
        const bool scale = modulate && mat &&
                           !(mat->color.red == 255 && mat->color.green == 255 &&
                             mat->color.blue == 255 && mat->color.alpha == 255);
        uint8_t alpha = 0;
        const uint32_t end = std::min(d.minVertexIndex + d.vertexCount, t->vertexCount);
        for (uint32_t v = d.minVertexIndex; v < end; ++v) {
            RGBA c = g->prelitColors[SourceOf(d, v - d.minVertexIndex)];
            // Tested before the material scales the colour, so vertexAlpha reflects the prelit
            // alpha alone.
            if (c.alpha != 255) alpha = 1;
            if (scale) {
                const RGBA& m = mat->color;
                // Adding 1 to the material's channel makes 255 leave the colour unchanged: 200 *
                // 256 >> 8 is 200. With 127 it becomes 200 * 128 >> 8 = 100, and with 0 it becomes
                // 0.
                c.red = static_cast<uint8_t>((c.red * (m.red + 1u)) >> 8);
                c.green = static_cast<uint8_t>((c.green * (m.green + 1u)) >> 8);
                c.blue = static_cast<uint8_t>((c.blue * (m.blue + 1u)) >> 8);
                c.alpha = static_cast<uint8_t>((c.alpha * (m.alpha + 1u)) >> 8);
            }
            // Direct3D's packed colour has alpha in the top byte, then red, green and blue: opaque
            // 16, 32, 48 becomes 0xFF102030.
            const uint32_t word =
                uint32_t{c.alpha} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
            std::memcpy(vertices + v * stride + colourOffset, &word, 4);
        }
        d.vertexAlpha = alpha;
    }
}

namespace {

// Returns the shared scratch, so the result is good only until a palette is built for something
// else. Within one render frame the same body is not rebuilt, even if its hierarchy has moved
// since the first request.
const Matrix* Palette(Atomic* atomic, HAnimHierarchy* hierarchy, bool world) {
    Geometry* g = atomic->geometry;
    const PaletteKey key{hierarchy, SkinGeometryGetSkin(g), AtomicGetFrame(atomic),
                         g_engine->renderFrame, world};
    if (key.hierarchy != s_paletteKey.hierarchy || key.skin != s_paletteKey.skin ||
        key.frame != s_paletteKey.frame || key.renderFrame != s_paletteKey.renderFrame ||
        key.world != s_paletteKey.world) {
        const Matrix* palette = world ? SkinBuildWorldPalette(atomic, g, hierarchy)
                                      : SkinBuildPalette(atomic, g, hierarchy);
        // A failed build clears the key, so the next request tries again instead of returning a
        // half-built scratch.
        s_paletteKey = palette ? key : PaletteKey{};
        ++s_paletteBuilds;
        return palette;
    }
    return SkinGetPaletteScratch();
}

} // namespace

// Vertices blended with this palette still go through the atomic's world matrix when drawn.
const Matrix* SkinD3D8Palette(Atomic* atomic, HAnimHierarchy* hierarchy) {
    return Palette(atomic, hierarchy, false);
}

// Vertices blended with this palette are already in world space, which lets bodies with different
// frames share a draw.
const Matrix* SkinD3D8WorldPalette(Atomic* atomic, HAnimHierarchy* hierarchy) {
    return Palette(atomic, hierarchy, true);
}

void SkinD3D8BlendVertices(const Skin* skin, const Matrix* palette, uint32_t count, uint8_t* out,
                           const Vector3* positions, const Vector3* normals, uint32_t stride) {
    Blend(skin, palette, count, out, positions, normals, stride);
}

// Hands out the slot itself so that the batch can store a layout made on first use. The entry then
// owns it, and SkinD3D8InstanceDestroy frees it.
SkinBatchLayout** SkinD3D8BatchLayoutOf(D3D8InstanceHeader* header) {
    return &TrailerOf(header)->batchLayout;
}

// Brings the vertices up to date for one draw. Needs an existing entry, and returns false when the
// buffer holds nothing that may be drawn.
bool SkinD3D8AtomicUpdate(Atomic* atomic) {
    Geometry* g = atomic->geometry;
    auto* h = reinterpret_cast<D3D8InstanceHeader*>(*RecordField(atomic, g, nullptr));
    if (!h || h->meshCount == 0) return false;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(h);
    const SkinInstanceTrailer* t = TrailerOf(h);
    Skin* skin = SkinGeometryGetSkin(g);
    HAnimHierarchy* hierarchy = SkinAtomicGetHierarchy(atomic);
    atomic->interpolatorFlags &= ~ATOMIC_INTERPOLATOR_INSTANCE_DIRTY;
    if (!skin || !hierarchy || !skin->vertexWeights) {
        // The rest pose, from managed space written once.
        if (data[0].fromManager && data[0].vertexBuffer) return true;
        ReturnManagedSpace(h);
        return SkinD3D8CreateVertexBuffer(atomic, h, false) && FillBindPose(g, h);
    }
    const MorphTarget& target = g->morphTargets[0];
    const Vector3* normals = (g->format & GEOMETRY_HAS_NORMALS) ? target.normals : nullptr;
    // Colours and texture coordinates must be written whenever the space is new, which a dynamic
    // buffer is for each draw.
    bool fill = (g->format & GEOMETRY_HAS_PRELIT) || g->texCoordSetCount > 0;
    uint8_t* out = nullptr;
    IDirect3DVertexBuffer8* dynamic = nullptr;
    if (!s_hardwareTnL) {
        if (!data[0].fromManager || !data[0].vertexBuffer) {
            ReturnManagedSpace(h);
            if (!SkinD3D8CreateVertexBuffer(atomic, h, true)) return false;
        } else {
            // This managed space was filled when it was first written, so only positions and
            // normals change.
            fill = false;
        }
        out = LockManaged(h);
    } else {
        // The body may have been in managed space before, for example when it had no hierarchy;
        // the block is returned before the records point to the dynamic buffer.
        if (data[0].fromManager) ReturnManagedSpace(h);
        void* memory = nullptr;
        uint32_t base = 0;
        if (!D3D8DynamicVertexBufferLock(t->stride, t->vertexCount, &dynamic, &memory, &base))
            return false;
        out = static_cast<uint8_t*>(memory);
        for (uint32_t i = 0; i < h->meshCount; ++i) {
            data[i].fromManager = 0;
            data[i].vertexBuffer = dynamic;
            data[i].baseVertexIndex = data[i].minVertexIndex + base;
        }
    }
    if (!out) return false;
    const Matrix* palette = SkinD3D8Palette(atomic, hierarchy);
    if (palette && !t->laidOut) {
        Blend(skin, palette, t->vertexCount, out, target.positions, normals, t->stride);
    } else if (palette) {
        // Blended in the geometry's order, then copied to each mesh's place.
        const uint32_t bytes = normals ? 24 : 12;
        // Kept between calls to avoid allocating for each body. Its contents do not outlive the
        // Scatter below, and sharing it means updates must not run at the same time.
        static std::vector<uint8_t> blended;
        blended.resize(size_t{t->sourceCount} * t->stride);
        Blend(skin, palette, t->sourceCount, blended.data(), target.positions, normals, t->stride);
        Scatter(h, blended.data(), out, bytes);
    }
    if (fill) SkinD3D8FillVertexData(g, h, out);
    // The buffer is unlocked even when no palette could be built; the false result then keeps the
    // node from drawing it.
    if (dynamic) {
        D3D8VertexBufferUnlock(dynamic);
    } else {
        data[0].vertexBuffer->Unlock();
    }
    return palette != nullptr;
}

// Returns true also for bodies it skips, so an empty or unblendable one does not count as a
// failure. False means that the entry could not be created.
bool SkinD3D8AtomicAllInOneNode(PipelineNode* node, const PipelineExecParams* params) {
    auto* atomic = static_cast<Atomic*>(params->data);
    const auto* cb = static_cast<const SkinD3D8NodeCallbacks*>(node->privateData);
    Geometry* g = atomic->geometry;
    // Pre-instanced geometries keep no positions to blend.
    if (!g || g->vertexCount == 0 || !g->mesh || g->mesh->meshCount == 0 ||
        (g->format & GEOMETRY_NATIVE_DATA) || !g->morphTargets || !g->morphTargets[0].positions)
        return true;
    ResourceEntry** field = RecordField(atomic, g, nullptr);
    auto* h = reinterpret_cast<D3D8InstanceHeader*>(*field);
    // A changed serial number means the meshes were rebuilt, so the indices, remaps and counts in
    // the entry no longer match. It is freed and built anew.
    if (h && h->serialNumber != g->mesh->serialNumber) {
        ResourcesFreeEntry(&h->entry);
        h = nullptr;
    }
    if (h) {
        if (h->entry.link.next) ResourcesUseEntry(&h->entry);
    } else {
        h = Instance(atomic, g);
        if (!h) return false;
    }
    // Drawn with the other bodies of the frame when the batch takes it.
    if (SkinD3D8BatchCollecting() && cb->render == D3D8DefaultRenderCallback &&
        cb->lighting == D3D8AtomicLightingCallback && SkinD3D8BatchTake(atomic, h))
        return true;
    // Runs after the batch has refused the body and before any state is set for it, so what the
    // callback draws cannot disturb this body's states.
    SkinD3D8BatchBeforeAlone();
    // Nothing blended this time: the buffer holds no current vertices.
    if (!SkinD3D8AtomicUpdate(atomic)) return true;
    // Lighting comes first because NeedsNormalize reads the lighting render state, which the
    // callback may change.
    if (cb->lighting) cb->lighting(atomic);
    Frame* frame = AtomicGetFrame(atomic);
    const Matrix* m = frame ? FrameGetWorldMatrix(frame) : nullptr;
    D3D8SetWorldMatrix(m);
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, NeedsNormalize(m) ? 1 : 0);
    if (cb->render) cb->render(h, atomic, kTypeAtomic, g->format);
    return true;
}

// The destroy callback given to ResourcesAllocEntry; it frees what the entry points to. Managed
// space goes back first, while the records still hold the buffer and base index that identify it.
void SkinD3D8InstanceDestroy(ResourceEntry* entry) {
    auto* h = reinterpret_cast<D3D8InstanceHeader*>(entry);
    D3D8InstanceData* d = D3D8InstanceHeaderGetData(h);
    ReturnManagedSpace(h);
    SkinBatchLayoutFree(TrailerOf(h)->batchLayout);
    TrailerOf(h)->batchLayout = nullptr;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        if (d[i].indexBuffer) d[i].indexBuffer->Release();
        d[i].indexBuffer = nullptr;
        EngineFree(d[i].remap);
        d[i].remap = nullptr;
    }
}

uint32_t SkinD3D8PaletteBuildCount() { return s_paletteBuilds; }
// Bodies change over at their next update, which returns or allocates managed space as the new
// mode requires.
void SkinD3D8SetHardwareTnL(bool on) { s_hardwareTnL = on; }
bool SkinD3D8GetHardwareTnL() { return s_hardwareTnL; }
// Asking for SSE on a processor without it leaves the scalar routines in use.
void SkinD3D8SetUseSSE(bool on) { s_useSSE = on && SkinBlendHasSSE(); }
