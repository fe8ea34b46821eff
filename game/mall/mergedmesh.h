// What the merged copies of the world's atomics share: the tests of what may
// be merged, the placing of vertices in world space, the key of materials
// that draw alike and the sphere round a merged mesh.
#pragma once

#include <cstdint>
#include <tuple>

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/geometry.h"

struct Atomic;
struct Material;
struct Texture;
struct World;

namespace merged_mesh {

// The format bits that change how a mesh is drawn.
constexpr uint32_t kDrawnFormat =
    GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_HAS_PRELIT | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
    GEOMETRY_MODULATE_MATERIAL_COLOR | GEOMETRY_MULTI_TEXCOORD_SETS | GEOMETRY_TEXCOORD_COUNT_MASK;

// A turn and a move only: unit rows at right angles, not mirrored.
bool Rigid(const Matrix& m);

inline Vector3 Transform(const Matrix& m, const Vector3& v) {
    return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x + m.position.x,
            v.x * m.right.y + v.y * m.up.y + v.z * m.at.y + m.position.y,
            v.x * m.right.z + v.y * m.up.z + v.z * m.at.z + m.position.z};
}

inline Vector3 Turn(const Matrix& m, const Vector3& v) {
    return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x,
            v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
            v.x * m.right.z + v.y * m.up.z + v.z * m.at.z};
}

// What the drawing of a material depends on.
struct MaterialLook {
    const Texture* texture;
    uint32_t colour;
    float ambient, specular, diffuse;
    bool operator<(const MaterialLook& o) const {
        return std::tie(texture, colour, ambient, specular, diffuse) <
               std::tie(o.texture, o.colour, o.ambient, o.specular, o.diffuse);
    }
    bool operator==(const MaterialLook& o) const { return !(*this < o) && !(o < *this); }
};
MaterialLook LookOf(const Material* m);

// The sphere round the box of the points, a hair larger than the farthest.
Sphere EnclosingSphere(const Vector3* points, int32_t count);

// A render-only atomic of the locked `piece` (its bounding sphere set) with a
// frame of its own; the atomic holds the piece. Null, the piece freed, when
// it cannot be made.
Atomic* OwnAtomic(Geometry* piece);
// Frees such an atomic and its frame (null: nothing).
void FreeOwnAtomic(Atomic* atomic);

// Lights of the sectors light each atomic by where it stands: a merged mesh
// would not be lit the same.
bool HasLocalLights(const World* world);
// The brightest channel of the world's ambient lights that light atomics.
float AmbientLight(const World* world);

} // namespace merged_mesh
