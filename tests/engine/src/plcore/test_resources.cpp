/*
 * Checks a block allocator working inside a caller's buffer, then the evicting resource cache that
 * the engine builds on such a heap. The heap tests call the allocator directly and compare its
 * block list, read in address order, with the expected sizes. The cache tests bring the engine up
 * through init, open and start, because the cache's globals exist only after a successful start.
 * Owners hold a pointer to their entry, which the cache sets on allocation and clears on release,
 * while a destroy callback logs the order in which entries go.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/resmem.h"
#include "engine/src/plcore/resour.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// ---- The heap on its own ----

class Heap : public ::testing::Test {
protected:
    static constexpr size_t kSize = 4096;
    void SetUp() override {
        // aligned_alloc needs a size that is a multiple of the alignment; 4096 is 128 times 32.
        // The aligned start is also what puts the first block at offset 32 exactly, with no
        // padding.
        buffer = std::aligned_alloc(32, kSize);
        ASSERT_TRUE(ArenaHeapInit(buffer, kSize));
    }
    void TearDown() override { std::free(buffer); }
    ArenaHeap* heap() { return static_cast<ArenaHeap*>(buffer); }
    static ArenaHeapBlock* BlockOf(void* payload) {
        // The block header sits directly before its payload, so stepping back one header from the
        // pointer handed out reaches it.
        return static_cast<ArenaHeapBlock*>(payload) - 1;
    }
    std::vector<uint32_t> Layout() { // payload sizes in address order, used ones marked
        std::vector<uint32_t> sizes;
        for (ArenaHeapBlock* b = heap()->firstBlock; b; b = b->next) {
            // Payload sizes here stay far below 2^31, so the top bit is free to carry the used
            // mark and one vector comparison checks both size and state.
            sizes.push_back(b->payloadSize | (b->used & 1 ? 0x80000000u : 0));
        }
        return sizes;
    }
    void* buffer = nullptr;
};
constexpr uint32_t U = 0x80000000u; // marks a used block in Layout()

TEST_F(Heap, InitPlacesOneFreeBlockOnA32ByteBoundary) {
    ArenaHeapBlock* first = heap()->firstBlock;
    EXPECT_EQ(heap()->firstFree, first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first) - static_cast<uint8_t*>(buffer), 32);
    // One 32 goes to the heap header and one to the block header, which leaves 4032 of the 4096
    // bytes.
    EXPECT_EQ(first->payloadSize, kSize - 32 - 32);
    EXPECT_EQ(first->heap, buffer);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->previous, nullptr);

    // Too small for one 32-byte payload.
    alignas(32) uint8_t tiny[95];
    EXPECT_FALSE(ArenaHeapInit(tiny, sizeof tiny));
    // 96 is the least that works: 32 for the heap header, 32 for the block header and 32 of
    // payload.
    alignas(32) uint8_t least[96];
    EXPECT_TRUE(ArenaHeapInit(least, sizeof least));
    EXPECT_EQ(reinterpret_cast<ArenaHeap*>(least)->firstBlock->payloadSize, 32u);
}

TEST_F(Heap, SizesRoundUpTo32AndSlackOf64IsKept) {
    const uint32_t all = kSize - 64;
    void* one = ArenaHeapAlloc(buffer, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 32, 0u);
    // The free block gives up 32 bytes of payload plus 32 for the new block's header: 4032 - 64 =
    // 3968.
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{U | 32, all - 64}));
    void* rest = ArenaHeapAlloc(buffer, all - 64 - 64); // exactly 64 to spare: taken whole
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{U | 32, U | (all - 64)}));
    EXPECT_EQ(heap()->firstFree, nullptr);
    EXPECT_EQ(ArenaHeapAlloc(buffer, 1), nullptr);
    ArenaHeapFree(rest);
    // The request of 3841 bytes rounds up to 3872, leaving 96 of the 3968 free. That is more than
    // 64, so the block is split: 32 bytes become a header and 64 a free payload.
    void* split = ArenaHeapAlloc(buffer, all - 64 - 96 - 31); // 96 to spare after rounding
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{U | 32, U | (all - 64 - 96), 64}));
}

TEST_F(Heap, BestFitTakesTheSmallestFreeBlockThatFits) {
    void* a = ArenaHeapAlloc(buffer, 256);
    // The 32-byte allocations between the others stay in use, so the blocks freed below cannot
    // merge and keep their sizes.
    ArenaHeapAlloc(buffer, 32);
    void* b = ArenaHeapAlloc(buffer, 64);
    ArenaHeapAlloc(buffer, 32);
    void* c = ArenaHeapAlloc(buffer, 128);
    ArenaHeapAlloc(buffer, 32);
    void* d = ArenaHeapAlloc(buffer, 64);
    ArenaHeapAlloc(buffer, 32);
    ArenaHeapFree(a);
    ArenaHeapFree(b);
    ArenaHeapFree(c);
    ArenaHeapFree(d);
    EXPECT_EQ(heap()->firstFree, BlockOf(a));
    EXPECT_EQ(ArenaHeapAlloc(buffer, 60), b); // 64 fits best; the first of two such wins
    EXPECT_EQ(ArenaHeapAlloc(buffer, 64), d);
    EXPECT_EQ(ArenaHeapAlloc(buffer, 100), c); // 128 before 256 and the tail
    EXPECT_EQ(ArenaHeapAlloc(buffer, 250), a);
    // With the four holes filled again, the first free block is the one after the last 32-byte
    // separator.
    EXPECT_EQ(heap()->firstFree, BlockOf(d)->next->next); // the tail
}

TEST_F(Heap, FreeMergesWithBothNeighbours) {
    std::vector<void*> p;
    for (int i = 0; i < 5; ++i) p.push_back(ArenaHeapAlloc(buffer, 96));
    ArenaHeapFree(p[1]);
    ArenaHeapFree(p[3]);
    // Each allocation costs 96 bytes plus a 32-byte header, so five take 640 and the tail keeps
    // 4032 - 640 = 3392.
    const uint32_t tail = kSize - 64 - 5 * 128;
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{U | 96, 96, U | 96, 96, U | 96, tail}));
    ArenaHeapFree(p[2]); // joins 1, 2 and 3
    // Merging three blocks also wins back two headers: 3 * 96 + 2 * 32 = 352.
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{U | 96, 96 * 3 + 64, U | 96, tail}));
    ArenaHeapFree(p[4]);
    ArenaHeapFree(p[0]);
    EXPECT_EQ(Layout(), (std::vector<uint32_t>{kSize - 64}));
    EXPECT_EQ(heap()->firstFree, heap()->firstBlock);
    EXPECT_NE(ArenaHeapAlloc(buffer, kSize - 64), nullptr);
}

// ---- The arena in the engine ----

struct Owner {
    char name;
    ResourceEntry* entry = nullptr;
};
std::string s_destroyed;
// Adds the owner's letter, so the string gives both which entries were destroyed and in what
// order.
void Destroy(ResourceEntry* e) { s_destroyed += static_cast<Owner*>(e->owner)->name; }

class Arena : public StartedEngine {
protected:
    // Empty on purpose: the base set-up is replaced so that each test can choose its own arena
    // size.
    void SetUp() override {}
    void Start(uint32_t arenaSize) {
        s_destroyed.clear();
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, arenaSize));
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        ASSERT_NE(ResourcesGetGlobals(), nullptr);
    }
    // The data size for which exactly four entries fill the arena.
    uint32_t FourPerArena() {
        const auto* heap = static_cast<const ArenaHeap*>(ResourcesGetGlobals()->heap);
        const uint32_t p = heap->firstBlock->payloadSize;
        // Four payloads need three further headers, hence the 96, and the result is rounded down
        // to a multiple of 32. For a payload of 960: 864 / 4 = 216, rounded down to 192. A fifth
        // would need 5 * 192 + 128 = 1088 bytes, which the next line rules out in general.
        const uint32_t block = (p - 96) / 4 / 32 * 32;
        EXPECT_GT(5 * block, p - 128);
        // The entry record takes its space from the same heap block as the data, so it comes off
        // the size callers may ask for.
        return block - static_cast<uint32_t>(sizeof(ResourceEntry));
    }
    ResourceEntry* Alloc(Owner& o, uint32_t size) {
        return ResourcesAllocEntry(&o, &o.entry, size, Destroy);
    }
    static uint32_t InUse() { return ResourcesGetGlobals()->bytesInUse; }

    // Owners outlive the test body: the arena clears their fields at the stop.
    Owner a{'a'}, b{'b'}, c{'c'}, d{'d'}, e{'e'}, f{'f'}, g{'g'}, h{'h'}, x{'x'}, big{'B'};
    static uint32_t Evicted() { return ResourcesGetGlobals()->bytesEvictedThisFrame; }
};

TEST_F(Arena, EntriesRecordTheirOwnerAndAreReleasedThroughIt) {
    Start(4096);
    EXPECT_EQ(ResourcesGetGlobals()->arenaSize, 4096u);
    ResourceEntry* entry = Alloc(a, 100);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(a.entry, entry);
    EXPECT_EQ(entry->owner, &a);
    EXPECT_EQ(entry->size, 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ResourceEntryData(entry)) % 16, 0u);
    EXPECT_EQ(InUse(), 100u);
    EXPECT_EQ(ResourcesFreeEntry(entry), 1);
    EXPECT_EQ(a.entry, nullptr);
    EXPECT_EQ(s_destroyed, "a");
    EXPECT_EQ(InUse(), 0u);
}

TEST_F(Arena, LeastRecentlyUsedEntriesAreEvictedFirst) {
    Start(1024);
    const uint32_t size = FourPerArena();
    for (Owner* o : {&a, &b, &c, &d}) ASSERT_NE(Alloc(*o, size), nullptr);
    EXPECT_EQ(s_destroyed, "");
    EXPECT_EQ(InUse(), 4 * size);

    ResourcesNextFrame();
    // This moves b behind a, c and d, so those three must go before it.
    ResourcesUseEntry(b.entry); // b is used again in the new frame
    ASSERT_NE(Alloc(e, size), nullptr);
    EXPECT_EQ(s_destroyed, "a");
    EXPECT_EQ(a.entry, nullptr);
    ASSERT_NE(Alloc(f, size), nullptr);
    ASSERT_NE(Alloc(g, size), nullptr);
    EXPECT_EQ(s_destroyed, "acd");
    EXPECT_EQ(Evicted(), 0u); // none of them was used in this frame
    // Only this frame's entries remain: the oldest of them goes, and counts.
    ASSERT_NE(Alloc(h, size), nullptr);
    EXPECT_EQ(s_destroyed, "acdb");
    EXPECT_EQ(b.entry, nullptr);
    // Only b counts, as it had been used in the current frame, and by its data size without the
    // entry record.
    EXPECT_EQ(Evicted(), size);
    EXPECT_EQ(InUse(), 4 * size);
    for (Owner* o : {&e, &f, &g, &h}) EXPECT_NE(o->entry, nullptr);

    ResourcesNextFrame();
    EXPECT_EQ(Evicted(), 0u);
}

TEST_F(Arena, EntryTooLargeEmptiesTheArenaAndFails) {
    Start(1024);
    ASSERT_NE(Alloc(a, 100), nullptr);
    ASSERT_NE(Alloc(b, 100), nullptr);
    big.entry = reinterpret_cast<ResourceEntry*>(&big); // must be cleared
    // Eviction goes on until nothing is left, so a request that can never fit still costs a and b
    // their places.
    EXPECT_EQ(Alloc(big, 2000), nullptr);
    EXPECT_EQ(big.entry, nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_RESOURCES_FULL));
    EXPECT_EQ(s_destroyed, "ab");
    EXPECT_EQ(a.entry, nullptr);
    EXPECT_EQ(InUse(), 0u);
    // Adding the entry record to this size in 32 bits would wrap to a small number that fits.
    EXPECT_EQ(Alloc(big, 0xFFFFFFF0u), nullptr); // no wrap-around in the size
    EXPECT_EQ(TakeError(), CoreError(ERR_RESOURCES_FULL));
}

TEST_F(Arena, EmptyingAndStoppingReleaseEveryEntry) {
    Start(4096);
    Alloc(a, 10);
    ResourcesNextFrame();
    Alloc(b, 10);
    ResourcesAllocEntry(&c, nullptr, 10, nullptr); // no owner field, no destroy
    EXPECT_EQ(ResourcesEmptyArena(), 1);
    // Three entries were released but only a and b carry a destroy callback; the third shows that
    // a null callback and a null owner field are accepted.
    EXPECT_EQ(s_destroyed.size(), 2u);
    EXPECT_EQ(a.entry, nullptr);
    EXPECT_EQ(b.entry, nullptr);
    EXPECT_EQ(InUse(), 0u);

    Alloc(a, 10);
    EngineStop();
    EXPECT_EQ(a.entry, nullptr);
    EXPECT_EQ(s_destroyed.size(), 3u);
}

TEST_F(Arena, WithoutAnArenaEntriesLiveOutsideIt) {
    Start(0);
    EXPECT_EQ(ResourcesGetGlobals()->heap, nullptr);
    ResourceEntry* entry = Alloc(a, 5000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(a.entry, entry);
    // Null links mark an entry that is in no frame list, so using it or advancing the frame has
    // nothing to relink.
    EXPECT_EQ(entry->link.next, nullptr);
    EXPECT_EQ(entry->link.prev, nullptr);
    EXPECT_EQ(InUse(), 0u);
    ResourcesUseEntry(entry); // nothing to move
    ResourcesNextFrame();
    EXPECT_EQ(ResourcesFreeEntry(entry), 1); // freed with the engine's free
    EXPECT_EQ(a.entry, nullptr);
    EXPECT_EQ(s_destroyed, "a");
}

TEST_F(Arena, OutsideEntryInAnArenaLeavesTheCountAlone) {
    Start(4096);
    Alloc(a, 64);
    auto* outside = static_cast<ResourceEntry*>(EngineMalloc(sizeof(ResourceEntry) + 8));
    *outside = ResourceEntry{{nullptr, nullptr}, 8, &x, &x.entry, Destroy};
    x.entry = outside;
    EXPECT_EQ(ResourcesFreeEntry(outside), 1);
    EXPECT_EQ(x.entry, nullptr);
    EXPECT_EQ(InUse(), 64u);
}

TEST_F(Arena, ArenaTooSmallForItsHeapFailsTheStart) {
    FakeDriver::Install();
    // 40 bytes are below the 96 a heap needs. Init and open still succeed; the failure shows only
    // at start, which leaves no globals behind.
    ASSERT_TRUE(EngineInit(nullptr, 0, 40));
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_FALSE(EngineStart());
    EXPECT_EQ(ResourcesGetGlobals(), nullptr);
}

} // namespace
