/*
 * Works out whether things below a storey's floor are hidden by the opaque part of that floor, and
 * serves as the world's occlusion callback. Apply runs Build, which reduces the floor mesh to a
 * grid of opaque flags with an origin and a height range, then registers Occluded. The queries end
 * in BoxHidden, which projects a box from the eye onto the floor and looks up the blocks it lands
 * on. Until Build has succeeded, built_ keeps the answers at false, and so do cases the test does
 * not handle, such as an eye below the floor.
 */
#include "game/mall/storeycover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/framework/modelobject.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "game/mall/mallblock.h"

namespace {

// A material drawn opaque everywhere: a texture without alpha, full alpha.
bool OpaqueMaterial(const Material* m) {
    // A material without a texture or raster counts as not opaque, so its block hides nothing. The
    // raster's format is shifted up 8 bits to line up with the RASTER_FORMAT constants before it
    // is masked.
    if (!m || !m->texture || !m->texture->raster || m->color.alpha != 255) return false;
    const int32_t format = (int32_t(m->texture->raster->format) << 8) & RASTER_FORMAT_PIXEL_MASK;
    return format == RASTER_FORMAT_888 || format == RASTER_FORMAT_565 ||
           format == RASTER_FORMAT_555 || format == RASTER_FORMAT_LUM8;
}

Vector3 Transform(const Matrix& m, const Vector3& v) {
    return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x + m.position.x,
            v.x * m.right.y + v.y * m.up.y + v.z * m.at.y + m.position.y,
            v.x * m.right.z + v.y * m.up.z + v.z * m.at.z + m.position.z};
}

// How far a block's triangles may miss its square and still count as covering it.
constexpr float kFit = 1e-3f;
// Kept between the floor and what it is taken to hide.
constexpr float kGap = 1e-2f;

} // namespace

