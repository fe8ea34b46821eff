/*
 * Registers what the world library needs before the engine opens: its modules, the plugin data of
 * its objects and the stream callbacks for their sub-chunks. WorldAttach does the work in fixed
 * groups and gives up after the first group that fails. It reads the device driver pointer once,
 * so a driver has to be set before the call. The pipeline-owner callbacks registered there share
 * one pair of record helpers: writing takes the owner from the object's pipeline, while reading
 * parks it in a pending record instead of the object.
 */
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
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {
constexpr uint32_t kSectorModule = 0x50A;
constexpr uint32_t kWorldModule = 0x507;
constexpr uint32_t kWorldReaderModule = 0x50B;

// One row holds the arguments of one EngineRegisterPlugin call: the bytes of global data the
// module wants, its id, and the functions that open and close it.
struct ModuleRow {
    int32_t size;
    uint32_t id;
    PluginConstructor open;
    PluginDestructor close;
};

// WorldAttach registers these from top to bottom, so moving a row changes the order of
// registration. A size of 0 asks for no global data.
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
    {0, kSectorModule, WorldSectorModuleOpen, WorldSectorModuleClose},
    {static_cast<int32_t>(sizeof(WorldModuleGlobals)), kWorldModule, WorldModuleOpen,
     WorldModuleClose},
    {0, kWorldReaderModule, WorldReaderModuleOpen, WorldReaderModuleClose},
};

// Borrowed, not copied: the driver has to outlive its use here and by callers of
// WorldGetPipelineDriver.
const WorldPipelineDriver* s_pipelineDriver = nullptr;

Stream* ReadPending(Stream* stream, int32_t length, MaterialPipelineOwner* pending) {
    return PipelineOwnerRecordRead(stream, length, pending);
}
} // namespace

// Fills `pending` from the stream. A length under 4 or a short read returns nullptr before
// `pending` is touched, so its old contents stay.
Stream* PipelineOwnerRecordRead(Stream* stream, int32_t length, MaterialPipelineOwner* pending) {
    uint8_t buf[PIPELINE_OWNER_RECORD_SIZE] = {};
    // The second word is optional: a length of 4 reads the plugin id alone and leaves `extra` at
    // 0, while a length of 8 reads both words.
    const uint32_t want = length >= static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE) ? 8 : 4;
    if (length < 4 || StreamRead(stream, buf, want) != want) return nullptr;
    pending->pluginId = ReadU32LE(buf);
    pending->extra =
        length == static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE) ? ReadU32LE(buf + 4) : 0;
    return stream;
}

// No pipeline, or one whose owner id is 0, writes nothing and still counts as success, so the
// stream comes back unchanged.
Stream* PipelineOwnerRecordWrite(Stream* stream, const Pipeline* pipeline) {
    if (!pipeline || pipeline->ownerPluginId == 0) return stream;
    uint8_t buf[PIPELINE_OWNER_RECORD_SIZE];
    WriteU32LE(buf, pipeline->ownerPluginId);
    WriteU32LE(buf + 4, pipeline->ownerData);
    return StreamWrite(stream, buf, PIPELINE_OWNER_RECORD_SIZE);
}

// Has to use the same test as PipelineOwnerRecordWrite: the size given here and the bytes written
// there must agree, 8 or 0 in both.
int32_t PipelineOwnerRecordSize(const Pipeline* pipeline) {
    return pipeline && pipeline->ownerPluginId != 0
               ? static_cast<int32_t>(PIPELINE_OWNER_RECORD_SIZE)
               : 0;
}

// The atomic passed in is ignored; the owner goes to the atomics' pending record.
Stream* AtomicPipelineOwnerStreamRead(Stream* stream, int32_t length, void*, int32_t, int32_t) {
    return ReadPending(stream, length, AtomicGetPendingPipelineOwner());
}
// The owner is read through the atomic's pipeline, so an atomic without a pipeline gives an empty
// record.
Stream* AtomicPipelineOwnerStreamWrite(Stream* stream, int32_t, const void* atomic, int32_t,
                                       int32_t) {
    return PipelineOwnerRecordWrite(stream, static_cast<const Atomic*>(atomic)->pipeline);
}
int32_t AtomicPipelineOwnerStreamGetSize(const void* atomic, int32_t, int32_t) {
    return PipelineOwnerRecordSize(static_cast<const Atomic*>(atomic)->pipeline);
}

