// The map's answers to the game's per-frame and monthly calls.
#include "game/mall/maprules.h"

#include "app/framework/particles.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

void MallMapRules::UpdateBuildCursor() { map_->UpdatePlacedObjects(); }

void MallMapRules::PickUnderMouse() { map_->PickUnderMouse(); }

void MallMapRules::ClearSelectedPerson() { map_->selectedPerson = nullptr; }

void MallMapRules::ClearRangeHighlight() {
    if (!map_->startBlock) return;
    const int32_t to = map_->endBlock ? map_->endBlock->cell.index : map_->startBlock->cell.index;
    map_->ClearHighlight(map_->startBlock->cell.index, to);
}

MallFloor* MallMapRules::StoreyInView() { return map_->viewFloor; }

int32_t MallMapRules::ViewStoreyIndex() {
    return map_->viewFloor ? map_->viewFloor->storeyNumber : 0;
}

const char* MallMapRules::ObjectModelName(MallObject* object) {
    return object ? object->name : nullptr;
}

void MallMapRules::RenderDamageEffects(int32_t withStoreysBelow) {
    for (ListedObject* s = map_->viewFloor; s; s = withStoreysBelow ? s->next : nullptr) {
        for (ListedObject* o = static_cast<MallFloor*>(s)->objects.head; o; o = o->next) {
            if (ParticleEffect* effect = static_cast<MallObject*>(o)->effect) effect->Render();
        }
    }
}

void MallMapRules::ReviewShops() {
    for (ListedObject* s = map_->storeys.head; s; s = s->next) {
        for (ListedObject* u = static_cast<MallFloor*>(s)->units.head; u; u = u->next) {
            auto* unit = static_cast<MallUnit*>(u);
            // A review may remove its shop and release the slots: read them afresh.
            for (int32_t k = 0; unit->slots && k < unit->slotCount; ++k) {
                if (Shop* shop = unit->slots[k]) shop->MonthlyReview();
            }
        }
    }
}

const char16_t* MallMapRules::ShopName(Shop* shop) {
    return shop && shop->displayName ? shop->displayName : u"";
}

void MallMap::UpdatePlacedObjects() {
    const int32_t view = viewFloor ? viewFloor->storeyNumber : 0;
    const bool render = !game || !game->settings || game->settings->renderFloors;
    for (ListedObject* s = storeys.head; s; s = s->next) {
        auto* storey = static_cast<MallFloor*>(s);
        const bool seen = render ? storey->storeyNumber <= view : storey == viewFloor;
        for (ListedObject* o = storey->objects.head; o; o = o->next) {
            auto* object = static_cast<MallObject*>(o);
            const MallBlock* under = storey->blocks.BlockAt(object->cell.index);
            if (seen || (under && under->cell.cellKind == 16)) object->Update();
        }
    }
    for (ListedObject* o = liftCars.head; o; o = o->next) static_cast<LiftCar*>(o)->Update();
}

void MallMapRules::ReplanVisitors(int32_t /*blockIndex*/, int32_t /*storeyNumber*/) {}

void MallMapRules::ReleaseTargeting(MallObject* /*object*/) {}

namespace {
PromotionPanelService* PromotionsOf(const MallMap* map) {
    MainPanelService* panel = map->game ? map->game->mainPanel : nullptr;
    return panel ? panel->Promotions() : nullptr;
}
} // namespace

void MallMapRules::AddAtrium(MallObject* atrium) {
    if (PromotionPanelService* promotions = PromotionsOf(map_)) promotions->AddAtrium(atrium);
}

void MallMapRules::RemoveAtrium(MallObject* atrium) {
    if (PromotionPanelService* promotions = PromotionsOf(map_)) promotions->RemoveAtrium(atrium);
}
