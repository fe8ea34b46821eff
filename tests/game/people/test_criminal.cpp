// Criminals and pests: deed choice, theft, litter and arson, the storey links,
// being caught, the saved record and a run of many frames.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfile.h"
#include "game/mall/shop.h"
#include "game/people/criminal.h"
#include "tests/game/mall/play_fixture.h"

namespace {

// Blocks along each side of the square grid, so valid block indices run from 0 to 2499.
constexpr int32_t kSide = 50;

// A guard of the security list that records who it was told to let go.
class TestGuard : public play::FakePerson {
public:
    // The person is only compared by address, not read, so the call also works from the destructor
    // of the criminal being chased. A guard chasing someone else, or nobody, keeps its state and
    // its count.
    void ReleaseChase(const CharacterService* person) override {
        if (person == chasing) {
            chasing = nullptr;
            ++released;
        }
    }
    const CharacterService* chasing = nullptr;
    int released = 0;
};

// Sets up a mall with one walled-free ground storey, two criminal types and scripted chance. Tests
// either call HandleState for a single step of one state, StateMachine::Update for the states
// alone, or Update for the walk as well. Criminals, shops and objects made by the helpers are not
// deleted by the tests: they stay in their lists until TearDown.
class CriminalTest : public play::PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        // The type file must be on disk before LoadCriminalTypes runs. Its first line holds column
        // names, so three lines give two types: 0 with at most 2 crimes and 1 with at most 3.
        std::filesystem::create_directories(dir.Path() / "data/models/people/criminal");
        dir.Write("data/models/people/criminal/criminal.csv",
                  "model,reserved,type,steal,done,max,block,storey\n"
                  "./data/thief.dff,7,0,10,0,2,0,0\n"
                  "./data/thief.dff,0,1,10,0,3,0,0\n");
        game->map = new MallMap(game, 0);
        // Made before the first storey, since AddStorey gives this material to every block.
        material = MaterialCreate();
        ground = AddStorey(0);
        LoadCriminalTypes(game);
        ASSERT_NE(game->criminalTypes, nullptr);
        ASSERT_EQ(game->criminalTypes->count, 2);
    }
    void TearDown() override {
        // Everything is unlinked, but only criminals are deleted here, because a list can also
        // hold objects that live elsewhere, such as guards on a test's stack.
        for (ObjectList& l : scene.lists) {
            while (ListedObject* o = l.head) {
                l.Remove(o);
                if (dynamic_cast<Criminal*>(o)) delete o;
            }
        }
        // Units and shops without a map to unlink them from.
        MallMap* map = game->map;
        game->map = nullptr;
        for (auto& [unit, floor] : units) {
            floor->units.Remove(unit);
            // The shop goes first and its slot is cleared, so that the unit's deletion cannot
            // reach a shop that no longer exists.
            delete unit->slots[0];
            unit->slots[0] = nullptr;
            delete unit;
        }
        game->map = map;
        DeleteObjectList(game->criminalTypes);
        game->criminalTypes = nullptr;
        delete game->map;
        game->map = nullptr;
        // The material outlives the map, whose blocks point at it.
        MaterialDestroy(material);
        PlayTest::TearDown();
    }

    // Makes a storey with a floor on every block and no walls, then hands it to the map; no test
    // deletes it itself. While the ground storey is being added, ground is still null, so the view
    // goes to the new floor. Storeys added later leave the view on the ground.
    MallFloor* AddStorey(int8_t number) {
        auto* floor = new MallFloor(game, number, kSide, kSide);
        for (uint32_t i = 0; i < floor->blocks.count; ++i) {
            floor->blocks.blocks[i]->cell.flags = 1;
            floor->blocks.blocks[i]->floorMaterial = material;
        }
        game->map->AddFloor(floor);
        game->map->viewFloor = ground ? ground : floor;
        return floor;
    }
    // Indices run along the rows first: Index(10, 27) is 10 * 50 + 27 = 527. The next row is 1
    // further on and the next column 50.
    static int32_t Index(int32_t column, int32_t row) { return column * kSide + row; }
    // Undoes Index: block 527 gives column 10 and row 27, so x is 40 and z is -108.
    static Vector3 Centre(int32_t block, float y = 0.0f) {
        return {float(block / kSide) * 4.0f, y, -float(block % kSide) * 4.0f};
    }

    // A criminal of type 0 standing on a block, its draws scripted.
    Criminal* Make(int32_t block, int32_t type = 0, MallFloor* floor = nullptr) {
        CriminalRecord r;
        r.model = "./data/thief.dff";
        // Only types 0 and 1 have a prototype here, and a record of another type would make no
        // criminal. Higher types are therefore built as type 0 and given their number afterwards.
        r.type = type < 2 ? type : 0;
        r.value2 = 10;
        r.value4 = 2;
        r.block = block;
        Criminal* c = MakeCriminalFromRecord(game, r, floor ? floor : ground, Centre(block));
        EXPECT_NE(c, nullptr);
        c->type = type;
        // Draws come from the fixture's queue, shared by all criminals of a test. An empty queue
        // gives 99, which makes Decide do nothing, so a frame with no script starts no deed.
        c->draw = [this] {
            if (draws.empty()) return 99;
            const int32_t d = draws.front();
            draws.pop_front();
            return d;
        };
        // Located by hand, so that a test can call HandleState without an Update first.
        c->currentBlock = block;
        c->previousBlock = -1;
        c->mapColumn = block / kSide;
        c->mapRow = block % kSide;
        return c;
    }
    // Puts the criminal into a state at once.
    static void Enter(Criminal* c, uint8_t state) {
        // Clearing pending leaves no state change waiting for the next Update.
        c->SetState(state);
        c->pending = 0;
    }
    // A shop in a unit of its own with its entrance at the block.
    Shop* AddShop(int32_t door, MallFloor* floor = nullptr, uint16_t basePrice = 20) {
        floor = floor ? floor : ground;
        Tokenizer unitLine("./data/u0.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small");
        auto* unit = new MallUnit(game, &unitLine, 1);
        Tokenizer shopLine("./data/shop.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger");
        auto* shop = new Shop(game, &shopLine, 0, 1);
        shop->displayName = u"Burger";
        // The door block is what a thief walks to and what its distance to the shop is measured
        // from.
        shop->doorBlock = door;
        shop->basePrice = basePrice;
        shop->cash = 1000;
        // Takings start above zero so that the theft test can tell they are left alone, while the
        // net figures start at 0 and go negative.
        shop->takingsTotal = shop->takingsMonth = shop->takingsYear = 500;
        unit->slots = new Shop* [1] { shop };
        unit->slotCount = 1;
        floor->units.Insert(unit);
        ++floor->stats.shops;
        // Remembered with its storey, because TearDown has to take the unit out of that storey's
        // own list.
        units.push_back({unit, floor});
        return shop;
    }
    // A placed piece of a type id standing on its block with two access blocks.
    MallObject* AddObject(uint32_t typeId, const char* model, int32_t block, int32_t door = -1,
                          int32_t exit = -1, float angle = 0.0f, MallFloor* floor = nullptr) {
        floor = floor ? floor : ground;
        const std::string line = std::string(model) + "," + std::to_string(typeId) + ",1,1";
        Tokenizer fields(line.c_str());
        auto* object = new MallObject(game, &fields, 1);
        object->doorBlock = door;
        object->exitBlock = exit;
        object->rotation[1] = angle;
        // With block -1 the object is in the storey's list but stands on no block. That is enough
        // for searches through the list and for tests that hand the link to the criminal directly.
        if (block >= 0) floor->blocks.BlockAt(block)->cell.link = object;
        floor->objects.Insert(object);
        return object;
    }
    ObjectList& Criminals() { return scene.lists[WorldSceneService::kCriminals]; }

    Material* material = nullptr;
    MallFloor* ground = nullptr;
    // Tests fill this just before the call they examine. Finding it empty afterwards shows that
    // the code took as many draws as expected.
    std::deque<int32_t> draws;
    std::vector<std::pair<MallUnit*, MallFloor*>> units;
};