// As for atomics, but into the materials' own pending record, so the two kinds do not overwrite
// each other through these callbacks.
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

// Only stores the pointer. Setting a driver after WorldAttach does not register its callbacks;
// nullptr goes back to having none.
void WorldSetPipelineDriver(const WorldPipelineDriver* driver) { s_pipelineDriver = driver; }
const WorldPipelineDriver* WorldGetPipelineDriver() { return s_pipelineDriver; }

// The groups run in order and a failure returns at once, leaving later groups unregistered.
bool WorldAttach() {
    bool ok = true;
    for (const ModuleRow& m : kModules) {
        // A refused module does not stop the loop: the remaining rows are still tried, and the
        // failure is returned after the last one.
        if (EngineRegisterPlugin(m.size, m.id, m.open, m.close) < 0) ok = false;
    }
    if (!ok) return false;

    // The tie module and the world extensions of cameras, atomics, clumps
    // and lights.
    if (!WorldObjectRegisterPlugins()) return false;

    // Meshes of geometries and sectors.
    if (GeometryRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr) < 0 ||
        WorldSectorRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr) < 0 ||
        GeometrySetStreamCallbacks(PLUGIN_MESH_STREAM, GeometryMeshStreamRead,
                                   GeometryMeshStreamWrite, GeometryMeshStreamGetSize) < 0 ||
        WorldSectorSetStreamCallbacks(PLUGIN_MESH_STREAM, WorldSectorMeshStreamRead,
                                      WorldSectorMeshStreamWrite,
                                      WorldSectorMeshStreamGetSize) < 0) {
        return false;
    }

    // Native data of geometries and sectors, read and written by the device.
    const WorldPipelineDriver* d = s_pipelineDriver;
    // The id is registered even without a driver, with no data bytes, so the native-data entry
    // keeps its place in the order. Just the callbacks depend on the driver.
    if (GeometryRegisterPlugin(0, PLUGIN_NATIVE_DATA, nullptr, nullptr, nullptr) < 0 ||
        WorldSectorRegisterPlugin(0, PLUGIN_NATIVE_DATA, nullptr, nullptr, nullptr) < 0) {
        return false;
    }
    // With no driver the test on `d` ends the condition, and neither set of callbacks is
    // installed.
    if (d && (GeometrySetStreamCallbacks(PLUGIN_NATIVE_DATA, d->geometryNativeRead,
                                         d->geometryNativeWrite, d->geometryNativeSize) < 0 ||
              WorldSectorSetStreamCallbacks(PLUGIN_NATIVE_DATA, d->sectorNativeRead,
                                            d->sectorNativeWrite, d->sectorNativeSize) < 0)) {
        return false;
    }

    // Pipeline owners of atomics, worlds, world sectors and materials.
    if (AtomicRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        AtomicSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, AtomicPipelineOwnerStreamRead,
                                 AtomicPipelineOwnerStreamWrite,
                                 AtomicPipelineOwnerStreamGetSize) < 0 ||
        WorldRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        WorldSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, WorldPipelineOwnerStreamRead,
                                WorldPipelineOwnerStreamWrite,
                                WorldPipelineOwnerStreamGetSize) < 0 ||
        WorldSectorRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        WorldSectorSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, WorldSectorPipelineOwnerStreamRead,
                                      WorldSectorPipelineOwnerStreamWrite,
                                      WorldSectorPipelineOwnerStreamGetSize) < 0 ||
        MaterialRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr) < 0 ||
        MaterialSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, MaterialPipelineOwnerStreamRead,
                                   MaterialPipelineOwnerStreamWrite,
                                   MaterialPipelineOwnerStreamGetSize) < 0) {
        return false;
    }

    // These come after the world extensions, so their data is registered on cameras and lights
    // behind that of PLUGIN_WORLD_OBJECT.
    if (ClumpLinkRegisterOnCameras() < 0 || ClumpLinkRegisterOnLights() < 0) return false;

    // The device light data.
    return !d || !d->lightDataRegister || d->lightDataRegister() >= 0;
}
