// The skinned bodies of a frame drawn together. While collecting, the skin
// node hands every opaque body it would draw with the default drawing and
// the world's own lights (no local light reaching it) to the batch instead:
// its vertices are blended straight into world space, each carrying the
// colours its material would have set, and appended to the group of its
// texture and render states. A flush draws each group in one draw (more only
// past what 16-bit indices reach) and ends the collecting.
#pragma once

#include <cstdint>

struct Atomic;
struct D3D8InstanceHeader;
struct SkinBatchLayout;

// Starts collecting; what an earlier frame left is dropped.
void SkinD3D8BatchBegin();
bool SkinD3D8BatchCollecting();
// Draws what was collected and stops collecting.
void SkinD3D8BatchFlush();
// Frees the batch's buffers.
void SkinD3D8BatchRelease();
// Called while collecting when the skin node is about to draw a body alone,
// before it sets anything for it: what waits to be drawn before the body is
// drawn then (null: nothing).
void SkinD3D8BatchSetBeforeAlone(void (*callback)(void* data), void* data);

// The bodies, draws and vertices of the last flush.
int32_t SkinD3D8BatchDrawn();
int32_t SkinD3D8BatchDraws();
int32_t SkinD3D8BatchVertices();

// For the skin node: takes the atomic (instanced in `header`) into the batch;
// false when it is to be drawn alone.
bool SkinD3D8BatchTake(Atomic* atomic, D3D8InstanceHeader* header);
// For the skin node: a body is about to be drawn alone.
void SkinD3D8BatchBeforeAlone();
void SkinBatchLayoutFree(SkinBatchLayout* layout);
