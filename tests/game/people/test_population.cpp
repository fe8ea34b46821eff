// The population step on the generated tables and the first level's spawn
// points: pests by debris, criminals by crime percentage and capacity,
// shoppers and the celebrity by visitors, milestones and the weighted draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/mall/mallblock.h"
#include "game/mall/population.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/shopper.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/people/scene_fixture.h"

namespace {

TEST(WeightedDraw, FirstIndexWhoseRunningSumExceedsTheDraw) {
    // The running sums are 12, 50, 50 and 100. A draw of 11 gives index 0 and 12 gives 1, while 50
    // passes over the zero entry to 3, so an entry of zero is never chosen.
    const uint8_t percents[4] = {12, 38, 0, 50};
    // These sums stop at 30: a draw of 29 still gives index 1, but from 30 on no sum exceeds it
    // and the result is -1.
    const uint8_t short_[4] = {10, 20, 0, 0};
    struct Case {
        const uint8_t* s;
        int32_t x, expected;
    } cases[] = {{percents, 0, 0},  {percents, 11, 0}, {percents, 12, 1}, {percents, 13, 1},
                 {percents, 49, 1}, {percents, 50, 3}, {percents, 99, 3}, {short_, 29, 1},
                 {short_, 30, -1},  {short_, 99, -1}};
    for (const Case& c : cases) EXPECT_EQ(WeightedDraw(c.s, 4, c.x), c.expected) << c.x;
}

class PopulationTest : public SceneFixture {
protected:
    PopulationTest() : SceneFixture(160, 120, 7) {}
    void SetUp() override {
        SceneFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked about before game and scene are used.
        if (HasFatalFailure()) return;
        // Time stands still: only the calls under test move the game.
        game->timeScale = 0.0f;
        game->frameTime = 0.0f;
        game->mainPanel = &panel;
        scene->LoadObjects();
        game->map = new MallMap(game, 0);
        game->map->AddFloor(new MallFloor(game, 0, 50, 50));
        LoadShopperTypes(game);
        LoadCelebrityTypes(game);
        LoadCriminalTypes(game);
        game->PointPrototypesAtWorld();
        LevelParameters& l = game->blocks.level;
        // The first four types share the draw at 25 each and the rest get 0. This table and the
        // two below each add up to 100, so any draw from 0 to 99 finds an entry.
        for (int i = 0; i < 8; ++i) l.shopperTypePercents[i] = i < 4 ? 25 : 0;
        for (int i = 0; i < 4; ++i) l.groupPercents[i] = l.kindPercents[i] = 25;
        game->blocks.population.capacity = 100;
    }
    void TearDown() override {
        // The game may be null when the set-up failed.
        if (game) {
            // People go first, so that none is left when the lists of their types are deleted.
            scene->ResetPeople();
            for (ObjectList** l :
                 {&game->shopperTypes, &game->celebrityTypes, &game->criminalTypes})
                if (*l) DeleteObjectList(*l);
            game->shopperTypes = game->celebrityTypes = game->criminalTypes = nullptr;
            // The panel belongs to the fixture, so the game must not keep pointing at it.
            game->mainPanel = nullptr;
        }
        SceneFixture::TearDown();
    }
    ObjectList* List(WorldSceneService::PersonList which) { return scene->People(which); }
    int32_t Count(WorldSceneService::PersonList which) { return List(which)->count; }
    int32_t Pests() {
        int32_t n = 0;
        for (ListedObject* o = List(WorldSceneService::kCriminals)->head; o; o = o->next)
            n += static_cast<Criminal*>(o)->IsPest();
        return n;
    }
    // Messages are matched by their text, so two ids with the same wording would be counted
    // together.
    int32_t Posted(int32_t id) {
        int32_t n = 0;
        for (const play::Message& m : panel.ticker.messages) n += m.text == game->Text(id);
        return n;
    }

