#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/mall/mapfile.h"

namespace {

MapBlockLine Values(std::initializer_list<int32_t> v) {
    MapBlockLine line;
    line.form = MapBlockLine::kValues;
    int i = 0;
    for (int32_t x : v) line.values[i++] = x;
    return line;
}

MapBlockLine Form(MapBlockLine::Form form) {
    MapBlockLine line;
    line.form = form;
    return line;
}

// A small mall on a 4 x 3 grid: a unit with a shop and an empty slot, an
// entrance, a special room, debris, land, a person of each kind, research,
// promotions and conditions.
MapFileData SmallMall() {
    MapFileData d;
    d.buildStamp = "Dec 14 2026 12:00:00";
    d.gridWidth = 4;
    d.gridDepth = 3;
    d.calendar = {3, 1, 7, 2, 2025, 4, 9, 3};
    d.worldPath = "./data/models/world/level1/background.bsp";
    d.hasConditions = true;
    d.conditions1 = "1=,12,0,0,0,0,0,0,0,0,250000,100000,5";
    d.conditions2 = "2=17";
    MapStorey s;
    MapUnitRecord unit;
    unit.model = "./data/models/units/shop2.dff";
    unit.block = 5;
    unit.position[0] = 22;
    unit.position[1] = 0.5f;
    unit.position[2] = -6;
    unit.angles[1] = 90;
    MapSlot shop;
    shop.empty = false;
    shop.shop = {"./data/models/shops/food/burger2.dff",
                 1200,
                 15,
                 4,
                 1,
                 3,
                 0,
                 5000,
                 700,
                 90,
                 4000,
                 600,
                 -30,
                 250,
                 40,
                 6,
                 10,
                 2,
                 4,
                 3,
                 0,
                 "Bob's, the best"};
    unit.slots = {shop, MapSlot{}};
    s.units.push_back(unit);
    MapObjectRecord entrance;
    entrance.model = "./data/models/objects/entran1.dff";
    entrance.block = 1;
    entrance.position[0] = 2;
    entrance.position[2] = -6;
    entrance.creationMonth = 2;
    entrance.creationYear = 1;
    MapObjectRecord room = entrance;
    room.model = "./data/models/rooms/spec_cinema.dff";
    room.block = 9;
    room.damage = 2;
    room.hasVisits = true;
    room.visitsTotal = 300;
    room.visitsMonth = 12;
    room.visitsYear = 80;
    MapObjectRecord debris;
    debris.kind = MapObjectKind::kDebris;
    debris.model = "./data/models/debris/can.dff";
    debris.block = 2;
    debris.position[0] = 2;
    debris.position[1] = 4.02f; // on storey 1's floor
    debris.position[2] = -10;
    debris.angles[1] = 180;
    MapObjectRecord land;
    land.kind = MapObjectKind::kLand;
    land.model = "./data/models/objects/land_grass.dff";
    land.block = 11;
    s.objects = {entrance, room, debris, land};
    s.blocks = {Form(MapBlockLine::kNothing),
                Values({1, 2, 0, -1, -1, -1, -1, -1, -1, -1, -1}),
                Values({3, 0, 4, 1, -1, -1, -1, -2, -1, -1, -1}),
                Form(MapBlockLine::kNothing),
                Values({-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1}),
                Values({31, 1, 0, 0, 1, 2, 3, 0, 0, 0, 0}),
                Form(MapBlockLine::kNothing),
                Form(MapBlockLine::kNothing),
                Form(MapBlockLine::kNothing),
                Form(MapBlockLine::kNothing),
                Form(MapBlockLine::kNothing),
                Form(MapBlockLine::kLand)};
    d.storeys.push_back(s);
    ShopperRecord shopper{"./data/models/people/shopper1.dff",
                          3,
                          2,
                          {10, 20, 30, 40, 5, 6, 7, 80, 9},
                          2,
                          1,
                          4,
                          5,
                          6,
                          5,
                          0};
    d.people.shoppers.push_back(shopper);
    StaffRecord maint{StaffKind::kMaintenance,
                      "./data/models/people/staff/sweeper.dff",
                      1,
                      4001,
                      {2, 3, 4, 5, 6, 7, 8, 9},
                      6,
                      0,
                      10,
                      "Sam, junior",
                      5,
                      1,
                      77};
    StaffRecord guard{StaffKind::kSecurity,
                      "./data/models/people/staff/guard.dff",
                      -1,
                      4101,
                      {2, 3, 4, 5, 6, 7},
                      7,
                      0,
                      8,
                      "Ann",
                      6,
                      1,
                      0};
    StaffRecord clown{StaffKind::kPersonnel,
                      "./data/models/people/staff/clown.dff",
                      1,
                      4201,
                      {2, 3, 4, 5, 6},
                      -1,
                      0,
                      7,
                      "Coco",
                      7,
                      2,
                      4000000000u};
    d.people.maintenance.push_back(maint);
    d.people.security.push_back(guard);
    d.people.personnel.push_back(clown);
    d.people.criminals.push_back(
        {"./data/models/people/criminal/thief.dff", 1, 5001, -7, 2, 3, 10, 0});
    ShopperRecord celeb = shopper;
    celeb.model = "./data/models/people/celeb1.dff";
    d.people.celebrities.push_back(celeb);
    d.researchLines = {"1001, 10, 1003, 2, "};
    d.promotionLines = {"0,0,6003,0,0,0,0,0,0,0,0,0"};
    return d;
}

constexpr const char* kGolden = R"(Map file for Plazmor II
.exe Build Dec 14 2026 12:00:00
Map dimensions - w * d :  4 by 3
Block size : 4 m
3,1,7,2,2025,4,9,3
<CONDITIONS>
1=,12,0,0,0,0,0,0,0,0,250000,100000,5
2=17
<WORLD>
./data/models/world/level1/background.bsp
<FLOORS>
1
<FLOOR 0>
<UNITS>
./data/models/units/shop2.dff
5
22, 0.50, -6
0, 90, 0
2
./data/models/shops/food/burger2.dff
1200, 15, 4, 1, 3, 0, 5000, 700, 90, 4000, 600, -30, 250, 40, 6, 10, 2, 4, 3, 0 Bob's, the best
EMPTY
<OBJECTS>
./data/models/objects/entran1.dff
1
2, 0.00, -6
0, 0, 0
2, 1, 0
./data/models/rooms/spec_cinema.dff
9
2, 0.00, -6
0, 0, 0
2, 1, 2
300, 12, 80
./data/models/debris/can.dff
2
2, 4.02, -10
0, 180, 0
./data/models/objects/land_grass.dff
11
0, 0, 0
0, 0, 0
0, 0, 0
<BLOCKS>
-3
1, 2, 0, -1, -1, -1, -1, -1, -1, -1, -1
3, 0, 4, 1, -1, -1, -1, -2, -1, -1, -1
-3
-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1
31, 1, 0, 0, 1, 2, 3, 0, 0, 0, 0
-3
-3
-3
-3
-3
-4
<SHOPPERS>
./data/models/people/shopper1.dff, 3, 2, 10, 20, 30, 40, 5, 6, 7, 80, 9, 2, 1, 4, 5, 6, 5, 0
<MAINT>
./data/models/people/staff/sweeper.dff, 1, 4001, 2, 3, 4, 5, 6, 7, 8, 9, 6, 0, 10, Sam, junior
5, 1, 77
<SECURITY>
./data/models/people/staff/guard.dff, -1, 4101, 2, 3, 4, 5, 6, 7, 7, 0, 8, Ann
6, 1, 0
<PERSONEL>
./data/models/people/staff/clown.dff, 1, 4201, 2, 3, 4, 5, 6, -1, 0, 7, Coco
7, 2, 4000000000
<CRIMINAL>
./data/models/people/criminal/thief.dff, 1, 5001, -7,2, 3, 10, 0
<CELEBRITY>
./data/models/people/celeb1.dff, 3, 2, 10, 20, 30, 40, 5, 6, 7, 80, 9, 2, 1, 4, 5, 6, 5, 0
<TECHTREE>
1001, 10, 1003, 2, 
<PROMOTIONS>
0,0,6003,0,0,0,0,0,0,0,0,0
<CONDITIONS>
1=,12,0,0,0,0,0,0,0,0,250000,100000,5
2=17
)";

