// The building tools: choosing a tool and its piece, and placing floors,
// walls, units, shops, objects and staff where the build cursor pointed.
#include <cmath>
#include <cstring>

#include "app/framework/objlist.h"
#include "app/services/sound.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/buildtools.h"
#include "game/mall/liftcar.h"
#include "game/mall/maprebuild.h"
#include "game/mall/promotions.h"
#include "game/mall/services.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

constexpr int32_t kSides[4] = {block_bits::kNorth, block_bits::kEast, block_bits::kSouth,
                               block_bits::kWest};

bool NameHas(const ModelObject* model, const char* part) {
    return model && model->name && std::strstr(model->name, part);
}

// Whether a shop or object prototype still waits for research.
bool WaitsForResearch(const ModelObject* model) {
    return model && model->outstandingResearch && model->outstandingResearch->count > 0;
}

// Compares texture names, not pointers, so two separate materials with the same texture name
// match. Null on either side counts as different, so without a hole material the hole tests fail.
bool SameTexture(const Material* a, const Material* b) {
    return a && b && std::strcmp(MaterialTextureName(a), MaterialTextureName(b)) == 0;
}

void PlayBuildSample(VornGame* game) {
    if (game && game->sounds) SoundSample::Play(game->sounds->build, 0);
}

// The block prototype whose wall bits are exactly `flags`, from the last
// record backwards.
MallBlock* BlockTypeWithBits(const VornGame* game, int32_t flags) {
    if (!game || !game->blockTypes) return nullptr;
    for (ListedObject* o = game->blockTypes->head; o; o = o->next) {
        auto* type = static_cast<MallBlock*>(o);
        // Equality, not a mask test: a prototype with one bit more than the wanted sides is passed
        // over, and without an exact match the caller gets null.
        if (type->cell.flags == flags) return type;
    }
    return nullptr;
}

// Gives the storeys above `storey` a roof over the rectangle: blocks with
// the empty floor take the ground piece, the unit floor and the inside flag.
void RoofStoreysAbove(MallMap& map, MallFloor* storey, const GridRectangle& r, int32_t loading) {
    VornGame* game = map.game;
    MallBlock* ground = map.BlockTypeNamed("ground.dff");
    const Material* hole = FirstMaterial(map.BlockTypeNamed("floor_no.dff"));
    Material* unitFloor = game->FindFloorTexture("fl_unit");
    for (MallFloor* above = map.StoreyAbove(storey); above; above = map.StoreyAbove(above)) {
        if (!loading) map.LockStoreyGeometry(above);
        r.ForEach([&](int32_t index, int32_t, int32_t) {
            MallBlock* block = above->blocks.BlockAt(index);
            // Only blocks still showing the hole texture are roofed, so a floor already laid above
            // keeps its look, its piece and its occupied state.
            if (!block || !SameTexture(block->floorMaterial, hole)) return true;
            block->ApplyBlockType(ground, nullptr, 0);
            map.SetBlockFloorMaterial(index, unitFloor, 1, above);
            block->occupied = 1;
            return true;
        });
        if (!loading) map.UnlockStoreyGeometry(above);
    }
}

GridRectangle RectangleOf(const MallMap& map, const MallFloor* storey, MallBlock* start,
                          MallBlock* end) {
    return GridRectangle::Between(*start->GetPosition(), *end->GetPosition(), map.blockSize,
                                  start->cell.index, storey->columns);
}

// The wall tool on one block of its path.
void WallBlock(MallMap& map, MallFloor* view, MallBlock* block, Material* wallMaterial,
               int32_t inner, int32_t outer, int32_t innerStart, int32_t outerStart) {
    // Where occupied neighbours already own the walls on the shared edges, those are repainted
    // instead of doubled. Otherwise the sides come from the piece or from the block's place on the
    // path, and a prototype is applied.
    const auto* piece = static_cast<const MallBlock*>(map.piece);
    const int32_t pieceWalls = piece->cell.flags & block_bits::kWalls;
    const GridShape grid = view->Shape();
    const int32_t index = block->cell.index;
    int32_t outside = 0, shared = 0;
    for (int32_t side : kSides) {
        const MallBlock* n = view->blocks.BlockAt(grid.Neighbour(index, side));
        if (!n || n->cell.flags < 0 || !(n->cell.flags & OppositeSide(side))) continue;
        // outside collects the sides where an unoccupied neighbour has the facing wall, shared
        // those where either sort of neighbour has one. A neighbour with negative flags is
        // ignored.
        if (!n->occupied) outside |= side;
        shared |= side;
    }
    shared &= pieceWalls;
    // outside is not cut to the piece's walls, so a facing wall of an unoccupied neighbour on
    // another side also rules repainting out. Example: an east piece on an occupied block whose
    // occupied east neighbour has a standing west wall gives that wall the new texture and places
    // nothing here.
    if (shared && !outside && block->occupied) {
        int32_t handled = 0;
        for (int32_t side : kSides) {
            if (!(shared & side)) continue;
            MallBlock* n = view->blocks.BlockAt(grid.Neighbour(index, side));
            if (!n->WallUp(OppositeSide(side))) continue;
            n->SetWallTextures(OppositeSide(side), wallMaterial);
            handled |= side;
        }
        // A facing wall that is down is not repainted, so handled falls short of shared and the
        // block goes on to get a wall of its own.
        if (handled == shared) return;
    }
    int32_t sides = pieceWalls;
    if (map.wallLineKind != 0) map.WallLineSide(&sides, inner, outer, innerStart, outerStart);
    bool facesOpenBlock = false;
    for (int32_t side : kSides) {
        if (!(sides & side)) continue;
        const MallBlock* n = view->blocks.BlockAt(grid.Neighbour(index, side));
        const int32_t kind = n ? n->cell.cellKind : 0;
        // A missing neighbour counts as kind 0 and so as open. With no side to build the flag
        // stays false and the block is left alone, which is how a 0 from WallLineSide comes to
        // mean no wall.
        if (kind != 64 && kind != 128 && kind != 256) facesOpenBlock = true;
    }
    if (!facesOpenBlock) return;
    const MallBlock* type = map.wallLineKind == 0 ? piece : BlockTypeWithBits(map.game, sides);
    if (type) block->ApplyBlockType(type, wallMaterial, outside & sides);
}

