// Placed objects breaking, burning and being mended with the mall rating, a
// shaft's saved damage on every storey, a special room's extra model, door
// animations without a skeleton, and an entrance's paved approach paths.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/framework/particles.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/people/pathsearch.h"
#include "game/people/worldscene.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/tools_fixture.h"
#include "tests/support/png_write.h"
#include "tests/support/test_camera.h"
#include "tools/mkdata/parts.h"

namespace {

constexpr const char* kPlant = "./data/models/objects/decor/plant.dff,4500,1,1";
constexpr const char* kShaft = "./data/models/objects/stairs/shaft1.dff,5002,2,2";
constexpr const char* kRoom = "./data/models/spec/rooms/food_court.dff,6040,3,3";

// The fake scene with spawn points the approach paths start from.
class SpawnScene : public play::FakeScene {
public:
    using FakeScene::FakeScene;
    int32_t SpawnPointCount() const override { return static_cast<int32_t>(points.size()); }
    // Any draw from 0 up picks a point by wrapping around: with three points, draw 4 gives
    // points[1]. The empty check has to come before the remainder, which would otherwise divide by
    // zero.
    SpawnPoint* PickSpawnPoint(int32_t draw) const override {
        if (points.empty() || draw < 0) return nullptr;
        return points[size_t(draw) % points.size()].get();
    }
    struct World* EngineWorld() const override {
        return engineWorld;
    }
    // The pointer stays good through later calls, because a growing vector moves the unique_ptrs
    // and not the points they hold.
    SpawnPoint* Add(uint16_t entry) {
        points.push_back(std::make_unique<SpawnPoint>());
        points.back()->entryBlock = entry;
        return points.back().get();
    }
    std::vector<std::unique_ptr<SpawnPoint>> points;
    // Null unless a fixture sets it, as EffectPicture does to have its effects drawn in the test's
    // world.
    World* engineWorld = nullptr;
};

class Effects : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        mkdata::OutputSet out;
        // The particle files have to be on disk before an object creates its first effect.
        mkdata::WriteParticles(out);
        out.WriteTo("data");
        game->worldScene = &spawns;
    }
    // A catalogue record of the object tool with its rating value.
    MallObject* Record(const std::string& line, uint16_t rating = 7) {
        if (!game->objectCategories) {
            game->objectCategories = new ObjectList;
            auto* category = new ObjectCategory;
            category->objects = new ObjectList;
            game->objectCategories->Insert(category);
        }
        Tokenizer fields(line.c_str());
        auto* record = new MallObject(game, &fields, 0);
        record->ratingValue = rating;
        record->BuildCells();
        static_cast<ObjectCategory*>(game->objectCategories->head)->objects->Insert(record);
        return record;
    }
    // The object tool as the map reader runs it: the record placed at its
    // own block (entrances) or the cursor's, with a saved damage state.
    MallObject* Place(MallObject* record, int32_t index, int16_t damage = 0) {
        MallFloor* view = map->viewFloor;
        // The index splits into row and column: on a storey of ten columns, 44 is row 4, column 4.
        Cursor(index / view->columns, index % view->columns);
        Vector3 at = view->BlockPosition(index, map->blockSize);
        // The record itself is moved to the block as well as the cursor, so a piece that goes by
        // either of them lands on the same spot.
        record->Translate(&at, 0);
        record->position = at;
        record->cell.index = index;
        game->placementPrototype = record;
        // The mode passes through 0 before 16, so the tool is entered afresh with this prototype
        // even after an earlier placement.
        map->SetToolMode(0);
        map->SetToolMode(16);
        map->cursorState = 2;
        map->PlacePiece(1, 1, damage);
        map->SetToolMode(0);
        game->placementPrototype = nullptr;
        // The piece just placed is taken from the head of the floor's list. Null means that the
        // floor has no objects.
        return view->objects.head ? static_cast<MallObject*>(view->objects.head) : nullptr;
    }
    // The running total. It starts at 0 for each test, may go below zero, and moves by the rating
    // value of the record.
    int32_t Rating() const { return game->blocks.rating.objectsRating; }

    SpawnScene spawns{&calls};
};

} // namespace

// ---- damage, fire and repair ---------------------------------------------------

