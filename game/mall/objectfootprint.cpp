// Laying a placed object's footprint onto the storey grid and taking it off.
#include <algorithm>
#include <vector>

#include "app/framework/scene.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"

namespace {

// Writes an object's cells onto the blocks of a storey and takes them off again. WalkAt turns a
// span, the object's angle and its origin offset into a walk, and WalkFootprint lists the block
// indices it covers; entry k of that list belongs to entry k of the cell array. Place drives the
// laying, through ApplyFootprint, for one storey or two. DoorForRow holds the door rule shared by
// ApplyFootprint, which stores the result in doorBlock and exitBlock, and DoorBlockFor, which just
// reports it. In the methods that take a storey, null means the one in view.
constexpr Vector3 kUp{0, 1, 0};
constexpr const char* kExtraFolder = "./data/models/spec/extra/";

// Other kinds get no door from DoorForRow, whatever their walls.
bool OpensOnto(int32_t kind) {
    return kind == cover::kShop || kind == cover::kStairs || kind == cover::kEntrance ||
           kind == cover::kSpecialRoom;
}

// No bounds are tested here: column 3 moved -4 times by a step of 1 gives column -1.
// GridPlaceIndex has to turn such a place into a negative index.
GridPlace Advance(GridPlace from, GridPlace step, int32_t times) {
    return {from.row + step.row * times, from.column + step.column * times};
}

} // namespace

// An object of 2 x 3 owns 6 cells, so a 3 x 3 span over its own arrays is refused. For an array
// from elsewhere the caller must see to the length, as it cannot be tested here.
bool MallObject::CellsCover(const BlockCell* array, int32_t count) const {
    // The object's own arrays hold width x depth cells; a larger span would read past them.
    if (!array) return false;
    if (array == cells || array == upperCells) return count <= static_cast<int32_t>(width) * depth;
    return true;
}

// A null storey gives a grid of no rows and no columns.
FootprintWalk MallObject::WalkAt(const FootprintSpan& span, const MallFloor* storey) const {
    const float size = game && game->map && game->map->blockSize > 0 ? game->map->blockSize : 4.0f;
    FootprintWalk walk;
    walk.columns = storey ? storey->columns : 0;
    walk.rows = storey ? storey->rows : 0;
    walk.origin = span.index;
    walk.width = span.width;
    walk.depth = span.depth;
    // The cast drops the fraction towards zero: with blocks of 4, an offset of 6 is one block and
    // -6 is minus one.
    walk.ox = static_cast<int32_t>(originOffset[0] / size);
    walk.oz = static_cast<int32_t>(originOffset[2] / size);
    walk.angle = Angle();
    return walk;
}

// Tries row r of the footprint, starting from its first cell. A south wall there, turned to the
// object's angle, closes the row. On false, doors is left as it was.
bool MallObject::DoorForRow(const FootprintWalk& walk, int32_t r, int32_t flags, int32_t coverKind,
                            Doors& doors) const {
    if (!OpensOnto(coverKind) || (flags & TurnWallBits(block_bits::kSouth, walk.angle)))
        return false;
    const GridPlace first = FootprintCellPlace(walk, r, 0);
    const GridPlace step = FootprintRowStep(walk.angle);
    // Shops and rooms of variant 5 or 7 open three blocks further back.
    const bool further = (coverKind == cover::kShop || coverKind == cover::kSpecialRoom) &&
                         (NameHas("5") || NameHas("7"));
    // Stepping backwards leaves the footprint by its front: with the first cell at column 10 and a
    // step of 1, the door is at column 9, or 6 for the further variants.
    const GridPlace door = Advance(first, step, further ? -4 : -1);
    const int32_t doorIndex = GridPlaceIndex(walk, door);
    if (IsEntrance()) {
        // The entrance's door is its own block; the way in lies past its depth.
        doors.door = GridPlaceIndex(walk, first);
        // The door place is one step before the row, so depth + 1 steps from it reach the first
        // block beyond the far end. With depth 3 the cells are steps 0 to 2, the door is -1 and
        // the exit -1 + 4 = 3.
        doors.exit = GridPlaceIndex(walk, Advance(door, step, walk.depth + 1));
        return true;
    }
    // A door off the grid is no door.
    if (doorIndex < 0) return false;
    // Shops and special rooms keep -1 as their exit; a shaft is left by the block it is entered
    // from.
    doors.door = doorIndex;
    doors.exit = -1;
    if (IsShaft()) doors.exit = doorIndex;
    else if (coverKind == cover::kStairs)
        doors.exit = GridPlaceIndex(walk, Advance(door, step, walk.depth + 1));
    return true;
}

