// The build cursor: per frame the piece follows the mouse, the blocks a click
// would change are found, tested and coloured, and refused when the cash does
// not cover them. Then every placed object and lift car takes its frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/framework/particles.h"
#include "game/mall/buildtools.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

constexpr Vector3 kUp{0, 1, 0};
constexpr RGBA kValid{0, 255, 0, 100};
constexpr RGBA kRefused{255, 0, 0, 100};
// This pair replaces green and red when the game is in the demolish state and the tool asks
// ColourFor for it.
constexpr RGBA kDemolishValid{255, 255, 0, 100};
constexpr RGBA kDemolishRefused{255, 0, 255, 100};
// A valid place a player would not expect (a unit on bare ground).
constexpr RGBA kUnusual{255, 170, 0, 100};
constexpr int32_t kDemolishState = 32;
// PositionPiece puts a shop piece at this height when it finds no unit for it, and UpdateShopTool
// recognises the case by an exact comparison, so both must use this constant.
constexpr float kParkedHeight = -100.0f;

// A case-sensitive search anywhere in the name. A null model or a model without a name matches
// nothing.
bool NameHas(const ModelObject* model, const char* part) {
    return model && model->name && std::strstr(model->name, part);
}

// Compares texture names, so two different materials with the same texture count as equal. A null
// on either side gives false, even when both are null.
bool SameTexture(const Material* a, const Material* b) {
    return a && b && std::strcmp(MaterialTextureName(a), MaterialTextureName(b)) == 0;
}

// State 2 is the valid one; every other state gets the refusal colour.
RGBA ColourFor(const VornGame* game, int32_t state, bool demolishColours) {
    if (demolishColours && game->state == kDemolishState)
        return state == 2 ? kDemolishValid : kDemolishRefused;
    return state == 2 ? kValid : kRefused;
}

// Highlights one block without touching the cursor's rectangle.
void HighlightBlock(MallMap& map, int32_t index) {
    if (index < 0 || !map.viewFloor || !map.viewFloor->blocks.BlockAt(index)) return;
    // HighlightRange runs on a single block here, and these three fields are put back afterwards
    // so that the drag rectangle and the wall line survive it.
    MallBlock* start = map.startBlock;
    MallBlock* end = map.endBlock;
    const int32_t kind = map.wallLineKind;
    map.HighlightRange(index, index);
    map.startBlock = start;
    map.endBlock = end;
    map.wallLineKind = kind;
}

// Extra blocks of -1 are skipped by HighlightBlock. The rectangle comes last and without the save
// and restore, so the map is left with the state of that highlight.
void HighlightTarget(MallMap& map) {
    HighlightBlock(map, map.extraBlockA);
    HighlightBlock(map, map.extraBlockB);
    if (map.startBlock && map.endBlock)
        map.HighlightRange(map.startBlock->cell.index, map.endBlock->cell.index);
}

// startBlock follows the cursor unless a mouse button is held; endBlock always.
void FollowDrag(MallMap& map) {
    MallBlock* cursor = map.CursorGridBlock();
    const VornGame* game = map.game;
    // While a button is held the start stays where it was: pressing on block 10 and moving to
    // block 14 gives the rectangle from 10 to 14. With no button held, both ends are the block
    // under the cursor.
    if (game->leftButton != 1 && game->rightButton != 1) map.startBlock = cursor;
    map.endBlock = cursor;
}

bool OnBorder(const MallFloor* storey, int32_t index) {
    const GridShape grid = storey->Shape();
    const int32_t row = grid.Row(index), column = grid.Column(index);
    return row == 0 || column == 0 || row == grid.rows - 1 || column == grid.columns - 1;
}

// Why a rectangle the range check refused cannot take the piece, in the
// player's words: the lot's edge, something built there, or no floor.
int32_t RangeRefusal(const MallMap& map, int32_t s, int32_t e) {
    const MallFloor* view = map.viewFloor;
    if (!view || !view->blocks.BlockAt(s) || !view->blocks.BlockAt(e))
        return placement_text::kLotEdge;
    const GridRectangle r = GridRectangle::Between(view->BlockPosition(s, map.blockSize),
                                                   view->BlockPosition(e, map.blockSize),
                                                   map.blockSize, s, view->columns);
    // Stays the answer when the walk finds neither an edge block nor an occupied one.
    int32_t why = placement_text::kNoFloor;
    r.ForEach([&](int32_t index, int32_t, int32_t) {
        const MallBlock* b = view->blocks.BlockAt(index);
        if (!b || OnBorder(view, index)) {
            why = placement_text::kLotEdge;
            return false;
        }
        // The walk goes on after an occupied block, because an edge block found later takes
        // precedence as the reason.
        if (b->cell.link || b->cell.cellKind != 0) why = placement_text::kOccupied;
        return true;
    });
    return why;
}

// Whether every block of the rectangle is the mall's own floor.
bool RangeBuilt(const MallMap& map, int32_t s, int32_t e) {
    const MallFloor* view = map.viewFloor;
    if (!view || !view->blocks.BlockAt(s) || !view->blocks.BlockAt(e)) return false;
    const GridRectangle r = GridRectangle::Between(view->BlockPosition(s, map.blockSize),
                                                   view->BlockPosition(e, map.blockSize),
                                                   map.blockSize, s, view->columns);
    return r.ForEach([&](int32_t index, int32_t, int32_t) {
        const MallBlock* b = view->blocks.BlockAt(index);
        return b && b->occupied != 0;
    });
}