TEST_F(Effects, TheRatingGoesOnlyWithAnEffect) {
    Storey(0);
    // Kinds 1 and 2 break on the ground storey, kinds 0 and 3 do not, and kind 1 does not either
    // when the storey passed is 5.
    const struct {
        int32_t kind, storey;
        bool breaks;
    } cases[] = {
        {1, 0, true}, {2, 0, true}, {0, 0, false}, {3, 0, false}, {1, 5, false},
    };
    Record(kPlant);
    for (const auto& c : cases) {
        // Puts both numbers into the failure message: 15 is kind 1 on storey 5.
        SCOPED_TRACE(c.kind * 10 + c.storey);
        // Set again for every case, since a breaking plant has taken its 7 away; 100 - 7 gives the
        // 93 below.
        game->blocks.rating.objectsRating = 100;
        MallObject* plant = Object(kPlant);
        plant->cell.damageKind = c.kind;
        plant->StartDamage(static_cast<uint8_t>(c.storey));
        EXPECT_EQ(plant->effect != nullptr, c.breaks);
        EXPECT_EQ(Rating(), c.breaks ? 93 : 100);
        // A second call while broken takes nothing more.
        plant->StartDamage(static_cast<uint8_t>(c.storey));
        EXPECT_EQ(Rating(), c.breaks ? 93 : 100);
    }
}

TEST_F(Effects, KindsAboveTwoNeverBreakInAFullMall) {
    Storey(0);
    Record(kPlant);
    MallObject* plant = Object(kPlant);
    plant->cell.damageKind = 3;
    game->year = 5;
    // The flag is not reset in the loop, so each of the 24 updates counts as the start of a month.
    // With 500 shoppers in a mall for 100 and five years gone by, conditions are at their worst
    // for the plant.
    game->newMonth = 1;
    game->blocks.population.capacity = 100;
    game->blocks.population.shoppersInMall = 500;
    for (int month = 0; month < 24; ++month) plant->FrameUpdate(0);
    EXPECT_EQ(plant->effect, nullptr);
    EXPECT_EQ(Rating(), 0) << "no rating withdrawn month after month";
}

TEST_F(Effects, WorkingBrokenBurningAndMendedAgain) {
    Storey(0);
    Record(kPlant);
    MallObject* plant = Object(kPlant);
    plant->cell.damageKind = 1;
    // The date is set after the plant was made, so the 4 and 3 found in its creation fields at the
    // end come from Repair, which makes the object count as new.
    game->month = 4;
    game->year = 3;

    // Mending or putting out a working object changes nothing.
    plant->Repair();
    plant->ExtinguishFire(0);
    EXPECT_EQ(Rating(), 0);
    EXPECT_EQ(plant->effect, nullptr);
    EXPECT_EQ(plant->onFire, 0);

    // Fire on a working object breaks it as well: it gets an effect and the rating falls from 0 to
    // -7.
    plant->StartFire(0);
    ASSERT_NE(plant->effect, nullptr);
    EXPECT_EQ(plant->onFire, 1);
    EXPECT_EQ(Rating(), -7);
    plant->ExtinguishFire(0);
    EXPECT_EQ(plant->onFire, 0);
    EXPECT_NE(plant->effect, nullptr) << "put out, still broken";
    // Set by hand so that its return to 0 can be seen as the work of Repair.
    plant->sparkMonths = 5;
    plant->Repair();
    EXPECT_EQ(plant->effect, nullptr);
    EXPECT_EQ(plant->sparkMonths, 0);
    // Repair gives back just what the damage took, -7 + 7.
    EXPECT_EQ(Rating(), 0);
    EXPECT_EQ(plant->creationMonth, 4);
    EXPECT_EQ(plant->creationYear, 3);
    // A second worker arriving late gives nothing back twice.
    plant->Repair();
    // A repair without an effect to remove leaves the rating alone; otherwise this would read 7.
    EXPECT_EQ(Rating(), 0);
}