// Arriving

// Walking in from outside needs no wall check, but once on the grid an
// arriving criminal wanders with it: a wall across the grid three blocks
// ahead stops it whichever way it heads.
TEST_F(CriminalTest, AnArrivingCriminalOnTheGridStopsAtAWall) {
    const struct {
        const char* name;
        int32_t dColumn, dRow, side;
    } cases[] = {{"heading 0, rows down", 0, -1, block_bits::kSouth},
                 {"heading 90, columns up", 1, 0, block_bits::kEast},
                 {"heading 180, rows up", 0, 1, block_bits::kNorth},
                 {"heading 270, columns down", -1, 0, block_bits::kWest}};
    const int32_t start = 25;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The wall: on the far side of the third block ahead, along the
        // whole grid, set on the blocks on both sides of it.
        const int32_t line = start + 3 * (k.dColumn + k.dRow);
        // A wall between two blocks is recorded on both, under opposite sides. For heading 90 the
        // line is 25 + 3 = 28: column 28 gets an east wall and column 29 a west wall. For heading
        // 0 it is 22: row 22 gets a south wall and row 21 a north one.
        const int32_t opposite = k.side == block_bits::kSouth   ? block_bits::kNorth
                                 : k.side == block_bits::kNorth ? block_bits::kSouth
                                 : k.side == block_bits::kEast  ? block_bits::kWest
                                                                : block_bits::kEast;
        for (int32_t i = 0; i < kSide; ++i) {
            const int32_t near = k.dColumn ? Index(line, i) : Index(i, line);
            const int32_t far = k.dColumn ? Index(line + k.dColumn, i) : Index(i, line + k.dRow);
            ground->blocks.BlockAt(near)->cell.flags |= k.side;
            ground->blocks.BlockAt(far)->cell.flags |= opposite;
        }
        Criminal* c = Make(Index(start, start));
        Enter(c, kCriminalArrive);
        c->moveState = kWalkIn;
        // Facing along (dColumn, dRow): x grows with the column, z falls with the row.
        c->FaceHeading(float(k.dColumn), float(-k.dRow));
        // The state machine stays shut: the walk alone is tested.
        game->stateTime = 0.0f;
        int32_t farthest = 0;
        for (int frame = 0; frame < 120; ++frame) {
            c->Update();
            ASSERT_GE(c->currentBlock, 0);
            // Blocks gained along the starting heading; one of the two terms is zero. The largest
            // value is kept because the criminal may turn round and walk back after meeting the
            // wall.
            const int32_t ahead = k.dColumn * (c->mapColumn - start) + k.dRow * (c->mapRow - start);
            farthest = std::max(farthest, ahead);
        }
        EXPECT_EQ(farthest, 3) << "it reaches the wall and does not cross it";
        EXPECT_NE(c->moveState, kWalkIn);
        // The walls of one heading must go before the next one is tried, or they would still be
        // standing in its way.
        for (uint32_t i = 0; i < ground->blocks.count; ++i)
            ground->blocks.blocks[i]->cell.flags = 1;
    }
}

// Off the grid an arriving criminal turns to walk in; the grid's cells end
// half a block beyond the outer blocks' centres, as for every person.
TEST_F(CriminalTest, ArrivingOffTheGridTurnsInAtTheCellEdges) {
    const float edge = float(kSide) * 4.0f - 2.0f; // the far edges: x 198, z -198
    // Each edge is tried half a unit inside and half a unit outside. The near edge in x is at -2,
    // so -1.5 is on the grid while -2.5 is off it and turns to 90, towards growing x.
    const struct {
        float x, z;
        float heading; // -1: on the grid, no turn
    } cases[] = {{-1.5f, -100.0f, -1.0f},       {-2.5f, -100.0f, 90.0f},
                 {100.0f, 1.5f, -1.0f},         {100.0f, 2.5f, 180.0f},
                 {edge - 0.5f, -100.0f, -1.0f}, {edge + 0.5f, -100.0f, 270.0f},
                 {100.0f, -edge + 0.5f, -1.0f}, {100.0f, -edge - 0.5f, 0.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + ", " + std::to_string(k.z));
        Criminal* c = Make(Index(25, 25));
        c->MoveTo({k.x, 0.0f, k.z});
        Enter(c, kCriminalArrive);
        c->moveState = kHold;
        // None of the expected headings is 45, so a match can only come from a turn made in this
        // Update.
        c->rotation[1] = 45.0f;
        c->lastThinkTime = 0.0f;
        // Ten seconds after the last think, so the state machine runs in this Update, unlike in
        // the test above, where a state time of 0 keeps it shut.
        game->stateTime = 10.0f;
        c->Update();
        if (k.heading < 0.0f) {
            // On the grid, with no entrance in the mall, it turns back.
            EXPECT_EQ(c->requested, kCriminalExit);
            EXPECT_EQ(c->moveState, kWander);
        } else {
            EXPECT_EQ(c->moveState, kWalkIn);
            EXPECT_EQ(c->Heading(), k.heading);
        }
    }
}

