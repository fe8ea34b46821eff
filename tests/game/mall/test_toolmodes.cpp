// The building tools: choosing a tool, placing floors, walls, units, shops,
// objects and staff with their costs, and the build cursor's targets,
// validity and colours.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/world/worldobj.h"
#include "game/mall/buildtools.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/services.h"
#include "game/ui/build_menus.h"
#include "game/ui/main_panel.h"
#include "game/ui/services.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/mall/tools_fixture.h"
#include "tools/mkdata/mallobjects.h"

namespace {

// A staff member being hired, with its values and what was asked of it.
class FakeStaff : public ListedObject, public StaffService {
public:
    // The flag belongs to the caller and is raised in the destructor, so a test can tell deletion
    // by the tool from mere removal from the world. It must outlive the member; with the default
    // null, deletion goes unreported.
    explicit FakeStaff(bool* deleted_ = nullptr) : deleted(deleted_) {}
    ~FakeStaff() override {
        if (deleted) *deleted = true;
    }
    int32_t FindPath(int16_t, int16_t) override { return 0; }
    StateMachineService* States() override { return nullptr; }
    int32_t StateWord() const override { return 0; }
    bool Removed() const override { return false; }
    int32_t BlockIndex() const override { return block; }
    int16_t& DestinationBlock() override { return destination; }
    MallFloor*& Storey() override { return storey; }
    int32_t& Replan() override { return replan; }
    int32_t& Activity() override { return replan; }
    MallObject*& Target() override { return target; }
    uint8_t TypeNumber() const override { return 0; }
    // The position is kept only in this field and written through MoveTo, so tests can compare it
    // with the cursor block's position.
    Vector3 Position() const override { return at; }
    void MoveTo(const Vector3& p) override { at = p; }
    void AddToWorld() override { inWorld = true; }
    void RemoveFromWorld() override { inWorld = false; }
    void WriteRecord(FILE*) override {}
    // Counted rather than flagged, so that a test can require exactly one call per placement.
    void TakePost() override { ++posts; }
    int32_t& Active() override { return active; }
    int16_t& HireMonth() override { return hireMonth; }
    int16_t& HireYear() override { return hireYear; }
    const char* ModelName() const override { return "staff.dff"; }
    int32_t Kind() const override { return kind; }
    uint16_t Strength() const override { return strength; }
    uint16_t Appeal() const override { return appeal; }
    uint16_t Range() const override { return range; }
    void PickSeasonalCostume() override { ++costumes; }
    // Sums the seconds passed in instead of counting calls, which lets a test check that one
    // paused frame of 0.25 adds exactly 0.25.
    void AdvanceAnimation(float seconds) override { animated += seconds; }

    bool* deleted = nullptr;
    int32_t block = -1, replan = 0, active = 0, kind = 0, posts = 0, costumes = 0;
    int16_t destination = 0, hireMonth = 0, hireYear = 0;
    uint16_t strength = 0, appeal = 0, range = 0;
    MallFloor* storey = nullptr;
    MallObject* target = nullptr;
    Vector3 at{};
    bool inWorld = false;
    float animated = 0.0f;
};

} // namespace

// Each case first brings the map into a starting mode, then makes one further SetToolMode call and
// checks the mode, the piece and the drag state. The rejected choices matter most: an object
// without a prototype, or one waiting for research, leaves the previous mode number in place but
// takes the piece away.
TEST_F(Tools, SetToolModeTable) {
    Storey(0);
    // The floor tool is expected to take the tail of the block type list and the wall tool its
    // head, so the order of that list decides which piece appears.
    auto* first = static_cast<ModelObject*>(game->blockTypes->tail);
    auto* last = static_cast<ModelObject*>(game->blockTypes->head);
    MallObject* plant = Object("./data/models/objects/decor/plant.dff,4500,1,1,,300,3,2,Plant");
    MallObject* locked = Object("./data/models/objects/decor/bench.dff,4510,1,1,,400,2,1,Bench");
    // A list holding one entry is what marks this bench as still locked. The plant has no such
    // setup and is accepted by the same tool.
    locked->outstandingResearch = new ObjectList;
    locked->outstandingResearch->Insert(new ListedObject);
    struct Case {
        const char* name;
        int32_t before;
        MallObject* prototype;
        int32_t mode;
        int32_t toolMode;
        ModelObject* piece;
    };
    const Case cases[] = {
        {"floor", 0, nullptr, 1, 1, first},
        {"floor twice switches off", 1, nullptr, 1, 0, nullptr},
        {"wall after floor", 1, nullptr, 2, 2, last},
        {"object", 0, plant, 16, 16, plant},
        {"object without a choice", 1, nullptr, 16, 1, nullptr},
        {"object waiting for research", 2, locked, 16, 2, nullptr},
        {"unknown value", 1, nullptr, 3, 0, nullptr},
        {"none", 2, nullptr, 0, 0, nullptr},
    };
    // The cases share one map, so each starts by switching the tool off. The prototype is cleared
    // before the starting mode is set and assigned only afterwards, so that it can affect only the
    // call under test.
    for (const Case& c : cases) {
        map->SetToolMode(0);
        game->placementPrototype = nullptr;
        if (c.before) map->SetToolMode(c.before);
        game->placementPrototype = c.prototype;
        // Put into the refused state on purpose: the expected 2 below then proves that SetToolMode
        // resets the state, even when it rejects the choice.
        map->cursorState = 1;
        map->SetToolMode(c.mode);
        EXPECT_EQ(map->toolMode, c.toolMode) << c.name;
        EXPECT_EQ(map->piece, c.piece) << c.name;
        EXPECT_EQ(map->cursorState, 2) << c.name;
        EXPECT_EQ(map->startBlock, nullptr) << c.name;
        EXPECT_EQ(map->extraBlockA, -1) << c.name;
    }
    // The list was hung on the object by hand, so it is freed here and the pointer cleared,
    // leaving nothing behind that points to freed memory.
    DeleteObjectList(locked->outstandingResearch);
    locked->outstandingResearch = nullptr;

    // A member being hired stays only for the staff tool.
    bool deleted = false;
    // There is no delete for this member in the test: leaving the staff tool destroys it, and the
    // flag records that. It must therefore not be touched after the switch to mode 1.
    auto* member = new FakeStaff(&deleted);
    game->personBeingPlaced = member;
    map->SetToolMode(32);
    EXPECT_EQ(map->toolMode, 32);
    EXPECT_TRUE(member->inWorld);
    EXPECT_FALSE(deleted);
    map->SetToolMode(1);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(game->personBeingPlaced, nullptr);
}

