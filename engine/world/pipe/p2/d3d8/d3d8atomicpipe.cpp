// Instancing, reinstancing, lighting and drawing of atomics and world sectors.
#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"
#include "engine/world/world.h"

namespace {

// Turns the meshes of atomics and world sectors into Direct3D 8 vertex and index buffers and draws
// them. A pipeline node body looks up the record on its geometry, atomic or sector, and builds it
// through D3D8InstanceCreate when there is none or the mesh serial number has changed. The node's
// callbacks then fill the vertices, set the lights and draw. Vertex space comes from a shared
// manager or from a buffer of the mesh's own, and that choice decides how much a later rewrite
// must write. The atomic pipeline opens the manager that sectors also use, so it is created first
// and destroyed last.
constexpr uint8_t kTypeAtomic = 1;
// The tag travels to the render callback beside an untyped object pointer. DrawMeshes casts by it:
// kTypeAtomic means an Atomic, and other values mean a WorldSector.
constexpr uint8_t kTypeSector = 0xFF;
// Field mask for a complete write, used where the buffer memory holds no earlier contents worth
// keeping.
constexpr uint32_t kAllFields = 0xFFFF;

// The pipelines made here, kept so that the destroy functions can tell them from a pipeline that a
// caller has installed as the default.
Pipeline* s_atomicPipeline = nullptr;
Pipeline* s_colourPipeline = nullptr;
Pipeline* s_sectorPipeline = nullptr;

// Engine primitive type -> Direct3D primitive type.
uint32_t D3DPrimitiveOf(const MeshHeader* header) {
    // Indexed by the engine type: 1 gives a line list (2), 3 a triangle list (4), and 6 wraps
    // round to a point list (1). Types beyond the table give 0, which is no Direct3D primitive.
    static constexpr uint32_t kMap[7] = {0, 2, 3, 4, 5, 6, 1};
    const uint8_t t = MeshHeaderGetPrimitiveType(header);
    return t < 7 ? kMap[t] : 0;
}

// Packs to the A8R8G8B8 order of a Direct3D colour: opaque pure red becomes 0xFFFF0000.
uint32_t ColourWord(const RGBA& c) {
    return uint32_t{c.alpha} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

bool IsOpaqueWhite(const RGBA& c) {
    return c.red == 255 && c.green == 255 && c.blue == 255 && c.alpha == 255;
}

// Writes the prelit colours of `count` vertices; returns the vertex-alpha flag.
template <typename Source>
uint8_t WriteColours(uint8_t* out, uint32_t stride, uint32_t count, Source source, bool modulate,
                     const Material* material) {
    // Opaque white would leave the colours as they are, so the multiplication is skipped for it.
    const bool scale = modulate && material && !IsOpaqueWhite(material->color);
    uint8_t alphaAnd = 0xFF;
    for (uint32_t k = 0; k < count; ++k) {
        RGBA c = source(k);
        // The alpha is gathered before the material scales it, so the returned flag speaks for the
        // vertex colours alone. DrawMeshes tests the material's own alpha separately. The AND
        // stays 0xFF just when each alpha is 255, and also when there are no vertices.
        alphaAnd &= c.alpha;
        if (scale) {
            const RGBA& m = material->color;
            // Adding one to the material's channel makes 255 an exact identity: (256 * c) >> 8 is
            // c. A channel of 127 halves: (128 * 200) >> 8 is 100.
            c.red = static_cast<uint8_t>(((m.red + 1u) * c.red) >> 8);
            c.green = static_cast<uint8_t>(((m.green + 1u) * c.green) >> 8);
            c.blue = static_cast<uint8_t>(((m.blue + 1u) * c.blue) >> 8);
            c.alpha = static_cast<uint8_t>(((m.alpha + 1u) * c.alpha) >> 8);
        }
        const uint32_t word = ColourWord(c);
        std::memcpy(out + k * stride, &word, 4);
    }
    return alphaAnd != 0xFF ? 1 : 0;
}

void WriteVector(uint8_t* out, const Vector3& v) { std::memcpy(out, &v, 12); }

// Layout of an atomic's vertices: stride and FVF.
void AtomicLayout(const Geometry* g, uint32_t* stride, uint32_t* fvf) {
    // WriteAtomicVertices advances through the same order: position, normal, colour, texture
    // coordinates. Change one and the other must follow. With normals, prelit colours and one set
    // the stride is 12 + 12 + 4 + 8 = 36.
    uint32_t s = 12, f = D3DFVF_XYZ;
    if (g->format & GEOMETRY_HAS_NORMALS) {
        s += 12;
        f |= D3DFVF_NORMAL;
    }
    if (g->format & GEOMETRY_HAS_PRELIT) {
        s += 4;
        f |= D3DFVF_DIFFUSE;
    }
    const uint32_t sets = static_cast<uint32_t>(std::clamp(g->texCoordSetCount, 0, 8));
    s += 8 * sets;
    // The FVF code holds the number of texture coordinate sets from bit 8 upwards.
    f |= sets << 8;
    *stride = s;
    *fvf = f;
}

void SectorLayout(uint32_t format, uint32_t* stride, uint32_t* fvf, uint32_t* sets) {
    uint32_t s = 12, f = D3DFVF_XYZ;
    if (format & GEOMETRY_HAS_NORMALS) {
        s += 12;
        f |= D3DFVF_NORMAL;
    }
    if (format & GEOMETRY_HAS_PRELIT) {
        s += 4;
        f |= D3DFVF_DIFFUSE;
    }
    // The single-set flag wins when both are present; the multiple-set flag means exactly two sets
    // here. D3D8WorldSectorInstanceCallback writes this many, in this order of fields.
    const uint32_t n = (format & GEOMETRY_ONE_TEXCOORD_SET)      ? 1
                       : (format & GEOMETRY_MULTI_TEXCOORD_SETS) ? 2
                                                                 : 0;
    s += 8 * n;
    f |= n << 8;
    *stride = s;
    *fvf = f;
    *sets = n;
}

bool HardwareTnL() { return (D3D8GetCaps()->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }

// Gives a mesh's vertex memory back the way it was obtained. The byte count is worked out again
// from stride and vertexCount, so both must still hold the values of the allocation when this
// runs. The pointer is cleared afterwards, which makes a second call do nothing.
void ReturnVertexSpace(D3D8InstanceData* d) {
    if (!d->vertexBuffer) return;
    if (d->fromManager) {
        const uint32_t bytes = d->stride * d->vertexCount;
        // Bit 0 is clear in an FVF code and set in a Direct3D 8 vertex shader handle. Space under
        // a handle is returned by its stride instead of its format.
        if (d->vertexFormat & 0x1)
            D3D8VertexBufferManagerFreeByStride(d->stride, bytes, d->vertexBuffer,
                                                d->baseVertexIndex);
        else
            D3D8VertexBufferManagerFree(d->vertexFormat, bytes, d->vertexBuffer,
                                        d->baseVertexIndex);
    } else {
        D3D8DestroyVertexBuffer(d->vertexBuffer);
    }
    d->vertexBuffer = nullptr;
    d->baseVertexIndex = 0;
}

// Renumbers the used vertices of an indexed mesh in order of first use. The
// map from new to old number is kept for the vertex copy and reinstancing.
void Compact(D3D8InstanceData* d) {
    if (d->remap) return; // already compacted: the buffer holds the new numbers
    uint8_t* locked = nullptr;
    // On this and the failures below, the mesh keeps its uncompacted numbering, which is still
    // valid to draw; it merely uses more vertices.
    if (d->vertexCount == 0 || d->indexCount == 0 ||
        FAILED(d->indexBuffer->Lock(0, d->indexCount * 2, &locked, D3DLOCK_NOSYSLOCK)) || !locked)
        return;
    auto* table = static_cast<uint16_t*>(EngineMalloc(2u * d->vertexCount));
    auto* map = static_cast<uint16_t*>(EngineMalloc(2u * d->vertexCount));
    if (!table || !map) {
        EngineFree(table);
        EngineFree(map);
        d->indexBuffer->Unlock();
        return;
    }
    // 0xFFFF in the table marks an old number that has not been met yet.
    std::memset(table, 0xFF, 2u * d->vertexCount);
    auto* indices = reinterpret_cast<uint16_t*>(locked);
    uint32_t used = 0;
    // The table leads from old to new and the map from new to old. With five vertices and the
    // indices 4, 0, 4, 2, the map becomes {4, 0, 2} and the indices will read 0, 1, 0, 2.
    for (uint32_t i = 0; i < d->indexCount; ++i) {
        const uint16_t old = indices[i];
        if (old < d->vertexCount && table[old] == 0xFFFF) {
            map[used] = old;
            table[old] = static_cast<uint16_t>(used++);
        }
    }
    // Renumbering pays only when the range has unused vertices. The record then takes ownership of
    // the map, and D3D8InstanceDataDestroy frees it. Otherwise the indices stay untouched and the
    // map is dropped.
    if (used < d->vertexCount) {
        for (uint32_t i = 0; i < d->indexCount; ++i)
            if (indices[i] < d->vertexCount) indices[i] = table[indices[i]];
        // The vertex space must be sized after this point, since the count shrinks to the vertices
        // in use.
        d->vertexCount = used;
        d->remapped = 1;
        d->remap = map;
    } else {
        d->remapped = 0;
        EngineFree(map);
    }
    EngineFree(table);
    d->indexBuffer->Unlock();
}

// Writes an atomic's vertices into `out`: the fields whose lock bit is in
// `fields`; positions and normals always when `positionsAlways`.
void WriteAtomicVertices(Atomic* atomic, D3D8InstanceData* d, uint8_t* out, uint32_t fields,
                         bool positionsAlways) {
    Geometry* g = atomic->geometry;
    const uint32_t stride = d->stride;
    const uint32_t count = d->vertexCount;
    const uint32_t format = g->format;
    const int32_t nv = g->vertexCount;
    // Leads from a vertex of the buffer to one of the geometry. With minVertexIndex 10 and the map
    // {4, 0, 2}, buffer vertex 0 comes from geometry vertex 14. Numbers past the end are held at
    // the last vertex, so the geometry must have at least one.
    auto source = [&](uint32_t k) -> int32_t {
        const int32_t s = static_cast<int32_t>(d->minVertexIndex) + (d->remap ? d->remap[k] : k);
        return s < nv ? s : nv - 1;
    };
    const bool normals = (format & GEOMETRY_HAS_NORMALS) != 0;
    uint32_t offset = 0;

    // Positions and normals, from one target or between two.
    const MorphTarget* start = &g->morphTargets[0];
    const MorphTarget* end = start;
    float factor = 0.0f;
    if (g->morphTargetCount > 1) {
        int32_t s = atomic->startMorphTarget, e = atomic->endMorphTarget;
        // If either target is out of range, both fall back to target 0, which also turns blending
        // off.
        if (s < 0 || e < 0 || s >= g->morphTargetCount || e >= g->morphTargetCount) s = e = 0;
        start = &g->morphTargets[s];
        end = &g->morphTargets[e];
        // The time within the interpolation times the reciprocal of its length: 0.25 with a
        // reciprocal of 2 gives a factor of 0.5.
        factor = atomic->position * atomic->recipTime;
    }
    // A factor of zero is the start target itself, so it is copied without interpolation. While
    // blending, positions and normals are written whatever the lock bits say, because the factor
    // can change without a lock on the geometry.
    const bool blend = start != end && factor != 0.0f;
    const bool writePositions = blend || positionsAlways || (fields & GEOMETRY_LOCK_POSITIONS);
    const bool writeNormals = blend || positionsAlways || (fields & GEOMETRY_LOCK_NORMALS);
    auto lerp = [factor](const Vector3& a, const Vector3& b) {
        return Vector3{a.x + (b.x - a.x) * factor, a.y + (b.y - a.y) * factor,
                       a.z + (b.z - a.z) * factor};
    };
    if (writePositions && start->positions) {
        for (uint32_t k = 0; k < count; ++k) {
            const int32_t s = source(k);
            WriteVector(out + k * stride, blend && end->positions
                                              ? lerp(start->positions[s], end->positions[s])
                                              : start->positions[s]);
        }
    }
    // The offset moves on whether or not the field was written: the layout depends on the format,
    // not on what has changed.
    offset += 12;
    if (normals) {
        if (writeNormals && start->normals) {
            for (uint32_t k = 0; k < count; ++k) {
                const int32_t s = source(k);
                WriteVector(out + k * stride + offset,
                            blend && end->normals ? lerp(start->normals[s], end->normals[s])
                                                  : start->normals[s]);
            }
        }
        offset += 12;
    }
    if (format & GEOMETRY_HAS_PRELIT) {
        // When the colours are not rewritten, vertexAlpha keeps the answer from the earlier write,
        // which still matches the buffer.
        if ((fields & GEOMETRY_LOCK_PRELIT) && g->prelitColors) {
            d->vertexAlpha = WriteColours(
                out + offset, stride, count, [&](uint32_t k) { return g->prelitColors[source(k)]; },
                (format & GEOMETRY_MODULATE_MATERIAL_COLOR) != 0, d->material);
        }
        offset += 4;
    } else {
        d->vertexAlpha = 0;
    }
    for (int32_t set = 0; set < g->texCoordSetCount && set < GEOMETRY_MAX_TEXCOORD_SETS; ++set) {
        const TexCoords* uv = g->texCoords[set];
        if ((fields & GeometryLockTexCoords(set)) && uv) {
            for (uint32_t k = 0; k < count; ++k)
                std::memcpy(out + k * stride + offset, &uv[source(k)], 8);
        }
        offset += 8;
    }
}

// Locks just this mesh's part of the buffer, as a manager's buffer may hold other meshes too.
// Returns false for a mesh without vertices as well as for a failed lock, so callers deal with the
// empty case first. After true the caller must unlock.
bool LockVertices(D3D8InstanceData* d, uint32_t flags, uint8_t** out) {
    *out = nullptr;
    if (!d->vertexBuffer || d->vertexCount == 0) return false;
    return SUCCEEDED(d->vertexBuffer->Lock(d->baseVertexIndex * d->stride,
                                           d->stride * d->vertexCount, out, flags)) &&
           *out;
}

// Rewrites one mesh of a morphing atomic.
bool RewriteMorphMesh(Atomic* atomic, D3D8InstanceData* d, uint16_t lockFlags) {
    if (!d->vertexBuffer || d->vertexCount == 0) return true;
    // A buffer of the mesh's own is discarded on locking, so its old contents are gone and each
    // field must be written again. Manager space cannot be discarded without losing its
    // neighbours; there the old contents stay and the changed fields are enough, besides positions
    // and normals.
    const bool full = !d->fromManager;
    uint8_t* out = nullptr;
    if (!LockVertices(d, full ? (D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK) : D3DLOCK_NOSYSLOCK, &out)) {
        // DrawMeshes leaves out meshes that are not filled, so a half-updated buffer is not drawn.
        d->filled = 0;
        return false;
    }
    WriteAtomicVertices(atomic, d, out, full ? kAllFields : lockFlags, true);
    d->vertexBuffer->Unlock();
    return true;
}

// Shared body of both nodes up to the record.
D3D8InstanceHeader* CurrentRecord(ResourceEntry** field, const MeshHeader* mesh) {
    auto* r = reinterpret_cast<D3D8InstanceHeader*>(*field);
    // The serial number ties a record to the mesh header it was built from. After a mismatch the
    // indices and vertex ranges no longer apply, so the record is freed and the null result makes
    // the caller build a new one.
    if (r && r->serialNumber != mesh->serialNumber) {
        ResourcesFreeEntry(&r->entry);
        r = nullptr;
    }
    return r;
}

void UseRecord(D3D8InstanceHeader* r) {
    // An instance-only record is allocated with null links in D3D8InstanceCreate and sits in no
    // resource list, so there is no position in a list to refresh.
    if (r->entry.link.next) ResourcesUseEntry(&r->entry);
}

bool NeedsNormalize(const Matrix* m) {
    uint32_t lighting = 0;
    D3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    // Normals matter only to lighting, and a matrix flagged normal or identity keeps their length.
    if (lighting != 1 || !m || (m->flags & (MATRIX_FLAG_NORMAL | MATRIX_FLAG_IDENTITY)))
        return false;
    for (const Vector3* v : {&m->right, &m->up, &m->at}) {
        // Squared lengths are compared, which saves the roots: 0.9 to 1.1 allows a scale of about
        // 0.95 to 1.05. A uniform scale of 2 gives 4 and asks Direct3D to normalize.
        const float l = v->x * v->x + v->y * v->y + v->z * v->z;
        if (l > 1.1f || l < 0.9f) return true;
    }
    return false;
}

const D3D8AllInOneCallbacks* CallbacksOf(PipelineNode* node) {
    return static_cast<const D3D8AllInOneCallbacks*>(node->privateData);
}

bool AtomicNodeBody(PipelineNode* node, const PipelineExecParams* params) {
    auto* atomic = static_cast<Atomic*>(params->data);
    const D3D8AllInOneCallbacks* cb = CallbacksOf(node);
    Geometry* g = atomic->geometry;
    // Nothing to draw counts as success. The checks also protect later steps: the vertex clamp
    // needs a vertex, and DrawMeshes reads the first mesh's format.
    if (!g || g->vertexCount == 0 || !g->mesh || g->mesh->meshCount == 0) return true;
    MeshHeader* mesh = g->mesh;
    const uint32_t format = g->format;
    D3D8InstanceHeader* r;
    if (!(format & GEOMETRY_NATIVE_DATA)) {
        // With one morph target the vertices are the same for each atomic of the geometry, so the
        // record hangs on the geometry and is shared. With several, the blend depends on the
        // atomic's own interpolation, so the atomic holds the record.
        const bool shared = g->morphTargetCount <= 1;
        void* owner = shared ? static_cast<void*>(g) : static_cast<void*>(atomic);
        ResourceEntry** field = shared ? &g->instanceData : &atomic->instanceData;
        r = CurrentRecord(field, mesh);
        if (r) {
            // A morphing atomic goes through here on each draw even without a lock; the default
            // callback returns early when neither the interpolation nor a field has changed.
            if (g->lockFlags || g->morphTargetCount > 1) {
                if (cb->reinstance && !cb->reinstance(atomic, r, mesh, cb->instance)) {
                    // A record whose rewrite stopped midway may mix old and new meshes. It is
                    // freed and the lock flags stay set.
                    ResourcesFreeEntry(&r->entry);
                    return false;
                }
                atomic->interpolatorFlags &= ~ATOMIC_INTERPOLATOR_INSTANCE_DIRTY;
                g->lockFlags = 0;
            }
            UseRecord(r);
        } else {
            r = D3D8InstanceCreate(atomic, owner, field, mesh, cb->instance,
                                   (format & GEOMETRY_INSTANCE_ONLY) != 0);
            if (!r) return false;
            // A new record holds the geometry's present state, so it takes the current serial.
            // Later D3D8AtomicReinstanceCallback asks for the fields changed since then.
            r->lockSerial = g->lockSerial;
            g->lockFlags = 0;
        }
    } else {
        // Native geometry brings its record along, as its mesh has no indices to build one from.
        // Without a record there is nothing to fall back on.
        r = reinterpret_cast<D3D8InstanceHeader*>(g->instanceData);
        // A record read before a different mesh header arrived is not drawn.
        if (!r || r->meshCount != mesh->meshCount) return false;
    }
    // Instance-only geometry stops once its buffers exist; no lights, matrix or drawing follow.
    if (format & GEOMETRY_INSTANCE_ONLY) return true;
    if (cb->lighting) cb->lighting(atomic);
    Frame* frame = AtomicGetFrame(atomic);
    const Matrix* m = frame ? FrameGetWorldMatrix(frame) : nullptr;
    D3D8SetWorldMatrix(m);
    // Set on each draw, on or off, so that a scaled atomic does not leave normalizing on for the
    // next one.
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, NeedsNormalize(m) ? 1 : 0);
    if (cb->render) cb->render(r, atomic, kTypeAtomic, format);
    return true;
}

// The world being rendered takes precedence; the sector's own world is looked up when there is
// none.
World* SectorWorld(const WorldSector* sector) {
    return g_engine->currentWorld ? g_engine->currentWorld : WorldSectorGetWorld(sector);
}

bool SectorNodeBody(PipelineNode* node, const PipelineExecParams* params) {
    auto* sector = static_cast<WorldSector*>(params->data);
    const D3D8AllInOneCallbacks* cb = CallbacksOf(node);
    World* world = SectorWorld(sector);
    // The format of a sector lives in its world. Without a world it is 0, which means positions
    // alone and no native data.
    const uint32_t format = world ? world->format : 0;
    MeshHeader* mesh = sector->mesh;
    if (sector->vertexCount == 0 || !mesh || mesh->meshCount < 1) return true;
    D3D8InstanceHeader* r;
    if (!(format & GEOMETRY_NATIVE_DATA)) {
        // Sectors have no lock flags to consult here: an existing record is reused as it is until
        // the mesh serial number changes.
        r = CurrentRecord(&sector->instanceData, mesh);
        if (r) {
            UseRecord(r);
        } else {
            r = D3D8InstanceCreate(sector, sector, &sector->instanceData, mesh, cb->instance,
                                   (format & GEOMETRY_INSTANCE_ONLY) != 0);
            if (!r) return false;
        }
    } else {
        r = reinterpret_cast<D3D8InstanceHeader*>(sector->instanceData);
        if (!r || r->meshCount != mesh->meshCount) return false;
    }
    if (format & GEOMETRY_INSTANCE_ONLY) return true;
    if (cb->lighting) cb->lighting(sector);
    // A sector has no frame, so no matrix is passed, and normalizing is switched off in case an
    // atomic drawn before turned it on.
    D3D8SetWorldMatrix(nullptr);
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    if (cb->render) cb->render(r, sector, kTypeSector, format);
    return true;
}

bool AtomicNodeInit(PipelineNode* node) {
    *static_cast<D3D8AllInOneCallbacks*>(node->privateData) = {
        D3D8AtomicInstanceCallback, D3D8AtomicReinstanceCallback, D3D8AtomicLightingCallback,
        D3D8DefaultRenderCallback};
    return true;
}

// The reinstance slot is null because SectorNodeBody has no path that would call it.
bool SectorNodeInit(PipelineNode* node) {
    *static_cast<D3D8AllInOneCallbacks*>(node->privateData) = {
        D3D8WorldSectorInstanceCallback, nullptr, D3D8WorldSectorLightingCallback,
        D3D8DefaultRenderCallback};
    return true;
}

// The fields are positional: the name, the body, the init function and the size of the private
// data are filled in, the rest is null or zero. The size must cover D3D8AllInOneCallbacks, since
// AtomicNodeInit writes the whole struct there. D3D8ColourMaterialAtomicPipeline finds its node by
// this name.
PipelineNodeDefinition s_atomicNode = {"nodeD3D8AtomicAllInOne.csl",
                                       AtomicNodeBody,
                                       nullptr,
                                       nullptr,
                                       AtomicNodeInit,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       0,
                                       nullptr,
                                       nullptr,
                                       0,
                                       nullptr,
                                       static_cast<int32_t>(sizeof(D3D8AllInOneCallbacks)),
                                       0,
                                       0};

PipelineNodeDefinition s_sectorNode = {"nodeD3D8WorldSectorAllInOne.csl",
                                       SectorNodeBody,
                                       nullptr,
                                       nullptr,
                                       SectorNodeInit,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       0,
                                       nullptr,
                                       nullptr,
                                       0,
                                       nullptr,
                                       static_cast<int32_t>(sizeof(D3D8AllInOneCallbacks)),
                                       0,
                                       0};

Pipeline* MakePipeline(PipelineNodeDefinition* definition) {
    Pipeline* p = PipelineCreate();
    if (!p) return nullptr;
    p->ownerPluginId = PIPELINE_OWNER_WORLD;
    // A fragment is added between lock and unlock. The chain stops at the first step that fails,
    // and the unfinished pipeline is then destroyed.
    if (!PipelineLock(p) || !PipelineAddFragment(p, nullptr, definition, nullptr) ||
        !PipelineUnlock(p)) {
        PipelineDestroy(p);
        return nullptr;
    }
    return p;
}

// Moves whole triangles and leaves the three indices of each in their order, so the winding, and
// with it the facing, is kept. Suits triangle lists alone: in a strip the neighbours depend on
// each other.
void SortTriangles(uint16_t* indices, uint32_t count) {
    struct Tri {
        uint16_t v[3];
    };
    auto* tris = reinterpret_cast<Tri*>(indices);
    std::sort(tris, tris + count / 3,
              [](const Tri& a, const Tri& b) { return D3D8TriangleCompare(a.v, b.v) < 0; });
}

} // namespace

// ---- records -----------------------------------------------------------------

void D3D8GetIndexRange(const uint16_t* indices, uint32_t count, uint32_t* vertexCount,
                       uint32_t* minIndex) {
    // An empty mesh gives 0 and 0; without this the initial limits would produce a meaningless
    // range.
    if (!indices || count == 0) {
        *vertexCount = 0;
        *minIndex = 0;
        return;
    }
    // The result is the span between the lowest and highest index, not the number of vertices
    // used: 7, 4, 9 gives a minimum of 4 and a count of 6. Compact can later close the gaps.
    uint16_t lo = 0xFFFF, hi = 0;
    for (uint32_t i = 0; i < count; ++i) {
        lo = std::min(lo, indices[i]);
        hi = std::max(hi, indices[i]);
    }
    *vertexCount = uint32_t{hi} - lo + 1;
    *minIndex = lo;
}

int32_t D3D8TriangleCompare(const uint16_t* a, const uint16_t* b) {
    // Sorted copies are compared from the lowest vertex up, so the rotation and winding of a
    // triangle do not matter. For (5, 1, 3) and (1, 3, 6) the first two pairs match and 5 - 6
    // gives -1. Two triangles with the same vertices give 0.
    uint16_t x[3] = {a[0], a[1], a[2]}, y[3] = {b[0], b[1], b[2]};
    std::sort(x, x + 3);
    std::sort(y, y + 3);
    for (int i = 0; i < 3; ++i)
        if (x[i] != y[i]) return int32_t{x[i]} - int32_t{y[i]};
    return 0;
}

// Destroy callback of the record's resource entry: it releases what the meshes hold, not the entry
// itself. It also has to work on a partly built record, which is why D3D8InstanceCreate zeroes the
// memory and null buffers are skipped here.
void D3D8InstanceDataDestroy(ResourceEntry* entry) {
    auto* header = reinterpret_cast<D3D8InstanceHeader*>(entry);
    D3D8InstanceData* d = D3D8InstanceHeaderGetData(header);
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        if (d[i].indexBuffer) d[i].indexBuffer->Release();
        d[i].indexBuffer = nullptr;
        ReturnVertexSpace(&d[i]);
        EngineFree(d[i].remap);
        d[i].remap = nullptr;
    }
}

