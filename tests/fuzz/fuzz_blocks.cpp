// The game-state blocks and storey statistics over arbitrary bytes: a read
// that succeeds writes the same bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/mall/blocks.h"

// The blocks come first and the storey records follow. If the blocks are refused, data has not
// moved and the records are tried from the start of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameStateBlocks blocks;
    std::string error;
    if (ReadStateBlocks(data, size, blocks, &error)) {
        std::vector<uint8_t> out;
        WriteStateBlocks(out, blocks);
        // The size is compared first, so memcmp runs only over exactly kAll bytes.
        if (out.size() != block_size::kAll || std::memcmp(out.data(), data, out.size()) != 0) {
            std::abort();
        }
        data += block_size::kAll;
        size -= block_size::kAll;
    }
    MallStats stats;
    // Each record read shortens the input by kMallStats, so the loop ends once the rest is
    // refused.
    while (ReadMallStats(data, size, stats, &error)) {
        data += block_size::kMallStats;
        size -= block_size::kMallStats;
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    GameStateBlocks blocks;
    blocks.rating.rating = -1;
    blocks.finance.startCapital = 250000;
    blocks.loans.loans[0].rate = 0.05f;
    blocks.level.upkeepPerCell = 10;
    std::vector<uint8_t> bytes;
    WriteStateBlocks(bytes, blocks);
    MallStats stats;
    stats.shops = 2;
    WriteMallStats(bytes, stats);
    WriteMallStats(bytes, stats);
    emit("two_storeys", bytes.data(), bytes.size());
    // Cuts the same bytes at 1000 to give a truncated input.
    emit("short", bytes.data(), 1000);
}