    // Declared before the panel that holds its address, so it is built first and destroyed last.
    play::Calls calls;
    play::FakeMainPanel panel{&calls};
};

TEST_F(PopulationTest, PestsComeOnlyAboveDebris25AndEvenWithoutCapacity) {
    // With no capacity, shoppers, celebrities and ordinary criminals are all held back even at
    // full crime, so every criminal found must be a pest.
    game->blocks.population.capacity = 0;
    game->blocks.level.crimePercent = 100;
    for (int32_t debris : {25, 26}) {
        scene->ResetPeople();
        game->blocks.rating.debrisLevel = debris;
        // At about one pest in 16 steps, 320 steps give around 20; the wide range below leaves
        // room for chance.
        for (int i = 0; i < 320; ++i) game->Populate();
        const int32_t pests = Pests();
        EXPECT_EQ(Count(WorldSceneService::kCriminals), pests) << debris;
        for (ListedObject* o = List(WorldSceneService::kCriminals)->head; o; o = o->next)
            EXPECT_EQ(static_cast<Criminal*>(o)->spawnPoint, nullptr); // a pest keeps none
        EXPECT_EQ(Count(WorldSceneService::kShoppers), 0) << debris;
        EXPECT_EQ(Count(WorldSceneService::kCelebrities), 0) << debris;
        if (debris == 25) EXPECT_EQ(pests, 0);
        else EXPECT_TRUE(pests >= 8 && pests <= 40) << pests; // about 1 in 16
    }
}

TEST_F(PopulationTest, CrimePercentIsClampedAndCappedByCapacity) {
    struct Case {
        int16_t percent;
        int32_t present, capacity;
        // Crime of 5 per cent in a capacity of 100 allows 5 criminals: with 5 present 60 steps add
        // none, with 4 they add at least one. 150 must still bring criminals, and -5 must bring
        // none.
        bool more;
    } cases[] = {{150, 0, 100, true}, {-5, 0, 100, false}, {5, 5, 100, false}, {5, 4, 100, true}};
    for (const Case& c : cases) {
        scene->ResetPeople();
        game->blocks.population.shoppersInMall = 0;
        game->blocks.population.capacity = static_cast<uint16_t>(c.capacity);
        game->blocks.level.crimePercent = c.percent;
        // These are made directly, without a population step, so the number present at the start
        // is exact.
        for (int i = 0; i < c.present; ++i)
            ASSERT_NE(game->CreateCriminal(0, scene->PickSpawnPoint(0)->position), nullptr);
        for (int i = 0; i < 60; ++i) {
            game->blocks.population.shoppersInMall = 0; // stay below capacity
            game->Populate();
        }
        const int32_t criminals = Count(WorldSceneService::kCriminals);
        if (c.more) EXPECT_GT(criminals, c.present) << c.percent;
        else EXPECT_EQ(criminals, c.present) << c.percent;
        // Shoppers still came, so a count of criminals that did not grow is not just a step that
        // did nothing.
        EXPECT_GT(Count(WorldSceneService::kShoppers), 0) << c.percent;
    }
}

TEST_F(PopulationTest, HundredthVisitorBringsACelebrityThenShoppersWhileOneIsIn) {
    PopulationBlock& p = game->blocks.population;
    game->blocks.rating.rating = 50; // band 4: an arrival every step
    p.arrivals.total = 100;
    game->Populate();
    // Fatal on purpose: the list's head is used on the next line.
    ASSERT_EQ(Count(WorldSceneService::kCelebrities), 1);
    auto* c = static_cast<Celebrity*>(List(WorldSceneService::kCelebrities)->head);
    EXPECT_EQ(c->shopperType, 4);
    EXPECT_EQ(c->wealth, 4);
    EXPECT_EQ(c->moveState, kWalkIn);
    EXPECT_EQ(p.arrivals.total, 101u);
    EXPECT_EQ(Count(WorldSceneService::kShoppers), 0);
    // Another hundred is reached while the first celebrity is still in the mall, so the step
    // brings a shopper instead, and the arrival is counted all the same.
    p.arrivals.total = 200;
    game->Populate();
    EXPECT_EQ(Count(WorldSceneService::kCelebrities), 1);
    EXPECT_EQ(Count(WorldSceneService::kShoppers), 1);
    EXPECT_EQ(p.arrivals.total, 201u);
    // It reads 1 though both steps brought somebody, so it is no running count.
    EXPECT_EQ(game->personCreated, 1);
}

TEST_F(PopulationTest, ShopperArrivalIsCountedAndTheThousandthCheersOnce) {
    PopulationBlock& p = game->blocks.population;
    // Three arrivals take the total from 998 to 1001, passing 1000 within one call; the message
    // must appear once, not once for each shopper past the mark.
    p.arrivals.total = 998;
    game->SpawnShoppers(3, 2);
    ASSERT_EQ(Count(WorldSceneService::kShoppers), 3);
    EXPECT_EQ(Posted(74), 1);
    EXPECT_EQ(p.arrivals.total, 1001u);
    EXPECT_EQ(p.shoppersInMall, 3);
    EXPECT_EQ(p.arrivals.counts.byType[2], 3);
    // Group and kind are drawn at random, so only their sums over the four entries are certain: 3
    // each for three shoppers.
    int32_t groups = 0, kinds = 0;
    for (int i = 0; i < 4; ++i) {
        groups += p.arrivals.counts.byGroupMonth[i];
        kinds += p.arrivals.counts.byKindYear[i];
    }
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(kinds, 3);
    auto* s = static_cast<Shopper*>(List(WorldSceneService::kShoppers)->head);
    EXPECT_EQ(s->moveState, kWalkIn);
    ASSERT_NE(s->spawnPoint, nullptr);
    EXPECT_EQ(s->spawnPoint->kind, s->transport);
    EXPECT_EQ(s->GetPosition()->x, s->spawnPoint->position.x);
}

TEST_F(PopulationTest, NoArrivalWithoutASpawnPointOfTheKindOrATableLine) {
    // Every spawn point made a foot one, bus arrivals drawn.
    for (int32_t i = 0; i < scene->SpawnPointCount(); ++i) scene->PickSpawnPoint(i)->kind = 0;
    LevelParameters& l = game->blocks.level;
    for (int i = 0; i < 4; ++i) l.kindPercents[i] = i == 1 ? 100 : 0;
    game->SpawnShoppers(4, -1);
    game->SpawnCelebrity(2);
    // Back to kind 0, which every spawn point now has, so the next call can fail only through its
    // type.
    for (int i = 0; i < 4; ++i) l.kindPercents[i] = i == 0 ? 100 : 0;
    game->SpawnShoppers(2, 250); // past the table's last line
    EXPECT_EQ(Count(WorldSceneService::kShoppers), 0);
    EXPECT_EQ(Count(WorldSceneService::kCelebrities), 0);
    // An arrival that fails must leave the total alone, or the milestones would come too early.
    EXPECT_EQ(game->blocks.population.arrivals.total, 0u);
    EXPECT_TRUE(panel.ticker.messages.empty());
    // The same settings with a valid type do make a shopper, which shows that the empty lists
    // above come from the cases tested.
    game->SpawnShoppers(1, 1);
    EXPECT_EQ(Count(WorldSceneService::kShoppers), 1);
}

TEST_F(PopulationTest, CrimeLevelChoosesTheCriminalType) {
    struct Case {
        int8_t level;
        // The ranges include both ends. Levels 6 and 9 both give type 10, so a level beyond the
        // table's last step keeps the last type.
        int32_t low, high;
    } cases[] = {{0, 0, 3}, {3, 4, 6}, {4, 7, 8}, {5, 9, 9}, {6, 10, 10}, {9, 10, 10}};
    for (const Case& c : cases) {
        scene->ResetPeople();
        game->crimeLevel = c.level;
        for (int i = 0; i < 12; ++i) game->SpawnCriminal();
        ASSERT_EQ(Count(WorldSceneService::kCriminals), 12);
        // The type is drawn within the range, so each of the 12 is checked against the bounds;
        // that every type in the range turns up is not required.
        for (ListedObject* o = List(WorldSceneService::kCriminals)->head; o; o = o->next) {
            const int32_t type = static_cast<Criminal*>(o)->type;
            EXPECT_TRUE(type >= c.low && type <= c.high) << int(c.level) << " " << type;
            EXPECT_NE(static_cast<Criminal*>(o)->spawnPoint, nullptr);
        }
    }
}

} // namespace
