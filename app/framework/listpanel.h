// A panel with a window of rows over a list of items; the rows are the
// panel's own buttons from the third on.
#pragma once

#include <cstdint>

#include "app/framework/panel.h"

class ListedObject;
class ObjectList;

// Draws one row's item and advances *item to the next row's; pass is -1
// behind the panel, else the row button's hover flag in front of it.
using ItemCallback = void (*)(PanelChild* row, ListedObject** item, float panelX, float panelY,
                              int32_t pass);

class ListPanel : public Panel {
public:
    ListPanel(GameBase* owner, const char* backgroundFile, float x, float y,
              const ButtonSpec* specs, int32_t specCount, int32_t clickable, int32_t scaled);
    ~ListPanel() override;

    void SetItems(ObjectList* list, int32_t* selected);
    // The list's first-inserted object.
    void ScrollToStart();
    void SetItemCallback(ItemCallback callback) { itemCallback = callback; }
    // Render pass, in place of Draw.
    void DrawItems();

    Picture* itemPicture = nullptr; // drawn on rows without an item; not owned
    ObjectList* items = nullptr;
    int32_t* selection = nullptr;
    ListedObject* firstVisible = nullptr;
    int8_t visibleRows = 0;
    ItemCallback itemCallback = nullptr;

private:
    void ItemPass(bool front);
};
