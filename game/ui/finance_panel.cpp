/*
 * Draws the mall's finance panel: cash, debt and the totals of one chosen period, with a bar and
 * an amount for each kind of income and expense. The period buttons only store a choice, and Draw
 * reads the matching counters afresh on each call, so nothing is cached between frames. The panel
 * owns a loans panel, which it updates, draws and hides along with itself.
 */
#include "game/ui/finance_panel.h"

#include <algorithm>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/finance/financ.png";
constexpr const char* kExpenseBar = "./data/images/panels/finance/barout.png";
constexpr const char* kIncomeBar = "./data/images/panels/finance/barin.png";
// The bar pictures are one tile column: its first two tiles take the length.
constexpr int32_t kBarTiles = 2;

std::vector<ButtonSpec> FinanceButtons() {
    return {{FinancePanel::OnClose, 97, 0},
            {FinancePanel::OnAllTime, 100, 0},
            {FinancePanel::OnYear, 99, 0},
            {FinancePanel::OnMonth, 98, 0},
            {FinancePanel::OnLoans, 111, 0}};
}

// Null for a null button or one whose parent is not a FinancePanel, in which case the callbacks
// below do nothing.
FinancePanel* Of(Button* button) {
    return button ? dynamic_cast<FinancePanel*>(button->parent) : nullptr;
}

void DrawMoney(Font* font, int32_t value, float x, float y, int32_t alignment) {
    char16_t text[32];
    FormatWideNumber(text, 32, value, u"$");
    font->DrawText(text, x, y, 0, alignment, 0, 0, nullptr);
}

} // namespace

FinancePanel::FinancePanel(VornGame* g) : MenuPanel(g, kPicture, 0, 0, FinanceButtons(), 1) {
    CentreOnScreen(this, g);
    // This runs before the loans panel is made, so Hide has to test that pointer.
    Hide();
    loansPanel = new LoansPanel(g);
    expenseBar = new Picture(g, kExpenseBar, 0, 0, 1, nullptr, 0);
    incomeBar = new Picture(g, kIncomeBar, 0, 0, 1, nullptr, 0);
    SetLeadingTileWidths(expenseBar, kBarTiles, 0);
    SetLeadingTileWidths(incomeBar, kBarTiles, 0);
}

FinancePanel::~FinancePanel() {
    delete expenseBar;
    delete incomeBar;
    delete loansPanel;
}

void FinancePanel::Show() { visible = 1; }

// The loans panel closes too, since Draw and Update go by its own visible flag and would keep it
// on screen. The chosen period is kept for the next Show.
void FinancePanel::Hide() {
    visible = 0;
    if (loansPanel) loansPanel->Hide();
}

void FinancePanel::Update() {
    if (loansPanel && loansPanel->visible) loansPanel->Update();
    Panel::Update();
}

// Without a game the result is a static block of zeros, so the returned reference stays valid.
const FinancePeriod& FinancePanel::Counters() const {
    static const FinancePeriod kNone{};
    if (!game) return kNone;
    const FinanceBlock& f = game->blocks.finance;
    return period == kMonth ? f.thisMonth : period == kYear ? f.thisYear : f.allTime;
}

// The share of total, scaled to kLongestBar and rounded down: 50 of 200 gives a quarter of the
// longest bar. A value above total is held at the full length, and a zero or negative value or
// total gives 0, which also avoids dividing by zero.
int32_t FinancePanel::BarLength(int32_t value, int32_t total) {
    if (value <= 0 || total <= 0) return 0;
    // In 64 bits: the product passes 32 bits for totals of some millions.
    const int64_t length = static_cast<int64_t>(value) * kLongestBar / total;
    return static_cast<int32_t>(std::clamp<int64_t>(length, 0, kLongestBar));
}

void FinancePanel::DrawRow(Picture* bar, int32_t value, int32_t total, float barX, float barY,
                           float textX, float textY) {
    const int32_t length = BarLength(value, total);
    if (length > 0 && bar) {
        // All rows of a kind share one picture, so its width must be set again right before each
        // draw. A row of length 0 skips its bar but still shows its amount.
        SetLeadingTileWidths(bar, kBarTiles, static_cast<float>(length));
        bar->Draw(owner ? owner->ScreenCamera() : nullptr, barX, barY);
    }
    if (Font* font = MainPanelFont(game)) DrawMoney(font, value, textX, textY, 0);
}

void FinancePanel::Draw() {
    Panel::Draw();
    if (loansPanel && loansPanel->visible) loansPanel->Draw();
    if (!visible) return;
    const FinancePeriod& c = Counters();
    Picture* active = MainPanelActivePicture(game);
    // The highlight sits beside the chosen period: 174 for all time, 134 for the year, 94 for the
    // month.
    const float highlightY = period == kYear ? 134.0f : period == kMonth ? 94.0f : 174.0f;
    if (active) active->Draw(owner ? owner->ScreenCamera() : nullptr, x + 322, y + highlightY);
    Font* font = MainPanelFont(game);
    if (font && game) {
        // Cash and debt come from the finance block itself and stay the same whichever period is
        // chosen.
        const FinanceBlock& f = game->blocks.finance;
        DrawMoney(font, f.cash, x + 135, y + 240, 1);
        DrawMoney(font, c.income, x + 135, y + 200, 1);
        DrawMoney(font, c.costs, x + 135, y + 166, 1);
        DrawMoney(font, c.profit, x + 135, y + 131, 1);
        DrawMoney(font, f.debt, x + 135, y + 91, 1);
    }
    const struct {
        int32_t value;
        float barY, textY;
    } income[] = {{c.rent, 226, 231}, {c.sales, 204, 210}},
      expenses[] = {{c.wages, 171, 176},      {c.upkeep, 149, 154}, {c.construction, 127, 133},
                    {c.promotions, 105, 112}, {c.research, 84, 89}, {c.loanRepayments, 61, 68}};
    // Income bars are measured against the period's income and expense bars against its costs, so
    // lengths do not compare across the two groups.
    for (const auto& row : income)
        DrawRow(incomeBar, row.value, c.income, x + 198, y + row.barY, x + 200, y + row.textY);
    for (const auto& row : expenses)
        DrawRow(expenseBar, row.value, c.costs, x + 198, y + row.barY, x + 200, y + row.textY);
}

void FinancePanel::OnClose(Button* button) {
    if (FinancePanel* panel = Of(button)) panel->Hide();
}

void FinancePanel::OnAllTime(Button* button) {
    if (FinancePanel* panel = Of(button)) panel->period = kAllTime;
}

void FinancePanel::OnYear(Button* button) {
    if (FinancePanel* panel = Of(button)) panel->period = kYear;
}

void FinancePanel::OnMonth(Button* button) {
    if (FinancePanel* panel = Of(button)) panel->period = kMonth;
}

void FinancePanel::OnLoans(Button* button) {
    FinancePanel* panel = Of(button);
    if (!panel || !panel->loansPanel) return;
    // A second click closes the loans panel; opening passes this panel's current position.
    if (panel->loansPanel->visible) panel->loansPanel->Hide();
    else panel->loansPanel->Open(panel->x, panel->y);
}