// Decide

TEST_F(CriminalTest, DecideSplitsTheDrawIntoTheftLitterLinkOrNothing) {
    const int32_t at = Index(20, 20);
    Shop* shop = AddShop(Index(22, 20));
    MallObject* link =
        AddObject(4000, "./data/stairs.dff", Index(20, 24), Index(20, 23), Index(20, 25));
    struct Case {
        const char* name;
        // The first draw plus 1 is the r in the case names: up to 50 is theft, up to 60 litter, up
        // to 75 a storey link, and anything above is nothing. The second draw picks the shop, the
        // litter column or the kind of link.
        std::vector<int32_t> draws;
        uint8_t state;
        bool theft;
        int32_t litter;
        bool link;
    };
    // Litter lands at the criminal's column and row minus 15 plus the draw: from (20, 20) draws 3
    // and 4 give (8, 9). For a link an even draw looks for stairs, which exist here; an odd one
    // finds nothing, and the criminal goes on deciding.
    const Case cases[] = {
        {"r 1 theft", {0, 0}, kCriminalGoToTarget, true, -1, false},
        {"r 50 theft", {49, 0}, kCriminalGoToTarget, true, -1, false},
        {"r 51 litter", {50, 3, 4}, kCriminalGoToTarget, false, Index(8, 9), false},
        {"r 60 litter", {59, 14, 0}, kCriminalGoToTarget, false, Index(19, 5), false},
        {"r 61 even link", {60, 2, 0}, kCriminalGoToLink, false, -1, true},
        {"r 75 odd link, none", {74, 1, 0}, kCriminalDecide, false, -1, false},
        {"r 76 nothing", {75}, kCriminalDecide, false, -1, false},
        {"r 100 nothing", {99}, kCriminalDecide, false, -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Criminal* c = Make(at);
        Enter(c, kCriminalDecide);
        draws.assign(k.draws.begin(), k.draws.end());
        c->HandleState(kStateUpdate, kCriminalDecide);
        EXPECT_EQ(c->requested, k.state);
        EXPECT_EQ(c->TargetShop(), k.theft ? shop : nullptr);
        EXPECT_EQ(c->litterBlock, k.litter);
        EXPECT_EQ(c->targetObject, k.link ? link : nullptr);
        // The script is used up exactly: a missing or extra draw would shift every later choice.
        EXPECT_TRUE(draws.empty());
    }
}

// What the map's re-planning compares with changed blocks: the goal of the
// walk to a shop, to a litter block or to a storey link, kept on the way.
TEST_F(CriminalTest, TheDestinationIsTheGoalOfTheWalk) {
    AddShop(Index(22, 20));
    MallObject* link =
        AddObject(4000, "./data/stairs.dff", Index(20, 24), Index(20, 23), Index(20, 25));
    const struct {
        const char* name;
        std::vector<int32_t> draws;
        int32_t goal;
    } cases[] = {{"theft", {0, 0}, Index(22, 20)},
                 {"litter", {50, 3, 4}, Index(8, 9)},
                 {"link", {60, 2, 0}, Criminal::NearEnd(link)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Criminal* c = Make(Index(20, 20));
        Enter(c, kCriminalDecide);
        // Before a deed is chosen there is no goal, which is reported as -1.
        EXPECT_EQ(c->DestinationBlock(), -1);
        draws.assign(k.draws.begin(), k.draws.end());
        c->HandleState(kStateUpdate, kCriminalDecide);
        ASSERT_TRUE(c->hasPath);
        EXPECT_EQ(c->DestinationBlock(), k.goal);
        // Walking (the state machine shut), it heads for the same block.
        Enter(c, c->requested);
        game->stateTime = 0.0f;
        // The goal must stay the same while the criminal changes between turning to a waypoint and
        // walking to it, and not become the block of the next waypoint.
        for (int frame = 0; frame < 4; ++frame) {
            c->Update();
            EXPECT_TRUE(c->moveState == kWalkToWaypoint || c->moveState == kFaceWaypoint);
            EXPECT_EQ(c->DestinationBlock(), k.goal);
        }
    }
}

TEST_F(CriminalTest, TheKthShopIsChosenOnlyWithinFifteenBlocks) {
    Shop* near = AddShop(Index(35, 20)); // 15 blocks east
    Shop* far = AddShop(Index(20, 36));  // 16 blocks along the column
    Shop* other = AddShop(Index(5, 5));  // 15 west and 15 down
    // Units are walked in list order: the newest first.
    const struct {
        int32_t k;
        Shop* chosen;
    } cases[] = {{0, other}, {1, nullptr}, {2, near}};
    (void)far;
    for (const auto& k : cases) {
        Criminal* c = Make(Index(20, 20));
        Enter(c, kCriminalDecide);
        draws = {0, k.k};
        c->HandleState(kStateUpdate, kCriminalDecide);
        EXPECT_EQ(c->TargetShop(), k.chosen) << "k = " << k.k;
    }
}

TEST_F(CriminalTest, PestsNeverCommitCrimesAndThievesOfTypeElevenDo) {
    AddShop(Index(22, 20));
    // Damage kind 1 is the one that can burn, and the bench is in the next column, within reach of
    // an arsonist. That no pest lights it is therefore due to the type alone.
    AddObject(2100, "./data/bench.dff", Index(21, 20))->cell.damageKind = 1;
    for (int32_t type : {11, 12, 13, 14}) {
        SCOPED_TRACE(type);
        Criminal* c = Make(Index(20, 20), type);
        Enter(c, kCriminalDecide);
        // Either draw means theft for a thief, as r is 2 or 1, so the pests refuse a choice that
        // would otherwise lead to the shop.
        draws = {type == 11 ? 1 : 0, 0};
        c->HandleState(kStateUpdate, kCriminalDecide);
        if (type == 11) {
            EXPECT_NE(c->TargetShop(), nullptr);
            continue;
        }
        EXPECT_EQ(c->TargetShop(), nullptr);
        EXPECT_EQ(c->litterBlock, -1);
        EXPECT_EQ(c->targetObject, nullptr);
        // On a new block with the draw 0 of 50 it leaves.
        EXPECT_EQ(c->requested, kCriminalExit);
        // Never a fire, whatever the draw.
        c->thinkInterval = 1e9f;
        c->moveState = kHold;
        for (int i = 0; i < 20; ++i) {
            draws = {0};
            // Forgetting the block makes each Update find it as newly entered, which is when the
            // draw for a fire is made. Otherwise only the first of the twenty rounds would count.
            c->currentBlock = -1;
            c->Update();
        }
        EXPECT_EQ(c->crimesDone, 0);
    }
}

TEST_F(CriminalTest, NoDeedsLeftSendsAThiefToExitOnEnteringDecide) {
    for (int32_t type : {0, 12}) {
        Criminal* c = Make(Index(20, 20), type);
        c->maxCrimes = 0;
        // Starts in another state so that Decide is really entered, since the check for deeds left
        // is made on entry.
        Enter(c, kCriminalCaught);
        c->RequestState(kCriminalDecide);
        // Calls the base class version, which runs the states without the walk. One call takes the
        // thief through Decide and on to Exit, while the pest stays in Decide.
        c->StateMachine::Update();
        EXPECT_EQ(c->current, type == 0 ? kCriminalExit : kCriminalDecide) << type;
    }
}

// The deeds

TEST_F(CriminalTest, TheftTakesBasePriceAndTheDrawOffTheShopsCashAndNets) {
    struct Case {
        int16_t range;
        int32_t draw;
        int32_t amount;
    };
    // The amount is the base price of 20 plus the draw modulo the range: with range 10 a draw of 9
    // gives 29 and a draw of 15 gives 25. A range of 0 or less adds nothing, which also avoids a
    // division by zero.
    const Case cases[] = {{10, 0, 20}, {10, 9, 29}, {10, 15, 25}, {0, 7, 20}, {-3, 7, 20}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.range * 100 + k.draw);
        Shop* shop = AddShop(Index(22, 20));
        // One column past the door, because a thief still on the shop's door block holds the theft
        // back.
        Criminal* c = Make(Index(23, 20));
        c->stealRange = k.range;
        c->targetShop = shop;
        Enter(c, kCriminalCommitCrime);
        // The game's count carries on from case to case, so each theft is compared with the count
        // just before it.
        const int16_t crimes = game->crimesCommitted;
        Messages().clear();
        draws = {k.draw};
        c->HandleState(kStateUpdate, kCriminalCommitCrime);
        EXPECT_EQ(shop->cash, 1000 - k.amount);
        // The loss is booked as negative net in all three periods, and the takings stay at 500: a
        // theft is not a sale undone.
        EXPECT_EQ(shop->netTotal, -k.amount);
        EXPECT_EQ(shop->netMonth, -k.amount);
        EXPECT_EQ(shop->netYear, -k.amount);
        EXPECT_EQ(shop->takingsTotal, 500);
        EXPECT_EQ(shop->takingsMonth, 500);
        EXPECT_EQ(shop->takingsYear, 500);
        EXPECT_EQ(c->stolenTotal, k.amount);
        EXPECT_EQ(c->crimesDone, 1);
        EXPECT_EQ(game->crimesCommitted, crimes + 1);
        EXPECT_EQ(c->TargetShop(), nullptr);
        ASSERT_EQ(Messages().size(), 1u);
        const std::string amount = std::to_string(k.amount);
        EXPECT_EQ(Messages()[0].text,
                  u"Burger " + T(144) + u" $" + std::u16string(amount.begin(), amount.end()));
        EXPECT_EQ(Messages()[0].sample, game->sounds->radio);
    }
}

TEST_F(CriminalTest, TheftWaitsUntilTheThiefIsOutOfTheShop) {
    Shop* shop = AddShop(Index(22, 20));
    ground->blocks.BlockAt(Index(22, 21))->cell.cellKind = 128;
    // Both the door block and a block of kind 128 hold the theft back. The target shop is kept, so
    // the deed is put off and not dropped.
    for (int32_t block : {Index(22, 20), Index(22, 21)}) {
        Criminal* c = Make(block);
        c->targetShop = shop;
        c->HandleState(kStateUpdate, kCriminalCommitCrime);
        EXPECT_EQ(shop->cash, 1000);
        EXPECT_EQ(c->TargetShop(), shop);
    }
}

TEST_F(CriminalTest, LitterLandsOnALowerBlockClampedAtTheEdge) {
    struct Case {
        int32_t column, row, drawColumn, drawRow, expectColumn, expectRow;
    };
    // Each axis is position - 15 + draw, with draws from 0 to 14, and not below 0. From (3, 7)
    // draws 0 and 14 give -12, raised to 0, and 6; from (49, 49) draws 7 and 3 give 41 and 37.
    const Case cases[] = {{20, 20, 0, 0, 5, 5},
                          {20, 20, 14, 14, 19, 19},
                          {3, 7, 0, 14, 0, 6},
                          {0, 0, 14, 14, 0, 0},
                          {49, 49, 7, 3, 41, 37}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column * 100 + k.row);
        Criminal* c = Make(Index(k.column, k.row));
        draws = {55, k.drawColumn, k.drawRow};
        c->HandleState(kStateUpdate, kCriminalDecide);
        EXPECT_EQ(c->litterBlock, Index(k.expectColumn, k.expectRow));
    }
}