// Returns false with nothing written when the storey is missing, the cell array is too short or a
// block is not there. A null span, blocks or cellArray stands for the object's own index and size,
// the storey's blocks and the object's cells.
bool MallObject::ApplyFootprint(const FootprintSpan* span, int32_t paintFloor, BlockArray* blocks,
                                BlockCell* cellArray, MallFloor* storey) {
    MallMap* map = game ? game->map : nullptr;
    if (!storey && map) storey = map->viewFloor;
    if (!storey) return false;
    if (!blocks) blocks = &storey->blocks;
    if (!cellArray) cellArray = cells;
    const FootprintSpan at = span ? *span : FootprintSpan{cell.index, width, depth};
    const FootprintWalk walk = WalkAt(at, storey);
    std::vector<int32_t> covered;
    // Every block is checked before anything is written.
    if (!CellsCover(cellArray, walk.width * walk.depth) || !WalkFootprint(walk, covered))
        return false;
    for (int32_t index : covered) {
        if (!blocks->BlockAt(index)) return false;
    }
    storey->BlocksChanged();
    if (blocks != &storey->blocks && map) map->BlocksChanged();
    const int32_t coverKind = FootprintKind();
    // On storey 0 the geometry is locked once round the whole loop, and SetBlockFloorMaterial is
    // told so through lockOnce. The unlock at the end must match this test.
    const bool lockOnce = paintFloor && map && storey->storeyNumber == 0;
    if (lockOnce) map->LockStoreyGeometry(storey);
    for (size_t k = 0; k < covered.size(); ++k) {
        MallBlock* block = blocks->BlockAt(covered[k]);
        BlockCell& footprint = cellArray[k];
        if (!IsDebrisOrDamage()) ReplanVisitors(covered[k], storey->storeyNumber);
        // Cells store their walls for the unturned object, so the bits are turned before they meet
        // the block's. They are added to flags, which keeps walls already there, and taken out of
        // pieceWalls.
        const int32_t walls = TurnWallBits(footprint.flags, walk.angle);
        block->cell.flags |= walls;
        block->cell.pieceWalls &= ~walls;
        // The link runs both ways: the block points at the object and the object's cell at the
        // block.
        block->cell.link = this;
        footprint.link = block;
        block->cell.cellKind = coverKind;
        if (block->cell.hasDebris) {
            block->ClearDebris(static_cast<uint8_t>(storey->storeyNumber));
            // The threshold is clamped because footfall is a single byte: 300 is stored as 255,
            // where a bare cast would give 44.
            block->cell.footfall = static_cast<uint8_t>(
                std::clamp<int32_t>(game->blocks.level.litterThreshold, 0, 255));
        }
        // Plain objects and walk-through ones leave occupied as it was.
        if (coverKind != cover::kObject && coverKind != cover::kWalkThrough) block->occupied = 1;
        if (map) {
            map->MirrorWallBits(covered[k], storey);
            if (paintFloor) map->SetBlockFloorMaterial(covered[k], floorMaterial, lockOnce, storey);
        }
        Doors doors;
        const int32_t r = static_cast<int32_t>(k) / std::max<int32_t>(walk.depth, 1);
        // A door is looked for at the first cell of a row: with depth 3, at k = 0, 3 and 6, which
        // are rows 0, 1 and 2. The first row that opens wins. A doorBlock set before the call is
        // kept too, so it must be -1 for a new door to be chosen.
        if (k % std::max<int32_t>(walk.depth, 1) != 0 || doorBlock != -1 ||
            !DoorForRow(walk, r, block->cell.flags, coverKind, doors))
            continue;
        doorBlock = doors.door;
        exitBlock = doors.exit;
        if (IsStairs()) {
            if (MallBlock* exit = blocks->BlockAt(exitBlock)) exit->cell.link = this;
        }
        if (MallBlock* door = blocks->BlockAt(doorBlock)) door->cell.link = this;
    }
    // Where no row opened, these kinds take the footprint's origin as their door, so that
    // doorBlock still names a block.
    if (doorBlock == -1 &&
        (coverKind == cover::kShop || IsShaft() || IsEntrance() || IsSpecialRoom()))
        doorBlock = at.index;
    if (coverKind == cover::kAtrium && game->placement) game->placement->AddAtrium(this);
    if (lockOnce) map->UnlockStoreyGeometry(storey);
    return true;
}

