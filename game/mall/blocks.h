// The six blocks of the game's economic and statistical state and a storey's
// shop statistics. A saved game stores them back to back at the start of its
// ".dat" file with the fixed little-endian layouts given by the byte offsets
// in the comments; in memory they are plain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RatingBlock {               // 24 bytes
    int32_t rating = 0;            // 0
    int32_t objectsRating = 0;     // 4
    int32_t promotionBonus = 0;    // 8
    int32_t staffContribution = 0; // 12
    int32_t debrisLevel = 0;       // 16
    int32_t criminalPenalty = 0;   // 20
};

struct FinancePeriod { // 52 bytes, thirteen counters
    int32_t profit = 0;
    int32_t costs = 0;
    int32_t construction = 0;
    int32_t upkeep = 0;
    int32_t wages = 0;
    int32_t loanRepayments = 0;
    int32_t promotions = 0;
    int32_t research = 0;
    int32_t income = 0;
    int32_t sales = 0;
    int32_t rent = 0;
    int32_t reserved = 0; // never written by the game, kept as read
    int32_t salesCount = 0;
};

struct FinanceBlock {          // 176 bytes
    int32_t cash = 0;          // 0
    int32_t loansReceived = 0; // 4
    int32_t debt = 0;          // 8
    int32_t startCapital = 0;  // 12
    int32_t builtCells = 0;    // 16
    FinancePeriod allTime;     // 20
    FinancePeriod thisMonth;   // 72
    FinancePeriod thisYear;    // 124
};

struct Loan {                 // 16 bytes; owed 0 = free slot
    int32_t owed = 0;         // 0
    int32_t repayment = 0;    // 4
    uint8_t monthsLeft = 0;   // 8
    uint8_t reserved[3] = {}; // 9
    float rate = 0.0f;        // 12
};

struct LoanBlock { // 160 bytes
    static constexpr int kSlots = 10;
    Loan loans[kSlots];
};

// One storey's shop statistics (56 bytes); the game keeps their sum.
struct MallStats {
    static constexpr int kCategories = 9;
    uint32_t shops = 0;                    // 0
    uint32_t averageSecondCharge = 0;      // 4
    uint32_t averageRent = 0;              // 8
    int32_t secondChargeSum = 0;           // 12
    int32_t rentSum = 0;                   // 16
    uint32_t byCategory[kCategories] = {}; // 20: type ids 2000-2199 ... 3400-3599, 3600 up
};

struct ShopCategoryStats { // 24 bytes
    int32_t amount = 0;
    int32_t amountMonth = 0;
    int32_t amountYear = 0;
    int32_t sales = 0;
    int32_t salesMonth = 0;
    int32_t salesYear = 0;
};

struct ShopStatsBlock {                                   // 272 bytes
    MallStats storeyTotals;                               // 0
    ShopCategoryStats categories[MallStats::kCategories]; // 56
};

// People counted by shopper type (0..7), group (1..4 at index 0..3) and
// arrival kind (0..3); all time, this month, this year. 96 bytes.
struct ClassifiedCounts {
    int16_t byType[8] = {};
    int16_t byTypeMonth[8] = {};
    int16_t byTypeYear[8] = {};
    int16_t byGroup[4] = {};
    int16_t byGroupMonth[4] = {};
    int16_t byGroupYear[4] = {};
    int16_t byKind[4] = {};
    int16_t byKindMonth[4] = {};
    int16_t byKindYear[4] = {};
};

// Adds to a counter kept as an unsigned 16-bit number: wrapping, or held at
// 65535 with `saturate`.
inline void AddToCounter(int16_t& counter, uint16_t amount, bool saturate) {
    uint32_t sum = static_cast<uint32_t>(static_cast<uint16_t>(counter)) + amount;
    if (saturate && sum > 0xFFFF) sum = 0xFFFF;
    counter = static_cast<int16_t>(static_cast<uint16_t>(sum));
}

// Classified counts with their totals. 104 bytes.
struct PeopleTally {
    ClassifiedCounts counts; // 0
    uint32_t total = 0;      // 96
    int16_t totalYear = 0;   // 100
    int16_t totalMonth = 0;  // 102
};

struct PopulationBlock {            // 412 bytes
    uint16_t capacity = 0;          // 0
    uint16_t shoppersInMall = 0;    // 2
    PeopleTally arrivals;           // 4: total = visitors
    PeopleTally spending;           // 108
    ClassifiedCounts arrivalExcess; // 212
    PeopleTally purchases;          // 308
};

struct LevelParameters {                 // 32 bytes
    uint8_t shopperTypePercents[8] = {}; // 0
    uint8_t groupPercents[4] = {};       // 8
    uint8_t kindPercents[4] = {};        // 12
    int16_t upkeepPerCell = 0;           // 16
    int16_t litterThreshold = 0;         // 18
    int16_t crimePercent = 0;            // 20
    int16_t reputationBase = 0;          // 22
    int16_t initialUpkeepPerCell = 0;    // 24
    int16_t initialLitterThreshold = 0;  // 26
    int16_t initialCrimePercent = 0;     // 28
    int16_t initialReputationBase = 0;   // 30
};

// The six blocks in their stored order.
struct GameStateBlocks {
    RatingBlock rating;
    FinanceBlock finance;
    LoanBlock loans;
    ShopStatsBlock shopStats;
    PopulationBlock population;
    LevelParameters level;
};

namespace block_size {
constexpr size_t kRating = 24;
constexpr size_t kFinance = 176;
constexpr size_t kLoans = 160;
constexpr size_t kShopStats = 272;
constexpr size_t kPopulation = 412;
constexpr size_t kLevel = 32;
constexpr size_t kMallStats = 56;
constexpr size_t kAll = kRating + kFinance + kLoans + kShopStats + kPopulation + kLevel; // 1076
} // namespace block_size

// Appends the block's stored bytes.
void WriteStateBlocks(std::vector<uint8_t>& out, const GameStateBlocks& blocks);
void WriteMallStats(std::vector<uint8_t>& out, const MallStats& stats);

// The money the game keeps in its 32-bit fields stays within this, so that
// the sums it makes of them (cash from capital, loans and profit) cannot
// overflow.
constexpr int32_t kMoneyLimit = 1000000000;
// The most people the mall takes (the population's capacity).
constexpr int32_t kMaxCapacity = 400;
// The most a loan can come to: the credit limit's cap with the dearest
// term's interest.
constexpr int32_t kMaxLoanOwed = 110000;
constexpr int32_t kMaxLoanMonths = 120;

// Every field within what the game can produce, for a map of `storeys`
// storeys of `cellsPerStorey` blocks; false with the first field out of
// range named in *error ("cash (-2147483648) is outside -1000000000..
// 1000000000").
bool CheckStateBlocks(const GameStateBlocks& blocks, int32_t storeys, int32_t cellsPerStorey,
                      std::string* error);
bool CheckMallStats(const MallStats& stats, int32_t cellsPerStorey, const std::string& name,
                    std::string* error);

// Reads the six blocks from the front of data. Input shorter than the
// blocks leaves `blocks` as it was, sets *error and returns false.
bool ReadStateBlocks(const uint8_t* data, size_t size, GameStateBlocks& blocks, std::string* error);
bool ReadMallStats(const uint8_t* data, size_t size, MallStats& stats, std::string* error);
