// Skinning: a geometry's skin (bone count, inverse bone matrices, up to four
// weighted bones per vertex and the bone-split data), the hierarchy that
// moves each skinned atomic, the skin's geometry extension sub-chunk and the
// older atomic sub-chunk. The device layer (see SkinDeviceHooks) draws.
#pragma once

#include <cstdint>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/matrix.h"

struct Atomic;
struct Geometry;
struct HAnimHierarchy;
struct Stream;

// Bones a skin may have: its header stores the count in one byte.
constexpr uint32_t SKIN_MAX_BONES = 255;
// Entries of the palette scratch.
constexpr uint32_t SKIN_PALETTE_SIZE = 256;

struct Skin {
    uint32_t boneCount;
    uint32_t usedBoneCount;
    uint8_t* usedBones;
    Matrix* inverseMatrices; // 16-byte aligned
    uint32_t maxWeightsPerVertex;
    uint32_t* vertexBoneIndices; // byte k: the bone of weight k
    float* vertexWeights;        // four per vertex
    // Bone-split data.
    uint32_t boneLimit;
    uint32_t splitMeshCount;
    uint32_t splitRunCount;
    uint8_t* splitBlock; // remap (boneCount bytes), mesh table, run table
    uint8_t* splitMeshes;
    uint8_t* splitRuns;
    void* dataBlock;
};

// What the device layer does for the plugin; installed before the plugin
// attaches (SkinD3D8Attach). Without hooks skins are read and kept but no
// atomic gets a skin pipeline.
struct SkinDeviceHooks {
    bool (*createPipelines)();
    int32_t (*destroyPipelines)();
    Atomic* (*atomicSetPipeline)(Atomic* atomic, int32_t kind);
    Geometry* (*geometryPrepare)(Geometry* geometry);
};
void SkinSetDeviceHooks(const SkinDeviceHooks* hooks);

// Engine plugin: attach after the world library and the hierarchical
// animation plugin, before the engine opens.
bool SkinPluginAttach();
void* SkinPluginOpen(void* instance, int32_t offset, int32_t size);
void* SkinPluginClose(void* instance, int32_t offset, int32_t size);

Atomic* SkinAtomicSetHierarchy(Atomic* atomic, HAnimHierarchy* hierarchy);
HAnimHierarchy* SkinAtomicGetHierarchy(const Atomic* atomic);
// Stores the skin (the geometry owns it from now on) and prepares it; a
// skin it replaces is released.
Geometry* SkinGeometrySetSkin(Geometry* geometry, Skin* skin);
Skin* SkinGeometryGetSkin(const Geometry* geometry);
Matrix* SkinGetInverseBoneMatrices(Skin* skin);

// A zeroed record from the plugin's pool, and its release (data block,
// split data, record).
Skin* SkinCreate();
void SkinDestroy(Skin* skin);
// Allocates the data block and copies the arrays given; 0 (error posted)
// when memory fails or the bone counts are out of range.
int32_t SkinCreateData(Skin* skin, uint32_t boneCount, uint32_t usedBoneCount, uint32_t vertexCount,
                       const uint8_t* usedBones, const uint32_t* indices, const float* weights,
                       const Matrix* matrices);
// The distinct bones with weight, in order of first appearance.
void SkinFindUsedBones(const Skin* skin, const uint32_t* indices, const float* weights,
                       uint8_t* out, uint32_t* outCount, uint32_t vertexCount);
// Sorts every vertex's weights into descending order (bones with them) and
// the used-bone list ascending.
void SkinSortWeights(Skin* skin, uint32_t vertexCount);

// The 16-byte aligned scratch of SKIN_PALETTE_SIZE matrices.
Matrix* SkinGetPaletteScratch();
// Entries a palette for this skin and hierarchy has: the smaller of the node
// and bone counts, at most SKIN_PALETTE_SIZE.
uint32_t SkinPaletteEntryCount(const Skin* skin, const HAnimHierarchy* hierarchy);
// Fills the scratch: entry i takes a rest-pose vertex to the atomic's model
// space through bone i; the fourth word of each row is cleared. Null without
// a hierarchy or skin.
Matrix* SkinBuildPalette(Atomic* atomic, Geometry* geometry, HAnimHierarchy* hierarchy);
// The same to world space (through the atomic's frame).
Matrix* SkinBuildWorldPalette(Atomic* atomic, Geometry* geometry, HAnimHierarchy* hierarchy);

// The geometry's extension sub-chunk (type PLUGIN_ID_SKIN).
Stream* SkinGeometryStreamRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                               int32_t size);
Stream* SkinGeometryStreamWrite(Stream* stream, int32_t length, const void* geometry,
                                int32_t offset, int32_t size);
int32_t SkinGeometryStreamGetSize(const void* geometry, int32_t offset, int32_t size);
// The older atomic sub-chunk (read only).
Stream* SkinAtomicStreamRead(Stream* stream, int32_t length, void* atomic, int32_t offset,
                             int32_t size);
