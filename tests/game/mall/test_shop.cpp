// Shops in unit slots: sales, variants and merging, footprint sums, removal,
// the release of people heading for a deleted shop, and the monthly review.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "game/mall/shop.h"
#include "game/people/services.h"
#include "game/ui/services.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tools/mkdata/malltables.h"

namespace {

using play::FakeMainPanel;
using play::FakeScene;
using play::Message;

// Keeps a requested state apart from the current one, so a test can see what was asked for without
// the request taking effect.
class FakeStates : public StateMachineService {
public:
    void RequestState(uint8_t s) override { requested = s; }
    void SetState(uint8_t s) override { state = s; }
    uint8_t CurrentState() const override { return state; }
    uint8_t state = 0;
    // Wider than the uint8_t states, so -1 means that nothing was requested and cannot be mistaken
    // for state 0.
    int32_t requested = -1;
};

// A shopper, celebrity or criminal with a target and a previous shop.
class FakePerson : public play::FakePerson {
public:
    FakePerson(MallObject* target_, uint8_t state) {
        target = target_;
        block = -1;
        states.state = state;
    }
    StateMachineService* States() override { return &states; }
    // Hands out the address of the field, so that deleting a shop can clear the person's memory of
    // it.
    MallObject** PreviousShopSlot() override { return &previous; }
    void FlagRemoval() override { removed = true; }
    void SetMoveState(int32_t m) override { moveState = m; }

    FakeStates states;
    MallObject* previous = nullptr;
    // Starts at -1 because 0 is a value that the deletion test expects to be set.
    int32_t moveState = -1;
};

} // namespace

// A 50 by 50 storey with small unit and shop tables, a fake panel and a fake scene. Block numbers
// are column * 50 + row, so the usual 510 is column 10, row 10, and 1010 and 1510 lie ten columns
// further each time. Type finds a shop prototype, Unit places a unit, and AddShop then opens the
// shop in it.
class Shops : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        // A virtual call, so a derived fixture can supply other tables. It has to come before the
        // categories are loaded from those files.
        WriteShopTables();
        game->LoadShopCategories();
        // Type 1000 is 3 by 3 with one slot, 1001 is 6 by 3 with two, and 1003 is 6 by 6 with
        // four.
        Write("data/units.csv", "h\n"
                                "./data/u0.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small\n"
                                "./data/u1.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3000,0,Long\n"
                                "./data/u3.dff,1003,6,6,,0,0,0,0,0,0,0,0,0,5000,0,Big\n");
        game->unitTypes = new ObjectList;
        game->LoadUnitTypes("./data/units.csv");
        unitLine = new ObjectList;
        floorTextures = TextureList({"fl_a", "fl_unit"});
        // After the swap the game uses the test's textures and the member holds the game's own
        // list until TearDown swaps them back.
        std::swap(floorTextures, game->floorTextures);
        storey = AddFloor(0, 50, 50);
        game->mainPanel = &panel;
        game->worldScene = &scene;
        // The level's parameters as a level load sets them (rent rate 10).
        static const uint8_t kDefaults[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                              25, 25, 25, 25, 25, 25, 25, 10};
        game->SetLevelParameters(kDefaults);
    }
    // Burgers have every variant; cafes lack the merged ones; a solo shop
    // has only its first variant.
    virtual void WriteShopTables() {
        Write("data/models/shops/shops.csv", "table,icon,name\n./data/food.csv,,Food\n");
        // Rows of one type share its id and differ in the digit of the model name. The three
        // numbers before the name are base price, building cost and opening cash: a small burger
        // shop sells at 15, costs 200 and starts with 100, and the double-sized ones cost 400.
        Write("data/food.csv",
              "h\n"
              "./data/models/shops/food/burger1.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger4.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger5.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger6.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger7.dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n"
              "./data/models/shops/food/burger2.dff,2400,6,3,,1,1,1,1,1,1,1,1,15,400,100,Burger\n"
              "./data/models/shops/food/burger3.dff,2400,3,6,,1,1,1,1,1,1,1,1,15,400,100,Burger\n"
              "./data/models/shops/food/cafe1.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/models/shops/food/cafe4.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/models/shops/food/cafe6.dff,2410,3,3,,1,1,1,1,1,1,1,1,9,150,80,Cafe\n"
              "./data/solo1.dff,2420,3,3,,1,1,1,1,1,1,1,1,9,150,80,Solo\n");
    }
    void TearDown() override {
        // The units go first, while the game, its storey and its textures still exist.
        for (MallUnit* u : units) delete u;
        game->mainPanel = nullptr;
        game->worldScene = nullptr;
        std::swap(floorTextures, game->floorTextures);
        // The materials are reached through the records, so they are destroyed before the list
        // that holds the records.
        for (ListedObject* o = floorTextures->head; o; o = o->next)
            MaterialDestroy(static_cast<TextureRecord*>(o)->material);
        DeleteObjectList(floorTextures);
        delete unitLine;
        MallFixture::TearDown();
    }

    // Searches the first category for a model name containing `stem` and returns the prototype
    // itself, not a copy. The stem needs its digit to single out one variant; no match gives null.
    Shop* Type(const char* stem) {
        auto* category = static_cast<ShopCategory*>(game->shopCategories->head);
        for (ListedObject* o = category->shops->tail; o; o = o->prev)
            if (std::strstr(static_cast<Shop*>(o)->name, stem)) return static_cast<Shop*>(o);
        return nullptr;
    }
    // Builds a unit from the prototype with the given type id, or returns null for an unknown id.
    // TearDown deletes what is in `units`, so a test that deletes a unit itself must also pop it.
    MallUnit* Unit(uint32_t type, int32_t block = 510, float angle = 0) {
        for (ListedObject* o = game->unitTypes->tail; o; o = o->prev) {
            auto* proto = static_cast<MallUnit*>(o);
            if (static_cast<uint32_t>(proto->cell.flags) != type) continue;
            // Written on the shared prototype each time, so an angle from an earlier call cannot
            // leak into this unit.
            proto->rotation[1] = angle;
            units.push_back(new MallUnit(proto, block, nullptr, 0));
            return units.back();
        }
        return nullptr;
    }
    // The all-time construction total, which lets a test show that a refused shop cost nothing.
    int32_t Built() const { return game->blocks.finance.allTime.construction; }
    static std::string Model(const Shop* s) { return s ? s->name : "(none)"; }

    play::Calls calls;
    FakeMainPanel panel{&calls};
    FakeScene scene{&calls};
    ObjectList* unitLine = nullptr;
    ObjectList* floorTextures = nullptr;
    MallFloor* storey = nullptr;
    std::vector<MallUnit*> units;
};

