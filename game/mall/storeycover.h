// What the floor of the storey in view hides: the blocks whose floor is drawn
// opaque, and whether a sphere below that floor lies wholly behind them as
// seen from the camera.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/plcore/vector.h"

class MallFloor;
struct Atomic;
struct Geometry;
struct World;

class StoreyCover {
public:
    // Reads the opaque floor blocks of `storey` (its base atomic as drawn);
    // false, and nothing hidden, when the storey has no floor mesh in the world.
    bool Build(MallFloor* storey, float blockSize);
    // True when every line from the camera's position to the sphere crosses
    // an opaque floor block. Perspective cameras above the floor only.
    bool Hides(const Camera* camera, const Sphere* sphere) const;
    // The same for the part of the sphere below `top`.
    bool Hides(const Camera* camera, const Sphere* sphere, float top) const;
    // The same for a box in world space: tighter than a sphere about it.
    bool Hides(const Camera* camera, const Vector3& lo, const Vector3& hi) const;
    // The same for an atomic: its bounding sphere, cut at the highest point of
    // its geometry where the sphere reaches above the floor (a storey's walls
    // stop short of the floor above; their spheres do not).
    bool Hides(const Camera* camera, Atomic* atomic);
    // The occlusion callback of the world while the cover is set.
    static bool Occluded(const Camera* camera, Atomic* atomic, void* cover);
    // Sets (storey non-null and with a floor) or clears the world's occlusion.
    void Apply(World* world, MallFloor* storey, float blockSize);

    int32_t OpaqueCount() const;

private:
    // The part of the sphere's box below `top` wholly under opaque blocks.
    bool BoxHidden(const Camera* camera, const Sphere& sphere, float top) const;
    bool BoxHidden(const Camera* camera, const Vector3& lo, const Vector3& hi) const;
    // The world height of the atomic's highest vertex, kept while the atomic,
    // its geometry and its place stay the same.
    float GeometryTop(Atomic* atomic);

    struct Top {
        const Geometry* geometry;
        uint32_t lockSerial;
        float matrix[12];
        float top;
    };
    std::unordered_map<const Atomic*, Top> tops_;
    // What the blocks below were read from.
    struct Source {
        const MallFloor* storey = nullptr;
        const Atomic* atomic = nullptr;
        const Geometry* mesh = nullptr;
        uint32_t lockSerial = 0;
        float blockSize = 0.0f;
        int32_t columns = 0, rows = 0;
        float matrix[12] = {};
        std::vector<uint8_t> opaqueMaterials;
        bool operator==(const Source& o) const {
            return storey == o.storey && atomic == o.atomic && mesh == o.mesh &&
                   lockSerial == o.lockSerial && blockSize == o.blockSize && columns == o.columns &&
                   rows == o.rows && std::memcmp(matrix, o.matrix, sizeof(matrix)) == 0 &&
                   opaqueMaterials == o.opaqueMaterials;
        }
    };
    Source source_, candidate_;
    bool built_ = false;
    int32_t rows_ = 0, columns_ = 0;
    float blockSize_ = 0.0f;
    // Block (row r, column c) covers x in [x0 + r s, x0 + (r + 1) s] and
    // z in [z0 - (c + 1) s, z0 - c s].
    float x0_ = 0.0f, z0_ = 0.0f;
    float bottom_ = 0.0f, top_ = 0.0f; // the opaque floor's height range
    std::vector<uint8_t> opaque_;      // row by row
};