void D3D8AtomicVertexLayout(const Geometry* geometry, uint32_t* stride, uint32_t* fvf) {
    AtomicLayout(geometry, stride, fvf);
}

void D3D8InstanceMeshIndices(const MeshHeader* mesh, D3D8InstanceData* data, bool sortTriangles) {
    const Mesh* meshes = MeshHeaderGetMeshes(mesh);
    const uint32_t primitive = D3DPrimitiveOf(mesh);
    const bool unindexed = (mesh->flags & MESH_HEADER_UNINDEXED) != 0;
    uint32_t running = 0;
    for (uint32_t i = 0; i < mesh->meshCount; ++i) {
        const Mesh& m = meshes[i];
        D3D8InstanceData& d = data[i];
        d.indexCount = m.indexCount;
        d.material = m.material;
        d.primitiveType = primitive;
        // Unindexed meshes take their vertices one after another from the owner: meshes of 6 and 9
        // vertices start at 0 and 6. They are marked filled without an index buffer, and
        // DrawMeshes takes its missing buffer as the sign to draw unindexed.
        if (unindexed) {
            d.vertexCount = m.indexCount;
            d.minVertexIndex = running;
            running += m.indexCount;
            d.filled = 1;
            continue;
        }
        D3D8GetIndexRange(m.indices, m.indexCount, &d.vertexCount, &d.minVertexIndex);
        // A failure here does not fail the record: the mesh stays unfilled and is left out of the
        // drawing.
        if (m.indexCount == 0 || !D3D8CreateIndexBuffer(m.indexCount, &d.indexBuffer)) continue;
        uint8_t* locked = nullptr;
        if (FAILED(d.indexBuffer->Lock(0, m.indexCount * 2, &locked, 0)) || !locked) continue;
        auto* out = reinterpret_cast<uint16_t*>(locked);
        // Indices count from the mesh's lowest vertex, since the vertex buffer holds just the
        // mesh's own range: 7, 4, 9 becomes 3, 0, 5. Drawing adds the base vertex index back.
        for (uint32_t k = 0; k < m.indexCount; ++k)
            out[k] = static_cast<uint16_t>(m.indices[k] - d.minVertexIndex);
        // Only triangle lists (4) are sorted, and only when the first triangle does not touch the
        // mesh's lowest vertex. A list beginning 3, 0, 5 keeps its order; one beginning 3, 1, 5 is
        // sorted.
        if (sortTriangles && primitive == 4 && m.indexCount >= 3 && out[0] != 0 && out[1] != 0 &&
            out[2] != 0)
            SortTriangles(out, m.indexCount);
        d.indexBuffer->Unlock();
        d.filled = 1;
    }
}

