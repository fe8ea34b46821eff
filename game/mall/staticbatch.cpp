#include "game/mall/staticbatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>

#include "app/framework/animatedmodel.h"
#include "app/framework/storey.h"
#include "app/framework/translucency.h"
#include "engine/plugin/clumpowner/clumpowner.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/skin2/d3d8/skinbatch.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
#include "engine/world/world.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallblock.h"
#include "game/mall/mergedmesh.h"
#include "game/mall/storeycover.h"

namespace {

// Drawn without blending: no texture or one without alpha, full alpha, the
// default pipeline.
bool OpaqueMaterial(const Material* m) {
    if (!m || m->pipeline || m->color.alpha != 255) return false;
    if (!m->texture) return true;
    if (!m->texture->raster) return false;
    const int32_t format = (int32_t(m->texture->raster->format) << 8) & RASTER_FORMAT_PIXEL_MASK;
    return format == RASTER_FORMAT_888 || format == RASTER_FORMAT_565 ||
           format == RASTER_FORMAT_555 || format == RASTER_FORMAT_LUM8;
}

void Grow(StaticBatch::Box& box, const Vector3& p) {
    box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
    box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
}

void MatrixRow(const Matrix& m, float (&out)[12]) {
    const float rows[12] = {m.right.x, m.right.y,    m.right.z,    m.up.x,
                            m.up.y,    m.up.z,       m.at.x,       m.at.y,
                            m.at.z,    m.position.x, m.position.y, m.position.z};
    std::memcpy(out, rows, sizeof(rows));
}

// Mixes a value into a hash eight bytes at a time (every bit reaches the
// hash, so any change to the value changes it).
template <typename T>
void Mix(uint64_t& hash, const T& value) {
    uint64_t words[(sizeof(T) + 7) / 8] = {};
    std::memcpy(words, &value, sizeof(T));
    for (uint64_t w : words) {
        hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
}

// What a drawn copy takes from a material: the material, its picture, its
// colour and how it takes the light.
void MixMaterial(uint64_t& hash, const Material* m) {
    Mix(hash, m);
    Mix(hash, m->texture);
    Mix(hash, m->color);
    Mix(hash, m->surfaceProps);
}

// Every triangle on a material and on vertices of its own; with prelit
// colours, all of full alpha. Skinned geometry moves its vertices.
bool IntactGeometry(const Geometry* g) {
    if (SkinGeometryGetSkin(g) ||
        ((g->format & GEOMETRY_HAS_NORMALS) && !g->morphTargets[0].normals))
        return false;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& t = g->triangles[i];
        if (t.materialIndex >= g->materials.count || t.vertex[0] >= g->vertexCount ||
            t.vertex[1] >= g->vertexCount || t.vertex[2] >= g->vertexCount)
            return false;
    }
    if (g->format & GEOMETRY_HAS_PRELIT) {
        if (!g->prelitColors) return false;
        for (int32_t i = 0; i < g->vertexCount; ++i)
            if (g->prelitColors[i].alpha != 255) return false;
    }
    return true;
}

// A level-of-detail atomic whose levels draw as plain atomics.
bool LodDrawnByDefault(const Atomic* a) {
    if (a->renderCallback != LODAtomicRender) return false;
    const LODAtomic* r = LODAtomicGetData(a);
    return r && r->keptRender == AtomicDefaultRenderCallback;
}

// Marks what a walk reads of a geometry watched: its changes, and those of
// its materials and their pictures, are counted from now on.
void WatchLooks(Geometry* g) {
    if (!g->watched) g->watched = 1;
    for (int32_t i = 0; i < g->materials.count; ++i) {
        Material* m = g->materials.materials[i];
        if (!m) continue;
        if (!m->watched) m->watched = 1;
        if (m->texture && !m->texture->watched) m->texture->watched = 1;
    }
}

// Gives a level-of-detail atomic the geometry its drawing would choose now;
// false when it would draw nothing.
bool ChooseLevel(Atomic* a) {
    if (!LodDrawnByDefault(a)) return true;
    LODAtomic* r = LODAtomicGetData(a);
    int32_t level = r->select ? r->select(a) : -1;
    if (level < 0) level = r->currentLevel;
    level = std::min(level, LOD_ATOMIC_MAX_LEVELS - 1);
    if (level < 0 || !r->levels[level]) return false;
    r->currentLevel = level;
    if (r->levels[level] != a->geometry) AtomicSetGeometry(a, r->levels[level], 0);
    return true;
}

// Every texel of every level of alpha 0. Blended pictures are drawn with the
// alpha test passing alpha above 0 only, so a material wearing such a picture
// on the default pipeline leaves neither colour nor depth.
bool Invisible(const Material* m) {
    Raster* raster = m && !m->pipeline && m->texture ? m->texture->raster : nullptr;
    if (!raster) return false;
    const int32_t format = int32_t(raster->format) << 8;
    const int32_t pixel = format & RASTER_FORMAT_PIXEL_MASK;
    if ((format & (RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4)) ||
        (pixel != RASTER_FORMAT_8888 && pixel != RASTER_FORMAT_4444 && pixel != RASTER_FORMAT_1555))
        return false;
    const int32_t levels = std::max(RasterGetNumLevels(raster), 1);
    for (int32_t level = 0; level < levels; ++level) {
        const uint8_t* pixels = RasterLock(raster, level, RASTER_LOCK_READ);
        if (!pixels) return false;
        bool clear = raster->width > 0 && raster->height > 0;
        for (int32_t y = 0; y < raster->height && clear; ++y) {
            const uint8_t* row = pixels + static_cast<size_t>(y) * raster->stride;
            for (int32_t x = 0; x < raster->width && clear; ++x) {
                if (pixel == RASTER_FORMAT_8888) clear = row[4 * x + 3] == 0;
                else if (pixel == RASTER_FORMAT_4444) clear = (row[2 * x + 1] & 0xF0) == 0;
                else clear = (row[2 * x + 1] & 0x80) == 0;
            }
        }
        RasterUnlock(raster);
        if (!clear) return false;
    }
    return true;
}

// The triangles `triangles` of `from` as a geometry of their own (locked,
// not unlocked) with only the vertices they use and the materials they wear,
// in `from`'s order; null when it cannot be made. `remap` is scratch of one
// entry per vertex of `from`, all -1, and is left so.
Geometry* PieceOf(const Geometry* from, const std::vector<int32_t>& triangles, uint32_t format,
                  std::vector<int32_t>& remap) {
    std::vector<int32_t> used;
    for (int32_t i : triangles)
        for (uint16_t v : from->triangles[i].vertex)
            if (remap[v] < 0) {
                remap[v] = static_cast<int32_t>(used.size());
                used.push_back(v);
            }
    const auto vertices = static_cast<int32_t>(used.size());
    Geometry* piece =
        triangles.empty()
            ? nullptr
            : GeometryCreate(vertices, static_cast<int32_t>(triangles.size()), format);
    // The materials the piece uses, in `from`'s order.
    std::vector<int32_t> materialIndex(static_cast<size_t>(from->materials.count), -1);
    for (int32_t i : triangles) materialIndex[from->triangles[i].materialIndex] = 0;
    for (int32_t k = 0; k < from->materials.count && piece; ++k)
        if (materialIndex[k] == 0) {
            materialIndex[k] =
                MaterialListAppendMaterial(&piece->materials, from->materials.materials[k]);
            if (materialIndex[k] < 0) {
                GeometryDestroy(piece);
                piece = nullptr;
            }
        }
    if (piece) {
        const MorphTarget& source = from->morphTargets[0];
        MorphTarget& target = piece->morphTargets[0];
        for (int32_t k = 0; k < vertices; ++k) {
            const auto v = static_cast<size_t>(used[static_cast<size_t>(k)]);
            target.positions[k] = source.positions[v];
            if (target.normals && source.normals) target.normals[k] = source.normals[v];
            if (piece->prelitColors && from->prelitColors)
                piece->prelitColors[k] = from->prelitColors[v];
            for (int32_t s = 0; s < piece->texCoordSetCount; ++s)
                if (piece->texCoords[s] && from->texCoords[s])
                    piece->texCoords[s][k] = from->texCoords[s][v];
        }
        for (size_t k = 0; k < triangles.size(); ++k) {
            const Triangle& t = from->triangles[triangles[k]];
            Triangle& out = piece->triangles[k];
            for (int c = 0; c < 3; ++c) out.vertex[c] = static_cast<uint16_t>(remap[t.vertex[c]]);
            out.materialIndex = static_cast<uint16_t>(materialIndex[t.materialIndex]);
        }
    }
    for (int32_t v : used) remap[v] = -1;
    return piece;
}

// A locked piece, its bounding sphere set, made a render-only atomic of
// its own with a frame at `m`; null (the piece freed) when it cannot be made.
Atomic* PlacedCopy(Geometry* piece, const Matrix& m) {
    Atomic* atomic = merged_mesh::OwnAtomic(piece);
    if (!atomic) return nullptr;
    Frame* frame = AtomicGetFrame(atomic);
    *FrameGetMatrix(frame) = m;
    FrameMarkDirty(frame);
    return atomic;
}

// The mesh of a copy that may be drawn with others: its only one, a list of
// triangles the device draws in the mesh's order (it sorts the triangles of
// a list whose first one misses the lowest vertex). Null: drawn alone.
const Mesh* JoinableMesh(const Atomic* copy) {
    const Geometry* g = copy->geometry;
    const MeshHeader* h = g ? g->mesh : nullptr;
    if (!h || h->meshCount != 1 ||
        (h->flags & MESH_HEADER_PRIMITIVE_MASK) != MESH_HEADER_TRIANGLE_LIST ||
        (h->flags & MESH_HEADER_UNINDEXED))
        return nullptr;
    const Mesh* m = MeshHeaderGetMeshes(h);
    if (!m->material || m->indexCount < 3 || m->indexCount % 3 != 0) return nullptr;
    uint16_t lowest = 0xFFFF;
    for (uint32_t i = 0; i < m->indexCount; ++i) {
        if (m->indices[i] >= g->vertexCount) return nullptr;
        lowest = std::min(lowest, m->indices[i]);
    }
    if (m->indices[0] != lowest && m->indices[1] != lowest && m->indices[2] != lowest)
        return nullptr;
    return m;
}

// Whether the world's drawing of the atomic may draw now: not when it is
// queued with the translucent ones, nor when it is a body the skin batch
// collects (the skin node tells before it draws one alone).
bool DrawsNow(const Atomic* a) {
    if (a->renderCallback == QueueTranslucentAtomic) return false;
    return !(SkinD3D8BatchCollecting() && a->pipeline && a->pipeline == SkinD3D8GetPipeline() &&
             (a->renderCallback == AtomicDefaultRenderCallback || LodDrawnByDefault(a)));
}

// Whether two joinable copies draw alike: pipeline, format, texture and look.
bool DrawAlike(const Atomic* a, const Mesh* am, const Atomic* b, const Mesh* bm) {
    return StaticBatch::DrawKey(a) == StaticBatch::DrawKey(b) &&
           am->material->pipeline == bm->material->pipeline &&
           merged_mesh::LookOf(am->material) == merged_mesh::LookOf(bm->material);
}

// The triangles of joinable copies that draw alike as one mesh in world
// space, drawn in the same order: each copy's in the order its mesh draws
// them, its vertices in the order of first use (so that the device keeps
// that order too). Null when it cannot be made.
Atomic* RunOf(const std::vector<Atomic*>& copies) {
    // The vertices each copy's mesh uses, numbered in the order of first use.
    std::vector<std::vector<int32_t>> remaps(copies.size());
    int32_t vertices = 0, triangles = 0;
    for (size_t k = 0; k < copies.size(); ++k) {
        const Geometry* g = copies[k]->geometry;
        const Mesh& mesh = *MeshHeaderGetMeshes(g->mesh);
        std::vector<int32_t>& remap = remaps[k];
        remap.assign(static_cast<size_t>(g->vertexCount), -1);
        for (uint32_t i = 0; i < mesh.indexCount; ++i)
            if (remap[mesh.indices[i]] < 0) remap[mesh.indices[i]] = vertices++;
        triangles += static_cast<int32_t>(mesh.indexCount / 3);
    }
    if (vertices > GEOMETRY_MAX_VERTICES) return nullptr;
    const Geometry* first = copies.front()->geometry;
    Geometry* run = GeometryCreate(
        vertices, triangles, (first->format & merged_mesh::kDrawnFormat) | GEOMETRY_HAS_POSITIONS);
    if (!run) return nullptr;
    if (MaterialListAppendMaterial(&run->materials, MeshHeaderGetMeshes(first->mesh)->material) <
        0) {
        GeometryDestroy(run);
        return nullptr;
    }
    MorphTarget& target = run->morphTargets[0];
    int32_t t = 0;
    for (size_t k = 0; k < copies.size(); ++k) {
        const Geometry* g = copies[k]->geometry;
        const Matrix& m = *FrameGetWorldMatrix(AtomicGetFrame(copies[k]));
        const MorphTarget& source = g->morphTargets[0];
        const std::vector<int32_t>& remap = remaps[k];
        for (int32_t v = 0; v < g->vertexCount; ++v) {
            const int32_t at = remap[v];
            if (at < 0) continue;
            target.positions[at] = merged_mesh::Transform(m, source.positions[v]);
            if (target.normals && source.normals)
                target.normals[at] = merged_mesh::Turn(m, source.normals[v]);
            if (run->prelitColors && g->prelitColors) run->prelitColors[at] = g->prelitColors[v];
            for (int32_t s = 0; s < run->texCoordSetCount; ++s)
                if (run->texCoords[s] && g->texCoords[s])
                    run->texCoords[s][at] = g->texCoords[s][v];
        }
        const Mesh& mesh = *MeshHeaderGetMeshes(g->mesh);
        for (uint32_t i = 0; i < mesh.indexCount; i += 3, ++t) {
            Triangle& out = run->triangles[t];
            for (int c = 0; c < 3; ++c)
                out.vertex[c] = static_cast<uint16_t>(remap[mesh.indices[i + c]]);
            out.materialIndex = 0;
        }
    }
    target.boundingSphere = merged_mesh::EnclosingSphere(target.positions, vertices);
    Atomic* atomic = merged_mesh::OwnAtomic(run);
    if (!atomic) return nullptr;
    // The mesh made on unlocking orders its triangles its own way: they are
    // put back in the order of the copies.
    MeshHeader* h = atomic->geometry->mesh;
    Mesh* mesh = h && h->meshCount == 1 ? MeshHeaderGetMeshes(h) : nullptr;
    if (!mesh ||
        (h->flags & (MESH_HEADER_PRIMITIVE_MASK | MESH_HEADER_UNINDEXED)) !=
            MESH_HEADER_TRIANGLE_LIST ||
        mesh->indexCount != 3u * static_cast<uint32_t>(triangles)) {
        merged_mesh::FreeOwnAtomic(atomic);
        return nullptr;
    }
    const Triangle* in = atomic->geometry->triangles;
    for (int32_t i = 0; i < triangles; ++i)
        for (int c = 0; c < 3; ++c) mesh->indices[3 * i + c] = in[i].vertex[c];
    return atomic;
}

} // namespace

