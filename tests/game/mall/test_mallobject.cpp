// Placed objects: footprints built from the generator's models, turning,
// laying footprints on a storey grid, doors, and placing stairs.
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/mallobjects.h"

namespace {

// Prototypes are read from table lines and stay in owned, which deletes them. A test that copies a
// prototype with new either hands the copy to a storey's list or deletes it itself.
class Objects : public MallFixture {
protected:
    // The generated models must be on disk before the first table line is turned into an object,
    // because loading happens in the constructor.
    void SetUp() override {
        MallFixture::SetUp();
        mkdata::OutputSet out;
        mkdata::AddMallObjects(out);
        out.WriteTo("data");
    }
    void TearDown() override {
        // The objects were built on the fixture's game, so they go before the base class takes
        // that down.
        for (MallObject* o : owned) delete o;
        MallFixture::TearDown();
    }
    // A prototype from a table line; `loaded` reads its model.
    MallObject* Line(const std::string& line, bool loaded = true) {
        Tokenizer fields(line.c_str());
        // The constructor's last argument works the other way round from loaded: 0 reads the model
        // and 1 skips it.
        auto* object = new MallObject(game, &fields, loaded ? 0 : 1);
        owned.push_back(object);
        return object;
    }
    MallObject* Built(const std::string& line, bool loaded = true) {
        MallObject* object = Line(line, loaded);
        // Without a model there are no frames to classify, so the object gets cells without flags,
        // which many tests then fill in by hand.
        object->BuildCells();
        return object;
    }
    static bool Hidden(Atomic* a) { return !(a->object.object.flags & ATOMIC_RENDER); }

    std::vector<MallObject*> owned;
};

// Counts by part of the name, so a role also matches longer names that contain it. An object
// without a model counts as 0.
int32_t CountAtomics(MallObject* o, const char* role) {
    int32_t n = 0;
    if (!o->clump) return 0;
    struct Ctx {
        const char* role;
        int32_t* n;
    } ctx{role, &n};
    ClumpForAllAtomics(
        o->clump,
        [](Atomic* a, void* data) -> Atomic* {
            auto* c = static_cast<Ctx*>(data);
            const char* own = FrameUserDataName(a);
            if (own && std::strstr(own, c->role)) ++*c->n;
            // Returning the atomic keeps the walk going; null would end it after this one.
            return a;
        },
        &ctx);
    return n;
}

} // namespace

TEST_F(Objects, CellsAndOffsetFromFrameDepths) {
    MallObject* stairs = Built("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    ASSERT_NE(stairs->cells, nullptr);
    ASSERT_NE(stairs->upperCells, nullptr);
    EXPECT_EQ(stairs->defaultCells, 0);
    // Cells are numbered along the depth first, so this 2 x 4 footprint is two rows of four.
    // Below, the first cell of each row has no floor. Above, no cell has a floor, and the rows are
    // closed by a south wall (8) at one end and a north wall (2) at the other.
    const int32_t lower[8] = {0, 1, 1, 1, 0, 1, 1, 1};
    const int32_t upper[8] = {8, 0, 0, 2, 8, 0, 0, 2};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(stairs->cells[k].flags, lower[k]) << k;
        EXPECT_EQ(stairs->upperCells[k].flags, upper[k]) << k;
    }
    // Footprint-only atomics are gone; doors stay.
    EXPECT_EQ(CountAtomics(stairs, "floor"), 0);
    EXPECT_EQ(CountAtomics(stairs, "ceiling"), 0);
    EXPECT_EQ(CountAtomics(stairs, "door"), 2);
    // There is no door block until the object has been laid on a grid.
    EXPECT_EQ(stairs->doorBlock, -1);

    MallObject* north =
        Built("./data/models/objects/access/entranceN.dff,5003,2,1,,5000,10,0,Entrance");
    EXPECT_FLOAT_EQ(north->originOffset[0], 4.0f);
    EXPECT_FLOAT_EQ(north->originOffset[2], 0.0f);
    // The two cells carry the outer walls at the ends of the entrance, 16 for west and 4 for east.
    EXPECT_EQ(north->cells[0].flags, 16);
    EXPECT_EQ(north->cells[1].flags, 4);

    // Land keeps its floor atomic; a model without cells keeps the default.
    MallObject* grass = Built("./data/models/objects/land/grass.dff,4600,1,1,,500,2,0,Grass");
    EXPECT_EQ(CountAtomics(grass, "floor"), 1);
    MallObject* can = Built("./data/models/objects/debris/can.dff,7000,1,1,,0,0,0,Litter");
    EXPECT_EQ(can->defaultCells, 1);
    EXPECT_EQ(can->cells[0].flags, 0);
}

