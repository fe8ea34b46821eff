// Video modes of the selected adapter: the windowed desktop entry first, then
// one full-screen entry per size and format at its highest refresh rate.
#include "engine/driver/d3d8/d3d8modes.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"

namespace {

// A format whose depth D3D8FormatDepth reports as 0 does not count as a usable desktop format.
bool DesktopFormat(D3DFORMAT format) { return D3D8FormatDepth(format) != 0; }

} // namespace

void D3D8FreeVideoModeList() {
    if (g_d3d8.modeList) EngineFree(g_d3d8.modeList);
    g_d3d8.modeList = nullptr;
    g_d3d8.modeCount = 0;
}

// Rebuilds the list in g_d3d8, reusing the old block if there is one. False means no Direct3D
// object or no memory.
bool D3D8BuildVideoModeList() {
    IDirect3D8* d3d = g_d3d8.direct3d;
    if (!d3d) return false;
    // One slot per adapter mode plus one for the desktop entry, so the appends below cannot run
    // past the end.
    const uint32_t room = g_d3d8.adapterModeCount + 1;
    auto* list = static_cast<D3D8ModeEntry*>(
        g_d3d8.modeList ? EngineRealloc(g_d3d8.modeList, room * sizeof(D3D8ModeEntry))
                        : EngineMalloc(room * sizeof(D3D8ModeEntry)));
    if (!list) {
        D3D8FreeVideoModeList();
        return false;
    }
    g_d3d8.modeList = list;
    std::memset(list, 0, room * sizeof(D3D8ModeEntry));

    int32_t count = 0;
    D3DDISPLAYMODE mode{};
    d3d->GetAdapterDisplayMode(g_d3d8.adapter, &mode);
    list[0] = {mode.Width, mode.Height, mode.RefreshRate, mode.Format, 0};
    // With count left at 0, the first full-screen mode overwrites the desktop entry in slot 0.
    if (DesktopFormat(mode.Format) && (g_d3d8.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) count = 1;

    for (uint32_t i = 0; i < g_d3d8.adapterModeCount; ++i) {
        if (FAILED(d3d->EnumAdapterModes(g_d3d8.adapter, i, &mode))) continue;
        bool merged = false;
        for (int32_t j = 0; j < count; ++j) {
            D3D8ModeEntry& e = list[j];
            // Flag 1 marks full-screen entries, so a mode equal to the desktop's still gets its
            // own entry. One size and format listed at 60, 75 and 85 Hz ends as a single entry at
            // 85.
            if ((e.flags & 1) && e.width == mode.Width && e.height == mode.Height &&
                e.format == mode.Format) {
                if (mode.RefreshRate > e.refreshRate) e.refreshRate = mode.RefreshRate;
                merged = true;
                break;
            }
        }
        if (!merged) list[count++] = {mode.Width, mode.Height, mode.RefreshRate, mode.Format, 1};
    }

    // No modes is a valid result: the list is null, the count 0, and the call succeeds.
    if (count == 0) {
        D3D8FreeVideoModeList();
        return true;
    }
    if (static_cast<uint32_t>(count) < room) {
        auto* shrunk = static_cast<D3D8ModeEntry*>(
            EngineRealloc(list, static_cast<size_t>(count) * sizeof(D3D8ModeEntry)));
        // If shrinking fails, the larger block stays in use.
        if (shrunk) g_d3d8.modeList = shrunk;
    }
    g_d3d8.modeCount = count;
    return true;
}

// Keeps hz if some adapter mode has it, otherwise takes the highest rate below it, whatever the
// mode's size. With 60, 75 and 85 available, 80 becomes 75 and 50 becomes 0.
void D3D8SetRefreshRate(uint32_t hz) {
    g_d3d8.requestedRefreshRate = hz;
    if (hz == 0) return;
    uint32_t best = 0;
    IDirect3D8* d3d = g_d3d8.direct3d;
    for (uint32_t i = 0; d3d && i < g_d3d8.adapterModeCount; ++i) {
        D3DDISPLAYMODE mode{};
        if (FAILED(d3d->EnumAdapterModes(g_d3d8.adapter, i, &mode))) continue;
        if (mode.RefreshRate == hz) return;
        if (mode.RefreshRate < hz && mode.RefreshRate > best) best = mode.RefreshRate;
    }
    g_d3d8.requestedRefreshRate = best;
}
