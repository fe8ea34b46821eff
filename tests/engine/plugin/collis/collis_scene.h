// Engine set-up and generated scenes for the collision tests, the fuzz
// target and the benchmark: triangle soups, worlds cut into sectors (with or
// without collision trees) as world chunks, and geometries.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/src/plcore/vector.h"

struct Geometry;
struct Stream;
struct World;

namespace collis_test {

// Engine with the world library and the collision plugin, started; and back.
bool StartEngine();
void StopEngine();

struct Tri {
    Vector3 p[3];
};

// Deterministic random numbers for scenes and queries.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    float Uniform(float lo, float hi) {
        state_ = state_ * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
    }
    Vector3 Point(float lo, float hi) {
        return Vector3{Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)};
    }

private:
    uint32_t state_;
};

// `count` triangles with corners within `size` of a centre in [0, extent)^3.
std::vector<Tri> RandomTriangles(Random& random, int32_t count, float extent, float size);

struct WorldOptions {
    int32_t maxPerSector = 64; // triangles in a world sector
    bool trees = true;         // collision sub-chunks in the sectors' extensions
};
// A world chunk (type, length, stamp and body) holding the triangles.
std::vector<uint8_t> WorldChunk(const std::vector<Tri>& triangles, const WorldOptions& options);
// Reads a world chunk; null when the reader refuses it.
World* ReadWorld(const std::vector<uint8_t>& chunk);

// A geometry of the triangles with one material; with its tree when asked.
Geometry* MakeGeometry(const std::vector<Tri>& triangles, bool tree);

// The bytes a memory stream opened for writing holds; closes it.
std::vector<uint8_t> Written(Stream* stream);

} // namespace collis_test
