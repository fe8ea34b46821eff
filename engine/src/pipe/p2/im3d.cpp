/*
 * Keeps one open batch of caller-owned vertices in the module's globals and runs pipelines over
 * it. Im3DModuleOpen must succeed first: it builds the transform pipeline and, if the driver has a
 * render node, one render pipeline shared by five primitive types. Im3DTransform fills the batch
 * and runs the transform pipeline; the render calls then add type and indices and run the pipeline
 * set for that type, until Im3DEnd clears the batch. A non-null vertices pointer marks a batch as
 * open.
 */
#include "engine/src/pipe/p2/im3d.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"

namespace {
const Im3DDriver* s_driver = nullptr;
Im3DModuleGlobals* s_globals = nullptr;
Im3DBatch* s_currentBatch = nullptr;

// The render types the shared render pipeline serves, in the order they are set.
constexpr int32_t kRenderTypes[] = {IM3D_TRIANGLE_LIST, IM3D_TRIANGLE_FAN, IM3D_TRIANGLE_STRIP,
                                    IM3D_LINE_LIST, IM3D_POLYLINE};

// Body of the transform node: it changes no vertices, it only publishes the batch for
// Im3DGetCurrentBatch.
bool InstanceBody(PipelineNode*, const PipelineExecParams* params) {
    s_currentBatch = static_cast<Im3DBatch*>(params->data);
    return true;
}

Pipeline* MakePipeline(PipelineNodeDefinition* definition) {
    Pipeline* p = PipelineCreate();
    if (!p) return nullptr;
    p->ownerPluginId = PIPELINE_OWNER_CORE;
    if (!PipelineLock(p) || !PipelineAddFragment(p, nullptr, definition, nullptr) ||
        !PipelineUnlock(p)) {
        PipelineDestroy(p);
        return nullptr;
    }
    return p;
}

// Also the clean-up for a failed open, so indexBufferRelease can be called when indexBufferCreate
// failed or was not reached.
void CloseGlobals(Im3DModuleGlobals* g) {
    if (s_driver && s_driver->indexBufferRelease) s_driver->indexBufferRelease();
    // The five slots hold the same pipeline, so it is taken from one of them and destroyed once.
    Pipeline* shared = g->ownRenderPipelines[IM3D_TRIANGLE_LIST - 1];
    for (int32_t type : kRenderTypes) {
        g->currentRenderPipelines[type - 1] = g->ownRenderPipelines[type - 1];
        g->ownRenderPipelines[type - 1] = nullptr;
    }
    if (shared) PipelineDestroy(shared);
    g->currentTransformPipeline = g->ownTransformPipeline;
    if (g->ownTransformPipeline) PipelineDestroy(g->ownTransformPipeline);
    std::memset(static_cast<void*>(g), 0, sizeof(*g));
}

// Relies on the types being numbered 1 to 5 without gaps; IM3D_POINT_LIST is 6 and is refused.
bool ValidType(int32_t type) { return type >= IM3D_LINE_LIST && type <= IM3D_TRIANGLE_FAN; }

bool Render(int32_t type) {
    Im3DBatch& b = s_globals->batch;
    if (!ValidType(type)) {
        ErrorPost(ERR_ID_CORE, ERR_IM3D_BAD_PRIMITIVE);
        return false;
    }
    // Types start at 1, slots at 0. The slot is null when the driver gave no render node and no
    // pipeline was set; then nothing is drawn and no error is posted.
    b.pipeline = s_globals->currentRenderPipelines[type - 1];
    if (!b.pipeline) return false;
    return PipelineExecute(b.pipeline, &b, false) != nullptr;
}
} // namespace

PipelineNodeDefinition Im3DInstanceNodeDefinition = {
    "ImmInstance.csl", InstanceBody, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
    nullptr,           nullptr,      0,       nullptr, 0,       0,       0};

void Im3DSetDriver(const Im3DDriver* driver) { s_driver = driver; }
Im3DBatch* Im3DGetCurrentBatch() { return s_currentBatch; }
Im3DModuleGlobals* Im3DGetModuleGlobals() { return s_globals; }