// Takes away the walls the footprint brought and sends visitors to plan anew; the blocks' kind,
// link and occupied mark are not touched here. A negative origin means the object's own index.
// Unlike ApplyFootprint, it skips a missing block and carries on.
bool MallObject::RemoveFootprint(int32_t origin, int32_t width_, int32_t depth_, BlockArray* blocks,
                                 BlockCell* cellArray, MallFloor* storey) {
    MallMap* map = game ? game->map : nullptr;
    if (!storey && map) storey = map->viewFloor;
    if (!storey || !map) return false;
    if (!blocks) blocks = &storey->blocks;
    if (!cellArray) cellArray = cells;
    const FootprintSpan at{origin < 0 ? cell.index : origin, static_cast<uint8_t>(width_),
                           static_cast<uint8_t>(depth_)};
    const FootprintWalk walk = WalkAt(at, storey);
    std::vector<int32_t> covered;
    if (!CellsCover(cellArray, walk.width * walk.depth) || !WalkFootprint(walk, covered))
        return false;
    if (IsEntrance()) RemoveApproachPaths();
    for (size_t k = 0; k < covered.size(); ++k) {
        if (!blocks->BlockAt(covered[k])) continue;
        if (!IsDebrisOrDamage()) ReplanVisitors(covered[k], storey->storeyNumber);
        map->RemoveWallSides(covered[k], TurnWallBits(cellArray[k].flags, walk.angle), storey);
    }
    return true;
}

// Works on the storey in view and goes further than RemoveFootprint: the walls removed are those
// in the block's own flags, including ones the object did not bring.
void MallObject::ResetFootprintToGround() {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* storey = map ? map->viewFloor : nullptr;
    if (!storey) return;
    std::vector<int32_t> covered;
    if (!WalkFootprint(WalkAt({cell.index, width, depth}, storey), covered)) return;
    MallBlock* ground = FindBlockType(game, "ground.dff");
    for (int32_t index : covered) {
        MallBlock* block = storey->blocks.BlockAt(index);
        if (!block) continue;
        map->RemoveWallSides(index, block->cell.flags, storey);
        block->ApplyBlockType(ground, nullptr, 0);
        block->occupied = 0;
    }
}

// Repoints the blocks under the object, and its door and exit blocks, at link. The link is written
// when clearing as well, so a caller that wants the blocks unlinked must pass null. Kinds other
// than shop and unit keep the block's cellKind when not clearing.
void MallObject::LinkFootprint(int32_t clear, void* link, MallFloor* storey, int32_t noDoorLinks,
                               int32_t upperStorey) {
    MallMap* map = game ? game->map : nullptr;
    if (!storey && map) storey = map->viewFloor;
    if (!storey) return;
    std::vector<int32_t> covered;
    if (!WalkFootprint(WalkAt({cell.index, width, depth}, storey), covered)) return;
    storey->BlocksChanged();
    for (size_t k = 0; k < covered.size(); ++k) {
        MallBlock* block = storey->blocks.BlockAt(covered[k]);
        if (!block) continue;
        if (clear) {
            block->cell.cellKind = 0;
        } else {
            if (kind == kShop) block->cell.cellKind = cover::kShop;
            else if (kind == kUnit) block->cell.cellKind = cover::kUnit;
            if (cells) cells[k].index = covered[k];
        }
        block->cell.link = link;
    }
    if (noDoorLinks) return;
    const int32_t type = cell.flags;
    // For these types exitBlock is an index on the storey above, so it is looked up there; for
    // 5003 it lies on the same storey.
    if ((type == 5000 || type == 5001) && upperStorey && map) {
        MallFloor* above = map->FindFloor(storey->storeyNumber + 1);
        if (MallBlock* exit = above ? above->blocks.BlockAt(exitBlock) : nullptr)
            exit->cell.link = link;
    }
    if (type == 5003) {
        if (MallBlock* exit = storey->blocks.BlockAt(exitBlock)) exit->cell.link = link;
    }
    if (type != 4000 && type != 4001 && doorBlock != -1) {
        if (MallBlock* door = storey->blocks.BlockAt(doorBlock)) door->cell.link = link;
    }
}

