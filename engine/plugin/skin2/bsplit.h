// Bone-split data of a skin: the bone remap, and per mesh its runs of bones.
#pragma once

#include <cstdint>

struct Skin;
struct Stream;

int32_t SkinSplitDestroy(Skin* skin);
Stream* SkinSplitStreamWrite(Stream* stream, const Skin* skin);
// Reads the three counts and, for a mesh count above 0, the block. `limit`
// bounds the bytes the block may take. Refuses tables that point outside
// the runs or bones.
Stream* SkinSplitStreamRead(Stream* stream, Skin* skin, uint64_t limit);
int32_t SkinSplitStreamGetSize(const Skin* skin);
// 1 when the tables stay inside the run and bone counts.
bool SkinSplitTablesValid(const Skin* skin);
