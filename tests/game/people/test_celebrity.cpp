// The celebrity and the criminals on the generated data: the celebrity's
// table, purchases before leaving, appeal, statistics, no bags and its stars
// drawn around it; the criminals' table, models and animations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/particles.h"
#include "app/framework/tokenizer.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfile.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/mappeople.h"
#include "tests/game/people/scene_fixture.h"

namespace {

// Runs celebrities and criminals in a real scene, checking both their fields and the pixels they
// draw. The fixture adds a 50 x 50 ground storey and the celebrity prototypes to the scene; tests
// of criminals load that table themselves. People are then made through the map reader's code, the
// game's create and spawn calls, or directly from a table line. They must be gone before the
// prototype lists are deleted, which fixes the order in TearDown.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

class CelebrityTest : public SceneFixture {
protected:
    CelebrityTest() : SceneFixture(kWidth, kHeight) {}
    void SetUp() override {
        SceneFixture::SetUp();
        // A failed assertion in the base SetUp returns only from that function, so without this
        // check the code below would use a null game.
        if (HasFatalFailure()) return;
        game->map = new MallMap(game, 0);
        ground = new MallFloor(game, 0, 50, 50);
        game->map->AddFloor(ground);
        LoadCelebrityTypes(game);
        // Called once the table is loaded, so the celebrity prototypes are there to be pointed at
        // the world.
        game->PointPrototypesAtWorld();
    }
    // Living people go first, then the prototypes, because a copy can share its prototype's
    // animation list. The base class then deletes the map with its storeys, the scene and the
    // game.
    void TearDown() override {
        if (game) {
            scene->ResetPeople();
            DeleteObjectList(game->celebrityTypes);
            game->celebrityTypes = nullptr;
            // Only the tests of criminals load this table, so it may be null here.
            if (game->criminalTypes) DeleteObjectList(game->criminalTypes);
            game->criminalTypes = nullptr;
        }
        SceneFixture::TearDown();
    }

    // A celebrity of a type as the map reader makes it.
    Celebrity* Loaded(int32_t type, int32_t purchases) {
        ShopperRecord r;
        r.model = "./data/models/people/celeb1.dff";
        r.variants = 2;
        r.type = type;
        for (int16_t& v : r.values) v = 50;
        r.wealth = 4;
        r.purchases = static_cast<uint8_t>(purchases);
        // Row 25, column 25 of 50 is block 1275. With blocks 4 units wide that matches the
        // position 100, -100 passed below.
        r.block = 25 * 50 + 25;
        MallMapPeople people(game);
        EXPECT_TRUE(people.MakeShopper(r, true, ground, {100.0f, 0.0f, -100.0f}));
        // The newest person is at the head of the list, so repeated calls return the latest one.
        // The result is null if the head is no celebrity; callers assert on that.
        return dynamic_cast<Celebrity*>(scene->People(WorldSceneService::kCelebrities)->head);
    }

    std::vector<uint32_t> Shot(Celebrity* c, bool stars, const char* name) {
        // The stars are drawn in the callback after the scene, so the same view can be taken with
        // or without them.
        return Grab(name, {0x20, 0x30, 0x40, 0xFF}, [&] {
            if (stars) c->RenderStarEffect();
        });
    }
    // Bright yellow pixels: the stars' colours, which nothing else wears.
    static int Starry(const std::vector<uint32_t>& p) {
        int n = 0;
        for (uint32_t v : p) {
            const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            // Adds 1 when all three limits hold. The clear colour, with red at 0x20, is far from
            // counting.
            n += r > 200 && g > 170 && b < 150;
        }
        return n;
    }

    MallFloor* ground = nullptr;
};

// The prototypes carry a model but neither stars nor a path search; a celebrity made for the scene
// has its stars.
TEST_F(CelebrityTest, TableGivesAPrototypePerVariantWithoutStars) {
    ASSERT_NE(game->celebrityTypes, nullptr);
    EXPECT_EQ(game->celebrityTypes->count, 12); // six rows, two variants
    auto* first = dynamic_cast<Celebrity*>(game->celebrityTypes->head);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->shopperType, 0);
    EXPECT_NE(first->clump, nullptr);
    EXPECT_EQ(first->starEffect, nullptr);
    EXPECT_EQ(first->pathSearch, nullptr);
}

