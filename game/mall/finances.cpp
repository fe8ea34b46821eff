// The mall's money: period totals and cash, monthly promotion costs and loan
// repayments, the period closings, the shops' monthly reviews, loans and the
// credit limit, the low-cash warning and the bankruptcy of a free game.
#include <algorithm>
#include <cstdint>

#include "app/framework/picture.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

namespace {

constexpr int32_t kLowCash = 5000;
constexpr int32_t kLoanStep = 5000;
constexpr int32_t kMaxCredit = 100000;
constexpr int32_t kTextLowCash = 123;
constexpr const char* kBadLuckPicture = "./data/images/badluck.png";
constexpr const char* kGameOverPicture = "./data/images/35pcblk.png";

int32_t SumOfCosts(const FinancePeriod& p) {
    return p.construction + p.upkeep + p.wages + p.loanRepayments + p.promotions + p.research;
}

// Every counter but the reserved one goes to 0.
void ClearPeriod(FinancePeriod& p) {
    const int32_t reserved = p.reserved;
    p = FinancePeriod{};
    p.reserved = reserved;
}

void ClearCounts(ClassifiedCounts& c, bool month) {
    // Both arms name arrays of one type, so the conditional yields the array itself and the loop
    // zeroes the block in place, not a copy.
    for (int16_t& n : month ? c.byTypeMonth : c.byTypeYear) n = 0;
    for (int16_t& n : month ? c.byGroupMonth : c.byGroupYear) n = 0;
    for (int16_t& n : month ? c.byKindMonth : c.byKindYear) n = 0;
}

// The month or the year columns of the shop and population statistics.
void ClearStatisticsColumns(GameStateBlocks& blocks, bool month) {
    for (ShopCategoryStats& c : blocks.shopStats.categories) {
        (month ? c.amountMonth : c.amountYear) = 0;
        (month ? c.salesMonth : c.salesYear) = 0;
    }
    PopulationBlock& p = blocks.population;
    for (PeopleTally* t : {&p.arrivals, &p.spending, &p.purchases}) {
        ClearCounts(t->counts, month);
        (month ? t->totalMonth : t->totalYear) = 0;
    }
    ClearCounts(p.arrivalExcess, month);
}

} // namespace

// Books the monthly charges when newMonth is set, and on every call works out cash afresh from the
// all-time totals, the loans received and the start capital. Cash is therefore a result: a change
// made to it alone is lost at the next call, so money has to be booked in one of those totals.
void VornGame::UpdateFinances() {
    FinanceBlock& f = blocks.finance;
    if (newMonth) {
        PromotionPanelService* promotions = mainPanel ? mainPanel->Promotions() : nullptr;
        const int32_t cost = promotions ? promotions->MonthlyCost() : 0;
        f.thisMonth.promotions = cost;
        f.thisYear.promotions += cost;
        f.allTime.promotions += cost;
        blocks.rating.promotionBonus = cost / 5;

        // The debt is summed anew from the loan slots each month. A cleared slot has a repayment
        // of 0 and adds nothing.
        f.debt = 0;
        for (Loan& loan : blocks.loans.loans) {
            f.thisMonth.loanRepayments += loan.repayment;
            f.thisYear.loanRepayments += loan.repayment;
            f.allTime.loanRepayments += loan.repayment;
            if (loan.monthsLeft != 0) {
                --loan.monthsLeft;
                // A loan of 5000 over 7 months owes 5500 and repays 785 a month. The last payment
                // leaves 5, which is taken out of the debt again before the slot is cleared.
                loan.owed -= loan.repayment;
                f.debt += loan.owed;
                // The remainder the truncations left is dropped with the slot.
                if (loan.monthsLeft == 0) f.debt -= loan.owed;
            }
            if (loan.monthsLeft == 0) loan = Loan{};
        }
    }

    f.thisMonth.costs = SumOfCosts(f.thisMonth);
    f.thisYear.costs = SumOfCosts(f.thisYear);
    f.allTime.costs = SumOfCosts(f.allTime);
    f.allTime.income = f.allTime.sales + f.allTime.rent;
    f.allTime.profit = f.allTime.income - f.allTime.costs;
    f.cash = f.allTime.profit + f.loansReceived + f.startCapital;

    if (newMonth && f.cash < kLowCash) PostText(kTextLowCash, sounds ? sounds->message : nullptr);

    const bool inScenario = scenario != nullptr || scenarioRules != nullptr;
    // GoBankrupt sets gameOver, so later calls with cash still below 0 don't repeat it. A scenario
    // never goes bankrupt here.
    if (!inScenario && f.cash < 0 && !gameOver) GoBankrupt();
}

