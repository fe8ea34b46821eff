/*
 * Converts the saved economic state and a storey's shop statistics between plain records and a
 * fixed little-endian byte stream, and tests loaded values against their ranges. One set of Fields
 * overloads walks each record in stored order, and Writer and Reader are the visitors passed
 * through it, so both directions share a single layout. Reading tests nothing but the length; a
 * caller that needs bounded values has to run the matching check on the filled record afterwards.
 * The checks share a RangeCheck, which keeps the first failure and ignores later ones.
 */
#include "game/mall/blocks.h"

#include <bit>
#include <cmath>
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
        // A float travels as its bit pattern, so it comes back exactly: 1.0f is 0x3F800000 and is
        // stored as 00 00 80 3F.
        if constexpr (std::is_same_v<T, float>) {
            Put(std::bit_cast<uint32_t>(value), 4);
        } else {
            // Going through the unsigned type of the same width keeps a negative number's two's
            // complement bytes: an int16_t of -2 becomes 0xFFFE, stored as FE FF.
            Put(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T));
        }
    }

private:
    // Shifting out the low byte first makes the bytes independent of the host's byte order and of
    // struct padding.
    void Put(uint64_t bits, size_t width) {
        for (size_t i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

// Takes the bytes back in the order Writer put them. It has no end to compare with, so the caller
// must have established the full length before the first field is read.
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
            // The cast to the unsigned type of equal width comes first, so FE FF read into an
            // int16_t gives -2 and not 65534.
            value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
        }
    }

private:
    const uint8_t* data_;
    size_t pos_ = 0;
};

// The array is taken by reference, so its length comes from the declaration and a resized array
// changes the stored layout by itself.
template <typename V, typename T, size_t N>
void Each(V& v, T (&array)[N]) {
    for (T& item : array) v(item);
}

// The order of the calls is the file format here and in every overload below. Moving, adding or
// dropping one shifts all later bytes and has to go with a change of the sizes in block_size.
template <typename V>
void Fields(V& v, RatingBlock& b) {
    v(b.rating);
    v(b.objectsRating);
    v(b.promotionBonus);
    v(b.staffContribution);
    v(b.debrisLevel);
    v(b.criminalPenalty);
}
// The reserved counter is visited like the others; without it salesCount would move from byte 48
// to byte 44.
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
// Five 4-byte fields and three periods of 52 bytes make the 176 bytes of kFinance.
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
// All ten slots are stored, free ones too. The three reserved bytes after monthsLeft keep the rate
// at byte 12 of each 16-byte loan.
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
// The totals take 56 bytes and the nine categories 24 each: 56 + 216 = 272.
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
// The year total comes before the month total, the reverse of the month-then-year order in the
// counts above it.
template <typename V>
void Fields(V& v, PeopleTally& t) {
    Fields(v, t.counts);
    v(t.total);
    v(t.totalYear);
    v(t.totalMonth);
}
// Of the four tallies arrivalExcess alone has no totals, so it takes 96 bytes where the others
// take 104: 4 + 104 + 104 + 96 + 104 = 412.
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

// True means failure. Surplus bytes are accepted, because the blocks are only the front part of a
// longer file.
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
    // Fields takes its record by non-const reference because Reader assigns through it, so the
    // const input is copied before Writer visits it.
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
    // Null data counts as zero bytes and so fails the length test instead of being dereferenced.
    if (!data) size = 0;
    // The test comes before the first field is assigned, which is what leaves the caller's record
    // untouched on failure.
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

namespace {

// The range check of the state blocks: each field by its name.
class RangeCheck {
public:
    explicit RangeCheck(std::string* error) : error_(error) {}
    bool ok() const { return ok_; }

    // Values arrive as 64-bit numbers, so signed and unsigned 32-bit fields and sums of them
    // compare without wrapping. Once a check has failed, later calls return at once and the first
    // message stays.
    void In(int64_t value, int64_t low, int64_t high, const std::string& name) {
        if (!ok_ || (value >= low && value <= high)) return;
        ok_ = false;
        if (error_)
            *error_ = name + " (" + std::to_string(value) + ") is outside " + std::to_string(low) +
                      ".." + std::to_string(high);
    }
    void Money(int64_t value, const std::string& name) {
        In(value, -kMoneyLimit, kMoneyLimit, name);
    }
    void Count(int64_t value, int64_t high, const std::string& name) { In(value, 0, high, name); }
    void Rate(float value, const std::string& name) {
        // NaN and infinity are refused along with numbers outside 0 to 1; both ends are allowed.
        if (!ok_ || (std::isfinite(value) && value >= 0.0f && value <= 1.0f)) return;
        ok_ = false;
        if (error_) *error_ = name + " is not a rate between 0 and 1";
    }

private:
    std::string* error_;
    bool ok_ = true;
};

void CheckPeriod(RangeCheck& c, const FinancePeriod& p, const std::string& period) {
    const struct {
        int32_t value;
        const char* name;
    } counters[] = {{p.profit, "profit"},
                    {p.costs, "costs"},
                    {p.construction, "construction"},
                    {p.upkeep, "upkeep"},
                    {p.wages, "wages"},
                    {p.loanRepayments, "loan repayments"},
                    {p.promotions, "promotions"},
                    {p.research, "research"},
                    {p.income, "income"},
                    {p.sales, "sales"},
                    {p.rent, "rent"},
                    {p.reserved, "reserved counter"}};
    for (const auto& counter : counters) c.Money(counter.value, period + " " + counter.name);
    // The sales count is the one counter of a period that may not be negative.
    c.Count(p.salesCount, kMoneyLimit, period + " sales count");
}

void CheckPercents(RangeCheck& c, const uint8_t* percents, int count, const char* name) {
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        c.Count(percents[i], 100, std::string(name) + " " + std::to_string(i));
        sum += percents[i];
    }
    // The shares must make exactly 100: 50, 30, 20 and 0 pass, while 50, 30, 10 and 0 are refused
    // although each is in range.
    c.In(sum, 100, 100, std::string(name) + " summed");
}

