// Standard-keyframe animations (.anm chunks) read and played on a hierarchy,
// then blended, combined and written again.
#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/hanim/hanim_fixture.h"
#include "tests/engine/tool/anim/anim_test_scheme.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// Reads an animation from the input, plays it on a small hierarchy, then writes it to a stream
// whose bytes are dropped. The input stream is closed before playing starts, so Play and the
// writer work from the Animation alone. The seed is a fixture animation sent through the same
// writer.
bool Started() {
    static const bool started = hanim_test::StartEngine();
    return started;
}

void Play(Animation* a) {
    // Allows two keyframes per node, with at most four nodes: 6 keyframes give 3 nodes, 20 give 4,
    // and 0 or 1 give none, so nothing is played.
    const int32_t nodes = a->keyframeCount / 2 < 4 ? a->keyframeCount / 2 : 4;
    if (nodes < 1) return;
    // The push and pop flags are laid out for exactly four nodes; one to three nodes take zeros
    // from `chain` instead.
    const int32_t flags[4] = {0, HANIM_NODE_PUSH, HANIM_NODE_POP, HANIM_NODE_POP};
    const int32_t chain[4] = {0, 0, 0, HANIM_NODE_POP};
    HAnimHierarchy* h =
        HAnimHierarchyCreate(nodes, nodes == 4 ? flags : chain, nullptr, HANIM_UPDATE_MODELLING,
                             sizeof(InterpolatedKeyframeStd));
    if (!h) return;
    if (AnimPlayerSetAnimation(h->player, a)) {
        // Unwrapped, the steps add up to 44.15, which takes a short animation well past its end
        // before the step back.
        for (float dt : {0.25f, 0.9f, 3.0f, 40.0f}) {
            AnimPlayerAddTime(h->player, dt);
            HAnimHierarchyUpdateMatrices(h);
        }
        AnimPlayerSubtractTime(h->player, 1.3f);
        HAnimHierarchyUpdateMatrices(h);
        void* first = AnimPlayerGetInterpolatedKeyframe(h->player, 0);
        // With one node this is the same keyframe as `first`.
        void* last = AnimPlayerGetInterpolatedKeyframe(h->player, nodes - 1);
        InterpolatedKeyframeStd out{};
        KeyframeStdBlend(&out, first, last, 0.3f);
        KeyframeStdAdd(&out, &out, last);
        KeyframeStdMulRecip(&out, first);
    }
    HAnimHierarchyDestroy(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    StreamMemory m;
    Stream* s = fuzz::OpenInput(&m, data, size);
    if (!s) return 0;
    Animation* a = AnimationStreamRead(s);
    StreamClose(s, nullptr);
    if (a) {
        Play(a);
        Stream* w = fuzz::OpenOutput();
        anim_test::WriteAnimation(a, w);
        fuzz::DiscardOutput(w);
        AnimationDestroy(a);
    }
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    Animation* a = hanim_test::BuildAnimation();
    Stream* w = fuzz::OpenOutput();
    anim_test::WriteAnimation(a, w);
    // EmitOutput closes `w` and frees its buffer, so the stream must not be used afterwards.
    fuzz::EmitOutput(emit, "four_nodes.anm", w);
    AnimationDestroy(a);
}