D3D8InstanceHeader* D3D8InstanceCreate(void* object, void* owner, ResourceEntry** ownerField,
                                       MeshHeader* mesh, D3D8InstanceCallback instance,
                                       bool instanceOnly) {
    const uint32_t size = D3D8InstanceEntrySize(mesh->meshCount);
    ResourceEntry* entry;
    if (!instanceOnly) {
        entry = ResourcesAllocEntry(owner, ownerField, size, D3D8InstanceDataDestroy);
    } else {
        // An instance-only record is allocated outside the resource lists. The entry and the
        // owner's pointer are therefore filled in by hand, with null links that UseRecord
        // recognises.
        entry = static_cast<ResourceEntry*>(EngineMalloc(sizeof(ResourceEntry) + size));
        if (entry) {
            *entry = {{nullptr, nullptr}, size, owner, ownerField, D3D8InstanceDataDestroy};
            *ownerField = entry;
        }
    }
    if (!entry) return nullptr;
    // Clears what follows the entry, which forms the start of the header. The destroy callback
    // relies on the null buffers and maps if a later step fails.
    std::memset(static_cast<void*>(entry + 1), 0, size);
    auto* header = reinterpret_cast<D3D8InstanceHeader*>(entry);
    header->serialNumber = mesh->serialNumber;
    header->meshCount = mesh->meshCount;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    // Index data comes first: the instance callback needs the vertex range and count found here,
    // and may renumber the indices.
    D3D8InstanceMeshIndices(mesh, data, true);
    for (uint32_t i = 0; i < mesh->meshCount; ++i) {
        // One failed mesh gives up the whole record, including the meshes already done.
        if (!instance(object, &data[i], false)) {
            ResourcesFreeEntry(entry);
            return nullptr;
        }
    }
    return header;
}

