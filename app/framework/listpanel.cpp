/*
 * Draws a window of list items around the panel's own drawing: one pass behind it, then the panel,
 * then one pass in front. Both passes start at firstVisible and leave the drawing and the step to
 * the next item to the callback. SetItems clears firstVisible, so ScrollToStart or an assignment
 * must follow it before items appear.
 */
#include "app/framework/listpanel.h"

#include "app/framework/gamebase.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "engine/src/engine.h"

namespace {

constexpr int32_t kVertexAlphaState = 12;

} // namespace

ListPanel::ListPanel(GameBase* game, const char* backgroundFile, float px, float py,
                     const ButtonSpec* specs, int32_t specCount, int32_t isClickable,
                     int32_t isScaled)
    : Panel(game, backgroundFile, px, py, specs, specCount, isClickable, isScaled) {}

ListPanel::~ListPanel() = default;

void ListPanel::SetItems(ObjectList* list, int32_t* selected) {
    items = list;
    selection = selected;
    firstVisible = nullptr;
    // The first two buttons are not rows: seven buttons give five rows. The cap keeps the count
    // within int8_t.
    const int32_t rows = ButtonCount() - 2;
    visibleRows = static_cast<int8_t>(rows < 0 ? 0 : rows > 127 ? 127 : rows);
}

void ListPanel::ScrollToStart() {
    if (items) firstVisible = items->tail;
}

void ListPanel::ItemPass(bool front) {
    if (!itemCallback) return;
    PanelChild* row = children && children->next ? children->next->next : nullptr;
    ListedObject* current = firstVisible;
    int32_t remaining = visibleRows;
    for (; row && remaining > 0 && current; row = row->next, --remaining) {
        const int32_t pass = front ? (row->button ? row->button->hovered : 0) : -1;
        itemCallback(row, &current, x, y, pass);
    }
    if (front || !itemPicture) return;
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    // Goes on where the item loop stopped: with five rows and three items, the last two rows get
    // itemPicture.
    for (; row && remaining > 0; row = row->next, --remaining) {
        if (!row->button) continue;
        // One picture serves all the empty rows, so its own position is put back after each draw.
        const float savedX = itemPicture->x, savedY = itemPicture->y;
        itemPicture->x = row->button->x;
        itemPicture->y = row->button->y;
        itemPicture->Draw(camera, x, y);
        itemPicture->x = savedX;
        itemPicture->y = savedY;
    }
}

void ListPanel::DrawItems() {
    if (!visible) return;
    RenderStateSet(kVertexAlphaState, 1);
    ItemPass(false);
    Panel::Draw();
    ItemPass(true);
}