using merged_mesh::kDrawnFormat;
using merged_mesh::LookOf;
using merged_mesh::MaterialLook;
using merged_mesh::Transform;

StaticBatch::~StaticBatch() {
    Clear();
    if (hooked_) SkinD3D8BatchSetBeforeAlone(nullptr, nullptr);
}

void StaticBatch::FreeMerged(Area& area) {
    DropRuns(area.seeThrough);
    for (std::vector<Atomic*>* owned : {&area.merged, &area.seeThrough}) {
        for (Atomic* a : *owned) merged_mesh::FreeOwnAtomic(a);
        owned->clear();
    }
    area.boxes.clear();
}

void StaticBatch::DropRuns(const std::vector<Atomic*>& copies) {
    if (runs_.empty()) return;
    std::vector<Atomic*> freed;
    for (Atomic* c : copies)
        if (c) freed.push_back(c);
    if (freed.empty()) return;
    std::sort(freed.begin(), freed.end());
    std::erase_if(runs_, [&freed](const auto& entry) {
        for (Atomic* c : entry.first)
            if (std::binary_search(freed.begin(), freed.end(), c)) {
                merged_mesh::FreeOwnAtomic(entry.second.mesh);
                return true;
            }
        return false;
    });
}

void StaticBatch::FreeRuns() {
    for (auto& [copies, run] : runs_) merged_mesh::FreeOwnAtomic(run.mesh);
    runs_.clear();
}

