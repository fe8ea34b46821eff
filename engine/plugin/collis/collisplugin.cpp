/*
 * Attaches collision trees to world sectors and geometries, and moves them between memory and
 * streams. Attaching registers the slots and callbacks, whose offsets the accessors then use. A
 * stream read checks the counts, allocates one block for header, tree and triangle map, fills it,
 * validates the tree and only then hands it to the owner's slot, which owns it from there. Writing
 * follows the same order of counts, nodes, leaves and map, so the two sides must change together.
 * Engine and atomic slots hold integer query stamps instead.
 */
#include "engine/plugin/collis/collisplugin.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"

namespace {
// The offsets stay negative until registration, and the data accessors take that as having no
// slot.
int32_t s_engineOffset = -1;
int32_t s_sectorOffset = -1;
int32_t s_atomicOffset = -1;
int32_t s_geometryOffset = -1;
int32_t s_openCount = 0;

// Bytes of one split node and one leaf on file, and of the two counts.
constexpr uint64_t kNodeSize = 16;
constexpr uint64_t kLeafSize = 4;
constexpr uint64_t kCountsSize = 8;
// Node and leaf indices are 16-bit.
constexpr int32_t kMaxLeaves = 65536;
// Map entries are read this many at a time.
constexpr uint32_t kMapBatch = 256;

// Also drops the const of the object. The caller must pass a registered offset and the type that
// slot really holds.
template <typename T>
T* SliceAt(const void* object, int32_t offset) {
    return reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(object)) + offset);
}

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16.
uint64_t AlignUp(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Bytes of one block holding the header, a tree of n leaves and m map entries.
uint64_t BlockSize(int32_t n, int32_t m) {
    // The map comes last because its 16-bit entries have the weakest alignment needs. The header
    // and tree are padded so that what follows each starts on an 8-byte boundary.
    return AlignUp(sizeof(CollisionData)) + AlignUp(CollisionTreeGetSize(n)) +
           2 * static_cast<uint64_t>(m);
}

void Fail() { ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_READ_FAILED); }

// A binary tree with n leaves has n - 1 split nodes, so with 4 leaves index 3 is a valid leaf but
// not a valid node. Any other child type is refused.
bool ValidChild(uint8_t type, uint16_t index, int32_t n) {
    if (type == COLLISION_CHILD_LEAF) return index < n;
    return type == COLLISION_CHILD_NODE && index < n - 1;
}

// Every index inside its array, every node and leaf reached once from the
// root, and no path deeper than the traversal stack.
bool TreeIsSound(const CollisionData* d) {
    const CollisionTree* t = d->tree;
    const int32_t n = t->leafCount;
    for (int32_t i = 0; i < n; ++i) {
        const CollisionTreeLeaf& l = t->leaves[i];
        // The sum is made in 32 bits, so 65535 + 1 gives 65536 and fails against a smaller map
        // instead of wrapping to 0.
        if (static_cast<int32_t>(l.firstMapIndex) + l.triangleCount > d->triangleMapCount) {
            return false;
        }
    }
    // A single leaf is its own root. There are no nodes and `nodes` is null, so the walk below
    // must not start.
    if (n == 1) return true;
    for (int32_t i = 0; i < n - 1; ++i) {
        const CollisionTreeNode& node = t->nodes[i];
        // Child types and indices are checked for all nodes before the walk, which uses them to
        // index the marks without checking again.
        if ((node.axis != COLLISION_AXIS_X && node.axis != COLLISION_AXIS_Y &&
             node.axis != COLLISION_AXIS_Z) ||
            !ValidChild(node.leftType, node.leftIndex, n) ||
            !ValidChild(node.rightType, node.rightIndex, n)) {
            return false;
        }
    }
    // One byte per possible node, then one per leaf. The node half has one spare byte, since only
    // n - 1 nodes exist.
    auto* seen = static_cast<uint8_t*>(EngineCalloc(1, static_cast<size_t>(2 * n)));
    if (!seen) {
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_OUT_OF_MEMORY);
        return false;
    }
    uint8_t* seenNode = seen;
    uint8_t* seenLeaf = seen + n;
    struct Pending {
        uint16_t node;
        int32_t depth;
    };
    Pending stack[COLLISION_TREE_STACK_DEPTH + 1];
    int32_t top = 0;
    // The root counts as depth 1, so a node at depth `COLLISION_TREE_STACK_DEPTH` may have leaves
    // below it but no further nodes.
    stack[top++] = Pending{0, 1};
    seenNode[0] = 1;
    bool ok = true;
    while (ok && top > 0) {
        const Pending p = stack[--top];
        const CollisionTreeNode& node = t->nodes[p.node];
        for (int side = 0; ok && side < 2; ++side) {
            const uint8_t type = side == 0 ? node.leftType : node.rightType;
            const uint16_t index = side == 0 ? node.leftIndex : node.rightIndex;
            uint8_t* mark = type == COLLISION_CHILD_LEAF ? &seenLeaf[index] : &seenNode[index];
            // A child that is already marked is shared by two parents or closes a cycle. Refusing
            // it also guarantees that the walk ends, since no node can be pushed twice.
            if (*mark) {
                ok = false;
            } else if (type == COLLISION_CHILD_NODE && (p.depth >= COLLISION_TREE_STACK_DEPTH ||
                                                        top > COLLISION_TREE_STACK_DEPTH)) {
                ok = false;
            } else {
                *mark = 1;
                // The test above keeps `top` at or below `COLLISION_TREE_STACK_DEPTH`, the last
                // index of the array, so this push stays inside it.
                if (type == COLLISION_CHILD_NODE) stack[top++] = Pending{index, p.depth + 1};
            }
        }
    }
    EngineFree(seen);
    return ok;
}

