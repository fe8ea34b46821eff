// A started engine with the keyframe toolkit and the hierarchical-animation
// plugin, a small animated model and a standard animation for it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/hanim/stdkey.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/tool/anim/anim.h"
#include "tests/engine/src/fake_driver.h"

namespace hanim_test {

inline bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !AnimPluginAttach() ||
        !HAnimPluginAttach()) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

constexpr float kPi = 3.14159265358979f;

inline Quaternion AxisAngle(Vector3 unitAxis, float degrees) {
    const float half = degrees * kPi / 360.0f;
    const float s = std::sin(half);
    return Quaternion{unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, std::cos(half)};
}

// The model: a top frame above the hierarchy's root frame R (node 0); R's
// children A (node 1, which has child B, node 2) and C (node 3).
constexpr int32_t kNodes = 4;
constexpr int32_t kIds[kNodes] = {100, 101, 102, 103};
constexpr int32_t kFlags[kNodes] = {0, HANIM_NODE_PUSH, HANIM_NODE_POP, HANIM_NODE_POP};
constexpr int32_t kParent[kNodes] = {-1, 0, 1, 0};

struct Model {
    Frame* top;
    Frame* nodes[kNodes];
};

inline Model BuildModel(uint32_t hierarchyFlags) {
    Model m{};
    m.top = FrameCreate();
    const Vector3 lift{0, 0, 5};
    FrameTranslate(m.top, &lift, COMBINE_REPLACE);
    for (int32_t i = 0; i < kNodes; ++i) {
        m.nodes[i] = HAnimFrameSetNodeId(FrameCreate(), kIds[i]);
        FrameAddChild(kParent[i] < 0 ? m.top : m.nodes[kParent[i]], m.nodes[i]);
    }
    HAnimFrameSetHierarchy(m.nodes[0], HAnimHierarchyCreate(kNodes, kFlags, kIds, hierarchyFlags,
                                                            sizeof(InterpolatedKeyframeStd)));
    return m;
}

// Each node turns about its own axis from a0 to a1 degrees and moves from t0
// to t1 over the two seconds of the animation.
struct NodeMotion {
    Vector3 axis;
    float a0, a1;
    Vector3 t0, t1;
};
constexpr NodeMotion kMotion[kNodes] = {
    {{0, 0, 1}, 0, 90, {0, 0, 0}, {2, 0, 0}},
    {{1, 0, 0}, 30, -30, {1, 0, 0}, {1, 1, 0}},
    {{0, 1, 0}, 10, 100, {0, 2, 0}, {0, 2, 2}},
    {{0.6f, 0.8f, 0}, -45, 45, {-1, 0, 0}, {-1, 0, 3}},
};
constexpr float kDuration = 2.0f;

inline Animation* BuildAnimation() {
    Animation* a = AnimationCreate(KEYFRAME_TYPE_STANDARD, 2 * kNodes, 0, kDuration);
    if (!a) return nullptr;
    for (int32_t i = 0; i < kNodes; ++i) {
        const NodeMotion& n = kMotion[i];
        auto* k0 = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(a, i));
        auto* k1 = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(a, kNodes + i));
        k0->head = {nullptr, 0.0f};
        k0->v = {AxisAngle(n.axis, n.a0), n.t0};
        k1->head = {&k0->head, kDuration};
        k1->v = {AxisAngle(n.axis, n.a1), n.t1};
    }
    return a;
}

// Node i's local matrix at time t, worked out from its motion.
inline Matrix ExpectedLocal(int32_t i, float t) {
    const NodeMotion& n = kMotion[i];
    const float f = t / kDuration;
    Matrix m{};
    MatrixRotate(&m, &n.axis, n.a0 + (n.a1 - n.a0) * f, COMBINE_REPLACE);
    m.position = {n.t0.x + (n.t1.x - n.t0.x) * f, n.t0.y + (n.t1.y - n.t0.y) * f,
                  n.t0.z + (n.t1.z - n.t0.z) * f};
    m.flags &= ~MATRIX_FLAG_IDENTITY;
    return m;
}

// Node matrices at time t below `parent`.
inline std::vector<Matrix> ExpectedNodes(float t, const Matrix& parent) {
    std::vector<Matrix> out(kNodes);
    for (int32_t i = 0; i < kNodes; ++i) {
        const Matrix local = ExpectedLocal(i, t);
        MatrixMultiply(&out[i], &local, kParent[i] < 0 ? &parent : &out[kParent[i]]);
    }
    return out;
}

// The written bytes of a memory stream, freed with EngineFree.
inline std::vector<uint8_t> Close(Stream* s) {
    StreamMemory out{};
    StreamClose(s, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

} // namespace hanim_test