void UpdateFloorTool(MallMap& map) {
    VornGame* game = map.game;
    game->selectedStaff = nullptr;
    FollowDrag(map);
    if (!map.startBlock || !map.endBlock) return;
    const int32_t s = map.startBlock->cell.index, e = map.endBlock->cell.index;
    // The first test accepts blocks with the floor flag, even under an object. Walk-through pieces
    // are refused unless the game is demolishing.
    map.cursorState = map.CheckRange(s, e, 1, nullptr, 0, 1, 0, game->state != kDemolishState);
    // The second test accepts blocks marked occupied instead. Each test must hold for the whole
    // rectangle, so one in which some blocks pass only the first and others only the second is
    // refused.
    if (map.cursorState == 1) map.cursorState = map.CheckRange(s, e, 0, nullptr, 1, 1, 0, 0);
    if (game->state == kDemolishState && map.cursorState == 2 &&
        !NameHas(map.pickedObject, "walls.dff")) {
        // Nothing may stand on the floor from above, nor a room below rest under it.
        MallFloor* view = map.viewFloor;
        if (map.StoreyBelow(view)) map.cursorState = map.CheckDemolishRange(s, e, 1, view, 0);
        // Goes upwards from the storey in view and stops at the first refusal. With storeys 0, 1
        // and 2 and the view on 0 it tests 0 and 1; storey 2 has nothing above it.
        for (MallFloor* st = view; map.cursorState == 2 && st && map.StoreyAbove(st);
             st = map.StoreyAbove(st))
            map.cursorState = map.CheckDemolishRange(s, e, 1, st, 1);
    }
    if (map.cursorState == 1) map.refusalText = RangeRefusal(map, s, e);
    map.cursorColour = ColourFor(game, map.cursorState, true);
    if (map.cursorState) map.HighlightRange(s, e);
}

// The wall or railing piece of one side for the storey in view.
MallBlock* SidePiece(MallMap& map, int32_t side, int32_t startIndex) {
    static constexpr const char* kLetters = "NESW";
    // The index follows the letters in kLetters; any side other than north, east and south counts
    // as west.
    const int32_t k = side == block_bits::kNorth   ? 0
                      : side == block_bits::kEast  ? 1
                      : side == block_bits::kSouth ? 2
                                                   : 3;
    const std::string letter(1, kLetters[k]);
    MallFloor* view = map.viewFloor;
    // The ground storey has no railings, so its neighbours need no look.
    if (view->storeyNumber == 0) return map.BlockTypeNamed(("floor" + letter + ".dff").c_str());
    const int32_t n = view->Shape().Neighbour(startIndex, side);
    const MallBlock* neighbour = view->blocks.BlockAt(n);
    MallFloor* ground = map.GroundFloor();
    const MallBlock* below = ground ? ground->blocks.BlockAt(n) : nullptr;
    const Material* hole = FirstMaterial(map.BlockTypeNamed("floor_no.dff"));
    const Material* bare = FirstMaterial(map.BlockTypeNamed("ground.dff"));
    // A railing goes where the block across the side has the opening's texture, unless the ground
    // storey is bare at that index. A north side then gives "level2N.dff", otherwise "floorN.dff".
    const bool railing = neighbour && SameTexture(neighbour->floorMaterial, hole) &&
                         !(below && SameTexture(below->floorMaterial, bare));
    return map.BlockTypeNamed(((railing ? "level2" : "floor") + letter + ".dff").c_str());
}

void UpdateWallTool(MallMap& map) {
    VornGame* game = map.game;
    game->selectedStaff = nullptr;
    FollowDrag(map);
    // With requireBuilt set CheckRange goes by the occupied mark and not by the side mask, and a
    // block linked to an object refuses the range.
    if (map.startBlock && map.endBlock)
        map.cursorState = map.CheckRange(map.startBlock->cell.index, map.endBlock->cell.index, 31,
                                         nullptr, 1, 0, 0, 0);
    // The piece changes only while the left button is up, so a drag keeps the side it began with.
    if (game->leftButton != 1) {
        const auto size = static_cast<int32_t>(map.blockSize);
        // The pointer's place within its block in whole units. With a block size of 4, x = 9.7
        // gives 9 % 4 = 1, and z = -7.2 gives 7 % 4 = 3.
        const int32_t qx = size ? static_cast<int32_t>(map.pickPoint.x) % size : 0;
        const int32_t qz = size ? static_cast<int32_t>(-map.pickPoint.z) % size : 0;
        ModelObject* next = map.piece;
        if (map.cursorState != 2) {
            next = map.BlockTypeNamed("floor.dff");
        } else if (map.startBlock && !OnBorder(map.viewFloor, map.startBlock->cell.index)) {
            int32_t side = 0;
            // Later tests override earlier ones, so in a corner east or west wins over north or
            // south: qz = 3 with qx = 0 gives west. In the middle of the block side stays 0 and
            // the piece in hand is kept.
            if (qz == 0) side = block_bits::kSouth;
            if (qz == 3) side = block_bits::kNorth;
            if (qx == 0) side = block_bits::kWest;
            if (qx == 3) side = block_bits::kEast;
            if (side) next = SidePiece(map, side, map.startBlock->cell.index);
        }
        // The old piece leaves the world before the pointer changes, or it would stay there with
        // nothing left to remove it. When no new piece was found, the old one is put back.
        if (map.piece) map.piece->RemoveFromWorld();
        if (next) map.piece = next;
        if (map.piece) map.piece->AddToWorld();
    }
    if (map.cursorState == 1 && map.startBlock && map.endBlock)
        map.refusalText = RangeRefusal(map, map.startBlock->cell.index, map.endBlock->cell.index);
    map.cursorColour = ColourFor(game, map.cursorState, false);
    if (map.cursorState && map.startBlock && map.endBlock)
        map.HighlightRange(map.startBlock->cell.index, map.endBlock->cell.index);
}