void StaticBatch::FreePieces(Grid& grid) {
    for (Atomic* a : grid.pieces) merged_mesh::FreeOwnAtomic(a);
    grid.pieces.clear();
    grid.boxes.clear();
    grid.split = false;
}

void StaticBatch::SetFloorGrids(const std::vector<Atomic*>& grids) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const Atomic* grid : grids)
        if (grid) Mix(hash, grid);
    if (hash == gridsHash_ && !gridSet_.empty()) return;
    gridsHash_ = hash;
    gridSet_.clear();
    for (const Atomic* grid : grids)
        if (grid) gridSet_.Emplace(grid);
}

int32_t StaticBatch::SplitGrids() const {
    int32_t n = 0;
    for (const auto& [atomic, grid] : grids_) n += grid.split ? 1 : 0;
    return n;
}

int32_t StaticBatch::GridPieces() const {
    int32_t n = 0;
    for (const auto& [atomic, grid] : grids_) n += static_cast<int32_t>(grid.pieces.size());
    return n;
}

bool StaticBatch::SplitGrid(Atomic* a, float areaSize) {
    Grid& grid = *grids_.Emplace(a).first;
    grid.frame = frame_;
    Geometry* g = a->geometry;
    if (g) WatchLooks(g);
    // Drawn as it stands: a locked grid (no mesh to draw yet), another
    // pipeline or drawing, morphs or native data.
    if (!g || !g->mesh || a->pipeline || a->renderCallback != AtomicDefaultRenderCallback ||
        (g->format & GEOMETRY_NATIVE_DATA) || g->morphTargetCount != 1 || !g->morphTargets ||
        !g->morphTargets[0].positions || !g->triangles || g->triangleCount <= 0 ||
        g->vertexCount <= 0 || a->startMorphTarget != 0 || a->endMorphTarget != 0) {
        FreePieces(grid);
        grid.geometry = nullptr;
        return false;
    }
    const Matrix& m = *FrameGetWorldMatrix(AtomicGetFrame(a));
    float rows[12];
    MatrixRow(m, rows);
    // Each material with the picture it wears now.
    std::vector<const void*> materials;
    for (int32_t k = 0; k < g->materials.count; ++k) {
        const Material* material = g->materials.materials[k];
        const Texture* texture = material ? material->texture : nullptr;
        materials.insert(materials.end(), {material, texture, texture ? texture->raster : nullptr});
    }
    if (grid.geometry == g && grid.lockSerial == g->lockSerial && grid.areaSize == areaSize &&
        std::memcmp(grid.matrix, rows, sizeof(rows)) == 0 && grid.materials == materials)
        return grid.split;
    FreePieces(grid);
    ++rebuilds_;
    grid.geometry = g;
    grid.lockSerial = g->lockSerial;
    grid.areaSize = areaSize;
    std::memcpy(grid.matrix, rows, sizeof(rows));
    grid.materials = std::move(materials);

    // The triangles by the area their middle lies in; those wearing a wholly
    // clear picture (the openings of upper storeys) draw nothing and are left out.
    std::vector<uint8_t> invisible(static_cast<size_t>(g->materials.count));
    for (int32_t k = 0; k < g->materials.count; ++k)
        invisible[k] = Invisible(g->materials.materials[k]) ? 1 : 0;
    const MorphTarget& source = g->morphTargets[0];
    std::map<std::pair<int64_t, int64_t>, std::vector<int32_t>> byArea;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& t = g->triangles[i];
        if (t.materialIndex >= g->materials.count || t.vertex[0] >= g->vertexCount ||
            t.vertex[1] >= g->vertexCount || t.vertex[2] >= g->vertexCount)
            return false;
        if (invisible[t.materialIndex]) continue;
        const Vector3& p0 = source.positions[t.vertex[0]];
        const Vector3& p1 = source.positions[t.vertex[1]];
        const Vector3& p2 = source.positions[t.vertex[2]];
        const Vector3 middle =
            Transform(m, {(p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f,
                          (p0.z + p1.z + p2.z) / 3.0f});
        byArea[{static_cast<int64_t>(std::floor(middle.x / areaSize)),
                static_cast<int64_t>(std::floor(middle.z / areaSize))}]
            .push_back(i);
    }
    const uint32_t format = (g->format & kDrawnFormat) | GEOMETRY_HAS_POSITIONS;
    std::vector<int32_t> remap(static_cast<size_t>(g->vertexCount), -1);
    for (const auto& [key, triangles] : byArea) {
        // A material the piece cannot list, or no memory: the grid is left whole.
        Geometry* piece = PieceOf(g, triangles, format, remap);
        if (!piece) {
            FreePieces(grid);
            return false;
        }
        const int32_t vertices = piece->vertexCount;
        MorphTarget& target = piece->morphTargets[0];
        Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        Box box{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
        for (int32_t k = 0; k < vertices; ++k) {
            const Vector3& p = target.positions[k];
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            Grow(box, Transform(m, p));
        }
        Sphere& sphere = target.boundingSphere;
        sphere.centre = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
        float r2 = 0.0f;
        for (int32_t k = 0; k < vertices; ++k) {
            const Vector3& p = target.positions[k];
            const float dx = p.x - sphere.centre.x, dy = p.y - sphere.centre.y,
                        dz = p.z - sphere.centre.z;
            r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
        }
        sphere.radius = std::sqrt(r2) * 1.0001f + 1e-4f;
        Atomic* atomic = PlacedCopy(piece, m);
        if (!atomic) {
            FreePieces(grid);
            return false;
        }
        grid.pieces.push_back(atomic);
        grid.boxes.push_back(box);
    }
    grid.split = true;
    return true;
}

void StaticBatch::RenderGrid(const Camera* camera, Grid& grid) {
    for (size_t i = 0; i < grid.pieces.size(); ++i) {
        Atomic* a = grid.pieces[i];
        const Sphere* sphere = AtomicGetWorldBoundingSphere(a);
        if (CameraFrustumTestSphere(camera, sphere) == FRUSTUM_OUTSIDE) continue;
        if (cover_ && cover_->Hides(camera, grid.boxes[i].lo, grid.boxes[i].hi)) continue;
        Flush();
        a->renderCallback(a);
        ++piecesDrawn_;
    }
}

void StaticBatch::Clear() {
    stamp_.valid = false;
    FreeRecoloured();
    pending_.clear();
    pendingMesh_ = nullptr;
    pendingVertices_ = 0;
    FreeRuns();
    for (auto& [key, area] : areas_) FreeMerged(area);
    areas_.clear();
    for (auto& [atomic, grid] : grids_) FreePieces(grid);
    grids_.clear();
    seen_.clear();
    covered_.clear();
    geometries_.clear();
    ranked_.clear();
    world_ = nullptr;
}

StaticBatch::Kind StaticBatch::Mergeable(Atomic* a) {
    if (!(a->object.object.flags & ATOMIC_RENDER) || a->pipeline ||
        (a->renderCallback != AtomicDefaultRenderCallback && !LodDrawnByDefault(a)))
        return Kind::kNone;
    Geometry* g = a->geometry;
    if (g) WatchLooks(g);
    if (!g || g->morphTargetCount != 1 || !g->morphTargets || !g->morphTargets[0].positions ||
        !g->triangles || g->vertexCount <= 0 || g->triangleCount <= 0 ||
        (g->format & GEOMETRY_NATIVE_DATA) || a->startMorphTarget != 0 || a->endMorphTarget != 0)
        return Kind::kNone;
    // Materials change without the geometry: asked every frame. Of a plain
    // atomic with see-through materials too, the opaque ones are merged.
    int32_t opaque = 0;
    for (int32_t i = 0; i < g->materials.count; ++i) {
        const Material* m = g->materials.materials[i];
        if (!m) return Kind::kNone;
        opaque += OpaqueMaterial(m) ? 1 : 0;
    }
    const bool mixed = opaque < g->materials.count;
    if (mixed && (opaque == 0 || a->renderCallback != AtomicDefaultRenderCallback))
        return Kind::kNone;
    GeometryCheck& check = *geometries_.Emplace(g).first;
    if (check.frame != frame_) ++geometriesSeen_;
    if (check.frame == 0 || check.lockSerial != g->lockSerial || check.vertices != g->vertexCount ||
        check.triangles != g->triangleCount) {
        check = {g->lockSerial, g->vertexCount, g->triangleCount, 0, IntactGeometry(g)};
    }
    check.frame = frame_;
    if (!check.mergeable) return Kind::kNone;
    return mixed ? Kind::kMixed : Kind::kOpaque;
}

void StaticBatch::FetchAhead(size_t n) const {
    const size_t count = walk_.size();
    if (n + kFetchAtomic < count) {
        const Atomic* a = walk_[n + kFetchAtomic];
        __builtin_prefetch(&a->object);
        __builtin_prefetch(&a->renderCallback);
    }
    if (n + kFetchParts < count) {
        const Atomic* a = walk_[n + kFetchParts];
        if (const Frame* f = AtomicGetFrame(a)) {
            __builtin_prefetch(&f->root);
            __builtin_prefetch(&f->world);
            __builtin_prefetch(reinterpret_cast<const char*>(&f->world + 1) - 1);
        }
        if (a->renderCallback == LODAtomicRender) {
            if (const LODAtomic* r = LODAtomicGetData(a)) {
                __builtin_prefetch(r);
                __builtin_prefetch(&r->levels[LOD_ATOMIC_MAX_LEVELS - 1]);
            }
        }
        const Geometry* g = a->geometry;
        if (g && (a->object.object.flags & ATOMIC_RENDER)) {
            __builtin_prefetch(&g->format);
            __builtin_prefetch(&g->triangles);
            __builtin_prefetch(&g->morphTargets);
            __builtin_prefetch(&g->lockSerial);
        }
    }
    if (n + kFetchLists < count) {
        const Atomic* a = walk_[n + kFetchLists];
        const Geometry* g = a->geometry;
        if (g && (a->object.object.flags & ATOMIC_RENDER)) {
            __builtin_prefetch(g->materials.materials);
            __builtin_prefetch(g->morphTargets);
        }
    }
    if (n + 1 < count) {
        const Atomic* a = walk_[n + 1];
        const Geometry* g = a->geometry;
        if (g && (a->object.object.flags & ATOMIC_RENDER))
            for (int32_t i = 0; i < g->materials.count; ++i)
                __builtin_prefetch(g->materials.materials[i]);
    }
}

namespace {
bool s_checkSkips = false;
int32_t s_staleSkips = 0;
} // namespace

void StaticBatch::CheckSkips(bool on) { s_checkSkips = on; }

int32_t StaticBatch::StaleSkips() { return s_staleSkips; }

void StaticBatch::Update(World* world, float areaSize, float lowest, float lowerSize) {
    if (world != world_) Clear();
    world_ = world;
    if (!world || areaSize <= 0.0f) return;
    // Lights of the sectors light each atomic by where it stands; merged
    // meshes would not be lit the same.
    if (merged_mesh::HasLocalLights(world)) {
        Clear();
        return;
    }
    piecesDrawn_ = 0;
    seeThroughDrawn_ = 0;
    recolouredDrawn_ = 0;
    seeThroughDraws_ = 0;
    // Copies left waiting by a frame not ended by Flush are not drawn.
    pending_.clear();
    pendingMesh_ = nullptr;
    pendingVertices_ = 0;
    // Moves are counted as frames sync (the camera's update syncs them first).
    if (FrameAnyDirty()) FrameSyncDirty();
    // Vertex colours take the ambient light only up to full.
    Pipeline* colour =
        merged_mesh::AmbientLight(world) <= 1.0f ? D3D8ColourMaterialAtomicPipeline() : nullptr;
    if (Unchanged(areaSize, lowest, lowerSize, colour)) {
        if (!s_checkSkips) {
            ++skips_;
            return;
        }
        const uint64_t before = Digest();
        Walk(areaSize, lowest, lowerSize, colour);
        if (Digest() != before && ++s_staleSkips == 1)
            std::fprintf(stderr, "still-model batch: a skipped walk would have changed it\n");
        ++skips_;
        return;
    }
    Walk(areaSize, lowest, lowerSize, colour);
    ++walks_;
}

void StaticBatch::Walk(float areaSize, float lowest, float lowerSize, Pipeline* colour) {
    World* world = world_;
    ++frame_;
    // Runs not drawn since the walk before this one are let go.
    std::erase_if(runs_, [this](const auto& entry) {
        if (entry.second.frame + 1 >= frame_) return false;
        merged_mesh::FreeOwnAtomic(entry.second.mesh);
        return true;
    });
    colourPipeline_ = colour;
    if (!colourPipeline_) FreeRecoloured();
    geometriesSeen_ = 0;
    uint32_t atomicsSeen = 0;
    sources_.clear();
    walk_.clear();
    for (EngineLink* l = world->clumps.next; l != &world->clumps; l = l->next) {
        Clump* clump = LINK_OWNER(l, Clump, inWorldLink);
        // People and lift cars move; other models are watched for moving.
        if (const auto* owner = static_cast<const ModelObject*>(GetClumpOwner(clump))) {
            auto [moves, added] = moves_.Emplace(&typeid(*owner));
            if (added)
                *moves = dynamic_cast<const AnimatedModel*>(owner) ||
                         dynamic_cast<const LiftCar*>(owner);
            if (*moves) continue;
        }
        for (EngineLink* al = clump->atomics.next; al != &clump->atomics; al = al->next)
            walk_.push_back(LINK_OWNER(al, Atomic, inClumpLink));
    }
    // The atomics, each in turn, their pieces fetched ahead.
    for (size_t n = 0; n < walk_.size(); ++n) {
        FetchAhead(n);
        Atomic* a = walk_[n];
        // Its changes and moves are counted from now on (until the next
        // walk), but the moves of an atomic that is not merged for what it is
        // (whose moves change nothing the walk makes) or that moved once (left
        // to the world for good).
        struct Watch {
            Atomic* atomic;
            uint8_t flags = ATOMIC_CHANGES_WATCHED | ATOMIC_MOVES_WATCHED;
            ~Watch() { AtomicSetWatched(atomic, flags); }
        } watch{a};
        Frame* frame = AtomicGetFrame(a);
        if (!frame || !ChooseLevel(a)) continue;
        if (gridSet_.Contains(a)) {
            // Floors under the storey in view in smaller pieces: the cover
            // then leaves out all but those near its edges.
            const bool under = lowerSize > 0.0f && FrameGetWorldMatrix(frame)->position.y < lowest;
            SplitGrid(a, under ? lowerSize : areaSize);
            continue;
        }
        const Kind kind = Mergeable(a);
        if (kind == Kind::kNone) {
            watch.flags = ATOMIC_CHANGES_WATCHED;
            continue;
        }
        const Matrix& m = *FrameGetWorldMatrix(frame);
        float rows[12];
        MatrixRow(m, rows);
        auto [s, inserted] = seen_.Emplace(a);
        ++atomicsSeen;
        // Merged from the first frame it is seen in; once it moves it is
        // left to the world for good (its area is made again without it).
        if (inserted || s->frame + 1 != frame_) {
            std::memcpy(s->matrix, rows, sizeof(rows));
        } else if (std::memcmp(s->matrix, rows, sizeof(rows)) != 0) {
            s->moved = 1;
        }
        if (s->moved) watch.flags = ATOMIC_CHANGES_WATCHED;
        s->frame = frame_;
        const Sphere* sphere =
            s->moved || !merged_mesh::Rigid(m) ? nullptr : AtomicGetWorldBoundingSphere(a);
        const bool below = sphere && sphere->centre.y < lowest;
        if (!sphere || (below && lowerSize <= 0.0f)) {
            if (kind == Kind::kOpaque) LeaveToWorld(a);
            continue;
        }
        const float size = below ? lowerSize : areaSize;
        const auto column = static_cast<int64_t>(std::floor(sphere->centre.x / size));
        const auto row = static_cast<int64_t>(std::floor(sphere->centre.z / size));
        const auto level = static_cast<int64_t>(std::floor(sphere->centre.y / kStoreyHeight));
        uint64_t key = (uint64_t(column & 0xFFFFF) << 40) | (uint64_t(row & 0xFFFFF) << 20) |
                       uint64_t(level & 0xFFFFF);
        const Geometry* g = a->geometry;
        if (below) {
            // Under the storey in view the cover leaves out most models:
            // those that draw alike are merged apart from the rest, so a
            // merged mesh draws no more materials than one of its models.
            uint64_t looks = 0xCBF29CE484222325ull;
            Mix(looks, key);
            for (int32_t i = 0; i < g->materials.count; ++i)
                if (kind == Kind::kOpaque || OpaqueMaterial(g->materials.materials[i]))
                    Mix(looks, LookOf(g->materials.materials[i]));
            key = looks | (1ull << 63);
        } else {
            key &= ~(1ull << 63);
        }
        uint64_t hash = 0xCBF29CE484222325ull;
        Mix(hash, a);
        Mix(hash, g);
        Mix(hash, g->lockSerial);
        Mix(hash, rows);
        Mix(hash, kind);
        for (int32_t i = 0; i < g->materials.count; ++i) {
            const Material* mat = g->materials.materials[i];
            MixMaterial(hash, mat);
            // Which of them are merged.
            if (kind == Kind::kMixed) Mix(hash, OpaqueMaterial(mat));
        }
        sources_.push_back({key, static_cast<uint32_t>(sources_.size()), hash, a});
    }
    // The sources by area, each area's in the order of the walk.
    std::sort(sources_.begin(), sources_.end(), [](const Source& x, const Source& y) {
        return x.area != y.area ? x.area < y.area : x.order < y.order;
    });
    bool changed = false;
    auto it = areas_.begin();
    for (size_t first = 0, end = 0; first < sources_.size(); first = end) {
        const uint64_t key = sources_[first].area;
        uint64_t signature = 0xCBF29CE484222325ull;
        Mix(signature, colourPipeline_);
        for (end = first; end < sources_.size() && sources_[end].area == key; ++end)
            Mix(signature, sources_[end].hash);
        // Areas left without sources are gone.
        while (it != areas_.end() && it->first < key) {
            FreeMerged(it->second);
            it = areas_.erase(it);
            changed = true;
        }
        if (it == areas_.end() || it->first != key) it = areas_.emplace_hint(it, key, Area{});
        Area& area = it->second;
        ++it;
        const size_t count = end - first;
        bool same = area.signature == signature && area.sources.size() == count;
        for (size_t i = 0; same && i < count; ++i)
            same = area.sources[i] == sources_[first + i].atomic;
        if (same) continue;
        area.signature = signature;
        area.sources.resize(count);
        for (size_t i = 0; i < count; ++i) area.sources[i] = sources_[first + i].atomic;
        Build(area);
        changed = true;
    }
    while (it != areas_.end()) {
        FreeMerged(it->second);
        it = areas_.erase(it);
        changed = true;
    }
    // Atomics and geometries not seen this frame are gone (or hidden): forgotten.
    if (atomicsSeen != seen_.size())
        seen_.EraseIf([this](const Atomic*, const Seen& s) { return s.frame != frame_; });
    if (geometriesSeen_ != geometries_.size())
        geometries_.EraseIf(
            [this](const Geometry*, const GeometryCheck& c) { return c.frame != frame_; });
    // Copies of atomics not left to the world this frame are gone, and then
    // the geometries none of them wears.
    recoloured_.EraseIf([this](const Atomic*, RecolourCopy& c) {
        if (c.frame == frame_) return false;
        merged_mesh::FreeOwnAtomic(c.copy);
        return true;
    });
    for (auto r = recolours_.begin(); r != recolours_.end();) {
        if (r->second.frame == frame_) {
            ++r;
            continue;
        }
        if (r->second.drawn) GeometryDestroy(r->second.drawn);
        GeometryDestroy(r->second.source);
        r = recolours_.erase(r);
    }
    grids_.EraseIf([this](const Atomic*, Grid& grid) {
        if (grid.frame == frame_) return false;
        FreePieces(grid);
        return true;
    });
    if (changed) {
        covered_.clear();
        for (auto& [key, area] : areas_) {
            if (area.merged.empty()) continue;
            for (size_t i = 0; i < area.sources.size(); ++i)
                *covered_.Emplace(area.sources[i]).first =
                    i < area.seeThrough.size() ? area.seeThrough[i] : nullptr;
        }
    }
    StampWalk(areaSize, lowest, lowerSize);
}

bool StaticBatch::EyeOf(float (&eye)[6]) {
    const Camera* camera = g_engine->currentCamera;
    Frame* frame = camera ? CameraGetFrame(const_cast<Camera*>(camera)) : nullptr;
    if (!frame) return false;
    const Matrix& m = *FrameGetWorldMatrix(frame);
    const float values[6] = {m.at.x, m.at.y, m.at.z, m.position.x, m.position.y, m.position.z};
    std::memcpy(eye, values, sizeof(values));
    return true;
}

void StaticBatch::StampWalk(float areaSize, float lowest, float lowerSize) {
    stamp_.valid = true;
    stamp_.areaSize = areaSize;
    stamp_.lowest = lowest;
    stamp_.lowerSize = lowerSize;
    stamp_.colourPipeline = colourPipeline_;
    stamp_.grids = gridsHash_;
    stamp_.camera = g_engine->currentCamera;
    if (!EyeOf(stamp_.eye)) std::fill(std::begin(stamp_.eye), std::end(stamp_.eye), 0.0f);
    // Last: the walk's own changes (levels of detail chosen) are its own.
    stamp_.changes = EngineWatchedChanges();
}

bool StaticBatch::Unchanged(float areaSize, float lowest, float lowerSize,
                            const Pipeline* colour) const {
    const WalkStamp& s = stamp_;
    if (!s.valid || s.changes != EngineWatchedChanges() || s.areaSize != areaSize ||
        s.lowest != lowest || s.lowerSize != lowerSize || s.colourPipeline != colour ||
        s.grids != gridsHash_ || s.camera != g_engine->currentCamera)
        return false;
    float eye[6] = {};
    if (EyeOf(eye) && std::memcmp(eye, s.eye, sizeof(eye)) != 0) return false;
    return true;
}

uint64_t StaticBatch::Digest() const {
    // Sums of each entry's hash: the same whatever order the maps keep.
    uint64_t sum = 0;
    auto add = [&sum](uint64_t tag, const auto&... values) {
        uint64_t h = tag;
        (Mix(h, values), ...);
        sum += h * 0x9E3779B97F4A7C15ull + (h >> 29);
    };
    for (const auto& [key, area] : areas_) {
        uint64_t atomics = 0;
        for (const auto* list : {&area.sources, &area.merged, &area.seeThrough})
            for (const Atomic* a : *list) Mix(atomics, a);
        add(0, key, area.signature, atomics);
    }
    for (const auto& [atomic, copy] : covered_) add(1, atomic, copy);
    for (const auto& [atomic, s] : seen_) add(2, atomic, s.matrix, s.moved);
    for (const auto& [atomic, grid] : grids_) {
        uint64_t pieces = 0;
        for (const Atomic* a : grid.pieces) Mix(pieces, a);
        add(3, atomic, grid.geometry, grid.lockSerial, grid.split, pieces);
    }
    for (const auto& [atomic, copy] : recoloured_) add(4, atomic, copy.copy, copy.recolour);
    for (const auto& [g, r] : recolours_) add(5, g, r.drawn, r.lockSerial, r.looks);
    for (const auto& [g, check] : geometries_) add(6, g, check.lockSerial, check.mergeable);
    add(7, colourPipeline_);
    return sum;
}

namespace {

// A source atomic's vertices as a merged mesh takes them. Drawn by colour,
// a vertex that triangles of two colours share is taken once for each.
struct Placed {
    std::vector<uint16_t> source; // the source vertex of each vertex taken
    std::vector<uint32_t> colour; // its material's colour, drawn by colour
    std::vector<uint16_t> corners;
};

uint32_t ColourWord(const Material* m, bool modulate) {
    const RGBA c = modulate ? m->color : RGBA{255, 255, 255, 255};
    return uint32_t{c.red} | uint32_t{c.green} << 8 | uint32_t{c.blue} << 16 | 0xFF000000u;
}

void Place(const Geometry* g, bool byColour, Placed& out) {
    out.source.clear();
    out.colour.clear();
    out.corners.resize(static_cast<size_t>(g->triangleCount) * 3);
    if (!byColour) {
        out.source.resize(static_cast<size_t>(g->vertexCount));
        for (int32_t i = 0; i < g->vertexCount; ++i) out.source[i] = static_cast<uint16_t>(i);
        for (int32_t i = 0; i < g->triangleCount; ++i)
            for (int c = 0; c < 3; ++c) out.corners[size_t(i) * 3 + c] = g->triangles[i].vertex[c];
        return;
    }
    const bool modulate = (g->format & GEOMETRY_MODULATE_MATERIAL_COLOR) != 0;
    std::vector<int32_t> first(static_cast<size_t>(g->vertexCount), -1);
    std::map<std::pair<uint16_t, uint32_t>, int32_t> more;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& t = g->triangles[i];
        const uint32_t colour = ColourWord(g->materials.materials[t.materialIndex], modulate);
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = t.vertex[c];
            const auto next = static_cast<int32_t>(out.source.size());
            int32_t index = first[v];
            if (index < 0) index = first[v] = next;
            else if (out.colour[index] != colour)
                index = more.try_emplace({v, colour}, next).first->second;
            if (index == next) {
                out.source.push_back(v);
                out.colour.push_back(colour);
            }
            out.corners[size_t(i) * 3 + c] = static_cast<uint16_t>(index);
        }
    }
}

