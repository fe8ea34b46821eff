/*
 * Exercises the heap that pipeline nodes allocate from: creation and growth of blocks, splitting
 * and merging of regions, reallocation, and running out of memory. CheckHeap carries most of the
 * weight: it walks the whole region chain after a change, tests its rules and returns a summary to
 * compare with exact sizes. Most tests use a heap of their own, which must be destroyed before the
 * engine because its memory comes from the engine's functions. The last test runs a pipeline and
 * inspects the engine's shared heap instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/src/pipe/p2/pipeheap.h"
#include "tests/engine/src/pipe/p2/node_fixture.h"

namespace {

// Each region is preceded by one header, and sizes are rounded up to multiples of it. With 32
// bytes, a request for 40 takes 64 and one for 200 takes 224.
constexpr size_t H = sizeof(PipelineHeapHeader);

// The header count includes the start and end markers of each block, so an untouched block counts
// three headers but one free size.
struct HeapShape {
    int32_t headers = 0;
    std::vector<size_t> freeSizes; // in chain order
};

// Walks the region chain and checks what must always hold: links agree,
// free regions and table entries point at each other, no two free regions
// touch, and every byte of every block is accounted for.
HeapShape CheckHeap(const PipelineHeap* heap) {
    HeapShape shape;
    size_t total = 0;
    const PipelineHeapHeader* prev = nullptr;
    bool prevFree = false;
    for (const PipelineHeapHeader* h = heap->firstHeader; h; h = h->next) {
        EXPECT_EQ(h->prev, prev);
        // A region is free exactly when it has a table entry. Regions in use and block markers
        // have none, and neither does a freed region that could not be recorded.
        bool isFree = h->freeEntry != nullptr;
        if (isFree) {
            // The chain runs across blocks, but the markers at both ends of a block are not free,
            // so the rule holds at block borders too.
            EXPECT_FALSE(prevFree) << "adjacent free regions";
            EXPECT_EQ(h->freeEntry->header, h);
            EXPECT_EQ(h->freeEntry->size, h->size);
            // The entry must lie in the used part of the table, or the region would point at a
            // stale record.
            EXPECT_GE(h->freeEntry, heap->freeEntries);
            EXPECT_LT(h->freeEntry, heap->freeEntries + heap->freeEntryCount);
            shape.freeSizes.push_back(h->size);
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % H, 0u);
        // Markers have a size of 0 and count only their header. A fresh block of 1024 adds up as
        // 32 + (928 + 32) + 32.
        total += h->size + H;
        ++shape.headers;
        prevFree = isFree;
        prev = h;
    }
    // Together with the links checked above, equal counts mean that no table entry is left over
    // for a region that is gone.
    EXPECT_EQ(static_cast<size_t>(heap->freeEntryCount), shape.freeSizes.size());
    size_t usable = 0;
    for (const PipelineHeapBlock* b = heap->firstBlock; b; b = b->next) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->usableStart) % PIPELINE_HEAP_ALIGNMENT, 0u);
        usable += b->blockSize;
    }
    EXPECT_EQ(total, usable);
    return shape;
}

class PipelineHeapTest : public PipelineFixture {
protected:
    // The heap goes first, while the engine that supplies its memory is still up. It may be null,
    // which the destroy call accepts.
    void TearDown() override {
        PipelineHeapDestroy(heap);
        PipelineFixture::TearDown();
    }
    PipelineHeap* heap = nullptr;
};

TEST_F(PipelineHeapTest, CreationSizes) {
    struct Case {
        size_t asked, usable;
    };
    // Anything below 1024 is raised to it; above that, sizes go up to the next multiple of 32, so
    // 1030 becomes 33 * 32 = 1056.
    const Case cases[] = {{0, 1024},    {100, 1024},  {1023, 1024},
                          {1024, 1024}, {1030, 1056}, {4096, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        PipelineHeap* h = PipelineHeapCreate(c.asked);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->blockSize, c.usable);
        EXPECT_EQ(h->firstBlock->blockSize, c.usable);
        EXPECT_EQ(h->dirty, 0);
        EXPECT_EQ(PipelineHeapBlockCount(h), 1);
        HeapShape s = CheckHeap(h);
        EXPECT_EQ(s.headers, 3); // start, one free region, end
        ASSERT_EQ(s.freeSizes.size(), 1u);
        EXPECT_EQ(s.freeSizes[0], c.usable - 3 * H);
        PipelineHeapDestroy(h);
    }
    PipelineHeapDestroy(nullptr);
}

TEST_F(PipelineHeapTest, FreeingInAnyOrderMergesBackToOneRegion) {
    heap = PipelineHeapCreate(1024);
    ASSERT_NE(heap, nullptr);
    const size_t whole = 1024 - 3 * H;
    // Starts in ascending order because next_permutation stops after the last ordering; only so
    // are all 24 orders tried. Each round begins with the heap that the previous one merged back.
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        void* r[4];
        for (int i = 0; i < 4; ++i) {
            // The requests are 40, 50, 60 and 70 bytes, which take 64, 64, 64 and 96.
            r[i] = PipelineHeapAlloc(heap, 40 + 10 * static_cast<size_t>(i));
            ASSERT_NE(r[i], nullptr);
            // Fills the requested bytes, so a region that is too small would damage a header and
            // show up in CheckHeap.
            std::memset(r[i], 0x5A, 40 + 10 * static_cast<size_t>(i));
        }
        // Requests round up to whole headers and follow each other.
        EXPECT_EQ(PipelineHeapGetSize(r[0]), 64u);
        EXPECT_EQ(static_cast<char*>(r[1]) - static_cast<char*>(r[0]),
                  static_cast<ptrdiff_t>(64 + H));
        EXPECT_EQ(heap->dirty, 1);
        for (int i : order) {
            PipelineHeapFree(heap, r[i]);
            CheckHeap(heap);
        }
        HeapShape s = CheckHeap(heap);
        ASSERT_EQ(s.freeSizes.size(), 1u);
        EXPECT_EQ(s.freeSizes[0], whole);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(PipelineHeapTest, AdjacentFreesJoinWithTheHeaderBetween) {
    heap = PipelineHeapCreate(1024);
    void* a = PipelineHeapAlloc(heap, 64);
    void* b = PipelineHeapAlloc(heap, 96);
    void* c = PipelineHeapAlloc(heap, 32); // keeps a and b apart from the tail
    PipelineHeapFree(heap, a);
    PipelineHeapFree(heap, b);
    HeapShape s = CheckHeap(heap);
    ASSERT_EQ(s.freeSizes.size(), 2u);
    // The header of b is no longer needed and becomes usable space: 64 + 96 + 32 = 192.
    EXPECT_EQ(s.freeSizes[0], 64 + 96 + H);
    // The joined region serves a request that neither part could.
    void* d = PipelineHeapAlloc(heap, 64 + 96);
    EXPECT_EQ(d, a);
    PipelineHeapFree(heap, c);
    PipelineHeapFree(heap, d);
    EXPECT_EQ(CheckHeap(heap).freeSizes.size(), 1u);
    PipelineHeapFree(heap, d); // a second free changes nothing
    EXPECT_EQ(CheckHeap(heap).freeSizes.size(), 1u);
}

TEST_F(PipelineHeapTest, GrowsByBlocksAndResetsToOneRegionPerBlock) {
    heap = PipelineHeapCreate(1024);
    std::vector<void*> regions;
    // Each request takes 224 bytes and a header, 256 in all, so only three fit into the first
    // block and the rest force the heap to grow.
    for (int i = 0; i < 20; ++i) {
        void* p = PipelineHeapAlloc(heap, 200);
        ASSERT_NE(p, nullptr);
        std::memset(p, i, 200);
        regions.push_back(p);
    }
    void* big = PipelineHeapAlloc(heap, 5000); // larger than a block
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 5000);
    const int32_t blocks = PipelineHeapBlockCount(heap);
    EXPECT_GE(blocks, 5);
    CheckHeap(heap);
    // The last byte of each region still holds its own number, so later allocations and the new
    // blocks have not touched it.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<unsigned char*>(regions[static_cast<size_t>(i)])[199], i);

    ASSERT_EQ(heap->dirty, 1);
    // The reset keeps the blocks but gives up all regions in them, so the pointers collected above
    // are dead from here on.
    EXPECT_EQ(PipelineHeapReset(heap), 1);
    EXPECT_EQ(heap->dirty, 0);
    HeapShape s = CheckHeap(heap);
    EXPECT_EQ(s.headers, 3 * blocks);
    EXPECT_EQ(static_cast<int32_t>(s.freeSizes.size()), blocks);
}

TEST_F(PipelineHeapTest, ReallocInPlaceOrMoved) {
    heap = PipelineHeapCreate(1024);
    auto* a = static_cast<char*>(PipelineHeapAlloc(heap, 64));
    for (int i = 0; i < 64; ++i) a[i] = static_cast<char>(i);
    // Grows into the free tail in place.
    EXPECT_EQ(PipelineHeapRealloc(heap, a, 200), a);
    // 200 rounds up to 224, taken from the free region right behind a.
    EXPECT_EQ(PipelineHeapGetSize(a), 224u);
    CheckHeap(heap);
    // Shrinks in place and gives the rest back.
    EXPECT_EQ(PipelineHeapRealloc(heap, a, 40), a);
    EXPECT_EQ(PipelineHeapGetSize(a), 64u);
    EXPECT_EQ(CheckHeap(heap).freeSizes.size(), 1u);
    // Blocked by a neighbour in use: moves, keeping the contents.
    void* b = PipelineHeapAlloc(heap, 32);
    // b now sits directly behind a, so 300 bytes cannot be had in place.
    auto* moved = static_cast<char*>(PipelineHeapRealloc(heap, a, 300));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(moved[i], static_cast<char>(i));
    CheckHeap(heap);
    // A size of 0 frees the region and returns null; the single free region found after b is freed
    // confirms it.
    EXPECT_EQ(PipelineHeapRealloc(heap, moved, 0), nullptr);
    PipelineHeapFree(heap, b);
    EXPECT_EQ(CheckHeap(heap).freeSizes.size(), 1u);
    // Without an old region this is a plain allocation. It is left in use and goes when TearDown
    // destroys the heap.
    void* fresh = PipelineHeapRealloc(heap, nullptr, 10);
    EXPECT_NE(fresh, nullptr);
}

// The engine's memory functions fail while `failing` is set.
struct FailingMemory {
    static inline bool failing = false;
    static inline MemoryFunctions real{};
    static void Install() {
        // Saved before the replacement, since the wrappers pass calls on to it. Each Install needs
        // a Remove before the next, or the wrappers would be saved as the real functions and call
        // themselves.
        real = g_engine->memory;
        g_engine->memory.memAlloc = [](size_t n) { return failing ? nullptr : real.memAlloc(n); };
        g_engine->memory.memRealloc = [](void* p, size_t n) {
            return failing ? nullptr : real.memRealloc(p, n);
        };
    }
    static void Remove() {
        failing = false;
        g_engine->memory = real;
    }
};

TEST_F(PipelineHeapTest, ExhaustionIsReportedAndHarmless) {
    heap = PipelineHeapCreate(1024);
    FailingMemory::Install();
    void* a = PipelineHeapAlloc(heap, 512);
    ASSERT_NE(a, nullptr);
    FailingMemory::failing = true;
    // No region fits and no block can be made.
    EXPECT_EQ(PipelineHeapAlloc(heap, 2000), nullptr);
    ExpectError(ERR_OUT_OF_MEMORY);
    EXPECT_EQ(PipelineHeapBlockCount(heap), 1);
    // The old region must survive a failed reallocation, and the size check below confirms it.
    EXPECT_EQ(PipelineHeapRealloc(heap, a, 3000), nullptr); // a is kept
    ExpectError(ERR_OUT_OF_MEMORY);
    EXPECT_EQ(PipelineHeapGetSize(a), 512u);
    FailingMemory::failing = false;

    // A full free-entry table that cannot grow: the freed region stays
    // unrecorded until the next reset.
    PipelineHeapFree(heap, a);
    std::vector<void*> regions;
    for (int i = 0; i < 100; ++i) regions.push_back(PipelineHeapAlloc(heap, 1));
    auto header = [](void* p) {
        // The header lies directly in front of the address handed out.
        return reinterpret_cast<PipelineHeapHeader*>(static_cast<char*>(p) - H);
    };
    // A region with a free neighbour would merge into that neighbour's entry. Only one with
    // neither side free needs a new entry, which is what has to fail.
    auto isolated = [&](void* p) {
        return !header(p)->prev->freeEntry && !header(p)->next->freeEntry;
    };
    size_t i = 0;
    // Freeing every second region keeps the freed ones apart, so they cannot merge with each other
    // and the table fills up.
    for (; i < regions.size() && heap->freeEntryCount < heap->freeEntryCapacity; i += 2) {
        PipelineHeapFree(heap, regions[i]);
    }
    ASSERT_EQ(heap->freeEntryCount, heap->freeEntryCapacity);
    while (i < regions.size() && !isolated(regions[i])) i += 2;
    ASSERT_LT(i, regions.size());
    FailingMemory::failing = true;
    PipelineHeapFree(heap, regions[i]);
    ExpectError(ERR_OUT_OF_MEMORY);
    // The region has no entry and so looks as if it were in use, but its bytes stay in the chain
    // and CheckHeap still adds up.
    EXPECT_EQ(header(regions[i])->freeEntry, nullptr);
    FailingMemory::failing = false;
    CheckHeap(heap);
    const int32_t blocks = PipelineHeapBlockCount(heap);
    EXPECT_EQ(PipelineHeapReset(heap), 1);
    // The reset rebuilds each block as one free region, which brings the unrecorded one back.
    EXPECT_EQ(static_cast<int32_t>(CheckHeap(heap).freeSizes.size()), blocks);
    FailingMemory::Remove();

    // Creation itself fails cleanly.
    FailingMemory::Install();
    FailingMemory::failing = true;
    EXPECT_EQ(PipelineHeapCreate(1024), nullptr);
    FailingMemory::Remove();
}

TEST_F(PipelineHeapTest, ExecutionResetsADirtyHeap) {
    TestNode a("Alloc.csl", 0);
    a.Does([](TestNode&, PipelineNode*, const PipelineExecParams* params) {
        return PipelineHeapAlloc(params->heap, 100) != nullptr; // never freed by the node
    });
    Pipeline* p = Build({{a.Def()}});
    ASSERT_EQ(PipelineUnlock(p), p);
    PipelineHeap* engineHeap = PipelineGetHeap();
    ASSERT_EQ(PipelineExecute(p, nullptr, true), p);
    // Still dirty after the run: the allocation stays until the next run that asks for a reset.
    EXPECT_EQ(engineHeap->dirty, 1);
    // 100 rounds up to 128 and costs one more header, leaving 4096 - 96 - 160 = 3840.
    EXPECT_EQ(CheckHeap(engineHeap).freeSizes[0], 4096 - 3 * H - 128 - H);
    // Without the reset the allocation stays; with it the heap starts whole.
    ASSERT_EQ(PipelineExecute(p, nullptr, false), p);
    // Two allocations now stand side by side, leaving 4096 - 96 - 320 = 3680.
    EXPECT_EQ(CheckHeap(engineHeap).freeSizes[0], 4096 - 3 * H - 2 * (128 + H));
    ASSERT_EQ(PipelineExecute(p, nullptr, true), p);
    // Back to the figure of the first run, so both leftovers were cleared before the body
    // allocated again.
    EXPECT_EQ(CheckHeap(engineHeap).freeSizes[0], 4096 - 3 * H - 128 - H);
    PipelineDestroy(p);
}

} // namespace
