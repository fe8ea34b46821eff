// The Direct3D 8 side of skinning: the skin pipeline with its one all-in-one
// node, which instances a skinned geometry into index buffers and a vertex
// buffer and, every time the atomic is drawn, builds the bone palette (once
// per hierarchy and frame) and blends the vertices on the processor.
#pragma once

#include <cstdint>

#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"

struct Atomic;
struct Geometry;
struct Pipeline;
struct PipelineNode;
struct PipelineExecParams;
struct ResourceEntry;
struct HAnimHierarchy;
struct Matrix;
struct Skin;
struct SkinBatchLayout;
struct Vector3;

// The skin node's private data.
struct SkinD3D8NodeCallbacks {
    D3D8RenderCallback render;
    D3D8LightingCallback lighting;
};

// Installs the skin layer's hooks and attaches the skin plugin.
bool SkinD3D8Attach();

bool SkinD3D8CreatePipelines();
int32_t SkinD3D8DestroyPipelines();
Pipeline* SkinPipelineCreate();
Pipeline* SkinD3D8GetPipeline();
Atomic* SkinD3D8AtomicSetPipeline(Atomic* atomic, int32_t kind);
Geometry* SkinD3D8GeometryPrepare(Geometry* geometry);
bool SkinNodeInit(PipelineNode* node);
bool SkinD3D8AtomicAllInOneNode(PipelineNode* node, const PipelineExecParams* params);

int32_t SkinD3D8UseManagedVertexBuffer(Atomic* atomic, D3D8InstanceHeader* header);
int32_t SkinD3D8CreateVertexBuffer(Atomic* atomic, D3D8InstanceHeader* header, bool hasHierarchy);
void SkinD3D8FillVertexData(Geometry* geometry, D3D8InstanceHeader* header, uint8_t* vertices);
// Builds the palette and blends into the vertex buffer; false when no vertex
// space or memory could be had (nothing was blended).
bool SkinD3D8AtomicUpdate(Atomic* atomic);
void SkinD3D8InstanceDestroy(ResourceEntry* entry);
// The atomic's bone palette (to its model space), built once per hierarchy
// and frame; null when none can be built.
const Matrix* SkinD3D8Palette(Atomic* atomic, HAnimHierarchy* hierarchy);
// The same to world space, kept apart from the model-space one.
const Matrix* SkinD3D8WorldPalette(Atomic* atomic, HAnimHierarchy* hierarchy);
// Blends `count` vertices through the palette into `out` at `stride`
// (position, then the normal when `normals` is given).
void SkinD3D8BlendVertices(const Skin* skin, const Matrix* palette, uint32_t count, uint8_t* out,
                           const Vector3* positions, const Vector3* normals, uint32_t stride);
// Where the instance record keeps the geometry's layout for the batch.
SkinBatchLayout** SkinD3D8BatchLayoutOf(D3D8InstanceHeader* header);

// For tests: palettes built since the pipeline was created, and the
// hardware transform-and-lighting and SSE choices (read from the device when
// the pipeline is created).
uint32_t SkinD3D8PaletteBuildCount();
void SkinD3D8SetHardwareTnL(bool on);
bool SkinD3D8GetHardwareTnL();
void SkinD3D8SetUseSSE(bool on);