// The side ending of an entrance variant for the block p, "" for none.
const char* EntranceEnding(const MallFloor* view, int32_t p, float pickX) {
    const int32_t D = view->columns;
    // An index without a block counts as outside the mall.
    auto inside = [&](int32_t i) {
        const MallBlock* b = view->blocks.BlockAt(i);
        return b && b->occupied;
    };
    const char* ending = "";
    // An entrance needs two adjoining inside blocks with two outside blocks along one side. With D
    // = 20 and p = 45, the north ending needs 45 and 65 inside and 46 and 66 outside.
    if (inside(p) && inside(p + D) && !inside(p + 1) && !inside(p + D + 1)) ending = "N.dff";
    else if (inside(p) && inside(p + 1) && !inside(p + D) && !inside(p + D + 1)) ending = "E.dff";
    else if (inside(p) && inside(p + 1) && !inside(p - D) && !inside(p - D + 1)) ending = "W.dff";
    const bool south = inside(p) && inside(p + D) && !inside(p - 1) && !inside(p + D - 1);
    // South is tested apart because a strip one block wide can fit another side as well. The
    // pointer then decides: x = 10.5 gives 10 % 4 = 2 and south, x = 9 gives 1 and keeps the other
    // side.
    if (south && (!*ending || static_cast<int32_t>(pickX) % 4 >= 2)) ending = "S.dff";
    return ending;
}

// The entrance model's name without its extension and without the side
// letter the variant carries.
std::string EntranceBase(const char* name) {
    std::string base(name ? name : "");
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    // Removes one capital side letter, so "entranE.dff" becomes "entran" and any other ending can
    // be added to it. A base name that itself ends in one of these capitals would lose it too.
    if (!base.empty() && std::strchr("NESW", base.back())) base.pop_back();
    return base;
}

// Picks the entrance variant for the picked block; false when none fits.
bool ChooseEntrance(MallMap& map, int32_t p) {
    VornGame* game = map.game;
    auto* piece = static_cast<MallObject*>(map.piece);
    piece->RemoveFromWorld();
    // The side an entrance faces comes from the model variant, not from a turn, so any rotation
    // left on the piece is cleared.
    piece->rotation[1] = 0.0f;
    const char* ending = EntranceEnding(map.viewFloor, p, map.pickPoint.x);
    bool found = false;
    auto* category = static_cast<ObjectCategory*>(game->objectCategoryCursor);
    if (*ending && category && category->objects) {
        const std::string wanted = EntranceBase(piece->name) + ending;
        // Searches from the tail, so of several matching records the last in the list is taken.
        for (ListedObject* o = category->objects->tail; o; o = o->prev) {
            auto* record = static_cast<MallObject*>(o);
            if (record->name && std::strstr(record->name, wanted.c_str())) {
                map.piece = record;
                found = true;
                break;
            }
        }
    }
    // The piece goes back into the world whether or not a variant was found; after a match it is
    // the new one.
    map.piece->AddToWorld();
    // Entrances are accepted on the ground storey only, even when a variant matched.
    return found && map.viewFloor->storeyNumber == 0;
}

int32_t EntranceSide(const ModelObject* piece) {
    return EntranceDoorSide(piece ? piece->name : nullptr);
}

bool FootprintFits(const MallObject* piece, const MallFloor* view, int32_t start, int32_t end) {
    // Comes first because a remainder of a negative index would make the comparisons below
    // meaningless.
    const int32_t count = static_cast<int32_t>(view->blocks.count);
    if (start < 0 || end < 0 || start >= count || end >= count) return false;
    const int32_t D = view->columns;
    // Detects a footprint that runs over the end of a line of D blocks. At angle 0 with D = 20,
    // depth 3 and width 1, start 5 ends at 7 and 5 - 7 = -2 passes, but start 19 ends at 21 and 19
    // - 1 = 18 exceeds 3.
    const int32_t startRow = start % D, endRow = end % D;
    switch (piece->Angle()) {
    case 0:
        return startRow - endRow <= piece->depth;
    case 90:
        return startRow - endRow <= piece->width;
    case 180:
        return endRow - startRow <= piece->depth;
    case 270:
        return endRow - startRow <= piece->width;
    default:
        return true;
    }
}