// The limit is 5 * (type + 2): 10 purchases for type 0 and 35 for type 5. Each type is tried one
// below its limit and exactly on it.
TEST_F(CelebrityTest, BuysFiveTimesTypePlusTwoBeforeLeaving) {
    struct Case {
        int32_t type, purchases;
        uint8_t state;
    };
    const Case cases[] = {{0, 9, kWandering},  {0, 10, kLeaving},   {1, 14, kWandering},
                          {1, 15, kLeaving},   {2, 19, kWandering}, {2, 20, kLeaving},
                          {5, 34, kWandering}, {5, 35, kLeaving}};
    for (const Case& k : cases) {
        Celebrity* c = Loaded(k.type, 0);
        ASSERT_NE(c, nullptr);
        c->purchases = static_cast<uint8_t>(k.purchases);
        EXPECT_EQ(c->StateAfterPurchase(), k.state) << k.type << " " << k.purchases;
    }
}

TEST_F(CelebrityTest, LikesEveryShopAndCountsOnlyItsSpending) {
    Celebrity* c = Loaded(5, 0);
    ASSERT_NE(c, nullptr);
    int lowest = 255, highest = 0;
    // No shop is passed, so the appeal does not depend on one. The draws cover 50 to 74, which is
    // 25 values; 500 of them from the fixture's fixed seed reach both ends, and the result repeats
    // on every run.
    for (int i = 0; i < 500; ++i) {
        const int a = c->GetShopAppeal(nullptr);
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    EXPECT_EQ(lowest, 50);
    EXPECT_EQ(highest, 74);
    // A copy, taken before the calls; the block named after is a reference and shows later changes
    // too, including the yearly total below.
    const PopulationBlock before = game->blocks.population;
    c->ReportPurchase();
    c->ReportSpending(40);
    const PopulationBlock& after = game->blocks.population;
    // Purchases stay out of the statistics; only the money spent is added.
    EXPECT_EQ(after.purchases.total, before.purchases.total);
    EXPECT_EQ(after.spending.total, before.spending.total + 40);
    EXPECT_EQ(after.spending.totalMonth, before.spending.totalMonth + 40);
    // Type 5 books nothing under the shopper types, groups or kinds.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(after.spending.counts.byType[i], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after.spending.counts.byGroup[i], 0);
    // The month and year totals stop at 65535.
    game->blocks.population.spending.totalYear = static_cast<int16_t>(65530);
    // 65530 + 40 is 65570, which would wrap to 34 in 16 bits. The field is signed, so it is read
    // back through an unsigned cast.
    c->ReportSpending(40);
    EXPECT_EQ(static_cast<uint16_t>(after.spending.totalYear), 65535);
}

TEST_F(CelebrityTest, ALoadedCelebrityWithPurchasesShowsNoBags) {
    Celebrity* c = Loaded(0, 3);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->clump, nullptr);
    EXPECT_EQ(c->purchases, 3);
    int bags = 0;
    for (const char* name : {"bagr", "bagl"}) {
        Atomic* a = c->FindAtomicByName(name);
        if (!a) continue;
        ++bags;
        EXPECT_EQ(a->object.object.flags & ATOMIC_RENDER, 0) << name;
    }
    // Without this count, a model with no bag parts would pass the loop above unnoticed.
    EXPECT_EQ(bags, 2); // the model has them; they stay hidden
    // Spending after loading must not bring the bags out either.
    c->ReportSpending(10);
    for (const char* name : {"bagr", "bagl"})
        EXPECT_EQ(c->FindAtomicByName(name)->object.object.flags & ATOMIC_RENDER, 0);
}

