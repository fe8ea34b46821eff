// Beginning a scene, showing a frame, and the release and restore of every
// device resource around a reset of a lost or resized device.
#pragma once

#include <cstdint>

struct Raster;

// Set when a restore failed or stopped part-way: nothing is drawn until a
// later begin scene has restored every resource.
struct D3D8PresentState {
    uint32_t restorePending;
};

extern D3D8PresentState g_d3d8present;

uint32_t D3D8BeginScene();
bool D3D8RasterShowRaster(void* raster, void* unused, int32_t flags);
void D3D8ReleaseDeviceResources();
bool D3D8RestoreDeviceResources();
bool D3D8ResizeBackBuffer(uint32_t clientWidth, uint32_t clientHeight);

// The client area of a window and whether it is minimised. Tests may replace
// the query (null restores the window system's answer).
struct D3D8WindowInfo {
    int32_t width;
    int32_t height;
    bool minimised;
};
using D3D8WindowQuery = D3D8WindowInfo (*)(void* window);
void D3D8SetWindowQuery(D3D8WindowQuery query);
D3D8WindowInfo D3D8QueryWindow(void* window);
