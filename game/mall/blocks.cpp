#include "game/mall/blocks.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// One list of the fields serves writing and reading: the visitor is called
// with every field in stored order.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    template <typename T>
    void operator()(T& value) {
        if constexpr (std::is_same_v<T, float>) {
            Put(std::bit_cast<uint32_t>(value), 4);
        } else {
            Put(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T));
        }
    }

private:
    void Put(uint64_t bits, size_t width) {
        for (size_t i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

class Reader {
public:
    explicit Reader(const uint8_t* data) : data_(data) {}
    template <typename T>
    void operator()(T& value) {
        uint64_t bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += sizeof(T);
        if constexpr (std::is_same_v<T, float>) {
            value = std::bit_cast<float>(static_cast<uint32_t>(bits));
        } else {
            value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
        }
    }

private:
    const uint8_t* data_;
    size_t pos_ = 0;
};

template <typename V, typename T, size_t N>
void Each(V& v, T (&array)[N]) {
    for (T& item : array) v(item);
}

template <typename V>
void Fields(V& v, RatingBlock& b) {
    v(b.rating);
    v(b.objectsRating);
    v(b.promotionBonus);
    v(b.staffContribution);
    v(b.debrisLevel);
    v(b.criminalPenalty);
}
template <typename V>
void Fields(V& v, FinancePeriod& p) {
    v(p.profit);
    v(p.costs);
    v(p.construction);
    v(p.upkeep);
    v(p.wages);
    v(p.loanRepayments);
    v(p.promotions);
    v(p.research);
    v(p.income);
    v(p.sales);
    v(p.rent);
    v(p.reserved);
    v(p.salesCount);
}
template <typename V>
void Fields(V& v, FinanceBlock& b) {
    v(b.cash);
    v(b.loansReceived);
    v(b.debt);
    v(b.startCapital);
    v(b.builtCells);
    Fields(v, b.allTime);
    Fields(v, b.thisMonth);
    Fields(v, b.thisYear);
}
template <typename V>
void Fields(V& v, LoanBlock& b) {
    for (Loan& loan : b.loans) {
        v(loan.owed);
        v(loan.repayment);
        v(loan.monthsLeft);
        Each(v, loan.reserved);
        v(loan.rate);
    }
}
template <typename V>
void Fields(V& v, MallStats& s) {
    v(s.shops);
    v(s.averageSecondCharge);
    v(s.averageRent);
    v(s.secondChargeSum);
    v(s.rentSum);
    Each(v, s.byCategory);
}
template <typename V>
void Fields(V& v, ShopStatsBlock& b) {
    Fields(v, b.storeyTotals);
    for (ShopCategoryStats& c : b.categories) {
        v(c.amount);
        v(c.amountMonth);
        v(c.amountYear);
        v(c.sales);
        v(c.salesMonth);
        v(c.salesYear);
    }
}
template <typename V>
void Fields(V& v, ClassifiedCounts& c) {
    Each(v, c.byType);
    Each(v, c.byTypeMonth);
    Each(v, c.byTypeYear);
    Each(v, c.byGroup);
    Each(v, c.byGroupMonth);
    Each(v, c.byGroupYear);
    Each(v, c.byKind);
    Each(v, c.byKindMonth);
    Each(v, c.byKindYear);
}
template <typename V>
void Fields(V& v, PeopleTally& t) {
    Fields(v, t.counts);
    v(t.total);
    v(t.totalYear);
    v(t.totalMonth);
}
template <typename V>
void Fields(V& v, PopulationBlock& b) {
    v(b.capacity);
    v(b.shoppersInMall);
    Fields(v, b.arrivals);
    Fields(v, b.spending);
    Fields(v, b.arrivalExcess);
    Fields(v, b.purchases);
}
template <typename V>
void Fields(V& v, LevelParameters& p) {
    Each(v, p.shopperTypePercents);
    Each(v, p.groupPercents);
    Each(v, p.kindPercents);
    v(p.upkeepPerCell);
    v(p.litterThreshold);
    v(p.crimePercent);
    v(p.reputationBase);
    v(p.initialUpkeepPerCell);
    v(p.initialLitterThreshold);
    v(p.initialCrimePercent);
    v(p.initialReputationBase);
}
template <typename V>
void Fields(V& v, GameStateBlocks& b) {
    Fields(v, b.rating);
    Fields(v, b.finance);
    Fields(v, b.loans);
    Fields(v, b.shopStats);
    Fields(v, b.population);
    Fields(v, b.level);
}

bool TooShort(size_t size, size_t need, const char* what, std::string* error) {
    if (size >= need) return false;
    if (error) {
        *error = std::string(what) + ": " + std::to_string(size) + " bytes where " +
                 std::to_string(need) + " are needed";
    }
    return true;
}

} // namespace

void WriteStateBlocks(std::vector<uint8_t>& out, const GameStateBlocks& blocks) {
    GameStateBlocks copy = blocks;
    Writer w(out);
    Fields(w, copy);
}

void WriteMallStats(std::vector<uint8_t>& out, const MallStats& stats) {
    MallStats copy = stats;
    Writer w(out);
    Fields(w, copy);
}

bool ReadStateBlocks(const uint8_t* data, size_t size, GameStateBlocks& blocks,
                     std::string* error) {
    if (!data) size = 0;
    if (TooShort(size, block_size::kAll, "Saved game state is cut short", error)) return false;
    Reader r(data);
    Fields(r, blocks);
    return true;
}

bool ReadMallStats(const uint8_t* data, size_t size, MallStats& stats, std::string* error) {
    if (!data) size = 0;
    if (TooShort(size, block_size::kMallStats, "Storey statistics are cut short", error)) {
        return false;
    }
    Reader r(data);
    Fields(r, stats);
    return true;
}