// The triangles of material `m` of `from` (locked, not unlocked) as a
// geometry of their own, with only the vertices they use; null when it
// cannot be made.
Geometry* MaterialPiece(const Geometry* from, int32_t m, uint32_t format, StaticBatch::Box* box) {
    std::vector<int32_t> triangles;
    for (int32_t i = 0; i < from->triangleCount; ++i)
        if (from->triangles[i].materialIndex == m) triangles.push_back(i);
    std::vector<int32_t> remap(static_cast<size_t>(from->vertexCount), -1);
    Geometry* piece = PieceOf(from, triangles, format, remap);
    if (!piece) return nullptr;
    MorphTarget& target = piece->morphTargets[0];
    target.boundingSphere = merged_mesh::EnclosingSphere(target.positions, piece->vertexCount);
    *box = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (int32_t i = 0; i < piece->vertexCount; ++i) Grow(*box, target.positions[i]);
    return piece;
}

// What a material drawn by colour keeps: all but its colour.
struct PlainLook {
    const Texture* texture;
    float ambient, specular;
    bool operator<(const PlainLook& o) const {
        return std::tie(texture, ambient, specular) < std::tie(o.texture, o.ambient, o.specular);
    }
};

} // namespace

bool StaticBatch::DrawnByColour(uint32_t format,
                                const std::vector<const Geometry*>& geometries) const {
    if (!colourPipeline_ || !(format & GEOMETRY_LIT) || !(format & GEOMETRY_HAS_NORMALS) ||
        (format & GEOMETRY_HAS_PRELIT))
        return false;
    for (const Geometry* g : geometries) {
        const MaterialList& list = g->materials;
        for (int32_t i = 0; i < list.count; ++i) {
            const SurfaceProperties& s = list.materials[i]->surfaceProps;
            if (s.diffuse != 1.0f || !(s.ambient >= 0.0f && s.ambient <= 1.0f)) return false;
        }
    }
    return true;
}