// The price grows by one share per storey. A floor counts its area: rows 2 to 4 by columns 2 to 5
// make 12 blocks, times 3 on storey 2 gives 36. A wall counts an L-shaped path with the corner
// once: 3 + 5 - 1 = 7 blocks, 7 on storey 0 and 21 on storey 2. The direction of the drag makes no
// difference.
TEST_F(Tools, FloorAndWallCostsCountTheWholeRectangleOrPath) {
    Storey(0);
    Storey(1);
    MallFloor* top = Storey(2);
    struct Case {
        const char* name;
        MallFloor* storey;
        int32_t tool;
        int32_t fromRow, fromColumn, toRow, toColumn;
        int32_t cost;
    };
    MallFloor* base = game->map->GroundFloor();
    const Case cases[] = {
        {"one block, floor, storey 0", base, 1, 4, 4, 4, 4, 1},
        {"one block, wall, storey 0", base, 2, 4, 4, 4, 4, 1},
        {"one block, floor, storey 2", top, 1, 4, 4, 4, 4, 3},
        {"one block, wall, storey 2", top, 2, 4, 4, 4, 4, 3},
        {"3 x 4 floor on storey 2", top, 1, 2, 2, 4, 5, 36},
        {"3 x 4 floor backwards", top, 1, 4, 5, 2, 2, 36},
        {"wall 3 by 5 on storey 2", top, 2, 2, 1, 4, 5, 21},
        {"wall 3 by 5 on storey 0", base, 2, 4, 5, 2, 1, 7},
    };
    for (const Case& c : cases) {
        map->viewFloor = c.storey;
        // Switching off first is needed because choosing the active tool again turns it off, and
        // neighbouring cases use the same tool.
        map->SetToolMode(0);
        map->SetToolMode(c.tool);
        // Spending adds up over the cases, so each one is measured as a difference from the sum
        // before it.
        const int32_t before = Built();
        Drag(At(c.storey, c.fromRow, c.fromColumn), At(c.storey, c.toRow, c.toColumn));
        map->PlacePiece(1, 0, 0);
        EXPECT_EQ(Built() - before, c.cost) << c.name;
        // A finished placement must forget the drag's start and its wall direction, or the next
        // drag would begin from stale corners.
        EXPECT_EQ(map->startBlock, nullptr) << c.name;
        EXPECT_EQ(map->wallLineKind, 0) << c.name;
    }
    map->viewFloor = base;
    // The eight cases add up to 108. The all-time and the yearly totals have to carry the same sum
    // as Built().
    EXPECT_EQ(game->blocks.finance.allTime.construction, Built());
    EXPECT_EQ(game->blocks.finance.thisYear.construction, Built());
    // Refused targets and a blocked panel place nothing.
    const int32_t before = Built();
    Drag(At(base, 3, 3), At(base, 3, 3));
    // Set after the drag, because state 1 means refused and PlacePiece must then spend nothing
    // even with both corners known.
    map->cursorState = 1;
    map->PlacePiece(1, 0, 0);
    Drag(At(base, 3, 3), At(base, 3, 3));
    // The target is dragged again so that the blocked panel is the only thing that can stop this
    // placement. It is unblocked before the check so that nothing later is held up.
    panel.blocked = 1;
    map->PlacePiece(1, 0, 0);
    panel.blocked = 0;
    EXPECT_EQ(Built(), before);
}

// Laying a floor works on the highlighted blocks and also prepares the storey above them. The
// second half checks the reverse: which blocks of an upper storey may be laid at all, judged by
// what lies under them.
TEST_F(Tools, FloorToolOnBareFlooredUpperAndOpeningBlocks) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    map->viewFloor = s0;
    // A bare block, a floored one; above them an empty floor and a kept opening.
    At(s0, 3, 3)->cell.flags = 0;
    // The noFloor mark makes this a deliberate opening. Laying the ground below must leave it a
    // hole, whereas the unmarked neighbour at column 3 gets the unit floor.
    MallBlock* opening = At(s1, 3, 4);
    opening->cell.noFloor = 1;
    opening->occupied = 1;
    map->SetToolMode(1);
    // The highlight ends at column 4 but the drag goes on to column 5. The difference shows that
    // the highlight, not the drag's corners, selects the blocks that are worked on.
    map->HighlightRange(At(s0, 3, 3)->cell.index, At(s0, 3, 4)->cell.index);
    Drag(At(s0, 3, 3), At(s0, 3, 5));
    map->PlacePiece(1, 0, 0);
    for (int32_t c : {3, 4}) {
        EXPECT_EQ(At(s0, 3, c)->floorMaterial, current) << c;
        EXPECT_EQ(At(s0, 3, c)->occupied, 1) << c;
        EXPECT_EQ(At(s0, 3, c)->cell.flags & 1, 1) << c;
        EXPECT_EQ(At(s1, 3, c)->occupied, 1) << c;
    }
    EXPECT_EQ(At(s1, 3, 3)->floorMaterial, unitFloor);
    EXPECT_EQ(At(s1, 3, 4)->floorMaterial, hole);
    // Blocks that were not highlighted are not worked but still charged.
    EXPECT_EQ(At(s0, 3, 5)->occupied, 0);

    // Storey 1: the unit floor block is re-laid; a block over nothing is not.
    map->viewFloor = s1;
    // The floor bit is set by hand, so that this block counts as floored when the tool passes over
    // it again and replaces the unit floor with the current material.
    At(s1, 3, 3)->cell.flags = 1;
    // Column 5 is included because its ground block was left out above and is still unoccupied, so
    // this storey has nothing to rest on there.
    map->HighlightRange(At(s1, 3, 3)->cell.index, At(s1, 3, 5)->cell.index);
    Drag(At(s1, 3, 3), At(s1, 3, 5));
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(At(s1, 3, 3)->floorMaterial, current);
    EXPECT_EQ(At(s1, 3, 5)->floorMaterial, hole) << "the ground below lies outside the mall";
    EXPECT_EQ(At(s1, 3, 5)->occupied, 0);

    // Support from below: atriums never, stairs only where they show no floor.
    At(s0, 5, 5)->cell.cellKind = cover::kAtrium;
    At(s0, 5, 6)->cell.cellKind = cover::kStairs;
    // This hole is the only difference from the stairs at column 7, which keep their floor
    // material. The first supports the storey above and the second does not.
    At(s0, 5, 6)->floorMaterial = hole;
    At(s0, 5, 7)->cell.cellKind = cover::kStairs;
    // Inside the mall and without any cover, this is the plain supporting case. Column 9 is left
    // untouched as its counterpart outside the mall.
    At(s0, 5, 8)->occupied = 1;
    EXPECT_EQ(map->IsSupportedBelow(At(s1, 5, 5)->cell.index), 0);
    EXPECT_EQ(map->IsSupportedBelow(At(s1, 5, 6)->cell.index), 1);
    EXPECT_EQ(map->IsSupportedBelow(At(s1, 5, 7)->cell.index), 0);
    EXPECT_EQ(map->IsSupportedBelow(At(s1, 5, 8)->cell.index), 1);
    EXPECT_EQ(map->IsSupportedBelow(At(s1, 5, 9)->cell.index), 0);
    // IsSupportedBelow gets only an index and takes the storey from viewFloor. Index 59 was
    // refused a moment ago on storey 1 and is accepted here, because the ground storey needs no
    // support.
    map->viewFloor = s0;
    EXPECT_EQ(map->IsSupportedBelow(At(s0, 5, 9)->cell.index), 1);
}