void CheckStats(RangeCheck& c, const MallStats& s, int64_t cells, const std::string& name) {
    c.Count(s.shops, cells, name + " shops");
    c.Count(s.averageSecondCharge, kMoneyLimit, name + " average markup");
    c.Count(s.averageRent, kMoneyLimit, name + " average rent");
    c.Money(s.secondChargeSum, name + " markups summed");
    c.Money(s.rentSum, name + " rents summed");
    // Each category is held against the shop count by itself; the categories' sum is not compared
    // with it.
    for (int k = 0; k < MallStats::kCategories; ++k)
        c.Count(s.byCategory[k], s.shops, name + " shops of category " + std::to_string(k));
}

} // namespace

bool CheckStateBlocks(const GameStateBlocks& b, int32_t storeys, int32_t cellsPerStorey,
                      std::string* error) {
    RangeCheck c(error);
    // One factor is widened before multiplying, so the product cannot overflow 32 bits.
    const int64_t cells = static_cast<int64_t>(storeys) * cellsPerStorey;
    const RatingBlock& r = b.rating;
    c.In(r.rating, -1000, 1000, "rating");
    c.Money(r.objectsRating, "objects' rating");
    c.Money(r.promotionBonus, "promotion bonus");
    c.Money(r.staffContribution, "staff rating");
    // The limit is five per block of the whole map: 3 storeys of 400 blocks allow 6000.
    c.Count(r.debrisLevel, 5 * cells, "litter level");
    c.Count(r.criminalPenalty, 5 * kMaxCapacity, "criminal penalty");
    const FinanceBlock& f = b.finance;
    c.Money(f.cash, "cash");
    c.Count(f.loansReceived, kMoneyLimit, "loans received");
    c.Count(f.debt, kMoneyLimit, "debt");
    c.Money(f.startCapital, "start capital");
    c.Count(f.builtCells, cells, "built cells");
    CheckPeriod(c, f.allTime, "all-time");
    CheckPeriod(c, f.thisMonth, "this month's");
    CheckPeriod(c, f.thisYear, "this year's");
    // The cash the game works out from them stays in range too.
    c.Money(static_cast<int64_t>(f.startCapital) + f.loansReceived + f.allTime.profit,
            "cash worked out from capital, loans and profit");
    for (int k = 0; k < LoanBlock::kSlots; ++k) {
        const Loan& loan = b.loans.loans[k];
        const std::string name = "loan " + std::to_string(k + 1);
        c.Count(loan.owed, kMaxLoanOwed, name + " owed");
        c.Count(loan.repayment, kMaxLoanOwed, name + " repayment");
        c.Count(loan.monthsLeft, kMaxLoanMonths, name + " months left");
        c.Rate(loan.rate, name + " rate");
    }
    CheckStats(c, b.shopStats.storeyTotals, cells, "the mall's");
    for (int k = 0; k < MallStats::kCategories; ++k) {
        const ShopCategoryStats& s = b.shopStats.categories[k];
        const std::string name = "category " + std::to_string(k);
        c.Money(s.amount, name + " income");
        c.Money(s.amountMonth, name + " income this month");
        c.Money(s.amountYear, name + " income this year");
        c.Count(s.sales, kMoneyLimit, name + " sales");
        c.Count(s.salesMonth, kMoneyLimit, name + " sales this month");
        c.Count(s.salesYear, kMoneyLimit, name + " sales this year");
    }
    // The people counters run as the game's 16-bit counters do, wrapping:
    // any value is one the game can hold. The capacity is bounded.
    c.Count(b.population.capacity, kMaxCapacity, "capacity");
    const LevelParameters& p = b.level;
    CheckPercents(c, p.shopperTypePercents, 8, "shopper type share");
    CheckPercents(c, p.groupPercents, 4, "group share");
    CheckPercents(c, p.kindPercents, 4, "arrival share");
    for (const auto& [value, name] :
         {std::pair<int16_t, const char*>{p.upkeepPerCell, "upkeep per cell"},
          {p.initialUpkeepPerCell, "starting upkeep per cell"},
          {p.litterThreshold, "litter threshold"},
          {p.initialLitterThreshold, "starting litter threshold"}})
        c.In(value, -10000, 10000, name);
    // The current crime share may be negative, down to -10000, whereas the starting share below
    // must lie between 0 and 100.
    c.In(p.crimePercent, -10000, 100, "crime share");
    c.Count(p.initialCrimePercent, 100, "starting crime share");
    c.In(p.reputationBase, -1000, 1000, "reputation");
    c.In(p.initialReputationBase, -1000, 1000, "starting reputation");
    return c.ok();
}

bool CheckMallStats(const MallStats& stats, int32_t cellsPerStorey, const std::string& name,
                    std::string* error) {
    RangeCheck c(error);
    // The shop count is bounded by one storey's blocks here, not by the whole map's as in
    // CheckStateBlocks.
    CheckStats(c, stats, cellsPerStorey, name);
    return c.ok();
}
