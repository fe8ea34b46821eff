// The shoppers panel of the manage menu: bar lengths by measure and period,
// the figures, the drawn bars and highlights read back, and finding a
// celebrity storey by storey.
#include <string>
#include <vector>

#include "game/mall/blocks.h"
#include "game/mall/mallblock.h"
#include "game/ui/shopper_stats_panel.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/ui/label_check.h"
#include "tests/game/ui/panel_fixture.h"

namespace {

using ui_test::PanelTest;

class ShopperStats : public PanelTest {
protected:
    void TearDown() override {
        if (game) {
            game->worldScene = nullptr;
            game->selectedCelebrity = nullptr;
            delete game->map;
            game->map = nullptr;
        }
        PanelTest::TearDown();
    }
    ShopperListPanel* Stats() const { return panel->shopperListPanel; }
    PopulationBlock& People() { return game->blocks.population; }
    static bool Green(uint32_t c) { return G(c) > 150 && R(c) < 160; }
    // A map of `count` storeys with the ground one in view.
    void Storeys(int count) {
        game->map = new MallMap(game, 0);
        for (int s = 0; s < count; ++s) {
            auto* storey = new MallFloor(game, static_cast<int8_t>(s), 2, 2);
            game->map->storeys.Insert(storey);
            if (s == 0) game->map->viewFloor = storey;
        }
    }
    MallFloor* Storey(int number) const { return game->map->FindFloor(number); }

