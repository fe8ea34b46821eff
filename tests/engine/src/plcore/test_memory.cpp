#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/list.h"
#include "engine/src/plcore/memory.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/engine/src/picture_fixture.h"

namespace {

class FreeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, 0));
    }
    void TearDown() override { EngineFixtureBase::ShutDown(); }
};

TEST_F(FreeListTest, EntrySizesAndAlignment) {
    struct Case {
        uint32_t entrySize, alignment, expectedSize, expectedAlignment;
    };
    const Case cases[] = {
        {5, 0, 16, 16}, {5, 4, 16, 16}, {16, 4, 16, 16}, {17, 8, 32, 16}, {40, 32, 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entrySize);
        FreeList* list = FreeListCreate(c.entrySize, 10, c.alignment, 1, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->entrySize, c.expectedSize);
        EXPECT_EQ(list->alignment, c.expectedAlignment);
        EXPECT_EQ(list->bitmapBytes, 2u);
        std::set<void*> seen;
        for (int i = 0; i < 25; ++i) { // spans three blocks
            void* p = FreeListAlloc(list);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectedAlignment, 0u);
            EXPECT_TRUE(seen.insert(p).second);
            std::memset(p, 0xAB, c.entrySize); // ASan checks the entry fits
        }
        EXPECT_EQ(FreeListBlockCount(list), 3);
        FreeListDestroy(list);
    }
}

TEST_F(FreeListTest, PreallocationSwitch) {
    FreeListSetPreallocation(false);
    FreeList* list = FreeListCreate(8, 4, 4, 3, nullptr);
    FreeListSetPreallocation(true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FreeListBlockCount(list), 0);
    ASSERT_NE(FreeListAlloc(list), nullptr);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    FreeListDestroy(list);

    FreeList* pre = FreeListCreate(8, 4, 4, 3, nullptr);
    EXPECT_EQ(FreeListBlockCount(pre), 3);
    FreeListDestroy(pre);
}

TEST_F(FreeListTest, EmptiedBlocksAreFreedButNeverTheLast) {
    FreeList record;
    FreeList* list = FreeListCreate(8, 4, 4, 1, &record);
    ASSERT_EQ(list, &record);
    EXPECT_EQ(list->flags, FREELIST_CALLER_RECORD | FREELIST_FREE_EMPTY_BLOCKS);
    std::vector<void*> entries;
    for (int i = 0; i < 8; ++i) entries.push_back(FreeListAlloc(list));
    EXPECT_EQ(FreeListBlockCount(list), 2);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(FreeListFree(list, entries[i]), list);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FreeListFree(list, entries[i]), list);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    // A freed slot is found again first.
    void* again = FreeListAlloc(list);
    EXPECT_EQ(again, entries[0]);
    FreeListDestroy(list);
}

TEST_F(FreeListTest, FreeingAForeignPointerChangesNothing) {
    FreeList* list = FreeListCreate(8, 4, 4, 1, nullptr);
    void* a = FreeListAlloc(list);
    int local = 0;
    EXPECT_EQ(FreeListFree(list, &local), nullptr);
    FreeList* other = FreeListCreate(8, 4, 4, 1, nullptr);
    EXPECT_EQ(FreeListFree(other, a), nullptr);
    EXPECT_EQ(FreeListFree(list, a), list);
    FreeListDestroy(other);
    FreeListDestroy(list);
}

