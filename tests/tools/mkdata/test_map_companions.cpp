// The generated maps and scenarios read through the game's map reader and
// re-written by its writer byte for byte, with their binary companions.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "game/mall/mapfile.h"
#include "tests/support/png_write.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/scenarios.h"

namespace {

using MkdataMaps = GeneratedData;

// The start value is an int, so the bytes add up as ints and a total above 255 does not wrap.
int Sum(const uint8_t* v, int n) { return std::accumulate(v, v + n, 0); }

// The length test must come first: the sizes are unsigned, so subtracting a longer ending would
// wrap to a huge position.
bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Reads four bytes, lowest first: 96, 0, 0, 0 gives 96. There is no bounds check, so callers need
// at least at + 4 bytes.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Each map's text goes through the reader and writer and must come back unchanged, then its
// companion does the same. Comparing whole files also catches a value that the reader drops or the
// writer rounds. The companion is read second because its parser needs the storey count from the
// text.
TEST_F(MkdataMaps, EveryMapAndCompanionRoundTripsThroughTheGameFiles) {
    std::vector<std::string> maps;
    for (const auto& [path, bytes] : Data().Files()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The extensions keep the companions and thumbnails out of the list.
        const bool scenario = path.rfind("Scenarios/", 0) == 0 && EndsWith(path, ".kxs");
        const bool inMaps =
            path.rfind("maps/", 0) == 0 && (EndsWith(path, ".kxs") || EndsWith(path, ".txt"));
        if (scenario || inMaps) maps.push_back(path);
    }
    // Three scenarios, the free-play default map and six saves.
    ASSERT_EQ(maps.size(), 10u);
    // Saves may come with or without conditions, so they are only counted here and the counts are
    // checked after the loop.
    int savesWithConditions = 0, examples = 0;
    for (const std::string& path : maps) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> text = Bytes(path);
        MapFileData map;
        std::string error;
        ASSERT_TRUE(
            ParseMapText(reinterpret_cast<const char*>(text.data()), text.size(), map, &error))
            << error;
        const bool isScenario = path.rfind("Scenarios/", 0) == 0;
        if (isScenario) {
            EXPECT_TRUE(map.hasConditions);
        }
        if (path == "maps/default1.txt") {
            EXPECT_FALSE(map.hasConditions);
        }
        if (!isScenario && map.hasConditions) ++savesWithConditions;
        if (path.rfind("maps/examples/", 0) == 0) ++examples;
        EXPECT_EQ(FormatMapText(map), std::string(text.begin(), text.end()));

        const std::vector<uint8_t> dat = Bytes(CompanionPath(path));
        // A fixed part of 1076 bytes is followed by 56 bytes per storey, so a map of three storeys
        // needs 1244.
        ASSERT_EQ(dat.size(), 1076 + 56 * map.storeys.size());
        MapCompanion companion;
        ASSERT_TRUE(ParseCompanion(dat.data(), dat.size(), map.storeys.size(), companion, &error))
            << error;
        EXPECT_EQ(FormatCompanion(companion), dat);

        const LevelParameters& level = companion.blocks.level;
        EXPECT_EQ(Sum(level.shopperTypePercents, 8), 100);
        EXPECT_EQ(Sum(level.groupPercents, 4), 100);
        EXPECT_EQ(Sum(level.kindPercents, 4), 100);
        // The current settings start out equal to their initial copies, in the saves as well.
        EXPECT_EQ(level.crimePercent, level.initialCrimePercent);
        EXPECT_EQ(level.upkeepPerCell, level.initialUpkeepPerCell);
        EXPECT_GT(companion.blocks.finance.startCapital, 0);
        // Other saves may hold a balance that has moved away from the start capital, so they are
        // left out here.
        if (isScenario || path == "maps/default1.txt") {
            EXPECT_EQ(companion.blocks.finance.cash, companion.blocks.finance.startCapital);
        }

        // The shop counts agree with the shops the text places.
        uint32_t placed = 0, counted = 0;
        // The text is the reference: each filled slot counts as one shop. The companion must
        // repeat that number per storey, in its total and, through the capacity, in its population
        // block.
        for (size_t k = 0; k < map.storeys.size(); ++k) {
            uint32_t here = 0;
            for (const MapUnitRecord& unit : map.storeys[k].units)
                for (const MapSlot& slot : unit.slots) here += slot.empty ? 0 : 1;
            EXPECT_EQ(companion.storeyStats[k].shops, here) << "storey " << k;
            placed += here;
            counted += companion.storeyStats[k].shops;
        }
        EXPECT_EQ(companion.blocks.shopStats.storeyTotals.shops, placed);
        EXPECT_EQ(counted, placed);
        EXPECT_EQ(companion.blocks.population.capacity, mkdata::CapacityForShops(placed));

        // The thumbnail: an uncompressed 24-bit BMP, 96 x 96 for a saved
        // game, 212 x 159 for a scenario (centred on the chooser's screen
        // from x 294).
        const std::vector<uint8_t> grab = Bytes(ThumbnailPath(path));
        // The two BMP headers take 14 + 40 bytes, so from here on the fixed offsets up to 33 are
        // inside the file.
        ASSERT_GE(grab.size(), 54u);
        EXPECT_EQ(grab[0], 'B');
        EXPECT_EQ(grab[1], 'M');
        // Offsets 18 and 22 hold width and height, 28 the bits per pixel and 30 the compression. A
        // positive height also means that the rows are stored bottom first, which BmpPixels relies
        // on.
        EXPECT_EQ(U32At(grab, 18), isScenario ? 212u : 96u);
        EXPECT_EQ(U32At(grab, 22), isScenario ? 159u : 96u);
        EXPECT_EQ(grab[28], 24);
        EXPECT_EQ(U32At(grab, 30), 0u);
    }
    EXPECT_GE(savesWithConditions, 1);
    EXPECT_GE(examples, 1);
}

