/*
 * Draws the mall statistics panel: three gauges, a bar chart by shop category and a set of
 * figures, with buttons that choose the charted quantity and the period. Showing the panel marks
 * it dirty, and the next visible draw recomputes the bar lengths and the average income from the
 * game's statistics blocks. Those results are kept between draws, while the gauges, counts and
 * other figures are read afresh on every draw. Two bar pictures, owned by the panel, are resized
 * and drawn again for each gauge and row.
 */
#include "game/ui/mall_panel.h"

#include <algorithm>
#include <cstdio>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/strings.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/mall/mall.png";
constexpr const char* kCategoryBar = "./data/images/panels/mall/barshop.png";
constexpr const char* kGaugeBar = "./data/images/panels/mall/barmall.png";
// The gauge picture is one tile column: its first three tiles take the width.
constexpr int32_t kGaugeTiles = 3;

// The chart rows from the top: the category drawn and the row's height.
constexpr struct {
    // Indexes barLengths and is also added to the first category text id, so a row's bar and its
    // label stay matched.
    int32_t category;
    // Offset from the panel's y, which grows upwards; rows are 18 apart, from 217 down to 91.
    float y;
} kChartRows[] = {{1, 217}, {2, 199}, {0, 181}, {3, 163}, {4, 145}, {5, 127}, {7, 109}, {6, 91}};

std::vector<ButtonSpec> MallButtons() {
    return {{MallPanel::OnIncomeView, 105, 0}, {MallPanel::OnShopsView, 103, 0},
            {MallPanel::OnSalesView, 106, 0},  {MallPanel::OnClose, 97, 0},
            {MallPanel::OnAllTime, 100, 0},    {MallPanel::OnYear, 99, 0},
            {MallPanel::OnMonth, 98, 0}};
}

MallPanel* Of(Button* button) { return ParentPanel<MallPanel>(button); }

void Set(Button* button, int32_t MallPanel::*field, int32_t value) {
    SetPanelChoice(button, field, value);
}

} // namespace

// The panel must be centred before x and y are read, since both bar pictures are created at that
// place. It starts hidden, until Show is called.
MallPanel::MallPanel(VornGame* g) : MenuPanel(g, kPicture, 0, 0, MallButtons(), 1) {
    CentreOnScreen(this, g);
    Hide();
    const auto px = static_cast<int16_t>(x), py = static_cast<int16_t>(y);
    gaugeBar = new Picture(g, kGaugeBar, px, py, 1, nullptr, 0);
    categoryBar = new Picture(g, kCategoryBar, px, py, 0, nullptr, 0);
    SetLeadingTileWidths(gaugeBar, kGaugeTiles, 0);
    // The tiled gauge is drawn at an offset from its own place.
    gaugeBar->x = gaugeBar->y = 0;
}

MallPanel::~MallPanel() {
    delete gaugeBar;
    delete categoryBar;
}

void MallPanel::Show() {
    visible = 1;
    dirty = 1;
}

// Maps -1000 to an empty gauge and adds 22 units of width per 1000 points: a rating of 0 gives 22
// and 500 gives 33. The sum is done in 64 bits so an extreme rating cannot overflow before the
// clamp.
int32_t MallPanel::RatingGauge(int32_t rating) {
    const int64_t width = (static_cast<int64_t>(rating) + 1000) * 22 / 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(width, 0, kFullGauge));
}

// Shoppers as a share of capacity, so 50 of 200 fills a quarter of the gauge, rounded down. No
// capacity gives an empty gauge instead of a division by zero, and overcrowding stops at full.
int32_t MallPanel::CrowdingGauge(uint32_t shoppers, uint32_t capacity) {
    if (capacity == 0) return 0;
    const uint64_t width = static_cast<uint64_t>(shoppers) * kFullGauge / capacity;
    return static_cast<int32_t>(std::min<uint64_t>(width, kFullGauge));
}

// The percentage is clamped before it is multiplied, which keeps the product small and the width
// within the gauge.
int32_t MallPanel::CrimeGauge(int32_t crimePercent) {
    return std::clamp(crimePercent, 0, 100) * kFullGauge / 100;
}

// Counts from the head of the storey list alone, so it relies on the highest storey being first: a
// head numbered 2 gives 3. An empty list, or a head that is not a MallFloor, gives 0.
int32_t MallPanel::StoreyCount() const {
    const ListedObject* top = game && game->map ? game->map->storeys.head : nullptr;
    const auto* storey = dynamic_cast<const MallFloor*>(top);
    return storey ? storey->storeyNumber + 1 : 0;
}