void PlaceFloorOrWall(MallMap& map, int32_t noPick, int32_t loading) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    auto* piece = static_cast<MallBlock*>(map.piece);
    if (!view || !piece || !map.startBlock || !map.endBlock) return;
    view->BlocksChanged();
    const bool floorTool = map.toolMode == 1;
    Material* unitFloor = game->FindFloorTexture("fl_unit");
    const Material* hole = FirstMaterial(map.BlockTypeNamed("floor_no.dff"));
    Material* current = game->currentFloorTexture ? game->currentFloorTexture->material : nullptr;
    const int32_t storey = view->storeyNumber;
    const GridRectangle r = RectangleOf(map, view, map.startBlock, map.endBlock);
    // The floor tool is charged by area, the wall tool by path length, both times the storey
    // number plus one: 12 blocks on storey 2 are booked as 36.
    game->ChargeConstruction((floorTool ? r.Area() : r.PathLength()) * (storey + 1));
    if (floorTool && !loading) map.BeginFloorEdit(noPick);
    const int32_t noLock = floorTool && !loading ? 1 : 0;

    Material* wallMaterial =
        game->currentWallTexture ? game->currentWallTexture->material : nullptr;
    if (NameHas(piece, "level2") && piece->wallMaterials[0]) wallMaterial = piece->wallMaterials[0];

    r.ForEach([&](int32_t index, int32_t i, int32_t j) {
        MallBlock* block = view->blocks.BlockAt(index);
        // ForEach walks the rectangle, so the highlight is what limits a wall line to its path.
        // Blocks without support below and those of kind 64 and up are left as they are.
        if (!block || !block->cell.highlighted || !map.IsSupportedBelow(index) ||
            block->cell.cellKind >= 64)
            return true;
        // Read before WallBlock may apply another prototype, so that the wall tool can set the
        // block's former floor again further down.
        Material* floorMaterial = block->floorMaterial;
        if (floorTool) {
            floorMaterial = current;
            // A block without any bits takes the piece on every storey. One that has bits takes it
            // only above storey 0, and there only while loading or over a hole; otherwise just the
            // floor texture changes.
            if (block->cell.flags == 0) {
                block->ApplyBlockType(piece, nullptr, 0);
            } else if (storey > 0 && (loading || SameTexture(block->floorMaterial, hole))) {
                block->ApplyBlockType(piece, nullptr, 0);
                if (NameHas(piece, "floor_no.dff")) floorMaterial = const_cast<Material*>(hole);
            }
            for (MallFloor* above = map.StoreyAbove(view); above; above = map.StoreyAbove(above)) {
                MallBlock* up = above->blocks.BlockAt(index);
                if (!up) continue;
                // Worked out before occupied is set below: in the reverse order, an unoccupied
                // block with noFloor set would pass for a kept opening and not be roofed when
                // storey 0 is built on.
                const bool opening = up->cell.noFloor && up->occupied;
                if (up->cell.cellKind == 0 && SameTexture(up->floorMaterial, hole) && !opening) {
                    up->ApplyBlockType(piece, nullptr, 0);
                    map.SetBlockFloorMaterial(index, unitFloor, 0, above);
                }
                if (storey == 0) up->occupied = 1;
            }
        } else {
            // Both counters shrink in size to 1 at the far end and keep the sign of the direction:
            // nx = 4 gives 4, 3, 2, 1 and nx = -3 gives -3, -2, -1. WallLineSide relies on this to
            // find the bend.
            const int32_t outerStart = r.nx, innerStart = r.nz;
            const int32_t outer = outerStart - i * (r.nx > 0 ? 1 : -1);
            const int32_t inner = innerStart - j * (r.nz > 0 ? 1 : -1);
            WallBlock(map, view, block, wallMaterial, inner, outer, innerStart, outerStart);
        }
        map.MirrorWallBits(index, view);
        map.SetBlockFloorMaterial(index, floorMaterial, noLock, view);
        if (floorTool) block->occupied = 1;
        for (MallFloor* above = map.StoreyAbove(view); above; above = map.StoreyAbove(above)) {
            MallBlock* up = above->blocks.BlockAt(index);
            // Blocks above that wear the unit floor, among them those roofed a moment ago, have it
            // set again. Under the floor tool they also become occupied, here on whatever storey
            // the player builds.
            if (!up || !unitFloor || !SameTexture(up->floorMaterial, unitFloor)) continue;
            map.SetBlockFloorMaterial(index, unitFloor, 0, above);
            if (floorTool) up->occupied = 1;
        }
        return true;
    });
    if (floorTool && !loading) map.EndFloorEdit(noPick, 0);
    if (!noPick) {
        map.UnlockStoreyGeometry(view);
        if (MallFloor* above = map.StoreyAbove(view)) map.UnlockStoreyGeometry(above);
    }
    PlayBuildSample(game);
}