TEST_F(Objects, FramesPastTheFootprintAreIgnored) {
    // Nine cell frames on a 1 x 1 line: only cell 0 is written.
    MallObject* small = Built("./data/models/spec/rooms/arcade.dff,6100,1,1,,7000,10,1,Arcade");
    EXPECT_EQ(small->cells[0].flags, 1);
    MallObject* fountain =
        Built("./data/models/objects/decor/fountain.dff,4520,255,255,,2000,8,1,Fountain");
    // 255 in the table is not a real size. The object becomes 1 x 1 and is marked as having no
    // footprint, yet its single cell still has all four walls, 2 + 4 + 8 + 16 = 30.
    EXPECT_EQ(fountain->width, 1);
    EXPECT_EQ(fountain->depth, 1);
    EXPECT_EQ(fountain->noFootprint, 1);
    EXPECT_EQ(fountain->cells[0].flags, 30);
}

TEST_F(Objects, TriggersCountedAndHiddenContentsByLevel) {
    MallObject* food = Built("./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,Food");
    EXPECT_EQ(food->triggerCount, 2);
    ASSERT_NE(food->triggers, nullptr);
    // The array is allocated with room for the triggers, but its entries stay null until something
    // fills them.
    EXPECT_EQ(food->triggers[0], nullptr);
    Atomic* trigger = food->FindAtomicByName("trigger");
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(Hidden(trigger));
    EXPECT_EQ(FrameUserDataNumber(trigger), 110);

    MallObject* arcade = Built("./data/models/spec/rooms/arcade.dff,6100,3,3,,7000,10,1,Arcade");
    // Contents up to the given level are shown and those above it hidden. The walk below counts
    // shown atomics in slot 0 and hidden ones in slot 1.
    arcade->SetContentsLevel(2, ATOMIC_RENDER);
    int32_t counts[2] = {};
    ClumpForAllAtomics(
        arcade->clump,
        [](Atomic* a, void* data) -> Atomic* {
            const char* own = FrameUserDataName(a);
            if (own && std::strcmp(own, "contents") == 0)
                ++static_cast<int32_t*>(data)[Hidden(a) ? 1 : 0];
            return a;
        },
        counts);
    EXPECT_EQ(counts[0], 2); // levels 1 and 2
    EXPECT_EQ(counts[1], 1); // level 3
}

