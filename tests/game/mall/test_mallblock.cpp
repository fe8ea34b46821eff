// Map blocks on a storey grid: neighbours, walls against neighbours, wall
// face textures, debris, texture indices and the map-file line.
#include <cstring>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/picture.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "tests/game/mall/mall_fixture.h"

namespace {

const char* TextureOf(const Material* m) { return MaterialTextureName(m); }

class Blocks : public MallFixture {
protected:
    MallBlock* Block(MallFloor* floor, int32_t i) { return floor->blocks.BlockAt(i); }
    // The text includes the line's closing newline, so the expected strings end in one as well.
    std::string Line(MallBlock* block) {
        char text[128];
        block->FormatRecord(text, sizeof text);
        return text;
    }
    // Walks from the tail, which is the first record of the table, so the earliest match in file
    // order wins. Flags must be equal, not merely contain the bits, and null means no such record.
    MallBlock* TypeWithFlags(int32_t flags, const char* part) {
        for (ListedObject* o = game->blockTypes->tail; o; o = o->prev) {
            auto* t = static_cast<MallBlock*>(o);
            if (t->cell.flags == flags && t->name && std::strstr(t->name, part)) return t;
        }
        return nullptr;
    }
};

} // namespace

TEST(BlockGrid, NeighboursOnThreeRowsOfFour) {
    // A step north or south is 1 within a row of four, and a step east or west is a whole row of
    // 4. So from 5, north is 6 and east is 9, while 3 ends its row and 4 starts one.
    const GridShape grid{4, 3};
    EXPECT_EQ(grid.North(3), -1);
    EXPECT_EQ(grid.East(8), -1);
    EXPECT_EQ(grid.West(4), 0);
    EXPECT_EQ(grid.South(4), -1);
    EXPECT_EQ(grid.North(5), 6);
    EXPECT_EQ(grid.East(5), 9);
    // Block 12 is itself off the grid of 0 to 11. It has no neighbours, although 12 - 4 = 8 would
    // be a valid block.
    EXPECT_EQ(grid.Neighbour(12, block_bits::kWest), -1);
    BlockArray empty;
    // At returns the address of a slot, not the block in it, and gives null for any index outside
    // the count, including on an array without storage.
    EXPECT_EQ(empty.At(0), nullptr);
    MallBlock* slots[2] = {};
    BlockArray two{slots, 2};
    EXPECT_EQ(two.At(1), &slots[1]);
    EXPECT_EQ(two.At(2), nullptr);
    EXPECT_EQ(two.At(-1), nullptr);
}

TEST_F(Blocks, TableGivesPrototypesInFileOrder) {
    ASSERT_EQ(game->blockTypes->count, static_cast<int32_t>(mkdata::BlockTypes().size()));
    auto* first = static_cast<MallBlock*>(game->blockTypes->tail);
    EXPECT_STREQ(first->name, "./data/models/objects/floor.dff");
    EXPECT_EQ(first->cell.flags, 1);
    EXPECT_EQ(first->width, 1);
    ASSERT_NE(first->clump, nullptr);
    // Prototype models belong to no block, whereas the model EnsureModel makes for a block names
    // that block as its owner.
    EXPECT_EQ(GetClumpOwner(first->clump), nullptr);
    MallBlock* rails = TypeWithFlags(2, "level2N");
    ASSERT_NE(rails, nullptr);
    EXPECT_STREQ(TextureOf(rails->wallMaterials[0]), "rails");
    EXPECT_EQ(TypeWithFlags(2, "floorN")->wallMaterials[0], nullptr);
    // Every wall combination has its record, railings and walls alike.
    for (int32_t flags = 2; flags <= 30; flags += 2) {
        MallBlock* wall = TypeWithFlags(flags, "wall");
        EXPECT_NE(wall ? wall : TypeWithFlags(flags, "floor"), nullptr) << flags;
        if (flags != 30) {
            EXPECT_NE(TypeWithFlags(flags, "level2"), nullptr) << flags;
        }
    }
}