int32_t CursorIndex(const MallMap& map) {
    if (map.cursorBlock) return map.cursorBlock->cell.index;
    return map.startBlock ? map.startBlock->cell.index : -1;
}

void PlaceUnit(MallMap& map, int32_t loading) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    auto* type = static_cast<MallUnit*>(map.piece);
    if (!view || !type || !map.startBlock || !map.endBlock || map.startBlock == map.endBlock)
        return;
    const int32_t index = CursorIndex(map);
    if (!view->blocks.BlockAt(index)) return;
    if (!loading) map.BeginFloorEdit(0);
    auto* unit = new MallUnit(type, index, type->GetPosition(), loading);
    view->units.Insert(unit);
    // Runs inside the floor edit, so that EndFloorEdit rebuilds the upper floors with the new
    // roofs in them.
    RoofStoreysAbove(map, view, RectangleOf(map, view, map.startBlock, map.endBlock), loading);
    FinanceBlock& finance = game->blocks.finance;
    finance.builtCells += type->width * type->depth;
    // The credit limit follows from the total built area, so it is worked out after the new cells
    // are added: a 4 by 6 unit adds 24.
    game->creditLimit = VornGame::CreditLimitFor(finance.builtCells);
    game->ChargeConstruction(type->Cost());
    if (!loading) map.EndFloorEdit(0, 0);
    PlayBuildSample(game);
}

void PlaceShop(MallMap& map) {
    auto* type = static_cast<Shop*>(map.piece);
    if (!type) return;
    // The chosen shop itself is handed to the unit. It is then parked at a height of -100, also
    // when there was no unit to take it.
    if (MallUnit* unit = ShopTargetUnit(map)) unit->AddShop(type, 0);
    const Vector3 parked{0.0f, -100.0f, 0.0f};
    type->Translate(&parked, 0);
    type->position = parked;
}

// The catalogue record of a placed object: its price and rating value.
const MallObject* ObjectRecordOf(const VornGame* game, const MallObject* object) {
    if (!object || !object->name) return nullptr;
    const ModelObject* found = game->FindObjectType(object->name);
    if (!found) found = game->FindSpecialType(object->name);
    return static_cast<const MallObject*>(found);
}

// The placed object's price and rating, and its creation date.
void ChargeObject(VornGame* game, MallObject* placed) {
    if (const MallObject* record = ObjectRecordOf(game, placed)) {
        game->ChargeConstruction(record->price);
        game->blocks.rating.objectsRating += record->ratingValue;
    }
    // Only empty date fields are filled, so an object that already carries a month or year keeps
    // it.
    if (placed->creationMonth == 0) placed->creationMonth = game->month;
    if (placed->creationYear == 0) placed->creationYear = game->year;
}

// The rectangle of an object's footprint placed at `index` on a storey.
GridRectangle FootprintRectangle(const MallMap& map, const MallFloor* storey,
                                 const MallObject* type, int32_t index) {
    const int32_t s = index + type->FootprintFirstCorner();
    const int32_t e = s + type->FootprintSpanOffset();
    return GridRectangle::Between(storey->BlockPosition(s, map.blockSize),
                                  storey->BlockPosition(e, map.blockSize), map.blockSize, s,
                                  storey->columns);
}

// A placed copy of the piece on the storey at the index; null when the
// footprint does not fit (nothing is left behind).
MallObject* PlaceCopy(MallFloor* storey, MallObject* type, int32_t index) {
    auto* placed = new MallObject(type);
    // The copy is on the storey's list while Place runs; after a refusal it is taken off before it
    // is deleted, so the list does not keep a freed object.
    storey->objects.Insert(placed);
    if (placed->Place(type, index)) return placed;
    storey->objects.Remove(placed);
    delete placed;
    return nullptr;
}

MallObject* PlaceStairs(MallMap& map, MallObject* type, int32_t loading) {
    MallFloor* view = map.viewFloor;
    // No storey can lie above the top one.
    if (view->storeyNumber >= 9) return nullptr;
    if (!loading) map.BeginFloorEdit(0);
    MallObject* placed = PlaceCopy(view, type, CursorIndex(map));
    if (!loading) map.EndFloorEdit(0, 0);
    return placed;
}