// Rent research (research effect slot 0, the level's rent rate) reaches the
// shops opened after it; a shop already open keeps its rent.
TEST_F(Shops, RentResearchRaisesTheRentOfShopsOpenedAfterIt) {
    Shop* before = Unit(1000, 510)->AddShop(Type("burger1"), 0);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->rentPerCell, 10);
    game->researchEffects = new ObjectList;
    // Both effects belong to research 1005, but slot 2 must leave the rent alone: 10 + 5 = 15,
    // where adding both would give 12.
    for (auto [slot, amount] : {std::pair{0, 5}, {2, -3}}) {
        auto* effect = new TechEffect;
        effect->bonusSlot = slot;
        effect->researchId = 1005;
        effect->amount = amount;
        game->researchEffects->Insert(effect);
    }
    game->OnResearchComplete(1005);
    Shop* after = Unit(1000, 1010)->AddShop(Type("burger1"), 0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->rentPerCell, 15);
    EXPECT_EQ(before->rentPerCell, 10);
    // A research reset takes the rate back to the level's.
    game->ResetResearch();
    // With the bonus gone, a new shop is back at the level's 10.
    EXPECT_EQ(Unit(1000, 1510)->AddShop(Type("burger1"), 0)->rentPerCell, 10);
}

// A shop joining a unit whose shops are marked up sells at that markup.
TEST_F(Shops, AShopJoiningAMarkedUpUnitSellsAtTheMarkup) {
    MallUnit* unit = Unit(1001);
    Shop* first = unit->AddShop(Type("burger1"), 0);
    ASSERT_NE(first, nullptr);
    // Markup and price are set together by hand, since changing the markup field does not
    // recompute the price.
    first->markupPercent = 20;
    first->price = MarkedUpPrice(first->basePrice, 20);
    Shop* second = unit->AddShop(Type("cafe1"), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->markupPercent, 20);
    EXPECT_EQ(second->price, MarkedUpPrice(second->basePrice, 20));
    // The equality above would also hold if MarkedUpPrice returned the base price unchanged, so
    // the rise is checked separately.
    EXPECT_GT(second->price, second->basePrice);
}

TEST(ShopRules, CategoriesAndBandsByTypeId) {
    // The cases sit on the edges: ids under 2000 have no category, 2000 and 2199 share the first
    // one, 3599 is still in 7, and 3600 and above fall into 8.
    const struct {
        uint32_t id;
        int32_t category, band;
    } cases[] = {{1500, -1, 0}, {2000, 0, 2}, {2199, 0, 2}, {2400, 2, 1},
                 {3599, 7, 6},  {3600, 8, 0}, {9999, 8, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShopCategoryOf(c.id), c.category) << c.id;
        EXPECT_EQ(SaleBandOf(c.id), c.band) << c.id;
    }
}