// Validity of the footprint by the piece's kind (the footprint itself passed).
int32_t CheckPieceKind(MallMap& map, MallObject* piece, int32_t origin, int32_t s, int32_t e) {
    MallFloor* view = map.viewFloor;
    MallFloor* above = map.StoreyAbove(view);
    // With built 0 the blocks need the floor flag, with built 1 the occupied mark. In both cases a
    // block linked to an object refuses.
    const auto free = [&](int32_t a, int32_t b, MallFloor* storey, int32_t built) {
        return map.CheckRange(a, b, 1, storey, built, 0, 0, 0) == 2;
    };
    // A refusal with its reason for the player.
    const auto refuse = [&](int32_t why) {
        map.refusalText = why;
        return 1;
    };
    if (NameHas(piece, "entran")) {
        const int32_t D = view->columns;
        const int32_t side = EntranceSide(piece);
        // Steps from the wall to the block in front of the door: with D = 20, +1 for north, +20
        // for east, -1 for south and -20 for west. A name without a side also gets -D, but
        // UpdateObjectTool refuses that entrance afterwards.
        const int32_t step = side == block_bits::kNorth   ? 1
                             : side == block_bits::kEast  ? D
                             : side == block_bits::kSouth ? -1
                                                          : -D;
        map.extraBlockA = s + step;
        map.extraBlockB = e + step;
        // Only the blocks in front of the two ends of the footprint are tested, each by itself.
        return free(map.extraBlockA, map.extraBlockA, nullptr, 0) &&
                       free(map.extraBlockB, map.extraBlockB, nullptr, 0)
                   ? 2
                   : refuse(placement_text::kEntranceWall);
    }
    if (piece->IsShaft()) {
        if (map.storeys.count < 2) return refuse(placement_text::kLiftStoreys);
        const int32_t door = piece->DoorBlockFor(0, nullptr, nullptr, origin);
        map.extraBlockA = door;
        // A shaft passes through the storeys from the list's head downwards, so its footprint and
        // its door block must be free on each of them, and the door and the first block must have
        // a floor and no cell kind.
        for (auto* storey = static_cast<MallFloor*>(map.storeys.head); storey;
             storey = map.StoreyBelow(storey)) {
            if (!free(s, e, storey, 0) || door < 0 || !free(door, door, storey, 0))
                return refuse(placement_text::kLiftFloor);
            const MallBlock* d = storey->blocks.BlockAt(door);
            const MallBlock* first = storey->blocks.BlockAt(s);
            if (!d || !first || d->cell.cellKind != 0 || d->cell.noFloor ||
                first->cell.cellKind != 0 || first->cell.noFloor)
                return refuse(placement_text::kLiftFloor);
        }
        return 2;
    }
    // A piece with upper cells also needs its footprint free one storey up. With no storey above,
    // this test is passed over.
    if (piece->upperCells && above && !free(s, e, above, 0))
        return refuse(placement_text::kStoreyAbove);
    if (piece->FootprintKind() == cover::kAtrium) {
        if (view->storeyNumber != 0) return refuse(placement_text::kAtriumGround);
        // In a mall of one storey the atrium only needs built, free blocks on the ground.
        if (!above) return free(s, e, view, 1) ? 2 : refuse(placement_text::kNoFloor);
        if (!free(s, e, above, 1)) return refuse(placement_text::kStoreyAbove);
        // The storeys above must be empty or already open over the whole footprint, since the
        // atrium reaches up through all of them.
        for (MallFloor* up = above; up; up = map.StoreyAbove(up))
            if (map.CheckRangeClear(s, e, up) != 2) return refuse(placement_text::kStoreyAbove);
        return 2;
    }
    if (piece->IsStairs()) {
        // Block A is the foot of the stairs on the storey in view, block B the exit one storey up.
        // Both are stored before any refusal, so HighlightTarget can show them.
        map.extraBlockA = piece->DoorBlockFor(0, nullptr, nullptr, origin);
        map.extraBlockB = piece->DoorBlockFor(1, nullptr, nullptr, origin);
        if (map.extraBlockA < 0 || map.extraBlockB < 0) return refuse(placement_text::kLotEdge);
        if (!above) return refuse(placement_text::kStairsFromBelow);
        if (!free(map.extraBlockA, map.extraBlockA, nullptr, 1))
            return refuse(placement_text::kDoorBlock);
        const MallBlock* exit = above->blocks.BlockAt(map.extraBlockB);
        // An exit onto an opening is refused, as shoppers would step off the stairs onto no floor.
        const Material* hole = FirstMaterial(map.BlockTypeNamed("floor_no.dff"));
        if (!free(map.extraBlockB, map.extraBlockB, above, 1) || !exit ||
            SameTexture(exit->floorMaterial, hole))
            return refuse(placement_text::kStoreyAbove);
        return 2;
    }
    if (piece->IsSpecialRoom() && !NameHas(piece, "land")) {
        // The door block must lie on the mall's own floor and be free, or nobody could reach the
        // room.
        map.extraBlockA = piece->DoorBlockFor(0, nullptr, nullptr, origin);
        return map.extraBlockA >= 0 && free(map.extraBlockA, map.extraBlockA, nullptr, 1)
                   ? 2
                   : refuse(placement_text::kDoorBlock);
    }
    if (NameHas(piece, "EX_")) {
        // These pieces belong outside the mall, so a first block with the occupied mark refuses
        // them. The other blocks are not examined for it.
        const MallBlock* first = view->blocks.BlockAt(s);
        return first && first->occupied ? refuse(placement_text::kOccupied) : 2;
    }
    return 2;
}

