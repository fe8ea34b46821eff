// Frame list chunks: read, every hierarchy read destroyed again.
#include <cstdint>
#include <vector>

#include "engine/src/frame.h"
#include "tests/fuzz/fuzz_engine.h"

// Reads one frame list per input, destroys what came out of it and then requires that no engine
// object is left. The seed takes the opposite way: a frame tree built in code is written by the
// engine and destroyed before its bytes are emitted.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameList list{};
    const bool ok = ReadChunk(data, size, CHUNK_FRAME_LIST, [&](Stream* s, uint32_t) {
        return FrameListStreamRead(s, &list) != nullptr;
    });
    if (ok) {
        // Roots are gathered before anything is destroyed. Destroying a hierarchy also frees child
        // frames that the list still names, so asking for parents in the same loop could touch
        // freed frames.
        std::vector<Frame*> roots;
        for (int32_t i = 0; i < list.count; ++i)
            if (!FrameGetParent(list.frames[i])) roots.push_back(list.frames[i]);
        for (Frame* root : roots) FrameDestroyHierarchy(root);
        FrameListRelease(&list);
    }
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    Frame* root = FuzzMakeFrames(1);
    FrameList list{};
    if (!FrameListInit(&list, root)) return;
    const auto bytes =
        FuzzWritten([&](Stream* s) { return FrameListStreamWrite(&list, s) != nullptr; });
    FrameListRelease(&list);
    FrameDestroyHierarchy(root);
    FuzzEmitSeed(emit, "frames.bin", bytes);
}