bool D3D8ReinstanceAllMeshes(void* object, MeshHeader* mesh, D3D8InstanceData* first,
                             D3D8InstanceCallback instance) {
    // Stops at the first failure, leaving earlier meshes rewritten; AtomicNodeBody then frees the
    // record.
    for (uint32_t i = 0; i < mesh->meshCount; ++i)
        if (!instance(object, &first[i], true)) return false;
    return true;
}

// ---- instance callbacks ---------------------------------------------------------

bool D3D8AtomicInstanceCallback(void* object, D3D8InstanceData* d, bool reinstance) {
    auto* atomic = static_cast<Atomic*>(object);
    Geometry* g = atomic->geometry;
    // A mesh with no more indices than its vertex span is likely to have gaps worth closing: 6
    // indices over a span of 100 need at most 6 vertices. This has to happen before the byte count
    // below. Morphing atomics keep their full range.
    if (g->morphTargetCount <= 1 && d->indexBuffer && d->filled &&
        ((!reinstance && d->indexCount <= d->vertexCount) || d->remapped))
        Compact(d);
    if (!reinstance) {
        uint32_t stride = 0, fvf = 0;
        AtomicLayout(g, &stride, &fvf);
        // Must come before the new stride and format are stored, since it uses the old ones to
        // return the space.
        ReturnVertexSpace(d);
        d->stride = stride;
        d->vertexFormat = fvf;
        const uint32_t bytes = stride * d->vertexCount;
        // An own buffer is worthwhile just for morphing atomics on hardware transform, which are
        // rewritten often and can then discard the old contents. A pipeline with the managed-space
        // owner id opts out of this.
        const bool managed =
            g->morphTargetCount < 2 || !HardwareTnL() ||
            (atomic->pipeline && atomic->pipeline->ownerPluginId == D3D8_MANAGED_SPACE_OWNER);
        if (d->vertexCount > 0) {
            if (managed) {
                if (!D3D8VertexBufferManagerAllocate(fvf, bytes, &d->vertexBuffer,
                                                     &d->baseVertexIndex))
                    return false;
                d->fromManager = 1;
            } else {
                if (!D3D8CreateVertexBuffer(fvf, bytes, &d->vertexBuffer)) return false;
                d->baseVertexIndex = 0;
                d->fromManager = 0;
            }
        }
    }
    if (d->vertexCount == 0 || !d->vertexBuffer) return true;
    // New and discarded memory has no old contents, so it takes all fields. A rewrite in manager
    // space keeps what is there and writes the locked fields.
    const bool full = !reinstance || !d->fromManager;
    uint8_t* out = nullptr;
    const uint32_t flags =
        reinstance && !d->fromManager ? (D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK) : D3DLOCK_NOSYSLOCK;
    if (!LockVertices(d, flags, &out)) {
        d->filled = 0;
        return false;
    }
    WriteAtomicVertices(atomic, d, out, full ? kAllFields : g->lockFlags, false);
    d->vertexBuffer->Unlock();
    return true;
}

