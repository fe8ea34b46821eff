// The map's building tools as the rest of the game reaches them: the
// interface's view of the tool and piece, and what placed objects ask of the
// people and the promotions panel.
#pragma once

#include <cstdint>

#include "game/mall/mallblock.h"
#include "game/mall/services.h"

class MallUnit;
class PromotionPanel;

class MapBuildTools : public BuildToolService {
public:
    explicit MapBuildTools(MallMap* map);
    int32_t ToolMode() const override;
    void SetToolMode(int32_t mode) override;
    int32_t PieceKind() const override;
    int32_t PieceTypeNumber() const override;
    uint16_t PieceCost() const override;
    bool HighlightCorners(Vector3* first, Vector3* second) const override;
    float BlockSize() const override;
    int32_t StoreyIndexInView() const override;
    void ClearHighlight() override;
    void RemovePiece() override;
    void ClearPendingChoices() override;
    MallObject* PieceObject() const override;
    void SetPiece(ModelObject* type) override;
    int32_t PlacementTip(bool* refused) const override;

private:
    MallMap* map;
};

// The unit a shop goes into: the picked unit, the unit of a picked shop, or
// the unit (or shop's unit) standing on the cursor's block; null for none.
MallUnit* ShopTargetUnit(const MallMap& map);
// Unhighlights the cursor's rectangle and its two extra blocks.
void ClearCursorHighlight(MallMap& map);
// Makes the map's building-tool service and puts it in the game's slot;
// RemoveMapServices takes it out again and deletes it.
void InstallMapServices(MallMap* map);
void RemoveMapServices(MallMap* map);
// The roof a special room gives the storeys above it, as its placement
// lays it, for a room rebuilt at `index` of `storey` from the type as it
// was turned (the storeys above stay locked).
void RoofOverSpecialRoom(MallMap& map, MallFloor* storey, MallObject* type, int32_t index);
// The door side an entrance model's name ends in ("N.dff" north, "E.dff"
// east, "S.dff" south, "W.dff" west), 0 for none.
int32_t EntranceDoorSide(const char* modelName);
