// The Direct3D 8 world pipelines as the world library's pipeline driver.
#pragma once

struct WorldPipelineDriver;

// The default pipelines, the device light data and the native-data callbacks.
const WorldPipelineDriver* D3D8GetWorldPipelineDriver();

// Installs the Direct3D 8 pipeline driver, then attaches the world library.
// Call where WorldAttach would be called: after EngineInit, before EngineOpen.
bool WorldD3D8Attach();