// A trial run of the door choice in ApplyFootprint, writing nothing. The index in span is replaced
// by origin. There is no fallback to the origin block here: -1 means that no row opens, that the
// footprint does not fit, or that an exit was asked for and the kind has none.
int32_t MallObject::DoorBlockFor(int32_t wantExit, const FootprintSpan* span, BlockCell* cellArray,
                                 int32_t origin) {
    MallFloor* storey = game && game->map ? game->map->viewFloor : nullptr;
    if (!storey || origin < 0 || static_cast<uint32_t>(origin) >= storey->blocks.count) return -1;
    if (!cellArray) cellArray = cells;
    FootprintSpan at = span ? *span : FootprintSpan{origin, width, depth};
    at.index = origin;
    const FootprintWalk walk = WalkAt(at, storey);
    std::vector<int32_t> covered;
    if (!CellsCover(cellArray, walk.width * walk.depth) || !WalkFootprint(walk, covered)) return -1;
    const int32_t coverKind = FootprintKind();
    for (int32_t r = 0; r < walk.width; ++r) {
        const int32_t k = r * walk.depth;
        const MallBlock* block = storey->blocks.BlockAt(covered[k]);
        if (!block) return -1;
        // ApplyFootprint tests the block after adding the object's walls, so the two are joined
        // here to get the same answer.
        const int32_t flags = block->cell.flags | TurnWallBits(cellArray[k].flags, walk.angle);
        Doors doors;
        if (DoorForRow(walk, r, flags, coverKind, doors)) return wantExit ? doors.exit : doors.door;
    }
    return -1;
}

// Moves the index three blocks against the unit's direction, for a 1002 unit whose first shop is
// square or a 1003 unit with both shops. With rows of 40, index 500 becomes 497 at angle 0 and 500
// + 120 = 620 at angle 90. Other angles leave it alone.
void MallObject::AdjustCursorIndex(int32_t& index, const MallUnit* unit, int32_t rowLength) {
    if (!unit || !unit->slots) return;
    const Shop* first = unit->slotCount > 0 ? unit->slots[0] : nullptr;
    const Shop* second = unit->slotCount > 1 ? unit->slots[1] : nullptr;
    const bool squareShop = unit->cell.flags == 1002 && first && first->width == first->depth;
    const bool twoShops = unit->cell.flags == 1003 && first && second;
    if (!squareShop && !twoShops) return;
    int32_t step = 0;
    switch (unit->Angle()) {
    case 0:
        step = 1;
        break;
    case 90:
        step = -rowLength;
        break;
    case 180:
        step = -1;
        break;
    case 270:
        step = rowLength;
        break;
    default:
        break;
    }
    index -= 3 * step;
}