bool StoreyCover::Build(MallFloor* storey, float blockSize) {
    Atomic* atomic = storey ? storey->baseAtomic : nullptr;
    Geometry* mesh = storey ? storey->floorMesh : nullptr;
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!atomic || !mesh || !frame || !storey->baseModel || !storey->baseModel->inWorld ||
        !(atomic->object.object.flags & ATOMIC_RENDER) || !mesh->triangles ||
        mesh->morphTargetCount < 1 || !mesh->morphTargets[0].positions || blockSize <= 0.0f ||
        storey->columns <= 0 || storey->rows <= 0) {
        // Forgetting the source as well makes the next call with a usable floor read the mesh
        // again instead of matching stale data.
        built_ = false;
        opaque_.clear();
        source_ = {};
        return false;
    }
    const Matrix& ltm = *FrameGetWorldMatrix(frame);
    // Read again only when the floor as drawn may have changed: another
    // storey, mesh, place or size, the mesh written, a material's picture.
    Source& source = candidate_; // its list kept from frame to frame
    source.storey = storey;
    source.atomic = atomic;
    source.mesh = mesh;
    source.lockSerial = mesh->lockSerial;
    source.blockSize = blockSize;
    source.columns = storey->columns;
    source.rows = storey->rows;
    // Just the twelve floats that Transform uses are kept, so the byte comparison in Source
    // depends on nothing else in the matrix.
    const float rows[12] = {ltm.right.x, ltm.right.y,    ltm.right.z,    ltm.up.x,
                            ltm.up.y,    ltm.up.z,       ltm.at.x,       ltm.at.y,
                            ltm.at.z,    ltm.position.x, ltm.position.y, ltm.position.z};
    std::memcpy(source.matrix, rows, sizeof(rows));
    // One flag per material catches a texture or alpha change, which need not alter the mesh's
    // lockSerial.
    source.opaqueMaterials.clear();
    for (int32_t k = 0; k < mesh->materials.count; ++k)
        source.opaqueMaterials.push_back(OpaqueMaterial(mesh->materials.materials[k]) ? 1 : 0);
    // A mesh being written (locked) is read afresh every time.
    const bool writing = mesh->pendingLockFlags != 0 || !mesh->mesh;
    // A match also returns a remembered failure: a floor without opaque blocks is not scanned
    // again until something in its source changes.
    if (!writing && source == source_) return built_;
    // Clearing source_ while the mesh is being written forces a full read on the next call too.
    // Otherwise the swap stores the new source and leaves the old list's memory in candidate_ for
    // reuse.
    if (writing) source_ = {};
    else std::swap(source_, candidate_);
    built_ = false;
    opaque_.clear();
    const Vector3* positions = mesh->morphTargets[0].positions;
    columns_ = storey->columns;
    rows_ = storey->rows;
    blockSize_ = blockSize;
    const int32_t count = rows_ * columns_;
    opaque_.assign(static_cast<size_t>(count), 0);
    bool first = true;
    // Block i owns triangles 2i and 2i + 1, row by row. A short mesh ends the loop early: with 5
    // triangles blocks 0 and 1 are read, and the remaining flags stay 0.
    for (int32_t i = 0; i < count && 2 * i + 1 < mesh->triangleCount; ++i) {
        const Triangle* t = &mesh->triangles[2 * i];
        // Both halves must share one opaque material, and the index is checked against the list
        // before it is used.
        if (t[0].materialIndex != t[1].materialIndex ||
            t[0].materialIndex >= mesh->materials.count ||
            !OpaqueMaterial(mesh->materials.materials[t[0].materialIndex]))
            continue;
        // The bounds start inverted so that the first vertex replaces both.
        Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        bool valid = true;
        for (int k = 0; k < 6 && valid; ++k) {
            // k runs over the six corners: k / 3 picks the triangle and k % 3 its vertex.
            const uint16_t v = t[k / 3].vertex[k % 3];
            if (v >= mesh->vertexCount) {
                valid = false;
                break;
            }
            const Vector3 p = Transform(ltm, positions[v]);
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        if (!valid) continue;
        // Two triangles over the whole square: half its area each, no gap.
        auto area = [&](const Triangle& tri) {
            // Half the cross product of two edges in the x-z plane gives the area seen from above;
            // height is ignored, and fabs makes the winding irrelevant.
            const Vector3 a = Transform(ltm, positions[tri.vertex[0]]);
            const Vector3 b = Transform(ltm, positions[tri.vertex[1]]);
            const Vector3 c = Transform(ltm, positions[tri.vertex[2]]);
            return 0.5f * std::fabs((b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z));
        };
        const float square = blockSize * blockSize;
        // With a blockSize of 4 the bounds must span 4 on x and z to within 0.001, and the two
        // areas must add up to 16 and differ from each other by no more than 0.004.
        if (std::fabs(hi.x - lo.x - blockSize) > kFit ||
            std::fabs(hi.z - lo.z - blockSize) > kFit ||
            std::fabs(area(t[0]) + area(t[1]) - square) > kFit * blockSize ||
            std::fabs(area(t[0]) - area(t[1])) > kFit * blockSize)
            continue;
        // Rows advance along +x and columns along -z, so stepping back by r and c gives the grid
        // origin this block implies. With 5 columns, block 7 is row 1, column 2.
        const int32_t r = i / columns_, c = i % columns_;
        const float x0 = lo.x - float(r) * blockSize, z0 = hi.z + float(c) * blockSize;
        if (first) {
            x0_ = x0;
            z0_ = z0;
            bottom_ = lo.y;
            top_ = hi.y;
            first = false;
        } else if (std::fabs(x0 - x0_) > kFit || std::fabs(z0 - z0_) > kFit) {
            continue; // off the grid the first opaque block sets
        } else {
            bottom_ = std::min(bottom_, lo.y);
            top_ = std::max(top_, hi.y);
        }
        opaque_[static_cast<size_t>(i)] = 1;
    }
    // Without a single opaque block there is no origin or height range to test against, so the
    // build counts as failed.
    built_ = !first;
    return built_;
}