TEST_F(Shops, SaleBooksBasePriceToShopAndRestToMall) {
    // A copy of the prototype with no unit around it; booking a sale does not need one.
    Shop shop(Type("burger4"));
    shop.price = 10; // below the base price of 15
    // The shop receives its full base price, 100 + 15 = 115, and the mall takes the difference, 10
    // - 15 = -5.
    EXPECT_EQ(shop.RecordSale(shop.price), 1);
    EXPECT_EQ(shop.cash, 115);
    EXPECT_EQ(shop.netMonth, 15);
    EXPECT_EQ(shop.visitsMonth, 1);
    EXPECT_EQ(game->blocks.finance.thisMonth.sales, -5);
    EXPECT_EQ(game->blocks.finance.allTime.salesCount, 1);
    EXPECT_EQ(game->blocks.shopStats.categories[2].amountYear, -5);
    EXPECT_EQ(game->blocks.shopStats.categories[2].sales, 1);

    // A type without a category books nothing there; counters stop at 32767.
    shop.cell.flags = 1500;
    shop.visitsTotal = 32767;
    // This sale brings the mall 20 - 15 = 5, which cancels the earlier -5 in the all-time total.
    // The category figures stay as they were, and the result 0 tells that no category was found.
    EXPECT_EQ(shop.RecordSale(20), 0);
    EXPECT_EQ(shop.visitsTotal, 32767);
    EXPECT_EQ(game->blocks.finance.allTime.sales, 0);
    EXPECT_EQ(game->blocks.shopStats.categories[2].sales, 1);
}

TEST_F(Shops, TermsTableGivesTheDefaultRentAndMarkup) {
    const struct {
        const char* table; // null: no file
        int16_t rent, markup;
    } cases[] = {
        {nullptr, 10, 0},                          // the built-in terms
        {"rent,markup\n14,30\n", 14, 30},          // the first record
        {"rent,markup\n  14,30\n20,60\n", 14, 30}, // later records ignored
        {"rent,markup\n150,-5\n", 100, 0},         // kept within the panel's range
        {"rent,markup\n", 10, 0},                  // a header alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table ? c.table : "(no table)");
        // The file of the row before would otherwise still be read, and the first row needs it
        // absent.
        std::remove("data/models/shops/terms.csv");
        if (c.table) Write("data/models/shops/terms.csv", c.table);
        // 77 is no row's expected value, so a load that left either field untouched would fail.
        game->defaultRentPerCell = game->defaultMarkupPercent = 77;
        game->LoadShopTerms();
        EXPECT_EQ(game->defaultRentPerCell, c.rent);
        EXPECT_EQ(game->defaultMarkupPercent, c.markup);
    }
}

TEST_F(Shops, NewShopsChargeTheMarkupTheyStartWith) {
    Write("data/models/shops/terms.csv", "rent,markup\n14,30\n");
    game->LoadShopTerms();
    MallUnit* unit = Unit(1001);
    Shop* first = unit->AddShop(Type("burger1"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rentPerCell, 14);
    EXPECT_EQ(first->markupPercent, 30);
    // Whole-number division drops the fraction: 15 * 30 / 100 is 4, giving a price of 19.
    EXPECT_EQ(first->price, 15 + 15 * 30 / 100);
    // The mall's sales income is the markup of the sale.
    first->RecordSale(first->price);
    // Of the 19 paid, 15 goes to the shop and 4 to the mall.
    EXPECT_EQ(game->blocks.finance.allTime.sales, 15 * 30 / 100);
    // A neighbour in the unit takes the first shop's terms and charges them.
    first->rentPerCell = 20;
    first->markupPercent = 50;
    // The unit's present terms win over the table's 14 and 30. The cafe's price becomes 9 + 4 =
    // 13.
    Shop* second = unit->AddShop(Type("cafe1"), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rentPerCell, 20);
    EXPECT_EQ(second->markupPercent, 50);
    EXPECT_EQ(second->price, 9 + 9 * 50 / 100);
}

TEST_F(Shops, TwoSlotUnitFillsMergesAndRefuses) {
    MallUnit* unit = Unit(1001);
    ASSERT_NE(unit, nullptr);
    // The caller asks for the first variant, and the unit picks the one that fits the slot: digit
    // 4 for slot 0.
    ASSERT_NE(unit->AddShop(Type("burger1"), 0), nullptr);
    EXPECT_EQ(Model(unit->slots[0]), "./data/models/shops/food/burger4.dff");
    EXPECT_EQ(Built(), 200);

    // The same type again: both become the full-unit variant.
    Shop* merged = unit->AddShop(Type("burger1"), 0);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Model(merged), "./data/models/shops/food/burger2.dff");
    EXPECT_EQ(unit->slots[0], nullptr);
    EXPECT_EQ(Built(), 600);
    // A merged unit takes no third shop and charges nothing.
    EXPECT_EQ(unit->AddShop(Type("cafe1"), 0), nullptr);
    EXPECT_EQ(Built(), 600);

    // Another type goes into slot 1 as its digit-6 variant.
    MallUnit* other = Unit(1001, 1010);
    other->AddShop(Type("burger1"), 0);
    Shop* cafe = other->AddShop(Type("cafe1"), 0);
    EXPECT_EQ(Model(cafe), "./data/models/shops/food/cafe6.dff");
    EXPECT_EQ(Model(other->slots[0]), "./data/models/shops/food/burger4.dff");

    // Cafes have no merged variant: the merge is refused, the shop kept.
    MallUnit* cafes = Unit(1001, 1510);
    Shop* first = cafes->AddShop(Type("cafe1"), 0);
    const int32_t before = Built();
    // The variant has to be looked up before the standing shop is touched, or a refused merge
    // would lose it.
    EXPECT_EQ(cafes->AddShop(Type("cafe1"), 0), nullptr);
    EXPECT_EQ(cafes->slots[0], first);
    EXPECT_EQ(cafes->slots[1], nullptr);
    EXPECT_EQ(Built(), before);

    // No digit-4 variant: nothing placed, nothing charged, no slots made.
    MallUnit* solo = Unit(1001, 2010);
    EXPECT_EQ(solo->AddShop(Type("solo1"), 0), nullptr);
    // The slot array is made with the first shop placed, so a refusal on an empty unit must leave
    // it null.
    EXPECT_EQ(solo->slots, nullptr);
    EXPECT_EQ(Built(), before);
}

