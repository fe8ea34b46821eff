// Floors and walls kept consistent across storeys, the object tool's
// multi-storey branches (stairs, shafts, atriums, entrances, land, special
// rooms) and demolition.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/framework/tokenizer.h"
#include "game/mall/buildtools.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/tables.h"
#include "game/people/character.h"
#include "game/people/pathsearch.h"
#include "game/people/storeygrid.h"
#include "game/ui/nav_panel.h"
#include "tests/game/mall/search_trip.h"
#include "tests/game/mall/tools_fixture.h"

namespace {

// A block's index is row * columns + column. North faces the next column (index + 1), east the
// next row (index + columns), south and west the opposite ways. The row and column numbers in the
// tests below follow from this.
constexpr int32_t N = block_bits::kNorth, E = block_bits::kEast, S = block_bits::kSouth,
                  W = block_bits::kWest;

// Returns the texture name of the first of the two material entries each side has, with the sides
// in the order north, east, south, west. Pass a single side bit: a value that is not north, east
// or south is read as west.
const char* WallTexture(MallBlock* block, int32_t side) {
    const int k = side == N ? 0 : side == E ? 1 : side == S ? 2 : 3;
    return MaterialTextureName(block->wallMaterials[2 * k]);
}

} // namespace

// Helpers that drive the map's own tools the way the player's input would, so that charges,
// ratings, links and walls come from the real code paths and the tests just compare the outcome.
class FloorWalls : public Tools {
protected:
    // A catalogue record of the object tool, owned by the game's catalogue.
    MallObject* Record(const std::string& line) {
        // The catalogue and its one category are made on the first call; later records go into
        // that same category.
        if (!game->objectCategories) game->objectCategories = new ObjectList;
        if (!game->objectCategories->head) {
            auto* category = new ObjectCategory;
            category->objects = new ObjectList;
            game->objectCategories->Insert(category);
        }
        Tokenizer fields(line.c_str());
        auto* record = new MallObject(game, &fields, 0);
        // The line is read a second time for price and rating: five fields are skipped (model
        // path, number, two sizes and the empty one), so for the shaft line below the next two are
        // 12000 and 5. The price must fit 16 bits, so at most 65535.
        Tokenizer again(line.c_str());
        for (int k = 0; k < 5; ++k) NextTableField(again);
        record->price = static_cast<uint16_t>(NextTableInt(again));
        record->ratingValue = static_cast<uint16_t>(NextTableInt(again));
        record->BuildCells();
        static_cast<ObjectCategory*>(game->objectCategories->head)->objects->Insert(record);
        return record;
    }
    // The object tool with the record over block (row, column) of the storey in view.
    void PlaceAt(MallObject* record, int32_t row, int32_t column, int32_t loading = 0,
                 int16_t damage = 0) {
        // The prototype must be in place before the object tool is switched on, and it is taken
        // away again afterwards so that the next placement starts from a clean tool. The record
        // itself is moved to the cursor; what lands on the storey is a separate object.
        game->placementPrototype = record;
        map->SetToolMode(0);
        map->SetToolMode(16);
        Cursor(row, column);
        Vector3 at = *map->cursorBlock->GetPosition();
        record->Translate(&at, 0);
        record->position = at;
        // State 2 means the cursor allows the action. It is forced here, so PlacePiece runs even
        // where the cursor would have refused, and a test that expects nothing to be placed checks
        // PlacePiece's own conditions.
        map->cursorState = 2;
        map->PlacePiece(1, loading, damage);
        map->SetToolMode(0);
        game->placementPrototype = nullptr;
        // The test's stand-in for the select model goes; a later pick would drop it.
        delete map->cursorBlock;
        map->cursorBlock = nullptr;
    }
    // Floors the rectangle of the storey in view with the floor tool.
    void Floor(MallFloor* s, int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        // The view stays on this storey after the call. A test that floors several storeys and
        // then works on a lower one has to set viewFloor back itself.
        map->viewFloor = s;
        map->SetToolMode(0);
        map->SetToolMode(1);
        map->HighlightRange(At(s, r0, c0)->cell.index, At(s, r1, c1)->cell.index);
        Drag(At(s, r0, c0), At(s, r1, c1));
        map->PlacePiece(1, 0, 0);
        map->SetToolMode(0);
    }
    // The mask 30 is binary 11110 and keeps the four wall bits; the lowest bit, which the tests
    // also set in flags, is left out.
    int32_t Walls(MallFloor* s, int32_t r, int32_t c) { return At(s, r, c)->cell.flags & 30; }
    // The count is cast to a signed type so that it compares with plain int literals without a
    // sign warning.
    int32_t Objects(MallFloor* s) { return static_cast<int32_t>(s->objects.count); }
};

TEST_F(FloorWalls, HoleFlagAndMirroredWallsAtTheGridsEdge) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    struct Case {
        MallFloor* storey;
        Material* material;
        int32_t hole;
    };
    // The hole material marks a missing floor on an upper storey but not on storey 0, where the
    // same material leaves the flag at 0. Putting an ordinary material back clears the flag.
    for (const Case& c : {Case{s0, hole, 0}, Case{s1, hole, 1}, Case{s1, current, 0}}) {
        map->SetBlockFloorMaterial(44, c.material, 0, c.storey);
        EXPECT_EQ(c.storey->blocks.BlockAt(44)->cell.noFloor, c.hole)
            << int(c.storey->storeyNumber);
        EXPECT_EQ(c.storey->blocks.BlockAt(44)->floorMaterial, c.material);
    }
    // A north wall on the last block of a row marks nothing in the next row.
    At(s0, 3, 9)->cell.flags = 1 | N | E;
    At(s0, 4, 0)->cell.flags = 1;
    // Block (3, 9) is index 39. Its north side would be index 40, which is (4, 0) at the far end
    // of the grid and no neighbour, so it must stay untouched. Its east side is index 49, block
    // (4, 9), which gets the matching west wall.
    map->MirrorWallBits(At(s0, 3, 9)->cell.index, s0);
    EXPECT_EQ(At(s0, 4, 0)->cell.flags, 1);
    EXPECT_EQ(At(s0, 4, 9)->cell.flags & W, W);
}

