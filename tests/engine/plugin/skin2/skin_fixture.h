// A started engine (fake driver) with the world library, hierarchical
// animation and the skin plugin, and builders of skinned geometries.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace skin_test {

inline bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !WorldAttach() ||
        !AnimPluginAttach() || !HAnimPluginAttach() || !SkinPluginAttach()) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

inline void StopEngine() {
    EngineStop();
    EngineClose();
    EngineTerm();
}

// A distinct matrix per bone (the flags word kept 0).
inline Matrix BoneMatrix(uint32_t b) {
    Matrix m{};
    const float f = float(b);
    m.right = {1 + f, 0.5f, -f};
    m.up = {0.25f * f, 1, 2};
    m.at = {3, -f, 1};
    m.position = {f, 2 * f, -3 * f};
    return m;
}

// A geometry of `vertices` points with a skin of `bones` bones whose
// vertices use `weights` slots each; split data when `split`.
inline Geometry* SkinnedGeometry(int32_t vertices, uint32_t bones, uint32_t weights, bool split) {
    Geometry* g = GeometryCreate(vertices, 0, GEOMETRY_HAS_POSITIONS);
    if (!g) return nullptr;
    for (int32_t v = 0; v < vertices; ++v) g->morphTargets[0].positions[v] = {float(v), 1, 2};
    std::vector<uint32_t> idx(vertices);
    std::vector<float> w(4 * vertices, 0.0f);
    std::vector<Matrix> m(bones);
    for (uint32_t b = 0; b < bones; ++b) m[b] = BoneMatrix(b);
    for (int32_t v = 0; v < vertices; ++v) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4; ++k) word |= ((v + k) % bones) << (8 * k);
        idx[v] = word;
        const float share[4][4] = {
            {1, 0, 0, 0}, {0.75f, 0.25f, 0, 0}, {0.5f, 0.3f, 0.2f, 0}, {0.4f, 0.3f, 0.2f, 0.1f}};
        for (uint32_t k = 0; k < 4; ++k) w[4 * v + k] = share[weights - 1][k];
    }
    Skin* s = SkinCreate();
    s->maxWeightsPerVertex = weights;
    SkinCreateData(s, bones, 0, vertices, nullptr, idx.data(), w.data(), m.data());
    SkinFindUsedBones(s, idx.data(), w.data(), s->usedBones, &s->usedBoneCount, vertices);
    if (split) {
        const uint32_t meshes = 2, runs = 3;
        s->boneLimit = 2;
        s->splitMeshCount = meshes;
        s->splitRunCount = runs;
        s->splitBlock = static_cast<uint8_t*>(EngineCalloc(1, bones + 2 * (meshes + runs)));
        s->splitMeshes = s->splitBlock + bones;
        s->splitRuns = s->splitMeshes + 2 * meshes;
        for (uint32_t b = 0; b < bones; ++b) s->splitBlock[b] = uint8_t(bones - 1 - b);
        const uint8_t meshTable[4] = {0, 2, 2, 1};
        const uint8_t runTable[6] = {0, 1, 1, 1, 0, 1};
        std::memcpy(s->splitMeshes, meshTable, 4);
        std::memcpy(s->splitRuns, runTable, 6);
    }
    SkinGeometrySetSkin(g, s);
    return g;
}

// The bytes of a memory stream opened for writing, freed.
inline std::vector<uint8_t> Close(Stream* s) {
    StreamMemory out{};
    StreamClose(s, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

// The skin sub-chunk body of a geometry as its writer makes it.
inline std::vector<uint8_t> SkinBody(const Geometry* g) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    if (!SkinGeometryStreamWrite(s, 0, g, 0, 0)) {
        Close(s);
        return {};
    }
    return Close(s);
}

// Runs a reader callback over `body`; true when it returned the stream.
template <typename Read>
bool ReadBody(const std::vector<uint8_t>& body, void* object, Read read) {
    StreamMemory m{const_cast<uint8_t*>(body.data()), uint32_t(body.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    const bool ok = read(s, int32_t(body.size()), object, 0, 0) != nullptr;
    StreamClose(s, nullptr);
    return ok;
}

} // namespace skin_test
