// Vertex and index buffers (kept across device resets), the dynamic vertex
// buffers, shader records, capability and format checks, and frustum tests.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

struct Camera;
struct Sphere;
struct BoundingBox;

// Vertex and index buffers.
bool D3D8CreateVertexBuffer(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8** out);
void D3D8DestroyVertexBuffer(IDirect3DVertexBuffer8* buffer);
bool D3D8DynamicVertexBufferLock(uint32_t stride, uint32_t vertexCount,
                                 IDirect3DVertexBuffer8** outBuffer, void** outData,
                                 uint32_t* outBaseVertex);
bool D3D8VertexBufferUnlock(IDirect3DVertexBuffer8* buffer);
bool D3D8CreateIndexBuffer(uint32_t indexCount, IDirect3DIndexBuffer8** out);
bool D3D8VertexBufferListCreate();
void D3D8VertexBufferListDestroy();
bool D3D8DynamicVertexBuffersCreate();
void D3D8DynamicVertexBuffersRelease();
void D3D8ReleaseDeviceVertexBuffers();
bool D3D8RestoreDeviceVertexBuffers();

// Shader records.
bool D3D8CreatePixelShader(const uint32_t* function, uint32_t* handle);
void D3D8DeletePixelShader(uint32_t handle);
bool D3D8SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count);
void D3D8DeleteAllPixelShaders();
bool D3D8RestorePixelShaders();
void D3D8PixelShaderListDestroy();
void D3D8DeleteAllVertexShaders();
bool D3D8RestoreVertexShaders();
void D3D8VertexShaderListDestroy();

// Capabilities and format checks against the current display mode.
const D3DCAPS8* D3D8GetCaps();
bool D3D8IsDepthFormatSupported(D3DFORMAT format);
bool D3D8IsTextureFormatSupported(D3DFORMAT format);
bool D3D8IsRenderTargetFormatSupported(D3DFORMAT format);

// Containment in the camera's frustum (planes' normals point outwards).
bool D3D8CameraSphereFullyInside(const Camera* camera, const Sphere* sphere);
bool D3D8CameraBoxFullyInside(const Camera* camera, const BoundingBox* box);
