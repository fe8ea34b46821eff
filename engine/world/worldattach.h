// The world library attach: registers the world modules and the plugin data
// of the world objects, in a fixed order that sets the data offsets and the
// order of sub-chunks in every extension written.
#pragma once

#include <cstdint>

#include "engine/src/plcore/tkreg.h"
#include "engine/world/material.h"

struct Stream;
struct Pipeline;

// What a device's world pipelines give the world library: the default atomic
// and sector pipelines (opened and closed with the world module), the device
// light data, and the native-data stream callbacks of geometries and sectors.
struct WorldPipelineDriver {
    bool (*pipelinesOpen)();
    void (*pipelinesClose)();
    int32_t (*lightDataRegister)();
    PluginStreamRead geometryNativeRead;
    PluginStreamWrite geometryNativeWrite;
    PluginStreamGetSize geometryNativeSize;
    PluginStreamRead sectorNativeRead;
    PluginStreamWrite sectorNativeWrite;
    PluginStreamGetSize sectorNativeSize;
};

// Installed before WorldAttach. Without one (the default) the world has no
// device pipelines, no device light data, and native data is skipped.
void WorldSetPipelineDriver(const WorldPipelineDriver* driver);
const WorldPipelineDriver* WorldGetPipelineDriver();

// Call after EngineInit and before EngineOpen; false when a registration
// was refused (those already made stay).
bool WorldAttach();

// The pipeline-owner record: the owning plugin id and the pipeline's extra
// word, written for an object whose pipeline has a non-zero owner.
constexpr uint32_t PIPELINE_OWNER_RECORD_SIZE = 8;
Stream* PipelineOwnerRecordRead(Stream* stream, int32_t length, MaterialPipelineOwner* pending);
Stream* PipelineOwnerRecordWrite(Stream* stream, const Pipeline* pipeline);
int32_t PipelineOwnerRecordSize(const Pipeline* pipeline);

// The pipeline-owner sub-chunk callbacks of atomics and materials.
Stream* AtomicPipelineOwnerStreamRead(Stream* stream, int32_t length, void* atomic, int32_t offset,
                                      int32_t size);
Stream* AtomicPipelineOwnerStreamWrite(Stream* stream, int32_t length, const void* atomic,
                                       int32_t offset, int32_t size);
int32_t AtomicPipelineOwnerStreamGetSize(const void* atomic, int32_t offset, int32_t size);
Stream* MaterialPipelineOwnerStreamRead(Stream* stream, int32_t length, void* material,
                                        int32_t offset, int32_t size);
Stream* MaterialPipelineOwnerStreamWrite(Stream* stream, int32_t length, const void* material,
                                         int32_t offset, int32_t size);
int32_t MaterialPipelineOwnerStreamGetSize(const void* material, int32_t offset, int32_t size);