TEST_F(CriminalTest, LitterPutsDebrisOnTheBlockAndTellsTheTicker) {
    Criminal* c = Make(Index(20, 20));
    c->litterBlock = static_cast<int16_t>(Index(10, 12));
    // Taken before the deed, because the check is on the rise: one littered block adds 5.
    const int32_t debris = game->blocks.rating.debrisLevel;
    c->HandleState(kStateUpdate, kCriminalCommitCrime);
    EXPECT_EQ(ground->blocks.BlockAt(Index(10, 12))->cell.hasDebris, 1);
    EXPECT_EQ(game->blocks.rating.debrisLevel, debris + 5);
    EXPECT_EQ(game->crimesCommitted, 1);
    EXPECT_EQ(c->crimesDone, 1);
    // Clearing the block is what ends the deed. The next call finds neither a shop nor a litter
    // block and so moves on to another state.
    EXPECT_EQ(c->litterBlock, -1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, T(145));
    // With nothing left to do it decides again, or leaves when done.
    c->HandleState(kStateUpdate, kCriminalCommitCrime);
    EXPECT_EQ(c->requested, kCriminalDecide);
    c->crimesDone = 2;
    c->HandleState(kStateUpdate, kCriminalCommitCrime);
    EXPECT_EQ(c->requested, kCriminalExit);
}

