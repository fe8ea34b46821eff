// Frame lists whose frames carry hierarchical-animation sub-chunks: what
// reads is bound, posed, written again and cloned.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/hanim/hanim_fixture.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// Starts the engine on the first call and keeps the result, so a failed start is not repeated for
// each input.
bool Started() {
    static const bool started = hanim_test::StartEngine();
    return started;
}

// Uses each hierarchy in place first, then writes the whole list, then clones. The list's frames
// stay owned by the caller; only the clones and sub-hierarchies made here are destroyed here.
void Exercise(FrameList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        HAnimHierarchy* h = HAnimFrameGetHierarchy(list->frames[i]);
        if (!h) continue;
        HAnimHierarchyBindFrames(h);
        HAnimHierarchyUpdateMatrices(h);
        // The sub-hierarchy starts at the middle node: with 5 nodes that is index 2, with 1 node
        // index 0.
        HAnimHierarchyDestroy(HAnimHierarchyCreateSubHierarchy(h, h->nodeCount / 2, 0, 48));
    }
    FrameSyncDirty();
    Stream* w = fuzz::OpenOutput();
    FrameListStreamWrite(list, w);
    fuzz::DiscardOutput(w);
    for (int32_t i = 0; i < list->count; ++i) {
        // Only roots are cloned, because a clone takes the whole tree below its frame.
        if (FrameGetParent(list->frames[i])) continue;
        Frame* copy = FrameCloneHierarchy(list->frames[i]);
        if (!copy) continue;
        // Follows first children only, so hierarchies on sibling frames of the copy are not
        // visited.
        for (Frame* f = copy; f; f = f->child) {
            if (HAnimHierarchy* h = HAnimFrameGetHierarchy(f)) {
                HAnimHierarchyBindFrames(h);
                HAnimHierarchyUpdateMatrices(h);
            }
        }
        FrameDestroyHierarchy(copy);
    }
}

// The list only refers to the model's frames: releasing it leaves them alive, and the model is
// destroyed through its top frame afterwards.
void EmitModel(void (*emit)(const char*, const uint8_t*, size_t), const char* name,
               uint32_t flags) {
    hanim_test::Model m = hanim_test::BuildModel(flags);
    FrameList list{};
    FrameListInit(&list, m.top);
    Stream* w = fuzz::OpenOutput();
    FrameListStreamWrite(&list, w);
    FrameListRelease(&list);
    fuzz::EmitOutput(emit, name, w);
    FrameDestroyHierarchy(m.top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    StreamMemory m;
    Stream* s = fuzz::OpenInput(&m, data, size);
    if (!s) return 0;
    uint32_t length = 0;
    FrameList list{};
    if (StreamFindChunk(s, CHUNK_FRAME_LIST, &length, nullptr) && FrameListStreamRead(s, &list)) {
        Exercise(&list);
        // Collected first, because destroying a root also frees children that the list still
        // points to.
        std::vector<Frame*> roots;
        for (int32_t i = 0; i < list.count; ++i) {
            if (!FrameGetParent(list.frames[i])) roots.push_back(list.frames[i]);
        }
        for (Frame* r : roots) FrameDestroyHierarchy(r);
        FrameListRelease(&list);
    }
    StreamClose(s, nullptr);
    EngineError e;
    // Takes the error a failed read may have posted, so that it does not carry over into the next
    // input.
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    EmitModel(emit, "model.frl", HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD);
    EmitModel(emit, "model_local_no_array.frl",
              HANIM_UPDATE_WORLD | HANIM_LOCAL_SPACE | HANIM_NO_MATRICES);
}