// Runs the side choice for a dragged wall line without any drag: the kind, the piece's walls and
// the distances are fed in directly. Kind 1 is tested with east and west walls and kind 2 with
// north and south ones; a kind of 0 or a wall of the other direction gives side 0.
TEST_F(Tools, WallLineSideTable) {
    Storey(0);
    struct Case {
        int32_t kind, walls, inner, outer, innerStart, outerStart, side;
    };
    // Wall bits of cell.flags; bit 1 is the floor, so the walls start at 2. The values can be
    // combined, as in the mask 30, which holds all four.
    const int32_t N = 2, E = 4, S = 8, W = 16;
    // Compare the rows for kind 1 with an east wall. With inner 3 still equal to its start 3 the
    // block keeps E. Once both distances have left their starts, as with inner 1 of 3 and outer 1
    // of 2, the sign of inner decides: 1 gives S, and -1 of -3 gives N. A result of 0 marks the
    // corner, which gets no single side.
    const Case cases[] = {
        // Kind 1, east wall: the column part, the corner, the row part.
        {1, E, 3, 2, 3, 2, E},
        {1, E, 1, 1, 1, 1, E},
        {1, E, 1, 2, 3, 2, 0},
        {1, E, 1, -2, 3, -2, S},
        {1, E, -1, -1, -3, -1, N},
        {1, E, 1, 1, 3, 2, S},
        {1, E, -1, 1, -3, 2, N},
        // Kind 1, west wall.
        {1, W, -2, -1, -2, -1, W},
        {1, W, 1, -1, 2, -1, 0},
        {1, W, 1, 1, 2, 1, W},
        {1, W, 1, 2, 2, 2, S},
        {1, W, -1, 2, -2, 2, N},
        // Kind 2, north wall: the row part, the corner, the column part.
        {2, N, 2, 3, 2, 3, N},
        {2, N, 1, 1, 1, 3, N},
        {2, N, 2, 1, 2, 3, 0},
        {2, N, -2, 1, -2, 3, W},
        {2, N, -2, -1, -2, -3, E},
        {2, N, 1, 1, 2, 3, W},
        {2, N, 1, -1, 2, -3, E},
        // Kind 2, south wall.
        {2, S, -1, 2, -1, 2, S},
        {2, S, -1, 1, -1, 2, 0},
        {2, S, 1, 1, 1, 2, S},
        {2, S, 2, 1, 2, 2, W},
        {2, S, 2, -1, 2, -2, E},
        // A single block and a piece without a matching wall.
        {0, E, 1, 1, 1, 1, 0},
        {1, N, 3, 2, 3, 2, 0},
    };
    // A local block stands in as the piece, since only its wall flags vary from case to case.
    MallBlock piece(game, nullptr);
    map->piece = &piece;
    for (const Case& c : cases) {
        piece.cell.flags = c.walls;
        map->wallLineKind = c.kind;
        // Starts at a value that no case expects, so a call that writes nothing fails even where
        // the expected side is 0.
        int32_t side = -1;
        map->WallLineSide(&side, c.inner, c.outer, c.innerStart, c.outerStart);
        EXPECT_EQ(side, c.side) << "kind " << c.kind << " walls " << c.walls << " inner " << c.inner
                                << " outer " << c.outer << " starts " << c.innerStart << ","
                                << c.outerStart;
    }
    // The piece lives on this function's stack, so the map must let go of it before the test
    // returns.
    map->piece = nullptr;
}

// Units are priced as a whole from their type record, and the area they cover feeds the credit
// limit. The shop part checks what happens to a pending shop when there is no unit to receive it.
TEST_F(Tools, UnitsShopsAndCreditLimit) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    map->viewFloor = s0;
    // The first line is a header. The record gives a 3 by 3 unit costing 2000, which are the
    // numbers the checks below rely on.
    Write("data/units.csv", "h\n./data/u0.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small\n");
    game->unitTypes = new ObjectList;
    game->LoadUnitTypes("./data/units.csv");
    map->SetToolMode(4);
    auto* type = static_cast<MallUnit*>(map->piece);
    ASSERT_NE(type, nullptr);
    Cursor(4, 4);
    // Equal corners: nothing placed, nothing charged.
    Drag(At(s0, 4, 4), At(s0, 4, 4));
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(s0->units.count, 0u);
    EXPECT_EQ(Built(), 0);

    Drag(At(s0, 4, 4), At(s0, 6, 6));
    map->PlacePiece(1, 0, 0);
    ASSERT_EQ(s0->units.count, 1u);
    // Rows 4 to 6 by columns 4 to 6 cover 9 cells. The price stays 2000 however many cells there
    // are.
    EXPECT_EQ(game->blocks.finance.builtCells, 9);
    EXPECT_EQ(game->creditLimit, 15000);
    EXPECT_EQ(Built(), 2000);
    // The storey above is roofed over the footprint.
    EXPECT_EQ(At(s1, 5, 5)->floorMaterial, unitFloor);
    EXPECT_EQ(At(s1, 5, 5)->occupied, 1);
    // One block diagonally past the footprint, which ends at row 6 and column 6, so the roof must
    // not reach it.
    EXPECT_EQ(At(s1, 7, 7)->floorMaterial, hole);

    // Raised by hand to reach a higher credit limit without building many units: 153 plus the 9
    // cells of the next unit make 162.
    game->blocks.finance.builtCells = 153;
    Cursor(1, 1);
    Drag(At(s0, 1, 1), At(s0, 3, 3));
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(game->blocks.finance.builtCells, 162);
    EXPECT_EQ(game->creditLimit, 100000);

    // A shop with no unit under the cursor is parked out of view.
    Tokenizer line(
        "./data/models/shops/food/burger1.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger");
    auto* shop = new Shop(game, &line, 0, 1);
    owned.push_back(shop);
    game->pendingShop = shop;
    map->SetToolMode(8);
    Cursor(8, 8);
    map->cursorState = 2;
    map->PlacePiece(1, 0, 0);
    // Copied by value, so the checks do not depend on the shop staying where it is. The depth of
    // -100 is what takes it out of sight.
    const Vector3 parked = *shop->GetPosition();
    EXPECT_EQ(parked.x, 0.0f);
    EXPECT_EQ(parked.y, -100.0f);
    EXPECT_EQ(parked.z, 0.0f);
    // The tool is ended first, so that the map drops the shop as its piece before the pending
    // pointer is cleared.
    map->SetToolMode(0);
    game->pendingShop = nullptr;
    // The head is read afresh in each round. The unit is unlinked before it is deleted, because
    // the list runs through the objects themselves.
    while (ListedObject* o = s0->units.head) {
        s0->units.Remove(o);
        delete o;
    }
}

// The rating values are not reset between cases, so the expected numbers are running totals. The
// first guard lowers crime from 20 to 18, and the guard of kind 5 leaves it at 18. Appeal 39 adds
// 1 to the contribution and appeal 19 adds nothing.
TEST_F(Tools, StaffPlacementByCategory) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    game->blocks.level.crimePercent = 20;
    game->month = 4;
    game->year = 2;
    struct Case {
        const char* name;
        int32_t category, kind;
        uint16_t strength, appeal;
        int16_t crime;
        int32_t contribution;
        int32_t costumes;
    };
    const Case cases[] = {
        {"guard", 2, 0, 250, 0, 18, 0, 0},
        {"guard of kind 5", 2, 5, 250, 0, 18, 0, 0},
        {"costumed member", 3, 0, 0, 39, 18, 1, 0},
        {"seasonal member", 3, 8, 0, 19, 18, 1, 1},
    };
    for (const Case& c : cases) {
        auto* member = new FakeStaff;
        member->kind = c.kind;
        member->strength = c.strength;
        member->appeal = c.appeal;
        // The member and its category must be in place before the staff tool is chosen, because
        // the tool takes the person from the game.
        game->personBeingPlaced = member;
        game->placementWord = c.category;
        map->SetToolMode(32);
        map->cursorState = 2;
        map->PlacePiece(1, 0, 0);
        EXPECT_EQ(game->blocks.level.crimePercent, c.crime) << c.name;
        EXPECT_EQ(game->blocks.rating.staffContribution, c.contribution) << c.name;
        // Only the member of kind 8 has its seasonal costume picked; the other costumed member
        // must show 0.
        EXPECT_EQ(member->costumes, c.costumes) << c.name;
        EXPECT_EQ(member->posts, 1) << c.name;
        EXPECT_EQ(member->active, 1) << c.name;
        EXPECT_EQ(member->hireMonth, 4) << c.name;
        EXPECT_EQ(member->hireYear, 2) << c.name;
        // Staff placing ends after a single placement, unlike the object tool, which stays active
        // for the next copy.
        EXPECT_EQ(map->toolMode, 0) << c.name;
        EXPECT_EQ(game->personBeingPlaced, nullptr) << c.name;
        ObjectList& list = scene.lists[c.category == 2 ? WorldSceneService::kSecurity
                                                       : WorldSceneService::kPersonnel];
        // The member has two base classes, so it is cast to the one the list stores before the
        // pointers are compared. It is at the head because every case empties the list again.
        EXPECT_EQ(list.head, static_cast<ListedObject*>(member)) << c.name;
        // Placement handed the member over to the scene list and cleared the game's pointer
        // without deleting it. The test therefore unlinks it first and then frees it.
        list.Remove(member);
        delete member;
    }
    // Category 0 only ends the tool.
    bool deleted = false;
    game->personBeingPlaced = new FakeStaff(&deleted);
    game->placementWord = 0;
    map->SetToolMode(32);
    map->cursorState = 2;
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(map->toolMode, 0);
    EXPECT_EQ(game->personBeingPlaced, nullptr);
    // Here, in contrast to the cases above, no list takes the member over, so the tool itself has
    // to delete it.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(game->blocks.level.crimePercent, 18);
}