TEST_F(CelebrityTest, OnlyOneCelebrityArrivesAndItIsAVisitorOfTheRichestClass) {
    scene->LoadObjects();
    // The spawn points come from the scene's objects, so these have to be loaded first.
    SpawnPoint* at = scene->PickSpawnPoint(0);
    ASSERT_NE(at, nullptr);
    // Every arrival by the spawn point's kind.
    for (uint8_t& percent : game->blocks.level.kindPercents) percent = 0;
    // With all other kinds at 0, the arrival can only use this kind. The checks compare kinds and
    // not points, since several points may share one.
    game->blocks.level.kindPercents[at->kind] = 100;
    game->SpawnCelebrity(2);
    auto* c = static_cast<Celebrity*>(scene->People(WorldSceneService::kCelebrities)->head);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->shopperType, 2);
    EXPECT_EQ(c->wealth, 4);
    EXPECT_EQ(c->moveState, kWalkIn);
    ASSERT_NE(c->spawnPoint, nullptr);
    EXPECT_EQ(c->spawnPoint->kind, at->kind);
    EXPECT_EQ(c->transport, at->kind);
    EXPECT_EQ(c->GetPosition()->x, c->spawnPoint->position.x);
    EXPECT_EQ(game->blocks.population.shoppersInMall, 1);
    EXPECT_EQ(game->blocks.population.arrivals.total, 1u);
    EXPECT_NE(c->starEffect, nullptr);
    // While one celebrity is in the mall, a second is refused with null and the list does not
    // grow.
    EXPECT_EQ(game->CreateCelebrity(1, at->position), nullptr);
    EXPECT_EQ(scene->People(WorldSceneService::kCelebrities)->count, 1);
}

TEST_F(CelebrityTest, StarsFollowTheCelebrityAndAreDrawnAroundIt) {
    Celebrity* c = Loaded(0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->starEffect, nullptr);
    ASSERT_TRUE(c->InWorld());
    // The camera a few units in front of it, looking at it.
    const Vector3 at{100.0f, 0.0f, -100.0f};
    Frame* frame = CameraGetFrame(game->ScreenCamera());
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
    FrameSetIdentity(frame);
    // The pitch replaces the old rotation, then the half turn and the shift are added after it.
    // The order matters: shifting first would swing the eye around the origin.
    FrameRotate(frame, &xAxis, 10.0f, COMBINE_REPLACE);
    FrameRotate(frame, &yAxis, 180.0f, COMBINE_POSTCONCAT);
    const Vector3 eye{at.x, 2.2f, at.z + 6.0f};
    FrameTranslate(frame, &eye, COMBINE_POSTCONCAT);
    // Holding keeps it at the spot the camera looks at during the updates.
    c->moveState = kHold;
    // Thirty updates of 0.1 s let three seconds of stars build up. Drawing alternates with
    // updating, and each pass writes over the same picture.
    for (int i = 0; i < 30; ++i) {
        Shot(c, true, "celebrity_warmup");
        c->Update();
    }
    const std::vector<uint32_t> with = Shot(c, true, "celebrity_stars");
    // The same view without the stars shows how much yellow the rest of the scene contributes;
    // less than a quarter is allowed.
    const std::vector<uint32_t> without = Shot(c, false, "celebrity_no_stars");
    EXPECT_GT(Starry(with), 20);
    EXPECT_LT(Starry(without), Starry(with) / 4);
    // Moved away, the stars go with it: none left where it stood.
    Vector3 away = c->Position();
    away.x += 60.0f;
    // 60 units are 15 blocks, from column 25 to 40, so it stays on the storey but leaves the view.
    // The updates that follow give the old stars time to fade.
    c->MoveTo(away);
    for (int i = 0; i < 30; ++i) c->Update();
    const std::vector<uint32_t> gone = Shot(c, true, "celebrity_moved_away");
    EXPECT_LT(Starry(gone), Starry(with) / 4);
    // Out of the world it draws no stars.
    c->MoveTo(at);
    for (int i = 0; i < 30; ++i) c->Update();
    // It was first moved back in front of the camera, so only its removal from the world can
    // explain the missing stars.
    c->RemoveFromWorld();
    EXPECT_LT(Starry(Shot(c, true, "celebrity_out_of_world")), Starry(with) / 4);
}

