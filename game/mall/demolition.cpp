// Demolish mode: tearing down walls, floors, shops, units and objects, and
// flooring what removed stairs leave open.
#include <cmath>
#include <cstring>

#include "app/framework/objlist.h"
#include "app/services/sound.h"
#include "game/mall/buildtools.h"
#include "game/mall/liftcar.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

namespace {

constexpr int32_t kPlaying = 16;
constexpr int32_t kDemolish = 32;

// The demolition samples sound only while building or demolishing.
void PlayDemolitionSample(const VornGame* game, bool floor) {
    if (!game || !game->sounds || (game->state != kPlaying && game->state != kDemolish)) return;
    SoundSample::Play(floor ? game->sounds->fl_del : game->sounds->sh_del, 0);
}

// The storey whose object list holds the object, null for none.
MallFloor* StoreyListing(const MallMap& map, const MallObject* object) {
    for (ListedObject* o = map.storeys.head; o; o = o->next) {
        auto* storey = static_cast<MallFloor*>(o);
        if (storey->objects.Holds(object)) return storey;
    }
    return nullptr;
}

MallFloor* StoreyListingUnit(const MallMap& map, const MallUnit* unit) {
    for (ListedObject* o = map.storeys.head; o; o = o->next) {
        auto* storey = static_cast<MallFloor*>(o);
        if (storey->units.Holds(unit)) return storey;
    }
    return nullptr;
}

// The catalogue record of a placed object (object type, else special type).
const MallObject* RecordOf(const VornGame* game, const MallObject* object) {
    if (!object->name) return nullptr;
    const ModelObject* found = game->FindObjectType(object->name);
    if (!found) found = game->FindSpecialType(object->name);
    return static_cast<const MallObject*>(found);
}

void TakeRating(VornGame* game, const MallObject* object) {
    // A broken object's value already went with its damage.
    if (object->effect) return;
    // The value comes from the catalogue record, not from the placed object. When no record is
    // found the rating stays as it is.
    if (const MallObject* record = RecordOf(game, object))
        game->blocks.rating.objectsRating -= record->ratingValue;
}

// Takes a placed object off a storey's grid and list, and deletes it.
void Unplace(MallFloor* storey, MallObject* object) {
    object->RemoveFootprint(-1, object->width, object->depth, &storey->blocks, nullptr, storey);
    storey->objects.Remove(object);
    object->RemoveFromWorld();
    object->LinkFootprint(1, nullptr, storey, 0, 0);
    // RemoveShaft has already deleted the car, so the pointer is cleared before the destructor
    // runs.
    object->liftCar = nullptr;
    delete object;
}

GridRectangle RectangleBetween(const MallMap& map, const MallFloor* storey, int32_t from,
                               int32_t to) {
    return GridRectangle::Between(storey->BlockPosition(from, map.blockSize),
                                  storey->BlockPosition(to, map.blockSize), map.blockSize, from,
                                  storey->columns);
}

// Takes down the whole lift column, that is, the shaft pieces with the same grid index on each
// storey, whichever piece was picked. The rating is taken once, for the picked piece, and not once
// per storey. The car goes before the pieces that refer to it.
void RemoveShaft(MallMap& map, MallObject* shaft) {
    VornGame* game = map.game;
    TakeRating(game, shaft);
    if (auto* car = static_cast<LiftCar*>(shaft->liftCar)) {
        if (map.liftCars.Holds(car)) map.liftCars.Remove(car);
        car->RemoveFromWorld();
        delete car;
    }
    // Copied because the loop below deletes the picked shaft along with the others.
    const int32_t index = shaft->cell.index;
    for (ListedObject* o = map.storeys.head; o; o = o->next) {
        auto* storey = static_cast<MallFloor*>(o);
        for (ListedObject* p = storey->objects.head; p;) {
            auto* object = static_cast<MallObject*>(p);
            // The next pointer is read first, since Unplace may free this object.
            p = p->next;
            if (object->IsShaft() && object->cell.index == index) Unplace(storey, object);
        }
        map.RebuildStoreyFloor(storey, 0);
    }
}

// The highest filled slot's shop, null for none.
Shop* TopShop(const MallUnit* unit) {
    for (int32_t k = unit->slotCount - 1; k >= 0 && unit->slots; --k)
        if (unit->slots[k]) return unit->slots[k];
    return nullptr;
}

void DemolishUnit(MallMap& map, MallUnit* unit) {
    VornGame* game = map.game;
    if (unit->slots) {
        // A unit that still has its slots loses one shop and stays.
        unit->RemoveShops(1, TopShop(unit));
        return;
    }
    MallFloor* storey = StoreyListingUnit(map, unit);
    if (!storey) return;
    FinanceBlock& finance = game->blocks.finance;
    // The unit's cells leave the built area while its size can still be read, and the credit limit
    // follows at once. A 3 by 6 unit takes off 18 cells, which lowers a limit below the cap by
    // 10000.
    finance.builtCells -= unit->width * unit->depth;
    game->creditLimit = VornGame::CreditLimitFor(finance.builtCells);
    storey->units.Remove(unit);
    unit->RemoveFromWorld();
    delete unit;
    map.BeginFloorEdit(1);
    map.EndFloorEdit(1, 0);
}

// The geometry lock encloses the floor edit: lock, begin, change, end, unlock. A new early exit
// would have to keep that nesting.
void DemolishBlock(MallMap& map, MallBlock* block) {
    MallFloor* view = map.viewFloor;
    map.LockStoreyGeometry(view);
    map.BeginFloorEdit(0);
    if (block->name && std::strstr(block->name, "walls.dff")) {
        const int32_t index = block->cell.index;
        const int32_t walls = block->cell.flags < 0 ? 0 : block->cell.flags & block_bits::kWalls;
        // Walls whose bits ClearFacingWalls returns stay standing: with wall bits 5 and a return
        // of 4, cleared is 1, and only that wall is dropped from the flags and lowered. Negative
        // flags count as no walls, because their high bits would otherwise pass the mask.
        const int32_t cleared = walls & ~map.ClearFacingWalls(index, view, walls);
        if (cleared) {
            block->cell.flags &= ~cleared;
            map.BlocksChanged();
            block->LowerWalls(cleared, 0);
        }
    } else {
        map.ClearBlock(block->cell.index, view);
    }
    map.EndFloorEdit(0, 0);
    map.UnlockStoreyGeometry(view);
}

} // namespace