// Repeats the placement with real staff made from type records, to check that each hire is counted
// on the right type. Crime, rating and hire counts all run on from case to case: deleting a member
// at the end of its case does not lower its type's count.
TEST_F(Tools, HiredStaffTakePostAndCountOnTheirOwnType) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    // Both lists are created and freed by the test itself, and the pointers are cleared again at
    // the end.
    game->securityTypes = new ObjectList;
    game->personnelTypes = new ObjectList;
    // Two types of each kind on one model file: only the member's own type
    // counts it.
    int32_t securityType = 0;
    for (const char* line :
         {"none.dff,0,0,5,9,0,0,0,0,0,0,250,Guard", "none.dff,0,0,5,9,0,0,0,0,0,0,250,Catcher"}) {
        Tokenizer fields(line);
        game->securityTypes->Insert(SecurityStaff::CreateFromCsv(securityType, game, &fields, 0,
                                                                 nullptr, nullptr, nullptr));
        // The second security type gets number 5, not 1, so a lookup by list position would find
        // the wrong record. The personnel types below are numbered by the list's count before each
        // insertion, giving 0 and 1.
        securityType = 5;
    }
    for (const char* line :
         {"none.dff,0,0,5,0,0,0,0,0,0,59,Clown", "none.dff,0,0,5,0,0,0,0,0,0,19,Mime"}) {
        Tokenizer fields(line);
        game->personnelTypes->Insert(PersonnelStaff::CreateFromCsv(
            game->personnelTypes->count, game, &fields, 0, nullptr, nullptr, nullptr));
    }
    // Looks a type up by its number. The cast yields null when the record is no StaffMember, and
    // the callers use the result unchecked, so every number passed in must exist in its list.
    auto type = [](ObjectList* list, int n) {
        return dynamic_cast<StaffMember*>(FindStaffType(list, static_cast<uint8_t>(n)));
    };
    struct Case {
        const char* name;
        int32_t category;
        StaffMember* prototype;
        int16_t crime;
        int32_t rating;
        // Counts expected for the first and second type of the case's own category, after the case
        // has run.
        uint8_t hired[2];
    };
    game->blocks.level.crimePercent = 20;
    game->blocks.rating.staffContribution = 0;
    // The four prototypes point into the type lists, so the table must not be used once the lists
    // are deleted. A wage of 250 takes 2 off the crime figure for the guard only; a wage of 59
    // adds 2 to the rating, and 19 adds nothing.
    const Case cases[] = {
        {"guard wage 250", 2, type(game->securityTypes, 0), 18, 0, {1, 0}},
        {"pest controller wage 250", 2, type(game->securityTypes, 5), 18, 0, {1, 1}},
        {"entertainer wage 59", 3, type(game->personnelTypes, 0), 18, 2, {1, 0}},
        {"entertainer wage 19", 3, type(game->personnelTypes, 1), 18, 2, {1, 1}},
    };
    for (const Case& c : cases) {
        StaffMember* member = c.prototype->Hire();
        member->storey = s0;
        // Row 4, column 6, written as an index: with ten columns this is block 46. After placement
        // the member's currentBlock has to match the same expression.
        member->MoveTo(s0->BlockPosition(s0->columns * 4 + 6, map->blockSize));
        game->personBeingPlaced = member;
        game->placementWord = c.category;
        map->SetToolMode(32);
        map->cursorState = 2;
        map->PlacePiece(1, 0, 0);
        EXPECT_EQ(game->blocks.level.crimePercent, c.crime) << c.name;
        EXPECT_EQ(game->blocks.rating.staffContribution, c.rating) << c.name;
        ObjectList* types = c.category == 2 ? game->securityTypes : game->personnelTypes;
        EXPECT_EQ(type(types, 0)->hiredCount, c.hired[0]) << c.name;
        EXPECT_EQ(type(types, c.category == 2 ? 5 : 1)->hiredCount, c.hired[1]) << c.name;
        EXPECT_EQ(member->active, 1) << c.name;
        EXPECT_EQ(member->currentBlock, s0->columns * 4 + 6) << c.name;
        ObjectList& list = scene.lists[c.category == 2 ? WorldSceneService::kSecurity
                                                       : WorldSceneService::kPersonnel];
        EXPECT_EQ(list.head, static_cast<ListedObject*>(member)) << c.name;
        list.Remove(member);
        delete member;
    }
    DeleteObjectList(game->securityTypes);
    DeleteObjectList(game->personnelTypes);
    game->securityTypes = game->personnelTypes = nullptr;
}

