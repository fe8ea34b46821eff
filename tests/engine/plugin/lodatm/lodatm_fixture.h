// A started engine with the level-of-detail plugin (attached first, as the
// game does) and the world library, and a sample LOD atomic.
#pragma once

#include <cstdint>

#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace lodatm_test {

inline bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !LODAtomicPluginAttach() ||
        !WorldAttach()) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

// Level i of the sample has 3 + i vertices.
inline Geometry* LevelGeometry(int32_t level) {
    Geometry* g = GeometryCreate(3 + level, 0, GEOMETRY_HAS_POSITIONS);
    if (!g) return nullptr;
    for (int32_t v = 0; v < 3 + level; ++v) {
        g->morphTargets[0].positions[v] = Vector3{float(v), float(level), 0.0f};
    }
    return g;
}

// An atomic on its own frame with geometry in the levels where `filled`
// has a bit, level `current` current (and the atomic's geometry).
inline Atomic* BuildAtomic(uint32_t filled, int32_t current, float scale) {
    Atomic* a = AtomicCreate();
    AtomicSetFrame(a, FrameCreate());
    for (int32_t i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        if (!(filled & (1u << i))) continue;
        Geometry* g = LevelGeometry(i);
        LODAtomicSetGeometry(a, i, g);
        GeometryDestroy(g);
    }
    LODAtomicGetData(a)->scale = scale;
    LODAtomicGetData(a)->range = 150.0f;
    LODAtomicSetCurrentLevel(a, current);
    return a;
}

inline void DestroyAtomic(Atomic* a) {
    Frame* f = AtomicGetFrame(a);
    AtomicDestroy(a);
    if (f) FrameDestroy(f);
}

} // namespace lodatm_test