bool D3D8AtomicReinstanceCallback(void* object, D3D8InstanceHeader* header, MeshHeader* mesh,
                                  D3D8InstanceCallback instance) {
    auto* atomic = static_cast<Atomic*>(object);
    Geometry* g = atomic->geometry;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    // A shared record follows the geometry's lock flags directly and needs no serial number.
    if (g->morphTargetCount <= 1) return D3D8ReinstanceAllMeshes(atomic, mesh, data, instance);
    // Each atomic owns its record: the fields changed since this record was
    // written, not only what is still pending after another atomic's draw.
    const uint16_t fields = g->lockFlags | GeometryLockFlagsSince(g, header->lockSerial);
    // Neither the interpolation nor the geometry has changed since the last write, so the buffers
    // still hold the right blend.
    if (!(atomic->interpolatorFlags & ATOMIC_INTERPOLATOR_INSTANCE_DIRTY) && !fields) return true;
    for (uint32_t i = 0; i < header->meshCount; ++i)
        if (!RewriteMorphMesh(atomic, &data[i], fields)) return false;
    // Updated after the last mesh has succeeded, so a record that failed midway does not pass for
    // current.
    header->lockSerial = g->lockSerial;
    return true;
}

// The reinstance argument is ignored: a call returns the old vertex space and writes the sector's
// range afresh.
bool D3D8WorldSectorInstanceCallback(void* object, D3D8InstanceData* d, bool) {
    auto* sector = static_cast<WorldSector*>(object);
    const World* world = SectorWorld(sector);
    const uint32_t format = world ? world->format : 0;
    uint32_t stride = 0, fvf = 0, sets = 0;
    SectorLayout(format, &stride, &fvf, &sets);
    ReturnVertexSpace(d);
    d->stride = stride;
    d->vertexFormat = 0;
    // An empty mesh still gets its format, because DrawMeshes sets the vertex shader from the
    // first mesh even when that mesh is skipped.
    if (d->vertexCount == 0) {
        d->vertexFormat = fvf;
        return true;
    }
    if (!D3D8VertexBufferManagerAllocate(fvf, stride * d->vertexCount, &d->vertexBuffer,
                                         &d->baseVertexIndex))
        return false;
    d->fromManager = 1;
    d->vertexFormat = fvf;
    uint8_t* out = nullptr;
    if (!LockVertices(d, 0, &out)) {
        d->filled = 0;
        return false;
    }
    const uint32_t count = d->vertexCount;
    const int32_t nv = sector->vertexCount;
    // Sector meshes are not compacted, so buffer vertex k is simply the k-th of the mesh's range,
    // held at the sector's last vertex.
    auto source = [&](uint32_t k) {
        const int32_t s = static_cast<int32_t>(d->minVertexIndex + k);
        return s < nv ? s : nv - 1;
    };
    uint32_t offset = 0;
    for (uint32_t k = 0; k < count; ++k) WriteVector(out + k * stride, sector->vertices[source(k)]);
    offset += 12;
    if (format & GEOMETRY_HAS_NORMALS) {
        for (uint32_t k = 0; k < count; ++k) {
            // The format promises normals to the vertex layout, so a sector without them gets zero
            // vectors in their place.
            Vector3 n{0, 0, 0};
            if (sector->normals) {
                const PackedNormal& p = sector->normals[source(k)];
                // Unpacks fixed-point components, where 128 stands for 1.0: 64 becomes 0.5.
                n = {p.x / 128.0f, p.y / 128.0f, p.z / 128.0f};
            }
            WriteVector(out + k * stride + offset, n);
        }
        offset += 12;
    }
    d->vertexAlpha = 0;
    if (format & GEOMETRY_HAS_PRELIT) {
        if (sector->prelitColors) {
            d->vertexAlpha = WriteColours(
                out + offset, stride, count,
                [&](uint32_t k) { return sector->prelitColors[source(k)]; },
                (format & GEOMETRY_MODULATE_MATERIAL_COLOR) != 0, d->material);
        }
        offset += 4;
    }
    for (uint32_t set = 0; set < sets; ++set) {
        if (const TexCoords* uv = sector->texCoords[set])
            for (uint32_t k = 0; k < count; ++k)
                std::memcpy(out + k * stride + offset, &uv[source(k)], 8);
        offset += 8;
    }
    d->vertexBuffer->Unlock();
    return true;
}