MallObject* PlaceShaftPiece(MallMap& map, MallObject* type, int32_t loading, int16_t damage) {
    LiftCar* car = map.PlaceShaft(type, CursorIndex(map), damage);
    if (!loading) {
        // Nothing happens between the two calls: with the shaft already placed, the pair is used
        // for its own work, refreshing the walls and rebuilding the floors from the storey in view
        // upwards.
        map.BeginFloorEdit(0);
        map.EndFloorEdit(0, 0);
    }
    if (!car || !car->stops || !car->stops->head) return nullptr;
    // The stops were added at the head: the first is the top copy, the last made.
    return static_cast<LiftStop*>(car->stops->head)->object;
}

MallObject* PlaceAtrium(MallMap& map, MallObject* type, int32_t loading) {
    MallFloor* view = map.viewFloor;
    if (!loading) map.BeginFloorEdit(0);
    const int32_t index = CursorIndex(map);
    MallObject* placed = PlaceCopy(view, type, index);
    MallFloor* above = map.StoreyAbove(view);
    if (placed && above) {
        const GridRectangle r = FootprintRectangle(map, view, type, index);
        map.startBlock = above->blocks.BlockAt(r.start);
        map.endBlock = above->blocks.BlockAt(r.At(r.Outer() - 1, r.Inner() - 1));
        // The atrium opens the floors above it.
        r.ForEach([&](int32_t i, int32_t, int32_t) {
            // Only the storey directly above has its block cleared; there and on each higher one
            // the block is marked occupied. PlaceFloorOrWall leaves an occupied block with noFloor
            // set unroofed.
            map.ClearBlock(i, above);
            for (MallFloor* s = above; s; s = map.StoreyAbove(s))
                if (MallBlock* b = s->blocks.BlockAt(i)) b->occupied = 1;
            return true;
        });
    }
    if (!loading) map.EndFloorEdit(0, 0);
    // These may now name blocks of the storey above, so they are dropped before PlacePiece passes
    // selection indexes to ClearHighlight.
    map.startBlock = map.endBlock = nullptr;
    return placed;
}

MallObject* PlaceEntrance(MallMap& map, MallObject* type, int32_t loading) {
    MallFloor* view = map.viewFloor;
    int32_t b = type->cell.index;
    if (!loading) {
        const auto* picked = map.pickedObject && map.pickedObject->kind == ModelObject::kBlock
                                 ? static_cast<const MallBlock*>(map.pickedObject)
                                 : nullptr;
        b = picked ? picked->cell.index : CursorIndex(map);
    }
    const int32_t side = EntranceDoorSide(type->name);
    // Without a side ending there is no door side and no second block.
    if (!side || !view->blocks.BlockAt(b)) return nullptr;
    view->BlocksChanged();
    const int32_t D = view->columns;
    // The entrance opens two blocks along its wall: b and b + D for a north or south door, b and b
    // + 1 for an east or west one. With D = 50 and b = 210 a north door uses 210 and 260.
    const bool northSouth = side == block_bits::kNorth || side == block_bits::kSouth;
    for (int32_t index : {b, northSouth ? b + D : b + 1}) {
        MallBlock* block = view->blocks.BlockAt(index);
        if (!block || block->cell.flags < 0) continue;
        // The bits left without the door side and the floor pick a replacement prototype, so a
        // corner block with north and east walls keeps its east wall beside a north door. They are
        // taken before the flags change. A block of kind 0 gets no replacement and only loses the
        // one wall.
        const int32_t rest = block->cell.flags & ~(side | block_bits::kFloor);
        const MallBlock* record =
            rest && block->cell.cellKind != 0 ? map.BlockTypeWithFlags(rest, true) : nullptr;
        if (block->cell.flags & side) {
            map.ClearFacingWalls(index, view, side);
            block->cell.flags &= ~side;
            block->LowerWalls(side, 0);
        }
        if (record) block->ApplyBlockType(record, nullptr, 0);
    }
    // South is the default, one index down and unturned. With D = 50 and b = 210 the door block is
    // 209 for south, 211 for north, 260 for east and 160 for west.
    int32_t door = b - 1;
    float angle = 0.0f;
    if (side == block_bits::kNorth) door = b + 1, angle = 180.0f;
    else if (side == block_bits::kEast) door = b + D, angle = 90.0f;
    else if (side == block_bits::kWest) door = b - D, angle = 270.0f;
    // The copy is laid turned to its door: the footprint then covers b and
    // the second block along the wall (at 0 a west door's would cover the
    // block outside it and wall the way in).
    const float laid = type->rotation[1];
    type->rotation[1] = angle;
    MallObject* placed = PlaceCopy(view, type, b);
    // The angle was changed on the prototype itself, so it is put back before the result is
    // tested; a refusal would otherwise leave the prototype turned.
    type->rotation[1] = laid;
    if (!placed) return nullptr;
    placed->doorBlock = door;
    placed->exitBlock = b;
    placed->LayApproachPath(nullptr);
    return placed;
}