    play::Calls calls;
    play::FakeScene scene{&calls};
};

TEST_F(ShopperStats, BarLengthsByMeasureAndPeriod) {
    Build();
    ShopperListPanel* s = Stats();
    ClassifiedCounts& arrivals = People().arrivals.counts;
    ClassifiedCounts& visits = People().purchases.counts;
    ClassifiedCounts& mood = People().arrivalExcess;
    // All time: age groups 2 and 5, wealth 1 and 3, transport 0 and 2.
    arrivals.byType[2] = 10;
    arrivals.byType[5] = 5;
    arrivals.byGroup[0] = 4;
    arrivals.byGroup[2] = 12;
    arrivals.byKind[0] = 15;
    arrivals.byKind[2] = 5;
    // This month a counter past 32767 (unsigned) and no one by bus.
    arrivals.byTypeMonth[1] = static_cast<int16_t>(40000);
    arrivals.byTypeMonth[4] = 10000;
    arrivals.byGroupMonth[3] = 7;
    visits.byType[7] = 6;
    visits.byGroup[1] = 6;
    visits.byKind[3] = 6;
    // Moods: signed sums over the arrivals; a group without arrivals has none.
    mood.byType[2] = -30; // -3 a shopper
    mood.byType[5] = 20;  // 4: the largest
    mood.byType[6] = 500; // no arrivals: no value
    mood.byGroup[0] = 8;
    mood.byGroup[2] = -12;
    mood.byKind[0] = 30;
    mood.byKind[2] = 10;
    struct Case {
        int32_t measure, period;
        std::vector<float> age, wealth, transport;
        float ageMax;
    };
    const Case cases[] = {
        {ShopperListPanel::kArrivals,
         ShopperListPanel::kAllTime,
         {0, 0, 102, 0, 0, 51, 0, 0},
         {34, 0, 102, 0},
         {102, 0, 34, 0},
         10},
        // A group with only zeros empties every bar.
        {ShopperListPanel::kArrivals, ShopperListPanel::kThisMonth, std::vector<float>(8, 0),
         std::vector<float>(4, 0), std::vector<float>(4, 0), 40000},
        {ShopperListPanel::kVisits,
         ShopperListPanel::kAllTime,
         {0, 0, 0, 0, 0, 0, 0, 102},
         {0, 102, 0, 0},
         {0, 0, 0, 102},
         6},
        {ShopperListPanel::kSpending, ShopperListPanel::kThisYear, std::vector<float>(8, 0),
         std::vector<float>(4, 0), std::vector<float>(4, 0), 0},
        // A negative mood charts as an empty bar, not a wrapped long one.
        {ShopperListPanel::kMood,
         ShopperListPanel::kAllTime,
         {0, 0, 0, 0, 0, 102, 0, 0},
         {102, 0, 0, 0},
         {102, 0, 102, 0},
         4},
    };
    for (const Case& c : cases) {
        s->measure = c.measure;
        s->period = c.period;
        s->Recompute();
        const std::string what = std::to_string(c.measure) + "/" + std::to_string(c.period);
        EXPECT_EQ(std::vector<float>(s->ageBars, s->ageBars + 8), c.age) << what;
        EXPECT_EQ(std::vector<float>(s->wealthBars, s->wealthBars + 4), c.wealth) << what;
        EXPECT_EQ(std::vector<float>(s->transportBars, s->transportBars + 4), c.transport) << what;
        EXPECT_EQ(s->ageMax, c.ageMax) << what;
    }
}

TEST_F(ShopperStats, FiguresOfEachPeriod) {
    PopulationBlock p;
    p.arrivals.total = 70000;
    p.arrivals.totalMonth = static_cast<int16_t>(40000);
    p.arrivals.totalYear = 0;
    p.purchases.total = 123456;
    p.purchases.totalMonth = 9;
    p.spending.total = 1400000;
    p.spending.totalMonth = static_cast<int16_t>(60000);
    p.spending.totalYear = 500;
    using F = ShopperListPanel;
    const F::Figures all = F::FiguresOf(p, F::kAllTime);
    EXPECT_EQ(all.arrivals, 70000u);
    EXPECT_EQ(all.visits, 123456u);
    EXPECT_EQ(all.average, 20u);
    const F::Figures month = F::FiguresOf(p, F::kThisMonth);
    EXPECT_EQ(month.arrivals, 40000u);
    EXPECT_EQ(month.spending, 60000u);
    EXPECT_EQ(month.average, 1u);
    // No arrivals this year: the average is 0.
    const F::Figures year = F::FiguresOf(p, F::kThisYear);
    EXPECT_EQ(year.spending, 500u);
    EXPECT_EQ(year.average, 0u);
}

TEST_F(ShopperStats, DrawnBarsHighlightsAndTheChartKeptWhileOpen) {
    Build();
    ShopperListPanel* s = Stats();
    ClassifiedCounts& arrivals = People().arrivals.counts;
    arrivals.byType[0] = 8;
    arrivals.byType[7] = 4;
    arrivals.byGroup[0] = 2;
    arrivals.byGroup[3] = 1;
    arrivals.byKind[1] = 5;
    arrivals.byKind[3] = 5;
    People().shoppersInMall = 42;
    Click(panel->baseMenu, 2);   // manage menu
    Click(panel->manageMenu, 4); // shoppers
    ASSERT_TRUE(s->visible);
    Click(s, 4); // arrivals
    ASSERT_EQ(s->measure, ShopperListPanel::kArrivals);
    std::vector<uint32_t> p = Still("shoppers_arrivals");
    // Age group 0 is the top row, group 7 the bottom one.
    EXPECT_EQ(BarRun(p, s->x + 254, s->y + 75 + 22 * 7, 18, Green), 102);
    EXPECT_EQ(BarRun(p, s->x + 254, s->y + 75, 18, Green), 51);
    EXPECT_EQ(BarRun(p, s->x + 254, s->y + 75 + 22 * 3, 18, Green), 0);
    // Wealth 1 on top of its column, transport 3 at the bottom of its own.
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 163 + 22 * 3, 18, Green), 102);
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 163, 18, Green), 51);
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 75, 18, Green), 102);
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 75 + 22 * 2, 18, Green), 102);
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 75 + 22, 18, Green), 0);
    // Nothing is drawn past the longest bar.
    EXPECT_FALSE(Green(At(p, static_cast<int>(s->x) + 254 + 104, Row(s->y + 75 + 22 * 7 + 9))));
    EXPECT_GT(RingPixels(p, s->x + 172, s->y + 121), 20);
    EXPECT_EQ(RingPixels(p, s->x + 172, s->y + 201), 0);
    EXPECT_GT(RingPixels(p, s->x + 134, s->y + 26), 20);

    // New arrivals while it stays open: the bars keep their moment.
    arrivals.byType[0] = 0;
    Still("shoppers_kept");
    EXPECT_EQ(s->ageBars[0], 102.0f);
    // A period change recomputes them: nobody this month.
    Click(s, 8); // this month
    EXPECT_EQ(s->period, ShopperListPanel::kThisMonth);
    p = Still("shoppers_month");
    EXPECT_EQ(BarRun(p, s->x + 254, s->y + 75 + 22 * 7, 18, Green), 0);
    EXPECT_EQ(BarRun(p, s->x + 20, s->y + 75, 18, Green), 0);
    EXPECT_GT(RingPixels(p, s->x + 212, s->y + 26), 20);
    EXPECT_EQ(RingPixels(p, s->x + 134, s->y + 26), 0);
    Click(s, 1); // close
    EXPECT_FALSE(s->visible);
    EXPECT_EQ(s->dirty, 1);
}