// The globals live inside the instance, at the given offset. Returns the instance, or null once
// everything built so far is released.
void* Im3DModuleOpen(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<Im3DModuleGlobals*>(static_cast<char*>(instance) + offset);
    std::memset(static_cast<void*>(g), 0, sizeof(*g));
    s_globals = g;
    s_currentBatch = nullptr;
    g->ownTransformPipeline = MakePipeline(&Im3DInstanceNodeDefinition);
    if (!g->ownTransformPipeline) {
        s_globals = nullptr;
        return nullptr;
    }
    g->currentTransformPipeline = g->ownTransformPipeline;
    if (s_driver && s_driver->renderNode) {
        Pipeline* render = MakePipeline(s_driver->renderNode);
        if (!render) {
            CloseGlobals(g);
            s_globals = nullptr;
            return nullptr;
        }
        for (int32_t type : kRenderTypes) {
            g->ownRenderPipelines[type - 1] = render;
            g->currentRenderPipelines[type - 1] = render;
        }
        if (s_driver->indexBufferCreate && !s_driver->indexBufferCreate()) {
            CloseGlobals(g);
            s_globals = nullptr;
            return nullptr;
        }
    }
    return instance;
}

void* Im3DModuleClose(void* instance, int32_t, int32_t) {
    if (s_globals) CloseGlobals(s_globals);
    s_globals = nullptr;
    s_currentBatch = nullptr;
    return instance;
}

// Keeps the vertex and matrix pointers without copying, so both must stay valid until Im3DEnd. A
// rejected argument leaves an earlier batch open, while a failed pipeline leaves none open.
Im3DVertex* Im3DTransform(Im3DVertex* vertices, int32_t count, const Matrix* matrix,
                          uint32_t flags) {
    if (!s_globals) return nullptr;
    // 65536 vertices are as many as a 16-bit index can reach, 0 to 65535.
    if (count > IM3D_MAX_VERTICES) {
        ErrorPost(ERR_ID_CORE, ERR_IM3D_TOO_MANY_VERTICES);
        return nullptr;
    }
    if (count < 0 || (count > 0 && !vertices)) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    Im3DBatch& b = s_globals->batch;
    b = Im3DBatch{};
    b.vertexCount = count;
    b.vertices = vertices;
    b.stride = static_cast<int32_t>(sizeof(Im3DVertex));
    b.flags = flags | IM3D_ENGINE_FLAGS;
    b.matrix = matrix;
    if (!PipelineExecute(s_globals->currentTransformPipeline, &b, true)) {
        b = Im3DBatch{};
        return nullptr;
    }
    return vertices;
}

bool Im3DRenderPrimitive(int32_t type) {
    if (!s_globals || !s_globals->batch.vertices) {
        ErrorPost(ERR_ID_CORE, ERR_IM3D_NO_BATCH);
        return false;
    }
    Im3DBatch& b = s_globals->batch;
    b.pipeline = nullptr;
    b.primitiveType = type;
    b.indices = nullptr;
    b.indexCount = b.vertexCount;
    return Render(type);
}

bool Im3DRenderIndexedPrimitive(int32_t type, const uint16_t* indices, int32_t count) {
    if (!s_globals || !s_globals->batch.vertices) {
        ErrorPost(ERR_ID_CORE, ERR_IM3D_NO_BATCH);
        return false;
    }
    if (count < 0 || (count > 0 && !indices)) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        return false;
    }
    Im3DBatch& b = s_globals->batch;
    b.pipeline = nullptr;
    b.primitiveType = type;
    b.indices = indices;
    // Drops indices that do not complete a line or triangle: 5 for a line list become 4, 7 for a
    // triangle list become 6. Strips, fans and polylines keep their count.
    if (type == IM3D_LINE_LIST) count -= count % 2;
    if (type == IM3D_TRIANGLE_LIST) count -= count % 3;
    b.indexCount = count;
    return Render(type);
}

bool Im3DEnd() {
    if (!s_globals || !s_globals->batch.vertices) return false;
    s_globals->batch = Im3DBatch{};
    return true;
}

// Null goes back to the module's own pipeline. A pipeline set here is not destroyed when the
// module closes.
Pipeline* Im3DSetTransformPipeline(Pipeline* pipeline) {
    if (!s_globals) return nullptr;
    s_globals->currentTransformPipeline = pipeline ? pipeline : s_globals->ownTransformPipeline;
    return s_globals->currentTransformPipeline;
}

// Takes IM3D_POINT_LIST too, although Render refuses it. Null restores the module's own pipeline,
// which for point lists is itself null, so a null result need not mean an error.
Pipeline* Im3DSetRenderPipeline(Pipeline* pipeline, int32_t type) {
    if (type < IM3D_LINE_LIST || type > IM3D_POINT_LIST) {
        ErrorPost(ERR_ID_CORE, ERR_IM3D_BAD_PRIMITIVE);
        return nullptr;
    }
    if (!s_globals) return nullptr;
    Pipeline*& slot = s_globals->currentRenderPipelines[type - 1];
    slot = pipeline ? pipeline : s_globals->ownRenderPipelines[type - 1];
    return slot;
}