TEST_F(Shops, FourSlotsCoverTheUnitAtEveryRotation) {
    for (float angle : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(angle);
        // Block 1275 is column 25, row 25, far enough from the storey's edges for a 6 by 6 unit at
        // each of the four angles.
        MallUnit* unit = Unit(1003, 1275, angle);
        // Noted before the shops open, since a shop takes over the link of the blocks it covers.
        std::vector<MallBlock*> unitBlocks;
        for (int32_t k = 0; k < 36; ++k)
            unitBlocks.push_back(static_cast<MallBlock*>(unit->cells[k].link));
        // Four shops of one type stay separate here; merging was seen in the two-slot unit.
        for (int32_t k = 0; k < 4; ++k) ASSERT_NE(unit->AddShop(Type("burger1"), 0), nullptr);
        EXPECT_EQ(unit->AddShop(Type("burger1"), 0), nullptr);
        // Variant digits by slot index. Slots 1 and 2 hold 6 and 5, not the numeric order.
        const char* digits[4] = {"4", "6", "5", "7"};
        int32_t covered = 0;
        for (int32_t k = 0; k < 4; ++k) {
            Shop* s = unit->slots[k];
            EXPECT_EQ(Model(s),
                      std::string("./data/models/shops/food/burger") + digits[k] + ".dff");
            // The far corner is the block of the shop's last cell.
            EXPECT_EQ(s->cells[8].link,
                      storey->blocks.BlockAt(s->cell.index + s->FarCornerOffset(s)));
            for (int32_t c = 0; c < 9; ++c) {
                auto* block = static_cast<MallBlock*>(s->cells[c].link);
                // A block has a single link, so two shops claiming the same block would fail here.
                EXPECT_EQ(block->cell.link, s);
                covered += std::count(unitBlocks.begin(), unitBlocks.end(), block) == 1;
            }
        }
        // 4 shops of 9 cells, each found among the unit's 36 blocks, so none reaches outside.
        EXPECT_EQ(covered, 36);
        // Frees the blocks for the next angle; the pop keeps TearDown from deleting the unit
        // twice.
        delete unit;
        units.pop_back();
    }
}

// The unit reports each free slot with the place its shop will cover, and
// nothing free once full.
TEST_F(Shops, NextSlotPositionIsWhereTheNextShopStands) {
    // The position is asked for the shop about to be placed, so the prototype has to be set before
    // the first query.
    game->placementPrototype = Type("burger1");
    const float b = game->map->blockSize;
    for (float angle : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(angle);
        MallUnit* unit = Unit(1003, 1275, angle);
        for (int32_t k = 0; k < 4; ++k) {
            // A height of -1 shows that the call really writes y.
            Vector3 at{0.0f, -1.0f, 0.0f};
            ASSERT_EQ(unit->NextSlotPosition(&at), 1) << k;
            EXPECT_EQ(at.y, 0.0f);
            // Turns the world position back into a block index. Rows run towards negative z, and
            // rounding absorbs float error: x = 25b and z = -25b give 25 * 50 + 25 = 1275.
            const int32_t block = static_cast<int32_t>(std::lround(at.x / b)) * storey->columns +
                                  static_cast<int32_t>(std::lround(-at.z / b));
            // Opened after the query, so the block it named can be checked against the shop that
            // took the slot.
            ASSERT_NE(unit->AddShop(Type("burger1"), 0), nullptr);
            MallBlock* covered = storey->blocks.BlockAt(block);
            ASSERT_NE(covered, nullptr) << k;
            EXPECT_EQ(covered->cell.link, unit->slots[k]) << k;
        }
        Vector3 at{};
        // A result of 0 means no slot is free.
        EXPECT_EQ(unit->NextSlotPosition(&at), 0);
        delete unit;
        units.pop_back();
    }
    game->placementPrototype = nullptr;
}

