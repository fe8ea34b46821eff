// The finance, loans and mall statistics panels: the loan rules through the
// panel's buttons, the bars and gauges read back from the drawn frame, the
// period and view highlights, and the chart kept while the panel stays open.
#include <string>
#include <vector>

#include "game/mall/blocks.h"
#include "game/mall/mallblock.h"
#include "game/ui/finance_panel.h"
#include "game/ui/loans_panel.h"
#include "game/ui/mall_panel.h"
#include "tests/game/ui/label_check.h"
#include "tests/game/ui/panel_fixture.h"

namespace {

using ui_test::PanelTest;

class FinancePanels : public PanelTest {
protected:
    void TearDown() override {
        if (game) {
            delete game->map;
            game->map = nullptr;
        }
        PanelTest::TearDown();
    }
    LoansPanel* Loans() const { return panel->financePanel->loansPanel; }
    // Opens the loans panel through the finance panel's buttons.
    void OpenLoans() {
        panel->financePanel->Show();
        Click(panel->financePanel, 5);
        ASSERT_TRUE(Loans()->visible);
    }
};

TEST_F(FinancePanels, LoanTable) {
    Build();
    game->creditLimit = 100000;
    const struct {
        uint32_t amount, term;
        int32_t owed, repayment;
        float rate;
    } cases[] = {
        {20000, 12, 22000, 1833, 0.1f},  {20000, 120, 20500, 170, 0.025f},
        {15000, 75, 15375, 205, 0.025f}, {100000, 120, 102500, 854, 0.025f},
        {5000, 48, 5250, 109, 0.05f},    {15000, 60, 15750, 262, 0.05f},
        {15000, 36, 16125, 447, 0.075f},
    };
    for (const auto& c : cases) {
        game->blocks.loans = LoanBlock{};
        game->blocks.finance.loansReceived = 0;
        game->blocks.finance.debt = 0;
        Loans()->amount = c.amount;
        Loans()->term = c.term;
        Loans()->TakeLoan();
        const Loan& slot = game->blocks.loans.loans[0];
        EXPECT_EQ(slot.owed, c.owed) << c.amount << " " << c.term;
        EXPECT_EQ(slot.repayment, c.repayment) << c.amount << " " << c.term;
        EXPECT_EQ(slot.monthsLeft, c.term);
        EXPECT_FLOAT_EQ(slot.rate, c.rate);
        EXPECT_EQ(game->blocks.finance.loansReceived, static_cast<int32_t>(c.amount));
        EXPECT_EQ(game->blocks.finance.debt, c.owed);
        // The choice stays after taking.
        EXPECT_EQ(Loans()->amount, c.amount);
    }
    // The rate steps after 12, 36 and 72 months.
    const struct {
        uint32_t term;
        const char* text;
    } rates[] = {{0, "0 @ 0.0%"},   {12, "12 @ 10.0%"}, {13, "13 @ 7.5%"}, {36, "36 @ 7.5%"},
                 {72, "72 @ 5.0%"}, {73, "73 @ 2.5%"},  {75, "75 @ 2.5%"}};
    for (const auto& r : rates) {
        Loans()->term = r.term;
        EXPECT_EQ(Loans()->TermText(), r.text);
    }
    // No amount or no term: nothing is taken.
    game->blocks.loans = LoanBlock{};
    for (auto [amount, term] : {std::pair<uint32_t, uint32_t>{0, 12}, {5000, 0}}) {
        Loans()->amount = amount;
        Loans()->term = term;
        Loans()->TakeLoan();
        EXPECT_EQ(game->blocks.loans.loans[0].owed, 0);
    }
}

TEST_F(FinancePanels, LoanButtonsStepWithinTheLimits) {
    Build();
    game->creditLimit = 12500;
    OpenLoans();
    LoansPanel* loans = Loans();
    // Term up from nothing: term 3 and the first step of money.
    Click(loans, 6);
    EXPECT_EQ(loans->term, 3u);
    EXPECT_EQ(loans->amount, 5000u);
    // Up to a limit off the steps: reached exactly, never passed.
    for (uint32_t want : {10000u, 12500u, 12500u}) {
        Click(loans, 4);
        EXPECT_EQ(loans->amount, want);
    }
    // Down: 7500, 2500, then 0 (not round past it) with the term reset.
    for (uint32_t want : {7500u, 2500u, 0u}) {
        Click(loans, 3);
        EXPECT_EQ(loans->amount, want);
    }
    EXPECT_EQ(loans->term, 0u);
    Click(loans, 3);
    EXPECT_EQ(loans->amount, 0u);
    // The term stays within 3 and 120.
    Click(loans, 6);
    Click(loans, 5);
    EXPECT_EQ(loans->term, 3u);
    for (int i = 0; i < 45; ++i) Click(loans, 6);
    EXPECT_EQ(loans->term, 120u);
    // Taken through the button; the credit limit of 0 gives no amount.
    Click(loans, 7);
    EXPECT_EQ(game->blocks.loans.loans[0].owed, 5125);
    game->creditLimit = 0;
    loans->amount = 0;
    Click(loans, 4);
    EXPECT_EQ(loans->amount, 0u);
}

TEST_F(FinancePanels, TenLoansDisableTakingAndPagingSkipsFreeSlots) {
    Build();
    game->creditLimit = 100000;
    OpenLoans();
    LoansPanel* loans = Loans();
    ASSERT_NE(loans->takeButton, nullptr);
    panel->Update();
    EXPECT_EQ(loans->takeButton->enabled, 1);
    for (Loan& slot : game->blocks.loans.loans) slot.owed = 100;
    panel->Update();
    EXPECT_EQ(loans->takeButton->enabled, 0);
    loans->amount = 5000;
    loans->term = 12;
    loans->TakeLoan();
    EXPECT_EQ(game->blocks.finance.loansReceived, 0);

    // Loans in slots 2 and 5: next and previous move between them only.
    game->blocks.loans = LoanBlock{};
    game->blocks.loans.loans[2].owed = 22000;
    game->blocks.loans.loans[5].owed = 5250;
    panel->Update();
    EXPECT_EQ(loans->takeButton->enabled, 1);
    for (int want : {2, 5, 5}) {
        Click(loans, 1);
        EXPECT_EQ(loans->viewedLoan, want);
    }
    for (int want : {2, 2}) {
        Click(loans, 2);
        EXPECT_EQ(loans->viewedLoan, want);
    }
    // Closing the finance panel hides the loans panel.
    Click(panel->financePanel, 1);
    EXPECT_FALSE(panel->financePanel->visible);
    EXPECT_FALSE(loans->visible);
}

TEST_F(FinancePanels, BarLengths) {
    const struct {
        int32_t value, total, want;
    } cases[] = {
        {2500, 10000, 26},
        {10000, 10000, 104},
        {0, 10000, 0},
        {100, 0, 0},
        {-50, 100, 0},
        {50, -100, 0},
        {31000000, 31000000, 104},
        {30000000, 31000000, 100},
        {2147483647, 2147483647, 104},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FinancePanel::BarLength(c.value, c.total), c.want) << c.value << "/" << c.total;
}

TEST_F(FinancePanels, FinanceFrameBarsAndPeriodHighlight) {
    Build();
    FinancePanel* f = panel->financePanel;
    FinanceBlock& money = game->blocks.finance;
    money.cash = 123456;
    money.thisMonth.costs = 10000;
    money.thisMonth.promotions = 2500;
    money.thisMonth.wages = 7500;
    money.thisMonth.income = 4000;
    money.thisMonth.rent = 4000;
    // All time: a total over 30 million drawn whole, not wrapped.
    money.allTime.costs = 31000000;
    money.allTime.construction = 31000000;
    f->Show();
    Click(f, 4); // month
    EXPECT_EQ(f->period, FinancePanel::kMonth);
    std::vector<uint32_t> p = Still("finance_month");
    EXPECT_EQ(BarRun(p, f->x + 198, f->y + 105, 12, Reddish), 26); // promotions
    EXPECT_EQ(BarRun(p, f->x + 198, f->y + 171, 12, Reddish), 78); // wages
    EXPECT_EQ(BarRun(p, f->x + 198, f->y + 127, 12, Reddish), 0);  // construction
    EXPECT_GT(RingPixels(p, f->x + 322, f->y + 94), 20);
    EXPECT_EQ(RingPixels(p, f->x + 322, f->y + 174), 0);
    EXPECT_EQ(RingPixels(p, f->x + 322, f->y + 134), 0);

    Click(f, 2); // all time
    p = Still("finance_all_time");
    EXPECT_EQ(BarRun(p, f->x + 198, f->y + 127, 12, Reddish), 104);
    EXPECT_EQ(BarRun(p, f->x + 198, f->y + 105, 12, Reddish), 0);
    EXPECT_GT(RingPixels(p, f->x + 322, f->y + 174), 20);
    EXPECT_EQ(RingPixels(p, f->x + 322, f->y + 94), 0);

    // The loans panel drawn half below it with the viewed loan.
    game->blocks.loans.loans[0] = {22000, 1833, 12, {}, 0.1f};
    Click(f, 5);
    ASSERT_TRUE(Loans()->visible);
    EXPECT_FLOAT_EQ(Loans()->x, f->x + 56);
    EXPECT_FLOAT_EQ(Loans()->y, f->y - Loans()->height * 0.5f + 2);
    Still("finance_loans");
    Click(f, 5);
    EXPECT_FALSE(Loans()->visible);
}

TEST_F(FinancePanels, GaugeWidths) {
    for (auto [rating, want] :
         {std::pair{-1000, 0}, {0, 22}, {500, 33}, {1000, 44}, {-5000, 0}, {5000, 44}})
        EXPECT_EQ(MallPanel::RatingGauge(rating), want) << rating;
    const struct {
        uint32_t shoppers, capacity;
        int32_t want;
    } crowds[] = {{150, 100, 44}, {50, 100, 22}, {10, 0, 0}, {0, 0, 0}};
    for (const auto& c : crowds)
        EXPECT_EQ(MallPanel::CrowdingGauge(c.shoppers, c.capacity), c.want) << c.shoppers;
    for (auto [crime, want] : {std::pair{-5, 0}, {0, 0}, {50, 22}, {120, 44}})
        EXPECT_EQ(MallPanel::CrimeGauge(crime), want) << crime;
}

// Each chart row is labelled with its shop category's name from the text
// table, right-aligned left of the row's well: the rows show categories
// 1, 2, 0, 3, 4, 5, 7 and 6 from the top.
TEST_F(FinancePanels, MallChartRowsAreLabelledWithTheirCategories) {
    Build();
    MallPanel* m = panel->mallPanel;
    m->Show();
    const std::vector<uint32_t> p = Still("mall_labels");
    const std::vector<PanelLabel> labels = m->Labels();
    ASSERT_EQ(labels.size(), 8u);
    ui_test::ExpectLabelsRead(labels, MainPanelLabelFont(game), p, w, h);
    const int32_t categories[8] = {1, 2, 0, 3, 4, 5, 7, 6};
    const float wells[8] = {217, 199, 181, 163, 145, 127, 109, 91};
    for (size_t r = 0; r < 8; ++r) {
        const PanelLabel& label = labels[r];
        EXPECT_EQ(label.text,
                  std::u16string(game->Text(panel_text::kShopCategories + categories[r])))
            << r;
        EXPECT_EQ(label.alignment, 1);
        EXPECT_LE(label.x, m->x + 154);
        EXPECT_GE(label.y, m->y + wells[r]);
        EXPECT_LT(label.y, m->y + wells[r] + 14);
    }
    // Category 0, the fashion shops of the data, is the third row.
    EXPECT_EQ(labels[2].text, u"Fashion");
    EXPECT_EQ(labels[1].text, u"Food");
}

TEST_F(FinancePanels, MallChartGaugesAndHighlights) {
    Build();
    game->map = new MallMap(game, 0);
    for (int s = 0; s < 3; ++s)
        game->map->storeys.Insert(new MallFloor(game, static_cast<int8_t>(s), 2, 2));
    GameStateBlocks& b = game->blocks;
    b.rating.rating = 500;
    b.population.shoppersInMall = 150;
    b.population.capacity = 100;
    b.level.crimePercent = 120;
    b.shopStats.categories[1].amount = 10;
    b.shopStats.categories[2].amount = 5;
    b.shopStats.categories[8].amount = 20; // no row, but the largest value
    b.finance.allTime.income = 900;
    b.shopStats.storeyTotals.shops = 0; // no shops: average income 0
    MallPanel* m = panel->mallPanel;
    Click(panel->baseMenu, 2);   // manage menu
    Click(panel->manageMenu, 2); // mall panel
    ASSERT_TRUE(m->visible);
    std::vector<uint32_t> p = Still("mall_income");
    EXPECT_EQ(m->StoreyCount(), 3);
    EXPECT_FLOAT_EQ(m->largest, 20.0f);
    EXPECT_FLOAT_EQ(m->averageIncome, 0.0f);
    EXPECT_EQ(BarRun(p, m->x + 154, m->y + 217, 14, Blue), 32); // category 1
    EXPECT_EQ(BarRun(p, m->x + 154, m->y + 199, 14, Blue), 16); // category 2
    EXPECT_EQ(BarRun(p, m->x + 154, m->y + 181, 14, Blue), 0);  // category 0
    EXPECT_EQ(BarRun(p, m->x + 47, m->y + 140, 14, Orange), 33);
    EXPECT_EQ(BarRun(p, m->x + 47, m->y + 112, 14, Orange), 44);
    EXPECT_EQ(BarRun(p, m->x + 47, m->y + 84, 14, Orange), 44);
    EXPECT_GT(RingPixels(p, m->x + 113, m->y + 246), 20);
    EXPECT_GT(RingPixels(p, m->x + 112, m->y + 34), 20);
    EXPECT_EQ(RingPixels(p, m->x + 152, m->y + 246), 0);

    // A month passes while it stays open: the chart keeps its moment.
    b.shopStats.categories[8].amount = 0;
    Still("mall_kept");
    EXPECT_FLOAT_EQ(m->barLengths[1], 32.0f);
    // A view or period change recomputes it.
    b.shopStats.storeyTotals.shops = 4;
    b.shopStats.storeyTotals.byCategory[2] = 4;
    Click(m, 2); // shops
    p = Still("mall_shops");
    EXPECT_EQ(m->view, MallPanel::kShopsView);
    EXPECT_FLOAT_EQ(m->averageIncome, 225.0f);
    EXPECT_EQ(BarRun(p, m->x + 154, m->y + 199, 14, Blue), 64);
    EXPECT_EQ(BarRun(p, m->x + 154, m->y + 217, 14, Blue), 0);
    EXPECT_GT(RingPixels(p, m->x + 152, m->y + 246), 20);
    EXPECT_EQ(RingPixels(p, m->x + 113, m->y + 246), 0);
    Click(m, 6); // year
    EXPECT_EQ(m->period, MallPanel::kYear);
    p = Still("mall_year");
    EXPECT_GT(RingPixels(p, m->x + 152, m->y + 34), 20);
    Click(m, 4); // close
    EXPECT_FALSE(m->visible);
}

} // namespace
