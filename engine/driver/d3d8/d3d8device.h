// The Direct3D 8 display driver as the engine sees it: the device record,
// the device requests and system functions, and the device's set-up helpers.
#pragma once

#include <cstdint>

#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/engine.h"
#include "platform/d3d8/d3d8.h"

// The driver as the engine sees it (device record + plugin attach).
const EngineDriver* D3D8GetEngineDriver();
const Device* D3D8GetDeviceRecord();
// Registers the driver's raster extension once rasters exist; until then
// there is nothing to register and it succeeds.
bool D3D8PluginAttach();

// Replaces the creator of the Direct3D object (null: the layer's Direct3DCreate8).
using D3D8CreateFunction = IDirect3D8* (*)(uint32_t sdkVersion);
void D3D8SetCreateFunction(D3D8CreateFunction create);

bool D3D8SystemFunction(int32_t request, void* out, void* in, int32_t number);
bool D3D8InstallStandardFunctions(void* table, void* unused, int32_t count);

// 32, 16 or 0 bits for a display format.
uint32_t D3D8FormatDepth(D3DFORMAT format);
// The RasterFormat code of a display format, 0 when it has none.
int32_t D3D8FormatToRasterFormat(D3DFORMAT format);
uint32_t D3D8CpuHasSSE();
void D3D8FillPresentParameters(const D3D8CurrentMode* mode, uint32_t flags,
                               const D3DDISPLAYMODE* desktop);
uint32_t D3D8BehaviourFlags(const D3DCAPS8* caps);