// A 24-bit bottom-up BMP's pixels as 0x00RRGGBB, rows top first.
std::vector<uint32_t> BmpPixels(const std::vector<uint8_t>& b, int& w, int& h) {
    // The size is set before the length check, so w and h are filled in even when the returned
    // picture is empty. The header itself must be present.
    w = static_cast<int>(U32At(b, 18));
    h = static_cast<int>(U32At(b, 22));
    // BMP rows are padded to a multiple of four bytes: 96 pixels take 288 and need no padding,
    // while 97 take 291 and are padded to 292.
    const size_t offset = U32At(b, 10), stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint32_t> pixels;
    // A file cut short gives no pixels, which the caller's size check then reports.
    if (b.size() < offset + stride * size_t(h)) return pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row 0 of the result is the last row in the file, and each pixel is stored as blue,
            // green, red.
            const uint8_t* p = &b[offset + stride * size_t(h - 1 - y) + size_t(x) * 3];
            pixels.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    return pixels;
}

// Compares only as far as the shorter picture reaches, so an empty one counts as no difference.
// Callers should check the sizes first.
int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

// The thumbnails are the maps' scenes drawn from above: sky at the top, the
// ground below, and a built mall shows on its map's picture. Kept as PNGs.
TEST_F(MkdataMaps, ThumbnailsShowEachMapsScene) {
    std::map<std::string, std::vector<uint32_t>> shots;
    for (const char* map : {"maps/first week", "maps/high street", "maps/examples/benchmark"}) {
        SCOPED_TRACE(map);
        int w = 0, h = 0;
        const std::vector<uint32_t> pixels = BmpPixels(Bytes(std::string(map) + " grab.bmp"), w, h);
        // Stops the test before the fixed indices below could run past a short picture.
        ASSERT_EQ(pixels.size(), 96u * 96u);
        std::string name = map;
        // Keeps only the part after the last slash, so that the PNG lands directly in the output
        // folder.
        name = name.substr(name.rfind('/') + 1);
        WriteTestPng((OutputDir() + "/thumbnail_" + name + ".png").c_str(), pixels, w, h);
        // Sky colour over the whole top row; no sky in the bottom row.
        const uint32_t sky = 0x6868BC;
        for (int x = 0; x < 96; x += 8) EXPECT_EQ(pixels[size_t(x)], sky) << x;
        for (int x = 0; x < 96; x += 8) EXPECT_NE(pixels[95 * 96 + size_t(x)], sky) << x;
        shots[map] = pixels;
    }
    // The free-play week has no mall, so its picture is the baseline: a built map must differ from
    // it in a minimum number of its 9216 pixels.
    const auto& empty = shots["maps/first week"];
    EXPECT_GT(Differing(shots["maps/high street"], empty), 200);
    EXPECT_GT(Differing(shots["maps/examples/benchmark"], empty), 2000);
    // The same empty scene for every map without a mall.
    int w = 0, h = 0;
    EXPECT_EQ(BmpPixels(Bytes("maps/default1 grab.bmp"), w, h), empty);
}