// Frees go first to the block the last free landed in; a block that emptied
// and went, or a purge, leaves nothing to look at there.
TEST_F(FreeListTest, FreesAcrossBlocksInAnyOrder) {
    FreeList* list = FreeListCreate(8, 4, 4, 1, nullptr);
    std::vector<void*> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(FreeListAlloc(list));
    ASSERT_EQ(FreeListBlockCount(list), 3);
    // Interleaved over the blocks: each free misses the last block used.
    for (int i : {0, 4, 8, 1, 5, 9}) EXPECT_EQ(FreeListFree(list, entries[size_t(i)]), list);
    // The third block empties and goes while it is the last one freed into.
    for (int i : {10, 11}) EXPECT_EQ(FreeListFree(list, entries[size_t(i)]), list);
    EXPECT_EQ(FreeListBlockCount(list), 2);
    EXPECT_EQ(FreeListFree(list, entries[2]), list);
    EXPECT_EQ(FreeListFree(list, entries[6]), list);
    EXPECT_EQ(FreeListPurge(list), 0);
    EXPECT_EQ(FreeListFree(list, entries[3]), list);
    EXPECT_EQ(FreeListFree(list, entries[7]), list);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    // Every entry given back: each slot is handed out once again.
    std::vector<void*> again;
    for (int i = 0; i < 4; ++i) again.push_back(FreeListAlloc(list));
    std::sort(again.begin(), again.end());
    EXPECT_EQ(std::unique(again.begin(), again.end()), again.end());
    FreeListDestroy(list);
}

TEST_F(FreeListTest, PurgeFreesEmptyBlocksKeepingOne) {
    FreeList* list = FreeListCreate(24, 4, 4, 3, nullptr);
    EXPECT_EQ(FreeListPurge(list), static_cast<int32_t>(list->entrySize) * 2);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    EXPECT_EQ(FreeListPurge(list), 0);

    FreeList* second = FreeListCreate(8, 4, 4, 4, nullptr);
    void* used = FreeListAlloc(second); // lands in the head block
    const int32_t expected =
        static_cast<int32_t>(second->entrySize) * 3 + static_cast<int32_t>(list->entrySize) * 0;
    EXPECT_EQ(FreeListPurgeAll(), expected);
    EXPECT_EQ(FreeListBlockCount(second), 1);
    EXPECT_EQ(FreeListFree(second, used), second);
    FreeListDestroy(second);
    FreeListDestroy(list);
}

void* FreeIt(void* entry, void* data) {
    auto* list = static_cast<FreeList*>(data);
    EXPECT_EQ(FreeListFree(list, entry), list);
    return entry;
}

TEST_F(FreeListTest, WalkMayFreeTheEntryItIsGiven) {
    FreeList* list = FreeListCreate(8, 4, 4, 1, nullptr);
    std::vector<void*> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(FreeListAlloc(list));
    FreeListFree(list, entries[3]);
    int visited = 0;
    auto count = [](void*, void* data) -> void* {
        ++*static_cast<int*>(data);
        return data;
    };
    FreeListForAllUsed(list, count, &visited);
    EXPECT_EQ(visited, 9);
    FreeListForAllUsed(list, FreeIt, list);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    visited = 0;
    FreeListForAllUsed(list, count, &visited);
    EXPECT_EQ(visited, 0);
    FreeListDestroy(list);
}