TEST_F(FloorWalls, ClearBlockEmptiesUpwardsUntilSomethingStands) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    MallFloor* s2 = Storey(2);
    Floor(s0, 3, 3, 5, 5);
    Floor(s1, 3, 3, 5, 5);
    // Flooring storey 1 left the view there; the clearing starts from storey 0.
    map->viewFloor = s0;
    // The kinds are written straight into the cells, since the climb depends on the cell's kind
    // and link and needs no real object here.
    At(s2, 4, 4)->cell.cellKind = cover::kObject;
    At(s0, 5, 5)->cell.cellKind = cover::kAtrium;
    map->ClearBlock(At(s0, 4, 4)->cell.index, s0);
    map->ClearBlock(At(s0, 5, 5)->cell.index, s0);
    EXPECT_EQ(At(s0, 4, 4)->occupied, 0) << "the block leaves the mall";
    EXPECT_EQ(At(s0, 4, 4)->floorMaterial, ground);
    EXPECT_EQ(At(s1, 4, 4)->floorMaterial, hole);
    EXPECT_EQ(At(s1, 4, 4)->cell.noFloor, 1);
    EXPECT_EQ(At(s2, 4, 4)->cell.cellKind, cover::kObject) << "a typed block stops the climb";
    EXPECT_EQ(At(s0, 5, 5)->occupied, 1) << "an atrium cell stays inside";
    // A block whose occupant above stands in the way stops the climb too.
    At(s1, 3, 3)->cell.link = At(s1, 3, 3);
    map->ClearBlock(At(s0, 3, 3)->cell.index, s0);
    EXPECT_EQ(At(s1, 3, 3)->floorMaterial, current);
    At(s1, 3, 3)->cell.link = nullptr;
}

// Begin and End bracket a change to the floor: the first takes the automatic walls down, the
// second works out from the finished floor where they belong. In between, the map uses its own
// tool state, so what the player had selected must come back unchanged.
TEST_F(FloorWalls, EndFloorEditRaisesOuterWallsAndRailingsAndKeepsTheTool) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    Floor(s0, 3, 3, 5, 5);
    // The rim of the patch has outer walls, recorded as automatic; inside none.
    EXPECT_EQ(Walls(s0, 3, 3), S | W);
    EXPECT_EQ(At(s0, 3, 3)->cell.pieceWalls, S | W);
    EXPECT_EQ(Walls(s0, 5, 4), E);
    EXPECT_EQ(Walls(s0, 4, 4), 0);
    EXPECT_EQ(Walls(s0, 2, 3) & E, E) << "mirrored on the outside neighbour";
    EXPECT_STRNE(WallTexture(At(s0, 3, 3), S), "rails");

    // Storey 1 over the patch, its middle left open.
    Floor(s1, 3, 3, 5, 5);
    map->SetBlockFloorMaterial(At(s1, 4, 4)->cell.index, hole, 0, s1);
    MallBlock* keepPiece = At(s1, 1, 1);
    // These members are set directly to values that are easy to recognise, with no tool switched
    // on, so that any one not restored by the edit shows up below.
    map->toolMode = 2;
    map->piece = keepPiece;
    map->startBlock = At(s1, 6, 6);
    map->endBlock = At(s1, 7, 7);
    map->BeginFloorEdit(0);
    EXPECT_EQ(At(s1, 4, 3)->cell.pieceWalls, 0) << "the automatic walls come down";
    map->EndFloorEdit(0, 0);
    EXPECT_EQ(map->toolMode, 2);
    EXPECT_EQ(map->piece, keepPiece);
    EXPECT_EQ(map->startBlock, At(s1, 6, 6));
    EXPECT_EQ(map->endBlock, At(s1, 7, 7));
    // The edit locks the storey's geometry while it works; a lock left behind would outlast the
    // edit.
    EXPECT_EQ(s1->geometryLocked, 0);
    // Railings round the opening, from the railing records (same bits as the
    // wall records, earlier in the table).
    for (auto [r, c, side] : {std::tuple{4, 3, N}, {4, 5, S}, {3, 4, E}, {5, 4, W}}) {
        SCOPED_TRACE(testing::Message() << r << "," << c);
        EXPECT_EQ(Walls(s1, r, c) & side, side);
        EXPECT_EQ(At(s1, r, c)->cell.pieceWalls & side, side);
        EXPECT_STREQ(WallTexture(At(s1, r, c), side), "rails");
    }
    EXPECT_EQ(Walls(s1, 3, 3), S | W) << "outer walls on storey 1's rim";
    EXPECT_STRNE(WallTexture(At(s1, 3, 3), S), "rails");
    // The piece is a block that belongs to storey 1, so it is taken out of the tool before the
    // fixture is torn down.
    map->piece = nullptr;
    map->toolMode = 0;
    map->startBlock = map->endBlock = nullptr;
}