TEST_F(Blocks, EnsureModelGivesLoweredWallsAndHidesTheFirstAtomic) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 5);
    ASSERT_EQ(b->clump, nullptr);
    // Without a model there is no frame to hold a position, so the block's own field is used.
    EXPECT_EQ(b->GetPosition(), &b->position);
    b->EnsureModel();
    ASSERT_NE(b->clump, nullptr);
    EXPECT_EQ(GetClumpOwner(b->clump), b);
    EXPECT_EQ(b->VisibleWalls(block_bits::kWalls), 0);
    // Bit 4 is the atomic's render flag.
    EXPECT_EQ(b->GetFirstAtomic()->object.object.flags & 4, 0);
    EXPECT_STREQ(FrameUserDataName(b->GetFirstAtomic()), "");
    // Faces come in pairs, one pair for each side, with the inner face at the even index and the
    // outer face at the odd one.
    for (int k = 0; k < 8; ++k)
        EXPECT_STREQ(TextureOf(b->wallMaterials[k]), k % 2 ? "wl_out" : "wl_in");
}

TEST_F(Blocks, RaiseWallsAgainstNeighbours) {
    MallFloor* floor = AddFloor(0);
    // Block 3 ends its row: no north neighbour, so it raises its own wall.
    Block(floor, 3)->RaiseWalls(block_bits::kNorth);
    EXPECT_EQ(Block(floor, 3)->VisibleWalls(block_bits::kWalls), block_bits::kNorth);
    // Block 8 shows its west wall; block 8 had no floor, so block 4 gets the ground.
    Block(floor, 8)->RaiseWalls(block_bits::kWest);
    EXPECT_EQ(Block(floor, 8)->VisibleWalls(block_bits::kWalls), block_bits::kWest);
    // Raising the west wall also gives the neighbour on that side a model, which it did not have
    // before.
    ASSERT_NE(Block(floor, 4)->clump, nullptr);
    EXPECT_STREQ(TextureOf(Block(floor, 4)->floorMaterial), "tarmak");
    // Block 4's east wall would face it: it stays down.
    Block(floor, 4)->RaiseWalls(block_bits::kEast);
    EXPECT_EQ(Block(floor, 4)->VisibleWalls(block_bits::kWalls), 0);
    // A block with a floor of its own leaves a new neighbour's floor alone.
    Block(floor, 1)->floorMaterial = game->currentFloorTexture->material;
    Block(floor, 1)->RaiseWalls(block_bits::kNorth);
    EXPECT_EQ(Block(floor, 2)->floorMaterial, nullptr);
    EXPECT_EQ(Block(floor, 1)->VisibleWalls(block_bits::kWalls), block_bits::kNorth);

    MallFloor* upper = AddFloor(1);
    Block(upper, 8)->RaiseWalls(block_bits::kWest);
    // Above the ground, a neighbour without a floor gets the open floor texture instead of tarmac.
    EXPECT_STREQ(TextureOf(Block(upper, 4)->floorMaterial), "fl_no");
    Block(upper, 8)->LowerWalls(block_bits::kWest, 1);
    EXPECT_EQ(Block(upper, 8)->VisibleWalls(block_bits::kWalls), 0);
}

TEST_F(Blocks, ApplyBlockTypeWallThenFloor) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 5);
    b->world = world;
    // 18 is 2 + 16, the north and west walls. North uses faces 0 and 1 and west uses 6 and 7, so
    // face 2 on the east must keep its default.
    MallBlock* wallType = TypeWithFlags(18, "wallx");
    ASSERT_NE(wallType, nullptr);
    b->ApplyBlockType(wallType, static_cast<TextureRecord*>(game->wallTextures->head)->material, 0);
    EXPECT_EQ(b->VisibleWalls(block_bits::kWalls), 18);
    EXPECT_EQ(b->inWorld, 1);
    EXPECT_STREQ(TextureOf(b->wallMaterials[0]), "wl_b");
    EXPECT_STREQ(TextureOf(b->wallMaterials[7]), "wl_b");
    EXPECT_STREQ(TextureOf(b->wallMaterials[2]), "wl_in"); // east untouched

    // Flags of 1 mean a floor and no walls. Applying the floor type lowers both walls and takes
    // the block's model out of the world again.
    b->cell.flags = 1;
    b->ApplyBlockType(static_cast<MallBlock*>(game->blockTypes->tail), nullptr, 0);
    EXPECT_EQ(b->VisibleWalls(block_bits::kWalls), 0);
    EXPECT_STREQ(TextureOf(b->floorMaterial), "fl_a");
    EXPECT_EQ(b->inWorld, 0);
}

