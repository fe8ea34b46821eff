#include "engine/world/worldattach.h"

#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"

namespace {
constexpr uint32_t kSectorModule = 0x50A;
constexpr uint32_t kWorldModule = 0x507;
constexpr uint32_t kWorldReaderModule = 0x50B;
constexpr uint32_t kWorldObjectPlugin = 0x509;

// STAND-INS for the modules and slices of the world, its sectors and the
// world-object ties, which are built separately: they only keep the
// registration order and the slice sizes, so that offsets and sub-chunk
// order are those of the finished library.
void* StandInOpen(void* instance, int32_t, int32_t) { return instance; }
void* StandInClose(void* instance, int32_t, int32_t) { return instance; }
constexpr int32_t kWorldModuleSliceSize = 3 * sizeof(void*); // entry list, list head
constexpr int32_t kTieModuleSliceSize = 3 * sizeof(void*);   // two tie lists, visit stamp
constexpr int32_t kCameraWorldSliceSize = 6 * sizeof(void*) + 2 * sizeof(int32_t);
constexpr int32_t kAtomicWorldSliceSize = 2 * sizeof(void*);
constexpr int32_t kClumpWorldSliceSize = sizeof(void*) + sizeof(uint32_t);
constexpr int32_t kLightWorldSliceSize = 2 * sizeof(void*);

struct ModuleRow {
    int32_t size;
    uint32_t id;
    PluginConstructor open;
    PluginDestructor close;
};

const ModuleRow kModules[] = {
    {static_cast<int32_t>(sizeof(FreeList*)), ENGINE_MODULE_MATERIAL, MaterialModuleOpen,
     MaterialModuleClose},
    {static_cast<int32_t>(sizeof(MeshModuleGlobals)), ENGINE_MODULE_MESH, MeshModuleOpen,
     MeshModuleClose},
    {4, ENGINE_MODULE_GEOMETRY, GeometryModuleOpen, GeometryModuleClose},
    {static_cast<int32_t>(sizeof(ClumpModuleGlobals)), ENGINE_MODULE_CLUMP, ClumpModuleOpen,
     ClumpModuleClose},
    {static_cast<int32_t>(sizeof(FreeList*)), ENGINE_MODULE_LIGHT, LightModuleOpen,
     LightModuleClose},
    {0, kSectorModule, StandInOpen, StandInClose},                       // STAND-IN
    {kWorldModuleSliceSize, kWorldModule, StandInOpen, StandInClose},    // STAND-IN
    {0, kWorldReaderModule, StandInOpen, StandInClose},                  // STAND-IN
};

Stream* ReadPending(Stream* stream, int32_t length, MaterialPipelineOwner* pending) {
    return PipelineOwnerRecordRead(stream, length, pending);
}
} // namespace

Stream* PipelineOwnerRecordRead(Stream* stream, int32_t length, MaterialPipelineOwner* pending) {
    uint8_t buf[PIPELINE_OWNER_RECORD_SIZE] = {};
    const uint32_t want = length >= static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE) ? 8 : 4;
    if (length < 4 || StreamRead(stream, buf, want) != want) return nullptr;
    pending->pluginId = ReadU32LE(buf);
    pending->extra = length == static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE) ? ReadU32LE(buf + 4)
                                                                                : 0;
    return stream;
}

Stream* PipelineOwnerRecordWrite(Stream* stream, const Pipeline* pipeline) {
    if (!pipeline || pipeline->ownerPluginId == 0) return stream;
    uint8_t buf[PIPELINE_OWNER_RECORD_SIZE];
    WriteU32LE(buf, pipeline->ownerPluginId);
    WriteU32LE(buf + 4, pipeline->ownerData);
    return StreamWrite(stream, buf, PIPELINE_OWNER_RECORD_SIZE);
}

int32_t PipelineOwnerRecordSize(const Pipeline* pipeline) {
    return pipeline && pipeline->ownerPluginId != 0
               ? static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE)
               : 0;
}

