// The mall statistics panel: a chart by shop category of income, shops or
// sales for one of three periods, the rating, crowding and crime gauges and
// a column of figures.
#pragma once

#include <cstdint>

#include "app/framework/picture.h"
#include "game/mall/blocks.h"
#include "game/ui/member_panels.h"
#include "game/ui/panel_labels.h"

class Button;

class MallPanel : public MenuPanel {
public:
    static constexpr int32_t kAllTime = 0;
    static constexpr int32_t kMonth = 1;
    static constexpr int32_t kYear = 2;
    static constexpr int32_t kIncomeView = 0;
    static constexpr int32_t kShopsView = 1;
    static constexpr int32_t kSalesView = 2;
    static constexpr float kLongestBar = 64.0f;
    static constexpr int32_t kFullGauge = 44;

    // Centred on the screen, hidden, income of all time.
    explicit MallPanel(VornGame* game);
    ~MallPanel() override;

    // Shown with the chart recomputed at the next drawing.
    void Show() override;
    void Draw();
    // The chart rows' shop category names, right-aligned left of the wells,
    // top row first.
    std::vector<PanelLabel> Labels() const;
    // The chart's values, bar lengths and the average income for the view
    // and period.
    void Recompute();

    // The gauges' widths in pixels.
    static int32_t RatingGauge(int32_t rating);
    static int32_t CrowdingGauge(uint32_t shoppers, uint32_t capacity);
    static int32_t CrimeGauge(int32_t crimePercent);
    // The storeys of the game's map (the top storey's index + 1), 0 without one.
    int32_t StoreyCount() const;

    static void OnIncomeView(Button* button);
    static void OnShopsView(Button* button);
    static void OnSalesView(Button* button);
    static void OnClose(Button* button);
    static void OnAllTime(Button* button);
    static void OnYear(Button* button);
    static void OnMonth(Button* button);

    int32_t dirty = 1;
    int32_t period = kAllTime;
    int32_t view = kIncomeView;
    Picture* categoryBar = nullptr;
    Picture* gaugeBar = nullptr;
    float averageIncome = 0.0f;
    float barLengths[MallStats::kCategories] = {};
    float largest = 0.0f;
};
