// Shoppers: needs arithmetic, construction and records, the think gate,
// litter and fall-off, choices, states, stairs, lifts and amenities, and a
// seeded run that repeats itself.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/path.h"
#include "app/framework/random.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/mapfile.h"
#include "game/mall/maprules.h"
#include "game/mall/shop.h"
#include "game/people/mappeople.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"
#include "game/people/worldscene.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tools/mkdata/people.h"

namespace {

// model, variants, type, limits (hunger, boredom, cash, leave), hunger,
// boredom, cash, happiness, restlessness, wealth, transport, visits,
// purchases, spent, block, storey.
std::string Row(const std::string& needs, int purchases = 0, int block = 0, int storey = 0) {
    return "./none1.dff, 1, 0, " + needs + ", " + std::to_string(purchases) + ", 0, " +
           std::to_string(block) + ", " + std::to_string(storey);
}
const std::string kCalm = "50, 50, 10, 20, 10, 10, 500, 500, 10, 2, 1, 0";

} // namespace

class ShopperTest : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        if (HasFatalFailure()) return;
        floorMaterial = Material_("fl_a");
        ground = AddFloor(0, 12, 12);
        upper = AddFloor(1, 12, 12);
        for (MallFloor* s : {ground, upper}) Lay(s);
        game->timeScale = 1.0f;
        game->frameTime = 0.1f;
        game->blocks.level.litterThreshold = 25;
        game->mainPanel = &panel;
        GameRandomSeed(7);
    }
    void TearDown() override {
        shoppers.clear();
        if (game) {
            game->mainPanel = nullptr;
            if (game->map) {
                for (ListedObject* o = game->map->storeys.head; o; o = o->next) {
                    auto* s = static_cast<MallFloor*>(o);
                    for (uint32_t i = 0; i < s->blocks.count; ++i) {
                        s->blocks.blocks[i]->floorMaterial = nullptr;
                        s->blocks.blocks[i]->cell.link = nullptr;
                    }
                    s->units.UnlinkAll();
                }
            }
        }
        for (auto& u : units) {
            delete[] u->slots;
            u->slots = nullptr;
        }
        units.clear();
        if (game) {
            DeleteCatalogue(game->shopCategories);
            DeleteCatalogue(game->specialCategories);
        }
        if (floorMaterial) MaterialDestroy(floorMaterial);
        MallFixture::TearDown();
    }
    void Lay(MallFloor* s) {
        for (uint32_t i = 0; i < s->blocks.count; ++i) {
            s->blocks.blocks[i]->cell.flags = 1;
            s->blocks.blocks[i]->floorMaterial = floorMaterial;
        }
    }
    Shopper* Make(const std::string& row, int32_t randomise = 0) {
        Tokenizer line(row.c_str());
        shoppers.push_back(std::make_unique<Shopper>(0, game, &line, randomise, 0, 1, 1, nullptr,
                                                     nullptr, nullptr, 0));
        return shoppers.back().get();
    }
    // Puts the shopper on a block of its storey, as if it had just stepped there.
    void Put(Shopper* s, int32_t block, MallFloor* storey = nullptr) {
        if (storey) {
            s->storey = storey;
            s->pathSearch->storey = storey;
        }
        Vector3 at = s->storey->BlockPosition(block, 4.0f);
        at.y = StoreyHeightOf(s->storey->storeyNumber);
        s->MoveTo(at);
        s->previousBlock = -1;
        s->currentBlock = block;
    }
    int32_t Index(int32_t column, int32_t row) const { return column * 12 + row; }
    // A placed object of a type on a storey; first and second block given.
    MallObject* Object(MallFloor* s, uint32_t type, int32_t first, int32_t second = -1,
                       const char* name = "./data/models/objects/thing.dff") {
        auto* o =
            new MallObject(game, static_cast<const char*>(nullptr), nullptr, nullptr, nullptr, 0);
        o->cell.flags = static_cast<int32_t>(type);
        o->doorBlock = first;
        o->exitBlock = second;
        o->cell.index = first;
        AssignOwnedString(&o->name, name);
        s->objects.Insert(o);
        return o;
    }
    // A shop of a type in a one-slot unit on the ground storey: the shop's
    // blocks are `cells`, its entrance `door`; appeal for every type.
    Shop* MakeShop(uint32_t type, int32_t door, std::vector<int32_t> cells, uint16_t price,
                   uint8_t appeal) {
        if (!game->shopCategories) {
            game->shopCategories = new ObjectList;
            category = new ShopCategory;
            category->shops = new ObjectList;
            game->shopCategories->Insert(category);
        }
        const std::string line = "./data/models/shops/shop" + std::to_string(type) + ".dff," +
                                 std::to_string(type) + ",2,2,," + std::string(15, ',');
        Tokenizer fields(line.c_str());
        auto* shop = new Shop(game, &fields, 0, 1);
        for (int i = 0; i < 8; ++i) shop->appeal[i] = appeal;
        shop->price = price;
        shop->doorBlock = door;
        shop->cell.flags = static_cast<int32_t>(type);
        category->shops->Insert(shop);
        auto unitLine = std::string("./data/models/units/unit1.dff,1,3,3,");
        Tokenizer unitFields(unitLine.c_str());
        units.push_back(std::make_unique<MallUnit>(game, &unitFields, 1));
        MallUnit* unit = units.back().get();
        unit->slots = new Shop* [1] { shop };
        unit->slotCount = 1;
        unit->cell.index = door;
        shop->unit = unit;
        ground->units.Insert(unit);
        for (int32_t c : cells) {
            ground->blocks.BlockAt(c)->cell.cellKind = 128;
            ground->blocks.BlockAt(c)->cell.link = shop;
        }
        return shop;
    }

    Material* floorMaterial = nullptr;
    MallFloor* ground = nullptr;
    MallFloor* upper = nullptr;
    ShopCategory* category = nullptr;
    play::Calls calls;
    play::FakeMainPanel panel{&calls};
    std::vector<std::unique_ptr<MallUnit>> units;
    std::vector<std::unique_ptr<Shopper>> shoppers;
};

TEST_F(ShopperTest, NeedsStayWithinTheirBounds) {
    struct Case {
        int16_t hunger, boredom, cash;
        int16_t dHunger, dBoredom;
        uint16_t dCash;
        int16_t wantHunger, wantBoredom, wantCash;
    } cases[] = {
        {95, 40, 10, 10, 0, 0, 100, 40, 10},
        {3, 40, 10, -5, 0, 0, 0, 40, 10},
        {40, 40, 0, 0, 0, static_cast<uint16_t>(-120), 40, 40, 0},
        // An appeal of 200 passed whole lowers boredom (it is not a byte).
        {40, 90, 10, 0, -200, 0, 40, 0, 10},
    };
    for (const Case& c : cases) {
        Shopper* s = Make(Row(kCalm));
        s->hunger = c.hunger;
        s->boredom = c.boredom;
        s->cash = c.cash;
        s->AdjustNeeds(c.dBoredom, c.dHunger, c.dCash, 0, 0);
        EXPECT_EQ(s->hunger, c.wantHunger);
        EXPECT_EQ(s->boredom, c.wantBoredom);
        EXPECT_EQ(s->cash, c.wantCash);
    }
    // Mode 1 waits for the needs interval and restarts it.
    Shopper* s = Make(Row(kCalm));
    s->hunger = 10;
    s->needsTimer = 9.9f;
    s->AdjustNeeds(1, 1, 0, 0, 1);
    EXPECT_EQ(s->hunger, 10);
    s->needsTimer = 10.0f;
    s->AdjustNeeds(1, 1, 0, 0, 1);
    EXPECT_EQ(s->hunger, 11);
    EXPECT_EQ(s->needsTimer, 0.0f);
    // Each unmet need costs one happiness per change.
    s->happiness = 100;
    s->hunger = 90;
    s->cash = 0;
    s->AdjustNeeds(0, 0, 0, 0, 0);
    EXPECT_EQ(s->happiness, 98);
}