TEST_F(Shops, FootprintsMarkBlockKindsAndTheStoreyCountsItsShops) {
    for (float angle : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(angle);
        MallUnit* unit = Unit(1003, 1275, angle);
        // The unit moves from the fixture's list to the storey's, where its shops are counted; the
        // test deletes it itself.
        units.pop_back();
        storey->units.Insert(unit);
        std::vector<MallBlock*> blocks;
        for (int32_t k = 0; k < 36; ++k) {
            blocks.push_back(static_cast<MallBlock*>(unit->cells[k].link));
            ASSERT_NE(blocks.back(), nullptr);
            // The kind tells who holds a block: 64 a unit, 128 a shop, 0 nobody.
            EXPECT_EQ(blocks.back()->cell.cellKind, 64);
            EXPECT_EQ(blocks.back()->cell.link, unit);
        }
        unit->AddShop(Type("burger1"), 0);
        Shop* cafe = unit->AddShop(Type("cafe1"), 0);
        unit->AddShop(Type("burger1"), 0);
        ASSERT_NE(cafe, nullptr);
        EXPECT_EQ(storey->stats.shops, 3u);
        EXPECT_EQ(game->blocks.shopStats.storeyTotals.shops, 3u);
        // Burgers (2400) and the cafe (2410) fall into the same category, so all three shops count
        // there.
        EXPECT_EQ(game->blocks.shopStats.storeyTotals.byCategory[2], 3u);
        std::vector<MallBlock*> cafeBlocks;
        for (int32_t c = 0; c < 9; ++c) {
            cafeBlocks.push_back(static_cast<MallBlock*>(cafe->cells[c].link));
            EXPECT_EQ(cafeBlocks.back()->cell.cellKind, 128);
            EXPECT_EQ(cafeBlocks.back()->cell.link, cafe);
        }
        // The freed slot's square goes back to the unit, cell for cell.
        unit->RemoveShops(1, cafe);
        for (MallBlock* b : cafeBlocks) {
            EXPECT_EQ(b->cell.cellKind, 64);
            EXPECT_EQ(b->cell.link, unit);
        }
        for (int32_t k = 0; k < 36; ++k) EXPECT_EQ(unit->cells[k].link, blocks[k]) << k;
        EXPECT_EQ(storey->stats.shops, 2u);
        // A deleted unit leaves free blocks and no shops counted.
        storey->units.Remove(unit);
        delete unit;
        for (MallBlock* b : blocks) {
            EXPECT_EQ(b->cell.cellKind, 0);
            EXPECT_EQ(b->cell.link, nullptr);
        }
        EXPECT_EQ(game->blocks.shopStats.storeyTotals.shops, 0u);
    }
}

TEST_F(Shops, SideMaskTurnsWithTheShopAndAddsTheUnit) {
    MallUnit* unit = Unit(1000, 510, 90);
    Shop* shop = unit->AddShop(Type("burger1"), 0);
    ASSERT_NE(shop, nullptr);
    // One quarter turn carries bit 2 to 16, 4 to 2 and 8 to 4, while bit 1 is no direction and
    // stays. So 1 | 2 reads as 1 | 16.
    shop->cells[0].flags = 1 | 2;
    unit->cells[0].flags = 0;
    const auto* first = static_cast<MallBlock*>(shop->cells[0].link);
    EXPECT_EQ(shop->SideMaskAt(first), 1 | 16);
    // The unit's east wall reads north at 90 degrees, then west once more.
    unit->cells[0].flags = 4;
    // The unit's bit is turned twice, by the unit and again by the shop: 4 becomes 2 and then 16,
    // which the shop's own side had already set.
    EXPECT_EQ(shop->SideMaskAt(first), 1 | 16);
    unit->cells[0].flags = 8;
    // Here 8 becomes 4 and then 2, a side the shop lacks, so the unit's part of the mask shows.
    EXPECT_EQ(shop->SideMaskAt(first), 1 | 16 | 2);
    // Block 0 is not under the shop, and -1 keeps that apart from a block with no sides, which
    // would be 0.
    EXPECT_EQ(shop->SideMaskAt(storey->blocks.BlockAt(0)), -1);
    // The unit answers -1 off its cells: nothing is ORed in.
    unit->cells[0].link = nullptr;
    EXPECT_EQ(shop->SideMaskAt(first), 1 | 16);
}

TEST_F(Shops, RemovingTheLastShopReleasesTheSlots) {
    MallUnit* unit = Unit(1003);
    Shop* a = unit->AddShop(Type("burger1"), 0);
    Shop* b = unit->AddShop(Type("cafe1"), 0);
    ASSERT_NE(b, nullptr);
    auto* bBlock = static_cast<MallBlock*>(b->cells[4].link);
    // The result is 0 when a shop was removed and 1, further down, when there was none to remove.
    EXPECT_EQ(unit->RemoveShops(1, b), 0);
    EXPECT_NE(unit->slots, nullptr); // a shop is left
    EXPECT_EQ(bBlock->cell.link, unit);
    // With a shop still open, the unit's floor is already back to its own texture.
    EXPECT_EQ(MaterialTextureName(unit->floorMaterial), std::string("fl_unit"));
    EXPECT_EQ(unit->RemoveShops(1, a), 0);
    EXPECT_EQ(unit->slots, nullptr);
    EXPECT_EQ(unit->slotCount, 0);
    EXPECT_EQ(unit->RemoveShops(1, nullptr), 1);
    // An emptied unit can be let again, which builds its four slots anew.
    ASSERT_NE(unit->AddShop(Type("burger1"), 0), nullptr);
    EXPECT_EQ(unit->slotCount, 4);
}

