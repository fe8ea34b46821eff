// Test hooks of the Direct3D 8-style layer (no effect in normal use). Only
// tests include this header.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

// The device reports D3DERR_DEVICELOST (Present, TestCooperativeLevel, Reset)
// for the next `lostChecks` calls of TestCooperativeLevel, then
// D3DERR_DEVICENOTRESET until a successful Reset.
void D3D8TestLoseDevice(IDirect3DDevice8* device, uint32_t lostChecks);

// The next `count` creations of textures, buffers, surfaces or swap chains fail
// with `result` (for example D3DERR_OUTOFVIDEOMEMORY).
void D3D8TestFailCreations(IDirect3DDevice8* device, uint32_t count, HRESULT result);

// The next `count` calls of Reset fail with `result` and change nothing.
void D3D8TestFailResets(IDirect3DDevice8* device, uint32_t count, HRESULT result);

// While `off`, every caps query reports MaxPointSize 1.0 and no per-vertex
// point size, as a device without point sprites would.
void D3D8TestReportNoPointSprites(bool off);
