// A record of what the 2D layer draws, for checks of what lies over what:
// every rectangle and text line of a frame in drawing order, in layout
// pixels (lower-left corner, y up), each under the layer last begun. With
// `skipFrom` set the draws from that number on are recorded but not drawn,
// which shows the frame as it was before them. Nothing is recorded while no
// log is active.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Panel;

struct DrawLogEntry {
    int32_t layer = -1;
    float x = 0, y = 0, width = 0, height = 0;
    bool text = false;
    // A 3D view rendered into the rectangle (a preview's sub-camera).
    bool preview = false;
    // The tiles of one picture share the number.
    int32_t picture = 0;
    // A text's box to flow its lines in, not the lines' own rectangle.
    bool flowBox = false;
};

struct DrawLogLayer {
    std::string name;
    const void* owner = nullptr;
    float x = 0, y = 0, width = 0, height = 0; // the owner's drawn rectangle (0 when none)
    int32_t firstEntry = 0;
};

struct DrawLog {
    std::vector<DrawLogLayer> layers;
    std::vector<DrawLogEntry> entries;
    // The layer each shown panel was drawn in.
    std::map<const Panel*, int32_t> panelLayers;
    int32_t skipFrom = -1;
    int32_t pictures = 0;
    // Empties the record for the next frame; `skipFrom` stays.
    void Clear();
};

// The log drawing records into, or null (the default) for none.
void SetDrawLog(DrawLog* log);
DrawLog* ActiveDrawLog();
// Starts a layer of the active log: the draws from here on are its own.
void BeginDrawLayer(const char* name, const void* owner, float x = 0, float y = 0, float width = 0,
                    float height = 0);
void BeginDrawLayer(const char* name, const Panel* panel);
// Records a draw of the active log; false when it is to be left undrawn.
bool RecordDraw(float x, float y, float width, float height, bool text);
// Records a 3D view rendered into a rectangle of a screen `screenHeight`
// pixels high, given from its top-left corner; false when it is to be left
// unrendered.
bool RecordPreview(float left, float top, float width, float height, float screenHeight);
// Marks the start and the end of a picture's tiles: draws between them are
// one picture's.
void MarkDrawnPicture();
// Notes the layer a panel is drawn in.
void RecordPanelDraw(const Panel* panel);