TEST_F(CriminalTest, ArsonOnItsOwnBlockKeepsToMaxCrimesButNextDoorDoesNot) {
    const int32_t at = Index(20, 20);
    // Runs one frame in which the criminal enters its block anew with a draw of 0, the one that
    // starts a fire. The huge think interval shuts the state machine and kHold stops the walk, so
    // nothing else can use up the draw or commit a crime.
    auto burnFrame = [&](Criminal* c) {
        c->thinkInterval = 1e9f;
        c->moveState = kHold;
        c->currentBlock = -1;
        draws = {0};
        c->Update();
    };
    {
        MallObject* own = AddObject(2100, "./data/bench.dff", at);
        own->cell.damageKind = 1;
        Criminal* c = Make(at);
        // Already at its limit, the criminal leaves the object on its own block alone. With the
        // count back at 0 the same frame lights it.
        c->crimesDone = c->maxCrimes;
        burnFrame(c);
        EXPECT_EQ(own->onFire, 0);
        c->crimesDone = 0;
        burnFrame(c);
        EXPECT_EQ(own->onFire, 1);
        EXPECT_EQ(c->crimesDone, 1);
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages().back().text, T(184));
        // Already burning: not again.
        burnFrame(c);
        EXPECT_EQ(c->crimesDone, 1);
        ground->blocks.BlockAt(at)->cell.link = nullptr;
    }
    {
        const int32_t other = Index(30, 30);
        // Adding kSide gives the same row in the next column, here (31, 30). For a neighbouring
        // block the limit is not asked for, so the count ends one above maxCrimes.
        MallObject* next = AddObject(2100, "./data/bench.dff", other + kSide);
        next->cell.damageKind = 1;
        Criminal* c = Make(other);
        c->crimesDone = c->maxCrimes;
        burnFrame(c);
        EXPECT_EQ(next->onFire, 1);
        EXPECT_EQ(c->crimesDone, c->maxCrimes + 1);
    }
    // Objects of these damage kinds do not catch fire, although the draw is right and the criminal
    // has crimes left.
    for (int32_t kind : {2, 3}) {
        const int32_t block = Index(40, 10 + kind);
        MallObject* o = AddObject(2100, "./data/bench.dff", block);
        o->cell.damageKind = kind;
        Criminal* c = Make(block);
        burnFrame(c);
        EXPECT_EQ(o->onFire, 0) << kind;
        EXPECT_EQ(c->crimesDone, 0);
    }
}

TEST_F(CriminalTest, ArsonNextDoorDoesNotWrapIntoTheNextColumn) {
    // The last row of column 10: index + 1 is row 0 of column 11.
    const int32_t at = Index(10, kSide - 1);
    // The blocks are numbered 549 and 550 but lie at opposite ends of the grid, 196 units apart in
    // z. A neighbour found by index alone would set fire to this bench.
    MallObject* wrapped = AddObject(2100, "./data/bench.dff", Index(11, 0));
    wrapped->cell.damageKind = 1;
    Criminal* c = Make(at);
    c->thinkInterval = 1e9f;
    c->moveState = kHold;
    c->currentBlock = -1;
    draws = {0};
    c->Update();
    EXPECT_EQ(wrapped->onFire, 0);
}

// Caught

TEST_F(CriminalTest, ACaughtCriminalGoesAfterFiveSecondsOfScaledTime) {
    // The time scale shortens the wait: at 2 the five seconds pass in 2.5 seconds of frame time,
    // about 25 frames of 0.1. The loop adds up unscaled frame time, which is why the expected
    // value is divided by the scale.
    for (float scale : {1.0f, 2.0f}) {
        game->timeScale = scale;
        game->frameTime = 0.1f;
        Criminal* c = Make(Index(20, 20));
        Enter(c, kCriminalGoToTarget);
        c->RequestState(kCriminalCaught);
        c->StateMachine::Update();
        EXPECT_EQ(c->moveState, kHold);
        float seconds = 0.0f;
        // The 20 second limit ends the loop if the criminal is not removed.
        while (!c->Removed() && seconds < 20.0f) {
            c->StateMachine::Update();
            seconds += game->frameTime;
        }
        EXPECT_NEAR(seconds, 5.0f / scale, 0.25f) << scale;
    }
}

// Finding objects

