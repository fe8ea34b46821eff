// Lift cars: stops, arrival window, steps, waits and doors, ping-pong at the
// ends and visibility by the storey in view.
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/framework/tokenizer.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "game/mall/liftcar.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/mallobjects.h"

namespace {
// Door animations only compared by address.
Animation* const kOpen = reinterpret_cast<Animation*>(0x10);
Animation* const kClose = reinterpret_cast<Animation*>(0x20);
} // namespace

// The car's stops hold raw pointers to the shaft objects, so the fixture owns both and controls
// the order in which they go. Tests build a lift with Make and then drive it one frame at a time
// through Update.
class Lifts : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        view = AddFloor(0, 10, 10);
        game->timeScale = 1.0f;
        game->frameTime = 0.5f;
    }
    void TearDown() override {
        // The door animations are made-up addresses that must never be dereferenced, so they are
        // taken off the shafts before the shafts are destroyed.
        for (auto& s : shafts) s->openAnimation = s->closeAnimation = nullptr;
        // The car goes first because its stops still point at the shafts.
        car.reset();
        shafts.clear();
        MallFixture::TearDown();
    }
    // A car with one shaft per storey height given, the ground's first.
    LiftCar* Make(std::initializer_list<float> heights, const char* model = nullptr) {
        // A second call replaces the car but appends to shafts, so a test that calls this in a
        // loop has to empty shafts itself to keep the indices starting at 0.
        car = std::make_unique<LiftCar>(game, model);
        for (float y : heights) {
            shafts.push_back(std::make_unique<MallObject>(game, static_cast<const char*>(nullptr),
                                                          nullptr, nullptr, nullptr, 0));
            shafts.back()->openAnimation = kOpen;
            shafts.back()->closeAnimation = kClose;
            const Vector3 at{0.0f, y, 0.0f};
            car->AddStop(&at, 10, shafts.back().get());
        }
        // Stops are listed newest first, so the last index is the first height given. With two
        // heights the count is 2 and index 1 is the ground stop.
        car->Start(1.0f, PingPong, static_cast<uint16_t>(car->stops->count - 1));
        return car.get();
    }
    float Y() { return car->GetPosition()->y; }

    std::unique_ptr<LiftCar> car;
    std::vector<std::unique_ptr<MallObject>> shafts;
    MallFloor* view = nullptr;
};

TEST_F(Lifts, StopsAreListedNewestFirst) {
    Make({0.0f, 4.02f, 8.04f});
    EXPECT_EQ(car->StopAt(0)->object, shafts[2].get());
    EXPECT_EQ(car->StopAt(2)->object, shafts[0].get());
    // An index one past the last stop gives null, so callers can probe without knowing the count.
    EXPECT_EQ(car->StopAt(3), nullptr);
    EXPECT_EQ(car->currentStop, car->StopAt(2));
}

TEST_F(Lifts, ArrivalWindowIsOneTenthInEveryAxis) {
    const struct {
        Vector3 at;
        bool arrives;
    } cases[] = {
        {{0.1f, 0.1f, -0.1f}, true}, {{0.1f, 0.11f, 0.0f}, false}, {{0, 0, -0.11f}, false}};
    for (const auto& c : cases) {
        Make({0.0f});
        car->Translate(&c.at, 0);
        car->Update();
        // Arriving loads the stop's wait into waitTime, so a positive value is the sign that the
        // car stopped here.
        EXPECT_EQ(car->waitTime > 0.0f, c.arrives);
        if (c.arrives) {
            EXPECT_EQ(Y(), 0.0f); // put on the stop exactly
        }
        // Each round starts with no shafts, again with the false animation addresses removed
        // before the objects die.
        for (auto& s : shafts) s->openAnimation = s->closeAnimation = nullptr;
        shafts.clear();
    }
}

