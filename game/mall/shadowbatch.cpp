/*
 * Gathers small shadow quads while the world is being drawn and sends them as merged meshes. Apply
 * hooks Occluded into the world and keeps the callback it found there; Occluded files each atomic
 * that passes Takes under the Look with the same material, format and triangle corners; Render has
 * Fill sort and write each list into that Look's mesh, draws it and empties the list. The order
 * per frame is therefore Apply, the world's own render, then Render. The lists hold plain
 * pointers, so a taken atomic must live until Render is done.
 */
#include "game/mall/shadowbatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/framework/modelobject.h"
#include "app/framework/translucency.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/mergedmesh.h"

namespace {

// A shadow is a few corners; larger models are left to the world.
constexpr int32_t kMaxShadowVertices = 16;
// Counted in shadows, not vertices. Grow rounds a mesh's capacity up to a multiple of this, so one
// more shadow in view seldom means a new mesh.
constexpr int32_t kCapacityStep = 64;
// A look with nothing to draw for this many frames gives its mesh back.
constexpr int32_t kIdleFrames = 120;

// One material on every triangle, corners in range, the arrays its format
// names present.
bool SimpleGeometry(const Geometry* g) {
    // LookFor, Grow and Fill read the first morph target, the first material and the arrays
    // without testing them again, so whatever they rely on has to be refused here.
    if (!g || g->morphTargetCount != 1 || !g->morphTargets || !g->morphTargets[0].positions ||
        !g->triangles || g->vertexCount <= 0 || g->vertexCount > kMaxShadowVertices ||
        g->triangleCount <= 0 || (g->format & GEOMETRY_NATIVE_DATA) || g->materials.count != 1 ||
        SkinGeometryGetSkin(g))
        return false;
    const Material* m = g->materials.materials[0];
    if (!m || m->pipeline) return false;
    if ((g->format & GEOMETRY_HAS_NORMALS) && !g->morphTargets[0].normals) return false;
    if ((g->format & GEOMETRY_HAS_PRELIT) && !g->prelitColors) return false;
    for (int32_t s = 0; s < g->texCoordSetCount; ++s)
        if (!g->texCoords[s]) return false;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& t = g->triangles[i];
        // Grow shifts each index by a whole slot, so a corner past vertexCount would land in the
        // next shadow's vertices.
        if (t.materialIndex != 0 || t.vertex[0] >= g->vertexCount ||
            t.vertex[1] >= g->vertexCount || t.vertex[2] >= g->vertexCount)
            return false;
    }
    return true;
}

} // namespace

ShadowBatch::~ShadowBatch() { Clear(); }

// Zeroing the capacity along with the pointer makes the next Grow build anew. The look's key and
// its taken list stay.
void ShadowBatch::FreeMerged(Look& look) {
    merged_mesh::FreeOwnAtomic(look.merged);
    look.merged = nullptr;
    look.capacity = 0;
}

void ShadowBatch::Clear() {
    for (Look& look : looks_) FreeMerged(look);
    looks_.clear();
    world_ = nullptr;
    before_ = nullptr;
    beforeData_ = nullptr;
}

// Fill copies the first morph target as it stands, so an atomic with its own pipeline or one
// between two morph targets has to be left to the world. The frame name must equal "shadow"
// exactly, and is looked up after the cheaper tests.
bool ShadowBatch::Takes(Atomic* a) {
    if (a->renderCallback != QueueTranslucentAtomic || a->pipeline || a->startMorphTarget != 0 ||
        a->endMorphTarget != 0 || !SimpleGeometry(a->geometry))
        return false;
    Frame* frame = AtomicGetFrame(a);
    const char* name = frame ? FrameUserDataName(a) : nullptr;
    return name && std::strcmp(name, "shadow") == 0 &&
           merged_mesh::Rigid(*FrameGetWorldMatrix(frame));
}

void ShadowBatch::Apply(World* world) {
    if (world != world_) Clear();
    world_ = world;
    if (!world) return;
    // Emptied here as well as in Render, so a frame that was noted but not rendered leaves no old
    // atomics behind.
    for (Look& look : looks_) look.taken.clear();
    order_ = 0;
    // The world's callback must have been set afresh since the last Apply. Otherwise before_ would
    // be Occluded with this same batch, which would call itself without end.
    before_ = world->occluded;
    beforeData_ = world->occlusionData;
    // Lights of the sectors light each shadow by where it stands.
    if (merged_mesh::HasLocalLights(world)) return;
    // When Apply returns before this, the callback found stays in place, nothing is taken and the
    // world draws the shadows itself.
    WorldSetOcclusionCallback(world, Occluded, this);
}