// Random allocations and frees over many blocks, against a set of the
// entries in use: entries are distinct, aligned and keep their contents, the
// walk sees exactly the used ones, and once all are freed one block is left.
TEST_F(FreeListTest, ManyBlocksAgreeWithTheEntriesInUse) {
    struct Case {
        uint32_t entrySize, perBlock, alignment;
        int live; // entries kept in use at most
    };
    const Case cases[] = {{8, 4, 4, 300}, {48, 256, 4, 5000}, {24, 7, 32, 400}, {200, 3, 16, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entrySize);
        FreeList* list = FreeListCreate(c.entrySize, c.perBlock, c.alignment, 1, nullptr);
        ASSERT_NE(list, nullptr);
        std::vector<uint8_t*> used;
        std::set<uint8_t*> inUse;
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        auto fill = [&](uint8_t* p) {
            std::memset(p, static_cast<int>(reinterpret_cast<uintptr_t>(p) >> 4), c.entrySize);
        };
        auto intact = [&](uint8_t* p) {
            const auto v = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p) >> 4);
            for (uint32_t i = 0; i < c.entrySize; ++i) {
                if (p[i] != v) return false;
            }
            return true;
        };
        for (int round = 0; round < 4; ++round) {
            // Grow to the limit, then free a random half.
            while (static_cast<int>(used.size()) < c.live) {
                auto* p = static_cast<uint8_t*>(FreeListAlloc(list));
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % list->alignment, 0u);
                ASSERT_TRUE(inUse.insert(p).second);
                fill(p);
                used.push_back(p);
            }
            for (int i = 0; i < c.live / 2; ++i) {
                const size_t k = next() % used.size();
                ASSERT_TRUE(intact(used[k]));
                ASSERT_EQ(FreeListFree(list, used[k]), list);
                inUse.erase(used[k]);
                used[k] = used.back();
                used.pop_back();
            }
            std::set<uint8_t*> walked;
            auto collect = [](void* e, void* data) -> void* {
                static_cast<std::set<uint8_t*>*>(data)->insert(static_cast<uint8_t*>(e));
                return e;
            };
            ASSERT_EQ(FreeListForAllUsed(list, collect, &walked), list);
            EXPECT_EQ(walked, inUse);
            // Blocks holding no entry are freed as they empty.
            EXPECT_LE(FreeListBlockCount(list), static_cast<int32_t>(inUse.size()) + 1);
        }
        for (uint8_t* p : used) {
            ASSERT_TRUE(intact(p));
            ASSERT_EQ(FreeListFree(list, p), list);
        }
        EXPECT_EQ(FreeListBlockCount(list), 1);
        FreeListDestroy(list);
    }
}

// A freed entry is handed out again before any new block is made, wherever
// its block lies in the list; pointers outside every block, and entries freed
// twice, change nothing.
TEST_F(FreeListTest, FreedEntriesAreReusedBeforeNewBlocks) {
    FreeList* list = FreeListCreate(16, 4, 4, 1, nullptr);
    FreeList* other = FreeListCreate(16, 4, 4, 1, nullptr);
    std::vector<void*> entries, foreign;
    for (int i = 0; i < 64; ++i) entries.push_back(FreeListAlloc(list)); // 16 full blocks
    for (int i = 0; i < 64; ++i) foreign.push_back(FreeListAlloc(other));
    ASSERT_EQ(FreeListBlockCount(list), 16);
    for (size_t i : {size_t(1), size_t(33), size_t(62)}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(FreeListFree(list, entries[i]), list);
        EXPECT_EQ(FreeListFree(list, entries[i]), list); // twice: no change
        EXPECT_EQ(FreeListAlloc(list), entries[i]);
        EXPECT_EQ(FreeListBlockCount(list), 16);
    }
    // Two freed entries of one block: the lower one first.
    ASSERT_EQ(FreeListFree(list, entries[43]), list);
    ASSERT_EQ(FreeListFree(list, entries[41]), list);
    EXPECT_EQ(FreeListAlloc(list), entries[41]);
    EXPECT_EQ(FreeListAlloc(list), entries[43]);
    EXPECT_EQ(FreeListBlockCount(list), 16);
    // A full list makes a new block.
    EXPECT_NE(FreeListAlloc(list), nullptr);
    EXPECT_EQ(FreeListBlockCount(list), 17);

    for (void* p : foreign) EXPECT_EQ(FreeListFree(list, p), nullptr);
    int local = 0;
    EXPECT_EQ(FreeListFree(list, &local), nullptr);
    auto* past = static_cast<uint8_t*>(entries[63]) + 16 * 64;
    EXPECT_EQ(FreeListFree(list, past), nullptr);
    // Nothing above changed the entries in use: each goes back once.
    for (void* p : entries) EXPECT_EQ(FreeListFree(list, p), list);
    for (void* p : foreign) EXPECT_EQ(FreeListFree(other, p), other);
    EXPECT_EQ(FreeListBlockCount(other), 1);
    FreeListDestroy(other);
    FreeListDestroy(list);
}