TEST_F(CriminalTest, FindObjectNearWalksOnceRoundMoreThan255Objects) {
    for (int i = 0; i < 300; ++i) AddObject(2100, "./data/bench.dff", -1);
    Criminal* c = Make(Index(20, 20));
    // The draw gives the entry where the search starts. These starts lie at both ends of the list
    // and on both sides of what one byte can count. Nothing matches yet, so each search has to
    // stop after one round and return null.
    for (int32_t start : {0, 255, 256, 299}) {
        draws = {start};
        EXPECT_EQ(c->FindObjectNear(4000, 2, 0), nullptr) << start;
        EXPECT_TRUE(draws.empty());
    }
    // The newest is the head: from the 300th entry the walk wraps round to it.
    MallObject* link = AddObject(4000, "./data/stairs.dff", -1, Index(20, 22), Index(20, 23));
    draws = {299};
    EXPECT_EQ(c->FindObjectNear(4000, 2, 0), link);
    // Near: the reference block of a stairs type is its second access block.
    link->exitBlock = Index(30, 20);
    // The last argument asks for a near object. From (20, 20) column 30 is 10 away and too far,
    // while (29, 29) is 9 away on each axis and accepted, though its first access block stays at
    // (20, 22) throughout.
    draws = {0};
    EXPECT_EQ(c->FindObjectNear(4000, 2, 1), nullptr);
    link->exitBlock = Index(29, 29);
    draws = {0};
    EXPECT_EQ(c->FindObjectNear(4000, 2, 1), link);
    // A broken object is never chosen.
    link->effect = reinterpret_cast<ParticleEffect*>(&draws);
    draws = {0};
    EXPECT_EQ(c->FindObjectNear(4000, 2, 0), nullptr);
    link->effect = nullptr;
}

// Saving

TEST_F(CriminalTest, RecordRoundTripWithoutTheBlankAfterTheStealRange) {
    Criminal* c = Make(Index(10, 27));
    c->crimesDone = 1;
    c->reservedByte = 7;
    const std::string line = c->RecordLine();
    // The line holds model, reserved byte, type, steal range, crimes done, most crimes, block and
    // storey. Block 527 is column 10, row 27.
    EXPECT_EQ(line, "./data/thief.dff, 7, 0, 10,1, 2, 527, 0\n");
    // Both spellings must load alike: the line as written, without its line break, and one with a
    // blank after every comma.
    for (const std::string& text : {line.substr(0, line.size() - 1),
                                    std::string("./data/thief.dff, 7, 0, 10, 1, 2, 527, 0")}) {
        CriminalRecord r;
        ASSERT_TRUE(ParseCriminalRecord(text, r, nullptr)) << text;
        Criminal* back = MakeCriminalFromRecord(game, r, ground, Centre(r.block));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->stealRange, 10);
        EXPECT_EQ(back->crimesDone, 1);
        EXPECT_EQ(back->maxCrimes, 2);
        EXPECT_EQ(back->reservedByte, 7);
        EXPECT_EQ(back->currentBlock, 527);
        // A loaded criminal starts by deciding anew. Its loot and its target are not in the
        // record, so they begin at 0 and null.
        EXPECT_EQ(back->requested, kCriminalDecide);
        EXPECT_EQ(back->stolenTotal, 0);
        EXPECT_EQ(back->TargetShop(), nullptr);
    }
    // A type without a prototype makes none.
    CriminalRecord unknown;
    // The type file defines 0 and 1 only. A record of type 9 gives null and not a criminal of some
    // other type, so callers have to check the result.
    unknown.type = 9;
    EXPECT_EQ(MakeCriminalFromRecord(game, unknown, ground, {}), nullptr);
}

TEST_F(CriminalTest, RecordBlockIsTheObjectsFirstAccessBlockOrNothingOffTheGrid) {
    AddObject(2100, "./data/bench.dff", Index(3, 3), 37, 38);
    Criminal* c = Make(Index(3, 3));
    CriminalRecord r;
    ASSERT_TRUE(c->ToRecord(r));
    // The criminal stands on block 153, but an object is linked there, so the first of its access
    // blocks, 37, is recorded instead.
    EXPECT_EQ(r.block, 37);
    // Just below the grid, the first index past its end, and one well beyond. None of them gives a
    // record, and RecordLine returns an empty string, so nothing is written for such a criminal.
    for (int32_t block : {-1, 2500, 2600}) {
        c->currentBlock = block;
        EXPECT_FALSE(c->ToRecord(r));
        EXPECT_EQ(c->RecordLine(), "");
    }
}

