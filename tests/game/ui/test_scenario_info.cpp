// The scenario information panel: centred, hidden by its close button, and
// drawing the description, the cash and the time bar of the active scenario.
#include "game/mall/scenario.h"
#include "game/ui/scenario_info.h"
#include "tests/game/ui/panel_fixture.h"

namespace {

TEST(ScenarioInfoTimeBar, MonthsPlayedOutOf76Pixels) {
    const struct {
        int32_t deadline, year, month;
        float width;
    } cases[] = {
        {24, 1, 6, 19.0f},      // month 6 of 24
        {24, 1, 1, 76.0f / 24}, // the first month
        {24, 2, 12, 76.0f},     // the last month of the deadline
        {24, 3, 1, -1.0f},      // past it: no bar
        {0, 1, 6, -1.0f},       // no deadline
        {12, 1, 12, 76.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ScenarioInfoPanel::TimeBarWidth(c.deadline, c.year, c.month), c.width, 1e-4f)
            << c.deadline << " " << c.year << " " << c.month;
}

class ScenarioInfoTest : public ui_test::PanelTest {
protected:
    // Pixels of the bar's rows in [from, to) that differ between two frames.
    int Changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int from,
                int to) const {
        const ScenarioInfoPanel* info = panel->scenarioInfoPanel;
        const int top = h - static_cast<int>(info->y + 35) - 12;
        int n = 0;
        for (int y = top; y < top + 12; ++y)
            for (int x = from; x < to; ++x) n += At(a, x, y) != At(b, x, y);
        return n;
    }
};

TEST_F(ScenarioInfoTest, CentredTimeBarDescriptionAndClose) {
    Build();
    ScenarioInfoPanel* info = panel->scenarioInfoPanel;
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(info->x, 400.0f - info->width * 0.5f);
    EXPECT_FLOAT_EQ(info->y, 300.0f - info->height * 0.5f);
    auto draw = [this] { panel->scenarioInfoPanel->Draw(); };
    // Hidden: nothing.
    const std::vector<uint32_t> hidden = Shot("scenario_info_hidden", draw);
    info->Show();
    const std::vector<uint32_t> plain = Shot("scenario_info_no_scenario", draw);
    EXPECT_NE(plain, hidden);

    auto* scenario = new Scenario(game);
    scenario->deadline = 24;
    game->scenarioRules = scenario;
    game->scenario = scenario;
    game->year = 1;
    game->month = 6;
    game->blocks.finance.cash = 123456;
    const int barX = static_cast<int>(info->x) + 77;
    const std::vector<uint32_t> month6 = Shot("scenario_info_month6", draw);
    EXPECT_GT(Changed(month6, plain, barX, barX + 19), 19 * 12 / 2);
    EXPECT_EQ(Changed(month6, plain, barX + 20, barX + 76), 0);
    game->year = 2;
    game->month = 12;
    const std::vector<uint32_t> last = Shot("scenario_info_last_month", draw);
    EXPECT_GT(Changed(last, plain, barX + 57, barX + 76), 19 * 12 / 2);
    game->year = 3;
    game->month = 1;
    const std::vector<uint32_t> past = Shot("scenario_info_past", draw);
    EXPECT_EQ(Changed(past, plain, barX, barX + 76), 0);
    // The cash, right-aligned to x + 278, is drawn in every case.
    int cashPixels = 0;
    for (int y = 0; y < h; ++y)
        for (int x = static_cast<int>(info->x) + 200; x < static_cast<int>(info->x) + 279; ++x)
            cashPixels += At(past, x, y) != At(plain, x, y);
    EXPECT_GT(cashPixels, 20);

    // A description flows into its box.
    scenario->SetLiteralDescription(u"Build a mall that earns well before the deadline.", 0);
    const std::vector<uint32_t> described = Shot("scenario_info_description", draw);
    int textPixels = 0;
    for (size_t i = 0; i < described.size(); ++i) textPixels += described[i] != past[i];
    EXPECT_GT(textPixels, 100);

    // The close button hides it.
    Click(info, 1);
    EXPECT_EQ(info->visible, 0);
    game->scenario = nullptr;
    delete game->scenarioRules;
    game->scenarioRules = nullptr;
}

} // namespace