// The unit and object tools. False when the frame's cursor work ends at once.
bool UpdateObjectTool(MallMap& map) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    game->selectedStaff = nullptr;
    map.cursorState = 1;
    bool entranceOk = true;
    int32_t origin = map.cursorBlock ? map.cursorBlock->cell.index : -1;
    // An entrance is placed by the block picked under the pointer instead of the cursor block.
    // Without a picked block there is nothing to fit it to, and the caller handles the refusal.
    if (NameHas(map.piece, "entran")) {
        if (!map.pickedObject || map.pickedObject->kind != ModelObject::kBlock) return false;
        origin = static_cast<MallBlock*>(map.pickedObject)->cell.index;
        // May replace map.piece with another variant, so the piece pointer is fetched only after
        // this.
        entranceOk = ChooseEntrance(map, origin) && EntranceSide(map.piece) != 0;
    }
    map.PositionPiece();
    auto* piece = static_cast<MallObject*>(map.piece);
    const int32_t s = origin + piece->FootprintFirstCorner();
    const int32_t e = s + piece->FootprintSpanOffset();
    // Tested before the blocks are looked up. The state is still 1 from above, so returning true
    // gives a refusal with its reason.
    if (origin < 0 || !FootprintFits(piece, view, s, e)) {
        map.refusalText = placement_text::kLotEdge;
        return true;
    }
    map.startBlock = view->blocks.BlockAt(s);
    map.endBlock = view->blocks.BlockAt(e);
    // Clears the previous frame's extra blocks; otherwise a piece without a door would highlight
    // them again.
    map.extraBlockA = map.extraBlockB = -1;
    int32_t state = map.CheckRange(s, e, 1, nullptr, 0, 0, 0, 0);
    if (state == 2) state = CheckPieceKind(map, piece, origin, s, e);
    else map.refusalText = RangeRefusal(map, s, e);
    // Overrides the result only now, so that the rectangle and the extra blocks are still set and
    // can be shown in the refusal colour.
    if (!entranceOk) {
        state = 1;
        map.refusalText = placement_text::kEntranceWall;
    }
    map.cursorState = state;
    map.cursorColour = ColourFor(game, state, false);
    // Allowed on the lot's bare ground, outside the mall's floor: the
    // preview turns amber and the tip says so.
    if (state == 2 && map.toolMode == 4 && view->storeyNumber == 0 && !RangeBuilt(map, s, e)) {
        map.noticeText = placement_text::kBareGround;
        map.cursorColour = kUnusual;
    }
    if (state) HighlightTarget(map);
    return true;
}

void UpdateShopTool(MallMap& map) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    game->selectedStaff = nullptr;
    map.PositionPiece();
    auto* piece = static_cast<MallObject*>(map.piece);
    const Vector3 at = *piece->GetPosition();
    if (at.y == kParkedHeight) return;
    const int32_t D = view->columns;
    // Turns the position back into a block index; z runs negative. With a block size of 4 and D =
    // 20, x = 8 and z = -12 give 2 * 20 + 3 = 43.
    const auto i =
        static_cast<int32_t>(at.x / map.blockSize * static_cast<float>(D) - at.z / map.blockSize);
    if (i == 0) return;
    int32_t door = piece->DoorBlockFor(0, nullptr, nullptr, i);
    MallUnit* unit = ShopTargetUnit(map);
    if (unit) MallObject::AdjustCursorIndex(door, unit, D);
    const MallBlock* doorBlock = view->blocks.BlockAt(door);
    // The door needs a floored block and a unit behind it. A door block without a link is accepted
    // at once; a linked one only when a shop of this unit already has its door there.
    if (!doorBlock || !(doorBlock->cell.flags & block_bits::kFloor) || !unit) {
        map.cursorState = 1;
    } else if (!doorBlock->cell.link) {
        map.cursorState = 2;
    } else if (!unit->slots) {
        map.cursorState = 1;
    } else {
        // An empty slot sets the state to 1 but the search goes on, so a shop found in a lower
        // slot with the same door still makes the place valid.
        for (int32_t k = unit->slotCount - 1; k >= 0; --k) {
            const Shop* shop = unit->slots[k];
            if (!shop) {
                map.cursorState = 1;
            } else if (shop->doorBlock == door) {
                map.cursorState = 2;
                break;
            }
        }
    }
    if (map.cursorState == 1) map.refusalText = placement_text::kShopUnit;
    map.cursorColour = ColourFor(game, map.cursorState, false);
    map.extraBlockA = door;
    HighlightBlock(map, door);
}