void StaticBatch::Build(Area& area) {
    FreeMerged(area);
    ++rebuilds_;
    // What each source gives the merged meshes: all its triangles or, with
    // see-through materials too, its opaque ones alone (a piece made here),
    // the others kept in a copy drawn in its place.
    struct Part {
        const Geometry* geometry;
        const Matrix* matrix;
    };
    struct Pieces {
        std::vector<Geometry*> made;
        ~Pieces() {
            for (Geometry* g : made) GeometryDestroy(g);
        }
    } pieces;
    std::vector<Part> parts;
    area.seeThrough.assign(area.sources.size(), nullptr);
    std::vector<int32_t> remap, opaque, clear;
    std::vector<uint8_t> merges;
    for (size_t k = 0; k < area.sources.size(); ++k) {
        const Geometry* g = area.sources[k]->geometry;
        if (!IntactGeometry(g)) {
            FreeMerged(area);
            return;
        }
        const Matrix* m = FrameGetWorldMatrix(AtomicGetFrame(area.sources[k]));
        merges.resize(static_cast<size_t>(g->materials.count));
        for (int32_t i = 0; i < g->materials.count; ++i)
            merges[i] = OpaqueMaterial(g->materials.materials[i]) ? 1 : 0;
        opaque.clear();
        clear.clear();
        for (int32_t i = 0; i < g->triangleCount; ++i)
            (merges[g->triangles[i].materialIndex] ? opaque : clear).push_back(i);
        if (clear.empty()) {
            parts.push_back({g, m});
            continue;
        }
        const uint32_t format = (g->format & kDrawnFormat) | GEOMETRY_HAS_POSITIONS;
        remap.assign(static_cast<size_t>(g->vertexCount), -1);
        Geometry* copy = PieceOf(g, clear, format, remap);
        if (copy)
            copy->morphTargets[0].boundingSphere =
                merged_mesh::EnclosingSphere(copy->morphTargets[0].positions, copy->vertexCount);
        area.seeThrough[k] = PlacedCopy(copy, *m);
        Geometry* piece = opaque.empty() ? nullptr : PieceOf(g, opaque, format, remap);
        if (piece) pieces.made.push_back(piece);
        if (!area.seeThrough[k] || (!opaque.empty() && !piece)) {
            FreeMerged(area);
            return;
        }
        if (piece) parts.push_back({piece, m});
    }
    // The meshes of each drawn format, within the vertex limit, made a
    // material at a time.
    std::map<uint32_t, std::vector<Part>> byFormat;
    for (const Part& part : parts) byFormat[part.geometry->format & kDrawnFormat].push_back(part);
    std::vector<Placed> placed;
    std::vector<const Geometry*> geometries;
    for (auto& [format, atomics] : byFormat) {
        // Lit meshes wear their materials' colours on their vertices, so
        // those that differ only in colour are drawn at once.
        geometries.clear();
        for (const Part& part : atomics) geometries.push_back(part.geometry);
        const bool byColour = DrawnByColour(format, geometries);
        const uint32_t mergedFormat =
            byColour ? (format & ~GEOMETRY_MODULATE_MATERIAL_COLOR) | GEOMETRY_HAS_PRELIT : format;
        placed.resize(atomics.size());
        for (size_t k = 0; k < atomics.size(); ++k) Place(atomics[k].geometry, byColour, placed[k]);
        size_t next = 0;
        while (next < atomics.size()) {
            int32_t vertices = 0, triangles = 0;
            size_t end = next;
            while (end < atomics.size() &&
                   vertices + static_cast<int32_t>(placed[end].source.size()) <=
                       GEOMETRY_MAX_VERTICES) {
                vertices += static_cast<int32_t>(placed[end].source.size());
                triangles += atomics[end].geometry->triangleCount;
                ++end;
            }
            if (end == next) { // a single atomic over the limit: left to the world
                ++next;
                continue;
            }
            Geometry* merged =
                GeometryCreate(vertices, triangles, mergedFormat | GEOMETRY_HAS_POSITIONS);
            // Materials that draw alike share one mesh, whichever model holds them.
            std::map<MaterialLook, int32_t> looks;
            std::map<PlainLook, int32_t> plain;
            if (!merged) {
                FreeMerged(area);
                return;
            }
            MorphTarget& target = merged->morphTargets[0];
            const int32_t sets = merged->texCoordSetCount;
            int32_t v0 = 0, t0 = 0;
            for (size_t k = next; k < end; ++k) {
                const Geometry* g = atomics[k].geometry;
                const Placed& p = placed[k];
                const Matrix& m = *atomics[k].matrix;
                const MorphTarget& source = g->morphTargets[0];
                const auto count = static_cast<int32_t>(p.source.size());
                for (int32_t i = 0; i < count; ++i) {
                    const uint16_t v = p.source[i];
                    target.positions[v0 + i] = merged_mesh::Transform(m, source.positions[v]);
                    if (target.normals)
                        target.normals[v0 + i] = merged_mesh::Turn(m, source.normals[v]);
                    if (merged->prelitColors) {
                        if (byColour) std::memcpy(&merged->prelitColors[v0 + i], &p.colour[i], 4);
                        else merged->prelitColors[v0 + i] = g->prelitColors[v];
                    }
                    for (int32_t s = 0; s < sets; ++s)
                        if (merged->texCoords[s] && g->texCoords[s])
                            merged->texCoords[s][v0 + i] = g->texCoords[s][v];
                }
                for (int32_t i = 0; i < g->triangleCount; ++i) {
                    const Triangle& t = g->triangles[i];
                    Material* material = g->materials.materials[t.materialIndex];
                    int32_t index = 0;
                    if (byColour) {
                        const SurfaceProperties& sp = material->surfaceProps;
                        auto [look, added] =
                            plain.try_emplace({material->texture, sp.ambient, sp.specular}, 0);
                        if (added) {
                            // White, so that the vertices' colours are drawn as they are.
                            Material* white = MaterialCreate();
                            if (white) {
                                MaterialSetTexture(white, material->texture);
                                white->surfaceProps = sp;
                                look->second =
                                    MaterialListAppendMaterial(&merged->materials, white);
                                MaterialDestroy(white);
                            } else {
                                look->second = -1;
                            }
                        }
                        index = look->second;
                    } else {
                        auto [look, added] = looks.try_emplace(LookOf(material), 0);
                        if (added)
                            look->second = MaterialListAppendMaterial(&merged->materials, material);
                        index = look->second;
                    }
                    if (index < 0) {
                        GeometryDestroy(merged);
                        FreeMerged(area);
                        return;
                    }
                    Triangle& out = merged->triangles[t0 + i];
                    for (int c = 0; c < 3; ++c)
                        out.vertex[c] = static_cast<uint16_t>(v0 + p.corners[size_t(i) * 3 + c]);
                    out.materialIndex = static_cast<uint16_t>(index);
                }
                v0 += count;
                t0 += g->triangleCount;
            }
            // A mesh of its own for each material: Render draws the areas'
            // meshes grouped by how they draw.
            const int32_t materials = merged->materials.count;
            for (int32_t m = 0; m < materials; ++m) {
                Box box{};
                Geometry* piece =
                    MaterialPiece(merged, m, mergedFormat | GEOMETRY_HAS_POSITIONS, &box);
                Atomic* atomic = merged_mesh::OwnAtomic(piece);
                if (!atomic) {
                    GeometryDestroy(merged);
                    FreeMerged(area);
                    return;
                }
                if (byColour) atomic->pipeline = colourPipeline_;
                area.merged.push_back(atomic);
                area.boxes.push_back(box);
            }
            GeometryDestroy(merged);
            next = end;
        }
    }
    // Sources over the vertex limit are not merged: the area is drawn as it was.
    int32_t merged = 0;
    for (Atomic* a : area.merged) merged += a->geometry->triangleCount;
    int32_t wanted = 0;
    for (const Part& part : parts) wanted += part.geometry->triangleCount;
    if (merged != wanted) FreeMerged(area);
}