TEST_F(Blocks, WallTextureRolesInsideAndOutside) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 5);
    b->EnsureModel();
    Material* brick = static_cast<TextureRecord*>(game->wallTextures->head)->material; // wl_b
    // On a free block the chosen texture goes on the outer face, and the inner face gets the plain
    // outside texture.
    b->SetWallTextures(block_bits::kNorth, brick);
    EXPECT_STREQ(TextureOf(b->wallMaterials[0]), "wl_out");
    EXPECT_STREQ(TextureOf(b->wallMaterials[1]), "wl_b");

    // On an occupied block the roles swap. The first call finds the default wl_out inside and
    // replaces it with the current wall texture wl_a, not with the brick asked for. Only the
    // second call, which finds wl_a there, puts wl_b on the inner face.
    b->occupied = 1;
    // The inner face still shows a default texture: it takes the current wall texture.
    b->SetWallTextures(block_bits::kNorth, brick);
    EXPECT_STREQ(TextureOf(b->wallMaterials[0]), "wl_a");
    EXPECT_STREQ(TextureOf(b->wallMaterials[1]), "wl_out");
    b->SetWallTextures(block_bits::kNorth, brick);
    EXPECT_STREQ(TextureOf(b->wallMaterials[0]), "wl_b");
}

TEST_F(Blocks, FormatRecordLines) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 5);
    EXPECT_EQ(Line(b), "-3\n"); // no model yet
    b->cell.flags = 1;
    b->floorMaterial = static_cast<TextureRecord*>(game->floorTextures->tail)->material; // fl_a
    b->RaiseWalls(block_bits::kNorth | block_bits::kWest);
    b->SetAllWallTextures(block_bits::kNorth,
                          static_cast<TextureRecord*>(game->wallTextures->head)->material);
    // The fields are the flags, the floor index, pieceWalls and two groups of four wall faces,
    // north first and west last. 19 is the floor 1 plus the walls 2 and 16. In a group, -1 stands
    // for a wall that is not up and -2 for a texture missing from the list.
    b->cell.pieceWalls = 2;
    // North in list (wl_b at 0), west still wl_in/wl_out (not in the list).
    EXPECT_EQ(Line(b), "19, 1, 2, 0, -1, -1, -2, 0, -1, -1, -2\n");
    // The first field stays 19 with the flags cleared, so it is not taken from them alone: the
    // walls still shown make up the 18. The floor index is what falls to -1.
    b->cell.flags = 0;
    EXPECT_EQ(Line(b), "19, -1, 2, 0, -1, -1, -2, 0, -1, -1, -2\n");
    // A block with either of these ground textures is written like an untouched one, even though
    // its walls are still up.
    for (const char* name : {"tarmak", "fl_path"}) {
        Material* m = Material_(name);
        b->floorMaterial = m;
        EXPECT_EQ(Line(b), "-3\n") << name;
        // The block must let go of the material before it is destroyed.
        b->floorMaterial = nullptr;
        MaterialDestroy(m);
    }
}

TEST_F(Blocks, TextureIndices) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 0);
    // This is a separate material with the same texture name as a listed one, so finding it at
    // index 1 shows that floors are matched by name.
    Material* a = Material_("fl_a");
    b->floorMaterial = a;
    EXPECT_EQ(b->FloorTextureIndex(), 1); // fl_b at the head, fl_a after it
    Material* grass = Material_("grass");
    b->floorMaterial = grass;
    EXPECT_EQ(b->FloorTextureIndex(), -1);

    // A land plot whose first material is the floor's: 1 once occupied.
    Write("data/land.csv", "h\n./data/models/objects/floor_p.dff,4600,1,1,,500,2,0,Grass\n");
    game->objectCategories = new ObjectList;
    auto* land = new ObjectCategory;
    game->objectCategories->Insert(land);
    land->objects = new ObjectList;
    game->LoadObjectTable("./data/land.csv", land->objects, 0, 0);
    land->icon = new Picture(game, "./data/images/icons/land/cat_land.png", 0, 0, 1, nullptr, 0);
    b->floorMaterial = FirstMaterial(static_cast<ModelObject*>(land->objects->head));
    EXPECT_EQ(b->HasLandFloor(), 1);
    EXPECT_EQ(b->FloorTextureIndex(), -1);
    b->occupied = 1;
    EXPECT_EQ(b->FloorTextureIndex(), 1);

    Material* other = Material_("wl_a");
    // With 1 as the second argument walls are matched by texture name, and a name that is not
    // listed gives -2.
    EXPECT_EQ(b->WallTextureIndex(other, 1), 1);
    EXPECT_EQ(b->WallTextureIndex(grass, 1), -2);
    // With 0 the material itself must be the listed one. A copy with a listed name is not found,
    // and the result is then the list's count, one past the last valid index.
    EXPECT_EQ(b->WallTextureIndex(other, 0), game->wallTextures->count);
    EXPECT_EQ(
        b->WallTextureIndex(static_cast<TextureRecord*>(game->wallTextures->head)->material, 0), 0);
    b->floorMaterial = nullptr;
    for (Material* m : {a, grass, other}) MaterialDestroy(m);
}

