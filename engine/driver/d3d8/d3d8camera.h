// Camera clear and begin/end update on Direct3D 8 (standard-function slots
// 1, 10 and 21): view and projection transforms, render target, viewport.
#pragma once

#include <cstdint>

struct Camera;
struct Raster;

bool D3D8CameraBeginUpdate(void* unused, void* camera, int32_t unusedNumber);
bool D3D8CameraEndUpdate(void* unused, void* camera, int32_t unusedNumber);
// colour: four bytes red, green, blue, alpha; flags bit 0 colour, 1 depth, 2 stencil.
bool D3D8CameraClear(void* camera, void* colour, int32_t flags);
// Re-creates a window raster's swap chain and rasters for the window's size.
bool D3D8CameraResizeSwapChain(Camera* camera, void* window);

// The Direct3D view and projection matrices of a camera (row-major 4 x 4).
void D3D8CameraViewMatrix(Camera* camera, float out[16]);
void D3D8CameraProjectionMatrix(const Camera* camera, float out[16]);