// Finds the look by linear search or appends a new one. The pointer leads into looks_, so it holds
// until the next look is added or erased.
ShadowBatch::Look* ShadowBatch::LookFor(Atomic* a) {
    const Geometry* g = a->geometry;
    const merged_mesh::MaterialLook key = merged_mesh::LookOf(g->materials.materials[0]);
    const uint32_t format = g->format & merged_mesh::kDrawnFormat;
    auto same = [&](const Look& look) {
        // The sizes are compared first, which keeps the corner loop below within look.corners: two
        // triangles need exactly 6 entries.
        if (!(look.look == key) || look.format != format || look.vertices != g->vertexCount ||
            look.corners.size() != size_t(g->triangleCount) * 3)
            return false;
        for (int32_t i = 0; i < g->triangleCount; ++i)
            for (int c = 0; c < 3; ++c)
                if (look.corners[size_t(i) * 3 + c] != g->triangles[i].vertex[c]) return false;
        return true;
    };
    for (Look& look : looks_)
        if (same(look)) return &look;
    Look& look = looks_.emplace_back();
    look.look = key;
    look.format = format;
    look.vertices = g->vertexCount;
    for (int32_t i = 0; i < g->triangleCount; ++i)
        for (int c = 0; c < 3; ++c) look.corners.push_back(g->triangles[i].vertex[c]);
    return &look;
}

// Returning true keeps the world from drawing the atomic, so it is returned for a shadow only once
// that is on a list.
bool ShadowBatch::Occluded(const Camera* camera, Atomic* atomic, void* batch) {
    auto* self = static_cast<ShadowBatch*>(batch);
    // The earlier callback is asked first, since an atomic it hides must not come back through the
    // merged mesh.
    if (self->before_ && self->before_(camera, atomic, self->beforeData_)) return true;
    if (!Takes(atomic)) return false;
    Look* look = self->LookFor(atomic);
    // Past what one mesh holds, the world draws the rest.
    if (int32_t(look->taken.size()) >= GEOMETRY_MAX_VERTICES / look->vertices) return false;
    // The translucency queue's distance: the sphere's centre to the camera.
    const Sphere* sphere = AtomicGetWorldBoundingSphere(atomic);
    Vector3 eye{0, 0, 0};
    if (Frame* frame = CameraGetFrame(const_cast<Camera*>(camera)))
        eye = FrameGetWorldMatrix(frame)->position;
    const float dx = sphere->centre.x - eye.x, dy = sphere->centre.y - eye.y,
                dz = sphere->centre.z - eye.z;
    const float distance = dx * dx + dy * dy + dz * dz;
    // Squared distance sorts the same as distance, so no root is taken. A NaN would break the
    // strict ordering std::sort needs in Fill; as infinity it sorts as farthest. The running order
    // settles ties.
    look->taken.push_back({atomic, std::isnan(distance) ? HUGE_VALF : distance, self->order_++});
    return true;
}

// Makes sure the mesh has room for the wanted shadows, building a larger one from the first
// shadow's geometry if not. On failure the old mesh is already gone and Render draws the shadows
// singly.
bool ShadowBatch::Grow(Look& look, Atomic* first, int32_t wanted) {
    if (look.merged && wanted <= look.capacity) return true;
    // A quarter to spare, in whole steps: the count of shadows in view
    // wanders from frame to frame, and every slot past it is still sent.
    int32_t capacity = std::max(kCapacityStep, (wanted + wanted / 4 + kCapacityStep - 1) /
                                                   kCapacityStep * kCapacityStep);
    // Wanting 60 shadows gives (60 + 15 + 63) / 64 * 64 = 128. The cap is the limit Occluded keeps
    // for each list, so it does not push the capacity below wanted.
    capacity = std::min(capacity, GEOMETRY_MAX_VERTICES / look.vertices);
    FreeMerged(look);
    ++builds_;
    const Geometry* source = first->geometry;
    const int32_t v = look.vertices, t = source->triangleCount;
    Geometry* g = GeometryCreate(capacity * v, capacity * t, look.format | GEOMETRY_HAS_POSITIONS);
    if (!g) return false;
    if (MaterialListAppendMaterial(&g->materials, source->materials.materials[0]) < 0) {
        GeometryDestroy(g);
        return false;
    }
    MorphTarget& target = g->morphTargets[0];
    for (int32_t s = 0; s < capacity; ++s) {
        for (int32_t i = 0; i < t; ++i) {
            Triangle& out = g->triangles[s * t + i];
            // Slot s owns the vertices from s * v on: with four vertices to a shadow, corner 3 of
            // slot 2 becomes index 11.
            for (int c = 0; c < 3; ++c)
                out.vertex[c] = static_cast<uint16_t>(s * v + source->triangles[i].vertex[c]);
            out.materialIndex = 0;
        }
        // Until filled, a slot's corners meet in one point and draw nothing.
        for (int32_t i = 0; i < v; ++i) {
            target.positions[s * v + i] = source->morphTargets[0].positions[0];
            if (target.normals) target.normals[s * v + i] = source->morphTargets[0].normals[i];
        }
        // Starting each slot with the first shadow's colours and texture coordinates means Fill
        // finds no difference for shadows that share them, and need not send those arrays again.
        if (g->prelitColors)
            std::memcpy(g->prelitColors + s * v, source->prelitColors, sizeof(RGBA) * size_t(v));
        for (int32_t set = 0; set < g->texCoordSetCount; ++set)
            if (g->texCoords[set] && source->texCoords[set])
                std::memcpy(g->texCoords[set] + s * v, source->texCoords[set],
                            sizeof(TexCoords) * size_t(v));
    }
    target.boundingSphere = source->morphTargets[0].boundingSphere;
    Atomic* atomic = merged_mesh::OwnAtomic(g);
    if (!atomic) return false;
    look.merged = atomic;
    look.capacity = capacity;
    return true;
}