TEST(MkdataCompanion, StoreysAndCapacityLandInTheGameFields) {
    mkdata::CompanionState state;
    state.cash = -1234;
    state.startCapital = 90000;
    // The empty storey in the middle shows that a zero keeps its place and the 30 does not move
    // down. The total is 3 + 0 + 30 = 33.
    state.storeyShops = {3, 0, 30};
    // Eight shopper types, four groups and four kinds, each set adding up to 100, then the crime
    // percentage. The uneven numbers make a shifted field show up.
    state.level = {40, 20, 10, 10, 5, 5, 5, 5, 70, 10, 10, 10, 1, 2, 3, 94, 33};
    state.upkeepPerCell = 12;
    // A negative value and one above 255 show that sign and width survive the 16-bit fields.
    state.litterThreshold = -7;
    state.reputationBase = 300;
    const mkdata::Bytes bytes = mkdata::CompanionBytes(state);
    ASSERT_EQ(bytes.size(), 1076u + 3 * 56);
    MapCompanion c;
    std::string error;
    ASSERT_TRUE(ParseCompanion(bytes.data(), bytes.size(), 3, c, &error)) << error;
    EXPECT_EQ(FormatCompanion(c), bytes);
    EXPECT_EQ(c.blocks.finance.cash, -1234);
    EXPECT_EQ(c.blocks.finance.startCapital, 90000);
    EXPECT_EQ(c.blocks.shopStats.storeyTotals.shops, 33u);
    EXPECT_EQ(c.blocks.population.capacity, 141); // 2 x 33 + 75
    ASSERT_EQ(c.storeyStats.size(), 3u);
    EXPECT_EQ(c.storeyStats[0].shops, 3u);
    EXPECT_EQ(c.storeyStats[1].shops, 0u);
    EXPECT_EQ(c.storeyStats[2].shops, 30u);
    const LevelParameters& l = c.blocks.level;
    EXPECT_EQ(l.shopperTypePercents[0], 40);
    EXPECT_EQ(l.groupPercents[0], 70);
    EXPECT_EQ(l.kindPercents[3], 94);
    // The state holds one value per setting, and the companion must carry it in both the current
    // and the initial field.
    for (int16_t v : {l.crimePercent, l.initialCrimePercent}) EXPECT_EQ(v, 33);
    for (int16_t v : {l.upkeepPerCell, l.initialUpkeepPerCell}) EXPECT_EQ(v, 12);
    for (int16_t v : {l.litterThreshold, l.initialLitterThreshold}) EXPECT_EQ(v, -7);
    for (int16_t v : {l.reputationBase, l.initialReputationBase}) EXPECT_EQ(v, 300);
    // A companion for fewer storeys than the map has is refused by the reader.
    EXPECT_FALSE(ParseCompanion(bytes.data(), bytes.size(), 2, c, &error));
}

TEST(MkdataCompanion, CapacityFollowsTheShopBands) {
    // The pairs sit on the edges of the bands: 5 per shop up to 25 (125), then 2 per shop plus 75
    // (26 gives 127, 50 gives 175), then 1 per shop plus 125 (51 gives 176) until the limit of 400
    // at 275 shops.
    const std::pair<uint32_t, uint16_t> cases[] = {{0, 0},    {1, 5},    {25, 125},  {26, 127},
                                                   {50, 175}, {51, 176}, {275, 400}, {1000, 400}};
    for (const auto& [shops, capacity] : cases)
        EXPECT_EQ(mkdata::CapacityForShops(shops), capacity) << shops << " shops";
}

} // namespace