// ---- drawing ---------------------------------------------------------------------

namespace {

// Rounds to the nearest step instead of cutting off: 0.5 becomes 128. Values outside 0 to 1 are
// clamped first, so the cast cannot overflow.
uint8_t UnitByte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// `colourMaterial`: lit prelit colours are the material's colour under the
// diffuse and the ambient light instead of an emissive colour.
void DrawMeshes(D3D8InstanceHeader* header, void* object, uint8_t type, uint32_t flags,
                bool colourMaterial) {
    uint32_t lighting = 0;
    D3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    const bool prelit = (flags & GEOMETRY_HAS_PRELIT) != 0;
    // The colour-material mode needs both lighting and prelit colours; without either, the mesh is
    // drawn as by the default callback.
    colourMaterial = colourMaterial && lighting == 1 && prelit;
    bool flat = false;
    uint32_t savedDither = 0, savedShade = 0, savedAmbient = 0, savedAmbientSource = 0;
    if (colourMaterial) {
        D3D8GetRenderState(D3DRS_AMBIENT, &savedAmbient);
        D3D8GetRenderState(D3DRS_AMBIENTMATERIALSOURCE, &savedAmbientSource);
        D3D8SetRenderState(D3DRS_COLORVERTEX, 1);
        D3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
        D3D8SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    } else if (lighting == 1) {
        D3D8SetRenderState(D3DRS_COLORVERTEX, prelit ? 1 : 0);
        // 1 selects the vertex's diffuse colour and 0 the material, so lit prelit colours are
        // added to the result as emitted light.
        D3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? 1 : 0);
    } else if (!prelit) {
        // With neither lights nor vertex colours there is no source of colour. The mesh is drawn
        // in opaque black from the texture factor, with dithering off and flat shading (1), and
        // these states are put back at the end.
        flat = true;
        D3D8GetRenderState(D3DRS_DITHERENABLE, &savedDither);
        D3D8GetRenderState(D3DRS_SHADEMODE, &savedShade);
        D3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        D3D8SetRenderState(D3DRS_DITHERENABLE, 0);
        D3D8SetRenderState(D3DRS_SHADEMODE, 1);
    }

