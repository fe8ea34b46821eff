/*
 * Drawing code reports a rectangle here before drawing it, and the returned bool tells it whether
 * to go on. The functions share one global log pointer; without a log nothing is stored and draws
 * go ahead. Entries refer to layers by index, so a layer has to begin before the draws it is to
 * hold.
 */
#include "app/framework/drawlog.h"

#include "app/framework/panel.h"
#include "app/framework/picture.h"

namespace {
DrawLog* g_drawLog = nullptr;
} // namespace

void DrawLog::Clear() {
    layers.clear();
    entries.clear();
    panelLayers.clear();
    pictures = 0;
}

// The log is not owned: it must outlive its use here, or be replaced by null first.
void SetDrawLog(DrawLog* log) { g_drawLog = log; }

DrawLog* ActiveDrawLog() { return g_drawLog; }

void BeginDrawLayer(const char* name, const void* owner, float x, float y, float width,
                    float height) {
    if (!g_drawLog) return;
    DrawLogLayer layer;
    layer.name = name ? name : "";
    layer.owner = owner;
    layer.x = x;
    layer.y = y;
    layer.width = width;
    layer.height = height;
    layer.firstEntry = static_cast<int32_t>(g_drawLog->entries.size());
    g_drawLog->layers.push_back(layer);
}

// A panel's rectangle is its background picture's as drawn at its place.
void BeginDrawLayer(const char* name, const Panel* panel) {
    if (!panel) {
        BeginDrawLayer(name, static_cast<const void*>(nullptr));
        return;
    }
    const Picture* background = panel->background;
    const float w = background ? background->width : panel->width;
    const float h = background ? background->height : panel->height;
    BeginDrawLayer(name, panel, panel->x, panel->y, w, h);
}

bool RecordDraw(float x, float y, float width, float height, bool text) {
    if (!g_drawLog) return true;
    DrawLogEntry entry;
    // The index of the newest layer, or -1 while none has begun.
    entry.layer = static_cast<int32_t>(g_drawLog->layers.size()) - 1;
    entry.x = x;
    entry.y = y;
    entry.width = width;
    entry.height = height;
    entry.text = text;
    entry.picture = g_drawLog->pictures;
    // Taken before the append, so it is the entry's own index: with skipFrom 5, entries 0 to 4 are
    // drawn and later ones only recorded. A negative skipFrom draws everything.
    const auto number = static_cast<int32_t>(g_drawLog->entries.size());
    g_drawLog->entries.push_back(entry);
    return g_drawLog->skipFrom < 0 || number < g_drawLog->skipFrom;
}

bool RecordPreview(float left, float top, float width, float height, float screenHeight) {
    if (!g_drawLog) return true;
    const size_t index = g_drawLog->entries.size();
    // Turns a top-left corner into a lower-left one with y up: top 50 and height 100 on a 600 high
    // screen give 450.
    const bool drawn = RecordDraw(left, screenHeight - top - height, width, height, false);
    g_drawLog->entries[index].preview = true;
    return drawn;
}

void MarkDrawnPicture() {
    if (g_drawLog) ++g_drawLog->pictures;
}

void RecordPanelDraw(const Panel* panel) {
    if (!g_drawLog || !panel) return;
    // emplace keeps an existing key, so a panel recorded twice before Clear stays in its first
    // layer.
    g_drawLog->panelLayers.emplace(panel, static_cast<int32_t>(g_drawLog->layers.size()) - 1);
}
