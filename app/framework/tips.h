// Tooltips for areas of a panel that are not buttons. The areas are painted
// in a key picture beside the panel's background (row 0: the legend colours
// up to the first white pixel; below, one solid rectangle per colour); their
// texts are keys "1", "2", ... of section [TIPS] of the tips file and become
// dynamic texts of the game's text table.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/objlist.h"

class GameBase;
class ObjectList;
class Panel;

// The game object all tips read their input from: the first one given.
extern GameBase* g_tipsOwner;

class TipRegion : public ListedObject {
public:
    int32_t index = 0; // the legend colour's number, from 1
    // Left edge inside the panel; top edge counted up from the panel's bottom.
    float x = -1.0f, y = -1.0f;
    float width = -1.0f, height = -1.0f;
    const char16_t* text = nullptr; // borrowed from the text table
};

class Tips {
public:
    Tips(GameBase* owner, Panel* panel, const char* tipsFile, int32_t scaled);
    ~Tips();
    Tips(const Tips&) = delete;
    Tips& operator=(const Tips&) = delete;

    // A key picture that cannot be read gives no regions (logged).
    void Load(const char* tipsFile, int32_t scaled);
    // The first region under the mouse, in legend order, gets its tip drawn.
    void DrawHoveredTip();
    void DrawTip(const char16_t* text);

    Panel* panel = nullptr;
    ObjectList* regions = nullptr;
    // The dynamic ids these tips registered first (not those shared with an
    // earlier registration of the same text): the panel erases just these.
    std::vector<uint32_t> createdIds;
};