TEST_F(Shops, DeletingAShopReleasesThePeopleHeadingThere) {
    MallUnit* unit = Unit(1000);
    Shop* shop = unit->AddShop(Type("burger1"), 0);
    Shop* kept = Unit(1000, 1010)->AddShop(Type("cafe1"), 0);
    // The second argument is the person's current state, which decides how each one is released.
    FakePerson arriving(shop, 0), leaving(shop, 7), shopping(shop, 4), elsewhere(kept, 4),
        celebrity(shop, 3), criminal(shop, 2);
    // This shopper is on the way to the other shop and just remembers the deleted one, so the
    // memory must go and the errand must stay.
    elsewhere.previous = shop;
    for (FakePerson* p : {&arriving, &leaving, &shopping, &elsewhere})
        scene.lists[WorldSceneService::kShoppers].Insert(p);
    scene.lists[WorldSceneService::kCelebrities].Insert(&celebrity);
    scene.lists[WorldSceneService::kCriminals].Insert(&criminal);
    game->bestShop = shop;
    unit->RemoveShops(1, shop);

    // State 0 leads to removal from the scene and state 7 to state 8 with its movement reset;
    // states 2, 3 and 4 go to state 1.
    EXPECT_TRUE(arriving.removed);
    EXPECT_EQ(leaving.states.requested, 8);
    EXPECT_EQ(leaving.moveState, 0);
    EXPECT_EQ(shopping.states.requested, 1);
    EXPECT_EQ(celebrity.states.requested, 1);
    EXPECT_EQ(criminal.states.requested, 1);
    for (FakePerson* p : {&arriving, &leaving, &shopping, &celebrity, &criminal})
        EXPECT_EQ(p->target, nullptr);
    EXPECT_EQ(elsewhere.target, kept);
    EXPECT_EQ(elsewhere.previous, nullptr);
    EXPECT_EQ(elsewhere.states.requested, -1);
    EXPECT_EQ(game->bestShop, nullptr);
    // The people are locals and the scene outlives them, so the lists must let go of them before
    // the function returns.
    for (ObjectList& l : scene.lists) l.UnlinkAll();
}

// Shops under monthly review. The message texts are replaced by short ones, and Open gives shops
// whose rent and cost make the star limits easy to work out.
class Review : public Shops {
protected:
    void SetUp() override {
        Shops::SetUp();
        for (uint32_t id : {64u, 65u, 66u, 67u, 122u}) {
            // The text ends in the last digit of its id: 64 gives "t4" and 122 gives "t2".
            const std::u16string text = u"t" + std::u16string(1, char16_t(u'0' + id % 10));
            game->texts->Insert(id, text.c_str());
        }
        // The review acts on the month's turn, so this flag must be set for it to charge rent.
        game->newMonth = 1;
        game->year = 3;
    }
    // A 3 x 3 shop paying 10 a cell, costing 1000.
    Shop* Open(int32_t block = 510) {
        Shop* s = Unit(1000, block)->AddShop(Type("burger1"), 0);
        s->rentPerCell = 10;
        // The qualified name reaches the building cost; Shop has its own `price`, the one
        // customers pay, which hides it.
        s->MallObject::price = 1000;
        return s;
    }
    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> out;
        for (const Message& p : panel.ticker.messages) out.push_back(p.text);
        return out;
    }
};

TEST_F(Review, StarsClosingAndLeavingByCashAfterRent) {
    // With a cost of 1000, more than 1000 after rent earns a star, up to three, and less than 250
    // loses one. A single star survives 249 but not a negative balance, which closes the shop.
    // Above 50000 the shop leaves, while exactly 50000 still just earns a star.
    const struct {
        uint8_t stars;
        int32_t cashAfterRent;
        int32_t starsAfter; // 0: the shop is gone
        std::vector<std::u16string> texts;
    } cases[] = {
        {3, 1001, 3, {}},
        {2, 1001, 3, {u"Burger t5"}},
        {2, 1000, 2, {}},
        {2, -1, 1, {u"Burger t4"}},
        {1, -1, 0, {u"Burger t6"}},
        {1, 50000, 2, {u"Burger t5"}},
        {3, 50001, 0, {u"Burger t7", u"t2"}},
        {2, 250, 2, {}},
        {2, 249, 1, {u"Burger t4"}},
        {1, 249, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cashAfterRent);
        panel.ticker.messages.clear();
        // The finance figures restart for each row, but the category totals are left to add up for
        // the check after the loop.
        game->blocks.finance = {};
        Shop* shop = Open();
        // Kept aside because the review may delete the shop, and the unit is then the way to find
        // out.
        MallUnit* unit = shop->unit;
        shop->stars = c.stars;
        // The rent is 9 cells at 10, so the 90 added here leaves exactly the listed cash when the
        // stars are judged.
        shop->cash = c.cashAfterRent + 90;
        shop->MonthlyReview();
        EXPECT_EQ(Texts(), c.texts);
        // A shop that leaves rich brings in 5000 on top of its rent.
        EXPECT_EQ(game->blocks.finance.thisMonth.rent, 90 + (c.cashAfterRent > 50000 ? 5000 : 0));
        if (c.starsAfter == 0) {
            // It was the unit's sole shop, so the slot array goes with it.
            EXPECT_EQ(unit->slots, nullptr);
        } else {
            ASSERT_EQ(unit->slots[0], shop);
            EXPECT_EQ(shop->stars, c.starsAfter);
            EXPECT_EQ(shop->netMonth, -90);
        }
    }
    // Ten rows of 90 rent; the extra 5000 is not booked to the category.
    EXPECT_EQ(game->blocks.shopStats.categories[2].amountMonth, 10 * 90);
}