TEST_F(ShopperTest, EmptyCellsAreDrawnInTheirRanges) {
    game->blocks.rating.rating = 0;
    for (uint32_t seed = 1; seed < 40; ++seed) {
        GameRandomSeed(seed);
        Shopper* s = Make("./none1.dff, 1, 3, , , , , , , , , , 7, 9, -4, -1, -2, 5, 0");
        EXPECT_TRUE(s->hungerLimit >= 0 && s->hungerLimit < 100);
        EXPECT_TRUE(s->boredomLimit >= 0 && s->boredomLimit < 100);
        EXPECT_TRUE(s->cashMinimum >= 0 && s->cashMinimum < 100);
        EXPECT_TRUE(s->leaveThreshold >= 0 && s->leaveThreshold < 100);
        EXPECT_TRUE(s->hunger >= 0 && s->hunger < 50);
        EXPECT_TRUE(s->boredom >= 0 && s->boredom < 50);
        EXPECT_TRUE(s->cash >= 0 && s->cash < 100);
        EXPECT_GE(s->happiness, s->leaveThreshold + 10);
        EXPECT_LT(s->happiness, s->leaveThreshold + 20);
        EXPECT_EQ(s->wealth, 1);
        EXPECT_EQ(s->transport, 0);
        EXPECT_EQ(s->visitCount, 0);
        EXPECT_EQ(s->purchases, 0);
        EXPECT_EQ(s->amountSpent, 0);
        EXPECT_EQ(s->shopperType, 0); // the caller's, not the row's
    }
    // Randomised rows add to the values they have.
    GameRandomSeed(3);
    Shopper* r = Make(Row(kCalm), 1);
    EXPECT_GE(r->hungerLimit, 50);
    EXPECT_LT(r->hungerLimit, 60);
    EXPECT_GE(r->cash, 500);
    EXPECT_LT(r->cash, 550);
}

TEST_F(ShopperTest, RecordsRoundTripAndSkipArrivingAndLeaving) {
    Shopper* s = Make(Row(kCalm, 3, Index(4, 5), 1));
    EXPECT_EQ(s->storey, upper);
    for (uint8_t state : {0, 7, 8}) {
        s->StateMachine::SetState(state);
        EXPECT_EQ(s->RecordLine(), "") << int(state);
    }
    s->StateMachine::SetState(kWandering);
    const std::string line = s->RecordLine();
    EXPECT_EQ(line,
              "./none1.dff, 1, 0, 50, 50, 10, 20, 10, 10, 500, 500, 10, 2, 1, 0, 3, 0, 53, 1\n");
    ShopperRecord parsed;
    ASSERT_TRUE(ParseShopperRecord(line.substr(0, line.size() - 1), parsed, nullptr));
    Shopper* back = Make(FormatShopperRecord(parsed));
    back->StateMachine::SetState(kWandering);
    EXPECT_EQ(back->RecordLine(), line);
    // A storey number that matches no storey reads as the ground.
    EXPECT_EQ(Make(Row(kCalm, 0, 0, 5))->storey, ground);
}