TEST_F(Lifts, TwoStoreysPingPongWithDoors) {
    Make({0.0f, 4.02f});
    MallObject* ground = shafts[0].get();
    MallObject* upper = shafts[1].get();
    game->frameTime = 0.25f;
    car->Update(); // arrives at the ground stop
    EXPECT_EQ(car->currentStop->object, ground);
    EXPECT_EQ(ground->currentAnimation, kOpen);
    EXPECT_FLOAT_EQ(car->waitTime, 10.0f);
    // The arrival frame takes nothing off the wait, so 10 units at 0.25 a frame need exactly 40
    // more updates, and the last of them closes the door.
    for (int i = 0; i < 40; ++i) car->Update();
    EXPECT_EQ(ground->currentAnimation, kClose);
    EXPECT_EQ(Y(), 0.0f);
    // End of the list: it turns and rides up at 0.25 a frame.
    car->Update();
    EXPECT_TRUE(car->backwards);
    EXPECT_EQ(car->nextStop->object, upper);
    // The turning frame does not move the car, so four more frames give 4 x 0.25 = 1.0.
    for (int i = 0; i < 4; ++i) car->Update();
    EXPECT_NEAR(Y(), 1.0f, 1e-5f);
    // From 1.0, twelve frames bring the car to 4.0, which is within 0.1 of 4.02. The limit of 20
    // ends the loop if the stop is missed, and the checks below then fail.
    for (int i = 0; i < 20 && car->currentStop->object != upper; ++i) car->Update();
    EXPECT_EQ(car->currentStop->object, upper);
    EXPECT_EQ(upper->currentAnimation, kOpen);
    EXPECT_FLOAT_EQ(Y(), 4.02f);
    // Forty frames of waiting and one for the turn at this end. The way down takes about 16
    // frames, which again fits in the limit of 20.
    for (int i = 0; i < 41; ++i) car->Update();
    for (int i = 0; i < 20 && car->currentStop->object != ground; ++i) car->Update();
    EXPECT_EQ(car->currentStop->object, ground);
    EXPECT_EQ(Y(), 0.0f);
}

TEST_F(Lifts, LongFramesMoveAndWaitAtMostOneUnit) {
    Make({0.0f, 8.04f});
    // Scale 3 times frame time 2 would be 6 units a frame. The first update arrives and loads 10,
    // and the second takes off 1 instead of 6, leaving 9.
    game->timeScale = 3.0f;
    game->frameTime = 2.0f;
    car->Update();
    car->Update();
    EXPECT_FLOAT_EQ(car->waitTime, 9.0f);
    // Less than one step is left, so the next update ends the wait. One more turns the car and the
    // third moves it, by 1 and not by 6.
    car->waitTime = 0.5f;
    car->Update(); // closes the door
    EXPECT_EQ(shafts[0]->currentAnimation, kClose);
    car->Update(); // turns
    car->Update();
    EXPECT_FLOAT_EQ(Y(), 1.0f);
}

TEST_F(Lifts, StepsLargerThanTheWindowStillArrive) {
    Make({0.0f, 4.02f});
    // A step of 0.3 is wider than the whole window of 0.2. Thirteen steps reach 3.9 and fourteen
    // reach 4.2, both more than 0.1 from 4.02, so the car must also notice that it has passed the
    // stop.
    game->frameTime = 0.3f;
    car->Update();
    car->waitTime = 0.0f;
    int frames = 0;
    while (car->currentStop->object != shafts[1].get() && frames < 100) {
        car->Update();
        ++frames;
    }
    EXPECT_LT(frames, 100);
    EXPECT_FLOAT_EQ(Y(), 4.02f);
}

TEST_F(Lifts, OneStopLiftWaitsThereAtEveryArrival) {
    Make({0.0f});
    for (int round = 0; round < 3; ++round) {
        car->Update();
        EXPECT_FLOAT_EQ(car->waitTime, 10.0f) << round;
        // Twenty updates of 0.5 use up the wait of 10. The next one finds no further stop and
        // names the same stop again, so the following round starts with a new arrival.
        for (int i = 0; i < 20; ++i) car->Update();
        EXPECT_EQ(shafts[0]->currentAnimation, kClose);
        car->Update(); // the end of the list
        EXPECT_EQ(car->nextStop, car->StopAt(0));
    }
}