void PlaceLand(MallMap& map, MallObject* type) {
    VornGame* game = map.game;
    // Land only changes the block's floor and makes no copy. As PlaceObject charges for returned
    // copies alone, price and rating are booked here.
    map.SetBlockFloorMaterial(CursorIndex(map), LandFloorMaterial(type), 0, map.viewFloor);
    game->ChargeConstruction(type->price);
    game->blocks.rating.objectsRating += type->ratingValue;
}

MallObject* PlaceOrdinary(MallMap& map, MallObject* type, int32_t loading) {
    MallFloor* view = map.viewFloor;
    const int32_t index = CursorIndex(map);
    if (!loading) map.BeginFloorEdit(1);
    MallObject* placed = PlaceCopy(view, type, index);
    // A special room, like a unit, roofs the storeys above it.
    if (placed && type->IsSpecialRoom())
        RoofStoreysAbove(map, view, FootprintRectangle(map, view, type, index), loading);
    if (!loading) map.EndFloorEdit(1, 0);
    return placed;
}

void PlaceObject(MallMap& map, int32_t loading, int16_t damageState) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    auto* type = static_cast<MallObject*>(map.piece);
    if (!view || !type) return;
    // The name decides the builder and the first match wins; a name with both "stairs" and "shaft"
    // is treated as a shaft piece.
    const bool stairs = NameHas(type, "stairs") && !NameHas(type, "shaft");
    const bool handedOn = stairs || NameHas(type, "shaft") || NameHas(type, "atr") ||
                          NameHas(type, "entran") || NameHas(type, "land");
    MallObject* placed = nullptr;
    // When set, the map's hook takes over all five named groups; ordinary objects do not pass
    // through it.
    if (handedOn && map.placeSpecialObject) {
        placed = map.placeSpecialObject(&map, type, loading, damageState);
    } else if (stairs) {
        placed = PlaceStairs(map, type, loading);
    } else if (NameHas(type, "shaft")) {
        placed = PlaceShaftPiece(map, type, loading, damageState);
    } else if (NameHas(type, "atr")) {
        placed = PlaceAtrium(map, type, loading);
    } else if (NameHas(type, "entran")) {
        placed = PlaceEntrance(map, type, loading);
    } else if (NameHas(type, "land")) {
        PlaceLand(map, type);
    } else {
        placed = PlaceOrdinary(map, type, loading);
    }
    if (placed) ChargeObject(game, placed);
    PlayBuildSample(game);
}

void PlaceStaff(MallMap& map) {
    VornGame* game = map.game;
    StaffService* member = game->personBeingPlaced;
    // Category 1 is maintenance, 2 security and 3 personnel; it selects the scene list to join,
    // the type list whose hired count grows and the figures the member affects.
    const int32_t category = game->placementWord;
    WorldSceneService* scene = game->worldScene;
    if (member && category >= 1 && category <= 3) {
        member->TakePost();
        member->Active() = 1;
        static constexpr WorldSceneService::PersonList kLists[3] = {WorldSceneService::kMaintenance,
                                                                    WorldSceneService::kSecurity,
                                                                    WorldSceneService::kPersonnel};
        ObjectList* list = scene ? scene->People(kLists[category - 1]) : nullptr;
        if (auto* listed = dynamic_cast<ListedObject*>(member); list && listed)
            list->Insert(listed);
        // Counted on the member's own type.
        ObjectList* types = category == 1   ? game->maintTypes
                            : category == 2 ? game->securityTypes
                                            : game->personnelTypes;
        if (StaffService* type = FindStaffType(types, member->TypeNumber())) {
            if (uint8_t* hired = type->HiredCount()) ++*hired;
        }
        // Whole-number division: a strength of 250 lowers the crime figure by 2, one from 0 to 99
        // leaves it as it is. Kind 5 has no effect on it.
        if (category == 2 && member->Kind() != 5)
            game->blocks.level.crimePercent =
                static_cast<int16_t>(game->blocks.level.crimePercent - member->Strength() / 100);
        if (category == 3) {
            game->blocks.rating.staffContribution += member->Appeal() / 20;
            if (member->Kind() == 8) member->PickSeasonalCostume();
        }
        if (member->HireMonth() == 0) member->HireMonth() = game->month;
        if (member->HireYear() == 0) member->HireYear() = game->year;
        MallFloor* storey = member->Storey() ? member->Storey() : map.viewFloor;
        const MallBlock* block = storey ? storey->blocks.BlockAt(member->BlockIndex()) : nullptr;
        if (block && block->cell.cellKind == cover::kShop && block->cell.link) {
            const int32_t door = static_cast<MallObject*>(block->cell.link)->doorBlock;
            if (storey->blocks.BlockAt(door))
                member->MoveTo(storey->BlockPosition(door, map.blockSize));
        }
    } else if (member) {
        // A member of no category cannot be put anywhere.
        member->RemoveFromWorld();
        delete member;
    }
    // Must be cleared before SetToolMode, which deletes a person still being placed when the mode
    // is not 32; otherwise the member just posted would be freed while still listed.
    game->personBeingPlaced = nullptr;
    game->placementWord = 0;
    map.SetToolMode(0);
}

} // namespace

