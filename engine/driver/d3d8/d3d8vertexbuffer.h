// The vertex-buffer manager: ranges of a few large managed vertex buffers,
// one set of buffers per vertex format (or per stride), handed out first fit
// and given back with their neighbours merged.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

constexpr uint32_t D3D8_VERTEX_BUFFER_DEFAULT_SIZE = 0x20000;

struct VertexBufferFreeRange {
    uint32_t offset; // bytes
    uint32_t size;   // bytes
    IDirect3DVertexBuffer8* buffer;
    VertexBufferFreeRange* next;
    VertexBufferFreeRange* previous;
};

struct VertexBufferLink {
    IDirect3DVertexBuffer8* buffer;
    VertexBufferLink* next;
};

// The key is an FVF code, or stride << 16 for space described by its stride.
struct VertexBufferStrideGroup {
    uint32_t key;
    VertexBufferFreeRange* freeRanges;
    VertexBufferLink* buffers;
    VertexBufferStrideGroup* next;
};

// Bytes per vertex of an FVF code.
uint32_t D3D8VertexSizeFromFVF(uint32_t fvf);

bool D3D8VertexBufferManagerOpen();
void D3D8VertexBufferManagerClose();
bool D3D8VertexBufferManagerAllocate(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8** buffer,
                                     uint32_t* baseVertexIndex);
void D3D8VertexBufferManagerFree(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8* buffer,
                                 uint32_t baseVertexIndex);
void D3D8VertexBufferManagerFreeByStride(uint32_t stride, uint32_t size,
                                         IDirect3DVertexBuffer8* buffer, uint32_t baseVertexIndex);
// Allocation by stride alone (key stride << 16, buffers without an FVF).
bool D3D8VertexBufferManagerAllocateByStride(uint32_t stride, uint32_t size,
                                             IDirect3DVertexBuffer8** buffer,
                                             uint32_t* baseVertexIndex);

// The group list, for inspection.
const VertexBufferStrideGroup* D3D8VertexBufferManagerGroups();
