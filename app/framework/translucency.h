// Translucent atomics drawn after everything opaque, farthest first: prepared
// clumps have their translucent atomics tagged 16 and their render callback
// replaced by one that queues them by squared distance to the camera.
#pragma once

#include <cstdint>

struct Atomic;
struct Clump;

class TranslucencySorter {
public:
    explicit TranslucencySorter(void* owner);
    ~TranslucencySorter();
    TranslucencySorter(const TranslucencySorter&) = delete;
    TranslucencySorter& operator=(const TranslucencySorter&) = delete;

    // Tags the clump's translucent atomics and hooks them.
    static void PrepareClump(Clump* clump);
    // The hooking pass alone (after cloning a prepared clump).
    static void InstallCallbacks(Clump* clump);
    // Every atomic back to the default callback, out of the queue and the
    // prelit records.
    static void ReleaseClump(Clump* clump);
    // Draws the queue farthest first and empties it.
    static void DrawSorted();
    // Frees every prelit record.
    static void Clear();

    void* owner = nullptr;
};

void ResetAtomicRenderCallback(Atomic* atomic);
// The replacement render callback: queues the atomic.
Atomic* QueueTranslucentAtomic(Atomic* atomic);

// The queued atomics, farthest first (for tests and the scene).
int32_t TranslucencyQueueLength();
Atomic* TranslucencyQueueAt(int32_t index);
