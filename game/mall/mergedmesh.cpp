/*
 * Tests matrices for pure rotation, reduces materials to plain values, bounds points with a
 * sphere, wraps geometry in an atomic and reads a world's lights. The functions keep no shared
 * state. OwnAtomic and FreeOwnAtomic belong together: the frame created by the first is destroyed
 * by the second.
 */
#include "game/mall/mergedmesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"

namespace merged_mesh {

bool Rigid(const Matrix& m) {
    constexpr float kTolerance = 1e-4f;
    auto dot = [](const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // Squared lengths are compared, so a scale of 1.01 gives 1.0201 and fails. The translation is
    // not tested.
    if (std::fabs(dot(m.right, m.right) - 1.0f) > kTolerance ||
        std::fabs(dot(m.up, m.up) - 1.0f) > kTolerance ||
        std::fabs(dot(m.at, m.at) - 1.0f) > kTolerance ||
        std::fabs(dot(m.right, m.up)) > kTolerance || std::fabs(dot(m.right, m.at)) > kTolerance ||
        std::fabs(dot(m.up, m.at)) > kTolerance)
        return false;
    const Vector3 cross{m.right.y * m.up.z - m.right.z * m.up.y,
                        m.right.z * m.up.x - m.right.x * m.up.z,
                        m.right.x * m.up.y - m.right.y * m.up.x};
    // Mirrored axes pass the tests above but fail here: right (1,0,0), up (0,1,0) and at (0,0,-1)
    // give -1.
    return dot(cross, m.at) > 0.0f;
}

MaterialLook LookOf(const Material* m) {
    uint32_t colour = 0;
    std::memcpy(&colour, &m->color, sizeof(colour));
    return {m->texture, colour, m->surfaceProps.ambient, m->surfaceProps.specular,
            m->surfaceProps.diffuse};
}

Sphere EnclosingSphere(const Vector3* points, int32_t count) {
    // With no points these bounds cancel out to a centre at the origin, and the radius is just the
    // 1e-4 margin.
    Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (int32_t i = 0; i < count; ++i) {
        const Vector3& p = points[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Sphere sphere{{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f}, 0.0f};
    float r2 = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const Vector3& p = points[i];
        const float dx = p.x - sphere.centre.x, dy = p.y - sphere.centre.y,
                    dz = p.z - sphere.centre.z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    // The margin absorbs rounding, so points on the edge stay inside: 10 becomes 10.0011.
    sphere.radius = std::sqrt(r2) * 1.0001f + 1e-4f;
    return sphere;
}

// Takes over the caller's reference to the piece, on failure too, so the piece must not be used
// after a null result.
Atomic* OwnAtomic(Geometry* piece) {
    if (!piece) return nullptr;
    Atomic* atomic = GeometryUnlock(piece) ? AtomicCreate() : nullptr;
    Frame* frame = atomic ? FrameCreate() : nullptr;
    if (!atomic || !frame) {
        if (atomic) AtomicDestroy(atomic);
        GeometryDestroy(piece);
        return nullptr;
    }
    AtomicSetFrame(atomic, frame);
    AtomicSetGeometry(atomic, piece, 0);
    GeometryDestroy(piece); // the atomic holds it
    return atomic;
}

void FreeOwnAtomic(Atomic* atomic) {
    if (!atomic) return;
    Frame* frame = AtomicGetFrame(atomic);
    // The frame is fetched and detached first, since it has to outlive the atomic to be destroyed
    // separately.
    AtomicSetFrame(atomic, nullptr);
    AtomicDestroy(atomic);
    if (frame) FrameDestroy(frame);
}

bool HasLocalLights(const World* world) {
    // The list is circular: when empty, its head links to itself.
    return world && world->localLights.next != &world->localLights;
}

float AmbientLight(const World* world) {
    float sum[3] = {};
    if (!world) return 0.0f;
    for (EngineLink* l = world->globalLights.next; l != &world->globalLights; l = l->next) {
        const Light* light = LINK_OWNER(l, Light, worldLink);
        if (!(light->object.object.flags & LIGHT_LIGHTS_ATOMICS) ||
            LightGetType(light) == LIGHT_DIRECTIONAL)
            continue;
        sum[0] += light->color.red;
        sum[1] += light->color.green;
        sum[2] += light->color.blue;
    }
    // Channels are summed before the largest is taken: (0.2, 0.5, 0) and (0.3, 0.1, 0) give 0.6,
    // not 0.8.
    return std::max({sum[0], sum[1], sum[2]});
}

} // namespace merged_mesh