TEST_F(Blocks, DebrisCountsOnceAndShowsByStorey) {
    MallFloor* ground = AddFloor(0);
    MallFloor* upper = AddFloor(1);
    game->map->viewFloor = ground;
    game->debrisTypes = new ObjectList;
    Write("data/debris.csv", "h\n./data/models/objects/floor_p.dff,7000,1,1,,0,0,0,Litter\n");
    game->LoadObjectTable("./data/debris.csv", game->debrisTypes, 0, 0);
    static_cast<ModelObject*>(game->debrisTypes->head)->world = world;

    MallBlock* b = Block(ground, 5);
    b->AddDebris(0, nullptr);
    b->AddDebris(0, nullptr);
    // A piece of debris adds 5, and the second call on the same block adds nothing. Clearing twice
    // likewise takes the 5 off once, so the level cannot drop below what was added.
    EXPECT_EQ(game->blocks.rating.debrisLevel, 5);
    ASSERT_NE(b->cell.debris, nullptr);
    EXPECT_EQ(b->cell.debris->inWorld, 1);
    b->ClearDebris(0);
    b->ClearDebris(0);
    EXPECT_EQ(game->blocks.rating.debrisLevel, 0);
    EXPECT_EQ(b->cell.debris, nullptr);

    // Above the storey in view: hidden; with RenderFloors off only the view shows.
    Block(upper, 5)->AddDebris(1, nullptr);
    ASSERT_NE(Block(upper, 5)->cell.debris, nullptr);
    EXPECT_EQ(Block(upper, 5)->cell.debris->inWorld, 0);
    EXPECT_FLOAT_EQ(Block(upper, 5)->cell.debris->GetPosition()->y, kStoreyHeight);
    game->map->viewFloor = upper;
    settings.renderFloors = 0;
    // The ground is now below the storey in view, so whether its debris shows depends on
    // renderFloors alone.
    Block(ground, 6)->AddDebris(0, nullptr);
    EXPECT_EQ(Block(ground, 6)->cell.debris->inWorld, 0);
    settings.renderFloors = 1;
    Block(ground, 7)->AddDebris(0, nullptr);
    EXPECT_EQ(Block(ground, 7)->cell.debris->inWorld, 1);
    // No such storey: counted, but no piece.
    Block(ground, 8)->AddDebris(5, nullptr);
    EXPECT_EQ(Block(ground, 8)->cell.debris, nullptr);
    // Four blocks have had debris since the level was last 0, at 5 each. That includes block 8,
    // which counts although no piece was made for it.
    EXPECT_EQ(game->blocks.rating.debrisLevel, 20);
}

TEST_F(Blocks, HighlightShowsAndHidesItsPieceWithTheColourKeys) {
    MallFloor* floor = AddFloor(0);
    MallBlock* b = Block(floor, 2);
    b->highlight = new ModelObject(game, "./data/models/objects/floor_p.dff", nullptr, world);
    RGBA red{255, 0, 0, 255};
    ColourKeyTable keys{nullptr, &red, -1};
    b->ShowHighlight(&keys);
    EXPECT_EQ(b->cell.highlighted, 1);
    EXPECT_EQ(b->highlight->inWorld, 1);
    // The key colour has no green, so a zero here shows that it reached the highlight's material.
    EXPECT_EQ(FirstMaterial(b->highlight)->color.green, 0);
    b->HideHighlight(&keys);
    EXPECT_EQ(b->cell.highlighted, 0);
    EXPECT_EQ(b->highlight->inWorld, 0);
}