int32_t StoreyCover::OpaqueCount() const {
    return built_ ? static_cast<int32_t>(std::count(opaque_.begin(), opaque_.end(), 1)) : 0;
}

bool StoreyCover::Hides(const Camera* camera, const Sphere* sphere) const {
    return sphere && BoxHidden(camera, *sphere, sphere->centre.y + sphere->radius);
}

bool StoreyCover::Hides(const Camera* camera, const Sphere* sphere, float top) const {
    return sphere && BoxHidden(camera, *sphere, top);
}

bool StoreyCover::Hides(const Camera* camera, const Vector3& lo, const Vector3& hi) const {
    return BoxHidden(camera, lo, hi);
}

// Not const, unlike the other overloads, because GeometryTop may add to tops_.
bool StoreyCover::Hides(const Camera* camera, Atomic* atomic) {
    const Sphere* sphere = atomic ? AtomicGetWorldBoundingSphere(atomic) : nullptr;
    if (!built_ || !sphere) return false;
    float top = sphere->centre.y + sphere->radius;
    if (top >= bottom_ - kGap) {
        // Centred above the floor (what stands on the storey in view): not
        // worth measuring.
        if (sphere->centre.y >= bottom_) return false;
        // When the geometry can't be measured GeometryTop gives 1e30, so the sphere's own top
        // stands and BoxHidden rejects it for reaching the floor.
        top = std::min(top, GeometryTop(atomic));
    }
    return BoxHidden(camera, *sphere, top);
}

float StoreyCover::GeometryTop(Atomic* atomic) {
    const Geometry* g = AtomicGetGeometry(atomic);
    Frame* frame = AtomicGetFrame(atomic);
    // Skinned or morphed vertices move away from the stored ones.
    if (!g || !frame || g->morphTargetCount != 1 || !g->morphTargets ||
        !g->morphTargets[0].positions || g->vertexCount <= 0 || SkinGeometryGetSkin(g))
        return 1e30f;
    const Matrix& m = *FrameGetWorldMatrix(frame);
    const float matrix[12] = {m.right.x, m.right.y,    m.right.z,    m.up.x,
                              m.up.y,    m.up.z,       m.at.x,       m.at.y,
                              m.at.z,    m.position.x, m.position.y, m.position.z};
    // The key is only an address, so the geometry, its lockSerial and the matrix must match as
    // well before the stored height is used.
    auto found = tops_.find(atomic);
    if (found != tops_.end() && found->second.geometry == g &&
        found->second.lockSerial == g->lockSerial &&
        std::memcmp(found->second.matrix, matrix, sizeof(matrix)) == 0)
        return found->second.top;
    // Single entries are never erased, so this limit is what bounds the map; clearing it costs
    // only fresh measurements.
    if (tops_.size() > 200000) tops_.clear();
    float top = -1e30f;
    const Vector3* p = g->morphTargets[0].positions;
    for (int32_t i = 0; i < g->vertexCount; ++i) top = std::max(top, Transform(m, p[i]).y);
    Top& entry = tops_[atomic];
    entry.geometry = g;
    entry.lockSerial = g->lockSerial;
    std::memcpy(entry.matrix, matrix, sizeof(matrix));
    entry.top = top;
    return top;
}

bool StoreyCover::BoxHidden(const Camera* camera, const Sphere& sphere, float boxTop) const {
    const float r = sphere.radius;
    const Vector3& s = sphere.centre;
    return BoxHidden(camera, {s.x - r, s.y - r, s.z - r},
                     {s.x + r, std::min(boxTop, s.y + r), s.z + r});
}