void ExpectSame(const MapFileData& a, const MapFileData& b) {
    EXPECT_EQ(a.buildStamp, b.buildStamp);
    EXPECT_TRUE(a.calendar == b.calendar);
    EXPECT_EQ(a.worldPath, b.worldPath);
    EXPECT_EQ(a.storeys, b.storeys);
    EXPECT_EQ(a.people, b.people);
    EXPECT_EQ(a.researchLines, b.researchLines);
    EXPECT_EQ(a.promotionLines, b.promotionLines);
    ASSERT_EQ(a.hasConditions, b.hasConditions);
    if (a.hasConditions) {
        EXPECT_EQ(a.conditions1, b.conditions1);
        EXPECT_EQ(a.conditions2, b.conditions2);
    }
}

MapFileData Parse(const std::string& text) {
    MapFileData d;
    d.gridWidth = 4;
    d.gridDepth = 3;
    std::string error;
    EXPECT_TRUE(ParseMapText(text.data(), text.size(), d, &error)) << error;
    return d;
}

TEST(MapFileText, GoldenSmallMallWrittenReadAndWrittenAgain) {
    const MapFileData mall = SmallMall();
    const std::string text = FormatMapText(mall);
    EXPECT_EQ(text, kGolden);
    // The parser is told the grid the level has.
    MapFileData back = Parse(text);
    ExpectSame(mall, back);
    EXPECT_EQ(FormatMapText(back), text);
}

