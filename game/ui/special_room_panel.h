// The special-room panel: a turning preview of the selected special room on a
// grid of floor pieces wearing the room's floor, with its visits, name, icon
// and the date it was placed. One close button hides it.
#pragma once

#include <cstdint>

#include "app/framework/previewpanel.h"
#include "game/mall/mallblock.h"

class Button;
class MallObject;
class VornGame;

class SpecialRoomPanel : public PreviewPanel {
public:
    explicit SpecialRoomPanel(VornGame* game);
    ~SpecialRoomPanel() override;

    // Shows the panel with a new preview of the room.
    void Open(MallObject* room);
    // Hides the panel and drops the preview and its floor pieces.
    void ClearPreview();
    static void CloseButton(Button* button);

    void Update() override;
    void AfterPanel() override { DrawInfo(); }
    void DrawInfo();
    void DrawIcon();
    bool Loaded() const;
    bool Hovered() const;

    VornGame* game = nullptr;
    MallObject* room = nullptr;
    Clump* roomPreview = nullptr;
    Vector3 centre{};
    float radius = 0.0f;
    BlockArray floorPieces;

private:
    void LayFloorPieces();
};