// Builds one special situation per block and then queries them all. A result of 2 means the range
// is accepted and 1 that it is refused.
TEST_F(Tools, CheckRangeTable) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    auto* stairs = new MallObject(game, nullptr, nullptr, nullptr, nullptr, 0);
    owned.push_back(stairs);
    // The object is linked from two cells, but only this one is its door. That is why row 6,
    // column 2 passes as access although it has no floor bit.
    stairs->doorBlock = At(s0, 6, 2)->cell.index;
    At(s0, 6, 2)->cell.flags = 0;
    At(s0, 6, 2)->cell.link = stairs;
    At(s0, 6, 2)->cell.cellKind = cover::kObject;
    At(s0, 6, 3)->cell.flags = 0;
    At(s0, 6, 3)->cell.cellKind = cover::kStairs;
    At(s0, 6, 4)->cell.link = stairs;
    At(s0, 6, 4)->cell.cellKind = cover::kObject;
    At(s0, 6, 5)->cell.cellKind = cover::kWalkThrough;
    // Marks columns 1 to 8 of row 2 as inside the mall. A range that stays in this row passes
    // requireBuilt, while one that reaches into row 3 fails it.
    for (int32_t c = 1; c < 9; ++c) At(s0, 2, c)->occupied = 1;
    // Columns 4 and 5 both have a floor on storey 1 over a hole on storey 0. Only column 5 has
    // stairs below, and only there is the range accepted.
    At(s1, 4, 4)->floorMaterial = current;
    At(s1, 4, 4)->cell.flags = 1;
    At(s0, 4, 4)->floorMaterial = hole;
    At(s1, 4, 5)->floorMaterial = current;
    At(s1, 4, 5)->cell.flags = 1;
    At(s0, 4, 5)->floorMaterial = hole;
    At(s0, 4, 5)->cell.cellKind = cover::kStairs;
    // Columns 6 and 7 carry the floor bit but get no floor material. Again the stairs below column
    // 6 make the difference.
    At(s1, 4, 6)->cell.flags = 1;
    At(s0, 4, 6)->cell.cellKind = cover::kStairs;
    At(s1, 4, 7)->cell.flags = 1;
    struct Case {
        const char* name;
        MallFloor* view;
        int32_t a, b, sideMask, requireBuilt, allowOccupied, access, rejectEX;
        int32_t result;
    };
    // Turns row and column into a block index on the ten-column storeys used here, so I(6, 2) is
    // 62.
    const auto I = [&](int32_t r, int32_t c) { return r * 10 + c; };
    // The side mask selects the bits a block must carry: 1 asks for the floor, 30 for walls, and 0
    // asks for a bare block, so a floored one is refused. Rows and columns 0 and 9 form the outer
    // ring, and a range that merely touches it is refused.
    const Case cases[] = {
        {"inner floor", s0, I(3, 3), I(5, 5), 1, 0, 0, 0, 0, 2},
        {"outer ring row", s0, I(0, 3), I(1, 4), 1, 0, 0, 0, 0, 1},
        {"outer ring column", s0, I(3, 8), I(4, 9), 1, 0, 0, 0, 0, 1},
        {"inside the mall", s0, I(2, 1), I(2, 8), 1, 1, 0, 0, 0, 2},
        {"partly outside", s0, I(2, 1), I(3, 8), 1, 1, 0, 0, 0, 1},
        {"no floor bit", s0, I(6, 2), I(6, 2), 1, 0, 1, 0, 0, 1},
        {"door cell as access", s0, I(6, 2), I(6, 2), 1, 0, 0, 1, 0, 2},
        {"stairs cell as access", s0, I(6, 3), I(6, 3), 1, 0, 0, 1, 0, 2},
        {"occupied", s0, I(6, 4), I(6, 4), 1, 0, 0, 0, 0, 1},
        {"occupied allowed", s0, I(6, 4), I(6, 4), 1, 0, 1, 0, 0, 2},
        {"walk-through kept", s0, I(6, 5), I(6, 5), 1, 0, 1, 0, 0, 2},
        {"walk-through rejected", s0, I(6, 5), I(6, 5), 1, 0, 1, 0, 1, 1},
        {"bare block, mask 0", s0, I(6, 3), I(6, 3), 0, 0, 0, 0, 0, 2},
        {"floored block, mask 0", s0, I(5, 3), I(5, 3), 0, 0, 0, 0, 0, 1},
        {"wall mask without walls", s0, I(5, 3), I(5, 3), 30, 0, 0, 0, 0, 1},
        {"empty floor below", s1, I(4, 4), I(4, 4), 1, 0, 0, 0, 0, 1},
        {"stairs below", s1, I(4, 5), I(4, 5), 1, 0, 0, 0, 0, 2},
        {"no floor over non-stairs", s1, I(4, 7), I(4, 7), 1, 0, 0, 0, 0, 1},
        {"no floor over stairs", s1, I(4, 6), I(4, 6), 1, 0, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        map->viewFloor = c.view;
        // Assigned directly instead of through SetToolMode, which would reject the object tool
        // because no prototype has been chosen.
        map->toolMode = 16;
        EXPECT_EQ(map->CheckRange(c.a, c.b, c.sideMask, nullptr, c.requireBuilt, c.allowOccupied,
                                  c.access, c.rejectEX),
                  c.result)
            << c.name;
    }
    // The cells are unlinked from the stairs object before the test ends, so that no block keeps a
    // pointer to it.
    At(s0, 6, 2)->cell.link = nullptr;
    At(s0, 6, 4)->cell.link = nullptr;
    map->toolMode = 0;
}

// Checks the floor tool's validity rule for whole rectangles: the blocks must all be floored or
// all lie inside the mall, clear of the outer ring, and the total must be covered by the cash.
TEST_F(Tools, CursorFloorRectangles) {
    Storey(0);
    MallFloor* s1 = Storey(1);
    MallFloor* s0 = map->GroundFloor();
    // The whole ground storey is put inside the mall so that missing support cannot be the reason
    // for a refusal on storey 1.
    for (uint32_t i = 0; i < s0->blocks.count; ++i) s0->blocks.blocks[i]->occupied = 1;
    // Storey 1: a floored strip in row 3, the rest outside the mall.
    for (int32_t c = 2; c < 6; ++c) {
        At(s1, 3, c)->cell.flags = 1;
        At(s1, 3, c)->occupied = 1;
        At(s1, 3, c)->floorMaterial = current;
    }
    map->viewFloor = s1;
    map->SetToolMode(1);
    // Plays a drag in two frames. With the button up the first update fixes the starting block;
    // with it down the second stretches the rectangle to the new cursor block. Setting both
    // positions before a single update would lose the start.
    const auto drag = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        game->leftButton = 0;
        Cursor(r0, c0);
        map->UpdateBuildCursor();
        game->leftButton = 1;
        Cursor(r1, c1);
        map->UpdateBuildCursor();
        return map->cursorState;
    };
    EXPECT_EQ(drag(3, 2, 3, 5), 2) << "every block floored";
    EXPECT_EQ(map->cursorColour.red, 0);
    EXPECT_EQ(At(s1, 3, 4)->cell.highlighted, 1);
    EXPECT_EQ(drag(3, 2, 4, 5), 1) << "floored and outside blocks mixed";
    EXPECT_EQ(map->cursorColour.red, 255);
    // Row 4 is now inside the mall but still has no floor, so the rectangle passes by the second
    // rule and not because every block is floored.
    for (int32_t c = 2; c < 6; ++c) At(s1, 4, c)->occupied = 1;
    EXPECT_EQ(drag(3, 2, 4, 5), 2) << "every block inside the mall";
    EXPECT_EQ(drag(0, 2, 3, 5), 1) << "touches the outer ring";
    // Dearer than the cash: refused in red.
    game->blocks.finance.cash = 15;
    // Two rows by four columns are 8 blocks at 2 each on storey 1, so the cost is 16. A cash of 15
    // is one short.
    EXPECT_EQ(drag(3, 2, 4, 5), 1);
    EXPECT_EQ(map->cursorColour.red, 255);
    // A refused rectangle stays highlighted, so the player still sees what was selected.
    EXPECT_EQ(At(s1, 3, 2)->cell.highlighted, 1);
    // Exactly the cost: being able to pay with nothing left over is enough.
    game->blocks.finance.cash = 16;
    EXPECT_EQ(drag(3, 2, 4, 5), 2);
    game->leftButton = 0;
}

// The wall piece follows the edge of the block that the mouse is nearest to. On an upper storey
// the edge towards an opening can call for a different piece, depending on the ground block
// beneath the opening.
TEST_F(Tools, CursorWallPieceBySideAndStorey) {
    MallFloor* s0 = Storey(0);
    for (uint32_t i = 0; i < s0->blocks.count; ++i) s0->blocks.blocks[i]->occupied = 1;
    map->viewFloor = s0;
    map->SetToolMode(2);
    // Aims at a spot inside a block. Blocks are 4 units wide; rows run along x and columns along
    // negative z, which is why the second term is negated. The name is copied into a string, so it
    // stays valid after the next update changes the piece.
    const auto point = [&](int32_t row, int32_t column, float dx, float dz) {
        Cursor(row, column);
        map->pickPoint = {static_cast<float>(row) * 4.0f + dx, 0.0f,
                          -(static_cast<float>(column) * 4.0f + dz)};
        map->UpdateBuildCursor();
        return std::string(map->piece ? map->piece->name : "(none)");
    };
    struct Case {
        float dx, dz;
        const char* ending;
    };
    // Offsets of 0.5 and 3.5 lie near an edge. Small dx gives W and large dx gives E; small dz
    // gives S and large dz gives N. In a corner dx wins: (0.5, 0.5) gives W and (3.5, 3.5) gives
    // E.
    const Case cases[] = {
        {0.5f, 0.5f, "floorW.dff"}, {3.5f, 0.5f, "floorE.dff"}, {1.5f, 0.5f, "floorS.dff"},
        {1.5f, 3.5f, "floorN.dff"}, {3.5f, 3.5f, "floorE.dff"},
    };
    for (const Case& c : cases) {
        const std::string name = point(4, 4, c.dx, c.dz);
        EXPECT_NE(name.find(c.ending), std::string::npos) << name << " for " << c.ending;
    }
    // The middle of a block keeps the piece.
    EXPECT_NE(point(4, 4, 1.5f, 1.5f).find("floorE.dff"), std::string::npos);
    // A refused target shows the plain floor piece.
    EXPECT_NE(point(0, 4, 0.5f, 0.5f).find("/floor.dff"), std::string::npos);

    // Storey 1: an opening to the west over a built ground block gives a railing.
    MallFloor* s1 = Storey(1);
    // Everything on storey 1 is floored and inside the mall first, so the two holes made next are
    // the only openings around block (4, 4).
    for (uint32_t i = 0; i < s1->blocks.count; ++i) {
        s1->blocks.blocks[i]->occupied = 1;
        s1->blocks.blocks[i]->floorMaterial = current;
        s1->blocks.blocks[i]->cell.flags = 1;
    }
    At(s1, 3, 4)->floorMaterial = hole;
    // Only the block under the west opening gets a floor. The south opening at column 3 is left
    // over bare ground and must keep the ordinary wall piece.
    At(s0, 3, 4)->floorMaterial = current;
    At(s1, 4, 3)->floorMaterial = hole;
    map->viewFloor = s1;
    EXPECT_NE(point(4, 4, 0.5f, 0.5f).find("level2W.dff"), std::string::npos);
    EXPECT_NE(point(4, 4, 1.5f, 0.5f).find("floorS.dff"), std::string::npos)
        << "the ground below the south opening is bare";
}