bool StoreyCover::BoxHidden(const Camera* camera, const Vector3& lo, const Vector3& hi) const {
    if (!built_ || !camera || camera->projection != PROJECTION_PERSPECTIVE) return false;
    const float low = lo.y, high = hi.y;
    // The box must end below the lowest opaque floor, which together with the eye test further
    // down keeps the divisor of t positive. An inverted box, as when the cut lies under the
    // sphere, is not hidden.
    if (high >= bottom_ - kGap || high < low) return false;
    Frame* frame = CameraGetFrame(camera);
    if (!frame) return false;
    const Matrix& view = *FrameGetWorldMatrix(frame);
    const Vector3 eye = view.position;
    if (eye.y <= top_ + kGap) return false;
    // Where the lines from the eye to the box cross the floor's
    // lowest and highest planes: a convex region inside these bounds.
    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f;
    // The floor need not be level, so a line may cross it anywhere between bottom_ and top_. Both
    // crossings are taken, and the bounds then contain every point between them.
    for (const float plane : {bottom_, top_}) {
        for (int k = 0; k < 8; ++k) {
            const Vector3 p{k & 1 ? hi.x : lo.x, k & 2 ? high : low, k & 4 ? hi.z : lo.z};
            // With the eye at height 10, a plane at 4 and a corner at 0, t is 0.6; a corner 5
            // units along x from the eye then crosses the plane 3 units along.
            const float t = (eye.y - plane) / (eye.y - p.y); // in (0, 1)
            const float x = eye.x + (p.x - eye.x) * t, z = eye.z + (p.z - eye.z) * t;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minZ = std::min(minZ, z);
            maxZ = std::max(maxZ, z);
        }
    }
    // The floor in front of it must lie past the near plane, or the floor is
    // clipped away there and shows what lies under it.
    const Vector3& ahead = view.at;
    const float length = std::sqrt(ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z);
    if (length <= 0.0f) return false;
    for (const float plane : {bottom_, top_})
        for (const float x : {minX, maxX})
            for (const float z : {minZ, maxZ}) {
                // Depth along the view direction is linear, so if these eight corners pass,
                // everything between them does too.
                const float depth =
                    ((x - eye.x) * ahead.x + (plane - eye.y) * ahead.y + (z - eye.z) * ahead.z) /
                    length;
                if (depth <= camera->nearPlane + kGap) return false;
            }
    const float inv = 1.0f / blockSize_;
    // Larger z means a smaller column, so maxZ gives the first column. With blockSize 4, x0_ 0 and
    // z0_ 20, x from 5 to 9 gives rows 1 to 2, and z from 9 to 13 gives columns 1 to 2.
    const float r0 = std::floor((minX - x0_) * inv), r1 = std::floor((maxX - x0_) * inv);
    const float c0 = std::floor((z0_ - maxZ) * inv), c1 = std::floor((z0_ - minZ) * inv);
    // Anything reaching past the grid is not covered. The comparison is done in floats, before the
    // casts, so that huge values never reach an integer or an index.
    if (r0 < 0.0f || c0 < 0.0f || r1 >= float(rows_) || c1 >= float(columns_)) return false;
    for (int32_t row = int32_t(r0); row <= int32_t(r1); ++row)
        for (int32_t column = int32_t(c0); column <= int32_t(c1); ++column)
            if (!opaque_[static_cast<size_t>(row * columns_ + column)]) return false;
    return true;
}

bool StoreyCover::Occluded(const Camera* camera, Atomic* atomic, void* cover) {
    return static_cast<StoreyCover*>(cover)->Hides(camera, atomic);
}

// Meant to be called again as the view changes: Build returns early for an unchanged floor. The
// world is given this object's address, so the cover must stay alive until the callback is
// cleared, which a null storey does.
void StoreyCover::Apply(World* world, MallFloor* storey, float blockSize) {
    if (!world) return;
    if (storey && Build(storey, blockSize)) WorldSetOcclusionCallback(world, Occluded, this);
    else WorldSetOcclusionCallback(world, nullptr, nullptr);
}