TEST_F(Effects, AShaftLoadedBurningBurnsOnEveryStorey) {
    MallFloor* floors[3] = {Storey(0), Storey(1), Storey(2)};
    map->viewFloor = floors[0];
    MallObject* shaft = Record(kShaft, 5);
    shaft->cell.damageKind = 1;
    // The saved state 2 means broken and burning, 1 broken without fire. Both have to reach the
    // copy on each of the three storeys.
    for (int16_t state : {2, 1}) {
        SCOPED_TRACE(state);
        // Different blocks, far enough apart for two footprints of 2 x 2, so the second shaft does
        // not run into the first.
        const int32_t index = state == 2 ? 44 : 77;
        Place(shaft, index, state);
        for (MallFloor* s : floors) {
            // The block's link leads to the copy of the shaft on that storey, so effect and fire
            // are checked on three separate objects.
            auto* copy = static_cast<MallObject*>(s->blocks.BlockAt(index)->cell.link);
            ASSERT_NE(copy, nullptr) << int(s->storeyNumber);
            EXPECT_NE(copy->effect, nullptr) << int(s->storeyNumber);
            EXPECT_EQ(copy->onFire, state == 2 ? 1 : 0) << int(s->storeyNumber);
        }
    }
    // A shaft still breaks on the ground storey only of its own accord.
    MallObject* upper = static_cast<MallObject*>(floors[1]->objects.head);
    // The effect from loading has to go first; StartDamage would otherwise find the object broken
    // already and prove nothing about storey 1.
    upper->Repair();
    upper->StartDamage(1);
    EXPECT_EQ(upper->effect, nullptr);
}

TEST_F(Effects, ABrokenObjectDemolishedTakesItsRatingOnce) {
    Storey(0);
    MallObject* plant = Place(Record(kPlant), 22);
    ASSERT_NE(plant, nullptr);
    // Placing adds 7 and breaking takes it away again. Demolition must then take nothing more, or
    // the total would end at -7.
    EXPECT_EQ(Rating(), 7);
    plant->cell.damageKind = 2;
    plant->StartDamage(0);
    EXPECT_EQ(Rating(), 0);
    map->RemoveObject(plant);
    EXPECT_EQ(Rating(), 0);
}

namespace {

// A plant before the camera on the offscreen device, its effects drawn after
// the world as the game's render does.
class EffectPicture : public Effects {
protected:
    static constexpr int kWidth = 160, kHeight = 120;

    void SetUp() override {
        // The window size has to be in place before the base SetUp, which uses it; the camera and
        // the read-back below work with the same two numbers.
        windowWidth = kWidth;
        windowHeight = kHeight;
        Effects::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(ImageRegisterFileFormat("png", PngReadImage, nullptr));
        spawns.engineWorld = world;
        // White ambient light shows the plant in its own colours without shading, whichever way it
        // faces the camera.
        light = LightCreate(LIGHT_AMBIENT);
        const float white[4] = {1, 1, 1, 1};
        LightSetColor(light, white);
        WorldAddLight(world, light);
        ASSERT_TRUE(view.Create(kWidth, kHeight, 100.0f));
        WorldAddCamera(world, view.camera);
        // Level with the plant's top (where its damage effect starts), 4 in
        // front of it.
        const Vector3 at{0.0f, 2.5f, -4.0f};
        FrameTranslate(view.frame, &at, 2);
    }
    void TearDown() override {
        // Camera, light and clumps leave the world before the base TearDown, while the world they
        // are linked into still exists.
        if (view.camera) WorldRemoveCamera(world, view.camera);
        view.Destroy();
        if (light) {
            WorldRemoveLight(world, light);
            LightDestroy(light);
        }
        // Just some of the clumps were put into a world, so each is asked first.
        for (ModelObject* o : owned)
            if (o->clump && ClumpGetWorld(o->clump)) WorldRemoveClump(world, o->clump);
        Effects::TearDown();
        Im3DSetDriver(nullptr);
        WorldSetPipelineDriver(nullptr);
    }
    // Runs the effect a second and a half of frames, then keeps the last frame.
    std::vector<uint32_t> Shoot(const std::string& name, MallObject* object) {
        std::vector<uint32_t> pixels;
        for (int frame = 0; frame < 30; ++frame) {
            const RGBA clear{20, 24, 60, 255};
            CameraClear(view.camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
            CameraBeginUpdate(view.camera);
            WorldRender(world);
            // Drawn after the world but inside the same camera update, so the effect meets the
            // depth values that the plant has left.
            object->RenderEffect();
            CameraEndUpdate(view.camera);
            if (object->effect) object->effect->Update(0.05f);
        }
        pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        return pixels;
    }
    struct Warmth {
        int pixels = 0;
        // Starts one past the last row, so a picture without warm pixels reports 120. Row 0 is the
        // top of the picture, and a smaller number means higher.
        int top = kHeight; // the highest row with a warm pixel
    };
    // Bright warm pixels: the sparks and flames (the clear colour is blue).
    static Warmth Warm(const std::vector<uint32_t>& p) {
        Warmth w;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Red sits in bits 16 to 23, green in 8 to 15 and blue in the lowest eight.
                const uint32_t v = p[size_t(y) * kWidth + size_t(x)];
                const int r = int(v >> 16 & 255), g = int(v >> 8 & 255), b = int(v & 255);
                // The clear colour fails on red with 20, and a light grey such as 200, 200, 200
                // fails because red has to exceed blue by more than 40. An orange of 255, 160, 40
                // passes all three.
                if (r > 180 && g > 90 && r > b + 40) {
                    ++w.pixels;
                    if (y < w.top) w.top = y;
                }
            }
        return w;
    }