void UpdateStaffTool(MallMap& map) {
    VornGame* game = map.game;
    MallFloor* view = map.viewFloor;
    StaffService* member = game->personBeingPlaced;
    const MallBlock* cursor = map.CursorGridBlock();
    if (!member || !cursor) {
        map.cursorState = 1;
        return;
    }
    member->Storey() = view;
    // The range becomes a square reaching h blocks to each side and cut off at the grid's edge: a
    // range of 5 gives h = 2, and around row 1 the rows 0 to 3.
    const int32_t h = member->Range() / 2;
    if (member->Kind() == 8) member->PickSeasonalCostume();
    const GridShape grid = view->Shape();
    const int32_t index = cursor->cell.index;
    const int32_t cx = grid.Row(index), cz = grid.Column(index);
    const int32_t x0 = std::max(cx - h, 0), x1 = std::min(cx + h, grid.rows - 1);
    const int32_t z0 = std::max(cz - h, 0), z1 = std::min(cz + h, grid.columns - 1);
    map.startBlock = view->blocks.BlockAt(grid.Index(x0, z0));
    map.endBlock = view->blocks.BlockAt(grid.Index(x1, z1));
    const bool personnel = game->placementWord == 3;
    const int32_t kind = cursor->cell.cellKind;
    const bool floored = (cursor->cell.flags & block_bits::kFloor) && !cursor->cell.noFloor;
    int32_t state = 1;
    // Personnel may stand only on blocks marked occupied, whatever else the block offers.
    if (personnel && !cursor->occupied) {
        state = 1;
    } else if (floored &&
               (kind == 0 || (kind == cover::kObject && cursor->cell.link &&
                              static_cast<const MallObject*>(cursor->cell.link)->defaultCells))) {
        state = 2;
    } else if (floored && kind == cover::kShop && cursor->cell.link) {
        // Over a shop the member is accepted for its door instead: the door block must lie within
        // the clipped square, be floored and have no cell kind, and for personnel be marked
        // occupied.
        const int32_t door = static_cast<const MallObject*>(cursor->cell.link)->doorBlock;
        const MallBlock* d = view->blocks.BlockAt(door);
        const bool inSquare = d && grid.Row(door) >= x0 && grid.Row(door) <= x1 &&
                              grid.Column(door) >= z0 && grid.Column(door) <= z1;
        if (inSquare && d->cell.cellKind == 0 && (d->cell.flags & block_bits::kFloor) &&
            (!personnel || d->occupied))
            state = 2;
    }
    map.cursorState = state;
    if (state == 1) map.refusalText = placement_text::kStaffFloor;
    map.cursorColour = ColourFor(game, state, true);
    if (map.startBlock && map.endBlock)
        map.HighlightRange(map.startBlock->cell.index, map.endBlock->cell.index);
    // With the time scale at zero the figure in hand is animated from here by the frame time, so
    // it keeps moving while the game stands still.
    if (game->timeScale == 0.0f) member->AdvanceAnimation(game->frameTime);
}

// The cursor's part of the frame; false when the frame's cursor work ended
// before the cash test.
bool UpdateTarget(MallMap& map) {
    VornGame* game = map.game;
    MainPanelService* panel = game->mainPanel;
    const bool popup = panel && panel->StaffPopupVisible();
    // Both texts are set anew each frame, so a reason from the previous frame cannot outlast its
    // cause.
    map.refusalText = map.noticeText = 0;
    if (!popup) ClearCursorHighlight(map);
    if (map.piece && map.pickedObject && !map.cursorBlock) {
        map.PositionPiece();
        return false;
    }
    if (!map.piece || (!map.cursorBlock && !map.pickedObject) || !map.viewFloor) {
        ClearCursorHighlight(map);
        if (!map.cursorBlock) {
            // Without a cursor block the shop tool keeps a valid state, while the other tools drop
            // their rectangle and are refused, unless the staff popup is showing.
            if (map.toolMode == 8) {
                map.cursorState = 2;
                if (map.piece) map.PositionPiece();
            } else if (!popup) {
                map.startBlock = map.endBlock = nullptr;
                map.cursorState = 1;
            }
        }
        return false;
    }
    switch (map.toolMode) {
    case 1:
        // The tool runs before the piece is positioned, because the wall tool may exchange the
        // piece for another model.
        UpdateFloorTool(map);
        map.PositionPiece();
        break;
    case 2:
        UpdateWallTool(map);
        map.PositionPiece();
        break;
    case 4:
    case 16:
        if (!UpdateObjectTool(map)) {
            map.cursorState = 1;
            if (NameHas(map.piece, "entran")) {
                if (!map.refusalText) map.refusalText = placement_text::kEntranceWall;
                // Not over a block it could stand on: no entrance left
                // standing where the pointer was before.
                if (map.piece->inWorld) map.piece->RemoveFromWorld();
            }
            return false;
        }
        // Brings back an entrance that was taken out of the world, but not just after placing one,
        // when UpdateBuildCursor decides about its return.
        if (NameHas(map.piece, "entran") && !map.piece->inWorld && map.placedAtBlock < 0)
            map.piece->AddToWorld();
        break;
    case 8:
        UpdateShopTool(map);
        break;
    case 32:
        UpdateStaffTool(map);
        map.PositionPiece();
        break;
    default:
        return false;
    }
    return true;
}

// Refuses a valid target that costs more than the cash.
void CashTest(MallMap& map) {
    VornGame* game = map.game;
    if (map.toolMode == 32 || game->state == kDemolishState || map.cursorState != 2 ||
        game->selectedStaff)
        return;
    int32_t cost = 0;
    if (map.toolMode == 1 || map.toolMode == 2) {
        if (!map.startBlock || !map.endBlock || !map.viewFloor) return;
        const GridRectangle r = GridRectangle::Between(
            *map.startBlock->GetPosition(), *map.endBlock->GetPosition(), map.blockSize,
            map.startBlock->cell.index, map.viewFloor->columns);
        // Floor and wall work is charged by area and rises with the storey: 3 by 4 blocks on
        // storey 2 cost 12 * 3 = 36.
        cost = r.Area() * (map.viewFloor->storeyNumber + 1);
    } else if (map.piece && map.piece->kind != ModelObject::kBlock) {
        cost = static_cast<const MallObject*>(map.piece)->price;
    }
    // A cost equal to the cash is still accepted.
    if (cost <= game->blocks.finance.cash) return;
    map.cursorState = 1;
    map.refusalText = placement_text::kNoMoney;
    map.noticeText = 0;
    // The target is already highlighted as valid, so that highlight is removed before the blocks
    // are drawn again in red.
    ClearCursorHighlight(map);
    map.cursorColour = kRefused;
    HighlightTarget(map);
}

} // namespace