// The generated shop tables: every shop type opens in its unit with cash
// that pays its first months' rent without losing a star before shoppers
// come (a shop opening with none lost a star a month and closed in its third
// month), and draws some shoppers' types.
class GeneratedShops : public Review {
protected:
    void SetUp() override {
        Review::SetUp();
        // Read after the base set-up, which has by then written the generated terms file.
        game->LoadShopTerms();
    }
    void WriteShopTables() override {
        // Takes just the shop tables from the generated set, so the fixture's own units.csv stays
        // in use.
        for (const mkdata::TableFile& table : mkdata::MallTables())
            if (table.path.rfind("models/shops/", 0) == 0) Write("data/" + table.path, table.text);
    }
};

TEST_F(GeneratedShops, NewShopsKeepTheirStarsThroughTheirFirstMonthsWithoutSales) {
    int32_t types = 0;
    for (ListedObject* c = game->shopCategories->head; c; c = c->next)
        for (ListedObject* o = static_cast<ShopCategory*>(c)->shops->head; o; o = o->next) {
            auto* type = static_cast<Shop*>(o);
            const std::string model = type->name ? type->name : "";
            // Looks at one model per type, the one ending in "1.dff". The length test comes first
            // because size() - 5 would wrap round for a shorter name.
            if (model.size() < 5 || model.compare(model.size() - 5, 5, "1.dff") != 0) continue;
            SCOPED_TRACE(type->name);
            ++types;
            Shop* shop = Unit(1000)->AddShop(type, 0);
            ASSERT_NE(shop, nullptr);
            MallUnit* unit = shop->unit;
            EXPECT_EQ(shop->rentPerCell, game->DefaultRentPerCell());
            // The data's terms: a markup, so the mall earns from every sale.
            EXPECT_GT(shop->markupPercent, 0);
            EXPECT_GT(shop->price, shop->basePrice);
            for (int month = 1; month <= 6; ++month) {
                shop->MonthlyReview();
                // Must stop the test here: if the slots are gone the shop is deleted, and the next
                // line would read freed memory.
                ASSERT_NE(unit->slots, nullptr) << "closed after month " << month;
                EXPECT_EQ(shop->stars, 3) << "after month " << month;
            }
            // At least one of the eight appeal values has to reach 50.
            EXPECT_GE(*std::max_element(type->appeal, type->appeal + 8), 50);
        }
    // Guards against the loops passing because they found nothing to test.
    EXPECT_EQ(types, 4);
}

TEST_F(Review, AShopThatStaysHasItsDamageCheck) {
    Shop* shop = Open();
    shop->cell.damageKind = 1;
    shop->StartDamage(0);
    ASSERT_NE(shop->effect, nullptr);
    // 600 less the rent of 90 is 510, between the limits of 250 and 1000, so the shop stays open
    // with its stars unchanged.
    shop->cash = 600;
    shop->MonthlyReview();
    EXPECT_EQ(shop->sparkMonths, 1);
    // Without the turn of a month the damage counter must stand still.
    game->newMonth = 0;
    shop->MonthlyReview();
    EXPECT_EQ(shop->sparkMonths, 1);
    // A closing shop is gone before any check.
    game->newMonth = 1;
    shop->stars = 1;
    // After rent the cash is -90, and with one star left the shop closes.
    shop->cash = 0;
    MallUnit* unit = shop->unit;
    shop->MonthlyReview();
    EXPECT_EQ(unit->slots, nullptr);
}

TEST_F(Review, NewYearClearsTheYearBeforeTheRent) {
    Shop* shop = Open();
    shop->netYear = 500;
    shop->takingsYear = 500;
    shop->monthsThisYear = 12;
    shop->creationYear = 1;
    game->newYear = 1;
    shop->MonthlyReview();
    // 500 is cleared first and the rent then taken; the other order would lose the rent and leave
    // 0.
    EXPECT_EQ(shop->netYear, -90);
    EXPECT_EQ(shop->takingsYear, 0);
    // The count restarts at 1 and this review adds one.
    EXPECT_EQ(shop->monthsThisYear, 2);
    EXPECT_EQ(shop->yearsOpen, 2);
}