// A shaft is one purchase with a copy on every storey and a single car. These checks keep the two
// counts apart: objects per storey on one side, price, rating and car once on the other.
TEST_F(FloorWalls, ShaftsThroughTheObjectTool) {
    MallObject* shaft = Record("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
    MallFloor* s0 = Storey(0);
    PlaceAt(shaft, 4, 4);
    EXPECT_EQ(Objects(s0), 0) << "one storey: no shaft";
    EXPECT_EQ(map->liftCars.count, 0);
    EXPECT_EQ(Built(), 0);
    // The storeys are added after the refused attempt, so the same record at the same place now
    // succeeds merely because there is somewhere to go.
    MallFloor* s1 = Storey(1);
    MallFloor* s2 = Storey(2);
    map->viewFloor = s0;
    PlaceAt(shaft, 4, 4);
    for (MallFloor* s : {s0, s1, s2}) EXPECT_EQ(Objects(s), 1);
    ASSERT_EQ(map->liftCars.count, 1);
    auto* car = static_cast<LiftCar*>(map->liftCars.head);
    EXPECT_EQ(car->stops->count, 3);
    // There are three stops and the ground is number 2, so the stops count from the top storey
    // down.
    EXPECT_EQ(car->currentStop, car->StopAt(2)) << "starts at the ground";
    EXPECT_EQ(Built(), 12000) << "charged once";
    EXPECT_EQ(game->blocks.rating.objectsRating, 5);

    // Digit run 2 names the second car model.
    for (const char* name : {"shaft", "lift"})
        std::filesystem::copy_file(
            dir.File(std::string("data/models/objects/stairs/") + name + "1.dff"),
            dir.File(std::string("data/models/objects/stairs/") + name + "2.dff"));
    // The copies above give the second shaft and car real model files to load; the digit at the
    // end of the shaft's file name decides which car file goes with it.
    MallObject* two = Record("./data/models/objects/stairs/shaft2.dff,5002,2,2,,12000,5,1,Lift");
    PlaceAt(two, 7, 7);
    ASSERT_EQ(map->liftCars.count, 2);
    // The newest car is at the head of the list, so this is the second shaft's.
    EXPECT_STREQ(static_cast<LiftCar*>(map->liftCars.head)->name,
                 "./data/models/objects/stairs/lift2.dff");

    // Demolishing one copy takes every copy and the car.
    map->RemoveObject(static_cast<MallObject*>(s1->objects.tail));
    for (MallFloor* s : {s0, s1, s2}) EXPECT_EQ(Objects(s), 1);
    EXPECT_EQ(map->liftCars.count, 1);
    EXPECT_EQ(At(s0, 4, 4)->cell.link, nullptr);
    // Two shafts had brought the rating to 10; removing one takes off 5 once, not once per storey.
    EXPECT_EQ(game->blocks.rating.objectsRating, 5);
}

// The letter at the end of the model's file name says which wall the entrance stands in, and that
// fixes the second block, the door block and the angle.
TEST_F(FloorWalls, EntrancesBySideEnding) {
    MallFloor* s0 = Storey(0);
    MallObject* south =
        Record("./data/models/objects/access/entranceS.dff,5003,2,1,,5000,10,0,Entrance");
    PlaceAt(south, 4, 4);
    ASSERT_EQ(Objects(s0), 1);
    auto* placed = static_cast<MallObject*>(s0->objects.head);
    const int32_t b = At(s0, 4, 4)->cell.index, D = s0->columns;
    EXPECT_EQ(At(s0, 4, 4)->cell.link, placed);
    EXPECT_EQ(s0->blocks.BlockAt(b + D)->cell.link, placed);
    EXPECT_EQ(s0->blocks.BlockAt(b + D)->cell.cellKind, cover::kEntrance);
    // South is the previous column, so the door lies one index below the entrance block, and
    // people come out on the entrance block itself.
    EXPECT_EQ(placed->doorBlock, b - 1);
    EXPECT_EQ(placed->exitBlock, b);
    EXPECT_EQ(placed->Angle(), 0);
    EXPECT_EQ(Built(), 5000);
    // Without a side ending nothing is placed, nothing charged.
    std::filesystem::copy_file(dir.File("data/models/objects/access/entranceS.dff"),
                               dir.File("data/models/objects/access/entrance.dff"));
    MallObject* plain =
        Record("./data/models/objects/access/entrance.dff,5003,2,1,,5000,10,0,Entrance");
    // Tried as a normal purchase and with the loading argument set; neither may place an entrance
    // with no side.
    PlaceAt(plain, 7, 4);
    PlaceAt(plain, 7, 4, 1);
    EXPECT_EQ(Objects(s0), 1);
    EXPECT_EQ(Built(), 5000);
}

// On a west wall the doorway runs along z: its door side and the way into
// the mall stay open, whatever walls the footprint gives its ends.
TEST_F(FloorWalls, WestEntranceLeavesTheDoorAndTheWayInOpen) {
    MallFloor* s0 = Storey(0);
    MallObject* west =
        Record("./data/models/objects/access/entranceW.dff,5003,2,1,,5000,10,0,Entrance");
    PlaceAt(west, 4, 4);
    ASSERT_EQ(Objects(s0), 1);
    auto* placed = static_cast<MallObject*>(s0->objects.head);
    const int32_t b = At(s0, 4, 4)->cell.index, D = s0->columns;
    // West is the previous row, so the door lies a whole row, D indices, below the entrance block.
    EXPECT_EQ(placed->doorBlock, b - D);
    EXPECT_EQ(placed->exitBlock, b);
    // The entrance covers (4, 4) and (4, 5). The walls are checked from both sides of each edge,
    // since a wall bit left on the neighbour alone would still be inconsistent.
    for (int32_t column : {4, 5}) {
        EXPECT_EQ(Walls(s0, 4, column) & (W | E), 0) << "column " << column;
        EXPECT_EQ(Walls(s0, 3, column) & E, 0) << "door side, column " << column;
        EXPECT_EQ(Walls(s0, 5, column) & W, 0) << "inside, column " << column;
    }
}

// An entrance on each wall of a floored mall covers its block and the next
// one along the wall, leaves the block outside its door to the street, and a
// person can step from the street onto the door block and on into the mall.
TEST_F(FloorWalls, EntrancesOnEveryWallOpenFromTheStreetIntoTheMall) {
    MallFloor* s0 = Storey(0);
    Floor(s0, 2, 2, 6, 6);
    const int32_t D = s0->columns;
    struct Case {
        const char* side;
        int32_t row, column;  // the entrance block b
        int32_t second, door; // as offsets from b
    } cases[] = {{"S", 4, 2, D, -1}, {"N", 4, 6, D, 1}, {"W", 2, 4, 1, -D}, {"E", 6, 4, 1, D}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        const size_t before = s0->objects.count;
        MallObject* record = Record(std::string("./data/models/objects/access/entrance") + c.side +
                                    ".dff,5003,2,1,,5000,10,0,Entrance");
        PlaceAt(record, c.row, c.column);
        ASSERT_EQ(s0->objects.count, before + 1);
        // A newly placed object goes to the head of the storey's list.
        auto* placed = static_cast<MallObject*>(s0->objects.head);
        const int32_t b = At(s0, c.row, c.column)->cell.index;
        EXPECT_EQ(placed->exitBlock, b);
        EXPECT_EQ(placed->doorBlock, b + c.door);
        for (int32_t index : {b, b + c.second}) {
            EXPECT_EQ(s0->blocks.BlockAt(index)->cell.link, placed) << index;
            EXPECT_EQ(s0->blocks.BlockAt(index)->cell.cellKind, cover::kEntrance) << index;
        }
        const MallBlock* door = s0->blocks.BlockAt(b + c.door);
        // The door block must remain plain ground outside the mall: it takes no kind from the
        // entrance and is not counted as inside.
        EXPECT_EQ(door->cell.cellKind, 0);
        EXPECT_EQ(door->occupied, 0);
        // People's steps (column = index / D, row = index % D): from the street
        // onto the door block, through the doorway and on to the mall's middle.
        const int32_t step = -c.door, dc = step / D, dr = step % D;
        // For S these are the steps inward from 40, 41, 42 and 52: the street, the door block and
        // both blocks of the doorway.
        for (int32_t from : {b + 2 * c.door, b + c.door, b, b + c.second})
            EXPECT_TRUE(storey_grid::StepAllowed(s0, from, dc, dr, true, 0)) << from;
    }
    // A later floor edit (as placing a unit makes) raises the outer walls
    // again; then an arriving shopper's searches: from the street corner to
    // each door, and from the door to the middle of the mall.
    map->BeginFloorEdit(0);
    map->EndFloorEdit(0, 0);
    const int32_t middle = At(s0, 4, 4)->cell.index;
    for (ListedObject* o = s0->objects.head; o; o = o->next) {
        const int32_t door = static_cast<MallObject*>(o)->doorBlock;
        // Block 0 lies outside the floored rectangle and serves as the street corner. The person
        // finds its storey from this position, which the next check confirms before any path is
        // asked for.
        Vector3 at = *s0->blocks.BlockAt(0)->GetPosition();
        Character person(game, nullptr, nullptr, nullptr, &at);
        ASSERT_EQ(person.storey, s0);
        EXPECT_EQ(person.FindPath(0, door), 1) << door;
        // The found path is dropped before the next search, so the second result does not rest on
        // the first.
        person.ClearPath();
        EXPECT_EQ(person.FindPath(door, middle), 1) << door;
        person.ClearPath();
    }
}

TEST_F(FloorWalls, LandAtriumStairsAndSpecialRooms) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    MallFloor* s2 = Storey(2);
    map->viewFloor = s0;
    Floor(s0, 1, 1, 8, 8);
    Floor(s1, 1, 1, 8, 8);
    Floor(s2, 1, 1, 8, 8);
    map->viewFloor = s0;
    // Flooring has already cost money, so the charges below are measured as differences from this
    // sum.
    const int32_t spent = Built();

    // Land: only the floor material changes; price and rating are charged.
    MallObject* grass = Record("./data/models/objects/land/grass.dff,4600,1,1,,500,2,0,Grass");
    // Land is a change of surface and not an object: flags and link must stay as they were, and
    // the storey's object list stays empty.
    const int32_t flags = At(s0, 2, 2)->cell.flags;
    PlaceAt(grass, 2, 2);
    EXPECT_STREQ(MaterialTextureName(At(s0, 2, 2)->floorMaterial), "grass");
    EXPECT_EQ(At(s0, 2, 2)->cell.flags, flags);
    EXPECT_EQ(At(s0, 2, 2)->cell.link, nullptr);
    EXPECT_EQ(Objects(s0), 0);
    EXPECT_EQ(Built() - spent, 500);
    EXPECT_EQ(game->blocks.rating.objectsRating, 2);

    // An atrium opens every storey above it.
    MallObject* atrium =
        Record("./data/models/spec/atriums/atrium.dff,6500,3,3,,10000,20,0,Atrium");
    PlaceAt(atrium, 5, 5);
    ASSERT_EQ(Objects(s0), 1);
    auto* placed = static_cast<MallObject*>(s0->objects.head);
    int32_t opened = 0;
    for (MallFloor* s : {s1, s2})
        for (uint32_t i = 0; i < s->blocks.count; ++i) {
            // Blocks with the same index on two storeys lie above each other, so the atrium's
            // cells below pick out the blocks to look at above.
            MallBlock* up = s->blocks.blocks[i];
            const MallBlock* below = s0->blocks.blocks[i];
            if (below->cell.link != placed) continue;
            ++opened;
            EXPECT_EQ(up->floorMaterial, hole) << i;
            // The opened blocks lose their floor but still count as inside the mall, so no outer
            // walls belong round them as at the building's edge.
            EXPECT_EQ(up->occupied, 1) << i;
        }
    // Three by three cells on two upper storeys make 18.
    EXPECT_EQ(opened, 18);
    EXPECT_EQ(map->startBlock, nullptr);

    // Stairs on storey 9 are not placed.
    MallObject* stairs =
        Record("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    // Storeys run from 0 to 9, so stairs here would have no storey to lead up to.
    MallFloor* s9 = Storey(9);
    const int32_t before = Built();
    PlaceAt(stairs, 3, 3);
    EXPECT_EQ(Objects(s9), 0);
    EXPECT_EQ(Built(), before);

    // A special room roofs the storeys above with the unit floor.
    Tokenizer line("./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,Food");
    auto* room = new MallObject(game, &line, 0);
    room->BuildCells();
    // This room is not put into the catalogue, so the test has to own it.
    owned.push_back(room);
    MallFloor* fresh = Storey(4);
    MallFloor* above = Storey(5);
    map->viewFloor = fresh;
    // The blocks are marked as inside the mall by hand; no floor is laid and nothing is charged
    // for one.
    for (uint32_t i = 0; i < fresh->blocks.count; ++i) fresh->blocks.blocks[i]->occupied = 1;
    PlaceAt(room, 5, 5);
    ASSERT_EQ(Objects(fresh), 1);
    int32_t roofed = 0;
    for (uint32_t i = 0; i < above->blocks.count; ++i) {
        if (fresh->blocks.blocks[i]->cell.cellKind != cover::kSpecialRoom) continue;
        ++roofed;
        // An atrium opens the storey above, a special room closes it: its nine cells get the unit
        // floor overhead and count as inside.
        EXPECT_EQ(above->blocks.blocks[i]->floorMaterial, unitFloor) << i;
        EXPECT_EQ(above->blocks.blocks[i]->occupied, 1) << i;
    }
    EXPECT_EQ(roofed, 9);
}

// Ten storeys, 0 to 9, are the most a mall can have. A refused request must leave both the count
// and the storey in view as they were.
TEST_F(FloorWalls, AddStoreyOnTopRefusesAnEleventhStorey) {
    for (int8_t s = 0; s <= 9; ++s) Storey(s);
    MallFloor* top = map->viewFloor;
    AddStoreyOnTop(game);
    EXPECT_EQ(map->storeys.count, 10u);
    EXPECT_EQ(map->viewFloor, top);
}

// ---- Demolition ----

class Demolition : public FloorWalls {
protected:
    // The base fixture comes first because it sets up the game and the directory written to here.
    // Each table has to exist before it is loaded: shops.csv names the food table, and the unit
    // table gives a unit of 3 by 2 cells and one of 6 by 3.
    void SetUp() override {
        FloorWalls::SetUp();
        Write("data/models/shops/shops.csv", "table,icon,name\n./data/food.csv,,Food\n");
        Write("data/food.csv",
              "h\n"
              "./data/models/shops/food/burger4.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger6.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/cafe1.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/models/shops/food/cafe4.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/models/shops/food/cafe6.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/models/shops/food/burger1.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n");
        game->LoadShopCategories();
        Write("data/units.csv", "h\n./data/u0.dff,1000,3,2,,0,0,0,0,0,0,0,0,0,2000,0,Small\n"
                                "./data/u1.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3000,0,Long\n");
        game->unitTypes = new ObjectList;
        game->LoadUnitTypes("./data/units.csv");
        game->state = 32;
    }
    // In a unit type, cell.flags holds the type's number from the table (1000 or 1001) and not
    // wall bits. Returns null for an unknown number.
    MallUnit* UnitType(int32_t id) {
        for (ListedObject* o = game->unitTypes->head; o; o = o->next)
            if (static_cast<MallUnit*>(o)->cell.flags == id) return static_cast<MallUnit*>(o);
        return nullptr;
    }
    // Finds a shop type by a piece of its file name and returns the first match from the tail, or
    // null. The stems used below, such as burger1, fit one row of the table each, so the order
    // does not matter.
    Shop* ShopType(const char* stem) {
        auto* category = static_cast<ShopCategory*>(game->shopCategories->head);
        for (ListedObject* o = category->shops->tail; o; o = o->prev)
            if (std::strstr(static_cast<Shop*>(o)->name, stem)) return static_cast<Shop*>(o);
        return nullptr;
    }
    // A demolish click on what the cursor chose.
    void Click(ModelObject* picked) {
        // RebuildFloors carries out the demolition. With a picked object it works on that object;
        // with null it takes the dragged rectangle between startBlock and endBlock.
        map->pickedObject = picked;
        map->cursorState = 2;
        map->RebuildFloors();
    }
};

TEST_F(Demolition, UnitsLoseAShopAClickThenGo) {
    MallFloor* s0 = Storey(0);
    Floor(s0, 1, 1, 8, 8);
    map->viewFloor = s0;
    auto* small = new MallUnit(UnitType(1000), At(s0, 2, 2)->cell.index, nullptr, 0);
    s0->units.Insert(small);
    // The count is set by hand since the unit was inserted without the unit tool. Six cells go, 60
    // - 6 = 54, and 54 / 9 = 6 steps give a limit of 10000 + 6 * 5000 = 40000.
    game->blocks.finance.builtCells = 60;
    Click(small);
    EXPECT_EQ(s0->units.count, 0u);
    EXPECT_EQ(game->blocks.finance.builtCells, 54);
    EXPECT_EQ(game->creditLimit, 40000);
    // The cursor must not keep pointing at a unit that is gone.
    EXPECT_EQ(map->pickedObject, nullptr);

    auto* unit = new MallUnit(UnitType(1001), At(s0, 5, 2)->cell.index, nullptr, 0);
    s0->units.Insert(unit);
    ASSERT_NE(unit->AddShop(ShopType("burger1"), 0), nullptr);
    ASSERT_NE(unit->AddShop(ShopType("cafe1"), 0), nullptr);
    const auto shops = [&] {
        int32_t n = 0;
        // Empty slots hold null, and the slot array itself may be null, so both are checked before
        // a shop is counted.
        for (int32_t k = 0; k < unit->slotCount && unit->slots; ++k) n += unit->slots[k] != nullptr;
        return n;
    };
    EXPECT_EQ(shops(), 2);
    Click(unit);
    EXPECT_EQ(shops(), 1);
    ASSERT_EQ(s0->units.count, 1u);
    Click(unit);
    EXPECT_EQ(shops(), 0);
    ASSERT_EQ(s0->units.count, 1u) << "the empty unit stays until the third click";
    Click(unit);
    EXPECT_EQ(s0->units.count, 0u);
}

TEST_F(Demolition, AUnitInTheFloorsCornerKeepsItsOuterWallsWithAShopAndAfterIt) {
    MallFloor* s0 = Storey(0);
    Floor(s0, 1, 1, 8, 8);
    map->viewFloor = s0;
    const GridShape grid = s0->Shape();
    const int32_t sides[] = {block_bits::kNorth, block_bits::kEast, block_bits::kSouth,
                             block_bits::kWest};
    // Gives the side under which the neighbour stores the same wall, as one edge is recorded on
    // both of its blocks.
    const auto facing = [](int32_t side) {
        return side == block_bits::kNorth   ? block_bits::kSouth
               : side == block_bits::kEast  ? block_bits::kWest
               : side == block_bits::kSouth ? block_bits::kNorth
                                            : block_bits::kEast;
    };
    // Every edge between a block inside the mall and one outside it carries
    // the wall on both sides; returns how many such edges touch `cells`.
    const auto sealed = [&](const std::vector<int32_t>& cells, const char* when) {
        int32_t edges = 0;
        for (int32_t i : cells) {
            const MallBlock* b = s0->blocks.BlockAt(i);
            for (int32_t side : sides) {
                const MallBlock* n = s0->blocks.BlockAt(grid.Neighbour(i, side));
                // Off the grid there is no block to carry the other half of the wall, and towards
                // a block inside the mall no outer wall is due; both are skipped.
                if (!n || n->occupied) continue;
                ++edges;
                EXPECT_TRUE(b->cell.flags & side) << when << ": block " << i << " side " << side;
                EXPECT_TRUE(n->cell.flags & facing(side))
                    << when << ": outside of block " << i << " side " << side;
            }
        }
        return edges;
    };
    // A long unit in the floor's corner, laid as the unit tool lays it.
    map->BeginFloorEdit(0);
    auto* unit = new MallUnit(UnitType(1001), At(s0, 1, 1)->cell.index, nullptr, 0);
    s0->units.Insert(unit);
    map->EndFloorEdit(0, 0);
    // The cells are collected now, while they still link to the unit, because the same blocks are
    // checked again after it has gone.
    std::vector<int32_t> cells;
    for (uint32_t i = 0; i < s0->blocks.count; ++i)
        if (s0->blocks.blocks[i]->cell.link == unit) cells.push_back(int32_t(i));
    ASSERT_EQ(cells.size(), 18u);
    // The unit lies at (1, 1), the floor's first corner, so one long and one short side face
    // outwards: 6 + 3 = 9 edges.
    EXPECT_GE(sealed(cells, "placed"), 9) << "two sides of the unit face the street";
    ASSERT_NE(unit->AddShop(ShopType("burger1"), 0), nullptr);
    sealed(cells, "with its shop");
    // The first click takes the shop, the second the empty unit. Both rebuild walls, and after
    // each the street side must be closed, because the floor under the unit stays inside the mall.
    Click(unit);
    sealed(cells, "its shop gone");
    Click(unit);
    EXPECT_EQ(s0->units.count, 0u);
    sealed(cells, "the unit gone");
    // No wall stays between the blocks it stood on.
    for (int32_t i : cells)
        for (int32_t side : sides) {
            // Neighbours that are themselves inside the mall must show no leftover wall of the
            // unit; the outer edges were checked just above.
            const MallBlock* n = s0->blocks.BlockAt(grid.Neighbour(i, side));
            if (n && n->occupied) EXPECT_FALSE(s0->blocks.BlockAt(i)->cell.flags & side) << i;
        }
}

TEST_F(Demolition, StairsGoWithTheirUpperHalfAndTheOpeningIsFloored) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    Floor(s0, 1, 1, 8, 8);
    Floor(s1, 1, 1, 8, 8);
    map->viewFloor = s0;
    MallObject* stairs =
        Record("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    PlaceAt(stairs, 4, 4);
    ASSERT_EQ(Objects(s0), 1);
    ASSERT_EQ(Objects(s1), 1);
    int32_t opening = 0;
    // The flag is 0 or 1, so the sum is the number of open blocks: the 2 by 4 stairs leave 8 of
    // them on the upper storey.
    for (uint32_t i = 0; i < s1->blocks.count; ++i) opening += s1->blocks.blocks[i]->cell.noFloor;
    EXPECT_EQ(opening, 8);
    const int32_t before = Built();
    Click(s0->objects.head ? static_cast<MallObject*>(s0->objects.head) : nullptr);
    EXPECT_EQ(Objects(s0), 0);
    EXPECT_EQ(Objects(s1), 0);
    // The opening is closed with the first material in the floor list, so this is how the newly
    // laid blocks are recognised. They must not keep a link to the removed stairs.
    Material* head = static_cast<TextureRecord*>(game->floorTextures->head)->material;
    opening = 0;
    for (uint32_t i = 0; i < s1->blocks.count; ++i) {
        MallBlock* b = s1->blocks.blocks[i];
        opening += b->cell.noFloor;
        if (b->floorMaterial == head) {
            EXPECT_EQ(b->cell.link, nullptr) << i;
        }
    }
    EXPECT_EQ(opening, 0) << "the opening is floored";
    EXPECT_EQ(Built() - before, 8 * 2) << "the floor tool's cost for 8 blocks on storey 1";
    EXPECT_EQ(game->blocks.rating.objectsRating, 0);
    // The repair takes place on storey 1, but the player's view must be back on storey 0
    // afterwards.
    EXPECT_EQ(map->viewFloor, s0);
}

TEST_F(Demolition, RangeTestsAcrossStoreys) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    Floor(s0, 1, 1, 8, 8);
    Floor(s1, 1, 1, 8, 8);
    // One block serves as occupant for three cells. It lives on the stack, so its links are
    // removed again at the end of the test.
    MallBlock occupant(game, nullptr);
    At(s1, 3, 3)->cell.link = &occupant;
    At(s0, 6, 6)->cell.link = &occupant;
    At(s0, 6, 6)->cell.cellKind = cover::kUnit;
    At(s0, 5, 5)->cell.link = &occupant;
    At(s0, 5, 5)->cell.cellKind = cover::kObject;
    struct Case {
        const char* name;
        MallFloor* view;
        int32_t r0, c0, r1, c1;
        // Tells the test to look at the storey above too, where a linked block makes the range
        // unusable.
        int32_t above;
        int32_t result;
    };
    // Result 2 allows the range and 1 refuses it. A single bad block decides: in the second case
    // (3, 3) alone lies under the occupant. A unit on the storey below refuses the range, while an
    // ordinary object there does not. The floor ends at column 8, so (8, 9) is outside.
    const Case cases[] = {
        {"plain floor", s0, 2, 2, 2, 4, 1, 2},
        {"under an occupant above", s0, 2, 2, 3, 3, 1, 1},
        {"on the grid's rim", s0, 0, 2, 1, 2, 1, 1},
        {"over a unit below", s1, 6, 6, 6, 6, 0, 1},
        {"over an object below", s1, 5, 5, 5, 5, 0, 2},
        {"off the floor", s0, 8, 8, 8, 9, 1, 1},
    };
    for (const Case& c : cases) {
        map->viewFloor = c.view;
        EXPECT_EQ(map->CheckDemolishRange(At(c.view, c.r0, c.c0)->cell.index,
                                          At(c.view, c.r1, c.c1)->cell.index, 1, c.view, c.above),
                  c.result)
            << c.name;
    }
    // The cursor refuses in demolish mode what the range test refuses.
    map->viewFloor = s0;
    map->SetToolMode(1);
    Cursor(3, 3);
    // Nothing is picked, so the cursor's answer comes from the range test on its block and not
    // from an object.
    map->pickedObject = nullptr;
    map->UpdateBuildCursor();
    EXPECT_EQ(map->cursorState, 1);
    // A refused spot is shown by the cursor's colour as well as by its state.
    EXPECT_EQ(map->cursorColour.red, 255);
    EXPECT_EQ(map->cursorColour.blue, 255);
    Cursor(2, 2);
    map->UpdateBuildCursor();
    EXPECT_EQ(map->cursorState, 2);
    map->SetToolMode(0);
    // The links must go before the occupant does, or the storeys would be torn down with pointers
    // to a dead block.
    for (MallBlock* b : {At(s1, 3, 3), At(s0, 6, 6), At(s0, 5, 5)}) {
        b->cell.link = nullptr;
        b->cell.cellKind = 0;
    }
}

