/*
 * Gathers the Direct3D 8 world pipeline, light and native-data functions in one constant table and
 * installs it before WorldAttach is called.
 */
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"
#include "engine/world/worldattach.h"

namespace {
// Filled by position, so the entries must keep the member order of WorldPipelineDriver.
const WorldPipelineDriver kDriver = {
    WorldPipelinesOpen,        WorldPipelinesClose,        D3D8LightDataRegister,
    GeometryNativeDataRead,    GeometryNativeDataWrite,    GeometryNativeDataSize,
    WorldSectorNativeDataRead, WorldSectorNativeDataWrite, WorldSectorNativeDataSize,
};
} // namespace

const WorldPipelineDriver* D3D8GetWorldPipelineDriver() { return &kDriver; }

bool WorldD3D8Attach() {
    WorldSetPipelineDriver(&kDriver);
    return WorldAttach();
}