// Every bar is labelled with its group's name from the text table, in table
// order from the top row: age groups 0..7, transport kinds 0..3, wealth 1..4.
TEST_F(ShopperStats, EveryBarIsLabelledWithItsGroupsName) {
    Build();
    ShopperListPanel* s = Stats();
    s->Show();
    const std::vector<uint32_t> p = Still("shoppers_labels");
    const std::vector<PanelLabel> labels = s->Labels();
    ASSERT_EQ(labels.size(), 16u);
    ui_test::ExpectLabelsRead(labels, MainPanelLabelFont(game), p, w, h);
    // Each name on its bar's row: row k from the top at y + 75 + 22 k.
    const struct {
        size_t label;
        int32_t textId;
        float barX, barY;
        const char16_t* english;
    } rows[] = {
        {0, panel_text::kAgeGroups, 254, 75 + 22 * 7, u"Boys"},
        {7, panel_text::kAgeGroups + 7, 254, 75, u"Old women"},
        {8, panel_text::kTransportKinds, 20, 75 + 22 * 3, u"On foot"},
        {11, panel_text::kTransportKinds + 3, 20, 75, u"Train"},
        {12, panel_text::kWealthBands, 20, 163 + 22 * 3, u"Poor"},
        {15, panel_text::kWealthBands + 3, 20, 163, u"Rich"},
    };
    for (const auto& row : rows) {
        const PanelLabel& label = labels[row.label];
        EXPECT_EQ(label.text, row.english);
        EXPECT_EQ(label.text, std::u16string(game->Text(row.textId)));
        EXPECT_GT(label.x, s->x + row.barX);
        EXPECT_LT(label.x, s->x + row.barX + 20);
        EXPECT_GT(label.y, s->y + row.barY);
        EXPECT_LT(label.y, s->y + row.barY + 18);
    }
}

TEST_F(ShopperStats, FindingACelebrityStepsTheViewStoreyByStorey) {
    Build();
    ShopperListPanel* s = Stats();
    ASSERT_NE(s->celebrityButton, nullptr);
    game->worldScene = &scene;
    ObjectList& celebrities = scene.lists[WorldSceneService::kCelebrities];
    // No celebrity: the button is off, and pressing it changes nothing.
    s->celebrityButton->hovered = 1;
    s->Update();
    EXPECT_EQ(s->celebrityButton->enabled, 0);
    EXPECT_EQ(s->celebrityButton->hovered, 0);
    Storeys(4);
    s->FindCelebrity();
    EXPECT_EQ(game->selectedCelebrity, nullptr);
    EXPECT_EQ(game->map->viewFloor, Storey(0));

    play::FakePerson older, newest;
    celebrities.Insert(&older);
    celebrities.Insert(&newest);
    ASSERT_EQ(celebrities.head, &newest);
    s->Update();
    EXPECT_EQ(s->celebrityButton->enabled, 1);
    newest.storey = Storey(2);
    s->FindCelebrity();
    EXPECT_EQ(game->selectedCelebrity, &newest);
    EXPECT_EQ(game->map->viewFloor, Storey(2));
    newest.storey = Storey(1);
    s->FindCelebrity();
    EXPECT_EQ(game->map->viewFloor, Storey(1));
    // A storey the map does not hold: the walk stops at the top storey.
    MallFloor stray(game, 7, 2, 2);
    newest.storey = &stray;
    s->FindCelebrity();
    EXPECT_EQ(game->map->viewFloor, Storey(3));
    newest.storey = nullptr;
    celebrities.Remove(&newest);
    celebrities.Remove(&older);
}

} // namespace