TEST(MapFileText, ThreeStoreysRoundTrip) {
    MapFileData mall = SmallMall();
    mall.hasConditions = false;
    mall.people = {};
    mall.storeys.resize(3, mall.storeys[0]);
    mall.storeys[1].units.clear();
    MapObjectRecord shaft;
    shaft.model = "./data/models/objects/shaft1.dff";
    shaft.block = 3;
    mall.storeys[2].objects = {shaft};
    const std::string text = FormatMapText(mall);
    EXPECT_NE(text.find("<FLOORS>\n3\n"), std::string::npos);
    EXPECT_NE(text.find("<FLOOR 2>\n"), std::string::npos);
    MapFileData back = Parse(text);
    ASSERT_EQ(back.storeys.size(), 3u);
    ExpectSame(mall, back);
    EXPECT_FALSE(back.hasConditions);
}

TEST(MapFileCompanion, RoundTripAndExactLength) {
    MapCompanion c;
    c.blocks.rating.rating = 420;
    c.blocks.finance.cash = -1234567;
    c.blocks.population.shoppersInMall = 77;
    c.blocks.level.crimePercent = 12;
    // Shares as the game sets them: each set sums to 100.
    c.blocks.level.shopperTypePercents[3] = 100;
    c.blocks.level.groupPercents[0] = 100;
    c.blocks.level.kindPercents[2] = 100;
    c.storeyStats.resize(2);
    c.storeyStats[1].shops = 5;
    c.storeyStats[1].byCategory[8] = 3;
    const std::vector<uint8_t> bytes = FormatCompanion(c);
    ASSERT_EQ(bytes.size(), 1076u + 2 * 56u);
    EXPECT_EQ(bytes[0], 420 & 0xFF);
    EXPECT_EQ(bytes[1], 420 >> 8);
    MapCompanion back;
    std::string error;
    ASSERT_TRUE(ParseCompanion(bytes.data(), bytes.size(), 2, back, &error)) << error;
    EXPECT_EQ(FormatCompanion(back), bytes);
    EXPECT_EQ(back.storeyStats[1].byCategory[8], 3u);
    // Not 1076 + 56 x storeys: refused, the output untouched.
    for (size_t size : {bytes.size() - 1, bytes.size() + 1, size_t{1076} + 56}) {
        MapCompanion untouched;
        untouched.blocks.finance.cash = 9;
        std::vector<uint8_t> other(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
        other.resize(size);
        EXPECT_FALSE(ParseCompanion(other.data(), other.size(), 2, untouched, &error)) << size;
        EXPECT_EQ(untouched.blocks.finance.cash, 9);
    }
}

TEST(MapFileBlocks, LineDecisionTable) {
    struct Case {
        BlockLineFacts facts;
        BlockLineChoice want;
    };
    using C = BlockLineChoice;
    // land, occupied, floorBit, walls, cellKind, model, path texture, storey
    const Case cases[] = {
        {{true, true, true, true, 0, true, false, 0}, C::kLand},
        {{true, false, true, false, 0, true, false, 0}, C::kNothing},
        {{false, true, true, true, 0, true, false, 0}, C::kRecord},
        {{false, true, true, true, 0, false, true, 0}, C::kNothing},
        {{false, true, true, true, 0, false, false, 0}, C::kPlainFloor},
        {{false, false, true, false, 0, true, false, 0}, C::kNothing},
        {{false, false, true, true, 64, true, false, 0}, C::kNothing},
        {{false, true, true, true, 64, true, false, 0}, C::kRecord},
        {{false, true, true, false, 0, false, false, 0}, C::kPlainFloor},
        // Upstairs a block inside the mall that keeps its floor bit (a hole
        // left over a floor taken up below among them) is a floor line as on
        // the ground; outside the mall nothing.
        {{false, true, true, false, 0, true, false, 1}, C::kRecord},
        {{false, true, true, false, 0, false, false, 2}, C::kPlainFloor},
        {{false, false, true, false, 0, true, false, 1}, C::kNothing},
        {{false, true, true, false, 16, true, false, 1}, C::kRecord},
        {{false, true, true, true, 0, true, false, 1}, C::kRecord},
        {{false, false, false, true, 0, false, false, 0}, C::kRecord},
        {{false, true, false, false, 0, false, false, 1}, C::kUpperCovered},
        {{false, true, false, true, 128, false, false, 2}, C::kUpperCovered},
        {{false, true, false, false, 0, false, false, 0}, C::kNothing},
        {{false, false, false, false, 0, false, false, 1}, C::kNothing},
    };
    int row = 0;
    for (const Case& c : cases) EXPECT_EQ(ChooseBlockLine(c.facts), c.want) << "row " << row++;
}

TEST(MapFilePeople, WrittenSelection) {
    MapPeople p;
    auto shopper = [](float x, float z, int32_t state, int32_t type) {
        ShopperRecord r;
        r.x = x;
        r.z = z;
        r.state = state;
        r.type = type;
        return r;
    };
    // Grid 4 x 3 of 4 m blocks, offset (2, -2): columns from (x + 2) / 4, rows
    // from -(z - 2) / 4.
    p.shoppers = {shopper(1, -1, 1, 1),  shopper(-3, -1, 1, 2), shopper(1, 3, 1, 3),
                  shopper(14, -1, 1, 4), shopper(1, -11, 1, 5), shopper(1, -1, 0, 6),
                  shopper(1, -1, 7, 7),  shopper(1, -1, 8, 8),  shopper(13, -9, 4, 9)};
    p.criminals = {{"a", 0, 1, 0, 0, 0, -1, 0},
                   {"b", 0, 2, 0, 0, 0, 11, 0},
                   {"c", 0, 3, 0, 0, 0, 12, 0},
                   {"d", 0, 4, 0, 0, 0, 0, 0}};
    p.celebrities = {shopper(1, -1, 1, 1), shopper(2, -1, 1, 2)};
    SelectWrittenPeople(p, 2.0f, -2.0f, 4.0f, 4, 3);
    std::vector<int32_t> types;
    for (const auto& r : p.shoppers) types.push_back(r.type);
    EXPECT_EQ(types, (std::vector<int32_t>{1, 9}));
    ASSERT_EQ(p.criminals.size(), 2u);
    EXPECT_EQ(p.criminals[0].model, "b");
    EXPECT_EQ(p.criminals[1].model, "d");
    ASSERT_EQ(p.celebrities.size(), 1u);
    EXPECT_EQ(p.celebrities[0].type, 1);
    // A first celebrity outside the grid: none written.
    p.celebrities = {shopper(-9, -1, 1, 1), shopper(1, -1, 1, 2)};
    SelectWrittenPeople(p, 2.0f, -2.0f, 4.0f, 4, 3);
    EXPECT_TRUE(p.celebrities.empty());
}

int Counter(void* context) { return (*static_cast<int*>(context))++ * 7 + 3; }

TEST(MapFilePeople, ShopperReadRules) {
    ShopperRecord r;
    std::string error;
    ASSERT_TRUE(ParseShopperRecord("m1.dff, 2, 5, 0, 33, -4, 50, 0, 12, 0, 0, 7, 9, -2, -5, 3, -1",
                                   r, &error))
        << error;
    // Missing fields read 0.
    EXPECT_EQ(r.block, 0);
    EXPECT_EQ(r.storey, 0);
    int seed = 0;
    ApplyShopperReadRules(r, 0, Counter, &seed);
    // Draws in field order: hunger scale, value 1, hunger, value 2, happiness.
    EXPECT_EQ(r.values[0], 3 % 100);
    EXPECT_EQ(r.values[1], 33);
    EXPECT_EQ(r.values[2], 10 % 100);
    EXPECT_EQ(r.values[3], 50);
    EXPECT_EQ(r.values[4], 17 % 50);
    EXPECT_EQ(r.values[5], 12);
    EXPECT_EQ(r.values[6], 24 % 100);
    // Happiness: rand % (rating, or 10 without one) + happiness scale + 10.
    EXPECT_EQ(r.values[7], 31 % 10 + 50 + 10);
    EXPECT_EQ(r.values[8], 7);
    EXPECT_EQ(r.wealth, 1);    // 9 is outside 1-4
    EXPECT_EQ(r.transport, 0); // -2 is outside 0-3
    EXPECT_EQ(r.value4, 0);
    EXPECT_EQ(r.purchases, 3);
    EXPECT_EQ(r.value5, 0);
    // Happiness capped at 1000 with a high rating.
    ShopperRecord high;
    high.values[3] = 995;
    int big = 100;
    ApplyShopperReadRules(high, 900, Counter, &big);
    EXPECT_EQ(high.values[7], 1000);
}

int NeverDrawn(void* context) {
    ++*static_cast<int*>(context);
    return 0;
}

// A live shopper's needs of 0 are its own: written with the exact-needs
// field and kept on reading; a line without the field is a hand-made one.
TEST(MapFilePeople, NeedsOfZeroComeBackAsZero) {
    ShopperRecord r;
    r.model = "./data/models/people/shopper1.dff";
    r.type = 2;
    for (int16_t& v : r.values) v = 0;
    r.values[3] = 40;
    r.block = 7;
    r.storey = 1;
    r.exactNeeds = true;
    const std::string line = FormatShopperRecord(r);
    EXPECT_EQ(line, "./data/models/people/shopper1.dff, 1, 2, 0, 0, 0, 40, 0, 0, 0, 0, 0, 1, 0, 0, "
                    "0, 0, 7, 1, 1\n");
    ShopperRecord back;
    std::string error;
    ASSERT_TRUE(ParseShopperRecord(line.substr(0, line.size() - 1), back, &error)) << error;
    EXPECT_EQ(back, r);
    EXPECT_EQ(FormatShopperRecord(back), line);
    int draws = 0;
    ShopperRecord applied = back;
    ApplyShopperReadRules(applied, 300, NeverDrawn, &draws);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(applied, r);
    // Exact values below 0 are clamped to 0, not drawn.
    applied.values[4] = -3;
    ApplyShopperReadRules(applied, 300, NeverDrawn, &draws);
    EXPECT_EQ(applied.values[4], 0);
    EXPECT_EQ(draws, 0);
    // The same line without the twentieth field: zeros are drawn again.
    ShopperRecord handMade;
    ASSERT_TRUE(ParseShopperRecord(line.substr(0, line.size() - 4), handMade, &error)) << error;
    EXPECT_FALSE(handMade.exactNeeds);
    EXPECT_EQ(handMade.storey, 1);
    ApplyShopperReadRules(handMade, 300, NeverDrawn, &draws);
    EXPECT_EQ(draws, 8);
}

TEST(MapFilePeople, CriminalLineHasOneCommaWithoutBlank) {
    const CriminalRecord r{"c.dff", 4, 5001, -3, 7, 8, 12, 1};
    const std::string line = FormatCriminalRecord(r);
    EXPECT_EQ(line, "c.dff, 4, 5001, -3,7, 8, 12, 1\n");
    CriminalRecord back;
    std::string error;
    ASSERT_TRUE(ParseCriminalRecord(line.substr(0, line.size() - 1), back, &error)) << error;
    EXPECT_EQ(back, r);
}

std::string WithLine(const std::string& text, const std::string& from, const std::string& to) {
    std::string out = text;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

TEST(MapFileReader, ToleratedForms) {
    const std::string golden = kGolden;
    // No <WORLD>: the default world, the calendar still read.
    MapFileData d =
        Parse(WithLine(golden, "<WORLD>\n./data/models/world/level1/background.bsp\n", ""));
    EXPECT_FALSE(d.hasWorld);
    EXPECT_EQ(d.worldPath, kDefaultWorldPath);
    EXPECT_EQ(d.calendar.baseYear, 2025);
    // "%.0d" zeros as empty calendar fields read as 0, which no calendar of
    // the game holds: refused with the field named.
    {
        const std::string zeros = WithLine(golden, "3,1,7,2,2025,4,9,3", ",,7,2,2025,0,0,3");
        MapFileData refused;
        refused.gridWidth = 4;
        refused.gridDepth = 3;
        std::string error;
        EXPECT_FALSE(ParseMapText(zeros.data(), zeros.size(), refused, &error));
        EXPECT_EQ(error, "the calendar's start month (0) is outside 1..12");
    }
    // The staff section before the shoppers': passed over (the reader looks
    // for each section after the one before), and named as left out.
    {
        const std::string maint =
            "<MAINT>\n./data/models/people/staff/sweeper.dff, 1, 4001, 2, 3, 4, 5, 6, 7, 8, 9, "
            "6, 0, 10, Sam, junior\n5, 1, 77\n";
        const std::string moved =
            WithLine(WithLine(golden, maint, ""), "<SHOPPERS>\n", maint + "<SHOPPERS>\n");
        d = Parse(moved);
        EXPECT_TRUE(d.people.maintenance.empty());
        EXPECT_EQ(d.leftOut, std::vector<std::string>{"the <MAINT> section, out of its place"});
        EXPECT_TRUE(Parse(golden).leftOut.empty());
    }
    // A special room without its counter line: the next record stays intact.
    d = Parse(WithLine(golden, "2, 1, 2\n300, 12, 80\n", "2, 1, 2\n"));
    ASSERT_EQ(d.storeys[0].objects.size(), 4u);
    EXPECT_FALSE(d.storeys[0].objects[1].hasVisits);
    EXPECT_EQ(d.storeys[0].objects[2].kind, MapObjectKind::kDebris);
    // A counter line of another shape is dropped.
    d = Parse(WithLine(golden, "300, 12, 80\n", "300, 12\n"));
    EXPECT_FALSE(d.storeys[0].objects[1].hasVisits);
    EXPECT_EQ(d.storeys[0].objects.size(), 4u);
    // The kinds come back as written.
    d = Parse(golden);
    EXPECT_EQ(d.storeys[0].objects[3].kind, MapObjectKind::kLand);
    EXPECT_EQ(d.storeys[0].blocks[11].form, MapBlockLine::kLand);
    // Two celebrity lines load two.
    const std::string celeb = "./data/models/people/celeb1.dff, 3, 2, 10, 20, 30, 40, 5, 6, 7, 80, "
                              "9, 2, 1, 4, 5, 6, 5, 0\n";
    d = Parse(WithLine(golden, "<CELEBRITY>\n", "<CELEBRITY>\n" + celeb));
    EXPECT_EQ(d.people.celebrities.size(), 2u);
    // No research line, no conditions: both absent.
    d = Parse(WithLine(WithLine(golden, "<TECHTREE>\n1001, 10, 1003, 2, \n", "<TECHTREE>\n"),
                       "<PROMOTIONS>", "<PROMOTIONS>"));
    EXPECT_TRUE(d.researchLines.empty());
    // CR before LF is the platform's business.
    std::string crlf;
    for (char c : golden) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ExpectSame(Parse(crlf), SmallMall());
}

TEST(MapFileReader, RefusalTable) {
    const std::string golden = kGolden;
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"truncated header", "Map file for Plazmor II\n.exe Build x\n"},
        {"unreadable calendar", WithLine(golden, "3,1,7,2,2025,4,9,3", "3,1,seven,2")},
        {"calendar past 16 bits", WithLine(golden, "3,1,7,2,2025,4,9,3", "3,1,7,2,40000,4,9,3")},
        {"no storey count", WithLine(golden, "<FLOORS>\n1\n", "")},
        {"zero storeys", WithLine(golden, "<FLOORS>\n1\n", "<FLOORS>\n0\n")},
        {"eleven storeys", WithLine(golden, "<FLOORS>\n1\n", "<FLOORS>\n11\n")},
        {"two storeys, one written", WithLine(golden, "<FLOORS>\n1\n", "<FLOORS>\n2\n")},
        {"bad storey tag", WithLine(golden, "<FLOOR 0>", "<FLOOR x>")},
        {"short blocks", WithLine(golden, "-3\n-4\n", "-4\n")},
        {"bad block line", WithLine(golden, "-3\n-4\n", "-5\n-4\n")},
        {"block line of ten values",
         WithLine(golden, "31, 1, 0, 0, 1, 2, 3, 0, 0, 0, 0", "31, 1, 0, 0, 1, 2, 3, 0, 0, 0")},
        {"unit outside grid", WithLine(golden, "shop2.dff\n5\n", "shop2.dff\n12\n")},
        {"object outside grid", WithLine(golden, "entran1.dff\n1\n", "entran1.dff\n-1\n")},
        {"huge slot count", WithLine(golden, "0, 90, 0\n2\n", "0, 90, 0\n255\n")},
        {"slot count past a byte", WithLine(golden, "0, 90, 0\n2\n", "0, 90, 0\n300\n")},
        {"price past 16 bits", WithLine(golden, "1200, 15,", "1200, 70000,")},
        {"stars past a byte", WithLine(golden, ", 2, 4, 3, 0 Bob", ", 2, 256, 3, 0 Bob")},
        {"shop line short", WithLine(golden, "1200, 15, 4, 1, 3, 0, 5000,", "1200 Bob")},
        {"position not a number", WithLine(golden, "22, 0.50, -6", "22, nan, -6")},
        {"shopper value past 16 bits",
         WithLine(golden, "shopper1.dff, 3, 2, 10,", "shopper1.dff, 3, 2, 99999,")},
        {"shopper block off the grid",
         WithLine(golden, "5, 6, 5, 0\n<MAINT>", "5, 6, 12, 0\n<MAINT>")},
        {"staff without trailer", WithLine(golden, "Coco\n7, 2, 4000000000\n", "Coco\n")},
        {"work counter past 32 bits", WithLine(golden, "4000000000", "5000000000")},
        {"overlong line", WithLine(golden, "Bob's, the best", std::string(5000, 'x'))},
        {"NUL in a model name", WithLine(golden, "rooms/spec", std::string("rooms\0/spec", 11))},
    };
    for (const Case& c : cases) {
        MapFileData out;
        out.gridWidth = 4;
        out.gridDepth = 3;
        out.worldPath = "kept";
        std::string error;
        EXPECT_FALSE(ParseMapText(c.text.data(), c.text.size(), out, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(out.worldPath, "kept") << c.what;
    }
}

TEST(MapFileNames, SaveNamesAndCompanions) {
    struct Case {
        std::u16string name;
        bool ok;
    };
    const Case cases[] = {{u"My mall", true},  {u"Zoë's", true},  {u"", false},
                          {u"a/b", false},     {u"a\\b", false},  {u"..", false},
                          {u"x..y", false},    {u"tab\t", false}, {u"\x7F", false},
                          {u"ünïcödé ✓", true}};
    for (const Case& c : cases) {
        std::u16string out;
        std::string error;
        EXPECT_EQ(SavePathFor(u"./data/saves", c.name, out, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, u"./data/saves/" + c.name + u".kxs");
        }
    }
    EXPECT_EQ(CompanionPath("./data/saves/a.kxs"), "./data/saves/a.dat");
    EXPECT_EQ(CompanionPath("./data/maps/default1.txt"), "./data/maps/default1.dat");
    EXPECT_EQ(ThumbnailPath("./data/saves/my.mall.kxs"), "./data/saves/my.mall grab.bmp");
}

TEST(MapFileNames, ShopNamesCleaned) {
    EXPECT_EQ(CleanShopName("A<b\r\nc", "Type"), "A b  c");
    EXPECT_EQ(CleanShopName("", "Type"), "Type");
    EXPECT_EQ(CleanShopName(" lead", "Type"), "Type");
    // 199 ASCII bytes and a two-byte letter: cut before the letter.
    const std::string cut = CleanShopName(std::string(199, 'a') + "é" + "zz", "T");
    EXPECT_EQ(cut, std::string(199, 'a'));
    EXPECT_EQ(CleanShopName(std::string(300, 'b'), "T").size(), 200u);
}

TEST(MapFileShops, SecondBlockByDigitsAndAngle) {
    struct Case {
        int32_t digits;
        float angle;
        int32_t want;
    };
    const int32_t b = 500, w = 50;
    const Case cases[] = {{2, 0, b + 3 * w}, {2, 90, b + 3},      {2, 180, b - 3 * w},
                          {2, 270, b - 3},   {3, 0, b + 3},       {3, 90, b - 3 * w},
                          {3, 180, b - 3},   {3, 270, b + 3 * w}, {3, -90, b + 3 * w},
                          {1, 0, -1},        {4, 90, -1},         {2, 45, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(SecondPaintBlock(c.digits, c.angle, b, w), c.want) << c.digits << " " << c.angle;
}

} // namespace
