// Direct3D 8 render paths of the material effects: the per-mesh paths the
// effect pipelines' render callback takes (open, close and the pipelines are
// declared with the plugin).
#pragma once

#include <cstdint>

#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"

struct Frame;
struct Pipeline;
struct Texture;

// Installs these render paths in the plugin, then attaches the plugin. Call
// after the world library's attach, before EngineOpen.
bool MatFXD3D8Attach();
// Made at the plugin's first engine open (pipelines, capabilities, the six
// pixel shaders); destroyed at the last close.
bool MatFXD3D8Open();
bool MatFXD3D8Close();
Pipeline* MatFXD3D8AtomicPipeline();
Pipeline* MatFXD3D8WorldSectorPipeline();

void MatFXD3D8RenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                             uint32_t flags);
void MatFXD3D8RenderPlain(D3D8InstanceData* mesh, uint32_t flags, Texture* texture);
void MatFXD3D8RenderUnlit(D3D8InstanceData* mesh, uint32_t flags);
void MatFXD3D8RenderDual(D3D8InstanceData* mesh, uint32_t flags, Texture* baseTexture,
                         Texture* dualTexture);
// Pass 0: the environment is the material's effect; 1: drawn over the mesh.
void MatFXD3D8RenderEnvMap(D3D8InstanceData* mesh, uint32_t flags, uint32_t pass,
                           Texture* baseTexture, Texture* envTexture);
void MatFXD3D8RenderBump(D3D8InstanceData* mesh, uint32_t flags, Texture* baseTexture,
                         Texture* bumpedTexture, Texture* envTexture);
bool MatFXD3D8SetupEnvMap(Texture* texture, uint32_t stage, Frame* frame);
// Writes the mesh's vertices in the 44-byte bump layout (FVF 0x252).
void MatFXD3D8BumpVertices(D3D8InstanceData* mesh, void* out);
// The handle of effect pixel shader 0-5; 0 when it was not made.
uint32_t MatFXD3D8PixelShader(uint32_t index);
// The ps.1.0 token stream of effect shader 0-5 (null beyond).
const uint32_t* MatFXD3D8PixelShaderTokens(uint32_t index);