    bool inside = false;
    // Clipping can be skipped when the bounding volume lies wholly in view. Without a current
    // camera this cannot be known, so clipping stays on.
    if (Camera* camera = g_engine->currentCamera) {
        if (type == kTypeAtomic)
            inside = D3D8CameraSphereFullyInside(
                camera, AtomicGetWorldBoundingSphere(static_cast<Atomic*>(object)));
        else
            inside =
                D3D8CameraBoxFullyInside(camera, &static_cast<WorldSector*>(object)->boundingBox);
    }
    D3D8SetRenderState(D3DRS_CLIPPING, inside ? 0 : 1);

    const bool textured = (flags & (GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MULTI_TEXCOORD_SETS)) != 0;
    if (!textured) {
        D3D8SetTexture(nullptr, 0);
        if (flat) {
            D3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    }
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    D3D8SetPixelShader(0);
    // One vertex format serves the whole record, since the layout comes from the geometry or world
    // and not from the mesh. The header must have at least one mesh.
    D3D8SetVertexShader(data[0].vertexFormat);

    // Reduced to 0 or 1 so that it compares with wantAlpha below and the state is set just on a
    // change.
    uint32_t vertexAlpha = D3D8GetVertexAlpha() ? 1 : 0;
    IDirect3DVertexBuffer8* lastBuffer = nullptr;
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        D3D8InstanceData& d = data[i];
        // A mesh whose buffers could not be made or filled is left out.
        if (!d.filled || !d.vertexBuffer || d.vertexCount == 0) continue;
        const Material* material = d.material;
        if (textured) {
            D3D8SetTexture(material ? material->texture : nullptr, 0);
            if (flat) {
                D3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
                D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            }
        }
        const uint32_t wantAlpha = d.vertexAlpha || (material && material->color.alpha < 255);
        if (wantAlpha != vertexAlpha) {
            D3D8SetVertexAlpha(wantAlpha);
            vertexAlpha = wantAlpha;
        }
        // The ambient colour now comes from the vertices, so the material's ambient factor has no
        // place of its own and is multiplied into the light: a light of 0.8 and a factor of 0.5
        // give 0.4, or 102. An ambient state that was zero stays zero.
        if (colourMaterial && material) {
            // The ambient light as the material's ambient share of it.
            D3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
            const float* light = g_d3d8cache.ambientLight;
            const float a = material->surfaceProps.ambient;
            const RGBA share{UnitByte(light[0] * a), UnitByte(light[1] * a), UnitByte(light[2] * a),
                             255};
            D3D8SetRenderState(D3DRS_AMBIENT, savedAmbient ? ColourWord(share) : 0u);
            // A white material: its emissive and specular black, the rest unused.
            const uint8_t white[4] = {255, 255, 255, 255};
            D3D8SetSurfaceProperties(white, &material->surfaceProps, 0);
        } else if (lighting == 1 && material) {
            // Under lighting, the output alpha comes from the diffuse colour. A mesh with
            // translucent vertices therefore reads its diffuse colour from the vertices (1),
            // others from the material (0).
            D3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, d.vertexAlpha ? 1 : 0);
            D3D8SetSurfaceProperties(&material->color.red, &material->surfaceProps,
                                     flags & GEOMETRY_MODULATE_MATERIAL_COLOR);
        }
        // Meshes in manager space can share one buffer, so the stream is set just when the buffer
        // changes. The base vertex index tells them apart.
        if (d.vertexBuffer != lastBuffer) {
            D3D8SetStreamSource(0, d.vertexBuffer, d.stride);
            lastBuffer = d.vertexBuffer;
        }
        if (!d.indexBuffer) {
            D3D8DrawPrimitive(d.primitiveType, d.baseVertexIndex, d.vertexCount);
        } else {
            // The base vertex index shifts the mesh's own numbering to its place in the buffer, so
            // the lowest index passed to the draw call is 0.
            D3D8SetIndices(d.indexBuffer, d.baseVertexIndex);
            D3D8DrawIndexedPrimitive(d.primitiveType, 0, d.vertexCount, 0, d.indexCount);
        }
    }

    if (flat) {
        D3D8SetRenderState(D3DRS_DITHERENABLE, savedDither);
        D3D8SetRenderState(D3DRS_SHADEMODE, savedShade);
        // Stage 0 goes back to the vertex colour, modulated with the texture if one is still set
        // and taken alone otherwise.
        D3D8SetTextureStageState(0, D3DTSS_COLOROP,
                                 D3D8GetStageRaster(0) ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
        D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    }
    // The loop replaced the ambient light with each material's share of it; the full value must be
    // back for the next object.
    if (colourMaterial) {
        D3D8SetRenderState(D3DRS_AMBIENT, savedAmbient);
        D3D8SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, savedAmbientSource);
    }
}

} // namespace