// Carries out one demolish action. A picked object comes first; failing that, the object linked to
// the cell under the cursor is taken, and only with neither is the marked rectangle of floor
// cleared. Nothing happens below cursorState 2 or while the main panel blocks placement.
void MallMap::RebuildFloors() {
    if (!game || !viewFloor || cursorState < 2) return;
    if (game->mainPanel && game->mainPanel->PlacementBlocked()) return;
    ModelObject* target = pickedObject;
    MallBlock* under = CursorGridBlock();
    if (!target && under && under->cell.link) target = static_cast<MallObject*>(under->cell.link);
    if (target) {
        switch (target->kind) {
        case ModelObject::kBlock:
            DemolishBlock(*this, static_cast<MallBlock*>(target));
            PlayDemolitionSample(game, true);
            break;
        case ModelObject::kShop: {
            auto* shop = static_cast<Shop*>(target);
            if (shop->unit) shop->unit->RemoveShops(1, shop);
            PlayDemolitionSample(game, false);
            break;
        }
        case ModelObject::kUnit:
            DemolishUnit(*this, static_cast<MallUnit*>(target));
            PlayDemolitionSample(game, false);
            break;
        case ModelObject::kObject: {
            auto* object = static_cast<MallObject*>(target);
            if (!object->IsDebrisOrDamage()) RemoveObject(object);
            PlayDemolitionSample(game, false);
            break;
        }
        default:
            break;
        }
        // The target may have been deleted by now, so the pick must not outlive this call.
        pickedObject = nullptr;
        return;
    }
    if (!under || under->cell.cellKind != 0) return;
    BeginFloorEdit(0);
    if (startBlock && endBlock) {
        const GridRectangle r =
            RectangleBetween(*this, viewFloor, startBlock->cell.index, endBlock->cell.index);
        r.ForEach([&](int32_t index, int32_t, int32_t) {
            ClearBlock(index, viewFloor);
            return true;
        });
    }
    EndFloorEdit(0, 0);
    PlayDemolitionSample(game, true);
}