bool WriteWords(Stream* stream, const uint32_t* words, uint32_t count) {
    return StreamWriteInt32s(stream, words, 4 * count) != nullptr;
}

// Takes ownership of `data` in both cases: without a registered slot it is freed at once,
// otherwise it replaces the old data. The old data is freed first, so `data` must not be the
// pointer already in the slot.
void SetSlice(void* object, int32_t offset, CollisionData* data) {
    if (offset < 0) {
        CollisionDataFree(data);
        return;
    }
    CollisionDataDestroy(object, offset, 0);
    *SliceAt<CollisionData*>(object, offset) = data;
}

// An empty sub-chunk succeeds and leaves the slot alone. A failed read leaves it alone too,
// because the slot is changed only once the new data is complete.
Stream* ReadInto(Stream* stream, int32_t length, void* object, int32_t offset,
                 int32_t triangleCount) {
    if (length == 0) return stream;
    CollisionData* d = CollisionDataRead(stream, length, triangleCount);
    if (!d) return nullptr;
    SetSlice(object, offset, d);
    return stream;
}
} // namespace

// ---- plugin ---------------------------------------------------------------

bool CollisionPluginAttach() {
    s_engineOffset =
        EngineRegisterPlugin(static_cast<int32_t>(sizeof(int32_t)), PLUGIN_ID_COLLISION,
                             CollisionPluginOpen, CollisionPluginClose);
    s_sectorOffset =
        WorldSectorRegisterPlugin(static_cast<int32_t>(sizeof(CollisionData*)), PLUGIN_ID_COLLISION,
                                  CollisionDataConstruct, CollisionDataDestroy, nullptr);
    const int32_t sectorStream =
        WorldSectorSetStreamCallbacks(PLUGIN_ID_COLLISION, CollisionSectorStreamRead,
                                      CollisionDataStreamWrite, CollisionDataStreamGetSize);
    s_atomicOffset =
        AtomicRegisterPlugin(static_cast<int32_t>(sizeof(int32_t)), PLUGIN_ID_COLLISION,
                             CollisionAtomicConstruct, nullptr, nullptr);
    s_geometryOffset =
        GeometryRegisterPlugin(static_cast<int32_t>(sizeof(CollisionData*)), PLUGIN_ID_COLLISION,
                               CollisionDataConstruct, CollisionDataDestroy, nullptr);
    const int32_t geometryStream =
        GeometrySetStreamCallbacks(PLUGIN_ID_COLLISION, CollisionGeometryStreamRead,
                                   CollisionDataStreamWrite, CollisionDataStreamGetSize);
    // The registrations all run before their results are tested, so one failure does not skip the
    // later ones. Success needs all six results to be non-negative.
    return s_engineOffset >= 0 && s_sectorOffset >= 0 && sectorStream >= 0 && s_atomicOffset >= 0 &&
           s_geometryOffset >= 0 && geometryStream >= 0;
}