// Different kinds of object follow different placement rules under the same tool, so the same
// block can be right for one and wrong for another.
TEST_F(Tools, CursorObjectKinds) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    MallObject* arch = Object("./data/models/objects/decor/EX_arch.dff,4530,1,1,,500,1,0,Arch");
    MallObject* stairs =
        Object("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    MallObject* atrium = Object("./data/models/spec/atriums/atrium.dff,6000,3,3,,9000,5,0,Atrium");
    // Later checks rely on the atrium rules, so the test stops here if the record was not
    // recognised as an atrium.
    ASSERT_EQ(atrium->cell.cellKind, cover::kAtrium);
    atrium->price = 9000;
    // Asks for the cursor's verdict on one piece at one block. The tool goes through 0 so that
    // each call starts anew with the given prototype; SetToolMode(0) leaves the prototype itself
    // alone.
    const auto state = [&](MallObject* piece, int32_t row, int32_t column) {
        game->placementPrototype = piece;
        map->SetToolMode(0);
        map->SetToolMode(16);
        Cursor(row, column);
        map->pickedObject = nullptr;
        map->UpdateBuildCursor();
        return map->cursorState;
    };
    // "EX_" pieces stand only outside the mall.
    EXPECT_EQ(state(arch, 4, 4), 2);
    At(s0, 4, 4)->occupied = 1;
    EXPECT_EQ(state(arch, 4, 4), 1);
    EXPECT_EQ(map->cursorColour.red, 255);
    // One storey: an atrium needs only its footprint inside and free; stairs never fit.
    for (uint32_t i = 0; i < s0->blocks.count; ++i) s0->blocks.blocks[i]->occupied = 1;
    EXPECT_EQ(state(atrium, 4, 4), 2);
    ASSERT_NE(map->endBlock, nullptr);
    // The pointer is kept because the same block is switched out of and back into the mall below.
    // A single outside corner is enough to refuse the whole footprint.
    MallBlock* corner = map->endBlock;
    corner->occupied = 0;
    EXPECT_EQ(state(atrium, 4, 4), 1);
    EXPECT_EQ(state(stairs, 4, 4), 1);
    // The price above the cash refuses.
    corner->occupied = 1;
    game->blocks.finance.cash = 8999;
    EXPECT_EQ(state(atrium, 4, 4), 1);
    // A cash equal to the price is accepted, just as for floors; only 8999, one below it, was
    // refused.
    game->blocks.finance.cash = 9000;
    EXPECT_EQ(state(atrium, 4, 4), 2);
}

// An entrance is offered as four records, one per side, and the cursor picks the one that fits the
// wall under the mouse. The test builds a mall with a known south wall, then tries the wall, the
// interior and the same place one storey up.
TEST_F(Tools, CursorEntrancesOnlyOnTheGroundStorey) {
    MallFloor* s0 = Storey(0);
    auto* category = new ObjectCategory;
    category->objects = new ObjectList;
    // The side letter at the end of the file name is what tells the variants apart; all other
    // fields are the same.
    for (const char* side : {"N", "E", "S", "W"}) {
        const std::string line = std::string("./data/models/objects/access/entrance") + side +
                                 ".dff,5003,2,1,,5000,10,0,Entrance";
        Tokenizer fields(line.c_str());
        auto* record = new MallObject(game, &fields, 0);
        record->BuildCells();
        category->objects->Insert(record);
    }
    // The cursor takes its variants from this category, which belongs to the test and is deleted
    // at the end.
    game->objectCategoryCursor = category;
    MallObject* south = nullptr;
    for (ListedObject* o = category->objects->head; o; o = o->next)
        if (std::strstr(static_cast<MallObject*>(o)->name, "entranceS"))
            south = static_cast<MallObject*>(o);
    ASSERT_NE(south, nullptr);
    // The mall from column 3 up: its south wall runs along column 3.
    for (int32_t r = 3; r <= 6; ++r)
        for (int32_t c = 3; c < 9; ++c) At(s0, r, c)->occupied = 1;
    // The pick point is the picked block's own position, so the block and the point agree as they
    // would with a real mouse pick. The view is set before the tool is chosen, since the tool
    // works on that storey.
    const auto point = [&](MallFloor* view, int32_t row, int32_t column) {
        map->viewFloor = view;
        game->placementPrototype = south;
        map->SetToolMode(0);
        map->SetToolMode(16);
        Cursor(row, column);
        map->pickedObject = At(view, row, column);
        map->pickPoint = *map->pickedObject->GetPosition();
        map->UpdateBuildCursor();
        return map->cursorState;
    };
    EXPECT_EQ(point(s0, 4, 3), 2);
    EXPECT_NE(std::strstr(map->piece->name, "entranceS.dff"), nullptr);
    ASSERT_NE(map->startBlock, nullptr);
    // One index lower is one column further south: for a wall along column 3 the extra blocks lie
    // in column 2, just outside the mall.
    EXPECT_EQ(map->extraBlockA, map->startBlock->cell.index - 1);
    EXPECT_EQ(map->extraBlockB, map->endBlock->cell.index - 1);
    // Not on the wall: no variant.
    EXPECT_EQ(point(s0, 4, 5), 1);
    // Storey 1, the same surroundings: refused.
    MallFloor* s1 = Storey(1);
    for (int32_t r = 3; r <= 6; ++r)
        for (int32_t c = 3; c < 9; ++c) {
            At(s1, r, c)->occupied = 1;
            At(s1, r, c)->cell.flags = 1;
            At(s1, r, c)->floorMaterial = current;
        }
    EXPECT_EQ(point(s1, 4, 3), 1);
    // Without a block under the mouse the frame ends refused.
    map->viewFloor = s0;
    // The last update was refused as well, so this checks that a frame with nothing picked still
    // ends in state 1.
    map->pickedObject = nullptr;
    map->UpdateBuildCursor();
    EXPECT_EQ(map->cursorState, 1);
    // The tool and the category pointer are let go before the delete, because the map's piece can
    // be one of this category's records.
    map->SetToolMode(0);
    game->objectCategoryCursor = nullptr;
    delete category;
}

