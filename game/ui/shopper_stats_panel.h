// The shoppers panel of the manage menu: bars of who comes to the mall by
// age group, wealth and transport for one measure over one period, five
// figures, and a button that finds a celebrity.
#pragma once

#include <cstdint>

#include "game/ui/member_panels.h"
#include "game/ui/panel_labels.h"

class Button;
class Picture;
struct PopulationBlock;

class ShopperListPanel : public MenuPanel {
public:
    static constexpr int32_t kAllTime = 0;
    static constexpr int32_t kThisMonth = 1;
    static constexpr int32_t kThisYear = 2;
    static constexpr int32_t kVisits = 0;
    static constexpr int32_t kMood = 1;
    static constexpr int32_t kArrivals = 2;
    static constexpr int32_t kSpending = 3;
    static constexpr float kLongestBar = 102.0f;

    // Centred on the screen, hidden, shop visits of all time.
    explicit ShopperListPanel(VornGame* game);
    ~ShopperListPanel() override;

    void Show() override;
    void Hide() override;
    // The celebrity button follows the celebrities in the mall.
    void Update() override;
    void Draw();
    // The groups' names written into their bars' wells, in the game's
    // language: age groups 0..7, transport kinds 0..3, wealth 1..4.
    std::vector<PanelLabel> Labels() const;
    // The sixteen bar lengths and the three largest values for the measure
    // and period.
    void Recompute();
    // Selects the newest celebrity and steps the view to its storey.
    void FindCelebrity();

    // The five figures of a period.
    struct Figures {
        uint32_t arrivals = 0;
        uint32_t visits = 0;
        uint32_t spending = 0;
        // Spending per arrival, 0 without arrivals.
        uint32_t average = 0;
    };
    static Figures FiguresOf(const PopulationBlock& population, int32_t period);

    static void OnClose(Button* button);
    static void OnShowVisits(Button* button);
    static void OnShowMood(Button* button);
    static void OnShowArrivals(Button* button);
    static void OnShowSpending(Button* button);
    static void OnAllTime(Button* button);
    static void OnThisYear(Button* button);
    static void OnThisMonth(Button* button);
    static void OnFindCelebrity(Button* button);

    PushButton* celebrityButton = nullptr;
    int32_t dirty = 1;
    int32_t period = kAllTime;
    int32_t measure = kVisits;
    Picture* bar = nullptr;
    float ageBars[8] = {};
    float wealthBars[4] = {};
    float transportBars[4] = {};
    float ageMax = 0.0f;
    float wealthMax = 0.0f;
    float transportMax = 0.0f;
};