void* CollisionPluginOpen(void* instance, int32_t offset, int32_t) {
    *SliceAt<int32_t>(instance, offset) = 0;
    // Keeps the offset that `CollisionEngineQueryStamp` adds to `g_engine`.
    s_engineOffset = offset;
    ++s_openCount;
    return instance;
}

void* CollisionPluginClose(void* instance, int32_t, int32_t) {
    if (s_openCount > 0) --s_openCount;
    return instance;
}

// The null lets the destroy, write and size callbacks recognise an object without collision data.
void* CollisionDataConstruct(void* object, int32_t offset, int32_t) {
    *SliceAt<CollisionData*>(object, offset) = nullptr;
    return object;
}

void* CollisionAtomicConstruct(void* atomic, int32_t offset, int32_t) {
    *SliceAt<int32_t>(atomic, offset) = 0;
    return atomic;
}

// Serves as the slot's destructor and as the first step of `SetSlice`. Clearing the slot makes a
// second call harmless.
void* CollisionDataDestroy(void* object, int32_t offset, int32_t) {
    CollisionData** slot = SliceAt<CollisionData*>(object, offset);
    if (*slot) {
        CollisionDataFree(*slot);
        *slot = nullptr;
    }
    return object;
}

// Neither stamp accessor tests its offset, unlike the data getters below, so the plugin must be
// attached before they are called.
int32_t* CollisionEngineQueryStamp() { return SliceAt<int32_t>(g_engine, s_engineOffset); }
int32_t* CollisionAtomicQueryStamp(Atomic* atomic) {
    return SliceAt<int32_t>(atomic, s_atomicOffset);
}

CollisionData* CollisionWorldSectorGetData(const WorldSector* sector) {
    return s_sectorOffset < 0 ? nullptr : *SliceAt<CollisionData*>(sector, s_sectorOffset);
}
CollisionData* CollisionGeometryGetData(const Geometry* geometry) {
    return s_geometryOffset < 0 ? nullptr : *SliceAt<CollisionData*>(geometry, s_geometryOffset);
}
void CollisionWorldSectorSetData(WorldSector* sector, CollisionData* data) {
    SetSlice(sector, s_sectorOffset, data);
}
void CollisionGeometrySetData(Geometry* geometry, CollisionData* data) {
    SetSlice(geometry, s_geometryOffset, data);
}

// ---- streams --------------------------------------------------------------

Stream* CollisionSectorStreamRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                                  int32_t) {
    // The map entries are checked against the sector's triangle count, so that count must be set
    // before this sub-chunk is read.
    return ReadInto(stream, length, sector, offset,
                    static_cast<const WorldSector*>(sector)->triangleCount);
}

Stream* CollisionGeometryStreamRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                                    int32_t) {
    return ReadInto(stream, length, geometry, offset,
                    static_cast<const Geometry*>(geometry)->triangleCount);
}

Stream* CollisionDataStreamWrite(Stream* stream, int32_t, const void* object, int32_t offset,
                                 int32_t) {
    const CollisionData* d = *SliceAt<CollisionData*>(object, offset);
    // With no data nothing is written, which agrees with the size of 0 reported for it and with
    // the empty sub-chunk that `ReadInto` accepts.
    return d ? CollisionDataWrite(d, stream) : stream;
}

int32_t CollisionDataStreamGetSize(const void* object, int32_t offset, int32_t) {
    return CollisionDataGetStreamSize(*SliceAt<CollisionData*>(object, offset));
}