// The square around a member reaches half its range, rounded down, to each side: range 7 gives 3
// blocks. It is cut off at the edge of the storey rather than refused.
TEST_F(Tools, CursorStaffSquareClampsAndAnimatesWhilePaused) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    auto* member = new FakeStaff;
    member->range = 7;
    game->personBeingPlaced = member;
    game->placementWord = 1;
    map->SetToolMode(32);
    struct Case {
        int32_t row, column, start, end;
    };
    // At (5, 5) the square runs from 22 to 88. At (1, 1) it would start at row and column -2 and
    // is cut to 0, ending at 44. At (0, 9) the rows are 0 to 3 and the columns 6 to 9, so it goes
    // from 6 to 39.
    const Case cases[] = {{1, 1, 0, 44}, {8, 8, 55, 99}, {5, 5, 22, 88}, {0, 9, 6, 39}};
    for (const Case& c : cases) {
        Cursor(c.row, c.column);
        map->UpdateBuildCursor();
        ASSERT_NE(map->startBlock, nullptr);
        EXPECT_EQ(map->startBlock->cell.index, c.start) << c.row << "," << c.column;
        EXPECT_EQ(map->endBlock->cell.index, c.end) << c.row << "," << c.column;
        EXPECT_EQ(member->storey, s0);
    }
    // The last case stands in the outer ring, outside the mall, and is still accepted for this
    // category. The switch to category 3 below is then the only change that leads to a refusal.
    EXPECT_EQ(map->cursorState, 2);
    Vector3 expected = *map->cursorBlock->GetPosition();
    EXPECT_EQ(member->at.x, expected.x);
    EXPECT_EQ(member->at.z, expected.z);
    // Costumed personnel need the block inside the mall.
    game->placementWord = 3;
    map->UpdateBuildCursor();
    EXPECT_EQ(map->cursorState, 1);
    // Paused: the member still animates.
    game->timeScale = 0.0f;
    // With the time scale at 0 the frame time is the only clock left, and the cursor has to
    // advance the animation by exactly this amount.
    game->frameTime = 0.25f;
    map->UpdateBuildCursor();
    EXPECT_FLOAT_EQ(member->animated, 0.25f);
    game->timeScale = 1.0f;
    map->UpdateBuildCursor();
    // Unchanged, because at normal speed the cursor must not advance the member as well.
    EXPECT_FLOAT_EQ(member->animated, 0.25f);
    // Ending the staff tool also deletes the member, so it is not freed here.
    map->SetToolMode(0);
}

// The cursor update also drives the objects already placed. Their monthly and yearly counters must
// roll over even while an open panel takes the input.
TEST_F(Tools, PlacedObjectsUpdateEvenWithAModalPanelOpen) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    auto* object = new MallObject(game, nullptr, nullptr, nullptr, nullptr, 0);
    object->cell.index = 44;
    object->visitsMonth = 7;
    object->visitsYear = 9;
    s0->objects.Insert(object);
    int32_t dialog = 0;
    // Any non-null address counts as an open panel here. It points to a local variable, so it is
    // cleared before the test ends.
    game->modalPanel = &dialog;
    map->UpdateBuildCursor();
    EXPECT_EQ(object->visitsMonth, 7);
    // A new month clears only the monthly counter; the yearly one waits for newYear.
    game->newMonth = 1;
    map->UpdateBuildCursor();
    EXPECT_EQ(object->visitsMonth, 0);
    EXPECT_EQ(object->visitsYear, 9);
    game->newYear = 1;
    map->UpdateBuildCursor();
    EXPECT_EQ(object->visitsYear, 0);
    game->modalPanel = nullptr;
    game->newMonth = game->newYear = 0;
}

// Uses the map through the narrow interface that the menus see, and checks that its answers follow
// the map's real tool, piece and highlight.
TEST_F(Tools, BuildToolServiceReportsTheMapsTool) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    BuildToolService* tools = game->buildTools;
    ASSERT_NE(tools, nullptr);
    tools->SetToolMode(1);
    EXPECT_EQ(tools->ToolMode(), 1);
    EXPECT_EQ(tools->PieceKind(), ModelObject::kBlock);
    EXPECT_EQ(tools->PieceTypeNumber(), 1);
    // Nothing is highlighted yet, so the answer is false and null pointers can be passed.
    EXPECT_FALSE(tools->HighlightCorners(nullptr, nullptr));
    map->HighlightRange(At(s0, 2, 2)->cell.index, At(s0, 3, 4)->cell.index);
    Vector3 a{}, b{};
    ASSERT_TRUE(tools->HighlightCorners(&a, &b));
    // One row apart is 4 units in x. Two columns apart is 8 in z, and the difference is taken the
    // other way round because z falls as the column rises.
    EXPECT_EQ(b.x - a.x, 4.0f);
    EXPECT_EQ(a.z - b.z, 8.0f);
    tools->ClearHighlight();
    EXPECT_EQ(At(s0, 3, 3)->cell.highlighted, 0);
    MallObject* plant = Object("./data/models/objects/decor/plant.dff,4500,1,1,,300,3,2,Plant");
    plant->price = 300;
    game->placementPrototype = plant;
    tools->SetToolMode(16);
    EXPECT_EQ(tools->PieceKind(), ModelObject::kObject);
    EXPECT_EQ(tools->PieceCost(), 300);
    tools->ClearPendingChoices();
    EXPECT_EQ(game->placementPrototype, nullptr);
    // The object tool is still active, so choosing it again switches it off. The cleared prototype
    // gives it nothing to start again with.
    tools->SetToolMode(16);
    EXPECT_EQ(tools->ToolMode(), 0);
}

// Runs an ordinary object through the real cursor update and then the placement, so the block and
// the validity come from the cursor and are not set by hand.
TEST_F(Tools, OrdinaryObjectPlacedWithItsCostAndRating) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    game->objectCategories = new ObjectList;
    auto* category = new ObjectCategory;
    category->objects = new ObjectList;
    Tokenizer fields("./data/models/objects/decor/plant.dff,4500,1,1,,300,3,2,Plant");
    auto* plant = new MallObject(game, &fields, 0);
    plant->price = 300;
    plant->ratingValue = 3;
    // The cells are built before the type is used, because the cursor and the placement work from
    // its footprint.
    plant->BuildCells();
    category->objects->Insert(plant);
    game->objectCategories->Insert(category);
    game->placementPrototype = plant;
    game->month = 5;
    game->year = 1;
    map->SetToolMode(16);
    Cursor(4, 4);
    map->UpdateBuildCursor();
    ASSERT_EQ(map->cursorState, 2);
    map->PlacePiece(1, 0, 0);
    ASSERT_EQ(s0->objects.count, 1u);
    auto* placed = static_cast<MallObject*>(s0->objects.head);
    // Row 4, column 4 on ten columns. The block's link must point back to the placed object, so
    // that either can be found from the other.
    EXPECT_EQ(placed->cell.index, 44);
    EXPECT_EQ(At(s0, 4, 4)->cell.link, placed);
    EXPECT_EQ(Built(), 300);
    EXPECT_EQ(game->blocks.rating.objectsRating, 3);
    EXPECT_EQ(placed->creationMonth, 5);
    EXPECT_EQ(placed->creationYear, 1);
    EXPECT_EQ(map->toolMode, 16) << "the tool stays for the next placement";
    map->SetToolMode(0);
}

namespace {
// The hook is a plain function and cannot capture anything, so its record lives at file scope. The
// fields start at -1, which neither call passes, so a hook that never ran is noticed. The result
// is set by the test: null means that nothing was placed.
struct HookCall {
    MallObject* piece = nullptr;
    int32_t loading = -1;
    int16_t damage = -1;
    MallObject* result = nullptr;
} g_hook;
MallObject* RecordingHook(MallMap*, MallObject* piece, int32_t loading, int16_t damage) {
    g_hook.piece = piece;
    g_hook.loading = loading;
    g_hook.damage = damage;
    return g_hook.result;
}
} // namespace