GridRectangle GridRectangle::Between(const Vector3& a, const Vector3& b, float blockSize,
                                     int32_t startIndex, int32_t rowLength) {
    // The count takes in both end blocks and is never 0: a distance of 3 gives 4, -3 gives -4, and
    // the same column or row gives -1.
    const auto away = [](int32_t n) { return n > 0 ? n + 1 : n - 1; };
    GridRectangle r;
    r.start = startIndex;
    r.rowLength = rowLength;
    r.nx = away(static_cast<int32_t>((b.x - a.x) / blockSize));
    // Subtracted the other way round from x, so a falling z counts as positive.
    r.nz = away(static_cast<int32_t>((a.z - b.z) / blockSize));
    return r;
}

void VornGame::ChargeConstruction(int32_t amount) {
    FinanceBlock& f = blocks.finance;
    for (FinancePeriod* p : {&f.allTime, &f.thisMonth, &f.thisYear}) p->construction += amount;
}

MallBlock* MallMap::BlockTypeNamed(const char* part) const { return FindBlockType(game, part); }

MallFloor* MallMap::StoreyAbove(const MallFloor* storey) const {
    // Storeys are listed from the top down, so prev leads upwards; the null above the top storey
    // is what ends the upward loops.
    return storey ? static_cast<MallFloor*>(storey->prev) : nullptr;
}

MallFloor* MallMap::StoreyBelow(const MallFloor* storey) const {
    return storey ? static_cast<MallFloor*>(storey->next) : nullptr;
}

// The unit a shop goes into: the picked unit, the unit of a picked shop, or
// the unit (or shop's unit) standing on the cursor's block.
MallUnit* ShopTargetUnit(const MallMap& map) {
    ModelObject* picked = map.pickedObject;
    if (picked && picked->kind == ModelObject::kUnit) return static_cast<MallUnit*>(picked);
    if (picked && picked->kind == ModelObject::kShop) return static_cast<Shop*>(picked)->unit;
    const MallBlock* block = map.CursorGridBlock();
    if (!block || !block->cell.link) return nullptr;
    auto* occupant = static_cast<MallObject*>(block->cell.link);
    if (block->cell.cellKind == cover::kUnit) return static_cast<MallUnit*>(occupant);
    if (block->cell.cellKind == cover::kShop) return static_cast<Shop*>(occupant)->unit;
    return nullptr;
}

// Works from the map's selection fields, so callers run it before they reset those; -1 stands for
// no second block.
void ClearCursorHighlight(MallMap& map) {
    if (map.startBlock)
        map.ClearHighlight(map.startBlock->cell.index,
                           map.endBlock ? map.endBlock->cell.index : -1);
    if (map.extraBlockA >= 0) map.ClearHighlight(map.extraBlockA, -1);
    if (map.extraBlockB >= 0) map.ClearHighlight(map.extraBlockB, -1);
}

namespace {

// The unit or object type picked in the catalogue lists.
ModelObject* ChosenPrototype(const VornGame* game) {
    return game ? game->placementPrototype : nullptr;
}

} // namespace

void MallMap::SetToolMode(int32_t mode) {
    // Changing to anything but staff placement discards a person not yet placed, who belongs to
    // the tool until PlaceStaff clears the pointer.
    if (mode != 32 && game && game->personBeingPlaced) {
        game->personBeingPlaced->RemoveFromWorld();
        delete game->personBeingPlaced;
        game->personBeingPlaced = nullptr;
    }
    if (toolMode != 0) {
        // The piece is a prototype that the game still refers to, so it only leaves the world and
        // is not deleted.
        if (piece) piece->RemoveFromWorld();
        piece = nullptr;
        ClearCursorHighlight(*this);
        cursorState = 2;
    }
    // Choosing the active tool a second time switches it off, its piece having been dropped above.
    if (mode == toolMode) {
        toolMode = 0;
    } else {
        ObjectList* blocks = game ? game->blockTypes : nullptr;
        ModelObject* next = nullptr;
        bool take = true;
        switch (mode) {
        case 1:
        case 32:
            next = blocks ? static_cast<ModelObject*>(blocks->tail) : nullptr;
            break;
        case 2:
            next = blocks ? static_cast<ModelObject*>(blocks->head) : nullptr;
            break;
        case 4:
            next = ChosenPrototype(game);
            if (!next && game && game->unitTypes)
                next = static_cast<ModelObject*>(game->unitTypes->tail);
            break;
        case 8:
            next = game ? game->pendingShop : nullptr;
            // A null shop does not wait for research, so the tool is taken up without a piece and
            // PlaceShop then returns at once. The object tool below insists on a prototype.
            take = !WaitsForResearch(next);
            break;
        case 16:
            next = ChosenPrototype(game);
            take = next && !WaitsForResearch(next);
            break;
        default:
            toolMode = 0;
            take = false;
            break;
        }
        if (take) {
            piece = next;
            if (piece) piece->AddToWorld();
            toolMode = mode;
            if (mode == 32 && game && game->personBeingPlaced)
                game->personBeingPlaced->AddToWorld();
        }
    }
    cursorState = 2;
    startBlock = endBlock = nullptr;
    extraBlockA = extraBlockB = -1;
}

