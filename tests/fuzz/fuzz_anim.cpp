// Animation chunks (.anm) through the keyframe toolkit's reader, then played.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/tool/anim/anim.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/engine/tool/anim/anim_test_scheme.h"

namespace {

// Registers the test keyframe scheme from inside a plugin constructor. A refused registration
// yields null instead of the instance.
void* OwnerOpen(void* instance, int32_t, int32_t) {
    const KeyframeScheme s = anim_test::Scheme();
    return KeyframeSchemeRegister(&s) ? instance : nullptr;
}
void* OwnerClose(void* instance, int32_t, int32_t) { return instance; }

// The order matters: the driver comes before EngineInit, and plugins are registered before
// EngineOpen. The first step that fails skips the rest.
bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !AnimPluginAttach() ||
        EngineRegisterPlugin(0, 0x7E57, OwnerOpen, OwnerClose) < 0) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

// The static runs StartEngine once per process. A failure is remembered too, so later inputs
// return at once instead of starting again.
bool Started() {
    static const bool started = StartEngine();
    return started;
}

// Closing the stream hands its buffer over in out, which is freed here. The receiver must
// therefore use the bytes before emit returns.
void Emit(void (*emit)(const char*, const uint8_t*, size_t), const char* name, const Animation* a) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    anim_test::WriteAnimation(a, s);
    StreamMemory out{};
    StreamClose(s, &out);
    emit(name, out.start, out.length);
    EngineFree(out.start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    StreamMemory m{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return 0;
    Animation* a = AnimationStreamRead(s);
    StreamClose(s, nullptr);
    if (a) {
        // Play it on as many nodes as it can serve, forwards and back.
        AnimPlayer* p = AnimPlayerCreate(a->keyframeCount / 2 < 4 ? a->keyframeCount / 2 : 4,
                                         sizeof(anim_test::Interpolated));
        // The player gets half the keyframe count, capped at four nodes: 6 keyframes give 3, 20
        // give 4 and a single one gives 0. Creation or assignment may fail, so both are tested
        // before playing.
        if (p && AnimPlayerSetAnimation(p, a)) {
            // The steps add up to 8.4, and the 50 taken off later is far more than that, so
            // playback is also pushed back past its beginning.
            for (float dt : {0.3f, 1.1f, 7.0f}) AnimPlayerAddTime(p, dt);
            AnimPlayerSubtractTime(p, 0.7f);
            AnimPlayerSubtractTime(p, 50.0f);
            AnimPlayerSetTime(p, 0.0f);
            AnimPlayerAddTime(p, 2.0f);
        }
        // The player goes first because it was set to play this animation.
        if (p) AnimPlayerDestroy(p);
        AnimationDestroy(a);
    }
    // Takes any error a bad chunk left behind, so it does not carry over into the next input.
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    using namespace anim_test;
    Animation* a = Build(kTwoNodes, kTwoNodesCount, kTwoNodesDuration);
    Emit(emit, "two_nodes.anm", a);
    AnimationDestroy(a);
    a = Build(kTwoNodes, 4, 1.0f, 0x1);
    Emit(emit, "first_pairs_only.anm", a);
    AnimationDestroy(a);
}