    Light* light = nullptr;
    TestCamera view;
};

} // namespace

TEST_F(EffectPicture, ABrokenObjectSparksAndABurningOneShowsFire) {
    Storey(0);
    Record(kPlant);
    MallObject* plant = Object(kPlant);
    ASSERT_NE(plant->clump, nullptr);
    // WorldRender draws just what is in the world, and adding the clump a second time has to be
    // avoided.
    if (!ClumpGetWorld(plant->clump)) WorldAddClump(world, plant->clump);
    plant->cell.damageKind = 1;
    // The picture before the damage is the baseline: with no warm pixel in the plant itself, the
    // later counts belong to the effects alone.
    const Warmth working = Warm(Shoot("effects_working", plant));
    plant->StartDamage(0);
    ASSERT_NE(plant->effect, nullptr);
    ASSERT_NE(plant->effect->texture, nullptr);
    const Warmth sparking = Warm(Shoot("effects_sparks", plant));
    // The plant is broken already, so this takes it from sparks to fire without a repair in
    // between.
    plant->StartFire(0);
    const Warmth burning = Warm(Shoot("effects_fire", plant));
    std::printf("warm pixels: working %d, sparks %d (top %d), fire %d (top %d)\n", working.pixels,
                sparking.pixels, sparking.top, burning.pixels, burning.top);
    EXPECT_EQ(working.pixels, 0);
    EXPECT_GT(sparking.pixels, 10);
    // Measured against the sparks of the same run instead of a fixed number, so the test does not
    // hang on exact pixel counts.
    EXPECT_GT(burning.pixels, 4 * sparking.pixels) << "flames fill far more than sparks";
    EXPECT_LT(burning.top, sparking.top) << "and rise higher";
}

// ---- extra models and doors ------------------------------------------------------

TEST_F(Effects, ASpecialRoomShowsItsExtraModelInPlaceOfThePlaceholder) {
    Storey(0);
    MallFloor* upper = Storey(1);
    // Storey 1 gives the extra model a height that differs from 0, so the check on its y value can
    // tell the storeys apart.
    map->viewFloor = upper;
    MallObject* room = Record(kRoom);
    MallObject* placed = Place(room, 44);
    ASSERT_NE(placed, nullptr);
    ASSERT_NE(placed->extraModel, nullptr);
    EXPECT_NE(std::strstr(placed->extraModel->name, "spec/extra/extra_sign.dff"), nullptr);
    // The placeholder is found by a part of its name. It loses its render flag but keeps its
    // frame, which supplies the x and z of the extra model; y comes from the storey.
    Atomic* holder = placed->FindAtomicByNamePart("extra");
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->object.object.flags & ATOMIC_RENDER) << "the placeholder is hidden";
    const Vector3* at = placed->extraModel->GetPosition();
    const Vector3 frame = FrameGetWorldMatrix(AtomicGetFrame(holder))->position;
    EXPECT_FLOAT_EQ(at->x, frame.x);
    EXPECT_FLOAT_EQ(at->z, frame.z);
    EXPECT_FLOAT_EQ(at->y, 1 * kStoreyHeight);
    // Attached again, the model is replaced; without a placeholder it goes.
    placed->AttachExtraModel("extra", "./data/models/spec/extra/", 0);
    ASSERT_NE(placed->extraModel, nullptr);
    EXPECT_FLOAT_EQ(placed->extraModel->GetPosition()->y, 0.0f);
    // When no atomic carries the name, the earlier model is still taken away and none replaces it.
    placed->AttachExtraModel("nothing-such", "./data/models/spec/extra/", -1);
    EXPECT_EQ(placed->extraModel, nullptr);
}