TEST_F(Lifts, ShownByTheStoreyInView) {
    Make({0.0f, 4.02f}, "./data/models/objects/walls.dff");
    car->world = world;
    car->waitTime = 0.0f;
    // With renderFloors 0 the car shows only on the storey in view, and a car at 2.0 is not yet on
    // storey 1. With 1 it shows from below as well, so 2.0 and 4.02 are visible from storey 1 but
    // 8.04 is not.
    const struct {
        float y;
        int32_t renderFloors, storey, shown;
    } cases[] = {{0.0f, 0, 0, 1}, {4.02f, 0, 0, 0}, {2.0f, 0, 1, 0},
                 {2.0f, 1, 1, 1}, {4.02f, 1, 1, 1}, {8.04f, 1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        settings.renderFloors = c.renderFloors;
        view->storeyNumber = static_cast<int8_t>(c.storey);
        // Stopped and with wait left, the car stays at the height the case gives it, so the update
        // decides nothing but visibility.
        car->running = 0;
        car->waitTime = 1.0f;
        const Vector3 at{0.0f, c.y, 0.0f};
        car->Translate(&at, 0);
        car->Update();
        EXPECT_EQ(car->inWorld, c.shown);
    }
    car->RemoveFromWorld();
}

TEST(LiftModel, NumberedLikeTheShaft) {
    char out[128];
    // The directory and the number 3 are kept, and only the word shaft in the file name becomes
    // lift.
    LiftCarModelFor("./data/models/objects/stairs/shaft3.dff", out, sizeof out);
    EXPECT_STREQ(out, "./data/models/objects/stairs/lift3.dff");
}

// Shafts placed on the generated storeys: one copy a storey, one car, its
// stops and the doors it plays.
class ShaftPlacement : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        // The generated files have to be on disk before the piece is made, because its constructor
        // reads the model when the last argument is 0.
        mkdata::OutputSet out;
        mkdata::AddMallObjects(out);
        out.WriteTo("data");
        Tokenizer line("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
        piece = std::make_unique<MallObject>(game, &line, 0);
        piece->BuildCells();
        game->timeScale = 1.0f;
        game->frameTime = 0.25f;
    }
    void TearDown() override {
        piece.reset();
        MallFixture::TearDown();
    }
    // The piece over block i of the storey in view, as the build cursor holds it.
    void Hover(int32_t i) {
        // Needs a storey in view. The height comes from the storey number, so on storey 1 the
        // piece sits at kStoreyHeight.
        MallFloor* view = game->map->viewFloor;
        Vector3 at = view->BlockPosition(i, game->map->blockSize);
        at.y = static_cast<float>(view->storeyNumber) * kStoreyHeight;
        piece->Translate(&at, 0);
    }
    // Gives null unless the storey holds exactly one object, so a missing copy and a duplicate
    // both fail the caller's check.
    static MallObject* Only(MallFloor* storey) {
        return storey->objects.count == 1 ? static_cast<MallObject*>(storey->objects.head)
                                          : nullptr;
    }

    std::unique_ptr<MallObject> piece;
};

TEST_F(ShaftPlacement, OneStoreyMakesNothing) {
    MallFloor* ground = AddFloor(0, 10, 10);
    Hover(44);
    EXPECT_EQ(game->map->PlaceShaft(piece.get(), 44), nullptr);
    EXPECT_EQ(ground->objects.count, 0);
    EXPECT_EQ(game->map->liftCars.count, 0);
}

TEST_F(ShaftPlacement, ThreeStoreysOneCarWithAStopEach) {
    MallFloor* floors[3] = {AddFloor(0, 10, 10), AddFloor(1, 10, 10), AddFloor(2, 10, 10)};
    // The middle storey is in view, so the test can tell that placing copies above and below it
    // puts the view and the piece's height back afterwards.
    game->map->viewFloor = floors[1];
    Hover(44);
    LiftCar* car = game->map->PlaceShaft(piece.get(), 44);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(game->map->viewFloor, floors[1]);
    EXPECT_FLOAT_EQ(piece->GetPosition()->y, kStoreyHeight);
    EXPECT_EQ(game->map->liftCars.head, car);
    EXPECT_STREQ(car->name, "./data/models/objects/stairs/lift1.dff");
    EXPECT_NE(car->clump, nullptr);
    ASSERT_EQ(car->stops->count, 3);
    Material* noFloor = FirstMaterial(FindBlockType(game, "floor_no.dff"));
    for (int32_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        MallObject* copy = Only(floors[s]);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->liftCar, car);
        // Stops are listed newest first: the ground's is the last.
        EXPECT_EQ(car->StopAt(2 - s)->object, copy);
        EXPECT_FLOAT_EQ(car->StopAt(2 - s)->wait, 10.0f);
        EXPECT_FLOAT_EQ(copy->GetPosition()->y, static_cast<float>(s) * kStoreyHeight);
        MallBlock* block = floors[s]->blocks.BlockAt(44);
        EXPECT_EQ(block->cell.link, copy);
        EXPECT_EQ(block->cell.cellKind, 16);
        // The ground keeps its floor. On the storeys above, the shaft opens the floor it passes
        // through.
        if (s > 0) {
            EXPECT_EQ(block->floorMaterial, noFloor);
        }
    }
    // It starts for the ground stop, running back and forth.
    EXPECT_EQ(car->currentStop, car->StopAt(2));
    EXPECT_TRUE(car->running);
    EXPECT_EQ(car->mode, PingPong);
}