// Carries out the current tool on the selection and then resets it, in play and while loading. A
// cursorState below 2 refuses the place, and only state 1 can post a reason. noPick leaves out the
// mouse pick at the end.
void MallMap::PlacePiece(int32_t noPick, int32_t loading, int16_t damageState) {
    if (!game || game->modalPanel) return;
    if (game->mainPanel && game->mainPanel->PlacementBlocked()) return;
    if (cursorState < 2) {
        // A player's click on a refused place: the ticker says why.
        if (cursorState == 1 && refusalText && !noPick && !loading && toolMode != 0)
            game->PostText(refusalText, game->sounds ? game->sounds->message : nullptr);
        return;
    }
    switch (toolMode) {
    case 1:
    case 2:
        PlaceFloorOrWall(*this, noPick, loading);
        break;
    case 4:
        PlaceUnit(*this, loading);
        break;
    case 8:
        PlaceShop(*this);
        break;
    case 16:
        PlaceObject(*this, loading, damageState);
        break;
    case 32:
        PlaceStaff(*this);
        break;
    default:
        break;
    }
    // Must run while startBlock, endBlock and the extra blocks are still set, since the highlight
    // is found through them.
    ClearCursorHighlight(*this);
    cursorState = 2;
    extraBlockA = extraBlockB = -1;
    startBlock = endBlock = nullptr;
    wallLineKind = 0;
    if (!noPick && !loading && (toolMode == 4 || toolMode == 16) && piece && cursorBlock) {
        placedAtBlock = cursorBlock->cell.index;
        piece->RemoveFromWorld();
    }
    if (!noPick) PickUnderMouse();
}

// ---- Floor rules the tools call ----

int32_t MallMap::IsSupportedBelow(int32_t index) {
    // Looks beneath the storey in view. The lowest storey has none below and counts as supported;
    // elsewhere the block below must be occupied or have a cell kind. An atrium gives no support,
    // and stairs do so only when their own floor is the hole texture.
    const MallFloor* below = StoreyBelow(viewFloor);
    if (!below) return 1;
    const MallBlock* block = below->blocks.BlockAt(index);
    if (!block) return 0;
    if (block->cell.cellKind == cover::kAtrium) return 0;
    if (block->cell.cellKind == cover::kStairs)
        return SameTexture(block->floorMaterial, FirstMaterial(BlockTypeNamed("floor_no.dff"))) ? 1
                                                                                                : 0;
    return block->occupied || block->cell.cellKind != 0 ? 1 : 0;
}

// Picks the wall for one block of a path with a bend, from the counters that PlaceFloorOrWall runs
// down to 1 or -1. Kind 1 goes along inner first and turns at its last step; kind 2 does the same
// along outer. The input is overwritten even with 0, for instance when the piece has no wall that
// suits the kind.
void MallMap::WallLineSide(int32_t* side, int32_t inner, int32_t outer, int32_t innerStart,
                           int32_t outerStart) const {
    if (!side) return;
    const int32_t walls = piece ? static_cast<const MallBlock*>(piece)->cell.flags : 0;
    const auto abs = [](int32_t v) { return v < 0 ? -v : v; };
    int32_t result = 0;
    if (wallLineKind == 1 && (walls & (block_bits::kEast | block_bits::kWest))) {
        const bool east = walls & block_bits::kEast;
        const int32_t own = east ? block_bits::kEast : block_bits::kWest;
        const int32_t turn = innerStart >= 0 ? block_bits::kSouth : block_bits::kNorth;
        // With an east piece, innerStart 4 and outerStart 3, inner 4, 3 and 2 give east, the
        // corner at inner 1 and outer 3 gives 0, and outer 2 and 1 give south. A west piece gets
        // south at that corner.
        if (abs(inner) > 1) {
            result = own;
        } else if (outer == outerStart) {
            if (east) result = outerStart > 0 ? (abs(outerStart) == 1 ? own : 0) : turn;
            else result = outerStart <= 0 ? 0 : abs(outerStart) == 1 ? own : turn;
        } else if (abs(outerStart) > 1) {
            result = inner == 1 ? block_bits::kSouth : block_bits::kNorth;
        }
    } else if (wallLineKind == 2 && (walls & (block_bits::kNorth | block_bits::kSouth))) {
        const bool north = walls & block_bits::kNorth;
        const int32_t own = north ? block_bits::kNorth : block_bits::kSouth;
        const int32_t turn = outerStart >= 0 ? block_bits::kWest : block_bits::kEast;
        // The same with the axes exchanged: for a north piece, outerStart 4 and innerStart 3,
        // outer 4 to 2 gives north, the corner 0, and inner 2 and 1 west.
        if (abs(outer) > 1) {
            result = own;
        } else if (inner == innerStart) {
            if (innerStart < 0) result = north ? turn : 0;
            else result = abs(innerStart) == 1 ? own : north ? 0 : turn;
        } else if (abs(innerStart) > 1) {
            result = outer == 1 ? block_bits::kWest : block_bits::kEast;
        }
    }
    *side = result;
}