bool StaticBatch::Covers(const Atomic* atomic) const { return covered_.Contains(atomic); }

const Atomic* StaticBatch::SeeThroughCopy(const Atomic* atomic) const {
    Atomic* const* copy = covered_.Find(atomic);
    return copy ? *copy : nullptr;
}

int32_t StaticBatch::SeeThroughCopies() const {
    int32_t n = 0;
    for (const auto& [atomic, copy] : covered_) n += copy ? 1 : 0;
    return n;
}

int32_t StaticBatch::MergedDraws() const {
    int32_t n = 0;
    for (const auto& [key, area] : areas_)
        for (const Atomic* a : area.merged) n += a->geometry->materials.count;
    return n;
}

int32_t StaticBatch::ReplacedDraws() const {
    int32_t n = 0;
    for (const auto& [key, area] : areas_) {
        if (area.merged.empty()) continue;
        for (size_t i = 0; i < area.sources.size(); ++i) {
            const Geometry* g = area.sources[i]->geometry;
            n += g->mesh ? g->mesh->meshCount : 0;
            // The see-through meshes are drawn by the copy.
            if (i < area.seeThrough.size() && area.seeThrough[i])
                n -= area.seeThrough[i]->geometry->mesh->meshCount;
        }
    }
    return n;
}

void StaticBatch::Render(const Camera* camera, StoreyCover* cover) {
    ranked_.clear();
    if (!camera) return;
    // Meshes that draw alike one after another, the looks in the order the
    // areas first show them and each look's meshes in the areas' order: the
    // device changes its textures and programs once a look.
    looks_.clear();
    for (auto& [key, area] : areas_) {
        for (size_t i = 0; i < area.merged.size(); ++i) {
            Atomic* a = area.merged[i];
            const Sphere* sphere = AtomicGetWorldBoundingSphere(a);
            if (CameraFrustumTestSphere(camera, sphere) == FRUSTUM_OUTSIDE) continue;
            if (cover && cover->Hides(camera, area.boxes[i].lo, area.boxes[i].hi)) continue;
            const Key look = DrawKey(a);
            const auto rank = static_cast<uint32_t>(std::find(looks_.begin(), looks_.end(), look) -
                                                    looks_.begin());
            if (rank == looks_.size()) looks_.push_back(look);
            ranked_.push_back({rank, a});
        }
    }
    std::stable_sort(ranked_.begin(), ranked_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [rank, a] : ranked_) a->renderCallback(a);
}

