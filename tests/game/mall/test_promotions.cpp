/*
 * Drives a promotions panel through its public calls and fields and checks month costs, editing,
 * saving, loading and the atrium's sound. Edits go into editedCalendar, and costs and the saved
 * line come from activeCalendar. Closing the panel or loading a line carries campaigns over at
 * once, while promotions may wait for a later Update. Both calendars hold twelve slots, so month 3
 * is index 2.
 */
#include <cstring>
#include <string>

#include "app/framework/tokenizer.h"
#include "app/services/sound.h"
#include "game/mall/mallobject.h"
#include "game/mall/promotions.h"
#include "tests/game/mall/play_fixture.h"

namespace {

using play::PlayTest;

// After the heading comes a row with the prices of campaigns 1 to 3, then one row for each
// promotion.
constexpr const char* kTable = "model,id,picture,name,cost\n"
                               "1000,2000,3000\n"
                               "fair.dff,6003,0,Fair,5000\n"
                               "show.dff,6001,0,Show,700\n";
// A month slot packs the promotion's id in the high 16 bits, 8 as the mark that one is set, and
// campaigns 1 to 3 as bits 1, 2 and 4.
constexpr uint32_t kFair = (6003u << 16) | 8u;
constexpr uint32_t kShow = (6001u << 16) | 8u;

class PromotionTest : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        // Makes index 2 the current month, which the tests on costs, closing and sound rely on.
        game->month = 3;
        promo = new PromotionPanel(game);
        ASSERT_TRUE(promo->ParsePromotions(kTable, std::strlen(kTable), false));
        // The tail is the Fair, as the first placement in the tools test shows, so one step onward
        // has to wrap.
        promo->currentPromotion = static_cast<Promotion*>(promo->promotions->tail);
        promo->Update();
    }
    void TearDown() override {
        delete promo;
        PlayTest::TearDown();
    }
    void Read(const char* line) {
        Tokenizer fields(line);
        promo->ReadRecord(&fields);
    }
    std::string Saved() {
        std::string out;
        promo->Write(out);
        return out;
    }
    PromotionPanel* promo = nullptr;
};

