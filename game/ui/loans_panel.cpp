/*
 * Lets the player put a loan together from an amount and a term, and page through the loans the
 * game holds. The button handlers are static: each finds its panel through the button's parent and
 * changes amount, term or viewedLoan, which Draw reads afresh. Amount and term are tied together:
 * raising one also starts the other as far as the credit limit allows, and lowering the amount to
 * 0 clears the term. The loan table stays in the game; the panel holds only an index into it.
 */
#include "game/ui/loans_panel.h"

#include <cstdio>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/strings.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/loans/loans.png";

std::vector<ButtonSpec> LoanButtons() {
    return {{LoansPanel::OnNextLoan, 0, 0},     {LoansPanel::OnPreviousLoan, 0, 0},
            {LoansPanel::OnAmountDown, 125, 0}, {LoansPanel::OnAmountUp, 124, 0},
            {LoansPanel::OnTermDown, 127, 0},   {LoansPanel::OnTermUp, 126, 0},
            {LoansPanel::OnTakeLoan, 112, 0}};
}

LoansPanel* Of(Button* button) {
    return button ? dynamic_cast<LoansPanel*>(button->parent) : nullptr;
}

LoanBlock* Loans(VornGame* game) { return game ? &game->blocks.loans : nullptr; }

// An owed sum of 0 is what marks a slot as free.
bool SlotFree(const LoanBlock& block) {
    for (const Loan& loan : block.loans)
        if (loan.owed == 0) return true;
    return false;
}

} // namespace

LoansPanel::LoansPanel(VornGame* g) : MenuPanel(g, kPicture, 0, 0, LoanButtons(), 1) {
    Hide();
    Reset();
}

void LoansPanel::Reset() {
    amount = 0;
    term = 0;
    viewedLoan = 0;
    // Open looks the button up again.
    takeButton = nullptr;
}

void LoansPanel::Open(float financeX, float financeY) {
    x = financeX + 56;
    // With a height of 200 the panel's y is financeY - 98.
    y = financeY - height * 0.5f + 2;
    amount = 0;
    term = 0;
    viewedLoan = 0;
    Show();
    takeButton = FindButton(OnTakeLoan);
}

void LoansPanel::Update() {
    if (takeButton && game) {
        takeButton->enabled = SlotFree(game->blocks.loans) ? 1 : 0;
        // A button under the mouse when the last slot fills would otherwise keep its hovered flag.
        if (!takeButton->enabled) takeButton->hovered = 0;
    }
    Panel::Update();
}

float LoansPanel::RateFor(uint32_t months) {
    // A term of 0 means none is chosen, so LoanRate is not asked.
    if (months == 0) return 0.0f;
    return VornGame::LoanRate(static_cast<int32_t>(months));
}

float LoansPanel::Rate() const { return RateFor(term); }

std::string LoansPanel::TermText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%d @ %0.1f%%", static_cast<int32_t>(term),
                  static_cast<double>(Rate() * 100.0f));
    return text;
}

void LoansPanel::IncreaseAmount() {
    const uint32_t limit = game ? static_cast<uint32_t>(game->creditLimit) : 0;
    // Step first, then clamp: with a limit of 12000 the amount goes 5000, 10000, 12000. Without a
    // game the limit is 0.
    if (amount < limit) amount += kAmountStep;
    if (amount > limit) amount = limit;
    if (term == 0) term = kTermStep;
}

void LoansPanel::TakeLoan() {
    if (term == 0 || amount == 0 || !game) return;
    // The game's operation fills the first free slot and books the amount
    // and the balance; it refuses a full table.
    game->TakeLoan(static_cast<int32_t>(amount), static_cast<int32_t>(term));
}

const Loan& LoansPanel::ViewedLoan() const {
    // Static because a reference to it is returned and must outlive the call.
    static const Loan kFree{};
    const LoanBlock* block = Loans(game);
    return block && viewedLoan < LoanBlock::kSlots ? block->loans[viewedLoan] : kFree;
}

void LoansPanel::Draw() {
    Panel::Draw();
    if (!visible) return;
    Font* font = MainPanelFont(game);
    if (!font) return;
    char16_t text[64];
    FormatWideNumber(text, 64, static_cast<int32_t>(amount), u"$");
    font->DrawText(text, x + 242, y + 53, 0, 1, 0, 0, nullptr);
    DrawNarrowText(font, TermText().c_str(), x + 242, y + 33, 1);
    char narrow[32];

    const Loan& loan = ViewedLoan();
    FormatWideNumber(text, 64, loan.owed, u"$");
    font->DrawText(text, x + 56, y + 73, 0, 0, 0, 0, nullptr);
    std::snprintf(narrow, sizeof narrow, "%0.1f", static_cast<double>(loan.rate * 100.0f));
    DrawNarrowText(font, narrow, x + 56, y + 53, 0);
    FormatWideNumber(text, 64, loan.monthsLeft, nullptr);
    font->DrawText(text, x + 56, y + 33, 0, 0, 0, 0, nullptr);
}

void LoansPanel::OnNextLoan(Button* button) {
    LoansPanel* panel = Of(button);
    const LoanBlock* block = panel ? Loans(panel->game) : nullptr;
    if (!block) return;
    // Free slots are skipped. Without a later loan the view stays where it is; it does not wrap
    // round.
    for (int32_t k = panel->viewedLoan + 1; k < LoanBlock::kSlots; ++k) {
        if (block->loans[k].owed != 0) {
            panel->viewedLoan = static_cast<uint8_t>(k);
            return;
        }
    }
}

void LoansPanel::OnPreviousLoan(Button* button) {
    LoansPanel* panel = Of(button);
    const LoanBlock* block = panel ? Loans(panel->game) : nullptr;
    if (!block) return;
    for (int32_t k = panel->viewedLoan - 1; k >= 0; --k) {
        if (block->loans[k].owed != 0) {
            panel->viewedLoan = static_cast<uint8_t>(k);
            return;
        }
    }
}

void LoansPanel::OnAmountDown(Button* button) {
    LoansPanel* panel = Of(button);
    if (!panel || panel->amount == 0) return;
    // A credit limit off the 5000 steps leaves a remainder: down to 0, not
    // round past it.
    panel->amount = panel->amount > kAmountStep ? panel->amount - kAmountStep : 0;
    if (panel->amount == 0) panel->term = 0;
}

void LoansPanel::OnAmountUp(Button* button) {
    if (LoansPanel* panel = Of(button)) panel->IncreaseAmount();
}

void LoansPanel::OnTermDown(Button* button) {
    LoansPanel* panel = Of(button);
    // The term stops at 3, not 0: 6 becomes 3, and 3 fails the test.
    if (panel && panel->term >= 4) panel->term -= kTermStep;
}

void LoansPanel::OnTermUp(Button* button) {
    LoansPanel* panel = Of(button);
    if (!panel) return;
    // Steps of 3 reach 120 exactly, so the limit is not overshot.
    if (panel->term < kLongestTerm) panel->term += kTermStep;
    if (panel->amount == 0) panel->IncreaseAmount();
}

void LoansPanel::OnTakeLoan(Button* button) {
    if (LoansPanel* panel = Of(button)) panel->TakeLoan();
}
