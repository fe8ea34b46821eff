// Immediate-mode 3D: a batch of caller's vertices is handed over with
// Im3DTransform, drawn with Im3DRenderPrimitive or Im3DRenderIndexedPrimitive,
// and ended with Im3DEnd. The transform and each primitive type run a pipeline;
// the render node and the index buffer come from the display driver.
#pragma once

#include <cstdint>

#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/matrix.h"

struct Im3DVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t color; // alpha in the top byte, then red, green, blue
    float u, v;
};
static_assert(sizeof(Im3DVertex) == 36);

// Flags given to Im3DTransform.
constexpr uint32_t IM3D_TEXTURED = 0x01;
constexpr uint32_t IM3D_NO_VERTEX_ALPHA = 0x02;
constexpr uint32_t IM3D_NO_CLIP = 0x04;
constexpr uint32_t IM3D_ENGINE_FLAGS = 0x18; // added to every batch

enum Im3DPrimitiveType : int32_t {
    IM3D_LINE_LIST = 1,
    IM3D_POLYLINE = 2,
    IM3D_TRIANGLE_LIST = 3,
    IM3D_TRIANGLE_STRIP = 4,
    IM3D_TRIANGLE_FAN = 5,
    IM3D_POINT_LIST = 6, // a render pipeline may be set; nothing draws it
};

constexpr int32_t IM3D_MAX_VERTICES = 65536;

struct Im3DBatch {
    int32_t vertexCount;
    Im3DVertex* vertices;
    int32_t stride;
    uint32_t flags;
    const Matrix* matrix; // null: identity
    Pipeline* pipeline;
    int32_t primitiveType;
    const uint16_t* indices;
    int32_t indexCount;
};

// The module's slice.
struct Im3DModuleGlobals {
    Pipeline* currentTransformPipeline;
    Pipeline* currentRenderPipelines[6]; // per primitive type 1..6
    Pipeline* ownTransformPipeline;
    Pipeline* ownRenderPipelines[6];
    Im3DBatch batch;
};

// What the display driver gives immediate mode: the node that draws a batch
// and the index buffer it draws indexed batches through.
struct Im3DDriver {
    PipelineNodeDefinition* renderNode;
    bool (*indexBufferCreate)();
    void (*indexBufferRelease)();
};
// Set before EngineStart; null: batches are transformed but nothing renders them.
void Im3DSetDriver(const Im3DDriver* driver);

Im3DVertex* Im3DTransform(Im3DVertex* vertices, int32_t count, const Matrix* matrix,
                          uint32_t flags);
bool Im3DRenderPrimitive(int32_t primitiveType);
bool Im3DRenderIndexedPrimitive(int32_t primitiveType, const uint16_t* indices, int32_t count);
bool Im3DEnd();
Pipeline* Im3DSetTransformPipeline(Pipeline* pipeline);
Pipeline* Im3DSetRenderPipeline(Pipeline* pipeline, int32_t primitiveType);

// The batch the transform pipeline made current, for the render node.
Im3DBatch* Im3DGetCurrentBatch();
Im3DModuleGlobals* Im3DGetModuleGlobals();

extern PipelineNodeDefinition Im3DInstanceNodeDefinition;

void* Im3DModuleOpen(void* instance, int32_t offset, int32_t size);
void* Im3DModuleClose(void* instance, int32_t offset, int32_t size);