void MallPanel::Recompute() {
    // Cleared first so that the early returns below leave zeros, not the results of an earlier
    // choice.
    averageIncome = 0.0f;
    largest = 0.0f;
    std::fill(std::begin(barLengths), std::end(barLengths), 0.0f);
    if (!game) return;
    const ShopStatsBlock& stats = game->blocks.shopStats;
    const FinanceBlock& f = game->blocks.finance;
    const FinancePeriod& p = period == kMonth  ? f.thisMonth
                             : period == kYear ? f.thisYear
                                               : f.allTime;
    // Whole-number division drops the fraction: an income of 1000 over 3 shops gives 333. With no
    // shops the average is 0.
    const uint32_t shops = stats.storeyTotals.shops;
    averageIncome = shops ? static_cast<float>(static_cast<uint32_t>(p.income) / shops) : 0.0f;
    uint32_t values[MallStats::kCategories] = {};
    for (int32_t k = 0; k < MallStats::kCategories; ++k) {
        const ShopCategoryStats& c = stats.categories[k];
        // The number of shops is a present count, so the chosen period has no effect on this view.
        if (view == kShopsView) values[k] = stats.storeyTotals.byCategory[k];
        else if (view == kIncomeView)
            values[k] = static_cast<uint32_t>(period == kMonth  ? c.amountMonth
                                              : period == kYear ? c.amountYear
                                                                : c.amount);
        else
            values[k] = static_cast<uint32_t>(period == kMonth  ? c.salesMonth
                                              : period == kYear ? c.salesYear
                                                                : c.sales);
    }
    // The last category has no row but counts toward the largest value.
    const uint32_t most = *std::max_element(std::begin(values), std::end(values));
    largest = static_cast<float>(most);
    // With nothing to chart the bars stay at zero length, which also avoids dividing by zero.
    // Otherwise the largest value gets kLongestBar and the rest are in proportion: 5 beside a
    // largest of 10 gets half.
    if (most == 0) return;
    for (int32_t k = 0; k < MallStats::kCategories; ++k)
        barLengths[k] = static_cast<float>(values[k]) / largest * kLongestBar;
}

std::vector<PanelLabel> MallPanel::Labels() const {
    std::vector<PanelLabel> labels;
    for (const auto& row : kChartRows)
        labels.push_back({LabelText(game, panel_text::kShopCategories + row.category), x + 150,
                          y + static_cast<float>(row.y) + 3, 1});
    return labels;
}

void MallPanel::Draw() {
    Panel::Draw();
    if (!visible) return;
    // Reached only while visible, so a panel marked dirty when hidden keeps the mark until it is
    // next drawn.
    if (dirty) Recompute();
    dirty = 0;
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    // One highlight picture is drawn twice, over the chosen view and the chosen period. The clamps
    // keep an unexpected value inside the three positions.
    if (Picture* active = MainPanelActivePicture(game)) {
        const float viewX[3] = {113, 152, 191};
        const float periodX[3] = {112, 191, 152}; // all time, month, year
        active->Draw(camera, x + viewX[std::clamp(view, 0, 2)], y + 246);
        active->Draw(camera, x + periodX[std::clamp(period, 0, 2)], y + 34);
    }
    Font* font = MainPanelFont(game);
    char narrow[48];
    if (font) {
        std::snprintf(narrow, sizeof narrow, "%d", StoreyCount());
        DrawNarrowText(font, narrow, x + 86, y + 222, 1);
        std::snprintf(narrow, sizeof narrow, "%d", game ? game->blocks.finance.builtCells : 0);
        DrawNarrowText(font, narrow, x + 86, y + 189, 1);
    }
    if (!game) return;
    const GameStateBlocks& b = game->blocks;
    const int32_t gauges[3][2] = {
        {RatingGauge(b.rating.rating), 140},
        {CrowdingGauge(b.population.shoppersInMall, b.population.capacity), 112},
        {CrimeGauge(b.level.crimePercent), 84}};
    // All three gauges share one picture, so its width has to be set just before each draw. Its
    // own place is zero, so the offsets passed here are full positions.
    for (const auto& gauge : gauges) {
        if (!gaugeBar) break;
        SetLeadingTileWidths(gaugeBar, kGaugeTiles, static_cast<float>(gauge[0]));
        gaugeBar->Draw(camera, x + 47, y + static_cast<float>(gauge[1]));
    }
    for (const auto& row : kChartRows) {
        if (!categoryBar) break;
        // Unlike the gauge, this bar is moved itself and drawn with no offset.
        categoryBar->x = x + 154;
        categoryBar->y = y + row.y;
        categoryBar->width = barLengths[row.category];
        categoryBar->Draw(camera, 0, 0);
    }
    DrawPanelLabels(game, Labels());
    if (!font) return;
    const MallStats& totals = b.shopStats.storeyTotals;
    // The values come from fields of different types, so they are widened to one type here and
    // narrowed again for FormatNumber.
    const struct {
        const char* prefix;
        int64_t value;
        float y;
    } figures[] = {{"", totals.shops, 222},
                   {"", b.population.shoppersInMall, 189},
                   {"$", totals.averageRent, 156},
                   {"", totals.averageSecondCharge, 123},
                   {"$", static_cast<int64_t>(averageIncome), 90}};
    for (const auto& figure : figures) {
        std::snprintf(narrow, sizeof narrow, "%s",
                      FormatNumber(static_cast<int32_t>(figure.value), figure.prefix).c_str());
        DrawNarrowText(font, narrow, x + 273, y + figure.y, 0);
    }
    std::snprintf(narrow, sizeof narrow, "%d", game->baseYear + 1);
    DrawNarrowText(font, narrow, x + 56, y + 260, 0);
}

// The view and the period are separate fields, so changing one keeps the other; the handlers below
// differ only in the field and value they pass.
void MallPanel::OnIncomeView(Button* button) { Set(button, &MallPanel::view, kIncomeView); }
void MallPanel::OnShopsView(Button* button) { Set(button, &MallPanel::view, kShopsView); }
void MallPanel::OnSalesView(Button* button) { Set(button, &MallPanel::view, kSalesView); }
void MallPanel::OnAllTime(Button* button) { Set(button, &MallPanel::period, kAllTime); }
void MallPanel::OnYear(Button* button) { Set(button, &MallPanel::period, kYear); }
void MallPanel::OnMonth(Button* button) { Set(button, &MallPanel::period, kMonth); }

// Does nothing when no panel is found for the button.
void MallPanel::OnClose(Button* button) {
    if (MallPanel* panel = Of(button)) panel->Hide();
}