TEST_F(ShaftPlacement, SavedDamageBreaksEveryStoreysCopy) {
    MallFloor* ground = AddFloor(0, 10, 10);
    MallFloor* upper = AddFloor(1, 10, 10);
    Hover(44);
    // Kind 0 never breaks, so the piece needs another kind before it is copied to the storeys. The
    // last argument of PlaceShaft is the saved state: 2 burns, while 1 has the effect without
    // fire.
    piece->cell.damageKind = 1;
    ASSERT_NE(game->map->PlaceShaft(piece.get(), 44, 2), nullptr);
    // The saved state is the whole shaft's: every copy burns.
    for (MallFloor* s : {ground, upper}) {
        EXPECT_EQ(Only(s)->onFire, 1);
        EXPECT_NE(Only(s)->effect, nullptr);
    }
    Hover(66);
    ASSERT_NE(game->map->PlaceShaft(piece.get(), 66, 1), nullptr);
    for (MallFloor* s : {ground, upper}) {
        // Each storey now holds two shafts, so Only would return null. New objects go in at the
        // head, which makes the head the second shaft's copy.
        auto* broken = static_cast<MallObject*>(s->objects.head);
        EXPECT_NE(broken->effect, nullptr);
        EXPECT_EQ(broken->onFire, 0);
    }
}

TEST_F(ShaftPlacement, GroundThatRefusesTheShaftMakesNoLift) {
    MallFloor* ground = AddFloor(0, 10, 10);
    // With a second storey present, the refusal can come only from the grid and not from a lack of
    // storeys.
    AddFloor(1, 10, 10);
    game->map->viewFloor = ground;
    Hover(9);
    // Column 9 of 10: the second cell falls off the grid.
    EXPECT_EQ(game->map->PlaceShaft(piece.get(), 9), nullptr);
    EXPECT_EQ(game->map->liftCars.count, 0);
    EXPECT_EQ(ground->objects.count, 0);
}

TEST_F(ShaftPlacement, CarsMoveEachFrameAndPlayTheGeneratedDoors) {
    MallFloor* ground = AddFloor(0, 10, 10);
    AddFloor(1, 10, 10);
    game->map->viewFloor = ground;
    Hover(44);
    LiftCar* first = game->map->PlaceShaft(piece.get(), 44);
    Hover(66);
    LiftCar* second = game->map->PlaceShaft(piece.get(), 66);
    ASSERT_TRUE(first && second);
    // With two stops, index 1 is the ground's, where both cars arrive on the first update.
    MallObject* shaft = static_cast<MallObject*>(first->StopAt(1)->object);
    ASSERT_NE(shaft->openAnimation, nullptr);
    ASSERT_NE(shaft->closeAnimation, nullptr);
    ASSERT_NE(shaft->hierarchy, nullptr);
    AnimPlayer* player = shaft->hierarchy->player;
    EXPECT_EQ(player->animation, shaft->closeAnimation);

    game->map->UpdateLiftCars();
    for (LiftCar* car : {first, second}) EXPECT_FLOAT_EQ(car->waitTime, 10.0f);
    EXPECT_EQ(player->animation, shaft->openAnimation);
    EXPECT_EQ(shaft->animationEnabled, 1);
    // One run of the opening doors, then the closing ones wait switched off.
    game->frameTime = shaft->openAnimation->duration + 0.1f;
    shaft->Update();
    EXPECT_EQ(player->animation, shaft->closeAnimation);
    EXPECT_EQ(shaft->animationEnabled, 0);
    // A further update must not start the doors again while they are switched off.
    shaft->Update();
    EXPECT_EQ(player->animation, shaft->closeAnimation);
}

TEST_F(ShaftPlacement, DoorFilesFollowTheModelNumber) {
    const std::string stairs = "data/models/objects/stairs/";
    // The copy is made before the object is built, since the constructor looks for the door files.
    // The argument 1 below skips the model, so shaft2.dff need not exist.
    std::filesystem::copy_file(dir.File(stairs + "open1.anm"), dir.File(stairs + "open2.anm"));
    Tokenizer line("./data/models/objects/stairs/shaft2.dff,5002,2,2,,12000,5,1,Lift");
    MallObject shaft(game, &line, 1);
    EXPECT_NE(shaft.openAnimation, nullptr);
    EXPECT_EQ(shaft.closeAnimation, nullptr); // no close2.anm
}
