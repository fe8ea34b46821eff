// A ten-storey saved game: parsing its text alone against reading both files
// from disk and parsing both (the checked description the game is built from).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "game/mall/mapfile.h"
#include "game/mall/saveset.h"

namespace {

// Every storey with a walled block in three, five units of two shops and
// objects; two hundred shoppers.
MapFileData TenStoreys() {
    MapFileData d;
    d.buildStamp = "Dec 14 2026 12:00:00";
    d.worldPath = kDefaultWorldPath;
    for (int k = 0; k < 10; ++k) {
        MapStorey s;
        s.blocks.resize(2500);
        // Fills blocks 0, 3, 6 up to 2499, which is 834 of the 2500; the others keep their default
        // form.
        for (int i = 0; i < 2500; i += 3) {
            s.blocks[i].form = MapBlockLine::kValues;
            const int32_t v[11] = {31, 2, 0, 1, 1, 1, 1, 0, 0, 0, 0};
            for (int j = 0; j < 11; ++j) s.blocks[i].values[j] = v[j];
        }
        for (int u = 0; u < 5; ++u) {
            MapUnitRecord unit;
            unit.model = "./data/models/units/shop2.dff";
            // The units stand on blocks 10, 110, 210, 310 and 410, so no two share a block.
            unit.block = 100 * u + 10;
            MapSlot slot;
            slot.empty = false;
            slot.shop.model = "./data/models/shops/food/pizza.dff";
            slot.shop.name = "Pizza";
            unit.slots = {slot, slot};
            s.units.push_back(unit);
        }
        for (int o = 0; o < 20; ++o) {
            MapObjectRecord object;
            object.model = "./data/models/objects/bench.dff";
            // Blocks 5, 55 and so on up to 955, which never meet a unit's block.
            object.block = 50 * o + 5;
            s.objects.push_back(object);
        }
        d.storeys.push_back(s);
    }
    ShopperRecord shopper;
    shopper.model = "./data/models/people/shopper1.dff";
    d.people.shoppers.assign(200, shopper);
    return d;
}

// The text is formatted once, at the first call, and both benchmarks then share it. Each calls
// this before its timed loop, so the formatting stays out of the measurement.
const std::string& Text() {
    static const std::string text = FormatMapText(TenStoreys());
    return text;
}

void BM_ParseTenStoreys(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        // A new result and error string for each pass, so no parse adds to the data of the one
        // before. Their construction and destruction are part of the time.
        MapFileData data;
        std::string error;
        benchmark::DoNotOptimize(ParseMapText(text.data(), text.size(), data, &error));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_ParseTenStoreys)->Unit(benchmark::kMillisecond);

// Parses the same text as BM_ParseTenStoreys, so the extra time here is that of reading the two
// files and parsing the companion.
void BM_ReadFilesTenStoreys(benchmark::State& state) {
    const std::string path = "/tmp/bench_mapfile_ten.kxs";
    MapCompanion companion;
    // Ten entries, to agree with the ten storeys in the text and the 10 given to ParseCompanion
    // below.
    companion.storeyStats.resize(10);
    const std::vector<uint8_t> dat = FormatCompanion(companion);
    std::string error;
    // Both files are written before the loop, so the writing is not timed.
    ReplaceFiles({{path, Text()}, {CompanionPath(path), std::string(dat.begin(), dat.end())}},
                 &error);
    for (auto _ : state) {
        MapFileData data;
        MapCompanion read;
        std::string text;
        benchmark::DoNotOptimize(ReadWholeFile(path, 64u << 20, text));
        benchmark::DoNotOptimize(ParseMapText(text.data(), text.size(), data, &error));
        std::string bytes;
        const bool hasCompanion = ReadWholeFile(CompanionPath(path), 4096, bytes);
        // ParseCompanion stands left of the && so that it runs on every pass, whatever the read
        // returned.
        benchmark::DoNotOptimize(ParseCompanion(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size(), 10, read, &error) &&
                                 hasCompanion);
    }
    std::remove(path.c_str());
    std::remove(CompanionPath(path).c_str());
}
BENCHMARK(BM_ReadFilesTenStoreys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