// Criminals

TEST_F(CelebrityTest, CriminalTableGivesModelsWithTheirThreeAnimations) {
    LoadCriminalTypes(game);
    ASSERT_NE(game->criminalTypes, nullptr);
    ASSERT_EQ(game->criminalTypes->count, 15);
    int32_t type = 0;
    // The list is in table order, so the position in it equals the type. Types 0 to 11 have no
    // "dog" in their name, types 12 to 14 do.
    for (ListedObject* o = game->criminalTypes->head; o; o = o->next, ++type) {
        auto* c = dynamic_cast<Criminal*>(o);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, type);
        EXPECT_NE(c->clump, nullptr) << type;
        EXPECT_EQ(c->pathSearch, nullptr);
        EXPECT_EQ(std::string(c->name).find("dog") != std::string::npos, type >= 12) << type;
        // A steal range is demanded of the first twelve types only.
        if (type < 12) {
            EXPECT_GE(c->stealRange, 1) << type;
        }
        std::vector<int> ids;
        for (ListedObject* a = c->animationList ? c->animationList->head : nullptr; a; a = a->next)
            ids.push_back(static_cast<AnimationRecord*>(a)->id);
        // Sorted because the order within the list does not matter; there must be exactly these
        // three ids.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{100, 101, 102})) << type;
    }
}

TEST_F(CelebrityTest, ACopiedCriminalSharesAnimationsAndHoldsStillOnStairsOnly) {
    LoadCriminalTypes(game);
    MallFloor* upper = new MallFloor(game, 1, 50, 50);
    game->map->AddFloor(upper);
    const std::string line = CriminalTableLine(3);
    ASSERT_FALSE(line.empty());
    // Each pass makes a new criminal and a new link. Only 4000 and 5000 stop the animation; 4001
    // and 4002 let it run on.
    for (uint32_t linkType : {4000u, 4001u, 5000u, 4002u}) {
        Tokenizer fields(line.c_str());
        Criminal c(3, game, &fields, 1, nullptr, nullptr, nullptr);
        // Three steps from the head lead to type 3, the type of the copy. The copy has its own
        // clump but uses the prototype's animation list, so the table must outlive it.
        auto* prototype = dynamic_cast<Criminal*>(game->criminalTypes->head->next->next->next);
        ASSERT_NE(prototype, nullptr);
        ASSERT_NE(c.clump, nullptr);
        EXPECT_NE(c.clump, prototype->clump);
        EXPECT_EQ(c.animationList, prototype->animationList);
        ASSERT_NE(c.hierarchy, nullptr);
        ASSERT_NE(c.hierarchy->player, nullptr);
        // A link named "stairs" between the blocks 10 and 13 of column 10.
        const std::string piece = "./data/stairs.dff," + std::to_string(linkType) + ",1,1";
        Tokenizer pieceFields(piece.c_str());
        auto* link = new MallObject(game, &pieceFields, 1);
        ground->objects.Insert(link); // the storey deletes it
        // 10 * 50 + 10 = 510 and 10 * 50 + 13 = 513, so blocks 511 and 512 lie between the two
        // ends and get the cell kind set below.
        link->doorBlock = 510;
        link->exitBlock = 513;
        for (int32_t b = 511; b < 513; ++b) ground->blocks.BlockAt(b)->cell.cellKind = 16;
        c.targetObject = link;
        c.climbingUp = 1;
        c.currentBlock = 511;
        c.movedThisFrame = 1;
        // Moves the animation off zero, so that a reset by UseStairs can be told from one that
        // never started.
        AnimPlayerAddTime(c.hierarchy->player, 0.3f);
        EXPECT_EQ(c.UseStairs(), 0);
        const bool still = linkType == 4000 || linkType == 5000;
        EXPECT_EQ(c.hierarchy->player->currentTime == 0.0f, still) << linkType;
        // On block 511 it is already past the lower end, so it must have been lifted off the
        // ground.
        EXPECT_GT(c.Position().y, 0.0f);
        c.targetObject = nullptr;
        // Caught, it plays its work animation.
        c.SetState(kCriminalGoToTarget);
        c.RequestState(kCriminalCaught);
        // The qualified call carries out the requested change of state without running the
        // character's own update.
        c.StateMachine::Update();
        const AnimationRecord* work = nullptr;
        // Id 102 is the work animation. Both the criminal's record of what it plays and the player
        // itself must point at it.
        for (ListedObject* a = c.animationList->head; a; a = a->next)
            if (static_cast<AnimationRecord*>(a)->id == 102)
                work = static_cast<AnimationRecord*>(a);
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(c.playingAnimation, work->animation);
        EXPECT_EQ(c.hierarchy->player->animation, work->animation);
    }
}

