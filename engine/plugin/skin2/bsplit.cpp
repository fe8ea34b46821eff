/*
 * Reads, checks, writes and frees a skin's bone-split tables. They share one block: a byte per
 * bone, then two bytes per mesh, then two per run, with splitMeshes and splitRuns pointing into
 * it. The stream holds three counts followed by that block, which is left out when the mesh count
 * is 0. The bone count is not among them, so skin->boneCount must be set before reading.
 */
#include "engine/plugin/skin2/bsplit.h"

#include <cstring>

#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"

namespace {

constexpr uint32_t kCountsSize = 12;

// 40 bones, 2 meshes and 5 runs take 40 + 2 * 7 = 54 bytes. The sum is 64-bit so that huge counts
// from a stream cannot wrap to a small size.
uint64_t BlockSize(uint32_t bones, uint32_t meshes, uint32_t runs) {
    return uint64_t{bones} + 2 * (uint64_t{meshes} + runs);
}

void ClearFields(Skin* skin) {
    skin->boneLimit = 0;
    skin->splitMeshCount = 0;
    skin->splitRunCount = 0;
    skin->splitBlock = nullptr;
    skin->splitMeshes = nullptr;
    skin->splitRuns = nullptr;
}

} // namespace

// Only splitBlock is freed, as the two table pointers lie inside it.
int32_t SkinSplitDestroy(Skin* skin) {
    EngineFree(skin->splitBlock);
    ClearFields(skin);
    return 1;
}

Stream* SkinSplitStreamWrite(Stream* stream, const Skin* skin) {
    uint8_t counts[kCountsSize];
    WriteU32LE(counts, skin->boneLimit);
    WriteU32LE(counts + 4, skin->splitMeshCount);
    WriteU32LE(counts + 8, skin->splitRunCount);
    if (!StreamWrite(stream, counts, sizeof counts)) return nullptr;
    if (skin->splitMeshCount == 0) return stream;
    const uint64_t size = BlockSize(skin->boneCount, skin->splitMeshCount, skin->splitRunCount);
    return StreamWrite(stream, skin->splitBlock, static_cast<uint32_t>(size));
}

bool SkinSplitTablesValid(const Skin* skin) {
    for (uint32_t m = 0; m < skin->splitMeshCount; ++m) {
        const uint8_t* e = skin->splitMeshes + 2 * m;
        // Each pair is a first index and a count: with 5 runs, {3, 2} passes and {4, 2} fails.
        if (uint32_t{e[0]} + e[1] > skin->splitRunCount) return false;
    }
    for (uint32_t r = 0; r < skin->splitRunCount; ++r) {
        const uint8_t* e = skin->splitRuns + 2 * r;
        if (uint32_t{e[0]} + e[1] > skin->boneCount) return false;
    }
    return true;
}

Stream* SkinSplitStreamRead(Stream* stream, Skin* skin, uint64_t limit) {
    uint8_t counts[kCountsSize];
    if (limit < kCountsSize || StreamRead(stream, counts, sizeof counts) != sizeof counts) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    const uint32_t meshes = ReadU32LE(counts + 4);
    const uint32_t runs = ReadU32LE(counts + 8);
    if (meshes == 0) return stream;
    const uint64_t size = BlockSize(skin->boneCount, meshes, runs);
    // The limit covers the counts too; the earlier check keeps this subtraction from wrapping.
    if (size > limit - kCountsSize || !StreamHasBytes(stream, size)) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    // Old tables go only after the new size is accepted.
    SkinSplitDestroy(skin);
    auto* block = static_cast<uint8_t*>(EngineCalloc(1, static_cast<size_t>(size)));
    if (!block) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    skin->boneLimit = ReadU32LE(counts);
    skin->splitMeshCount = meshes;
    skin->splitRunCount = runs;
    skin->splitBlock = block;
    skin->splitMeshes = block + skin->boneCount;
    skin->splitRuns = skin->splitMeshes + 2 * meshes;
    // The check reads the tables through the skin, so its fields are set first and cleared again
    // on failure.
    if (StreamRead(stream, block, static_cast<uint32_t>(size)) != size ||
        !SkinSplitTablesValid(skin)) {
        SkinSplitDestroy(skin);
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    return stream;
}

int32_t SkinSplitStreamGetSize(const Skin* skin) {
    if (skin->splitMeshCount == 0) return kCountsSize;
    return static_cast<int32_t>(
        kCountsSize + BlockSize(skin->boneCount, skin->splitMeshCount, skin->splitRunCount));
}