CollisionData* CollisionDataRead(Stream* stream, int32_t length, int32_t triangleCount) {
    if (length < static_cast<int32_t>(kCountsSize)) {
        Fail();
        return nullptr;
    }
    uint8_t counts[kCountsSize];
    if (StreamRead(stream, counts, kCountsSize) != kCountsSize) {
        Fail();
        return nullptr;
    }
    // A stored count of 0x80000000 or more turns negative here and is refused by the range test
    // below.
    const auto n = static_cast<int32_t>(ReadU32LE(counts));
    const auto m = static_cast<int32_t>(ReadU32LE(counts + 4));
    // The counts must fit the sub-chunk, and the sub-chunk what the stream
    // still holds, before anything is allocated.
    const uint64_t body = kNodeSize * static_cast<uint64_t>(n > 0 ? n - 1 : 0) +
                          kLeafSize * static_cast<uint64_t>(n) + 4 * static_cast<uint64_t>(m);
    // With 2 leaves and 3 map entries the body is 16 + 8 + 12 = 36 bytes, so the sub-chunk must
    // have at least 44. The sum is in 64 bits, so large positive counts cannot wrap it; negative
    // ones are caught by their own tests.
    if (n < 1 || n > kMaxLeaves || m < 0 || kCountsSize + body > static_cast<uint64_t>(length)) {
        Fail();
        return nullptr;
    }
    if (!StreamHasBytes(stream, body)) return nullptr;
    CollisionData* d = CollisionDataAllocate(n, m);
    if (!d) return nullptr;
    bool ok = CollisionTreeStreamRead(d->tree, stream) != nullptr;
    uint32_t words[kMapBatch];
    // The inner loop advances `i`. A map of 600 entries is read as 256, 256 and 88 words through
    // the fixed buffer.
    for (int32_t i = 0; ok && i < m;) {
        const uint32_t batch =
            static_cast<uint32_t>(m - i) < kMapBatch ? static_cast<uint32_t>(m - i) : kMapBatch;
        ok = StreamReadInt32s(stream, words, 4 * batch) != nullptr;
        for (uint32_t k = 0; ok && k < batch; ++k, ++i) {
            d->triangleMap[i] = static_cast<uint16_t>(words[k]);
            // Each entry must name a triangle of the owning object. The first one that does not
            // ends both loops.
            ok = d->triangleMap[i] < triangleCount;
        }
    }
    // Runs last because the leaf ranges are compared with the map's count and a partly read tree
    // would hold zeroed nodes.
    ok = ok && TreeIsSound(d);
    if (!ok) {
        CollisionDataFree(d);
        Fail();
        return nullptr;
    }
    return d;
}

Stream* CollisionDataWrite(const CollisionData* d, Stream* stream) {
    const uint32_t counts[2] = {static_cast<uint32_t>(d->tree->leafCount),
                                static_cast<uint32_t>(d->triangleMapCount)};
    if (!WriteWords(stream, counts, 2) || !CollisionTreeStreamWrite(d->tree, stream)) {
        return nullptr;
    }
    uint32_t words[kMapBatch];
    for (int32_t i = 0; i < d->triangleMapCount;) {
        uint32_t batch = 0;
        while (batch < kMapBatch && i < d->triangleMapCount) words[batch++] = d->triangleMap[i++];
        // Map entries are widened to 32-bit words on the stream, which is why they take 4 bytes
        // there and 2 in memory.
        if (!WriteWords(stream, words, batch)) return nullptr;
    }
    return stream;
}

int32_t CollisionDataGetStreamSize(const CollisionData* d) {
    if (!d) return 0;
    return static_cast<int32_t>(kCountsSize) + CollisionTreeStreamGetSize(d->tree) +
           4 * d->triangleMapCount;
}

