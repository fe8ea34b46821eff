// The collision plugin: collision trees on world sectors and geometries, read
// and written in their extension chunks, and the query stamps of the engine
// and of atomics that let a world query test each atomic once.
#pragma once

#include <cstdint>

#include "engine/src/plcore/binary.h"

struct Stream;
struct Geometry;
struct WorldSector;
struct Atomic;

// Child types of a split node.
constexpr uint8_t COLLISION_CHILD_LEAF = 1;
constexpr uint8_t COLLISION_CHILD_NODE = 2;

// Split axes: the byte offset of the coordinate in a Vector3.
constexpr uint16_t COLLISION_AXIS_X = 0;
constexpr uint16_t COLLISION_AXIS_Y = 4;
constexpr uint16_t COLLISION_AXIS_Z = 8;

// Traversals keep at most this many pending children; deeper trees are
// refused when read.
constexpr int32_t COLLISION_TREE_STACK_DEPTH = 32;

// CollisionData flag: the tree lies in the same block as the header.
constexpr uint32_t COLLISION_DATA_TREE_IN_BLOCK = 0x01;

struct CollisionTreeNode {
    uint16_t axis;
    uint8_t leftType;
    uint8_t rightType;
    uint16_t leftIndex;
    uint16_t rightIndex;
    float leftHigh; // how far the left child reaches up along the axis
    float rightLow; // how far the right child reaches down
};

struct CollisionTreeLeaf {
    uint16_t triangleCount;
    uint16_t firstMapIndex;
};

struct CollisionTree {
    int32_t leafCount;
    CollisionTreeNode* nodes; // leafCount - 1 split nodes, null for one leaf
    CollisionTreeLeaf* leaves;
};

struct CollisionData {
    uint32_t flags;
    CollisionTree* tree;
    int32_t triangleMapCount;
    uint16_t* triangleMap; // triangle indices in tree order
};

// Call after WorldAttach and before the engine opens.
bool CollisionPluginAttach();
void* CollisionPluginOpen(void* instance, int32_t offset, int32_t size);
void* CollisionPluginClose(void* instance, int32_t offset, int32_t size);

// Slice constructors and destructor.
void* CollisionDataConstruct(void* object, int32_t offset, int32_t size);
void* CollisionAtomicConstruct(void* atomic, int32_t offset, int32_t size);
void* CollisionDataDestroy(void* object, int32_t offset, int32_t size);

// The sub-chunk callbacks of world sectors and geometries. A read refuses
// trees whose indices leave their arrays or the owner's triangles, and trees
// deeper than the traversal stack.
Stream* CollisionSectorStreamRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                                  int32_t size);
Stream* CollisionGeometryStreamRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                                    int32_t size);
Stream* CollisionDataStreamWrite(Stream* stream, int32_t length, const void* object, int32_t offset,
                                 int32_t size);
int32_t CollisionDataStreamGetSize(const void* object, int32_t offset, int32_t size);

// Reads a sub-chunk body of `length` bytes whose map entries must lie below
// `triangleCount`; null (an error posted) on failure.
CollisionData* CollisionDataRead(Stream* stream, int32_t length, int32_t triangleCount);
// Writes the sub-chunk body of `data`; null when a write fails.
Stream* CollisionDataWrite(const CollisionData* data, Stream* stream);
int32_t CollisionDataGetStreamSize(const CollisionData* data);
// One zeroed block: the header, a tree of n leaves and m map entries.
CollisionData* CollisionDataAllocate(int32_t leafCount, int32_t mapCount);
// Frees data made by the reader or the builder.
void CollisionDataFree(CollisionData* data);

// Trees in one block: the header, then the nodes, then the leaves.
CollisionTree* CollisionTreeInit(void* memory, int32_t leafCount);
uint64_t CollisionTreeGetSize(int32_t leafCount);
int32_t CollisionTreeStreamGetSize(const CollisionTree* tree);
CollisionTree* CollisionTreeStreamRead(CollisionTree* tree, Stream* stream);
const CollisionTree* CollisionTreeStreamWrite(const CollisionTree* tree, Stream* stream);
void CollisionTreeDestroy(CollisionTree* tree);

// The data of a sector or geometry, or null; the slices are found through the
// offsets registered at attach.
CollisionData* CollisionWorldSectorGetData(const WorldSector* sector);
CollisionData* CollisionGeometryGetData(const Geometry* geometry);
// Replaces (and frees) what the object held; for tools that build trees.
void CollisionWorldSectorSetData(WorldSector* sector, CollisionData* data);
void CollisionGeometrySetData(Geometry* geometry, CollisionData* data);

// Query stamps: the engine's, advanced once per world atomic query, and the
// last one each atomic was tested under.
int32_t* CollisionEngineQueryStamp();
int32_t* CollisionAtomicQueryStamp(Atomic* atomic);
