/*
 * Turns the people of a running world into plain records for saving, and such records back into
 * live people. CollectPeople walks the scene's shopper, celebrity and criminal lists and leaves
 * the staff to CollectStaff. The Make methods take one record each and return whether a person
 * came of it; staff and criminals are built by helper functions, shoppers and celebrities here.
 * Without a world scene, collecting adds nothing and MakeShopper returns false.
 */
#include "game/people/mappeople.h"

#include "app/framework/tokenizer.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/shopper.h"
#include "game/people/staff.h"
#include "game/people/worldscene.h"

void MallMapPeople::CollectPeople(MapPeople& out) {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    if (!scene) return;
    using L = WorldSceneService;
    for (L::PersonList which : {L::kShoppers, L::kCelebrities}) {
        ObjectList* list = scene->People(which);
        // Oldest first: the reader puts each person it makes at the head,
        // so a loaded list keeps its order and saves to the same lines.
        for (ListedObject* o = list ? list->tail : nullptr; o; o = o->prev) {
            // A Celebrity is a Shopper too, so one cast serves both lists; an entry of another
            // kind gives null and is passed over.
            auto* shopper = dynamic_cast<Shopper*>(o);
            if (!shopper) continue;
            ShopperRecord r;
            shopper->FillRecord(r);
            (which == L::kShoppers ? out.shoppers : out.celebrities).push_back(std::move(r));
        }
    }
    CollectStaff(game, out);
    ObjectList* criminals = scene->People(L::kCriminals);
    for (ListedObject* o = criminals ? criminals->tail : nullptr; o; o = o->prev) {
        CriminalRecord r;
        // ToRecord can refuse a criminal; its record is then dropped.
        if (auto* criminal = dynamic_cast<Criminal*>(o); criminal && criminal->ToRecord(r))
            out.criminals.push_back(std::move(r));
    }
}

bool MallMapPeople::MakeShopper(const ShopperRecord& record, bool celebrity, MallFloor* storey,
                                const Vector3& position) {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    ObjectList* list = scene ? scene->People(celebrity ? WorldSceneService::kCelebrities
                                                       : WorldSceneService::kShoppers)
                             : nullptr;
    if (!game || !list) return false;
    // A type past the eight appeal bytes, or without a prototype, is skipped.
    if (record.type < 0 || record.type >= 8) return false;
    bool known = false;
    ObjectList* types = celebrity ? game->celebrityTypes : game->shopperTypes;
    for (ListedObject* o = types ? types->head : nullptr; o; o = o->next) {
        auto* p = dynamic_cast<Shopper*>(o);
        if (p && p->shopperType == record.type) known = true;
    }
    if (!known) return false;
    ShopperRecord r = record;
    // Without a map the count is 0, so any block becomes -1. On a 20 by 30 grid, 599 is kept and
    // 600 becomes -1, which makes MoveTo below ignore the given position.
    const int32_t blocks = game->map ? game->map->gridWidth * game->map->gridDepth : 0;
    if (r.block < 0 || r.block >= blocks) r.block = -1;
    // The record goes back to text because the constructors read their fields from a Tokenizer.
    // The block must be corrected before this.
    const std::string line = FormatShopperRecord(r);
    Tokenizer fields(line.c_str());
    Shopper* shopper =
        celebrity ? new Celebrity(r.type, game, &fields, 0, 1, 1, 0, nullptr, nullptr, nullptr)
                  : new Shopper(r.type, game, &fields, 0, 1, 1, 0, nullptr, nullptr, nullptr, 0);
    // The line's reader draws values below 1; a saved person keeps its own.
    if (r.exactNeeds) shopper->TakeExactNeeds(r);
    // The path search keeps its own storey pointer, so both must change together, or it would
    // search another storey's blocks.
    if (storey) {
        shopper->storey = storey;
        if (shopper->pathSearch) shopper->pathSearch->storey = storey;
    }
    // The qualified name runs StateMachine's own SetState, even where a derived class overrides
    // it.
    shopper->StateMachine::SetState(kWandering);
    shopper->MoveTo(r.block >= 0 ? position : Vector3{});
    shopper->AddToWorld();
    list->Insert(shopper);
    return true;
}

bool MallMapPeople::MakeStaff(const StaffRecord& record, MallFloor* storey,
                              const Vector3& position) {
    return MakeStaffFromRecord(game, record, storey, position);
}

bool MallMapPeople::MakeCriminal(const CriminalRecord& record, MallFloor* storey,
                                 const Vector3& position) {
    return MakeCriminalFromRecord(game, record, storey, record.block >= 0 ? position : Vector3{}) !=
           nullptr;
}
