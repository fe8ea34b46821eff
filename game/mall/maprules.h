// The map as the game's update and render see it: the per-frame cursor and
// pick, the range highlight, the storey in view, the damage effects, the
// monthly shop reviews and the names of shops and objects.
#pragma once

#include "game/mall/services.h"

class MallMap;

class MallMapRules : public MallMapService, public PlacementService {
public:
    explicit MallMapRules(MallMap* map) : map_(map) {}

    // The per-frame update of every placed object of every storey and of
    // every lift car. The tool cursor itself is the building tools' part.
    void UpdateBuildCursor() override;
    void PickUnderMouse() override;
    void ClearSelectedPerson() override;
    void ClearRangeHighlight() override;
    MallFloor* StoreyInView() override;
    int32_t ViewStoreyIndex() override;
    const char* ObjectModelName(MallObject* object) override;
    void RenderDamageEffects(int32_t withStoreysBelow) override;
    void ReviewShops() override;
    const char16_t* ShopName(Shop* shop) override;

    // Placed objects: the people heading for a changed block find a new
    // path; those targeting a destroyed object let go of it; atriums go to
    // the promotions panel.
    void ReplanVisitors(int32_t blockIndex, int32_t storeyNumber) override;
    void ReleaseTargeting(MallObject* object) override;
    void AddAtrium(MallObject* atrium) override;
    void RemoveAtrium(MallObject* atrium) override;

private:
    MallMap* map_;
};