// Needs at least one leaf and a map count that is not negative; the reader checks both first. The
// block is zeroed, and the tree and map point into it, so it must not be moved or copied bytewise.
CollisionData* CollisionDataAllocate(int32_t n, int32_t m) {
    auto* block = static_cast<uint8_t*>(EngineCalloc(1, static_cast<size_t>(BlockSize(n, m))));
    if (!block) {
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* d = reinterpret_cast<CollisionData*>(block);
    // Tells `CollisionDataFree` that the tree goes with the block and must not be freed by itself.
    d->flags = COLLISION_DATA_TREE_IN_BLOCK;
    d->tree = CollisionTreeInit(block + AlignUp(sizeof(CollisionData)), n);
    d->triangleMapCount = m;
    d->triangleMap = reinterpret_cast<uint16_t*>(block + AlignUp(sizeof(CollisionData)) +
                                                 AlignUp(CollisionTreeGetSize(n)));
    return d;
}

void CollisionDataFree(CollisionData* d) {
    if (!d) return;
    if (!(d->flags & COLLISION_DATA_TREE_IN_BLOCK)) CollisionTreeDestroy(d->tree);
    EngineFree(d);
}

// ---- trees ----------------------------------------------------------------

uint64_t CollisionTreeGetSize(int32_t n) {
    return AlignUp(sizeof(CollisionTree)) +
           sizeof(CollisionTreeNode) * static_cast<uint64_t>(n > 1 ? n - 1 : 0) +
           sizeof(CollisionTreeLeaf) * static_cast<uint64_t>(n);
}

// Only sets the leaf count and the pointers; the nodes and leaves are filled in by the caller.
// `memory` must be suitably aligned and hold `CollisionTreeGetSize(n)` bytes.
CollisionTree* CollisionTreeInit(void* memory, int32_t n) {
    auto* t = static_cast<CollisionTree*>(memory);
    auto* after = static_cast<uint8_t*>(memory) + AlignUp(sizeof(CollisionTree));
    t->leafCount = n;
    t->nodes = n > 1 ? reinterpret_cast<CollisionTreeNode*>(after) : nullptr;
    // The leaves follow the last node directly, or take the nodes' place when there is one leaf.
    t->leaves = reinterpret_cast<CollisionTreeLeaf*>(
        after + sizeof(CollisionTreeNode) * static_cast<size_t>(n > 1 ? n - 1 : 0));
    return t;
}

int32_t CollisionTreeStreamGetSize(const CollisionTree* t) {
    return static_cast<int32_t>(kNodeSize) * (t->leafCount - 1) +
           static_cast<int32_t>(kLeafSize) * t->leafCount;
}

// The leaf count must already be set, since it decides how much is read. Values are stored
// unchecked, and a failure leaves the tree partly filled, so the caller has to validate or discard
// it.
CollisionTree* CollisionTreeStreamRead(CollisionTree* t, Stream* stream) {
    for (int32_t i = 0; i < t->leafCount - 1; ++i) {
        uint8_t b[kNodeSize];
        if (StreamRead(stream, b, kNodeSize) != kNodeSize) return nullptr;
        const uint32_t kinds = ReadU32LE(b);
        const uint32_t indices = ReadU32LE(b + 4);
        CollisionTreeNode& node = t->nodes[i];
        // The fields are packed from the top down: a word of 0x00040102 gives axis 4, left type 1
        // and right type 2.
        node.axis = static_cast<uint16_t>(kinds >> 16);
        node.leftType = static_cast<uint8_t>(kinds >> 8);
        node.rightType = static_cast<uint8_t>(kinds);
        node.leftIndex = static_cast<uint16_t>(indices >> 16);
        node.rightIndex = static_cast<uint16_t>(indices);
        node.leftHigh = ReadF32LE(b + 8);
        node.rightLow = ReadF32LE(b + 12);
    }
    for (int32_t i = 0; i < t->leafCount; ++i) {
        uint8_t b[kLeafSize];
        if (StreamRead(stream, b, kLeafSize) != kLeafSize) return nullptr;
        const uint32_t v = ReadU32LE(b);
        t->leaves[i] = CollisionTreeLeaf{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
    }
    return t;
}

const CollisionTree* CollisionTreeStreamWrite(const CollisionTree* t, Stream* stream) {
    for (int32_t i = 0; i < t->leafCount - 1; ++i) {
        const CollisionTreeNode& node = t->nodes[i];
        const uint32_t words[2] = {static_cast<uint32_t>(node.axis) << 16 |
                                       static_cast<uint32_t>(node.leftType) << 8 | node.rightType,
                                   static_cast<uint32_t>(node.leftIndex) << 16 | node.rightIndex};
        const float extents[2] = {node.leftHigh, node.rightLow};
        if (!WriteWords(stream, words, 2) || !StreamWriteReals(stream, extents, 8)) return nullptr;
    }
    for (int32_t i = 0; i < t->leafCount; ++i) {
        // Packs the count above the start: 5 triangles from map index 16 become 0x00050010, which
        // the reader splits at bit 16.
        const uint32_t v =
            static_cast<uint32_t>(t->leaves[i].triangleCount) << 16 | t->leaves[i].firstMapIndex;
        if (!WriteWords(stream, &v, 1)) return nullptr;
    }
    return t;
}

// Only for a tree that has its own allocation. One placed inside a `CollisionData` block is
// released with that block.
void CollisionTreeDestroy(CollisionTree* t) { EngineFree(t); }