TEST_F(Effects, ADoorModelWithoutDigitsOrSkeletonLoadsDoorsOneAndPlaysNothing) {
    const std::string folder = "data/models/objects/stairs/";
    // The plant's model under a shaft's name gives a door object whose file name has no digits and
    // whose clump has no skeleton.
    std::filesystem::copy_file(dir.File("data/models/objects/decor/plant.dff"),
                               dir.File(folder + "shaft.dff"));
    MallObject* shaft = Object("./data/models/objects/stairs/shaft.dff,5002,1,1");
    ASSERT_NE(shaft->clump, nullptr);
    // Both door animations are loaded even so. Without a hierarchy there is nothing to play them
    // on, and the closing one must not become current.
    EXPECT_NE(shaft->openAnimation, nullptr);
    EXPECT_NE(shaft->closeAnimation, nullptr);
    EXPECT_EQ(shaft->hierarchy, nullptr);
    EXPECT_NE(shaft->currentAnimation, shaft->closeAnimation);
}

// ---- approach paths --------------------------------------------------------------

namespace {

class Paths : public Effects {
protected:
    void SetUp() override {
        Effects::SetUp();
        s0 = Storey(0);
        // Looked up once the ground storey exists; the tests check these materials for null before
        // relying on them.
        paved = FirstMaterial(FindBlockType(game, "floor_p"));
        other = game->FindFloorTexture("fl_a");
    }
    // The side letter becomes part of the model's file name, as in entranceS.dff. The entrance
    // covers 2 x 1 blocks, and each of its two door blocks gets a route of its own.
    MallObject* Entrance(const char* side, int32_t index) {
        MallObject* record =
            Record(std::string("./data/models/objects/access/entrance") + side + ".dff,5003,2,1");
        return Place(record, index);
    }
    static std::vector<StoredRoute*> Routes(const SpawnPoint* point) {
        std::vector<StoredRoute*> routes;
        for (ListedObject* o = point->storedRoutes->head; o; o = o->next)
            routes.push_back(static_cast<StoredRoute*>(o));
        return routes;
    }
    static std::vector<int32_t> Blocks(const StoredRoute* route) {
        std::vector<int32_t> blocks;
        // The nodes run from the spawn point to the door, so front() is the entry block and back()
        // the door block reached.
        for (const PathNode* n = route->nodes; n; n = n->next)
            blocks.push_back(static_cast<int32_t>(n->block));
        return blocks;
    }
    int32_t CountFloor(const char* texture) const {
        int32_t n = 0;
        // The comparison yields 1 for a matching texture name and 0 otherwise, so the sum is the
        // number of blocks.
        for (uint32_t i = 0; i < s0->blocks.count; ++i)
            n +=
                std::strcmp(MaterialTextureName(s0->blocks.blocks[i]->floorMaterial), texture) == 0;
        return n;
    }
    // The storey has ten rows of ten: i / 10 is the row and i % 10 the column, and the border is
    // row or column 0 or 9.
    static bool OnBorder(int32_t i) {
        return i / 10 == 0 || i / 10 == 9 || i % 10 == 0 || i % 10 == 9;
    }

    MallFloor* s0 = nullptr;
    Material* paved = nullptr;
    Material* other = nullptr; // a floor that is not open tarmac
};

} // namespace