// Purging and walking a list of many blocks keeps it usable: freed entries
// are found, empty blocks go, the next allocations land in the kept blocks.
TEST_F(FreeListTest, PurgeAndWalkOverManyBlocks) {
    FreeListSetPreallocation(true);
    FreeList* list = FreeListCreate(32, 8, 4, 20, nullptr);
    ASSERT_EQ(FreeListBlockCount(list), 20);
    std::vector<void*> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(FreeListAlloc(list));
    // Five blocks filled from the made ones, fifteen still empty.
    EXPECT_EQ(FreeListBlockCount(list), 20);
    EXPECT_EQ(FreeListPurge(list), static_cast<int32_t>(list->entrySize) * 15);
    EXPECT_EQ(FreeListBlockCount(list), 5);
    // Every other entry freed by the walk itself.
    struct Walk {
        FreeList* list;
        int seen;
    } walk{list, 0};
    auto everyOther = [](void* e, void* data) -> void* {
        auto* w = static_cast<Walk*>(data);
        if (w->seen++ % 2 == 0) {
            EXPECT_EQ(FreeListFree(w->list, e), w->list);
        }
        return e;
    };
    FreeListForAllUsed(list, everyOther, &walk);
    EXPECT_EQ(walk.seen, 40);
    std::set<void*> again;
    for (int i = 0; i < 20; ++i) again.insert(FreeListAlloc(list));
    EXPECT_EQ(again.size(), 20u);
    EXPECT_EQ(FreeListBlockCount(list), 5);
    for (void* p : again)
        EXPECT_TRUE(std::find(entries.begin(), entries.end(), p) != entries.end());
    FreeListDestroy(list);
}

TEST_F(FreeListTest, ListsLeftAliveAreFreedAtTerm) {
    // Nothing destroys these: the memory module's close must. Live blocks are
    // counted through the engine's memory table.
    EngineFixtureBase::ShutDown();
    FakeDriver::Install();
    const int64_t before = CountingMemory::live;
    ASSERT_TRUE(EngineInit(&CountingMemory::table, 0, 0));
    const int64_t started = CountingMemory::live;
    FreeList* a = FreeListCreate(8, 4, 4, 2, nullptr);
    FreeListAlloc(a);
    static FreeList record;
    FreeList* b = FreeListCreate(64, 2, 4, 1, &record);
    FreeListAlloc(b);
    FreeListAlloc(b);
    FreeListAlloc(b);
    EXPECT_GE(CountingMemory::live, started + 4); // a's record and blocks, b's blocks
    EngineFixtureBase::ShutDown();
    EXPECT_EQ(CountingMemory::live, before);
}

TEST_F(FreeListTest, GrowableListGrowsByAQuarter) {
    GrowableList* list = GrowableListCreate(8);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GrowableListGetArray(list), nullptr);
    void* array = list->entries;
    for (int i = 0; i < 20; ++i) {
        auto* e = static_cast<int64_t*>(GrowableListAppendEntry(list));
        ASSERT_NE(e, nullptr);
        *e = i;
    }
    EXPECT_EQ(list->entries, array);
    EXPECT_EQ(list->capacity, 20);
    ASSERT_NE(GrowableListAppendEntry(list), nullptr);
    EXPECT_EQ(list->capacity, 25);
    EXPECT_EQ(*static_cast<int64_t*>(GrowableListGetEntry(list, 19)), 19);
    // count 21 + 4 reaches capacity 25: grows to 25 + 6 + 4
    ASSERT_NE(GrowableListAppendEntries(list, 4), nullptr);
    EXPECT_EQ(list->capacity, 35);
    EXPECT_EQ(list->count, 25);
    GrowableListClear(list);
    EXPECT_EQ(GrowableListGetArray(list), nullptr);
    EXPECT_EQ(list->capacity, 35);
    GrowableListDestroy(list);

    GrowableList* empty = GrowableListCreate(4);
    EXPECT_EQ(GrowableListDetachArray(empty), nullptr);

    GrowableList* full = GrowableListCreate(4);
    GrowableListAppendEntry(full);
    void* detached = GrowableListDetachArray(full);
    ASSERT_NE(detached, nullptr);
    EngineFree(detached);
}

} // namespace