// Returns 0 for a null name or one without a side ending, which callers treat as no door side. The
// letter must stand directly before the extension.
int32_t EntranceDoorSide(const char* name) {
    if (!name) return 0;
    if (std::strstr(name, "N.dff")) return block_bits::kNorth;
    if (std::strstr(name, "E.dff")) return block_bits::kEast;
    if (std::strstr(name, "S.dff")) return block_bits::kSouth;
    if (std::strstr(name, "W.dff")) return block_bits::kWest;
    return 0;
}

void MallMap::UpdateBuildCursor() {
    // The cash test runs only when UpdateTarget reports a finished target; an early end leaves the
    // state as that function set it.
    if (game && !game->modalPanel && UpdateTarget(*this)) CashTest(*this);
    // Just placed: the piece in hand comes back once the pointer leaves the block.
    if (placedAtBlock >= 0) {
        if (!piece || (toolMode != 4 && toolMode != 16)) {
            placedAtBlock = -1;
        } else if (cursorBlock && cursorBlock->cell.index == placedAtBlock) {
            // This comes after UpdateTarget, because ChooseEntrance puts its piece back into the
            // world in the same frame.
            if (piece->inWorld) piece->RemoveFromWorld();
        } else {
            if (!piece->inWorld) piece->AddToWorld();
            placedAtBlock = -1;
        }
    }
    // Every placed object and lift car, whatever the cursor did.
    UpdatePlacedObjects();
}

void MallMap::PositionPiece() {
    if (toolMode == 32) {
        StaffService* member = game ? game->personBeingPlaced : nullptr;
        if (member && cursorBlock) member->MoveTo(*cursorBlock->GetPosition());
        return;
    }
    if (!piece) return;
    if (toolMode == 8) {
        MallUnit* unit = ShopTargetUnit(*this);
        Vector3 at = *piece->GetPosition();
        if (!unit) {
            // With no unit to attach to, the piece is sent far below the storeys, out of sight.
            at = {0.0f, kParkedHeight, 0.0f};
        } else if (unit->NextSlotPosition(&at)) {
            // The shop takes the unit's turn together with the slot position. When no slot is
            // given, the piece keeps its transform, or is set again at its present position if the
            // pointer is on that unit.
            piece->rotation[1] = unit->rotation[1];
        } else if (pickedObject != unit) {
            return;
        }
        piece->Rotate(&kUp, piece->rotation[1], 0);
        piece->Translate(&at, 2);
        piece->position = at;
        return;
    }
    // The picked object takes precedence over the cursor block; with neither the piece stays where
    // it was.
    ModelObject* target = pickedObject ? pickedObject : cursorBlock;
    if (!target) return;
    if (NameHas(piece, "entran") && pickedObject && pickedObject->kind != ModelObject::kBlock)
        cursorState = 1;
    Vector3 at = *target->GetPosition();
    if (toolMode == 4 || toolMode == 16) {
        const auto* object = static_cast<const MallObject*>(piece);
        const int32_t angle = object->Angle();
        // An offset that is not a whole number of blocks needs a half-block shift to line up with
        // the grid. With a block size of 4, an offset of 6 leaves 2 and moves the piece by 2.0,
        // while 8 leaves 0 and moves nothing.
        if (std::fmod(object->originOffset[0], blockSize) != 0.0f) {
            // 0: +x, 90: -z, 180: -x, 270: +z
            if (angle == 0) at.x += 2.0f;
            else if (angle == 90) at.z -= 2.0f;
            else if (angle == 180) at.x -= 2.0f;
            else if (angle == 270) at.z += 2.0f;
        }
        if (std::fmod(object->originOffset[2], blockSize) != 0.0f) {
            // 0: -z, 90: -x, 180: +z, 270: +x
            if (angle == 0) at.z -= 2.0f;
            else if (angle == 90) at.x -= 2.0f;
            else if (angle == 180) at.z += 2.0f;
            else if (angle == 270) at.x += 2.0f;
        }
    }
    piece->Rotate(&kUp, piece->rotation[1], 0);
    piece->Translate(&at, 2);
    piece->position = at;
}