TEST_F(CriminalTest, RecordOnAnUpperStoreyKeepsItsStoreyAndAMissingOneIsTheGround) {
    MallFloor* upper = AddStorey(1);
    const std::string line = "./data/thief.dff,0,1,10,0,3,100,1";
    Tokenizer fields(line.c_str());
    Criminal c(1, game, &fields, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.storey, upper);
    EXPECT_EQ(c.RecordLine(), "./data/thief.dff, 0, 1, 10,0, 3, 100, 1\n");
    // The mall has only storeys 0 and 1, so storey 5 falls back to the ground and the criminal is
    // still loaded.
    const std::string missing = "./data/thief.dff,0,1,10,0,3,100,5";
    Tokenizer other(missing.c_str());
    Criminal d(1, game, &other, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(d.storey, ground);
}

// Guards

TEST_F(CriminalTest, ADeletedCriminalIsLetGoByTheGuardsChasingIt) {
    Criminal* c = Make(Index(20, 20));
    TestGuard chasing, other;
    // Only this guard chases the criminal. The other one is in the same list and is there to show
    // that its count stays at 0.
    chasing.chasing = c;
    ObjectList& guards = scene.lists[WorldSceneService::kSecurity];
    guards.Insert(&chasing);
    guards.Insert(&other);
    game->selectedCriminal = c;
    // Taken out of the scene's list before it is deleted, so that the list does not keep a pointer
    // to it.
    Criminals().Remove(c);
    delete c;
    EXPECT_EQ(chasing.released, 1);
    EXPECT_EQ(chasing.chasing, nullptr);
    EXPECT_EQ(other.released, 0);
    EXPECT_EQ(game->selectedCriminal, nullptr);
    // The guards live on this function's stack and must leave the list before it returns, or
    // TearDown would walk through objects that are gone.
    guards.UnlinkAll();
}

// Storey links

TEST_F(CriminalTest, StandingPointByLinkTypeAndHeading) {
    struct Case {
        uint32_t type;
        int32_t heading;
        float dx, dz;
    };
    // Stairs (4000, 4001) and escalators (5000, 5001) have their standing points on opposite sides
    // at the same heading. The last two cases, an unlisted type and a heading that is not a right
    // angle, have no offset.
    const Case cases[] = {
        {4000, 0, -1, 0}, {4000, 90, 0, 1},  {4000, 180, 1, 0},  {4001, 270, 0, -1},
        {5000, 0, 1, 0},  {5001, 90, 0, -1}, {5000, 180, -1, 0}, {5000, 270, 0, 1},
        {4002, 90, 0, 0}, {4000, 45, 0, 0},
    };
    for (const Case& k : cases) {
        // Starts at 9 so that a result of 0 shows that StandingOffset wrote to both values.
        float dx = 9, dz = 9;
        Criminal::StandingOffset(k.type, k.heading, &dx, &dz);
        EXPECT_EQ(dx, k.dx) << k.type << " " << k.heading;
        EXPECT_EQ(dz, k.dz) << k.type << " " << k.heading;
    }
    // Walking to a link: the crossing starts only at the standing point.
    for (uint32_t type : {4000u, 5000u}) {
        const int32_t door = Index(10, 10 + static_cast<int32_t>(type / 1000));
        // Without a model of its own the near end is the second access block.
        MallObject* link = AddObject(type, "./data/link.dff", -1, door - 3, door, 90.0f);
        // The link is turned by 90, where the table above gives dz 1 for type 4000 and -1 for
        // 5000. The criminal is tried on both sides of the door's centre, and only the right one
        // may request the crossing.
        const float side = type == 4000 ? 1.0f : -1.0f;
        for (float dz : {side, -side}) {
            Criminal* c = Make(door);
            // Marked as already having a path, so the state tests for arrival and does not have to
            // plan a walk first.
            c->hasPath = 1;
            c->targetObject = link;
            Vector3 at = Centre(door);
            at.z += dz;
            c->MoveTo(at);
            c->HandleState(kStateUpdate, kCriminalGoToLink);
            EXPECT_EQ(c->requested == kCriminalUseLink, dz == side) << type << " " << dz;
        }
    }
}

TEST_F(CriminalTest, ALinkWithoutStairsMovesTheCriminalAtTheFarBlock) {
    MallFloor* upper = AddStorey(1);
    const int32_t door = Index(10, 10), exit = Index(10, 13);
    MallObject* link = AddObject(5000, "./data/escalator.dff", -1, door, exit, 0.0f);
    link->clump = ClumpCreate(); // the lower end: going up
    // Kind 16 marks the blocks between the two ends as part of the link. UseStairs goes by it to
    // tell a criminal on the link from one that has stepped off.
    for (int32_t b = door + 1; b < exit; ++b) ground->blocks.BlockAt(b)->cell.cellKind = 16;
    Criminal* c = Make(door + 1);
    c->targetObject = link;
    c->HandleState(kStateEnter, kCriminalUseLink);
    EXPECT_EQ(c->climbingUp, 1);
    c->movedThisFrame = 1;
    // A return of 0 means still crossing. On this type of link the height stays at 0 all the way,
    // and the change of storey comes at once on the far block.
    EXPECT_EQ(c->UseStairs(), 0);
    EXPECT_EQ(c->storey, ground);
    EXPECT_EQ(c->Position().y, 0.0f);
    EXPECT_EQ(c->Heading(), 180.0f);
    // On the far block it is put on the storey above.
    c->currentBlock = exit;
    c->MoveTo(Centre(exit));
    EXPECT_EQ(c->UseStairs(), 1);
    EXPECT_EQ(c->storey, upper);
    // One storey height of 4 plus 0.02, so the criminal stands just above the upper floor.
    EXPECT_FLOAT_EQ(c->Position().y, 4.02f);
    EXPECT_EQ(c->targetObject, nullptr);
    EXPECT_EQ(c->moveState, kWander);
}

TEST_F(CriminalTest, CrossingUpOntoAMissingStoreyEndsOnTheCurrentOne) {
    const int32_t door = Index(10, 10), exit = Index(10, 13);
    MallObject* link = AddObject(5000, "./data/escalator.dff", -1, door, exit, 0.0f);
    link->clump = ClumpCreate();
    Criminal* c = Make(exit);
    c->targetObject = link;
    c->climbingUp = 1;
    // The crossing still counts as finished, so the criminal does not stay stuck on the link. It
    // keeps the storey it is on and is not removed.
    EXPECT_EQ(c->UseStairs(), 1);
    EXPECT_EQ(c->storey, ground);
    EXPECT_FALSE(c->Removed());
}

TEST_F(CriminalTest, StairsClimbGraduallyAndASelectedCriminalIsLetGo) {
    MallFloor* upper = AddStorey(1);
    const int32_t door = Index(10, 10), exit = Index(10, 13);
    MallObject* link = AddObject(4000, "./data/stairs.dff", -1, door, exit, 0.0f);
    link->clump = ClumpCreate();
    // Set on both storeys, so the criminal still counts as being on the link after it has been
    // moved to the upper one.
    for (int32_t b = door + 1; b < exit; ++b) {
        ground->blocks.BlockAt(b)->cell.cellKind = 16;
        upper->blocks.BlockAt(b)->cell.cellKind = 16;
    }
    Criminal* c = Make(door + 1);
    c->targetObject = link;
    c->climbingUp = 1;
    game->selectedCriminal = c;
    // With the camera following, the crossing must drop the selection, stop the camera and restore
    // the control once, not in each of the three frames.
    game->cameraFollow = 1;
    float last = 0.0f;
    for (int i = 0; i < 3; ++i) {
        c->movedThisFrame = 1;
        EXPECT_EQ(c->UseStairs(), 0);
        // Stairs raise the criminal a little in every frame in which it moved, unlike the
        // escalator above.
        EXPECT_GT(c->Position().y, last);
        last = c->Position().y;
    }
    EXPECT_EQ(game->selectedCriminal, nullptr);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(control.restores, 1);
    // Without moving it does not climb.
    c->movedThisFrame = 0;
    c->UseStairs();
    EXPECT_EQ(c->Position().y, last);
    // Reaching the storey height moves it up.
    Vector3 at = c->Position();
    at.y = 4.0f;
    c->MoveTo(at);
    c->movedThisFrame = 1;
    // At a height of 4, one full storey, this call changes the storey although the far block has
    // not been reached.
    c->UseStairs();
    EXPECT_EQ(c->storey, upper);
    EXPECT_FLOAT_EQ(c->Position().y, 4.02f);
    EXPECT_EQ(c->storeyChanged, 1);
}

TEST_F(CriminalTest, SteppingOffALinkLandsOnTheStoreyOfItsHeightOrRemovesIt) {
    MallFloor* upper = AddStorey(1);
    const int32_t door = Index(10, 10), exit = Index(10, 13);
    MallObject* link = AddObject(5000, "./data/stairs.dff", -1, door, exit, 0.0f);
    struct Case {
        float y;
        MallFloor* storey;
        bool removed;
    };
    // The height divided by the storey height of 4 names the storey: 4.1 gives 1 and 1.0 gives 0.
    // A height of 8.5 gives 2, which this mall lacks, so the criminal is removed and its storey
    // pointer stays as it was.
    const Case cases[] = {{4.1f, upper, false}, {1.0f, ground, false}, {8.5f, ground, true}};
    for (const Case& k : cases) {
        // Block (30, 30) is ordinary floor away from the link, so UseStairs treats the criminal as
        // having stepped off.
        Criminal* c = Make(Index(30, 30));
        c->targetObject = link;
        c->MoveTo(Centre(Index(30, 30), k.y));
        EXPECT_EQ(c->UseStairs(), 1);
        EXPECT_EQ(c->storey, k.storey) << k.y;
        EXPECT_EQ(c->Removed(), k.removed) << k.y;
        if (!k.removed) {
            EXPECT_FLOAT_EQ(c->Position().y, k.storey == upper ? 4.02f : 0.0f);
        }
    }
}

// Leaving

TEST_F(CriminalTest, ExitWithoutSpawnPointsStaysInExit) {
    Criminal* c = Make(Index(20, 20));
    c->RequestState(kCriminalExit);
    c->StateMachine::Update();
    EXPECT_EQ(c->current, kCriminalExit);
    // With nowhere to leave through, the state keeps a null spawn point. Later updates must cope
    // with that and leave the criminal in the mall.
    EXPECT_EQ(c->spawnPoint, nullptr);
    c->StateMachine::Update();
    EXPECT_FALSE(c->Removed());
}

TEST_F(CriminalTest, ExitOnAnUpperStoreyHeadsForAStairsLink) {
    MallFloor* upper = AddStorey(1);
    MallObject* link =
        AddObject(4001, "./data/stairs.dff", -1, Index(5, 5), Index(5, 8), 0.0f, upper);
    Criminal* c = Make(Index(20, 20), 0, upper);
    // The one scripted draw is where the search through the storey's objects starts. Entering Exit
    // on an upper storey turns into a walk to the link within the same update.
    draws = {0};
    c->RequestState(kCriminalExit);
    c->StateMachine::Update();
    EXPECT_EQ(c->current, kCriminalGoToLink);
    EXPECT_EQ(c->targetObject, link);
}

// Many frames

TEST_F(CriminalTest, AMallWithThievesAndNoGuardsLosesCashGainsLitterAndHearsOfIt) {
    std::vector<Shop*> shops;
    // All three doors are within 15 blocks of every starting place, so a thief can pick any of
    // them from the outset.
    for (int32_t row : {12, 20, 28}) shops.push_back(AddShop(Index(24, row)));
    AddObject(Criminal::kEntranceType, "./data/entrance.dff", Index(0, 25), Index(0, 25),
              Index(1, 25));
    for (int i = 0; i < 6; ++i) {
        Criminal* c = Make(Index(18 + i, 15 + 2 * i));
        c->draw = nullptr; // the game's generator
        // High enough for the thieves not to run out of deeds and leave early, as they would with
        // the usual 2.
        c->maxCrimes = 200;
        c->RequestState(kCriminalDecide);
    }
    const int32_t debris = game->blocks.rating.debrisLevel;
    game->frameTime = 0.05f;
    // At 0.05 seconds a frame this is 300 seconds of play. The state time is moved on by hand,
    // because the loop updates the criminals directly and not through the game.
    for (int frame = 0; frame < 6000; ++frame) {
        game->stateTime += game->frameTime;
        for (ListedObject* o = Criminals().head; o;) {
            // Read first, since the criminal may be unlinked and deleted in this round, and its
            // next pointer with it.
            ListedObject* next = o->next;
            auto* c = static_cast<Criminal*>(o);
            if (c->Removed()) {
                Criminals().Remove(c);
                delete c;
            } else {
                c->Update();
            }
            o = next;
        }
    }
    int32_t cash = 0;
    for (Shop* s : shops) cash += s->cash;
    // Three shops started with 1000 each.
    EXPECT_LT(cash, 3000);
    EXPECT_GT(game->blocks.rating.debrisLevel, debris);
    EXPECT_GT(game->crimesCommitted, 0);
    int thefts = 0, litter = 0;
    for (const play::Message& m : Messages()) {
        // A theft message also carries the shop's name and the amount, so its text is searched for
        // the phrase, while a litter message is the phrase alone and is compared whole.
        thefts += m.text.find(T(144)) != std::u16string::npos;
        litter += m.text == T(145);
    }
    EXPECT_GT(thefts, 0);
    EXPECT_GT(litter, 0);
    // Every criminal still in the mall costs the rating 5.
    game->Update();
    EXPECT_EQ(game->blocks.rating.criminalPenalty, 5 * Criminals().count);
}

} // namespace