// Takes the position and turn from source and the grid place from origin. On false, cell.index has
// its old value again.
bool MallObject::Place(MallObject* source, int32_t origin) {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* view = map ? map->viewFloor : nullptr;
    if (!source || !view) return false;
    const int32_t oldIndex = cell.index;
    cell.index = origin;
    BuildCells();
    const Vector3 at = *source->GetPosition();
    if (!upperCells) {
        if (!ApplyFootprint(nullptr, IsSpecialRoom(), nullptr, nullptr, view)) {
            cell.index = oldIndex;
            return false;
        }
        Rotate(&kUp, source->rotation[1], 0);
        Translate(&at, 2);
        MoveWaterEffect(at);
        // Comes after the turn and the move, since the extra model is placed from the
        // placeholder's world matrix.
        if (IsSpecialRoom()) AttachExtraModel("extra", kExtraFolder, -1);
        AddToWorld();
    } else {
        MallFloor* above = map->FindFloor(view->storeyNumber + 1);
        std::vector<int32_t> upper;
        // The upper footprint is walked before the lower one is laid, so stairs that would leave
        // the grid above are refused while both storeys are still untouched.
        if (!above || !WalkFootprint(WalkAt({origin, width, depth}, above), upper) ||
            !ApplyFootprint(nullptr, 0, nullptr, nullptr, view)) {
            cell.index = oldIndex;
            return false;
        }
        MallObject* holder = this;
        if (IsStairs()) {
            // The upper half only holds the grid links of the storey above.
            holder = new MallObject(this);
            above->objects.Insert(holder);
            // With a door already set, ApplyFootprint does not choose another for the upper half.
            holder->doorBlock = doorBlock;
            holder->exitBlock = exitBlock;
            // Type 5000 becomes 4000 and 5001 becomes 4001, the types for which LinkFootprint
            // leaves the door block alone.
            holder->cell.flags -= 1000;
            holder->DropClump();
        }
        Material* own = holder->floorMaterial;
        // ApplyFootprint paints with the holder's floorMaterial, so the material of floor_no.dff
        // is lent to it for one call and the holder's own put back afterwards.
        holder->floorMaterial = FirstMaterial(FindBlockType(game, "floor_no.dff"));
        holder->ApplyFootprint(nullptr, 1, &above->blocks, upperCells, above);
        holder->floorMaterial = own;
        Rotate(&kUp, source->rotation[1], 0);
        Translate(&at, 2);
        AddToWorld();
    }
    visitsTotal = visitsMonth = visitsYear = 0;
    return true;
}

// The effect is removed and made anew at the new place, so the old waterEffect value must not be
// kept elsewhere.
void MallObject::MoveWaterEffect(Vector3 at) {
    Scene* scene = waterEffect ? OwnerScene() : nullptr;
    if (!scene) return;
    scene->RemoveWaterEffect(waterEffect);
    waterEffect = scene->AddWaterEffect(&at);
}

void MallObject::ReplanVisitors(int32_t blockIndex, int32_t storeyNumber) {
    if (game && game->placement) game->placement->ReplanVisitors(blockIndex, storeyNumber);
}

// Paints three by three blocks round centre. If that square would cross the grid's edge, the
// object's own index becomes the corner instead. A null material means that of the selected place.
void MallObject::PaintSurround(int32_t centre, Material* material) {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* storey = map ? map->viewFloor : nullptr;
    if (!storey) return;
    if (!material && game->selectedPlace) material = game->selectedPlace->floorMaterial;
    const GridShape grid = storey->Shape();
    int32_t corner = cell.index;
    if (grid.Contains(centre)) {
        const int32_t row = grid.Row(centre) - 1, column = grid.Column(centre) - 1;
        // In a grid of 10 rows, centre row 8 gives rows 7 to 9 and fits; row 9 would need row 10
        // and does not.
        if (row >= 0 && column >= 0 && row + 2 < grid.rows && column + 2 < grid.columns)
            corner = grid.Index(row, column);
    }
    if (!grid.Contains(corner)) return;
    map->LockStoreyGeometry(storey);
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t row = grid.Row(corner) + r, column = grid.Column(corner) + c;
            // A square starting at the object's own index may still run over the far edges, where
            // column + 1 in a flat index would land in the next row.
            if (row < grid.rows && column < grid.columns)
                map->SetBlockFloorMaterial(grid.Index(row, column), material, 1, storey);
        }
    }
    map->UnlockStoreyGeometry(storey);
}