TEST_F(Demolition, DragOverPlainFloorAndWallsComeDown) {
    MallFloor* s0 = Storey(0);
    MallFloor* s1 = Storey(1);
    Floor(s0, 1, 1, 8, 8);
    Floor(s1, 1, 1, 8, 8);
    map->viewFloor = s0;
    Cursor(3, 3);
    // The drag covers rows 3 to 4 and columns 3 to 5; with nothing picked, this rectangle is what
    // gets demolished.
    map->startBlock = At(s0, 3, 3);
    map->endBlock = At(s0, 4, 5);
    Click(nullptr);
    for (int32_t r : {3, 4})
        for (int32_t c : {3, 4, 5}) {
            EXPECT_EQ(At(s0, r, c)->occupied, 0) << r << c;
            // Storey 1 had a floor over the rectangle. With nothing left beneath, it is opened as
            // well.
            EXPECT_EQ(At(s1, r, c)->floorMaterial, hole) << r << c;
        }
    EXPECT_EQ(At(s0, 5, 3)->occupied, 1);
    // The cleared rectangle gets walls round it from the blocks still inside.
    EXPECT_EQ(Walls(s0, 5, 4) & W, W);

    // A wall the player drew inside the mall: picked, it comes down on both
    // blocks; an automatic outer wall is raised again by the edit's end.
    MallBlock* inner = At(s0, 6, 6);
    // Applying the type sets the wall on this block alone; the mirror call adds the south bit on
    // (6, 7), without which the neighbour would not know of the wall.
    inner->ApplyBlockType(map->BlockTypeWithFlags(N, true), nullptr, 0);
    map->MirrorWallBits(inner->cell.index, s0);
    ASSERT_EQ(Walls(s0, 6, 7) & S, S);
    MallBlock* rim = At(s0, 1, 4);
    ASSERT_EQ(Walls(s0, 1, 4), W);
    ASSERT_STREQ(inner->name, "./data/models/objects/walls.dff");
    Click(inner);
    EXPECT_EQ(Walls(s0, 6, 6), 0);
    EXPECT_EQ(Walls(s0, 6, 7) & S, 0) << "the neighbour's facing bit is cleared";
    EXPECT_FALSE(inner->WallUp(N));
    // The edge at row 1 still borders the street, so taking its wall down has no lasting effect.
    Click(rim);
    EXPECT_EQ(Walls(s0, 1, 4), W);
    EXPECT_TRUE(rim->WallUp(W));
}