// Writes the taken shadows into the mesh in world space. The list must not be empty, as its front
// serves as the model for a new mesh; Render sees to that.
bool ShadowBatch::Fill(Look& look) {
    // Farthest first, as the translucency queue draws them: among equal
    // distances the one taken later first.
    std::sort(look.taken.begin(), look.taken.end(), [](const Taken& a, const Taken& b) {
        if (a.distance != b.distance) return a.distance > b.distance;
        return a.order > b.order;
    });
    const auto count = static_cast<int32_t>(look.taken.size());
    // The mesh draws with the material of the shadow it was made from: made
    // again should that material have come to look otherwise.
    if (look.merged &&
        !(merged_mesh::LookOf(look.merged->geometry->materials.materials[0]) == look.look))
        FreeMerged(look);
    if (!Grow(look, look.taken.front().atomic, count)) return false;
    Geometry* g = look.merged->geometry;
    MorphTarget& target = g->morphTargets[0];
    const int32_t v = look.vertices;
    // Positions move every frame; normals, colours and texture coordinates
    // are written (and sent again) only where a slot's differ.
    uint16_t locks = GEOMETRY_LOCK_POSITIONS;
    // The slot number is also the place in the triangle list, so the sorted order becomes the
    // order of drawing inside the mesh.
    for (int32_t s = 0; s < count; ++s) {
        Atomic* a = look.taken[size_t(s)].atomic;
        const Geometry* source = a->geometry;
        const Matrix& m = *FrameGetWorldMatrix(AtomicGetFrame(a));
        const MorphTarget& from = source->morphTargets[0];
        for (int32_t i = 0; i < v; ++i) {
            target.positions[s * v + i] = merged_mesh::Transform(m, from.positions[i]);
            if (target.normals) {
                const Vector3 n = merged_mesh::Turn(m, from.normals[i]);
                Vector3& out = target.normals[s * v + i];
                // Compared bit by bit, so a NaN that stays the same does not count as changed
                // every frame.
                if (std::memcmp(&out, &n, sizeof(n)) != 0) {
                    out = n;
                    locks |= GEOMETRY_LOCK_NORMALS;
                }
            }
        }
        if (g->prelitColors &&
            std::memcmp(g->prelitColors + s * v, source->prelitColors, sizeof(RGBA) * size_t(v))) {
            std::memcpy(g->prelitColors + s * v, source->prelitColors, sizeof(RGBA) * size_t(v));
            locks |= GEOMETRY_LOCK_PRELIT;
        }
        for (int32_t set = 0; set < g->texCoordSetCount; ++set) {
            TexCoords* out = g->texCoords[set] + s * v;
            if (std::memcmp(out, source->texCoords[set], sizeof(TexCoords) * size_t(v))) {
                std::memcpy(out, source->texCoords[set], sizeof(TexCoords) * size_t(v));
                locks |= GeometryLockTexCoords(set);
            }
        }
    }
    // The slots left over collapse onto the first corner.
    const Vector3 rest = target.positions[0];
    for (int32_t i = count * v; i < look.capacity * v; ++i) target.positions[i] = rest;
    // Just the filled slots are measured; the rest sit on a corner already inside the sphere.
    const Sphere sphere = merged_mesh::EnclosingSphere(target.positions, count * v);
    target.boundingSphere = sphere;
    look.merged->boundingSphere = sphere;
    // The sphere was replaced by hand, so the cached world sphere has to be marked stale.
    look.merged->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    // Locking after the writes tells the engine which arrays changed; those not named in locks are
    // not flagged for sending.
    GeometryLock(g, locks);
    GeometryUnlock(g);
    return true;
}

void ShadowBatch::Render() {
    drawn_ = draws_ = 0;
    for (auto it = looks_.begin(); it != looks_.end();) {
        Look& look = *it;
        if (look.taken.empty()) {
            if (++look.idle >= kIdleFrames) {
                // A Look has no destructor that frees its mesh, so this must come before the
                // erase, which also moves later looks down into this place.
                FreeMerged(look);
                it = looks_.erase(it);
                continue;
            }
            ++it;
            continue;
        }
        look.idle = 0;
        if (Fill(look)) {
            look.merged->renderCallback(look.merged);
            drawn_ += int32_t(look.taken.size());
            ++draws_;
        } else {
            // No mesh to hold them: drawn one by one, as the queue would.
            for (const Taken& t : look.taken) AtomicDefaultRenderCallback(t.atomic);
        }
        look.taken.clear();
        ++it;
    }
    order_ = 0;
}