TEST_F(Objects, FloorTexturesJoinByName) {
    const int32_t before = game->floorTextures->count;
    MallObject* food = Built("./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,Food");
    ASSERT_EQ(game->floorTextures->count, before + 1);
    auto* head = static_cast<TextureRecord*>(game->floorTextures->head);
    EXPECT_STREQ(MaterialTextureName(head->material), "fl_unit");
    // A texture that is new to the list goes in at the head and also becomes the current one.
    EXPECT_EQ(game->currentFloorTexture, head);
    EXPECT_EQ(food->floorMaterial, head->material);
    // A second model of the same texture reuses the entry.
    game->currentFloorTexture = static_cast<TextureRecord*>(game->floorTextures->tail);
    MallObject* arcade = Built("./data/models/spec/rooms/arcade.dff,6100,3,3,,7000,10,1,Arcade");
    EXPECT_EQ(game->floorTextures->count, before + 1);
    EXPECT_EQ(arcade->floorMaterial, head->material);
    EXPECT_NE(game->currentFloorTexture, head);
    // Stairs join no floor list.
    MallObject* stairs = Built("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    EXPECT_EQ(game->floorTextures->count, before + 1);
    EXPECT_EQ(stairs->floorMaterial, nullptr);
}

// Once the level's catalogues are read the lists are closed: a model loaded
// later (a shop or room chosen in a list) adds no entry and leaves the
// current texture, so the positions saved games refer to keep their meaning.
TEST_F(Objects, ClosedTextureListsTakeNoNewEntry) {
    game->textureListsClosed = true;
    // Saved records store textures as positions in these lists. An insert at the head would shift
    // all of them by one, so the counts must not change once the lists are closed.
    const int32_t floors = game->floorTextures->count, walls = game->wallTextures->count;
    TextureRecord* floor = game->currentFloorTexture;
    MallObject* food = Built("./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,Food");
    EXPECT_EQ(game->floorTextures->count, floors);
    EXPECT_EQ(game->wallTextures->count, walls);
    EXPECT_EQ(game->currentFloorTexture, floor);
    // The room keeps its own floor texture, once for every model of it.
    ASSERT_NE(food->floorMaterial, nullptr);
    EXPECT_STREQ(MaterialTextureName(food->floorMaterial), "fl_unit");
    // A texture refused by the closed list is kept in this separate list, where later models with
    // the same texture find it and share one material.
    ASSERT_NE(game->unlistedTextures, nullptr);
    EXPECT_EQ(game->unlistedTextures->count, 1);
    EXPECT_EQ(static_cast<TextureRecord*>(game->unlistedTextures->head)->material,
              food->floorMaterial);
    MallObject* arcade = Built("./data/models/spec/rooms/arcade.dff,6100,3,3,,7000,10,1,Arcade");
    EXPECT_EQ(arcade->floorMaterial, food->floorMaterial);
    EXPECT_EQ(game->unlistedTextures->count, 1);
    // A listed texture of the same name is still taken from the list.
    game->textureListsClosed = false;
    Built("./data/models/spec/rooms/arcade.dff,6100,3,3,,7000,10,1,Arcade");
    ASSERT_EQ(game->floorTextures->count, floors + 1);
    EXPECT_EQ(game->currentFloorTexture, game->floorTextures->head);
    game->textureListsClosed = true;
    MallObject* again = Built("./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,Food");
    EXPECT_EQ(again->floorMaterial,
              static_cast<TextureRecord*>(game->floorTextures->head)->material);
    EXPECT_EQ(game->floorTextures->count, floors + 1);
}

TEST_F(Objects, RotateInQuarters) {
    MallObject* plant = Line("./data/models/objects/decor/plant.dff,4500,1,1", false);
    // Four quarter turns must come back to 0, not 360, and one turn back from 0 must wrap to 270.
    for (int i = 0; i < 4; ++i) plant->Rotate90(1);
    EXPECT_EQ(plant->Angle(), 0);
    plant->Rotate90(0);
    EXPECT_EQ(plant->Angle(), 270);
    plant->Rotate90(1);
    EXPECT_EQ(plant->Angle(), 0);
    MallObject* entrance = Line("./data/models/objects/access/entranceS.dff,5003,2,1", false);
    // Entrances do not turn. Their direction is part of the model, as in entranceN and entranceS.
    entrance->Rotate90(1);
    EXPECT_EQ(entrance->Angle(), 0);
}

TEST_F(Objects, TurnedWallsOnTheGridAndCellWallsAt) {
    MallFloor* floor = AddFloor(1, 10, 10);
    MallObject* plant = Built("./data/models/objects/decor/plant.dff,4500,1,1", false);
    plant->cells[0].flags = block_bits::kNorth;
    // A quarter turn carries the cell's north wall to the west side of the block. The cell itself
    // keeps its unturned flags, and the turn is worked out when the footprint is laid.
    plant->rotation[1] = 90;
    plant->cell.index = 44;
    ASSERT_TRUE(plant->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    MallBlock* block = floor->blocks.BlockAt(44);
    EXPECT_EQ(block->cell.flags & block_bits::kWalls, block_bits::kWest);
    EXPECT_EQ(block->cell.link, plant);
    EXPECT_EQ(plant->cells[0].link, block);
    // The wall shows on the neighbour's facing side too.
    EXPECT_EQ(floor->blocks.BlockAt(34)->cell.flags & block_bits::kEast, block_bits::kEast);
    EXPECT_EQ(plant->CellWallsAt(block), block_bits::kWest);
    // A block that the object does not cover gives -1, which is distinct from 0 for a covered
    // block without walls.
    EXPECT_EQ(plant->CellWallsAt(floor->blocks.BlockAt(45)), -1);
}

TEST_F(Objects, DoorRule) {
    AddFloor(1, 10, 10);
    // The shops' doors lie before the origin in its row, at 44 - 1 = 43 or, for burger5, at 44 - 4
    // = 40. The stairs are entered at 43 and left at 44 + 4 = 48, just past their fourth cell. The
    // shaft uses 43 both ways, and the plant has neither door nor exit.
    struct Case {
        const char* line;
        int32_t kind;
        int32_t cellFlags;
        int32_t door, exit;
        bool exitLinked;
    };
    // Origin 44 at 0 degrees: one step within a row is +1.
    const Case cases[] = {
        {"./data/models/shops/food/burger1.dff,2400,2,3", ModelObject::kShop, 0, 43, -1, false},
        {"./data/models/shops/food/burger5.dff,2400,2,3", ModelObject::kShop, 0, 40, -1, false},
        {"./data/models/objects/access/entranceS.dff,5003,2,1", ModelObject::kObject, 0, 44, 45,
         false},
        {"./data/models/objects/stairs/stairs.dff,5000,2,4", ModelObject::kObject, 0, 43, 48, true},
        {"./data/models/objects/stairs/shaft1.dff,5002,2,2", ModelObject::kObject, 0, 43, 43,
         false},
        {"./data/models/spec/rooms/arcade.dff,6100,3,3", ModelObject::kObject, 8, 44, -1, false},
        {"./data/models/objects/decor/plant.dff,4500,1,1", ModelObject::kObject, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MallObject* o = Built(c.line, false);
        o->kind = c.kind;
        for (int k = 0; k < o->width * o->depth; ++k) o->cells[k].flags = c.cellFlags;
        o->cell.index = 44;
        // The arcade's door cannot be told from the bare object and gives -1 here. Once its
        // footprint is on the grid the door is block 44, inside the room.
        EXPECT_EQ(o->DoorBlockFor(0, nullptr, nullptr, 44), c.cellFlags ? -1 : c.door);
        ASSERT_TRUE(o->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(o->doorBlock, c.door);
        EXPECT_EQ(o->exitBlock, c.exit);
        if (c.door >= 0) {
            EXPECT_EQ(game->map->viewFloor->blocks.BlockAt(c.door)->cell.link, o);
        }
        if (c.exitLinked) {
            EXPECT_EQ(game->map->viewFloor->blocks.BlockAt(c.exit)->cell.link, o);
        }
        // A fresh storey for the next case.
        ListedObject* used = game->map->storeys.head;
        // The storey is unlinked from the list before it is deleted, and viewFloor is cleared
        // because it would otherwise still point at it.
        game->map->storeys.Remove(used);
        delete used;
        game->map->viewFloor = nullptr;
        AddFloor(1, 10, 10);
    }
}

TEST_F(Objects, FootprintOverTheEdgeChangesNothing) {
    MallFloor* floor = AddFloor(1, 10, 10);
    MallObject* shop = Built("./data/models/shops/food/burger1.dff,2400,2,3", false);
    shop->kind = ModelObject::kShop;
    shop->cells[0].flags = block_bits::kNorth;
    // The cells would be 48, 49 and 50, and 50 is already the start of the next row. The whole
    // footprint has to be checked before the first block is written, which the loop below proves
    // by finding the grid untouched.
    shop->cell.index = 48; // column 8: the third cell would wrap
    EXPECT_FALSE(shop->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    // A span larger than the object's own cells is refused too.
    const FootprintSpan larger{44, 3, 3};
    EXPECT_FALSE(shop->ApplyFootprint(&larger, 0, nullptr, nullptr, nullptr));
    for (uint32_t i = 0; i < floor->blocks.count; ++i) {
        const MallBlock* b = floor->blocks.blocks[i];
        EXPECT_EQ(b->cell.link, nullptr);
        EXPECT_EQ(b->cell.flags, 0);
        EXPECT_EQ(b->occupied, 0);
    }
    EXPECT_EQ(shop->doorBlock, -1);
    // A 10 x 10 grid ends at block 99, so 100 and -1 are both refused as origins. From origin 0
    // the door would fall at -1, which also means no door.
    EXPECT_EQ(shop->DoorBlockFor(0, nullptr, nullptr, 100), -1);
    EXPECT_EQ(shop->DoorBlockFor(0, nullptr, nullptr, -1), -1);
    EXPECT_EQ(shop->DoorBlockFor(0, nullptr, nullptr, 44), 43);
    // A door that would lie off the grid is none.
    EXPECT_EQ(shop->DoorBlockFor(0, nullptr, nullptr, 0), -1);
}

TEST_F(Objects, DebrisUnderAPlacedObjectIsCleared) {
    MallFloor* floor = AddFloor(0, 10, 10);
    // Clearing the debris leaves the block's footfall at this threshold, which is why 25 turns up
    // again below.
    game->blocks.level.litterThreshold = 25;
    MallBlock* block = floor->blocks.BlockAt(44);
    block->AddDebris(0, nullptr);
    ASSERT_EQ(block->cell.hasDebris, 1);
    // Taken after the debris was added, so the footprint must bring it down by the 5 of that one
    // piece.
    const int32_t level = game->blocks.rating.debrisLevel;
    MallObject* plant = Built("./data/models/objects/decor/plant.dff,4500,1,1", false);
    plant->cell.index = 44;
    ASSERT_TRUE(plant->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(block->cell.hasDebris, 0);
    EXPECT_EQ(block->cell.footfall, 25);
    EXPECT_EQ(game->blocks.rating.debrisLevel, level - 5);
    EXPECT_EQ(block->occupied, 0); // a plain object leaves the block walkable
    EXPECT_EQ(block->cell.cellKind, 1);
}

TEST_F(Objects, PaintSurroundFallsBackToTheObjectAtTheBorder) {
    MallFloor* floor = AddFloor(1, 10, 10);
    MallObject* room = Line("./data/models/spec/rooms/arcade.dff,6100,3,3", false);
    room->cell.index = 22;
    Material* paint = game->currentFloorTexture->material;
    // A 3 x 3 area around block 0 would leave the grid, so the room's own cells are painted
    // instead, starting from its origin 22.
    room->PaintSurround(0, paint);
    for (int32_t i : {22, 23, 24, 32, 33, 34, 42, 43, 44})
        EXPECT_EQ(floor->blocks.BlockAt(i)->floorMaterial, paint) << i;
    EXPECT_EQ(floor->blocks.BlockAt(0)->floorMaterial, nullptr);
    Material* other = static_cast<TextureRecord*>(game->floorTextures->head)->material;
    // Block 66 is the centre here and not the origin, so the area runs from 55 to 77.
    room->PaintSurround(66, other);
    for (int32_t i : {55, 56, 57, 65, 66, 67, 75, 76, 77})
        EXPECT_EQ(floor->blocks.BlockAt(i)->floorMaterial, other) << i;
}

TEST_F(Objects, StairsPlaceAnUpperHalfOnTheStoreyAbove) {
    MallFloor* ground = AddFloor(0, 10, 10);
    MallFloor* first = AddFloor(1, 10, 10);
    game->map->viewFloor = ground;
    MallObject* prototype =
        Built("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    auto* stairs = new MallObject(prototype);
    // The copy joins the storey's list before it is placed, and from then on the test does not
    // delete it.
    ground->objects.Insert(stairs);
    ASSERT_TRUE(stairs->Place(prototype, 44));
    EXPECT_EQ(stairs->doorBlock, 43);
    EXPECT_EQ(stairs->exitBlock, 48);
    ASSERT_EQ(first->objects.count, 1);
    auto* upper = static_cast<MallObject*>(first->objects.head);
    // The upper half is a second object made by Place. It has no model of its own and is marked by
    // the value 4000 in its flags, but it has the same door and exit blocks as the lower half,
    // each on its own storey.
    EXPECT_EQ(upper->cell.flags, 4000);
    EXPECT_EQ(upper->clump, nullptr);
    EXPECT_EQ(upper->doorBlock, 43);
    EXPECT_EQ(upper->exitBlock, 48);
    EXPECT_EQ(ground->blocks.BlockAt(44)->cell.link, stairs);
    EXPECT_EQ(first->blocks.BlockAt(44)->cell.link, upper);
    // This is the wall 8 from the first upper cell, unturned because the stairs stand at 0
    // degrees.
    EXPECT_EQ(first->blocks.BlockAt(44)->cell.flags & block_bits::kWalls, block_bits::kSouth);
    // The upper blocks show the opening material.
    EXPECT_STREQ(MaterialTextureName(first->blocks.BlockAt(45)->floorMaterial), "fl_no");
    EXPECT_EQ(first->blocks.BlockAt(45)->cell.noFloor, 1);

    // With no storey above nothing is placed.
    game->map->viewFloor = first;
    auto* top = new MallObject(prototype);
    EXPECT_FALSE(top->Place(prototype, 22));
    EXPECT_EQ(first->blocks.BlockAt(22)->cell.link, nullptr);
    EXPECT_EQ(first->objects.count, 1);
    // This copy never joined a storey's list, so the test has to delete it.
    delete top;
}

TEST_F(Objects, ShaftKeepsItsSkeletonAndFirstCell) {
    MallObject* shaft = Built("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
    // The skeleton is needed for the door animations, so building the cells must not remove it.
    EXPECT_NE(shaft->FindHierarchy(), nullptr);
    EXPECT_EQ(shaft->cells[0].flags, 1);
    EXPECT_EQ(shaft->defaultCells, 1); // no frame classification for shafts
}

TEST_F(Objects, LinkAndResetFootprint) {
    MallFloor* floor = AddFloor(0, 10, 10);
    MallObject* shop = Built("./data/models/shops/food/burger1.dff,2400,2,3", false);
    shop->kind = ModelObject::kShop;
    shop->cells[0].flags = block_bits::kWest;
    shop->cell.index = 44;
    ASSERT_TRUE(shop->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    shop->LinkFootprint(0, shop, nullptr, 0, 0);
    EXPECT_EQ(floor->blocks.BlockAt(55)->cell.cellKind, 128);
    // Cell 4 of a 2 x 3 footprint is row 1, column 1, which from origin 44 is 44 + 10 + 1 = 55.
    EXPECT_EQ(shop->cells[4].index, 55);
    EXPECT_EQ(floor->blocks.BlockAt(shop->doorBlock)->cell.link, shop);
    // Undoing the link clears the kind and the link of the covered blocks, but the door block lies
    // outside the footprint and keeps its own.
    shop->LinkFootprint(1, nullptr, nullptr, 1, 0);
    EXPECT_EQ(floor->blocks.BlockAt(55)->cell.cellKind, 0);
    EXPECT_EQ(floor->blocks.BlockAt(55)->cell.link, nullptr);
    EXPECT_EQ(floor->blocks.BlockAt(shop->doorBlock)->cell.link, shop); // door links kept

    ASSERT_TRUE(floor->blocks.BlockAt(34)->cell.flags & block_bits::kEast);
    // The shop's west wall was also written on block 34 as an east wall, so the reset has to clear
    // both sides or the neighbour would keep half a wall.
    shop->ResetFootprintToGround();
    EXPECT_EQ(floor->blocks.BlockAt(44)->occupied, 0);
    EXPECT_EQ(floor->blocks.BlockAt(44)->cell.flags & block_bits::kWalls, 0);
    EXPECT_EQ(floor->blocks.BlockAt(34)->cell.flags & block_bits::kEast, 0);
}

TEST_F(Objects, PeopleAndAtriumsAreToldThroughThePlacementService) {
    struct Recorder : PlacementService {
        void ReplanVisitors(int32_t block, int32_t storey) override {
            // Block and storey are packed into one number, so 1044 is block 44 on storey 1. This
            // works as long as block indices stay below 1000.
            replans.push_back(block + 1000 * storey);
        }
        void ReleaseTargeting(MallObject* o) override { released.push_back(o); }
        void AddAtrium(MallObject* o) override { added.push_back(o); }
        void RemoveAtrium(MallObject* o) override { removed.push_back(o); }
        std::vector<int32_t> replans;
        std::vector<MallObject*> released, added, removed;
    } recorder;
    game->placement = &recorder;
    AddFloor(1, 10, 10);
    // A copy is made with new, outside owned, so that the test can delete it and see what the
    // destructor reports.
    auto* atrium = new MallObject(Line("./data/models/spec/atriums/atrium.dff,6500,3,3", false));
    atrium->BuildCells();
    atrium->cell.index = 44;
    ASSERT_TRUE(atrium->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    // One call comes for each covered block, row by row, because people heading there have to find
    // another way.
    EXPECT_EQ(recorder.replans,
              (std::vector<int32_t>{1044, 1045, 1046, 1054, 1055, 1056, 1064, 1065, 1066}));
    EXPECT_EQ(recorder.added, std::vector<MallObject*>{atrium});
    EXPECT_EQ(game->map->viewFloor->blocks.BlockAt(55)->cell.cellKind, 2);
    delete atrium;
    EXPECT_EQ(recorder.released.size(), 1u);
    EXPECT_EQ(recorder.removed.size(), 1u);

    // Debris does not send people elsewhere.
    recorder.replans.clear();
    MallObject* can = Built("./data/models/objects/debris/can.dff,7000,1,1", false);
    can->cell.index = 11;
    ASSERT_TRUE(can->ApplyFootprint(nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(recorder.replans.empty());
    // The recorder lives on this test's stack, while can is deleted later in TearDown. Its
    // destructor must not find the recorder through game.
    game->placement = nullptr;
}

TEST_F(Objects, MonthlyWearBreaksOldObjectsInAFullMall) {
    AddFloor(0, 10, 10);
    game->year = 3;
    game->month = 1;
    // Monthly work runs only in a frame that starts a new month.
    game->newMonth = 1;
    // An object breaks only if it is over a year old, its kind can break and the draw succeeds.
    // With capacity 100 the draw never goes above 110, so 115 shoppers always succeed and 5 do
    // not.
    const struct {
        int32_t ageMonths, capacity, shoppers, damageKind;
        bool breaks;
    } cases[] = {
        {11, 100, 500, 1, false}, // not a year old
        {13, 100, 5, 1, false},   // a quiet mall never draws above 1.1 x capacity
        {13, 100, 115, 1, true},  // a crowded one always does
        {13, 0, 500, 1, false},   // no capacity, no draw
        {13, 100, 115, 0, false}, // a kind that never breaks
        {13, 100, 115, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ageMonths * 1000 + c.shoppers);
        MallObject* plant = Built("./data/models/objects/decor/plant.dff,4500,1,1");
        plant->cell.damageKind = c.damageKind;
        plant->creationYear = 0;
        // With the year at 0, the month alone carries the whole creation date, so the age comes
        // out as exactly the months given in the case.
        plant->creationMonth = static_cast<int16_t>(game->CalendarMonths() - c.ageMonths);
        plant->visitsMonth = 4;
        game->blocks.population.capacity = static_cast<uint16_t>(c.capacity);
        game->blocks.population.shoppersInMall = static_cast<uint16_t>(c.shoppers);
        plant->FrameUpdate(0);
        EXPECT_EQ(plant->effect != nullptr, c.breaks);
        // The month's visits start again from 0 whether or not the object broke.
        EXPECT_EQ(plant->visitsMonth, 0);
    }
}

TEST_F(Objects, SparksLeftAYearCatchFireAndShaftsBreakOnTheGroundOnly) {
    AddFloor(0, 10, 10);
    AddFloor(1, 10, 10);
    MallObject* plant = Built("./data/models/objects/decor/plant.dff,4500,1,1");
    plant->cell.damageKind = 1;
    plant->StartDamage(0);
    ASSERT_NE(plant->effect, nullptr);
    game->newMonth = 1;
    // newMonth stays set, so each update counts as one month. Twelve only fill the counter, and
    // the thirteenth starts the fire and sets it back to 0.
    for (int m = 0; m < 12; ++m) plant->FrameUpdate(0);
    EXPECT_EQ(plant->onFire, 0);
    EXPECT_EQ(plant->sparkMonths, 12);
    plant->FrameUpdate(0);
    EXPECT_EQ(plant->onFire, 1);
    EXPECT_EQ(plant->sparkMonths, 0);
    // A burning object counts no more sparking months.
    plant->FrameUpdate(0);
    EXPECT_EQ(plant->sparkMonths, 0);

    MallObject* shaft = Built("./data/models/objects/stairs/shaft1.dff,5002,2,2");
    shaft->cell.damageKind = 1;
    // The argument is the storey. A shaft has a copy on each storey, and damage or fire started
    // for storey 1 is ignored, while the same call for the ground takes effect.
    shaft->StartDamage(1);
    EXPECT_EQ(shaft->effect, nullptr);
    shaft->StartFire(1);
    EXPECT_EQ(shaft->onFire, 0);
    shaft->StartDamage(0);
    EXPECT_NE(shaft->effect, nullptr);
    // No storey 5: nothing to show the damage on.
    MallObject* bench = Built("./data/models/objects/decor/bench.dff,4501,1,1");
    bench->cell.damageKind = 1;
    bench->StartDamage(5);
    EXPECT_EQ(bench->effect, nullptr);
}
