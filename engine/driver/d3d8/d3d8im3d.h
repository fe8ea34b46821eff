// The Direct3D 8 side of immediate-mode 3D: the render node that draws a batch
// through the dynamic vertex buffer and the shared Im3D index buffer.
#pragma once

#include <cstdint>

#include "engine/src/pipe/p2/im3d.h"
#include "platform/d3d8/d3d8.h"

constexpr uint32_t D3D8_IM3D_INDEX_BUFFER_INDICES = 0xFFFF;

struct D3D8Im3DState {
    IDirect3DIndexBuffer8* indexBuffer;
    uint32_t writePosition; // in indices
};
extern D3D8Im3DState g_d3d8im3d;

extern PipelineNodeDefinition D3D8SubmitNoLightNodeDefinition;

// Created at the Im3D module's open and around device resets.
bool Im3DIndexBufferCreate();
void Im3DIndexBufferRelease();

// What the Im3D module takes from this driver.
const Im3DDriver* D3D8GetIm3DDriver();