std::vector<Atomic*> StaticBatch::Drawn() const {
    std::vector<Atomic*> drawn;
    for (const auto& [rank, a] : ranked_) drawn.push_back(a);
    return drawn;
}

StaticBatch::Key StaticBatch::DrawKey(const Atomic* a) {
    const Geometry* g = a->geometry;
    const Material* m = g->materials.count > 0 ? g->materials.materials[0] : nullptr;
    return {a->pipeline, g->format & kDrawnFormat, m ? m->texture : nullptr};
}

void StaticBatch::Queue(Atomic* copy) {
    ++seeThroughDrawn_;
    const Mesh* mesh = JoinableMesh(copy);
    const int32_t vertices = copy->geometry->vertexCount;
    if (!pending_.empty() &&
        !(mesh && pendingMesh_ && DrawAlike(pending_.front(), pendingMesh_, copy, mesh) &&
          pendingVertices_ + vertices <= GEOMETRY_MAX_VERTICES))
        Flush();
    if (pending_.empty()) pendingMesh_ = mesh;
    pending_.push_back(copy);
    pendingVertices_ += vertices;
}

void StaticBatch::Flush() {
    if (pending_.empty()) return;
    // A run of copies is drawn by a mesh made once for it; one alone, or a
    // run whose mesh cannot be made, copy by copy.
    Atomic* joined = nullptr;
    if (pending_.size() > 1) {
        auto run = runs_.find(pending_);
        if (run == runs_.end() && runs_.size() < kMaxRuns) {
            if (Atomic* made = RunOf(pending_)) {
                run = runs_.emplace(pending_, Run{made, 0}).first;
                ++runsMade_;
            }
        }
        if (run != runs_.end()) {
            run->second.frame = frame_;
            joined = run->second.mesh;
        }
    }
    if (joined) {
        joined->renderCallback(joined);
        ++seeThroughDraws_;
    } else {
        for (Atomic* copy : pending_) {
            copy->renderCallback(copy);
            seeThroughDraws_ += copy->geometry->mesh ? copy->geometry->mesh->meshCount : 0;
        }
    }
    pending_.clear();
    pendingMesh_ = nullptr;
    pendingVertices_ = 0;
}