// Covers the storey in view and those above it, not those below. EndFloorEdit must follow with the
// same flag, or the locks taken here are not released.
void MallMap::BeginFloorEdit(int32_t noLock) {
    for (MallFloor* s = viewFloor; s; s = StoreyAbove(s)) {
        if (!noLock) LockStoreyGeometry(s);
        RefreshStoreyWalls(s);
    }
}

void MallMap::EndFloorEdit(int32_t noUnlock, int32_t keepShown) {
    for (MallFloor* s = viewFloor; s; s = StoreyAbove(s)) {
        // The rebuild comes before the unlock, so the floor is changed while its geometry is still
        // locked.
        RebuildStoreyFloor(s, keepShown);
        if (!noUnlock) UnlockStoreyGeometry(s);
    }
}

// ---- The interface's view of the tools and the people's side of placed objects ----

MapBuildTools::MapBuildTools(MallMap* map_) : map(map_) {}

int32_t MapBuildTools::ToolMode() const { return map->toolMode; }

void MapBuildTools::SetToolMode(int32_t mode) { map->SetToolMode(mode); }

int32_t MapBuildTools::PieceKind() const { return map->piece ? map->piece->kind : 0; }

int32_t MapBuildTools::PieceTypeNumber() const {
    return map->piece ? static_cast<const MallBlock*>(map->piece)->cell.flags : 0;
}

uint16_t MapBuildTools::PieceCost() const {
    if (!map->piece || map->piece->kind == ModelObject::kBlock) return 0;
    return static_cast<const MallObject*>(map->piece)->price;
}

bool MapBuildTools::HighlightCorners(Vector3* first, Vector3* second) const {
    if (!map->startBlock || !map->endBlock) return false;
    if (first) *first = *map->startBlock->GetPosition();
    if (second) *second = *map->endBlock->GetPosition();
    return true;
}

float MapBuildTools::BlockSize() const { return map->blockSize; }

int32_t MapBuildTools::StoreyIndexInView() const {
    return map->viewFloor ? map->viewFloor->storeyNumber : 0;
}

void MapBuildTools::ClearHighlight() { ClearCursorHighlight(*map); }

void MapBuildTools::RemovePiece() {
    // map->piece stays set, so a later SetPiece with the same type puts it back into the world.
    if (map->piece) map->piece->RemoveFromWorld();
}

void MapBuildTools::ClearPendingChoices() {
    if (!map->game) return;
    map->game->pendingShop = nullptr;
    map->game->placementPrototype = nullptr;
    map->game->pendingSpecial = nullptr;
}

MallObject* MapBuildTools::PieceObject() const { return dynamic_cast<MallObject*>(map->piece); }

int32_t MapBuildTools::PlacementTip(bool* refused) const {
    // A refusal text counts only in state 1 and a notice only in state 2; otherwise the tip is 0.
    const bool no = map->cursorState == 1 && map->refusalText;
    if (refused) *refused = no;
    if (no) return map->refusalText;
    return map->cursorState == 2 ? map->noticeText : 0;
}

void MapBuildTools::SetPiece(ModelObject* type) {
    if (!type) return;
    // A piece replaced without RemovePiece would stay in the world.
    if (map->piece && map->piece != type) map->piece->RemoveFromWorld();
    map->piece = type;
    type->AddToWorld();
}

void InstallMapServices(MallMap* map) {
    // The toolService test makes a second call do nothing, so neither service is created twice.
    // The map owns both; the game only refers to them.
    if (!map || !map->game || map->toolService) return;
    auto* tools = new MapBuildTools(map);
    map->toolService = tools;
    map->game->buildTools = tools;
    auto* rebuild = new MapRebuilder(map);
    map->rebuildService = rebuild;
    map->game->mapRebuild = rebuild;
}

void RemoveMapServices(MallMap* map) {
    if (!map) return;
    // The game's pointer is cleared only if it names this map's service, so one set by another map
    // survives. The test must come before the map's own pointer is nulled.
    if (map->game && map->game->buildTools == map->toolService) map->game->buildTools = nullptr;
    delete map->toolService;
    map->toolService = nullptr;
    if (map->game && map->game->mapRebuild == map->rebuildService) map->game->mapRebuild = nullptr;
    delete map->rebuildService;
    map->rebuildService = nullptr;
}

void RoofOverSpecialRoom(MallMap& map, MallFloor* storey, MallObject* type, int32_t index) {
    if (!storey || !type || !type->IsSpecialRoom()) return;
    // Passing 1 for loading means that no storey is locked or unlocked here.
    RoofStoreysAbove(map, storey, FootprintRectangle(map, storey, type, index), 1);
}