void VornGame::GoBankrupt() {
    if (mainPanel) {
        mainPanel->CloseDialogs();
        if (MessageTickerService* ticker = mainPanel->Ticker()) ticker->Clear();
        mainPanel->CloseMenus(1);
        mainPanel->ClearSelection(1);
    }
    gameOver = 1;
    if (!badLuckPicture) badLuckPicture = new Picture(this, kBadLuckPicture, 0, 0, 1, nullptr, 1);
    // Centres the picture: one 300 wide on a screen of 800 gets x 250.
    badLuckPicture->x = static_cast<float>(screenWidth) / 2.0f - badLuckPicture->width * 0.5f;
    badLuckPicture->y = static_cast<float>(screenHeight) / 2.0f - badLuckPicture->height * 0.5f;
    if (!gameOverPicture)
        gameOverPicture = new Picture(this, kGameOverPicture, 0, 0, 1, nullptr, 1);
    timeScale = 0.0f;
}

void VornGame::CloseMonth() {
    FinanceBlock& f = blocks.finance;
    // Clearing comes before the upkeep is booked. Run after UpdateFinances in the same new month,
    // this would also wipe the promotions and repayments just entered in thisMonth, while the
    // yearly and all-time totals kept them.
    ClearPeriod(f.thisMonth);
    const int32_t upkeep = blocks.level.upkeepPerCell * f.builtCells;
    f.thisMonth.upkeep = upkeep;
    f.thisYear.upkeep += upkeep;
    f.allTime.upkeep += upkeep;

    ClearStatisticsColumns(blocks, true);
}

void VornGame::CloseYear() {
    ClearPeriod(blocks.finance.thisYear);
    ClearStatisticsColumns(blocks, false);
}

void VornGame::ReviewShops() {
    if (newMonth && mapRules) mapRules->ReviewShops();
    MallStats& s = blocks.shopStats.storeyTotals;
    // Without shops the averages are 0, and the return keeps the divisions below from dividing by
    // 0.
    if (s.shops == 0) {
        s.averageSecondCharge = 0;
        s.averageRent = 0;
        return;
    }
    s.averageSecondCharge = static_cast<uint32_t>(s.secondChargeSum) / s.shops;
    s.averageRent = static_cast<uint32_t>(s.rentSum) / s.shops;
}

void VornGame::OfferBestShop(Shop* shop, int32_t net) {
    if (!shop) return;
    // Offers are compared by their full net, and only bestShopProfit is cut to 16 bits. Nets of
    // 40000 and 50000 would both store 32767 there, yet the second still wins. On a tie the
    // earlier shop stays.
    if (!bestShop || net > bestShopNet) {
        bestShop = shop;
        bestShopNet = net;
        bestShopProfit = static_cast<int16_t>(std::clamp<int32_t>(net, INT16_MIN, INT16_MAX));
    }
}

// Lets go of a shop before it disappears, so that bestShop doesn't point at a deleted one. No
// runner-up is looked for: the next shop offered takes the place, even with a negative net.
void VornGame::ForgetShop(Shop* shop) {
    if (!shop || shop != bestShop) return;
    bestShop = nullptr;
    bestShopProfit = 0;
    bestShopNet = 0;
}

float VornGame::LoanRate(int32_t months) {
    if (months <= 12) return 0.10f;
    if (months <= 36) return 0.075f;
    if (months <= 72) return 0.05f;
    return 0.025f;
}

int32_t VornGame::LoanOwed(int32_t amount, float rate) {
    // The sum in double: the float rates lie just above the decimal ones, so
    // multiples of 5000 give the exact decimal amount.
    return static_cast<int32_t>((1.0 + static_cast<double>(rate)) * static_cast<double>(amount));
}

bool VornGame::TakeLoan(int32_t amount, int32_t months) {
    if (amount <= 0 || amount > creditLimit) return false;
    if (months < 1 || months > kMaxLoanMonths) return false;
    for (Loan& loan : blocks.loans.loans) {
        // A slot is free when it owes nothing. With every slot taken the loan is refused and
        // nothing has changed. Cash follows at the next UpdateFinances, through loansReceived.
        if (loan.owed != 0) continue;
        loan.rate = LoanRate(months);
        loan.owed = LoanOwed(amount, loan.rate);
        loan.repayment = loan.owed / months;
        loan.monthsLeft = static_cast<uint8_t>(months);
        blocks.finance.loansReceived += amount;
        blocks.finance.debt += loan.owed;
        return true;
    }
    return false;
}

int32_t VornGame::CreditLimitFor(int32_t builtCells) {
    // Every 9 full cells add one step to the 2 granted from the start: 0 cells give 10000, 90 give
    // 60000, and from 162 on the cap of 100000 holds. The 64-bit product can't overflow before the
    // cap is applied.
    const int64_t limit = (static_cast<int64_t>(builtCells) / 9 + 2) * kLoanStep;
    return static_cast<int32_t>(std::min<int64_t>(limit, kMaxCredit));
}

// DemolishUnit sets creditLimit through the same CreditLimitFor, so the two agree for the same
// built area.
void VornGame::UpdateCreditLimit() { creditLimit = CreditLimitFor(blocks.finance.builtCells); }