Stream* AtomicPipelineOwnerStreamRead(Stream* stream, int32_t length, void*, int32_t, int32_t) {
    return ReadPending(stream, length, AtomicGetPendingPipelineOwner());
}
Stream* AtomicPipelineOwnerStreamWrite(Stream* stream, int32_t, const void* atomic, int32_t,
                                       int32_t) {
    return PipelineOwnerRecordWrite(stream, static_cast<const Atomic*>(atomic)->pipeline);
}
int32_t AtomicPipelineOwnerStreamGetSize(const void* atomic, int32_t, int32_t) {
    return PipelineOwnerRecordSize(static_cast<const Atomic*>(atomic)->pipeline);
}

Stream* MaterialPipelineOwnerStreamRead(Stream* stream, int32_t length, void*, int32_t, int32_t) {
    return ReadPending(stream, length, MaterialGetPendingPipelineOwner());
}
Stream* MaterialPipelineOwnerStreamWrite(Stream* stream, int32_t, const void* material, int32_t,
                                         int32_t) {
    return PipelineOwnerRecordWrite(stream, static_cast<const Material*>(material)->pipeline);
}
int32_t MaterialPipelineOwnerStreamGetSize(const void* material, int32_t, int32_t) {
    return PipelineOwnerRecordSize(static_cast<const Material*>(material)->pipeline);
}

bool WorldAttach() {
    bool ok = true;
    for (const ModuleRow& m : kModules) {
        if (EngineRegisterPlugin(m.size, m.id, m.open, m.close) < 0) ok = false;
    }
    if (!ok) return false;

    // World-object data. STAND-INS until the ties are built: the tie module
    // and the four world extensions, with their sizes and no callbacks.
    if (EngineRegisterPlugin(kTieModuleSliceSize, kWorldObjectPlugin, StandInOpen, StandInClose) <
            0 ||
        CameraRegisterPlugin(kCameraWorldSliceSize, kWorldObjectPlugin, nullptr, nullptr,
                             nullptr) < 0 ||
        AtomicRegisterPlugin(kAtomicWorldSliceSize, kWorldObjectPlugin, nullptr, nullptr,
                             nullptr) < 0 ||
        ClumpRegisterPlugin(kClumpWorldSliceSize, kWorldObjectPlugin, nullptr, nullptr, nullptr) <
            0 ||
        LightRegisterPlugin(kLightWorldSliceSize, kWorldObjectPlugin, nullptr, nullptr, nullptr) <
            0) {
        return false;
    }

    // Meshes of geometries and sectors. STAND-IN: the sector rows wait for
    // the sector registry.
    if (GeometryRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr) < 0 ||
        GeometrySetStreamCallbacks(PLUGIN_MESH_STREAM, GeometryMeshStreamRead,
                                   GeometryMeshStreamWrite, GeometryMeshStreamGetSize) < 0) {
        return false;
    }

    // Native data. STAND-IN: the stream callbacks belong to the device
    // pipelines, and the sector rows wait for the sector registry.
    if (GeometryRegisterPlugin(0, PLUGIN_NATIVE_DATA, nullptr, nullptr, nullptr) < 0) {
        return false;
    }

    // Pipeline owners. STAND-IN: the world and sector rows wait for their
    // registries.
    if (AtomicRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        AtomicSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, AtomicPipelineOwnerStreamRead,
                                 AtomicPipelineOwnerStreamWrite,
                                 AtomicPipelineOwnerStreamGetSize) < 0 ||
        MaterialRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        MaterialSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, MaterialPipelineOwnerStreamRead,
                                   MaterialPipelineOwnerStreamWrite,
                                   MaterialPipelineOwnerStreamGetSize) < 0) {
        return false;
    }

    if (ClumpLinkRegisterOnCameras() < 0 || ClumpLinkRegisterOnLights() < 0) return false;

    // STAND-IN: the device light data is registered here once the device
    // lights are built.
    return true;
}