TEST_F(Review, BestShopComparesTheFullNet) {
    Shop* a = Open(510);
    Shop* b = Open(1010);
    // 40000 does not fit in 16 bits and would wrap to a negative number, so a narrow comparison
    // would pick the first shop.
    a->netMonth = 30000;
    b->netMonth = 40000;
    a->MonthlyReview();
    b->MonthlyReview();
    EXPECT_EQ(game->bestShop, b);
    EXPECT_EQ(game->bestShopNet, 40000);
    // This figure is capped at the 16-bit maximum, while bestShopNet above keeps the full value.
    EXPECT_EQ(game->bestShopProfit, 32767);
}

TEST_F(Review, AShopLeavingInsideTheLoopSkipsNoSlot) {
    MallUnit* unit = Unit(1003);
    for (int32_t k = 0; k < 4; ++k) unit->AddShop(Type("burger1"), 0);
    // Above the 50000 limit even after rent, so this shop deletes itself during its own review.
    unit->slots[3]->cash = 60000; // the last slot leaves first
    int32_t reviewed = 0;
    for (int32_t k = unit->slotCount - 1; k >= 0; --k) {
        // Checked again on each pass, because a review can empty a slot or release the whole
        // array.
        if (!unit->slots || k >= unit->slotCount || !unit->slots[k]) continue;
        unit->slots[k]->MonthlyReview();
        ++reviewed;
    }
    EXPECT_EQ(reviewed, 4);
    EXPECT_EQ(unit->slots[3], nullptr);
    // The three that stayed were each reviewed once: a count of 1 at opening, plus one.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(unit->slots[k]->monthsThisYear, 2);
}

// The generated unit and shop models: star contents and unit textures.
TEST_F(Shops, ContentsByStarsAndUnitTexturesOnTheModels) {
    // The unit's own wall texture has to be in the dictionary before the model below is loaded and
    // looks it up.
    TexDictionaryAddTexture(dictionary, [] {
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, "wl_unit");
        return t;
    }());
    Tokenizer unitLine("./data/models/units/shop4.dff,1003,6,6,,0,0,0,0,0,0,0,0,0,6000,0,Large");
    MallUnit proto(game, &unitLine, 0);
    ASSERT_NE(proto.clump, nullptr);
    MallUnit unit(&proto, 510, nullptr, 0);
    Tokenizer shopLine("./data/models/shops/food/burger4.dff,2400,3,3,,1,1,1,1,1,1,1,1,4,2500,0,B");
    Shop shopType(game, &shopLine, 0, 0);
    Shop shop(&shopType);
    ASSERT_NE(shop.clump, nullptr);
    // The shop brings no floor or wall of its own; those surfaces belong to the unit.
    EXPECT_EQ(shop.FindAtomicByName("floor"), nullptr);
    EXPECT_EQ(shop.FindAtomicByName("wall"), nullptr);

    // Counts the "contents" atomics that have flag bit 4 set, adding one character for each. The
    // callback captures nothing, so the string reaches it through the data pointer.
    auto shown = [&] {
        std::string levels;
        ClumpForAllAtomics(
            shop.clump,
            [](Atomic* a, void* data) -> Atomic* {
                const char* name = FrameUserDataName(a);
                if (name && std::string(name) == "contents" && (a->object.object.flags & 4))
                    *static_cast<std::string*>(data) += "+";
                return a;
            },
            &levels);
        return levels.size();
    };
    shop.ShowStars(1);
    EXPECT_EQ(shown(), 1u);
    shop.ShowStars(3);
    EXPECT_EQ(shown(), 3u);
    shop.ShowStars(0);
    EXPECT_EQ(shown(), 0u);
    // As a uint8_t, -1 is 255, more than the three levels the model has, and shows them all.
    shop.ShowStars(static_cast<uint8_t>(-1));
    EXPECT_EQ(shown(), 3u);

    Material* floor = Material_("fl_b");
    Material* wall = Material_("wl_b");
    unit.floorMaterial = floor;
    unit.wallMaterials[0] = wall;
    // Puts the textures of the unit's chosen floor and wall materials onto the model's own
    // materials, which the next checks read back.
    ApplyShopTexturesTo(&unit);
    Atomic* unitFloor = unit.FindAtomicByName("unit_floor");
    ASSERT_NE(unitFloor, nullptr);
    EXPECT_EQ(AtomicGetGeometry(unitFloor)->materials.materials[0]->texture, floor->texture);
    EXPECT_NE(unit.FindMaterialByTexture("wl_b", unit.FindAtomicByName("shop"), 1), nullptr);
    // A null atomic searches the whole model: the original wall texture must be gone everywhere,
    // not just on the "shop" part.
    EXPECT_EQ(unit.FindMaterialByTexture("wl_unit", nullptr, 0), nullptr);
    MaterialDestroy(floor);
    MaterialDestroy(wall);
}