// Returns 2 when every block of the rectangle passes and 1 otherwise. A missing storey or corner
// block also gives 1, never an error.
int32_t MallMap::CheckRange(int32_t startIndex, int32_t endIndex, int32_t sideMask,
                            MallFloor* storey, int32_t requireBuilt, int32_t allowOccupied,
                            int32_t allowAccessCells, int32_t rejectEX) {
    MallFloor* view = viewFloor;
    storey = StoreyOrView(storey);
    if (!view || !storey) return 1;
    const MallBlock* first = storey->blocks.BlockAt(startIndex);
    const MallBlock* last = storey->blocks.BlockAt(endIndex);
    if (!first || !last) return 1;
    // The storey below and the empty texture go by the storey in view, even when the caller passes
    // another storey to test.
    MallFloor* below = StoreyBelow(view);
    const Material* empty =
        FirstMaterial(BlockTypeNamed(view->storeyNumber == 0 ? "ground.dff" : "floor_no.dff"));
    const GridShape grid = storey->Shape();
    // Recognises the blocks people use to enter a piece: any stairs block, or the door or exit
    // block of the object linked there.
    const auto accessCell = [&](const MallBlock* b) {
        if (b->cell.cellKind == cover::kStairs) return true;
        const auto* occupant = static_cast<const MallObject*>(b->cell.link);
        return occupant && b->cell.cellKind != 0 &&
               (occupant->doorBlock == b->cell.index || occupant->exitBlock == b->cell.index);
    };
    const GridRectangle r = GridRectangle::Between(storey->BlockPosition(startIndex, blockSize),
                                                   storey->BlockPosition(endIndex, blockSize),
                                                   blockSize, startIndex, storey->columns);
    const bool ok = r.ForEach([&](int32_t index, int32_t, int32_t) {
        const MallBlock* b = storey->blocks.BlockAt(index);
        if (!b) return false;
        const int32_t row = grid.Row(index), column = grid.Column(index);
        if (row == 0 || column == 0 || row == grid.rows - 1 || column == grid.columns - 1)
            return false;
        // A negative flag word would have its high bits set and match nearly any mask, so it
        // counts as no flags.
        const int32_t flags = b->cell.flags < 0 ? 0 : b->cell.flags;
        // requireBuilt decides before the mask is looked at. Mask 1 asks for a floor, mask 0 for a
        // block with no flags, and another mask for at least one of its bits.
        bool own = requireBuilt    ? b->occupied != 0
                   : sideMask == 1 ? (flags & block_bits::kFloor) != 0
                   : sideMask == 0 ? flags == 0
                                   : (flags & sideMask) != 0;
        const bool access = allowAccessCells && accessCell(b);
        if (!own && !access) return false;
        // A link refuses the block unless the caller allows occupied ones or it is an access block
        // let through above.
        if (own && b->cell.link && !allowOccupied && !access) return false;
        // Nothing may rest on an empty block or an atrium one storey down. Stairs are exempt,
        // since their upper end is meant to open onto the storey above.
        if (below) {
            const MallBlock* under = below->blocks.BlockAt(index);
            if (under && under->cell.cellKind != cover::kStairs &&
                (SameTexture(under->floorMaterial, empty) ||
                 under->cell.cellKind == cover::kAtrium))
                return false;
        }
        // On upper storeys only the floor tool may work on an opening; for the others it counts
        // just where stairs lie beneath.
        if (view->storeyNumber > 0 && toolMode != 1 && SameTexture(b->floorMaterial, empty)) {
            const MallBlock* under = below ? below->blocks.BlockAt(index) : nullptr;
            if (!under || under->cell.cellKind != cover::kStairs) return false;
        }
        if (rejectEX && b->cell.cellKind == cover::kWalkThrough) return false;
        return true;
    });
    return ok ? 2 : 1;
}

int32_t MallMap::CheckRangeClear(int32_t startIndex, int32_t endIndex, MallFloor* storey) {
    storey = StoreyOrView(storey);
    if (!storey || !storey->blocks.BlockAt(startIndex) || !storey->blocks.BlockAt(endIndex))
        return 1;
    const Material* hole = FirstMaterial(BlockTypeNamed("floor_no.dff"));
    const GridRectangle r = GridRectangle::Between(storey->BlockPosition(startIndex, blockSize),
                                                   storey->BlockPosition(endIndex, blockSize),
                                                   blockSize, startIndex, storey->columns);
    const bool ok = r.ForEach([&](int32_t index, int32_t, int32_t) {
        const MallBlock* b = storey->blocks.BlockAt(index);
        if (!b || b->cell.link) return false;
        // An opening already made is recognised by three signs together: the opening's texture,
        // the noFloor mark and the occupied mark. It passes even with a cell kind set, but a
        // linked block was refused before.
        const bool opening = SameTexture(b->floorMaterial, hole) && b->cell.noFloor && b->occupied;
        return b->cell.cellKind == 0 || opening;
    });
    return ok ? 2 : 1;
}

// ---- The placed objects' side ----

int32_t MallObject::FootprintFirstCorner() const {
    const MallMap* map = game ? game->map : nullptr;
    if (!map) return 0;
    const int32_t D = map->viewFloor ? map->viewFloor->columns : map->gridDepth;
    // Truncates towards zero, so a half-block remainder is dropped here; PositionPiece makes up
    // for it by its shift.
    const auto ox = static_cast<int32_t>(originOffset[0] / map->blockSize);
    const auto oz = static_cast<int32_t>(originOffset[2] / map->blockSize);
    // Turns the offset along with the piece. With D = 20, ox = 1 and oz = 2 the corner lies at
    // -18, -41, 18 and 41 from the origin for 0, 90, 180 and 270 degrees; any other angle gives 0.
    switch (Angle()) {
    case 0:
        return oz - ox * D;
    case 90:
        return -(oz * D) - ox;
    case 180:
        return ox * D - oz;
    case 270:
        return ox + oz * D;
    default:
        return 0;
    }
}

// The step from the first corner to the opposite one, to be added to FootprintFirstCorner's
// result. With D = 20, width 2 and depth 3 it is 22, -39, -22 and 39 for 0, 90, 180 and 270
// degrees, and a piece of one block gives 0 at each.
int32_t MallObject::FootprintSpanOffset() const {
    const MallMap* map = game ? game->map : nullptr;
    if (!map) return 0;
    const int32_t D = map->viewFloor ? map->viewFloor->columns : map->gridDepth;
    const int32_t w = width, d = depth;
    switch (Angle()) {
    case 0:
        return D * (w - 1) + d - 1;
    case 90:
        return w - D * (d - 1) - 1;
    case 180:
        return 1 - D * (w - 1) - d;
    case 270:
        return D * (d - 1) - w + 1;
    default:
        return 0;
    }
}
