/*
 * Checks the byte layout of the saved state blocks and of the mall statistics record, and which
 * values the state checker lets through. Filled() gives marker values that are written out, looked
 * up at fixed offsets, read back and written again. PlayedBlocks() gives a consistent state that
 * passes the checker, and the refusal cases each spoil a fresh copy of it. Reading and checking
 * are separate steps: the reader accepts arbitrary bytes of the right length, and only
 * CheckStateBlocks judges the values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/mall/blocks.h"

namespace {

// Reads little-endian, lowest byte first. The top byte is cast before its shift because a byte of
// 0x80 or more shifted by 24 would not fit a signed int. Indexing is unchecked, so callers assert
// the buffer's size first.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Every field of the blocks gets a distinct value, so a field out of place
// shows in the bytes.
GameStateBlocks Filled() {
    GameStateBlocks g;
    // Negative markers show sign and width at once: -1 must come out as FF FF FF FF.
    g.rating.rating = -1;
    g.rating.criminalPenalty = 0x01020304;
    g.finance.cash = 250000;
    g.finance.builtCells = 77;
    g.finance.allTime.profit = -5;
    g.finance.thisMonth.costs = 1234;
    g.finance.thisMonth.reserved = 0x5EED;
    g.finance.thisYear.salesCount = 99;
    g.loans.loans[0] = {5500, 458, 12, {0, 0, 0}, 0.10f};
    // The last of the ten loans, and the last of its three reserved bytes, pin the 16-byte loan
    // stride: loan 9 starts at 200 + 9 * 16 = 344.
    g.loans.loans[9].owed = 7;
    g.loans.loans[9].reserved[2] = 0xAB;
    g.shopStats.storeyTotals.shops = 3;
    g.shopStats.storeyTotals.byCategory[8] = 2;
    g.shopStats.categories[8].salesYear = -2;
    g.population.capacity = 400;
    g.population.shoppersInMall = 12;
    g.population.arrivals.counts.byType[0] = 0x1111;
    g.population.arrivals.total = 100000;
    g.population.arrivals.totalMonth = 4;
    g.population.spending.counts.byKindYear[3] = -3;
    g.population.arrivalExcess.byType[0] = 0x2222;
    g.population.purchases.totalMonth = 0x3333;
    g.level.shopperTypePercents[0] = 40;
    g.level.kindPercents[3] = 25;
    g.level.upkeepPerCell = 10;
    g.level.initialReputationBase = -7;
    return g;
}

// Pins the format to literal offsets, which a round trip cannot do: a writer and reader that both
// swapped two fields would still agree with each other.
TEST(StateBlocks, GoldenOffsets) {
    std::vector<uint8_t> bytes;
    WriteStateBlocks(bytes, Filled());
    // Has to stop the test on failure, because the lookups below index without bounds checks and
    // the last one reads bytes 1074 and 1075.
    ASSERT_EQ(bytes.size(), 1076u);
    struct Case {
        size_t at;
        uint32_t value;
        int width;
    };
    // Offsets are written as block start plus place in the block. The blocks start at 0, 24, 200,
    // 360, 632 and 1044. Within finance the three period records are 52 bytes apart, at 20, 72 and
    // 124, so the year's sales count is at 24 + 124 + 48 = 196 and ends where the loans begin.
    const Case cases[] = {
        {0, 0xFFFFFFFFu, 4},       // rating -1
        {20, 0x01020304, 4},       // criminal penalty
        {24, 250000, 4},           // cash
        {24 + 16, 77, 4},          // built cells
        {24 + 20, 0xFFFFFFFBu, 4}, // all-time profit
        {24 + 72 + 4, 1234, 4},    // month costs
        {24 + 72 + 44, 0x5EED, 4}, // month reserved
        {24 + 124 + 48, 99, 4},    // year sales count
        {200, 5500, 4},
        {204, 458, 4},
        {208, 12, 1},
        {209, 0, 2},
        {211, 0, 1},
        {212, 0x3DCCCCCDu, 4}, // rate 0.10f
        {200 + 144, 7, 4},
        {200 + 144 + 11, 0xAB, 1},
        {360, 3, 4},
        {360 + 52, 2, 4},
        {360 + 56 + 8 * 24 + 20, 0xFFFFFFFEu, 4},
        {632, 400, 2},
        {634, 12, 2},
        {636, 0x1111, 2},
        {632 + 100, 100000, 4},
        {632 + 106, 4, 2},
        {632 + 108 + 94, 0xFFFD, 2}, // spending by kind, year, kind 3
        {632 + 212, 0x2222, 2},
        {632 + 308 + 102, 0x3333, 2},
        {1044, 40, 1},
        {1044 + 15, 25, 1},
        {1044 + 16, 10, 2},
        {1044 + 30, 0xFFF9, 2},
    };
    for (const Case& c : cases) {
        // Narrow fields are widened without their sign, so a 16-bit -3 is expected as 0xFFFD and
        // not 0xFFFFFFFD.
        uint32_t got = c.width == 4   ? U32At(bytes, c.at)
                       : c.width == 2 ? U16At(bytes, c.at)
                                      : bytes[c.at];
        EXPECT_EQ(got, c.value) << "offset " << c.at;
    }
}

TEST(StateBlocks, RoundTripKeepsEveryByte) {
    std::vector<uint8_t> bytes;
    WriteStateBlocks(bytes, Filled());
    GameStateBlocks back;
    std::string error;
    ASSERT_TRUE(ReadStateBlocks(bytes.data(), bytes.size(), back, &error)) << error;
    EXPECT_EQ(back.finance.thisMonth.reserved, 0x5EED);
    EXPECT_EQ(back.finance.thisMonth.costs, 1234);
    EXPECT_FLOAT_EQ(back.loans.loans[0].rate, 0.10f);
    std::vector<uint8_t> again;
    // Comparing the second writing with the first covers all 1076 bytes, including fields that
    // have no check of their own above.
    WriteStateBlocks(again, back);
    EXPECT_EQ(again, bytes);

    // Arbitrary bytes come back unchanged too.
    std::vector<uint8_t> noise(1076);
    // The step 37 is odd, so the pattern runs through all 256 byte values before repeating. The
    // loan rates also get arbitrary bits and must travel bit for bit.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    ASSERT_TRUE(ReadStateBlocks(noise.data(), noise.size(), back, nullptr));
    // Leaves only the bytes of the next write in the buffer to compare.
    again.clear();
    WriteStateBlocks(again, back);
    EXPECT_EQ(again, noise);
}

TEST(StateBlocks, ShortInputIsRefusedAndChangesNothing) {
    std::vector<uint8_t> bytes;
    WriteStateBlocks(bytes, Filled());
    // Nothing at all, exactly the rating block, and one byte too few. Size 24 is the telling one:
    // a reader that filled block after block would already have replaced the rating.
    for (size_t size : {size_t{0}, size_t{24}, size_t{1075}}) {
        GameStateBlocks blocks;
        // The bytes hold a rating of -1, so 42 survives only if the refused read left the target
        // alone.
        blocks.rating.rating = 42;
        std::string error;
        EXPECT_FALSE(ReadStateBlocks(bytes.data(), size, blocks, &error));
        EXPECT_EQ(blocks.rating.rating, 42);
        EXPECT_NE(error.find("cut short"), std::string::npos);
    }
}

TEST(MallStatsRecord, LayoutAndShortInput) {
    MallStats s;
    s.shops = 5;
    s.secondChargeSum = -1;
    s.rentSum = 300;
    s.byCategory[0] = 1;
    s.byCategory[8] = 4;
    std::vector<uint8_t> bytes;
    WriteMallStats(bytes, s);
    // Five 4-byte fields and nine category counts: 20 + 9 * 4 = 56. The last count is therefore at
    // 20 + 8 * 4 = 52.
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(U32At(bytes, 0), 5u);
    EXPECT_EQ(U32At(bytes, 12), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(bytes, 16), 300u);
    EXPECT_EQ(U32At(bytes, 20), 1u);
    EXPECT_EQ(U32At(bytes, 52), 4u);
    MallStats back;
    EXPECT_TRUE(ReadMallStats(bytes.data(), bytes.size(), back, nullptr));
    EXPECT_EQ(back.byCategory[8], 4u);
    EXPECT_EQ(back.secondChargeSum, -1);
    std::string error;
    EXPECT_FALSE(ReadMallStats(bytes.data(), 55, back, &error));
    EXPECT_FALSE(error.empty());
}

// Blocks as a game in play holds them: the level's shares summing to 100.
GameStateBlocks PlayedBlocks() {
    GameStateBlocks b;
    b.rating.rating = -250;
    // The cash agrees with the fields below: 250000 capital + 50000 loans - 120000 loss = 180000.
    b.finance.cash = 180000;
    b.finance.loansReceived = 50000;
    b.finance.startCapital = 250000;
    b.finance.allTime.profit = -120000;
    b.loans.loans[0] = {55000, 1833, 30, {}, 0.10f};
    b.population.capacity = 400;
    // Four times 13 plus four times 12 is 100. The group and kind shares below reach 100 as 4 *
    // 25.
    const uint8_t shares[8] = {13, 12, 13, 12, 13, 12, 13, 12};
    std::memcpy(b.level.shopperTypePercents, shares, 8);
    for (int i = 0; i < 4; ++i) b.level.groupPercents[i] = b.level.kindPercents[i] = 25;
    b.level.upkeepPerCell = b.level.initialUpkeepPerCell = 10;
    b.level.crimePercent = b.level.initialCrimePercent = 10;
    return b;
}

TEST(StateBlocks, EachFieldOutsideWhatTheGameProducesIsRefusedByName) {
    std::string error;
    // The undamaged state must pass first, or the refusals below would prove nothing about the
    // single field each case changes.
    EXPECT_TRUE(CheckStateBlocks(PlayedBlocks(), 1, 2500, &error)) << error;
    // Each case changes one field and gives the start of the expected message. Messages count
    // loans from 1, so loans[3] is "loan 4". Several values lie just past a limit: 2501 built
    // cells against the 2500 passed in, and a share of 14 for 13, which makes the sum 101.
    const struct {
        const char* what;
        void (*damage)(GameStateBlocks&);
        const char* named;
    } kCases[] = {
        {"rating", [](GameStateBlocks& b) { b.rating.rating = 1001; }, "rating (1001)"},
        {"cash", [](GameStateBlocks& b) { b.finance.cash = INT32_MIN; }, "cash (-2147483648)"},
        {"loans", [](GameStateBlocks& b) { b.finance.loansReceived = -1; }, "loans received (-1)"},
        {"sum", [](GameStateBlocks& b) { b.finance.allTime.profit = 999999999; },
         "cash worked out from capital, loans and profit"},
        {"loan owed", [](GameStateBlocks& b) { b.loans.loans[3].owed = 110001; },
         "loan 4 owed (110001)"},
        {"loan months", [](GameStateBlocks& b) { b.loans.loans[0].monthsLeft = 121; },
         "loan 1 months left (121)"},
        {"loan rate", [](GameStateBlocks& b) { b.loans.loans[0].rate = -0.5f; }, "loan 1 rate"},
        {"built cells", [](GameStateBlocks& b) { b.finance.builtCells = 2501; },
         "built cells (2501)"},
        {"capacity", [](GameStateBlocks& b) { b.population.capacity = 401; }, "capacity (401)"},
        {"shares", [](GameStateBlocks& b) { b.level.shopperTypePercents[0] = 14; },
         "shopper type share summed (101)"},
        {"month sales", [](GameStateBlocks& b) { b.finance.thisMonth.salesCount = -3; },
         "this month's sales count (-3)"},
        {"category", [](GameStateBlocks& b) { b.shopStats.storeyTotals.byCategory[2] = 1; },
         "the mall's shops of category 2 (1)"},
    };
    for (const auto& c : kCases) {
        GameStateBlocks b = PlayedBlocks();
        c.damage(b);
        error.clear();
        EXPECT_FALSE(CheckStateBlocks(b, 1, 2500, &error)) << c.what;
        // rfind from position 0 matches only at the very start, so the message has to open with
        // the field's name.
        EXPECT_EQ(error.rfind(c.named, 0), 0u) << c.what << ": " << error;
    }
    // The counters of people wrap as the game's do: any value passes.
    GameStateBlocks wrapped = PlayedBlocks();
    wrapped.population.arrivals.counts.byType[0] = -1;
    EXPECT_TRUE(CheckStateBlocks(wrapped, 1, 2500, &error)) << error;
}

} // namespace