bool StaticBatch::Occluded(const Camera* camera, Atomic* atomic, void* batch) {
    auto* self = static_cast<StaticBatch*>(batch);
    if (Atomic** copy = self->covered_.Find(atomic)) {
        // Merged but for its see-through triangles: those are drawn in its place.
        if (*copy && !(self->cover_ && self->cover_->Hides(camera, atomic))) self->Queue(*copy);
        return true;
    }
    if (!self->recoloured_.empty()) {
        // Left to the world but drawn in one draw, in its place; as it is
        // when the copy no longer matches it.
        if (RecolourCopy* copy = self->recoloured_.Find(atomic)) {
            if (self->cover_ && self->cover_->Hides(camera, atomic)) return true;
            // Drawn now, by its copy or by the world: the copies waiting first.
            self->Flush();
            if (self->DrawRecoloured(atomic, *copy)) {
                ++self->recolouredDrawn_;
                return true;
            }
            return false;
        }
    }
    if (!self->grids_.empty()) {
        // A floor grid draws the areas of its copy that show, in its place.
        Grid* grid = self->grids_.Find(atomic);
        if (grid && grid->split) {
            self->RenderGrid(camera, *grid);
            return true;
        }
    }
    if (self->cover_ && self->cover_->Hides(camera, atomic)) return true;
    // The world draws the atomic: the copies waiting go first.
    if (DrawsNow(atomic)) self->Flush();
    return false;
}

void StaticBatch::Apply(World* world, StoreyCover* cover) {
    cover_ = cover;
    if (!world) return;
    WorldSetOcclusionCallback(world, Occluded, this);
    SkinD3D8BatchSetBeforeAlone([](void* batch) { static_cast<StaticBatch*>(batch)->Flush(); },
                                this);
    hooked_ = true;
}

uint64_t StaticBatch::LooksHash(const Geometry* g) {
    uint64_t hash = 0xCBF29CE484222325ull;
    Mix(hash, g->format);
    for (int32_t i = 0; i < g->materials.count; ++i) {
        const Material* m = g->materials.materials[i];
        MixMaterial(hash, m);
        Mix(hash, m->pipeline);
    }
    return hash;
}

Geometry* StaticBatch::MakeRecoloured(const Geometry* g) const {
    const uint32_t format = g->format & kDrawnFormat;
    if (g->materials.count <= 0 || !IntactGeometry(g) || !DrawnByColour(format, {g}))
        return nullptr;
    // One white material stands for them all: they may differ in colour only.
    const Material* first = g->materials.materials[0];
    for (int32_t i = 1; i < g->materials.count; ++i) {
        const Material* m = g->materials.materials[i];
        if (m->texture != first->texture ||
            m->surfaceProps.ambient != first->surfaceProps.ambient ||
            m->surfaceProps.specular != first->surfaceProps.specular)
            return nullptr;
    }
    Placed placed;
    Place(g, true, placed);
    const auto vertices = static_cast<int32_t>(placed.source.size());
    if (vertices > GEOMETRY_MAX_VERTICES) return nullptr;
    Geometry* made = GeometryCreate(vertices, g->triangleCount,
                                    (format & ~GEOMETRY_MODULATE_MATERIAL_COLOR) |
                                        GEOMETRY_HAS_PRELIT | GEOMETRY_HAS_POSITIONS);
    if (!made) return nullptr;
    Material* white = MaterialCreate();
    const int32_t index = white ? MaterialListAppendMaterial(&made->materials, white) : -1;
    if (white) {
        MaterialSetTexture(white, first->texture);
        white->surfaceProps = first->surfaceProps;
        MaterialDestroy(white);
    }
    if (index != 0 || !made->prelitColors) {
        GeometryDestroy(made);
        return nullptr;
    }
    const MorphTarget& source = g->morphTargets[0];
    MorphTarget& target = made->morphTargets[0];
    for (int32_t i = 0; i < vertices; ++i) {
        const uint16_t v = placed.source[i];
        target.positions[i] = source.positions[v];
        if (target.normals) target.normals[i] = source.normals[v];
        std::memcpy(&made->prelitColors[i], &placed.colour[i], 4);
        for (int32_t s = 0; s < made->texCoordSetCount; ++s)
            if (made->texCoords[s] && g->texCoords[s]) made->texCoords[s][i] = g->texCoords[s][v];
    }
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        Triangle& out = made->triangles[i];
        for (int c = 0; c < 3; ++c) out.vertex[c] = placed.corners[size_t(i) * 3 + c];
        out.materialIndex = 0;
    }
    target.boundingSphere = merged_mesh::EnclosingSphere(target.positions, vertices);
    if (!GeometryUnlock(made)) {
        GeometryDestroy(made);
        return nullptr;
    }
    return made;
}

void StaticBatch::LeaveToWorld(Atomic* atomic) {
    if (!colourPipeline_ || atomic->renderCallback != AtomicDefaultRenderCallback) return;
    Geometry* g = atomic->geometry;
    const uint64_t looks = LooksHash(g);
    auto [it, added] = recolours_.try_emplace(g);
    Recolour& r = it->second;
    if (added) r.source = GeometryAddRef(g);
    if (added || r.lockSerial != g->lockSerial || r.vertices != g->vertexCount ||
        r.triangles != g->triangleCount || r.looks != looks) {
        if (r.drawn) GeometryDestroy(r.drawn);
        r.drawn = MakeRecoloured(g);
        r.lockSerial = g->lockSerial;
        r.vertices = g->vertexCount;
        r.triangles = g->triangleCount;
        r.looks = looks;
    }
    r.frame = frame_;
    if (!r.drawn) return;
    auto [c, inserted] = recoloured_.Emplace(atomic);
    if (!c->copy) {
        c->copy = AtomicCreate();
        Frame* frame = c->copy ? FrameCreate() : nullptr;
        if (!frame) {
            merged_mesh::FreeOwnAtomic(c->copy);
            c->copy = nullptr;
            return; // dropped at the end of the walk, its frame being old
        }
        AtomicSetFrame(c->copy, frame);
        c->copy->pipeline = colourPipeline_;
    }
    if (c->copy->geometry != r.drawn) AtomicSetGeometry(c->copy, r.drawn, 0);
    c->recolour = &r;
    c->frame = frame_;
}

bool StaticBatch::DrawRecoloured(Atomic* atomic, RecolourCopy& copy) {
    const Recolour* r = copy.recolour;
    const Geometry* g = atomic->geometry;
    if (copy.frame != frame_ || !copy.copy || !r || g != r->source || !r->drawn ||
        copy.copy->geometry != r->drawn || g->lockSerial != r->lockSerial ||
        g->vertexCount != r->vertices || g->triangleCount != r->triangles || atomic->pipeline ||
        atomic->renderCallback != AtomicDefaultRenderCallback || LooksHash(g) != r->looks)
        return false;
    // At the atomic's place now.
    const Matrix& m = *FrameGetWorldMatrix(AtomicGetFrame(atomic));
    Frame* own = AtomicGetFrame(copy.copy);
    float at[12], was[12];
    MatrixRow(m, at);
    MatrixRow(*FrameGetMatrix(own), was);
    if (std::memcmp(at, was, sizeof(at)) != 0) {
        *FrameGetMatrix(own) = m;
        FrameMarkDirty(own);
    }
    copy.copy->renderCallback(copy.copy);
    return true;
}

void StaticBatch::FreeRecoloured() {
    for (auto& [atomic, copy] : recoloured_) merged_mesh::FreeOwnAtomic(copy.copy);
    recoloured_.clear();
    for (auto& [g, r] : recolours_) {
        if (r.drawn) GeometryDestroy(r.drawn);
        GeometryDestroy(r.source);
    }
    recolours_.clear();
}