TEST_F(Demolition, RemoveObjectIgnoresAnObjectNoStoreyLists) {
    MallFloor* s0 = Storey(0);
    Storey(1);
    map->viewFloor = s0;
    MallObject* plant = Record("./data/models/objects/decor/plant.dff,4500,1,1,,300,3,2,Plant");
    PlaceAt(plant, 4, 4);
    ASSERT_EQ(Objects(s0), 1);
    // A copy of the record that was never inserted into a storey. Removing it must not touch the
    // placed plant, the rating or the link on the floor, although both come from the same record.
    auto* stray = new MallObject(plant);
    owned.push_back(stray);
    const int32_t rating = game->blocks.rating.objectsRating;
    map->RemoveObject(stray);
    EXPECT_EQ(Objects(s0), 1);
    EXPECT_EQ(game->blocks.rating.objectsRating, rating);
    EXPECT_NE(At(s0, 4, 4)->cell.link, nullptr);
    // Debris and damage stay; an object is removed with its rating.
    map->RemoveObject(static_cast<MallObject*>(s0->objects.head));
    EXPECT_EQ(Objects(s0), 0);
    EXPECT_EQ(game->blocks.rating.objectsRating, rating - 3);
}

TEST_F(Demolition, AKeptPathSearchSeesWallsBuiltAndDemolished) {
    MallFloor* s0 = Storey(0);
    Floor(s0, 0, 0, 9, 9);
    // The search is built before the walls exist and reused after each change, so anything it
    // keeps between calls must not go stale.
    PathSearch kept(s0, game);
    const int32_t start = At(s0, 5, 1)->cell.index, goal = At(s0, 5, 8)->cell.index;
    const auto open = SearchTrip(kept, start, goal);
    ASSERT_EQ(open.first, kSearchFound);
    // The straight way runs along row 5 from column 1 to column 8 and counts both ends, which
    // makes eight blocks.
    EXPECT_EQ(open.second.size(), 8u);

    // A drawn wall between columns 4 and 5 over every row but the last.
    for (int32_t r = 0; r < 9; ++r) {
        MallBlock* block = At(s0, r, 4);
        block->ApplyBlockType(map->BlockTypeWithFlags(N, true), nullptr, 0);
        map->MirrorWallBits(block->cell.index, s0);
    }
    // Rows 0 to 8 are closed between columns 4 and 5, so the one gap is in row 9 and the way has
    // to pass (9, 4).
    const auto walled = SearchTrip(kept, start, goal);
    ASSERT_EQ(walled.first, kSearchFound);
    EXPECT_NE(walled.second, open.second);
    EXPECT_NE(
        std::find(walled.second.begin(), walled.second.end(), uint32_t(At(s0, 9, 4)->cell.index)),
        walled.second.end())
        << "round the wall's end";
    PathSearch fresh(s0, game);
    // A search made after the walls were built has nothing old to go by, so equal results show
    // that the kept one sees the present walls.
    EXPECT_EQ(SearchTrip(fresh, start, goal), walled);

    // One wall block demolished: the straight way again.
    Click(At(s0, 5, 4));
    ASSERT_EQ(Walls(s0, 5, 4), 0);
    EXPECT_EQ(SearchTrip(kept, start, goal), open);
    EXPECT_EQ(SearchTrip(fresh, start, goal), open);
}
