// The driver's video modes: the list built from the adapter, and the refresh
// rate asked for.
#pragma once

#include <cstdint>

bool D3D8BuildVideoModeList();
void D3D8FreeVideoModeList();
void D3D8SetRefreshRate(uint32_t hz);