void D3D8DefaultRenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                               uint32_t flags) {
    DrawMeshes(header, object, type, flags, false);
}

void D3D8ColourMaterialRenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                                      uint32_t flags) {
    DrawMeshes(header, object, type, flags, true);
}

// ---- node definitions and pipelines ---------------------------------------------

PipelineNodeDefinition* D3D8AtomicAllInOneNodeDefinition() { return &s_atomicNode; }
PipelineNodeDefinition* D3D8WorldSectorAllInOneNodeDefinition() { return &s_sectorNode; }

// Changes the private data of this one node, so other pipelines built from the same definition
// keep their render callback.
void D3D8AllInOneNodeSetRenderCallback(PipelineNode* node, D3D8RenderCallback callback) {
    static_cast<D3D8AllInOneCallbacks*>(node->privateData)->render = callback;
}

// Null goes back to the atomic pipeline created here. Does nothing when the pipeline module has no
// globals.
void AtomicSetDefaultPipeline(Pipeline* pipeline) {
    if (PipelineModuleGlobals* g = PipelineModuleGetGlobals())
        g->currentAtomicPipeline = pipeline ? pipeline : g->worldAtomicPipeline;
}

void WorldSectorSetDefaultPipeline(Pipeline* pipeline) {
    if (PipelineModuleGlobals* g = PipelineModuleGetGlobals())
        g->currentWorldSectorPipeline = pipeline ? pipeline : g->worldSectorPipeline;
}

Pipeline* D3D8AtomicPipelineCreate() {
    PipelineModuleGlobals* g = PipelineModuleGetGlobals();
    if (!g) return nullptr;
    Pipeline* p = MakePipeline(&s_atomicNode);
    if (!p) return nullptr;
    // The pipeline is recorded before the manager and the lights are opened, so that the destroy
    // function can undo everything if either fails.
    s_atomicPipeline = p;
    g->worldAtomicPipeline = p;
    AtomicSetDefaultPipeline(p);
    if (!D3D8VertexBufferManagerOpen() || !D3D8LightsOpen()) {
        D3D8AtomicPipelineDestroy();
        return nullptr;
    }
    return p;
}

Pipeline* D3D8ColourMaterialAtomicPipeline() {
    // Built on first request and kept. Before the atomic pipeline exists, or after it is
    // destroyed, the result is null. The caller does not own the pipeline:
    // D3D8AtomicPipelineDestroy frees it.
    if (s_colourPipeline || !s_atomicPipeline) return s_colourPipeline;
    Pipeline* p = MakePipeline(&s_atomicNode);
    PipelineNode* node =
        p ? PipelineFindNodeByName(p, s_atomicNode.name, nullptr, nullptr) : nullptr;
    if (!node) {
        if (p) PipelineDestroy(p);
        return nullptr;
    }
    D3D8AllInOneNodeSetRenderCallback(node, D3D8ColourMaterialRenderCallback);
    s_colourPipeline = p;
    return p;
}

void D3D8AtomicPipelineDestroy() {
    if (s_colourPipeline) PipelineDestroy(s_colourPipeline);
    s_colourPipeline = nullptr;
    D3D8LightsClose();
    D3D8VertexBufferManagerClose();
    if (PipelineModuleGlobals* g = PipelineModuleGetGlobals()) {
        // A default that a caller installed is left alone. The globals are cleared before the
        // pipeline is destroyed so that they do not point to freed memory.
        if (g->currentAtomicPipeline == s_atomicPipeline) g->currentAtomicPipeline = nullptr;
        if (g->worldAtomicPipeline == s_atomicPipeline) g->worldAtomicPipeline = nullptr;
    }
    if (s_atomicPipeline) PipelineDestroy(s_atomicPipeline);
    s_atomicPipeline = nullptr;
}

// Opens no vertex buffer manager itself, although sector vertices come from it; the atomic
// pipeline must have been created before a sector is drawn.
Pipeline* D3D8WorldSectorPipelineCreate() {
    PipelineModuleGlobals* g = PipelineModuleGetGlobals();
    if (!g) return nullptr;
    Pipeline* p = MakePipeline(&s_sectorNode);
    if (!p) return nullptr;
    s_sectorPipeline = p;
    g->worldSectorPipeline = p;
    WorldSectorSetDefaultPipeline(p);
    return p;
}

void D3D8WorldSectorPipelineDestroy() {
    if (PipelineModuleGlobals* g = PipelineModuleGetGlobals()) {
        if (g->currentWorldSectorPipeline == s_sectorPipeline)
            g->currentWorldSectorPipeline = nullptr;
        if (g->worldSectorPipeline == s_sectorPipeline) g->worldSectorPipeline = nullptr;
    }
    if (s_sectorPipeline) PipelineDestroy(s_sectorPipeline);
    s_sectorPipeline = nullptr;
}

bool WorldPipelinesOpen() {
    // The order matters: the atomic pipeline opens the manager. If the second step fails, closing
    // also undoes the first, and the null checks cover what was not created.
    if (D3D8AtomicPipelineCreate() && D3D8WorldSectorPipelineCreate()) return true;
    WorldPipelinesClose();
    return false;
}

void WorldPipelinesClose() {
    // Reverse order of opening: the manager is closed along with the atomic pipeline, after the
    // sector pipeline is gone.
    D3D8WorldSectorPipelineDestroy();
    D3D8AtomicPipelineDestroy();
}