TEST_F(ShopperTest, LoadedPurchasesShowTheirBags) {
    mkdata::OutputSet out;
    mkdata::WritePeople(out);
    out.WriteTo("data");
    for (int purchases : {0, 1, 5}) {
        const std::string row = "./data/models/people/shopper1.dff, 1, 0, " + kCalm + ", " +
                                std::to_string(purchases) + ", 0, 0, 0";
        Tokenizer line(row.c_str());
        Shopper s(0, game, &line, 0, 0, 0, 1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(s.clump, nullptr);
        Atomic* right = s.FindAtomicByNamePart("bagr");
        Atomic* left = s.FindAtomicByName("bagl");
        ASSERT_TRUE(right && left);
        EXPECT_EQ((right->object.object.flags & 4) != 0, purchases >= 1) << purchases;
        EXPECT_EQ((left->object.object.flags & 4) != 0, purchases >= 5) << purchases;
        EXPECT_EQ(s.currentAnimationId, purchases >= 1 ? 200 : 100);
    }
}

TEST_F(ShopperTest, FootfallDropsLitterAndMissingFloorsDropShoppers) {
    Shopper* s = Make(Row(kCalm));
    s->active = 0; // no thinking, only the step's bookkeeping
    const int32_t b = Index(5, 5);
    Put(s, b, ground);
    s->currentBlock = Index(5, 4);
    MallBlock* block = ground->blocks.BlockAt(b);
    block->cell.footfall = 25;
    const int32_t debris = game->blocks.rating.debrisLevel;
    s->Update();
    ASSERT_EQ(s->currentBlock, b);
    EXPECT_EQ(block->cell.hasDebris, 1);
    EXPECT_EQ(block->cell.footfall, 0);
    EXPECT_EQ(game->blocks.rating.debrisLevel, debris + 5);

    // No floor on storey 1: removed, unless riding or climbing.
    for (uint8_t state : {1, 6}) {
        Shopper* u = Make(Row(kCalm, 0, 0, 1));
        u->active = 0;
        u->StateMachine::SetState(state);
        Put(u, Index(3, 3), upper);
        upper->blocks.BlockAt(Index(3, 3))->floorMaterial = nullptr;
        u->Update();
        EXPECT_EQ(u->Removed(), state != 6) << int(state);
    }
}

// A step counts once: a shopper that has just stepped onto a block when the
// game is paused (a loaded shopper's first step, or any step) does not count
// it again on every paused frame (which littered its block and ran a state
// pass a frame while nothing moved).
TEST_F(ShopperTest, APausedGameCountsTheLastStepOnce) {
    Shopper* s = Make(Row(kCalm));
    const int32_t b = Index(5, 5);
    Put(s, b, ground);
    s->currentBlock = Index(5, 4);
    MallBlock* block = ground->blocks.BlockAt(b);
    block->cell.footfall = 20;
    const int32_t debris = game->blocks.rating.debrisLevel;
    game->timeScale = 1.0f;
    s->Update();
    ASSERT_EQ(s->currentBlock, b);
    EXPECT_EQ(block->cell.footfall, 21);
    game->timeScale = 0.0f;
    for (int frame = 0; frame < 60; ++frame) s->Update();
    EXPECT_EQ(s->currentBlock, b);
    EXPECT_EQ(s->previousBlock, b);
    EXPECT_EQ(block->cell.footfall, 21);
    EXPECT_EQ(block->cell.hasDebris, 0);
    EXPECT_EQ(game->blocks.rating.debrisLevel, debris);
}

TEST_F(ShopperTest, NeedsDecideTheNextState) {
    struct Case {
        int16_t happiness, leave, hunger, hungerLimit, boredom, boredomLimit, cash, cashMin;
        uint8_t want;
    } cases[] = {
        {10, 20, 90, 10, 90, 10, 0, 50, kLeaving},      // unhappy: leave first
        {500, 20, 60, 50, 30, 25, 100, 10, 255},        // hunger 10 over boredom 5
        {500, 20, 60, 50, 35, 25, 100, 10, 255},        // a tie keeps hunger
        {500, 20, 10, 50, 10, 50, 100, 10, kWandering}, // all met: stays
    };
    for (const Case& c : cases) {
        Shopper* s = Make(Row(kCalm));
        Put(s, Index(2, 2), ground);
        s->StateMachine::SetState(kWandering);
        s->happiness = c.happiness;
        s->leaveThreshold = c.leave;
        s->hunger = c.hunger;
        s->hungerLimit = c.hungerLimit;
        s->boredom = c.boredom;
        s->boredomLimit = c.boredomLimit;
        s->cash = c.cash;
        s->cashMinimum = c.cashMin;
        s->restlessness = 0;
        const uint8_t got = s->ChooseNeedState();
        if (c.want != 255) {
            EXPECT_EQ(got, c.want);
        } else {
            // Hunger decides: a food shop (3) or, without an amenity, back to 1.
            EXPECT_TRUE(got == kGoingToShop || got == kWandering) << int(got);
        }
    }
    // The random choice never fires without a change of block.
    Shopper* s = Make(Row(kCalm));
    Put(s, Index(2, 2), ground);
    s->previousBlock = s->currentBlock;
    s->restlessness = 100;
    for (int i = 0; i < 200; ++i) EXPECT_EQ(s->PickRandomGoal(), kWandering);
}

TEST_F(ShopperTest, ObjectSearchesByTypeDistanceAndDamage) {
    Shopper* s = Make(Row(kCalm));
    Put(s, Index(5, 5), ground);
    // Two cash points at the same distance: the nearest search takes the
    // later in scan order; a damaged one is never returned.
    MallObject* a = Object(ground, 6140, Index(5, 8));
    MallObject* b = Object(ground, 6140, Index(8, 5));
    MallObject* broken = Object(ground, 6140, Index(5, 6));
    broken->effect = reinterpret_cast<ParticleEffect*>(1);
    for (uint32_t seed = 1; seed < 20; ++seed) {
        GameRandomSeed(seed);
        MallObject* found = s->FindObject(6140, 0, 0, 1, 0);
        EXPECT_TRUE(found == a || found == b);
        EXPECT_NE(s->FindObject(6140, 0, 0, 0, 0), broken);
    }
    // The scan order from the drawn start decides the tie: with the start on
    // `b` the order is b, broken... a? (the list runs newest first).
    int sawA = 0, sawB = 0;
    for (uint32_t seed = 1; seed < 40; ++seed) {
        GameRandomSeed(seed);
        MallObject* found = s->FindObject(6140, 0, 0, 1, 0);
        sawA += found == a;
        sawB += found == b;
    }
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    broken->effect = nullptr;
    // Far objects are not near.
    Put(s, Index(11, 11), ground);
    Object(ground, 6040, Index(0, 0));
    EXPECT_EQ(s->FindObject(6040, 5, 1, 0, 0), nullptr);
    EXPECT_NE(s->FindObject(6040, 5, 0, 0, 0), nullptr);
}

TEST_F(ShopperTest, ShopFrontsBehindWallsAreIgnored) {
    Shopper* s = Make(Row(kCalm));
    const int32_t here = Index(5, 5);
    Put(s, here, ground);
    Shop* north = MakeShop(2000, Index(5, 6), {Index(5, 6)}, 10, 50);
    Shop* east = MakeShop(2010, Index(6, 5), {Index(6, 5)}, 10, 50);
    ground->blocks.BlockAt(here)->cell.flags |= block_bits::kNorth;
    EXPECT_EQ(s->FindShopBeside(), east);
    ground->blocks.BlockAt(here)->cell.flags = 1;
    EXPECT_EQ(s->FindShopBeside(), north);
    // FindShop never returns the shop visited last.
    s->lastShop = north;
    for (uint32_t seed = 1; seed < 20; ++seed) {
        GameRandomSeed(seed);
        EXPECT_NE(s->FindShop(0, 0, kGoalCounter), north);
        EXPECT_NE(s->FindShop(2000, 20, kGoalTypeRange), north);
    }
    EXPECT_EQ(s->FindShop(2000, 20, kGoalTypeRange), east);
}

TEST_F(ShopperTest, PaysOnlyWithMoreCashThanThePrice) {
    struct Case {
        int16_t cash;
        uint32_t type;
        bool buys;
    } cases[] = {{120, 2000, false}, {121, 2000, true}, {500, 2400, true}};
    for (const Case& c : cases) {
        Shop* shop = MakeShop(c.type, Index(3, 4), {Index(3, 5)}, 120, 0);
        Shopper* s = Make(Row(kCalm));
        s->hunger = 100;
        s->cash = c.cash;
        s->targetShop = shop;
        s->StateMachine::SetState(kInShop);
        Put(s, Index(3, 4), ground);
        s->previousBlock = Index(3, 5);
        const uint32_t visits = game->blocks.population.purchases.total;
        s->StateMachine::Update();
        EXPECT_EQ(s->visitCount, 1);
        EXPECT_EQ(game->blocks.population.purchases.total, visits + 1);
        EXPECT_EQ(s->purchases, c.buys ? 1 : 0);
        if (c.buys) {
            EXPECT_EQ(s->cash, c.cash - 120);
            EXPECT_EQ(s->amountSpent, 120);
            EXPECT_EQ(s->hunger, c.type == 2400 ? 0 : 100);
            EXPECT_EQ(s->current, kWandering);
            EXPECT_EQ(s->lastShop, shop);
        }
    }
    // The tenth purchase sends the shopper out.
    Shop* shop = MakeShop(2000, Index(7, 4), {Index(7, 5)}, 5, 0);
    Shopper* s = Make(Row(kCalm, 9));
    s->targetShop = shop;
    s->StateMachine::SetState(kInShop);
    Put(s, Index(7, 4), ground);
    s->previousBlock = Index(7, 5);
    s->StateMachine::Update();
    EXPECT_EQ(s->purchases, 10);
    EXPECT_EQ(s->current, kLeaving);
}

TEST_F(ShopperTest, SpendingCountersStopAt65535) {
    Shopper* s = Make(Row(kCalm));
    s->wealth = 2;
    s->transport = 1;
    PeopleTally& spent = game->blocks.population.spending;
    spent.counts.byGroupMonth[1] = static_cast<int16_t>(65500);
    spent.counts.byKind[1] = static_cast<int16_t>(40000);
    spent.totalMonth = static_cast<int16_t>(65000);
    spent.total = 65000;
    s->RecordSpending(600, -1);
    EXPECT_EQ(static_cast<uint16_t>(spent.counts.byGroupMonth[1]), 65535);
    EXPECT_EQ(static_cast<uint16_t>(spent.counts.byKind[1]), 40600);
    EXPECT_EQ(static_cast<uint16_t>(spent.totalMonth), 65535);
    EXPECT_EQ(static_cast<uint16_t>(spent.totalYear), 600);
    EXPECT_EQ(spent.total, 65600u);
    // Arrivals and visits are counted as before.
    s->ReportPurchase();
    EXPECT_EQ(game->blocks.population.purchases.counts.byGroup[1], 1);
}

TEST_F(ShopperTest, LeavingAnUpperStoreyTakesTheLowerStairs) {
    Object(upper, 5000, Index(4, 4), Index(4, 7));
    MallObject* stairs = Object(upper, 4000, Index(9, 9), Index(9, 6));
    for (uint32_t seed = 1; seed < 10; ++seed) {
        GameRandomSeed(seed);
        Shopper* s = Make(Row(kCalm, 0, 0, 1));
        Put(s, Index(4, 5), upper);
        s->StateMachine::SetState(kLeaving);
        s->StateMachine::Update();
        EXPECT_EQ(s->targetObject, stairs);
        EXPECT_EQ(s->current, kGoingToObject);
    }
}

namespace {

// A shopper whose doorway rule the test calls directly.
class DoorwayShopper : public Shopper {
public:
    using Shopper::DoorwayRule;
    using Shopper::Shopper;
};

} // namespace

// An entrance on a west wall keeps the angle its footprint was laid at (0);
// its side comes from its door. Its two door blocks lie along the wall, and
// a shopper arriving at either one passes the strip and turns into the mall.
TEST_F(ShopperTest, WestEntranceStripRunsAlongItsWallFromEitherDoorBlock) {
    MallObject* entrance = Object(ground, 5003, Index(3, 6), Index(4, 6),
                                  "./data/models/objects/access/entranceW.dff");
    entrance->width = 2;
    entrance->depth = 1;
    entrance->rotation[1] = 0.0f;
    for (int32_t row : {6, 7}) {
        Tokenizer line(Row(kCalm).c_str());
        DoorwayShopper s(0, game, &line, 0, 0, 1, 1, nullptr, nullptr, nullptr, 0);
        s.targetObject = entrance;
        Put(&s, Index(3, row), ground);
        s.DoorwayRule(true);
        EXPECT_EQ(s.passedFirstStrip, 1) << "door block row " << row;
        EXPECT_EQ(s.passedSecondStrip, 0) << "door block row " << row;
        // Into the mall: along +x.
        EXPECT_FLOAT_EQ(s.Heading(), 90.0f) << "door block row " << row;
    }
}

TEST_F(ShopperTest, NoEntranceShowsTheMessageAndTurnsBack) {
    Shopper* s = Make(Row(kCalm));
    Put(s, Index(2, 2), ground);
    s->StateMachine::SetState(kArriving);
    s->StateMachine::Update();
    EXPECT_EQ(panel.ticker.messages.size(), 1u);
    EXPECT_EQ(s->current, kLeaving);
}

TEST_F(ShopperTest, OneSearchAFrameExceptTheEntranceRetry) {
    // The entrance's first block walled in: the search to it fails and the
    // search to its second block still runs in the same pass.
    Object(ground, 5003, Index(0, 6), Index(0, 5));
    ground->blocks.BlockAt(Index(0, 6))->cell.flags |= block_bits::kWalls;
    ground->blocks.BlockAt(Index(1, 6))->cell.flags |= block_bits::kWest;
    ground->blocks.BlockAt(Index(0, 7))->cell.flags |= block_bits::kSouth;
    ground->blocks.BlockAt(Index(0, 5))->cell.flags |= block_bits::kNorth;
    Shopper* a = Make(Row(kCalm));
    Put(a, Index(8, 8), ground);
    a->StateMachine::SetState(kArriving);
    game->pathSearchRan = 0;
    a->StateMachine::Update();
    EXPECT_EQ(a->hasPath, 1);
    EXPECT_EQ(a->goalBlock, Index(0, 5));
    EXPECT_EQ(game->pathSearchRan, 1);
    // A second shopper in the same frame waits for the next.
    Shop* shop = MakeShop(2000, Index(6, 4), {Index(6, 5)}, 10, 0);
    Shopper* b = Make(Row(kCalm));
    Put(b, Index(9, 1), ground);
    b->targetShop = shop;
    b->StateMachine::SetState(kGoingToShop);
    const int16_t happy = b->happiness;
    b->StateMachine::Update();
    EXPECT_EQ(b->hasPath, 0);
    EXPECT_EQ(b->happiness, happy);
    game->pathSearchRan = 0;
    b->StateMachine::Update();
    EXPECT_EQ(b->hasPath, 1);
}

TEST_F(ShopperTest, AmenitiesTakeThirtyGameSecondsAndPay) {
    // A food amenity of two places, both taken: given up without penalty.
    MallObject* food = Object(ground, 6040, Index(6, 6), -1, "./data/models/spec/rooms/food.dff");
    food->triggerCount = 2;
    food->triggers = new void* [2] { food, food };
    Shopper* s = Make(Row(kCalm));
    s->targetObject = food;
    const int16_t happy = s->happiness;
    EXPECT_EQ(s->UseObject(), 1);
    EXPECT_EQ(s->happiness, happy);
    EXPECT_EQ(s->personFlag, 0);

    // Placed: the time counts by time scale x frame time.
    game->frameTime = 0.5f;
    for (float scale : {1.0f, 3.0f}) {
        game->timeScale = scale;
        food->triggers[0] = nullptr;
        Shopper* u = Make(Row(kCalm));
        u->targetObject = food;
        u->personFlag = 1;
        u->placeIndex = 0;
        food->triggers[0] = u;
        u->cash = 100;
        u->hunger = 80;
        u->boredom = 80;
        food->price = 250;
        int passes = 0;
        while (u->UseObject() == 0 && passes < 1000) ++passes;
        EXPECT_EQ(passes, scale == 1.0f ? 60 : 20);
        EXPECT_EQ(u->hunger, 0);
        EXPECT_EQ(u->boredom, 0);
        EXPECT_EQ(u->cash, 98);
        EXPECT_EQ(food->triggers[0], nullptr);
        EXPECT_EQ(u->personFlag, 0);
    }
    // The cash point pays wealth x 100 and leaveThreshold + 10 happiness.
    MallObject* cashPoint = Object(ground, 6140, Index(2, 2));
    cashPoint->triggerCount = 1;
    cashPoint->triggers = new void* [1] {};
    Shopper* c = Make(Row(kCalm));
    c->targetObject = cashPoint;
    c->personFlag = 1;
    c->useTimer = 30.0f;
    c->cash = 5;
    c->happiness = 100;
    EXPECT_EQ(c->UseObject(), 1);
    EXPECT_EQ(c->cash, 5 + 200);
    EXPECT_EQ(c->happiness, 100 + 30);
    food->triggers[0] = food->triggers[1] = nullptr;

    // An amenity destroyed during the use: the place is forgotten.
    Shopper* gone = Make(Row(kCalm));
    gone->personFlag = 1;
    gone->placeIndex = 1;
    gone->useTimer = 12.0f;
    EXPECT_EQ(gone->UseObject(), 1);
    EXPECT_EQ(gone->personFlag, 0);
    EXPECT_EQ(gone->placeIndex, 0);
    EXPECT_EQ(gone->useTimer, 0.0f);
}

class LiftTest : public ShopperTest {
protected:
    void SetUp() override {
        ShopperTest::SetUp();
        if (HasFatalFailure()) return;
        shaft = Object(ground, 5002, Index(6, 6));
        shaftUp = Object(upper, 5002, Index(6, 6));
        car = std::make_unique<LiftCar>(game);
        for (MallObject* s : {shaft, shaftUp}) {
            const Vector3 at{0.0f, StoreyHeightOf(s == shaft ? 0 : 1), 0.0f};
            car->AddStop(&at, 10.0f, s);
            s->liftCar = car.get();
        }
        car->Start(1.0f, PingPong, 1);
    }
    void TearDown() override {
        car.reset();
        ShopperTest::TearDown();
    }
    MallObject* shaft = nullptr;
    MallObject* shaftUp = nullptr;
    std::unique_ptr<LiftCar> car;
};

TEST_F(LiftTest, RidesUpAndGivesUpWhenTheCarDoesNotCome) {
    game->frameTime = 0.5f;
    Shopper* s = Make(Row(kCalm));
    Put(s, shaft->doorBlock, ground);
    s->targetObject = shaft;
    EXPECT_EQ(s->UseObject(), 0);
    ASSERT_NE(s->liftRide, nullptr);
    EXPECT_EQ(s->liftRide->destination, 1);
    // The car away: waiting for 10 s per storey, then -10 and give up.
    car->currentStop = nullptr;
    const int16_t happy = s->happiness;
    int passes = 0;
    while (s->UseObject() == 0 && passes < 100) ++passes;
    EXPECT_EQ(passes, 39);
    EXPECT_EQ(s->happiness, happy - 10);
    EXPECT_EQ(s->liftRide, nullptr);
    EXPECT_EQ(s->targetObject, nullptr);

    // Boarding only with more than 4 s of the wait left.
    Shopper* r = Make(Row(kCalm));
    Put(r, shaft->doorBlock, ground);
    r->targetObject = shaft;
    r->UseObject();
    car->currentStop = car->StopAt(1);
    ASSERT_EQ(car->currentStop->object, shaft);
    car->waitTime = 4.0f;
    r->UseObject();
    EXPECT_EQ(r->liftRide->phase, 0u);
    car->waitTime = 4.5f;
    r->UseObject();
    EXPECT_EQ(r->liftRide->phase, 1u);
    // Standing at the shaft: in the car; riding follows its height.
    r->MoveTo(*shaft->GetPosition());
    r->UseObject();
    EXPECT_EQ(r->liftRide->phase, 2u);
    Vector3 up{0.0f, StoreyHeightOf(1), 0.0f};
    car->Translate(&up, 0);
    car->currentStop = car->StopAt(0);
    r->UseObject();
    EXPECT_EQ(r->storey, upper);
    EXPECT_FLOAT_EQ(r->Position().y, StoreyHeightOf(1));
    EXPECT_EQ(r->liftRide->phase, 3u);

    // From the upper storey the ride goes to the ground.
    Shopper* down = Make(Row(kCalm, 0, 0, 1));
    Put(down, shaftUp->doorBlock, upper);
    down->targetObject = shaftUp;
    down->UseObject();
    ASSERT_NE(down->liftRide, nullptr);
    EXPECT_EQ(down->liftRide->destination, 0);
}

TEST_F(LiftTest, AOneStoreyMallHasNoRide) {
    game->map->storeys.Remove(upper);
    Shopper* s = Make(Row(kCalm));
    Put(s, shaft->doorBlock, ground);
    s->targetObject = shaft;
    EXPECT_EQ(s->UseObject(), 1);
    EXPECT_EQ(s->liftRide, nullptr);
    game->map->storeys.Insert(upper);
}

TEST_F(ShopperTest, StairsRaiseTheShopperByHalfSpeedOnMovingPasses) {
    MallObject* stairs =
        Object(ground, 4000, Index(3, 3), Index(3, 8), "./data/models/objects/stairs/stairs.dff");
    for (int32_t r = 4; r < 8; ++r) ground->blocks.BlockAt(Index(3, r))->cell.cellKind = 16;
    Shopper* s = Make(Row(kCalm));
    Put(s, Index(3, 5), ground);
    s->targetObject = stairs;
    s->climbUp = 1;
    s->movedThisFrame = 1;
    const float speed = s->Speed();
    EXPECT_EQ(s->UseObject(), 0);
    EXPECT_NEAR(s->Position().y, 0.5f * speed * 0.1f, 1e-5f);
    s->movedThisFrame = 0;
    EXPECT_EQ(s->UseObject(), 0);
    EXPECT_NEAR(s->Position().y, 0.5f * speed * 0.1f, 1e-5f);
    // At the far end the storey switches.
    s->currentBlock = stairs->exitBlock;
    s->UseObject();
    EXPECT_EQ(s->storey, upper);
    EXPECT_EQ(s->climbSwitched, 1);
}

// A seeded walk of shoppers over two storeys: the same seed gives the same
// shoppers, another seed others.
TEST_F(ShopperTest, SeededRunsRepeat) {
    Object(ground, 5003, Index(0, 6), Index(0, 5));
    MakeShop(2000, Index(6, 4), {Index(6, 5), Index(7, 5)}, 30, 60);
    Object(ground, 4000, Index(10, 2), Index(10, 7), "./data/models/objects/stairs/stairs.dff");
    auto run = [&](uint32_t seed) {
        shoppers.clear();
        for (uint32_t i = 0; i < ground->blocks.count; ++i) {
            ground->blocks.blocks[i]->cell.footfall = 0;
            ground->blocks.blocks[i]->cell.hasDebris = 0;
        }
        game->blocks.population = PopulationBlock{};
        game->blocks.rating = RatingBlock{};
        GameRandomSeed(seed);
        game->stateTime = 0.0f;
        for (int i = 0; i < 30; ++i) {
            Shopper* s = Make(Row("0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0"), 1);
            Put(s, Index(1 + i % 10, 1 + (i / 10) * 3), ground);
            s->StateMachine::SetState(kWandering);
        }
        uint64_t hash = 1469598103934665603ull;
        auto mix = [&](int64_t v) { hash = (hash ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
        for (int frame = 0; frame < 600; ++frame) {
            game->stateTime += game->frameTime;
            game->pathSearchRan = 0;
            for (auto& s : shoppers) {
                if (!s->Removed()) s->Update();
            }
        }
        for (auto& s : shoppers) {
            for (int64_t v : {int64_t(s->currentBlock), int64_t(s->current), int64_t(s->cash),
                              int64_t(s->hunger), int64_t(s->boredom), int64_t(s->happiness)})
                mix(v);
        }
        mix(game->blocks.population.purchases.total);
        mix(game->blocks.rating.debrisLevel);
        return hash;
    };
    const uint64_t first = run(11);
    const uint64_t again = run(11);
    const uint64_t other = run(12);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

namespace {

// The spawn points of the run (one, west of the grid).
class RunScene : public WorldSceneService {
public:
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override {}
    void Render() override {}
    void SelectGroundFloorObjects() override {}
    void SelectTopFloorObjects() override {}
    void StepFloorObjects(int32_t) override {}
    const char* WorldPath() const override { return ""; }
    World* EngineWorld() const override { return nullptr; }
    ObjectList* People(PersonList) override { return nullptr; }
    int32_t SpawnPointCount() const override { return 1; }
    SpawnPoint* PickSpawnPoint(int32_t) const override { return point; }
    SpawnPoint* point = nullptr;
};

Clump* DummyClump() {
    Clump* c = ClumpCreate();
    ClumpSetFrame(c, FrameCreate());
    return c;
}

} // namespace

// 200 seeded visitors over ten game minutes on two storeys: they walk in
// through the entrance, buy, ride the lift up, climb the stairs down and
// leave by the spawn point.
TEST_F(ShopperTest, TwoStoreyRunEntersBuysRidesClimbsAndLeaves) {
    MallObject* entrance = Object(ground, 5003, Index(1, 6), Index(0, 6));
    entrance->rotation[1] = 90.0f;
    MakeShop(2000, Index(6, 3), {Index(6, 4), Index(7, 4)}, 20, 90);
    MakeShop(2400, Index(6, 8), {Index(6, 9), Index(7, 9)}, 15, 90);
    // Stairs up from (3, 2) to (3, 7): the flight's blocks on both storeys.
    MallObject* stairs =
        Object(ground, 4000, Index(3, 2), Index(3, 7), "./data/models/objects/stairs/stairs.dff");
    stairs->clump = DummyClump();
    Object(upper, 4000, Index(3, 2), Index(3, 7), "./data/models/objects/stairs/stairs.dff");
    for (int32_t r = 3; r < 7; ++r)
        for (MallFloor* s : {ground, upper}) s->blocks.BlockAt(Index(3, r))->cell.cellKind = 16;
    // A lift at (9, 9) on both storeys.
    LiftCar car(game);
    for (MallFloor* s : {ground, upper}) {
        MallObject* shaft = Object(s, 5002, Index(9, 9));
        shaft->clump = DummyClump();
        Vector3 at = s->BlockPosition(Index(9, 9), 4.0f);
        at.y = StoreyHeightOf(s->storeyNumber);
        shaft->position = at;
        if (Frame* f = ClumpGetFrame(shaft->clump)) FrameGetMatrix(f)->position = at;
        shaft->liftCar = &car;
        car.AddStop(&at, 10.0f, shaft);
    }
    car.Start(1.0f, PingPong, 1);
    SpawnPoint point;
    point.position = {-6.0f, 0.0f, -24.0f};
    // The route from the spawn point to the entry block.
    const Vector3 route[4] = {{-6, 0, -24}, {-4, 0, -24}, {-2, 0, -24}, {0, 0, -24}};
    point.route = new Path;
    ASSERT_TRUE(point.route->CreateFromPoints(route, 4));
    point.entryBlock = static_cast<uint16_t>(Index(0, 6));
    RunScene scene;
    scene.point = &point;
    game->worldScene = &scene;

    GameRandomSeed(52);
    game->frameTime = 0.1f;
    game->stateTime = 0.0f;
    const std::string row =
        "./none1.dff, 1, 0, 40, 60, 10, 15, 0, 0, 150, 0, 60, 1, 0, 0, 0, 0, 0, 0";
    struct Seen {
        bool entered = false, bought = false, rode = false, climbed = false;
    };
    std::vector<Seen> seen;
    int made = 0;
    for (int frame = 0; frame < 6000; ++frame) {
        game->stateTime += game->frameTime;
        game->pathSearchRan = 0;
        if (frame % 30 == 0 && made < 200) {
            Shopper* s = Make(row, 1);
            s->MoveTo(point.position);
            s->moveState = kWalkIn;
            s->spawnPoint = &point;
            s->wealth = GameRandom() % 4 + 1;
            s->cash = static_cast<int16_t>(s->cash * s->wealth);
            s->StateMachine::SetState(kArriving);
            seen.emplace_back();
            ++made;
        }
        car.Update();
        for (size_t i = 0; i < shoppers.size(); ++i) {
            Shopper* s = shoppers[i].get();
            if (s->Removed()) continue;
            s->Update();
            Seen& k = seen[i];
            k.entered |= s->current >= kWandering && s->current <= kUsingObject;
            k.bought |= s->purchases > 0;
            k.rode |= s->liftRide && s->liftRide->phase == 2;
            k.climbed |= s->climbSwitched && s->targetObject && s->targetObject->cell.flags == 4000;
        }
    }
    int entered = 0, bought = 0, rode = 0, climbed = 0, left = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        entered += seen[i].entered;
        bought += seen[i].bought;
        rode += seen[i].rode;
        climbed += seen[i].climbed;
        left += shoppers[i]->Removed();
    }
    std::printf("run: %d made, %d entered, %d bought, %d rode, %d climbed, %d left\n", made,
                entered, bought, rode, climbed, left);
    EXPECT_EQ(made, 200);
    EXPECT_GT(entered, 100);
    EXPECT_GT(bought, 20);
    EXPECT_GT(rode, 0);
    EXPECT_GT(climbed, 0);
    EXPECT_GT(left, 0);
    EXPECT_GT(game->blocks.population.spending.total, 0u);
    game->worldScene = nullptr;
    shoppers.clear();
    for (ListedObject* o = game->map->storeys.head; o; o = o->next)
        for (ListedObject* m = static_cast<MallFloor*>(o)->objects.head; m; m = m->next)
            static_cast<MallObject*>(m)->liftCar = nullptr;
}

namespace {

// People lists for the map files' people.
class ListScene : public RunScene {
public:
    ObjectList* People(PersonList which) override {
        return which == kShoppers ? &shoppers : which == kCelebrities ? &celebrities : nullptr;
    }
    ObjectList shoppers, celebrities;
};

// The game's scene of listed people and its one shopper type (the calm row,
// of the given type id), for a test's length.
class OneTypeScene {
public:
    OneTypeScene(VornGame* game_, int32_t type) : game(game_) {
        game->worldScene = &scene;
        game->shopperTypes = new ObjectList;
        Tokenizer line(Row(kCalm).c_str());
        game->shopperTypes->Insert(
            new Shopper(type, game, &line, 0, 0, 0, 1, nullptr, nullptr, nullptr, 0));
    }
    ~OneTypeScene() {
        ClearShoppers();
        DeleteObjectList(game->shopperTypes);
        game->shopperTypes = nullptr;
        game->worldScene = nullptr;
    }
    void ClearShoppers() {
        while (ListedObject* o = scene.shoppers.head) {
            scene.shoppers.Remove(o);
            delete o;
        }
    }
    VornGame* game;
    ListScene scene;
};

} // namespace

TEST_F(ShopperTest, MapRecordsMakeShoppersAndSkipUnknownTypes) {
    OneTypeScene types(game, 2);
    ListScene& scene = types.scene;
    MallMapPeople people(game);
    ShopperRecord r;
    ASSERT_TRUE(ParseShopperRecord(
        "./none1.dff, 1, 2, 50, 50, 10, 20, 10, 10, 500, 500, 10, 2, 1, 0, 5, 0, 30, 1", r,
        nullptr));
    struct Case {
        int32_t type, block;
        bool made;
    } cases[] = {{2, 30, true}, {3, 30, false}, {8, 30, false}, {-1, 30, false}, {2, 9999, true}};
    for (const Case& c : cases) {
        ShopperRecord record = r;
        record.type = c.type;
        record.block = c.block;
        const int before = scene.shoppers.count;
        const Vector3 at = upper->BlockPosition(30, 4.0f);
        EXPECT_EQ(people.MakeShopper(record, false, upper, {at.x, 4.02f, at.z}), c.made);
        EXPECT_EQ(scene.shoppers.count, before + (c.made ? 1 : 0));
    }
    // The first made shopper (at the tail): state 1, on its block and storey.
    auto* made = static_cast<Shopper*>(scene.shoppers.tail);
    EXPECT_EQ(made->current, kWandering);
    EXPECT_EQ(made->storey, upper);
    EXPECT_EQ(made->purchases, 5);
    // Off the grid the block reads as -1 and the shopper stands at the origin.
    auto* off = static_cast<Shopper*>(scene.shoppers.head);
    EXPECT_EQ(off->currentBlock, -1);
    EXPECT_EQ(off->Position().x, 0.0f);

    MapPeople out;
    people.CollectPeople(out);
    ASSERT_EQ(out.shoppers.size(), 2u);
    EXPECT_EQ(out.shoppers[1].type, 2);
    EXPECT_EQ(out.shoppers[1].purchases, 5);
    EXPECT_EQ(out.shoppers[1].storey, 1);
    EXPECT_EQ(out.shoppers[1].state, kWandering);
}

// A shopper saved while it waits at a lift, its happiness already under its
// threshold, comes back wandering; while the game stays paused after the load
// it takes no decision, so saving again writes it as it was. Its choice to
// leave comes once the game runs.
TEST_F(ShopperTest, ALoadedShopperIsSavedAgainAsItWasWhileTheGameStaysPaused) {
    OneTypeScene types(game, 0);
    ListScene& scene = types.scene;
    MallMapPeople people(game);
    // The lines the map writer keeps.
    auto written = [&] {
        MapPeople out;
        people.CollectPeople(out);
        for (ShopperRecord& r : out.shoppers) r.exactNeeds = true;
        const MallMap* map = game->map;
        SelectWrittenPeople(out, map->offsetVector.x, map->offsetVector.z, 4.0f, 12, 12);
        std::vector<std::string> lines;
        for (const ShopperRecord& r : out.shoppers) lines.push_back(FormatShopperRecord(r));
        return lines;
    };
    MallObject* shaft = Object(ground, 5002, Index(8, 9));
    {
        Tokenizer line(Row("50, 50, 10, 28, 10, 10, 500, 20, 10, 2, 3, 0").c_str());
        auto* rider = new Shopper(0, game, &line, 0, 0, 1, 1, nullptr, nullptr, nullptr, 0);
        Put(rider, Index(9, 9), ground);
        rider->StateMachine::SetState(kUsingObject);
        rider->targetObject = shaft;
        scene.shoppers.Insert(rider);
    }
    const std::vector<std::string> saved = written();
    ASSERT_EQ(saved.size(), 1u);

    // Loaded as the map reader does, into a paused game.
    types.ClearShoppers();
    ShopperRecord record;
    ASSERT_TRUE(ParseShopperRecord(saved[0].substr(0, saved[0].size() - 1), record, nullptr));
    ApplyShopperReadRules(
        record, 0, [](void*) { return GameRandom(); }, nullptr);
    ASSERT_TRUE(
        people.MakeShopper(record, false, ground, ground->BlockPosition(record.block, 4.0f)));
    auto* loaded = static_cast<Shopper*>(scene.shoppers.head);
    game->timeScale = 0.0f;
    game->frameTime = 1.0f / 30.0f;
    game->stateTime = 0.0f;
    for (int frame = 0; frame < 150; ++frame) {
        game->stateTime += game->frameTime;
        loaded->Update();
    }
    EXPECT_EQ(loaded->current, kWandering);
    EXPECT_EQ(written(), saved);

    // Running again, it goes.
    game->timeScale = 1.0f;
    for (int frame = 0; frame < 150 && loaded->current == kWandering; ++frame) {
        game->stateTime += game->frameTime;
        loaded->Update();
    }
    EXPECT_EQ(loaded->current, kLeaving);
    EXPECT_TRUE(written().empty());
}

// ---- destination and re-planning ------------------------------------------

namespace {

// The blocks a held path still walks, from the waypoint walked to.
std::vector<int32_t> PathBlocks(const Shopper* s) {
    std::vector<int32_t> blocks;
    if (s->nextBlock >= 0) blocks.push_back(s->nextBlock);
    for (const PathNode* n = s->path; n; n = n->next) blocks.push_back(int32_t(n->block));
    return blocks;
}

// Whether every step of the path is one a person may take on the grid as it
// stands now.
bool PathWalkable(const Shopper* s, int32_t side) {
    const std::vector<int32_t> blocks = PathBlocks(s);
    for (size_t i = 1; i < blocks.size(); ++i) {
        const int32_t a = blocks[i - 1], b = blocks[i];
        if (a == b) continue;
        const int32_t dc = b / side - a / side, dr = b % side - a % side;
        if (std::abs(dc) > 1 || std::abs(dr) > 1) return false;
        if (!storey_grid::StepAllowed(s->storey, a, dc, dr, false, 0)) return false;
    }
    return true;
}

} // namespace

// What the map's re-planning compares with changed blocks: the goal of the
// walk, here to a shop's entrance, kept all the way there.
TEST_F(ShopperTest, TheDestinationIsTheGoalOfTheWalk) {
    Shop* shop = MakeShop(2000, Index(8, 5), {Index(9, 5)}, 20, 90);
    Shopper* s = Make(Row(kCalm));
    Put(s, Index(2, 5), ground);
    s->targetShop = shop;
    s->StateMachine::SetState(kGoingToShop);
    EXPECT_EQ(s->DestinationBlock(), -1);
    s->HandleState(kStateUpdate, kGoingToShop);
    ASSERT_EQ(s->hasPath, 1);
    EXPECT_EQ(s->DestinationBlock(), shop->doorBlock);
    int walked = 0, elsewhere = 0;
    for (int frame = 0; frame < 400 && s->current == kGoingToShop; ++frame) {
        game->stateTime += game->frameTime;
        s->Update();
        if (s->current != kGoingToShop || s->moveState == kWander) continue;
        elsewhere += s->DestinationBlock() != shop->doorBlock;
        ++walked;
    }
    EXPECT_GT(walked, 20);
    EXPECT_EQ(elsewhere, 0) << "frames heading elsewhere";
    EXPECT_EQ(s->current, kInShop) << "it got there";
}

// A wall raised at the block a shopper heads for tells it to find a new
// path (as placing a piece there does): it finds one in the very next step,
// around the wall, or, with the block walled in, none, which sends it out.
TEST_F(ShopperTest, AShopperWhoseGoalIsWalledOffReplansAtOnce) {
    ListScene scene;
    game->worldScene = &scene;
    const int32_t goal = Index(8, 5);
    const struct {
        const char* name;
        int32_t walls; // of the goal block
        bool found;
    } cases[] = {{"the near side walled", block_bits::kWest, true},
                 {"walled in", block_bits::kWalls, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Shop* shop = MakeShop(2000, goal, {Index(9, 5)}, 20, 90);
        Shopper* s = Make(Row(kCalm));
        scene.shoppers.Insert(s);
        Put(s, Index(2, 5), ground);
        s->targetShop = shop;
        s->StateMachine::SetState(kGoingToShop);
        game->pathSearchRan = 0;
        s->HandleState(kStateUpdate, kGoingToShop);
        ASSERT_EQ(s->DestinationBlock(), goal);
        for (int frame = 0; frame < 12; ++frame) s->Update();
        ASSERT_EQ(s->DestinationBlock(), goal);
        ASSERT_TRUE(PathWalkable(s, 12));
        // The wall, on both blocks beside each side, then the map's word.
        for (int32_t side :
             {block_bits::kNorth, block_bits::kEast, block_bits::kSouth, block_bits::kWest}) {
            if (!(k.walls & side)) continue;
            ground->blocks.BlockAt(goal)->cell.flags |= side;
            const int32_t beside = side == block_bits::kNorth   ? goal + 1
                                   : side == block_bits::kSouth ? goal - 1
                                   : side == block_bits::kEast  ? goal + 12
                                                                : goal - 12;
            ground->blocks.BlockAt(beside)->cell.flags |= OppositeSide(side);
        }
        ASSERT_FALSE(PathWalkable(s, 12)) << "the path held runs through the new wall";
        game->map->rules->ReplanVisitors(goal, 0);
        EXPECT_EQ(s->Replan(), 1);
        s->Update();
        EXPECT_EQ(s->Replan(), 0);
        if (k.found) {
            EXPECT_EQ(s->pathFailed, 0);
            EXPECT_TRUE(PathWalkable(s, 12));
            const std::vector<int32_t> blocks = PathBlocks(s);
            ASSERT_FALSE(blocks.empty());
            EXPECT_EQ(blocks.back(), goal);
            EXPECT_EQ(s->DestinationBlock(), goal);
        } else {
            EXPECT_EQ(s->pathFailed, 1);
        }
        scene.shoppers.Remove(s);
        for (uint32_t i = 0; i < ground->blocks.count; ++i) {
            ground->blocks.blocks[i]->cell.flags = 1;
            ground->blocks.blocks[i]->cell.cellKind = 0;
            ground->blocks.blocks[i]->cell.link = nullptr;
        }
    }
    game->worldScene = nullptr;
}

namespace {

// Spawn points in a list of their own.
class SpawnList : public RunScene {
public:
    int32_t SpawnPointCount() const override { return static_cast<int32_t>(points.size()); }
    SpawnPoint* PickSpawnPoint(int32_t k) const override { return points[size_t(k)].get(); }
    SpawnPoint* Add(uint16_t entry) {
        points.push_back(std::make_unique<SpawnPoint>());
        points.back()->entryBlock = entry;
        return points.back().get();
    }
    std::vector<std::unique_ptr<SpawnPoint>> points;
};

} // namespace

// A departing shopper measures the way to each spawn point from the block it
// stands on, wherever in the block it stands: from block (5, 5) the entry
// blocks in columns 1 and 9 are four blocks away each, and the later wins.
TEST_F(ShopperTest, DepartingMeasuresFromTheShoppersBlock) {
    SpawnList scene;
    SpawnPoint* west = scene.Add(static_cast<uint16_t>(Index(1, 5)));
    SpawnPoint* east = scene.Add(static_cast<uint16_t>(Index(9, 5)));
    (void)west;
    game->worldScene = &scene;
    for (const float offset : {-1.9f, 0.0f, 1.9f}) {
        SCOPED_TRACE(offset);
        Shopper* s = Make(Row(kCalm));
        Put(s, Index(5, 5), ground);
        Vector3 at = s->Position();
        at.x += offset;
        s->MoveTo(at);
        s->StateMachine::SetState(kDeparting);
        s->HandleState(kStateUpdate, kDeparting);
        EXPECT_EQ(s->spawnPoint, east);
    }
    game->worldScene = nullptr;
}

namespace {

// The blocks of the spawn point's first stored route.
std::vector<int32_t> StoredBlocks(const SpawnPoint* point) {
    std::vector<int32_t> blocks;
    const auto* route = point->storedRoutes->head
                            ? static_cast<const StoredRoute*>(point->storedRoutes->head)
                            : nullptr;
    for (const PathNode* n = route ? route->nodes : nullptr; n; n = n->next)
        blocks.push_back(static_cast<int32_t>(n->block));
    return blocks;
}

bool Walkable(const MallFloor* storey, const std::vector<int32_t>& blocks, int32_t side) {
    for (size_t i = 1; i < blocks.size(); ++i) {
        const int32_t a = blocks[i - 1], b = blocks[i];
        const int32_t dc = b / side - a / side, dr = b % side - a % side;
        if (std::abs(dc) > 1 || std::abs(dr) > 1) return false;
        if (!storey_grid::StepAllowed(storey, a, dc, dr, false, 0)) return false;
    }
    return true;
}

} // namespace

// An arriving shopper follows a route the spawn point keeps for the
// entrance; a wall built across it later stops the shopper, and the re-plan
// after that collision has the entrance lay the spawn point's route again,
// round the wall, for the shoppers after it.
TEST_F(ShopperTest, ACutApproachRouteIsRebuiltAfterTheFirstCollision) {
    SpawnList scene;
    SpawnPoint* point = scene.Add(static_cast<uint16_t>(Index(6, 1)));
    game->worldScene = &scene;
    MallObject* entrance = Object(ground, 5003, Index(1, 6), Index(0, 6),
                                  "./data/models/objects/access/entranceS.dff");
    entrance->width = 1;
    entrance->LayApproachPath(nullptr);
    const std::vector<int32_t> laid = StoredBlocks(point);
    ASSERT_GE(laid.size(), 2u);
    EXPECT_EQ(laid.front(), Index(6, 1));
    EXPECT_EQ(laid.back(), Index(1, 6));

    Shopper* s = Make(Row(kCalm));
    Put(s, Index(6, 1), ground);
    s->spawnPoint = point;
    s->StateMachine::SetState(kArriving);
    game->pathSearchRan = 0;
    s->HandleState(kStateUpdate, kArriving);
    ASSERT_EQ(s->targetObject, entrance);
    ASSERT_EQ(s->hasPath, 1) << "the kept route copied";
    EXPECT_EQ(s->DestinationBlock(), Index(1, 6)) << "heading for the route's end";

    // A wall between columns 3 and 4 over rows 0 to 8 cuts the diagonal.
    for (int32_t r = 0; r <= 8; ++r) {
        ground->blocks.BlockAt(Index(3, r))->cell.flags |= block_bits::kEast;
        ground->blocks.BlockAt(Index(4, r))->cell.flags |= block_bits::kWest;
    }
    ASSERT_FALSE(Walkable(ground, laid, 12));

    game->frameTime = 1.0f / 30.0f;
    int collisions = 0, rebuiltAt = -1;
    uint8_t retries = 0;
    for (int frame = 0; frame < 3000 && rebuiltAt < 0; ++frame) {
        game->stateTime += game->frameTime;
        game->pathSearchRan = 0;
        s->Update();
        // Five failed re-aims, then the re-plan.
        if (retries == Character::kWaypointRetries && s->waypointRetries == 0) ++collisions;
        retries = s->waypointRetries;
        if (StoredBlocks(point) != laid) rebuiltAt = frame;
    }
    ASSERT_GE(rebuiltAt, 0) << "the route was never laid again";
    EXPECT_EQ(collisions, 1);
    const std::vector<int32_t> rebuilt = StoredBlocks(point);
    ASSERT_GE(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt.front(), Index(6, 1));
    EXPECT_EQ(rebuilt.back(), Index(1, 6));
    EXPECT_TRUE(Walkable(ground, rebuilt, 12)) << "round the wall";
    EXPECT_EQ(point->storedRoutes->count, 1);
    // The shopper itself found its way on.
    EXPECT_EQ(s->pathFailed, 0);
    EXPECT_TRUE(PathWalkable(s, 12));
    game->worldScene = nullptr;
}
