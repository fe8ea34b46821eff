// Loans, the credit limit, the monthly bookings, the low-cash warning, the
// end of a free game by money and the storey averages.
#include <cmath>

#include "tests/game/mall/play_fixture.h"

namespace {

using play::PlayTest;

// The rate falls as the term grows. The cases stand on both sides of each step, at 12/13, 36/37
// and 72/73 months, so moving a boundary by one month fails here.
TEST(Loans, RateByTerm) {
    const struct {
        int months;
        float rate;
    } cases[] = {{1, 0.10f},  {12, 0.10f},  {13, 0.075f}, {36, 0.075f}, {37, 0.05f},
                 {72, 0.05f}, {73, 0.025f}, {75, 0.025f}, {120, 0.025f}};
    for (const auto& c : cases) EXPECT_EQ(VornGame::LoanRate(c.months), c.rate) << c.months;
}

// Rates such as 0.025f have no exact binary form, so a truncated product could come out one short.
// 15000 at 0.025 must give 15375, not 15374.
TEST(Loans, OwedIsExactForMultiplesOfTheStep) {
    const struct {
        int amount;
        float rate;
        int owed;
    } cases[] = {{15000, 0.025f, 15375},
                 {100000, 0.025f, 102500},
                 {5000, 0.05f, 5250},
                 {10000, 0.10f, 11000},
                 {35000, 0.075f, 37625}};
    for (const auto& c : cases) {
        EXPECT_EQ(VornGame::LoanOwed(c.amount, c.rate), c.owed) << c.amount << " " << c.rate;
    }
}

// The limit starts at 10000 and gains 5000 for each full nine cells, up to 100000. 153 cells are
// 17 nines, so 10000 + 85000 = 95000. The two thousand million cells would overflow an int if the
// product were formed before the cap.
TEST(Loans, CreditLimitByBuiltCells) {
    const struct {
        int cells, limit;
    } cases[] = {{0, 10000},    {8, 10000},    {9, 15000},          {153, 95000},
                 {162, 100000}, {171, 100000}, {2000000000, 100000}};
    for (const auto& c : cases) EXPECT_EQ(VornGame::CreditLimitFor(c.cells), c.limit) << c.cells;
}

TEST_F(PlayTest, LoanOfTenThousandForAYear) {
    game->blocks.finance.builtCells = 0;
    // The limit has to be worked out before the loan is asked for; with no cells built it is
    // 10000, which the loan uses up exactly.
    game->UpdateCreditLimit();
    EXPECT_EQ(game->creditLimit, 10000);
    game->blocks.finance.startCapital = 100000;
    ASSERT_TRUE(game->TakeLoan(10000, 12));
    const Loan& loan = game->blocks.loans.loans[0];
    EXPECT_EQ(loan.rate, 0.10f);
    EXPECT_EQ(loan.owed, 11000);
    // 11000 / 12 is 916.67 and is cut to 916, so twelve instalments bring in 10992 and leave 8
    // owing.
    EXPECT_EQ(loan.repayment, 916);
    EXPECT_EQ(loan.monthsLeft, 12);
    EXPECT_EQ(game->blocks.finance.loansReceived, 10000);
    EXPECT_EQ(game->blocks.finance.debt, 11000);

    game->newMonth = 1;
    game->UpdateFinances();
    EXPECT_EQ(game->blocks.finance.debt, 11000 - 916);
    EXPECT_EQ(game->blocks.finance.thisMonth.loanRepayments, 916);
    // The new month flag is set once above and not again, so each of these eleven calls books
    // another month.
    for (int i = 1; i < 12; ++i) game->UpdateFinances();
    EXPECT_EQ(loan.owed, 0); // the 8 left by the truncation is dropped
    EXPECT_EQ(loan.monthsLeft, 0);
    EXPECT_EQ(loan.repayment, 0);
    EXPECT_EQ(loan.rate, 0.0f);
    EXPECT_EQ(game->blocks.finance.debt, 0);
    EXPECT_EQ(game->blocks.finance.allTime.loanRepayments, 12 * 916);
    // Cash is start capital plus loan less repayments: 100000 + 10000 - 10992 = 99008.
    EXPECT_EQ(game->blocks.finance.cash, 100000 + 10000 - 12 * 916);
}

TEST_F(PlayTest, LoansRefused) {
    game->creditLimit = 20000;
    EXPECT_FALSE(game->TakeLoan(0, 12));
    EXPECT_FALSE(game->TakeLoan(-5000, 12));
    EXPECT_FALSE(game->TakeLoan(25000, 12));
    EXPECT_FALSE(game->TakeLoan(5000, 0));
    EXPECT_FALSE(game->TakeLoan(5000, 121));
    EXPECT_EQ(game->blocks.finance.debt, 0);
    // Each of the ten loans takes the whole limit and is still granted, so the limit applies to a
    // single loan and not to the sum. The next one is refused for want of a free slot, though its
    // amount and term are valid.
    for (int i = 0; i < LoanBlock::kSlots; ++i) EXPECT_TRUE(game->TakeLoan(20000, 120));
    EXPECT_FALSE(game->TakeLoan(5000, 3));
    EXPECT_EQ(game->blocks.finance.loansReceived, 10 * 20000);
    EXPECT_EQ(game->blocks.loans.loans[9].monthsLeft, 120);
}

TEST_F(PlayTest, LowCashWarningOnlyAtANewMonth) {
    const struct {
        int capital;
        int month;
        bool warned;
    } cases[] = {{5000, 1, false}, {4999, 1, true}, {4999, 0, false}};
    // Exactly 5000 is still enough and 4999 is not. The last case has too little cash but no new
    // month, so it stays silent.
    for (const auto& c : cases) {
        Messages().clear();
        game->blocks.finance.startCapital = c.capital;
        game->newMonth = c.month;
        game->UpdateFinances();
        ASSERT_EQ(Messages().size(), c.warned ? 1u : 0u) << c.capital;
        if (c.warned) {
            EXPECT_EQ(Messages()[0].text, T(123));
            EXPECT_EQ(Messages()[0].sample, game->sounds->message);
        }
    }
}

// The bonus is a fifth of the cost, rounded down: 7 gives 1, 4 gives 0, 10 gives 2. The month
// holds just its own cost, while the year and the all-time figures add up to 7, 11 and 21.
TEST_F(PlayTest, MonthlyPromotionCostAndBonus) {
    const struct { int cost, bonus; } cases[] = {{7, 1}, {4, 0}, {10, 2}};
    int total = 0;
    for (const auto& c : cases) {
        panel->promotions.cost = c.cost;
        total += c.cost;
        game->newMonth = 1;
        game->UpdateFinances();
        EXPECT_EQ(game->blocks.rating.promotionBonus, c.bonus);
        EXPECT_EQ(game->blocks.finance.thisMonth.promotions, c.cost);
        EXPECT_EQ(game->blocks.finance.allTime.promotions, total);
    }
    EXPECT_EQ(game->blocks.finance.thisYear.promotions, total);
}

TEST_F(PlayTest, NegativeCashEndsOnlyAFreeGame) {
    // Cash is derived from the bookings, so it is driven to -1 through capital and wages and not
    // set directly.
    game->blocks.finance.startCapital = 100000;
    game->blocks.finance.allTime.wages = 100001;
    game->scenarioRules = &scenario;
    game->UpdateFinances();
    EXPECT_EQ(game->blocks.finance.cash, -1);
    EXPECT_EQ(game->gameOver, 0);
    game->scenarioRules = nullptr;
    game->UpdateFinances();
    EXPECT_EQ(game->gameOver, 1);
    // The game stands still from then on.
    game->Update();
    EXPECT_EQ(game->dayTimer, 0.0f);
}

TEST_F(PlayTest, StoreyAverages) {
    MallStats& s = game->blocks.shopStats.storeyTotals;
    s.secondChargeSum = 10;
    s.rentSum = 31;
    game->ReviewShops();
    // With no shops counted the averages must be 0 without a division by zero. With three shops,
    // 10 / 3 and 31 / 3 are cut to 3 and 10.
    EXPECT_EQ(s.averageSecondCharge, 0u);
    EXPECT_EQ(s.averageRent, 0u);
    s.shops = 3;
    game->ReviewShops();
    EXPECT_EQ(s.averageSecondCharge, 3u);
    EXPECT_EQ(s.averageRent, 10u);
    EXPECT_TRUE(calls.empty()); // the shops are reviewed only at a new month
}

TEST_F(PlayTest, ClosingsKeepTheReservedCounters) {
    FinanceBlock& f = game->blocks.finance;
    // Each field gets a different number, so a check also shows which field was kept: the reserved
    // counter is 12 and sales are 10.
    f.thisMonth = FinancePeriod{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    f.thisYear = f.thisMonth;
    game->blocks.shopStats.categories[4] = ShopCategoryStats{1, 2, 3, 4, 5, 6};
    game->blocks.population.arrivals.totalMonth = 5;
    game->blocks.population.arrivals.counts.byTypeMonth[2] = 4;
    game->blocks.population.purchases.counts.byKindYear[1] = 3;
    game->blocks.population.arrivals.total = 99;
    game->CloseMonth();
    EXPECT_EQ(f.thisMonth.reserved, 12);
    EXPECT_EQ(f.thisMonth.salesCount, 0);
    EXPECT_EQ(f.thisYear.sales, 10);
    EXPECT_EQ(game->blocks.shopStats.categories[4].amountMonth, 0);
    // Closing the month leaves the year's figures alone; closing the year below clears them but
    // keeps the running totals.
    EXPECT_EQ(game->blocks.shopStats.categories[4].amountYear, 3);
    EXPECT_EQ(game->blocks.population.arrivals.totalMonth, 0);
    EXPECT_EQ(game->blocks.population.arrivals.counts.byTypeMonth[2], 0);
    game->CloseYear();
    EXPECT_EQ(f.thisYear.reserved, 12);
    EXPECT_EQ(f.thisYear.sales, 0);
    EXPECT_EQ(game->blocks.shopStats.categories[4].salesYear, 0);
    EXPECT_EQ(game->blocks.shopStats.categories[4].amount, 1);
    EXPECT_EQ(game->blocks.population.purchases.counts.byKindYear[1], 0);
    EXPECT_EQ(game->blocks.population.arrivals.total, 99u);
}

} // namespace