TEST_F(Paths, OnePathPerDoorBlockFromTheLaterOfTwoNearestSpawnPoints) {
    ASSERT_NE(paved, nullptr);
    SpawnPoint* first = spawns.Add(3);   // row 0, column 3: 4 + 1 blocks away
    SpawnPoint* second = spawns.Add(94); // row 9, column 4: 5 + 0 blocks away
    spawns.Add(99);                      // farther
    // A row of another floor across the way keeps it.
    ASSERT_NE(other, nullptr);
    // Row 7 lies between the spawn point in row 9 and the door in rows 4 and 5, so both routes
    // have to cross it.
    for (int32_t c = 0; c < 10; ++c) s0->blocks.BlockAt(70 + c)->floorMaterial = other;
    MallObject* south = Entrance("S", 44);
    ASSERT_NE(south, nullptr);
    ASSERT_EQ(south->doorBlock, 43);
    // Counted from block 44 the first two points are both 5 blocks away and block 99 is 10. In the
    // tie the point added later gets the routes and the earlier one none.
    EXPECT_TRUE(Routes(first).empty());
    const std::vector<StoredRoute*> routes = Routes(second);
    ASSERT_EQ(routes.size(), 2u);
    std::set<int32_t> ends;
    for (const StoredRoute* route : routes) {
        EXPECT_EQ(route->destination, south);
        const std::vector<int32_t> blocks = Blocks(route);
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_EQ(blocks.front(), 94);
        ends.insert(blocks.back());
        const PathNode* previous = nullptr;
        for (const PathNode* n = route->nodes; n; n = n->next) {
            // Each node names the one before it as its parent, and the first has none.
            EXPECT_EQ(n->parent, previous);
            previous = n;
            const auto i = static_cast<int32_t>(n->block);
            const char* floor = MaterialTextureName(s0->blocks.BlockAt(i)->floorMaterial);
            // Row 7 is tested before the border because blocks 70 and 79 belong to both. Paving
            // replaces open ground but neither another floor nor the tarmac of the border.
            if (i / 10 == 7) EXPECT_STREQ(floor, "fl_a") << i;
            else if (OnBorder(i)) EXPECT_STREQ(floor, "tarmak") << i;
            else EXPECT_STREQ(floor, "fl_path") << i;
        }
    }
    EXPECT_EQ(ends, (std::set<int32_t>{43, 53})) << "the door block and the one along the wall";
}

TEST_F(Paths, RelayingTwiceLeavesOneSetAndRemovalUnpaves) {
    SpawnPoint* point = spawns.Add(94);
    MallObject* south = Entrance("S", 44);
    ASSERT_NE(south, nullptr);
    const int32_t pavedBlocks = CountFloor("fl_path");
    EXPECT_GT(pavedBlocks, 3);
    // Each call has to take up the old routes before it lays new ones; otherwise the two calls
    // would leave six routes instead of two.
    south->RelayApproachPath(point, nullptr);
    south->RelayApproachPath(point, nullptr);
    EXPECT_EQ(Routes(point).size(), 2u);
    EXPECT_EQ(CountFloor("fl_path"), pavedBlocks);
    // Not on an upper storey.
    MallFloor* s1 = Storey(1);
    // The storey passed decides: for one above the ground the call returns with routes and paving
    // as they were.
    south->RelayApproachPath(point, s1);
    EXPECT_EQ(Routes(point).size(), 2u);
    // The entrance stands on the ground storey, so that one is put in view before the removal.
    map->viewFloor = s0;
    map->RemoveObject(south);
    EXPECT_TRUE(Routes(point).empty());
    EXPECT_EQ(CountFloor("fl_path"), 0) << "the paving back to ground";
}

TEST_F(Paths, AnEastDoorRunsAlongItsRowAndNoSpawnPointLaysNothing) {
    // Placed before any spawn point exists: the entrance itself is accepted, but there is nowhere
    // for a path to start.
    MallObject* lone = Entrance("S", 24);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(CountFloor("fl_path"), 0);

    SpawnPoint* point = spawns.Add(5); // row 0, column 5
    MallObject* east = Entrance("E", 55);
    ASSERT_NE(east, nullptr);
    // Block 65 is one row on from 55. The two ends, 65 and 66, are neighbours in row 6, whereas
    // those of the south entrance, 43 and 53, share a column.
    ASSERT_EQ(east->doorBlock, 65);
    std::set<int32_t> ends;
    for (const StoredRoute* route : Routes(point)) ends.insert(Blocks(route).back());
    EXPECT_EQ(ends, (std::set<int32_t>{65, 66}));
}