// Shafts are not placed by the ordinary object branch but handed to the map's hook. Booking the
// price and the rating depends solely on whether the hook returns an object.
TEST_F(Tools, StairsShaftsAndTheOtherBranchesGoThroughTheHookAndShareTheCostStep) {
    MallFloor* s0 = Storey(0);
    map->viewFloor = s0;
    game->objectCategories = new ObjectList;
    auto* category = new ObjectCategory;
    category->objects = new ObjectList;
    Tokenizer fields("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
    auto* shaft = new MallObject(game, &fields, 0);
    shaft->price = 12000;
    shaft->ratingValue = 5;
    category->objects->Insert(shaft);
    game->objectCategories->Insert(category);
    game->placementPrototype = shaft;
    map->placeSpecialObject = RecordingHook;
    map->SetToolMode(16);
    Cursor(4, 4);
    // The branch placed nothing: nothing charged.
    g_hook = {};
    map->cursorState = 2;
    // The second and third arguments must reach the hook as loading and damage. They differ from
    // each other, so a swap would show.
    map->PlacePiece(1, 1, 2);
    EXPECT_EQ(g_hook.piece, shaft);
    EXPECT_EQ(g_hook.loading, 1);
    EXPECT_EQ(g_hook.damage, 2);
    EXPECT_EQ(Built(), 0);
    EXPECT_EQ(s0->objects.count, 0u) << "not placed as an ordinary object";
    // The branch placed its copy: the type's price and rating are booked once.
    auto* copy = new MallObject(shaft);
    owned.push_back(copy);
    // Cleared before the result is set, because assigning an empty record would wipe the result
    // too.
    g_hook = {};
    g_hook.result = copy;
    map->cursorState = 2;
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(Built(), 12000);
    EXPECT_EQ(game->blocks.rating.objectsRating, 5);
    map->SetToolMode(0);
    // The hook is taken out once the tool is off, so that no later placement on this map ends up
    // in the recorder.
    map->placeSpecialObject = nullptr;
}

// A lift shaft through three floored storeys, aimed at and placed with the
// object tool: valid under the cursor, one copy a storey, a car that rides.
TEST_F(Tools, ShaftOnFlooredStoreysIsValidAndItsCarRides) {
    // Braced lists are evaluated from left to right, so the storeys are created in the order 0, 1,
    // 2.
    MallFloor* floors[3] = {Storey(0), Storey(1), Storey(2)};
    for (MallFloor* s : floors) {
        for (uint32_t i = 0; i < s->blocks.count; ++i) {
            MallBlock* b = s->blocks.blocks[i];
            b->cell.flags = block_bits::kFloor;
            b->occupied = 1;
            b->floorMaterial = current;
        }
    }
    map->viewFloor = floors[0];
    MallObject* shaft = Object("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
    game->placementPrototype = shaft;
    map->SetToolMode(16);
    Cursor(4, 4);
    map->pickedObject = nullptr;
    map->UpdateBuildCursor();
    ASSERT_EQ(map->cursorState, 2);
    map->PlacePiece(1, 0, 0);
    for (MallFloor* s : floors) EXPECT_EQ(s->objects.count, 1u) << int(s->storeyNumber);
    // The three storeys each get their own copy of the shaft but share one car, which has a stop
    // on each.
    ASSERT_EQ(map->liftCars.count, 1u);
    auto* car = static_cast<LiftCar*>(map->liftCars.head);
    ASSERT_NE(car->stops, nullptr);
    EXPECT_EQ(car->stops->count, 3u);
    EXPECT_NE(car->clump, nullptr);
    // Past the ground stop's wait the car climbs to the storey above.
    game->timeScale = 1.0f;
    game->frameTime = 0.5f;
    // The highest point is tracked because the car may be on its way down again when the loop
    // ends. The 200 frames of half a second cover 100 seconds of game time.
    float highest = car->GetPosition()->y;
    for (int frame = 0; frame < 200; ++frame) {
        map->UpdatePlacedObjects();
        highest = std::max(highest, car->GetPosition()->y);
    }
    EXPECT_GE(highest, kStoreyHeight - 0.1f);
    map->SetToolMode(0);
}

// Follows a unit size from the menu to the map and checks that exactly the chosen record is in the
// world. The pieces here are the type records themselves, so wide and small stay valid after they
// are replaced and can be checked again.
TEST_F(Tools, AUnitSizePickedInTheMenuBecomesThePieceInTheWorld) {
    map->viewFloor = Storey(0);
    Write("data/units.csv",
          "h\n./data/models/units/shop1.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small\n"
          "./data/models/units/shop2.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3500,0,Wide\n");
    game->unitTypes = new ObjectList;
    game->LoadUnitTypes("./data/units.csv");
    for (ListedObject* o = game->unitTypes->head; o; o = o->next) {
        // Each type needs its model, since inWorld reads the clump without checking it. The world
        // is set by hand so that the records can be added to it.
        ASSERT_NE(static_cast<ModelObject*>(o)->clump, nullptr);
        static_cast<ModelObject*>(o)->world = world;
    }
    const auto inWorld = [this](const ModelObject* m) { return ClumpGetWorld(m->clump) == world; };
    MainPanel main(game);
    BuildToolService* tools = game->buildTools;

    // From the demolish mode: the picked size, not the first unit type.
    game->state = 32;
    // Sizes count from 1: 2 picks the second record, the 6 by 3 unit, although the first one would
    // be the unit tool's default.
    build_menus::OnUnitSize(&main, 2);
    EXPECT_EQ(game->state, 16);
    EXPECT_EQ(tools->ToolMode(), 4);
    ModelObject* wide = map->piece;
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(std::strstr(wide->name, "shop2.dff"), nullptr);
    EXPECT_TRUE(inWorld(wide));
    EXPECT_EQ(tools->PieceObject(), wide);

    // With the unit tool active another size replaces it in the world.
    build_menus::OnUnitSize(&main, 1);
    // The tool must stay on. Choosing the active tool again normally switches it off, so a new
    // size has to be handled differently.
    EXPECT_EQ(tools->ToolMode(), 4);
    ModelObject* small = map->piece;
    ASSERT_NE(small, nullptr);
    EXPECT_NE(std::strstr(small->name, "shop1.dff"), nullptr);
    EXPECT_TRUE(inWorld(small));
    EXPECT_FALSE(inWorld(wide));
    EXPECT_EQ(tools->PieceCost(), 2000);
    // The nav bar turns the piece through PieceObject.
    tools->PieceObject()->Rotate90(1);
    EXPECT_FLOAT_EQ(static_cast<MallObject*>(small)->rotation[1], 90.0f);

    // A piece replaced without RemovePiece leaves the world; null changes nothing.
    tools->SetPiece(wide);
    EXPECT_TRUE(inWorld(wide));
    EXPECT_FALSE(inWorld(small));
    tools->SetPiece(nullptr);
    EXPECT_EQ(map->piece, wide);

    // Closing the menus forgets the pick; a block tool's piece is no placed object.
    tools->ClearPendingChoices();
    EXPECT_EQ(game->placementPrototype, nullptr);
    // The block tool has a piece too, but PieceObject answers null for it, so callers that turn or
    // price placed objects must check the result. Leaving the unit tool also takes its piece out
    // of the world.
    tools->SetToolMode(1);
    EXPECT_EQ(tools->PieceKind(), ModelObject::kBlock);
    EXPECT_EQ(tools->PieceObject(), nullptr);
    EXPECT_FALSE(inWorld(wide));
}