TEST_F(CelebrityTest, NeedsSendItToFoodLookingAroundOrHomeButNeverToObjects) {
    Celebrity* c = Loaded(1, 0);
    ASSERT_NE(c, nullptr);
    struct Case {
        int16_t hunger, boredom, cash, happiness;
        uint8_t state;
    };
    // Limits 50, cash minimum 50, leaving below happiness 50.
    const Case cases[] = {{90, 0, 500, 100, kGoingToShop},    {0, 90, 500, 100, kLookingAround},
                          {60, 90, 500, 100, kLookingAround}, {90, 60, 500, 100, kGoingToShop},
                          {0, 0, 10, 100, kLeaving},          {90, 0, 500, 10, kLeaving},
                          {0, 0, 500, 100, kWandering}};
    // The stronger need wins: hunger 60 against boredom 90 gives looking around, and the reverse
    // gives the shop. Too little cash or happiness comes before both, so hunger 90 with happiness
    // 10 still leads to leaving.
    for (const Case& k : cases) {
        // Puts it back to wandering through the base class, so each case starts from the same
        // state.
        c->StateMachine::SetState(kWandering);
        c->hunger = k.hunger;
        c->boredom = k.boredom;
        c->cash = k.cash;
        c->happiness = k.happiness;
        c->targetObject =
            ground->objects.head ? static_cast<MallObject*>(ground->objects.head) : nullptr;
        // Repeated so that a choice that depended on chance would show itself; state and empty
        // target must hold each time.
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(c->ChooseNeedState(), k.state) << k.hunger << " " << k.boredom;
            EXPECT_EQ(c->targetObject, nullptr);
        }
    }
}

TEST_F(CelebrityTest, CriminalsArriveAtASpawnPointPestsWithoutOne) {
    scene->LoadObjects();
    LoadCriminalTypes(game);
    ObjectList* list = scene->People(WorldSceneService::kCriminals);
    SpawnPoint* at = scene->PickSpawnPoint(0);
    ASSERT_NE(at, nullptr);
    // Covers a type below 12 and two of the "dog" types; all three walk in from the given
    // position.
    for (int32_t type : {3, 12, 14}) {
        Criminal* c = game->CreateCriminal(type, at->position);
        ASSERT_NE(c, nullptr) << type;
        // New criminals go in at the head of the list.
        EXPECT_EQ(list->head, c);
        EXPECT_EQ(c->type, type);
        EXPECT_EQ(c->moveState, kWalkIn);
        EXPECT_EQ(c->current, kCriminalArrive);
        EXPECT_EQ(c->GetPosition()->x, at->position.x);
        EXPECT_EQ(c->GetPosition()->z, at->position.z);
        EXPECT_NE(c->clump, nullptr);
        EXPECT_TRUE(c->InWorld());
    }
    EXPECT_EQ(list->count, 3);
    // Types run from 0 to 14, so 15 is the first invalid one: the result is null and the list
    // stays at 3.
    EXPECT_EQ(game->CreateCriminal(15, at->position), nullptr);
    EXPECT_EQ(list->count, 3);
}

} // namespace
