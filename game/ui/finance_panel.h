// The finance panel: the accounts of one of three periods (all time, this
// year, this month) with a bar per income source and expense item scaled
// against the period's totals; it owns the loans sub-panel.
#pragma once

#include <cstdint>

#include "game/ui/loans_panel.h"
#include "game/ui/member_panels.h"

class Button;
class Picture;
struct FinancePeriod;

class FinancePanel : public MenuPanel {
public:
    static constexpr int32_t kAllTime = 0;
    static constexpr int32_t kMonth = 1;
    static constexpr int32_t kYear = 2;
    static constexpr int32_t kLongestBar = 104;

    // Centred on the screen, hidden, showing all time.
    explicit FinancePanel(VornGame* game);
    ~FinancePanel() override;

    void Show() override;
    // Hides the loans panel too.
    void Hide() override;
    void Close() override { Hide(); }
    // The loans panel's update first while it is shown.
    void Update() override;
    void Draw();

    // The counters of the chosen period.
    const FinancePeriod& Counters() const;
    // A bar's length for a value out of a total: 0 unless both are above 0,
    // at most the longest bar.
    static int32_t BarLength(int32_t value, int32_t total);

    static void OnClose(Button* button);
    static void OnAllTime(Button* button);
    static void OnYear(Button* button);
    static void OnMonth(Button* button);
    static void OnLoans(Button* button);

    Picture* expenseBar = nullptr;
    Picture* incomeBar = nullptr;
    LoansPanel* loansPanel = nullptr;
    int32_t period = kAllTime;

private:
    void DrawRow(Picture* bar, int32_t value, int32_t total, float barX, float barY, float textX,
                 float textY);
};