TEST_F(PromotionTest, MonthCosts) {
    promo->activeCalendar[0] = 5;
    promo->activeCalendar[2] = kFair;
    // Id 6099 is in no table row, so this month costs only campaign 2's 2000.
    promo->activeCalendar[3] = (6099u << 16) | 8u | 2u;
    promo->AddAtrium(nullptr);
    EXPECT_EQ(promo->MonthCost(3), 5000);
    promo->AddAtrium(nullptr);
    // Campaigns are paid once, 1000 + 3000 in January, but a promotion once per atrium, 2 * 5000
    // in March. Month 0 stands for the current month, and months outside the year cost nothing.
    const struct {
        int month;
        int cost;
    } cases[] = {{1, 4000}, {3, 10000}, {0, 10000}, {4, 2000}, {2, 0}, {13, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(promo->MonthCost(c.month), c.cost) << c.month;
    EXPECT_EQ(promo->MonthlyCost() / 5, 2000); // the rating's share
    EXPECT_EQ(promo->campaignPriceTexts[2], u"$3000");
}

TEST_F(PromotionTest, ToolsEditTheMonthSlots) {
    // Buttons 2 and 4 pick campaigns 1 and 3, and 12 and 13 are January and February. Campaigns
    // add up in a slot: 1 | 4 = 5.
    promo->Press(2);
    promo->Press(12);
    promo->Press(4);
    promo->Press(12);
    promo->Press(13);
    EXPECT_EQ(promo->editedCalendar[0], 5u);
    promo->Press(5); // no atrium: no promotion tool
    EXPECT_EQ(promo->tool, 4);

    promo->AddAtrium(nullptr);
    promo->Press(5);
    promo->Press(14);
    EXPECT_EQ(promo->editedCalendar[2], kFair);
    promo->Press(10); // wraps to the list's head
    EXPECT_EQ(promo->currentPromotion->id, 6001);
    EXPECT_EQ(promo->promotionPriceText, u"$700");
    promo->Press(2);
    promo->Press(14);
    promo->Press(5);
    promo->Press(14); // replaces the promotion, keeps the campaign
    EXPECT_EQ(promo->editedCalendar[2], kShow | 1u);

    promo->Press(7); // nothing carries campaign 2
    EXPECT_EQ(promo->toolButton, 5);
    promo->Press(8); // campaign 3 only in January and February
    promo->Press(12);
    EXPECT_NE(promo->tool, -1);
    // February held the last campaign 3, so the removing tool is let go.
    promo->Press(13);
    EXPECT_EQ(promo->tool, -1);
    EXPECT_EQ(promo->editedCalendar[0], 1u);

    // Closing applies campaigns at once; the current month's promotion waits.
    promo->Hide();
    EXPECT_EQ(promo->activeCalendar[0], 1u);
    EXPECT_EQ(promo->activeCalendar[2], 1u);
    EXPECT_EQ(promo->calendarPending, 1);
    EXPECT_EQ(Saved(), "1,0,1,0,0,0,0,0,0,0,0,0\n");
    // The waiting promotion is taken over only by an Update that sees a new month.
    game->newMonth = 1;
    promo->Update();
    game->newMonth = 0;
    EXPECT_EQ(promo->activeCalendar[2], kShow | 1u);
    EXPECT_EQ(promo->calendarPending, 0);
}

TEST_F(PromotionTest, SaveAndLoad) {
    const std::string line =
        "5,0," + std::to_string(kFair) + ",0,0," + std::to_string(kShow | 2u) + ",0,0,0,0,0,0";
    Read(line.c_str());
    EXPECT_EQ(Saved(), line + "\n"); // without atriums: taken over at once

    PromotionPanel other(game);
    ASSERT_TRUE(other.ParsePromotions(kTable, std::strlen(kTable), false));
    other.AddAtrium(nullptr);
    other.AddAtrium(nullptr);
    Tokenizer fields(line.c_str());
    other.ReadRecord(&fields);
    EXPECT_EQ(other.activeCalendar[0], 5u); // campaigns apply at once
    EXPECT_EQ(other.activeCalendar[5], 2u); // promotions wait for the atriums
    EXPECT_EQ(other.activeCalendar[2], kFair);
    // Only campaign 2 counts so far; the waiting show would add 2 * 700.
    EXPECT_EQ(other.MonthCost(6), 2000);
    other.Update();
    EXPECT_EQ(other.atriumsToProcess, 0);
    std::string saved;
    other.Write(saved);
    EXPECT_EQ(saved, line + "\n");
}

TEST_F(PromotionTest, LastAtriumRemovedClearsPromotionsAndSound) {
    // Atriums without a model: no centre, so costs and sound only.
    Tokenizer line1("none.dff,0,5004,0,0"), line2("none.dff,0,5004,0,0");
    MallObject atrium1(game, &line1, 1), atrium2(game, &line2, 1);
    MallObject* first = &atrium1;
    MallObject* second = &atrium2;
    promo->AddAtrium(first);
    promo->AddAtrium(second);
    // Both calendars get the promotion and campaign 3, to show that losing the last atrium strips
    // the promotion from each and keeps the 4.
    promo->activeCalendar[2] = promo->editedCalendar[2] = kFair | 4u;
    game->newMonth = 1;
    promo->Update();
    game->newMonth = 0;
    ASSERT_NE(game->sounds->promotion, nullptr);
    EXPECT_EQ(game->sounds->samples->head, game->sounds->promotion);

    promo->RemoveAtrium(first);
    EXPECT_EQ(promo->atriumCount, 1);
    EXPECT_NE(game->sounds->promotion, nullptr);
    promo->RemoveAtrium(second);
    EXPECT_EQ(promo->atriumCount, 0);
    EXPECT_EQ(game->sounds->promotion, nullptr);
    EXPECT_EQ(promo->activeCalendar[2], 4u);
    EXPECT_EQ(promo->editedCalendar[2], 4u);
    // Removing with none left must not take the count below zero.
    promo->RemoveAtrium(first);
    EXPECT_EQ(promo->atriumCount, 0);
}

} // namespace