// Returns 2 when the whole rectangle may be demolished, and 1 when a cell fails or a needed storey
// or corner block is missing. A cell fails on the outer ring of the grid, when it has none of the
// sides in sideMask, or because of what stands on the neighbouring storey. On a grid of 20
// columns, columns 0 and 19 are refused.
int32_t MallMap::CheckDemolishRange(int32_t startIndex, int32_t endIndex, int32_t sideMask,
                                    MallFloor* storey, int32_t above) {
    MallFloor* view = viewFloor;
    storey = StoreyOrView(storey);
    MallFloor* other = above ? StoreyAbove(storey) : StoreyBelow(storey);
    if (!view || !other || !view->blocks.BlockAt(startIndex) || !view->blocks.BlockAt(endIndex))
        return 1;
    const GridShape grid = view->Shape();
    const GridRectangle r = RectangleBetween(*this, view, startIndex, endIndex);
    const bool ok = r.ForEach([&](int32_t index, int32_t, int32_t) {
        const MallBlock* b = view->blocks.BlockAt(index);
        if (!b) return false;
        const int32_t row = grid.Row(index), column = grid.Column(index);
        if (row == 0 || column == 0 || row == grid.rows - 1 || column == grid.columns - 1)
            return false;
        const int32_t flags = b->cell.flags < 0 ? 0 : b->cell.flags;
        if (!(flags & sideMask)) return false;
        const MallBlock* o = other->blocks.BlockAt(index);
        // Matters only where the neighbouring storey's cell holds something and this one doesn't.
        // If that storey is higher, whatever is linked there refuses the cell; if lower, only a
        // unit, shop or special room does.
        if (o && o->cell.link && !b->cell.link) {
            if (other->storeyNumber > view->storeyNumber) return false;
            const int32_t kind = o->cell.cellKind;
            if (kind == cover::kUnit || kind == cover::kShop || kind == cover::kSpecialRoom)
                return false;
        }
        return true;
    });
    return ok ? 2 : 1;
}

void MallMap::RemoveObject(MallObject* object) {
    if (!object || !game || (object->name && std::strstr(object->name, "lift"))) return;
    // An object no storey lists is not the map's to remove.
    MallFloor* storey = StoreyListing(*this, object);
    if (!storey) return;
    if (object->IsShaft()) {
        RemoveShaft(*this, object);
        return;
    }
    // viewFloor stands on the object's own storey while the object is taken down. It is put back
    // before RefloorOverStairs, which saves and swaps it again.
    MallFloor* const view = viewFloor;
    viewFloor = storey;
    MallFloor* above = StoreyAbove(storey);
    const int32_t type = object->cell.flags;
    const bool stairs = object->IsStairs();
    const bool upperHalf = type == 4000 || type == 4001;
    MallObject* half = nullptr;
    // Types 5000 and 5001 have an upper half on the storey above, at the same index and with a
    // type 1000 lower, so 5001 pairs with 4001. The half is unlinked here but freed later, because
    // its footprint link is still needed.
    if ((type == 5000 || type == 5001) && above) {
        for (ListedObject* o = above->objects.head; o; o = o->next) {
            auto* candidate = static_cast<MallObject*>(o);
            if (candidate->cell.index == object->cell.index &&
                candidate->cell.flags == type - 1000) {
                half = candidate;
                break;
            }
        }
        if (half) {
            above->objects.Remove(half);
            half->RemoveFromWorld();
        }
    }
    storey->objects.Remove(object);
    object->RemoveFootprint(-1, object->width, object->depth, &storey->blocks, nullptr, storey);
    object->RemoveFromWorld();
    object->LinkFootprint(1, nullptr, storey, 0, 0);
    if (object->upperCells && above) {
        // The ceiling the object laid on the storey above comes off.
        RefreshStoreyWalls(above);
        object->RemoveFootprint(-1, object->width, object->depth, &above->blocks,
                                object->upperCells, above);
        if (half) half->LinkFootprint(1, nullptr, above, 0, 1);
        else object->LinkFootprint(1, nullptr, above, 0, 1);
        RebuildStoreyFloor(above, 0);
    }
    delete half;
    ClearCursorHighlight(*this);
    viewFloor = view;
    // The object has left its storey but must still exist here: RefloorOverStairs reads its
    // position, angle and size, and TakeRating its name. Removing an upper half by itself takes
    // nothing from the rating.
    if (stairs) RefloorOverStairs(object);
    if (!upperHalf) TakeRating(game, object);
    if (pickedObject == object) pickedObject = nullptr;
    delete object;
    BeginFloorEdit(0);
    EndFloorEdit(0, 0);
    // Switches to the storey above and back, so the view ends on the storey where it began.
    if (stairs && view && StoreyAbove(view)) {
        SetViewFloor(StoreyAbove(view), 0, 0);
        SetViewFloor(view, 0, 0);
    }
}

