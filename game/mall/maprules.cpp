// The map's answers to the game's per-frame and monthly calls.
#include "game/mall/maprules.h"

#include "game/mall/liftcar.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

void MallMapRules::UpdateBuildCursor() { map_->UpdateBuildCursor(); }

void MallMapRules::PickUnderMouse() { map_->PickUnderMouse(); }

void MallMapRules::ClearSelectedPerson() { map_->selectedPerson = nullptr; }

// A range with only its first block chosen counts as that one block, so both ends are the same
// index.
void MallMapRules::ClearRangeHighlight() {
    if (!map_->startBlock) return;
    const int32_t to = map_->endBlock ? map_->endBlock->cell.index : map_->startBlock->cell.index;
    map_->ClearHighlight(map_->startBlock->cell.index, to);
}

MallFloor* MallMapRules::StoreyInView() { return map_->viewFloor; }

// Zero is also the answer when no storey is in view, so callers cannot tell that case from storey
// 0.
int32_t MallMapRules::ViewStoreyIndex() {
    return map_->viewFloor ? map_->viewFloor->storeyNumber : 0;
}

const char* MallMapRules::ObjectModelName(MallObject* object) {
    return object ? object->name : nullptr;
}

void MallMapRules::RenderDamageEffects(int32_t withStoreysBelow) {
    for (ListedObject* s = map_->viewFloor; s; s = withStoreysBelow ? s->next : nullptr) {
        for (ListedObject* o = static_cast<MallFloor*>(s)->objects.head; o; o = o->next)
            static_cast<MallObject*>(o)->RenderEffect();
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

// Null shops and unnamed ones give an empty string, so the result needs no null check, unlike that
// of ObjectModelName.
const char16_t* MallMapRules::ShopName(Shop* shop) {
    return shop && shop->displayName ? shop->displayName : u"";
}

void MallMap::UpdatePlacedObjects() {
    // Objects animate on the storeys that can be seen and on storey links.
    const int32_t view = viewFloor ? viewFloor->storeyNumber : 0;
    const bool render = RenderFloors();
    for (ListedObject* s = storeys.head; s; s = s->next) {
        auto* storey = static_cast<MallFloor*>(s);
        // With floors rendered, storeys up to the one in view count as seen: with view 2, storey 1
        // does and 3 does not. Otherwise only the viewed storey does, and none when viewFloor is
        // null.
        const bool seen = render ? storey->storeyNumber <= view : storey == viewFloor;
        for (ListedObject* o = storey->objects.head; o; o = o->next) {
            auto* object = static_cast<MallObject*>(o);
            const MallBlock* under = storey->blocks.BlockAt(object->cell.index);
            // Unseen objects are updated too, but with 0. A block of kind 16 gives 1 on any
            // storey; the test of under covers a cell with no block.
            object->FrameUpdate(seen || (under && under->cell.cellKind == 16) ? 1 : 0);
        }
    }
    UpdateLiftCars();
}

namespace {

using Lists = WorldSceneService;

int32_t StoreyNumberOf(CharacterService* person) {
    MallFloor* storey = person->Storey();
    return storey ? storey->storeyNumber : 0;
}

// Calls f with every person of the list (only the first with `firstOnly`).
template <typename F>
void EachPerson(WorldSceneService* scene, Lists::PersonList which, bool firstOnly, F&& f) {
    ObjectList* list = scene ? scene->People(which) : nullptr;
    for (ListedObject* o = list ? list->head : nullptr; o; o = firstOnly ? nullptr : o->next) {
        // Entries that are not a CharacterService are passed over. f must leave the entry in the
        // list, as its next link is read afterwards.
        if (auto* person = dynamic_cast<CharacterService*>(o)) f(person);
    }
}

constexpr int32_t kActivityFrozen = 5;

} // namespace

// A match needs both numbers, as each storey has its own block indices. The storey compared is the
// one the person is on now: for block 40 on storey 1, someone on storey 2 bound for index 40 keeps
// their path.
void MallMapRules::ReplanVisitors(int32_t blockIndex, int32_t storeyNumber) {
    WorldSceneService* scene = map_->game ? map_->game->worldScene : nullptr;
    auto replan = [&](CharacterService* person) {
        if (person->DestinationBlock() == blockIndex && StoreyNumberOf(person) == storeyNumber)
            person->Replan() = 1;
    };
    for (auto which : {Lists::kShoppers, Lists::kMaintenance, Lists::kSecurity, Lists::kPersonnel,
                       Lists::kCriminals})
        EachPerson(scene, which, false, replan);
    EachPerson(scene, Lists::kCelebrities, true, replan);
}

void MallMapRules::ReleaseTargeting(MallObject* object) {
    WorldSceneService* scene = map_->game ? map_->game->worldScene : nullptr;
    if (!object || !scene) return;
    auto visitor = [object](CharacterService* person) {
        // The shop it last left must not outlive the object either.
        if (auto* shopper = dynamic_cast<ShopperService*>(person)) {
            // The slot gives access to the shopper's own pointer, so it can be cleared in place.
            // This comes before the target test because a shopper may have left this object and
            // now be heading elsewhere.
            if (MallObject** previous = shopper->PreviousShopSlot();
                previous && *previous == object)
                *previous = nullptr;
        }
        if (person->Target() != object) return;
        const Vector3 at = person->Position();
        // Only the height changes: the person goes to the floor level of their storey, taken as
        // storey 0 when they have none.
        person->MoveTo({at.x, StoreyHeightOf(StoreyNumberOf(person)), at.z});
        person->Target() = nullptr;
        StateMachineService* states = person->States();
        // Without a state machine 1 stands in, so no branch below applies and just the height and
        // target change.
        const int32_t state = states ? states->CurrentState() : 1;
        if (state == 0 || state == 8) {
            // A frozen person keeps their activity and state and is only marked to replan; others
            // have state 8 requested and their activity reset.
            if (person->Activity() == kActivityFrozen) {
                person->Replan() = 1;
            } else {
                if (states) states->RequestState(8);
                person->Activity() = 0;
            }
        } else if (state == 7) {
            if (states) states->SetState(8);
            person->Activity() = 0;
        } else if (states) {
            states->SetState(1);
        }
    };
    EachPerson(scene, Lists::kShoppers, false, visitor);
    EachPerson(scene, Lists::kCelebrities, false, visitor);
    EachPerson(scene, Lists::kCriminals, false, [object](CharacterService* person) {
        if (person->Target() != object || person->Activity() == kActivityFrozen) return;
        person->Target() = nullptr;
        if (StateMachineService* states = person->States()) states->SetState(1);
    });
    // Maintenance staff only lose the target; their position, state and activity stay.
    EachPerson(scene, Lists::kMaintenance, false, [object](CharacterService* person) {
        if (person->Target() == object) person->Target() = nullptr;
    });
}

namespace {
// Null when the game or its main panel is missing; the atrium calls then do nothing.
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
