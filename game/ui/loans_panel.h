// The loans sub-panel of the finance panel: the player chooses an amount and
// a term and takes a loan, and pages through the loans already taken.
#pragma once

#include <cstdint>
#include <string>

#include "game/ui/member_panels.h"

class Button;
class PushButton;
struct Loan;

class LoansPanel : public MenuPanel {
public:
    static constexpr uint32_t kAmountStep = 5000;
    static constexpr uint32_t kTermStep = 3;
    static constexpr uint32_t kLongestTerm = 120;

    // Hidden, nothing chosen.
    explicit LoansPanel(VornGame* game);

    void Reset();
    // Places the panel half below the finance panel at (financeX, financeY),
    // clears the choice and shows it.
    void Open(float financeX, float financeY);
    // The take button is enabled while a loan slot is free.
    void Update() override;
    // The rate of the chosen term.
    float Rate() const;
    static float RateFor(uint32_t term);
    // The term and its rate as shown: "12 @ 10.0%".
    std::string TermText() const;
    void Draw();
    // One step up, never past the credit limit; a term of 0 becomes 3.
    void IncreaseAmount();
    // The chosen loan into the first free slot; nothing without a term, an
    // amount or a free slot.
    void TakeLoan();
    // The slot shown in the lower half.
    const Loan& ViewedLoan() const;

    static void OnNextLoan(Button* button);
    static void OnPreviousLoan(Button* button);
    static void OnAmountDown(Button* button);
    static void OnAmountUp(Button* button);
    static void OnTermDown(Button* button);
    static void OnTermUp(Button* button);
    static void OnTakeLoan(Button* button);

    uint32_t amount = 0;
    uint32_t term = 0;
    uint8_t viewedLoan = 0;
    PushButton* takeButton = nullptr;
};