// Lays floor over the opening on the storey above by driving the ordinary placement tool: it saves
// the tool's state, marks the rectangle, calls PlacePiece and restores what it saved. The 0.01 in
// the storey search absorbs rounding, so a height that divides to 1.995 still gives storey 2.
void MallMap::RefloorOverStairs(MallObject* stairs) {
    // The stairs' own storey, by their height (they may have left its list).
    MallFloor* storey = stairs ? FindFloor(static_cast<int32_t>(
                                     std::floor(stairs->GetPosition()->y / kStoreyHeight + 0.01f)))
                               : nullptr;
    MallFloor* above = storey ? StoreyAbove(storey) : nullptr;
    if (!game || !above || !game->blockTypes || !game->blockTypes->tail) return;
    const int32_t D = above->columns;
    const int32_t i = stairs->cell.index;
    const int32_t w = stairs->width, d = stairs->depth;
    // k is the origin's offset in whole cells; first and last become opposite corners of the
    // turned footprint. With D 20, i 105, k 0, w 2 and d 3, angle 0 gives 105 to 127, two rows of
    // three cells, and angle 90 gives 105 to 64, three rows of two running backwards.
    const auto k = static_cast<int32_t>(stairs->originOffset[0] / blockSize);
    int32_t first = i, last = i;
    switch (stairs->Angle()) {
    case 90:
        first = i + k;
        last = first - (d - 1) * D - w + 1;
        break;
    case 180:
        first = i + k * D;
        last = first - (w - 1) * D - d + 1;
        break;
    case 270:
        first = i - k;
        last = first + (d - 1) * D + w - 1;
        break;
    default:
        first = i - k * D;
        last = first + (w - 1) * D + d - 1;
        break;
    }
    MallBlock* from = above->blocks.BlockAt(first);
    MallBlock* to = above->blocks.BlockAt(last);
    if (!from || !to) return;
    MallFloor* const view = viewFloor;
    TextureRecord* const floorTexture = game->currentFloorTexture;
    const int32_t mode = toolMode;
    ModelObject* const savedPiece = piece;
    // The table's first record (the list's tail).
    auto* record = static_cast<MallBlock*>(game->blockTypes->tail);
    // The catalogue's own record serves as the piece, so its index is only borrowed and has to be
    // put back after PlacePiece.
    const int32_t recordIndex = record->cell.index;
    toolMode = 1;
    viewFloor = above;
    piece = record;
    record->cell.index = first;
    if (game->floorTextures && game->floorTextures->head)
        game->currentFloorTexture = static_cast<TextureRecord*>(game->floorTextures->head);
    startBlock = from;
    endBlock = to;
    HighlightRange(first, last);
    cursorState = 2;
    PlacePiece(0, 0, 0);
    record->cell.index = recordIndex;
    viewFloor = view;
    game->currentFloorTexture = floorTexture;
    piece = savedPiece;
    toolMode = mode;
}
