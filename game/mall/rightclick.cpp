// The right button's selection: what lies under the mouse becomes the
// game's selected person, unit, shop or special room, or opens the
// promotions panel over an atrium.
#include <cstring>

#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/maprules.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

constexpr int32_t kStaffTool = 32;

// The match is case-sensitive and finds the part anywhere in the name. A null object or a null
// name gives false, so callers need no check of their own.
bool NameHas(const ModelObject* object, const char* part) {
    return object && object->name && std::strstr(object->name, part);
}

// The selection and the tool are let go before something new is selected.
void LeaveSelection(MallMap& map) {
    if (MainPanelService* panel = map.game->mainPanel) {
        panel->ClearSelection(1);
        panel->CloseMenus(1);
    }
    // Runs even when there is no main panel, so the tool is reset either way.
    map.SetToolMode(0);
}

void RefreshName(VornGame* game) {
    if (game->mainPanel) game->mainPanel->RefreshShopNameField();
}

// Selects the unit together with the first filled slot: with slots null, null, shop, the third
// becomes selectedPlace. A null unit, as a failed cast passes, still drops the old selection and
// leaves both pointers null.
void SelectUnit(MallMap& map, MallUnit* unit) {
    VornGame* game = map.game;
    LeaveSelection(map);
    game->placeSelectedNow = 1;
    game->selectedUnit = unit;
    game->selectedPlace = nullptr;
    if (!unit || !unit->slots) return;
    for (int32_t k = 0; k < unit->slotCount; ++k) {
        if (unit->slots[k]) {
            game->selectedPlace = unit->slots[k];
            break;
        }
    }
    RefreshName(game);
}

void SelectShop(MallMap& map, Shop* shop) {
    VornGame* game = map.game;
    LeaveSelection(map);
    game->placeSelectedNow = 1;
    game->selectedPlace = shop;
    // The unit follows from the shop's own pointer, so the two selected fields stay a pair; a null
    // shop clears both.
    game->selectedUnit = shop ? shop->unit : nullptr;
    RefreshName(game);
}

void OpenRoom(MallMap& map, MallObject* room) {
    LeaveSelection(map);
    if (map.game->mainPanel) map.game->mainPanel->OpenSpecialRoom(room);
}

// The name picks the branch, the first match winning, and the cast then has to confirm it. Both
// checks come before LeaveSelection, so a failed cast or a click on the celebrity or shopper
// already selected leaves the selection and tool alone.
void SelectPerson(MallMap& map, ModelObject* picked) {
    VornGame* game = map.game;
    if (NameHas(picked, "celeb")) {
        auto* celebrity = dynamic_cast<CelebrityService*>(picked);
        if (!celebrity || celebrity == game->selectedCelebrity) return;
        LeaveSelection(map);
        game->selectedCelebrity = celebrity;
    } else if (NameHas(picked, "shopper")) {
        auto* shopper = dynamic_cast<ShopperService*>(picked);
        if (!shopper || shopper == game->selectedShopper) return;
        LeaveSelection(map);
        game->personSelectedNow = 1;
        if (game->mainPanel) game->mainPanel->ClearShopperPreview();
        game->selectedShopper = shopper;
    } else if (NameHas(picked, "staff")) {
        auto* staff = dynamic_cast<StaffService*>(picked);
        if (!staff || staff == game->personBeingPlaced) return;
        // This branch clears the selected fields itself and closes the menus, without calling
        // ClearSelection. The person being placed was turned away above, before anything was
        // cleared.
        game->selectedPlace = nullptr;
        game->selectedUnit = nullptr;
        game->selectedShopper = nullptr;
        game->selectedStaff = nullptr;
        game->selectedCriminal = nullptr;
        game->selectedCelebrity = nullptr;
        if (game->mainPanel) game->mainPanel->CloseMenus(1);
        map.SetToolMode(0);
        game->personSelectedNow = 1;
        game->selectedStaff = staff;
    } else if (NameHas(picked, "criminal") && !NameHas(picked, "dog")) {
        auto* criminal = dynamic_cast<CharacterService*>(picked);
        if (!criminal) return;
        LeaveSelection(map);
        game->personSelectedNow = 1;
        game->selectedCriminal = criminal;
    }
}

// True when the picked object decided the click.
bool SelectPicked(MallMap& map, ModelObject* picked) {
    switch (picked->kind) {
    case ModelObject::kPerson:
        SelectPerson(map, picked);
        // True even when SelectPerson selected nothing, so a click on a person does not reach the
        // block behind it.
        return true;
    case ModelObject::kUnit:
        SelectUnit(map, dynamic_cast<MallUnit*>(picked));
        return true;
    case ModelObject::kShop:
        SelectShop(map, dynamic_cast<Shop*>(picked));
        return true;
    case ModelObject::kObject:
        // Atriums fall through to their block, which opens the promotions.
        if (!NameHas(picked, "spec") || NameHas(picked, "atriums")) return false;
        OpenRoom(map, static_cast<MallObject*>(picked));
        return true;
    default:
        return false;
    }
}

// Fallback for clicks that no picked model decided: the cell's kind says how to read its link. A
// null link reaches SelectUnit or SelectShop as null, which clears the selection.
void SelectBlock(MallMap& map, const MallBlock* block) {
    auto* occupant = static_cast<MallObject*>(block->cell.link);
    switch (block->cell.cellKind) {
    case cover::kUnit:
        SelectUnit(map, dynamic_cast<MallUnit*>(occupant));
        break;
    case cover::kShop:
        SelectShop(map, dynamic_cast<Shop*>(occupant));
        break;
    case cover::kAtrium: {
        MainPanelService* panel = map.game->mainPanel;
        PromotionPanelService* promotions = panel ? panel->Promotions() : nullptr;
        // Leaving before LeaveSelection keeps the selection and tool as they are while the
        // promotions panel is already open.
        if (promotions && promotions->Visible()) break;
        LeaveSelection(map);
        if (promotions) promotions->Show();
        break;
    }
    case cover::kSpecialRoom:
        OpenRoom(map, occupant);
        break;
    default:
        break;
    }
}

} // namespace

// A picked model is tried first and the block under the cursor second, so an atrium's model can be
// passed over and still open the promotions through its cell.
void MallMap::HandleRightClick() {
    if (!game) return;
    // A worker being placed: the right click lets the hiring go.
    if (toolMode == kStaffTool) {
        if (game->mainPanel) game->mainPanel->ClearSelection(1);
        return;
    }
    if (game->mainPanel) game->mainPanel->HideStaffPopup();
    // Cleared on every click that gets this far, even one that goes on to select nothing.
    game->selectedStaff = nullptr;
    if (rules) rules->ClearRangeHighlight();
    if (pickedObject && SelectPicked(*this, pickedObject)) return;
    if (!cursorBlock) return;
    if (const MallBlock* block = CursorGridBlock()) SelectBlock(*this, block);
}
