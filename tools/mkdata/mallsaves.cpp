#include "tools/mkdata/mallsaves.h"

#include <algorithm>
#include <utility>

#include "game/mall/capacity.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/people.h"
#include "tools/mkdata/peopletables.h"

namespace mkdata {

namespace {

constexpr int32_t kSide = 50;
constexpr float kBlock = 4.0f;
constexpr float kStoreyRise = 4.02f;
constexpr const char* kStamp = "Dec 14 2026 12:00:00";
constexpr const char* kUnit = "./data/models/units/shop1.dff";

// Floor list positions (from the head: floors.csv in reverse).
constexpr int32_t kWood = 0;
constexpr int32_t kTile = 1;
constexpr int32_t kUnitFloor = 2;

int32_t Index(int32_t row, int32_t column) { return row * kSide + column; }

MapBlockLine PlainFloor(int32_t floor) {
    MapBlockLine line;
    line.form = MapBlockLine::kValues;
    const int32_t v[11] = {1, floor, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    std::copy(v, v + 11, line.values);
    return line;
}

// The position of a block, its centre, where a piece laid there stands.
void PlaceAt(int32_t storey, int32_t row, int32_t column, float* position) {
    position[0] = kBlock * static_cast<float>(row);
    position[1] = kStoreyRise * static_cast<float>(storey);
    position[2] = -kBlock * static_cast<float>(column);
}

MapStorey EmptyStorey() {
    MapStorey s;
    s.blocks.resize(kSide * kSide);
    return s;
}

// Wall list position of the default wall (the rails record first, then
// walls.csv in reverse: wl_glass, wl_brick, wl_plain).
constexpr int32_t kPlainWall = 3;

// Floors rows and columns [from, to] of a storey with the walls the game
// raises round a floored area: west along the first row, east along the
// last, south along the first column, north along the last.
void Floor(MapStorey& s, int32_t from, int32_t to, int32_t floor) {
    for (int32_t r = from; r <= to; ++r)
        for (int32_t c = from; c <= to; ++c) {
            MapBlockLine line = PlainFloor(floor);
            // Side bit, then its inner and outer value positions.
            const struct {
                bool up;
                int32_t bit, inner;
            } sides[4] = {{c == to, 2, 3}, {r == to, 4, 4}, {c == from, 8, 5}, {r == from, 16, 6}};
            for (const auto& side : sides) {
                if (!side.up) continue;
                line.values[0] |= side.bit;
                line.values[side.inner] = kPlainWall;
                line.values[side.inner + 4] = -2;
            }
            line.values[2] = line.values[0] & ~1;
            s.blocks[size_t(Index(r, c))] = line;
        }
}

// Above the ground the blocks just outside a floored area's sides are
// taken (the walls' far sides); the game reads them back as floor without a
// listed texture: "1, -1, 0" and eight -1.
void Rim(MapStorey& s, int32_t from, int32_t to) {
    const MapBlockLine line = PlainFloor(-1);
    for (int32_t k = from; k <= to; ++k)
        for (const int32_t at :
             {Index(from - 1, k), Index(to + 1, k), Index(k, from - 1), Index(k, to + 1)})
            s.blocks[size_t(at)] = line;
}

MapShopRecord ShopRecord(const std::string& model, const std::string& name, int32_t takings,
                         int16_t visits) {
    MapShopRecord s;
    s.model = model;
    s.balance = takings / 2;
    s.price = 4;
    s.creationMonth = 1;
    s.creationYear = 1;
    s.monthCounter = 2;
    s.takingsTotal = s.takingsYear = takings;
    s.takingsMonth = takings / 3;
    s.profitTotal = s.profitYear = takings / 2;
    s.profitMonth = takings / 6;
    s.visitsTotal = s.visitsYear = visits;
    s.visitsMonth = static_cast<int16_t>(visits / 3);
    s.rentPerBlock = 10;
    s.secondCharge = 5;
    s.stars = 3;
    s.floorTexture = kUnitFloor;
    s.wallTexture = 0;
    s.name = name;
    return s;
}

// A small unit at (row, column) with one shop, or let empty.
MapUnitRecord Unit(int32_t storey, int32_t row, int32_t column, const MapShopRecord* shop) {
    MapUnitRecord u;
    u.model = kUnit;
    u.block = Index(row, column);
    PlaceAt(storey, row, column, u.position);
    // A unit gets its slots with its first shop.
    if (shop) {
        u.slots.resize(1);
        u.slots[0].empty = false;
        u.slots[0].shop = *shop;
    }
    return u;
}

// A unit's cells take the unit floor.
void AddUnit(MapStorey& s, MapUnitRecord unit) {
    const int32_t row = unit.block / kSide, column = unit.block % kSide;
    for (int32_t r = row; r < row + 3; ++r)
        for (int32_t c = column; c < column + 3; ++c)
            s.blocks[size_t(Index(r, c))].values[1] = kUnitFloor;
    s.units.push_back(std::move(unit));
}

LevelParameters DemoLevel() {
    LevelParameters l;
    const uint8_t types[8] = {13, 12, 13, 12, 13, 12, 13, 12};
    std::copy(types, types + 8, l.shopperTypePercents);
    for (int i = 0; i < 4; ++i) l.groupPercents[i] = l.kindPercents[i] = 25;
    l.upkeepPerCell = l.initialUpkeepPerCell = 10;
    l.litterThreshold = l.initialLitterThreshold = 25;
    l.crimePercent = l.initialCrimePercent = 10;
    l.reputationBase = l.initialReputationBase = 0;
    return l;
}

// The companion that agrees with the text: shop counts per storey, the
// capacity they give, the cash.
MapCompanion CompanionFor(const MapFileData& text, int32_t cash, int32_t startCapital) {
    MapCompanion c;
    c.blocks.level = DemoLevel();
    c.blocks.finance.cash = cash;
    c.blocks.finance.startCapital = startCapital;
    uint32_t total = 0;
    for (const MapStorey& storey : text.storeys) {
        MallStats stats;
        for (const MapUnitRecord& unit : storey.units)
            for (const MapSlot& slot : unit.slots) stats.shops += slot.empty ? 0 : 1;
        total += stats.shops;
        c.storeyStats.push_back(stats);
    }
    c.blocks.shopStats.storeyTotals.shops = total;
    c.blocks.population.capacity = MallCapacityForShops(total);
    c.blocks.population.shoppersInMall = static_cast<uint16_t>(text.people.shoppers.size());
    for (const MapStorey& storey : text.storeys)
        c.blocks.finance.builtCells += 9 * static_cast<int32_t>(storey.units.size());
    return c;
}

MapFileData BaseText(int16_t month, int16_t year) {
    MapFileData t;
    t.buildStamp = kStamp;
    t.calendar.month = month;
    t.calendar.year = year;
    t.calendar.baseYear = 2025;
    t.worldPath = kDefaultWorldPath;
    t.promotionLines = {"0,0,0,0,0,0,0,0,0,0,0,0"};
    return t;
}

ShopperRecord Shopper(int32_t type, int32_t block, int16_t seed) {
    ShopperRecord r;
    // The model the shoppers table gives the type, in its first variant.
    r.model = "./data/" + ShopperModel(type).path;
    r.variants = 1;
    r.type = type;
    const int16_t values[9] = {
        100, 100, 1, 100, int16_t(20 + seed), int16_t(30 + seed), 1, int16_t(60 + seed), 1};
    std::copy(values, values + 9, r.values);
    r.wealth = 1 + seed % 4;
    r.transport = seed % 4;
    r.purchases = seed % 3;
    r.block = block;
    r.exactNeeds = true;
    return r;
}

StaffRecord Staff(::StaffKind kind, const std::string& model, std::vector<int32_t> middle,
                  int32_t block, int32_t wage, const std::string& name) {
    StaffRecord r;
    r.kind = kind;
    r.model = model;
    r.middle = std::move(middle);
    r.block = block;
    r.tail = wage;
    r.name = name;
    r.hireMonth = 1;
    r.hireYear = 1;
    return r;
}

// The wage the staff table gives a type (by its model stem): what the game
// writes for a hired member of that type.
int32_t WageOf(const std::string& stem) {
    for (const auto& kind : StaffKinds())
        for (const auto& type : kind.types)
            if (type.stem == stem) return type.wage;
    throw DataError("no staff type " + stem);
}

} // namespace

SavedMall BuiltMall() {
    SavedMall m;
    m.path = "maps/high street.kxs";
    m.text = BaseText(3, 1);
    MapStorey s = EmptyStorey();
    Floor(s, 10, 29, kTile);
    const MapShopRecord shops[] = {
        ShopRecord("./data/models/shops/food/burger1.dff", "Burger Bar", 2400, 120),
        ShopRecord("./data/models/shops/fashion/boutique1.dff", "Boutique", 5100, 60),
        ShopRecord("./data/models/shops/food/burger1.dff", "Corner Grill", 900, 45),
    };
    AddUnit(s, Unit(0, 12, 12, &shops[0]));
    AddUnit(s, Unit(0, 12, 16, &shops[1]));
    AddUnit(s, Unit(0, 12, 20, &shops[2]));
    AddUnit(s, Unit(0, 12, 24, nullptr));
    m.text.storeys.push_back(std::move(s));
    MapPeople& p = m.text.people;
    for (int16_t i = 0; i < 4; ++i) p.shoppers.push_back(Shopper(i, Index(18 + i, 14 + 2 * i), i));
    p.maintenance.push_back(
        Staff(::StaffKind::kMaintenance, "./data/models/people/staff/main/sweeper.dff",
              {7, 80, 0, 0, 0, 0, 0, 0}, Index(20, 20), WageOf("sweeper"), "Sweeper"));
    p.security.push_back(Staff(::StaffKind::kSecurity,
                               "./data/models/people/staff/security/guard.dff", {5, 9, 0, 0, 0, 0},
                               Index(22, 20), WageOf("guard"), "Guard"));
    p.personnel.push_back(Staff(::StaffKind::kPersonnel,
                                "./data/models/people/staff/person/mascot.dff", {5, 0, 0, 0, 0},
                                Index(24, 20), 200, "Mall mascot"));
    // Faster sweeping done, better radios under way.
    m.text.researchLines = {"1000, 20, 1002, 7, "};
    // A campaign this month.
    m.text.promotionLines = {"0,0,1,0,0,0,0,0,0,0,0,0"};
    m.companion = CompanionFor(m.text, 180000, 250000);
    return m;
}

SavedMall BenchmarkMall() {
    SavedMall m;
    m.path = "maps/examples/benchmark.kxs";
    m.text = BaseText(2, 1);
    const char* models[2] = {"./data/models/shops/food/burger1.dff",
                             "./data/models/shops/fashion/boutique1.dff"};
    int n = 0;
    for (int32_t storey = 0; storey < 3; ++storey) {
        MapStorey s = EmptyStorey();
        Floor(s, 5, 44, storey == 0 ? kTile : kWood);
        if (storey > 0) Rim(s, 5, 44);
        // Units four blocks apart: a corridor between every row and column.
        for (int32_t r = 6; r + 3 <= 44; r += 4)
            for (int32_t c = 6; c + 3 <= 44; c += 4) {
                const MapShopRecord shop =
                    ShopRecord(models[n % 2], "Shop " + std::to_string(n + 1), 1000 + 10 * n, 40);
                ++n;
                AddUnit(s, Unit(storey, r, c, &shop));
            }
        m.text.storeys.push_back(std::move(s));
    }
    m.companion = CompanionFor(m.text, 500000, 250000);
    return m;
}

void WriteBuiltMalls(OutputSet& out) {
    for (const SavedMall& m : {BuiltMall(), BenchmarkMall()}) {
        // As the game's writer gives it: its research line ends in ", ".
        const std::string text = FormatMapText(m.text);
        out.Add(m.path, Bytes(text.begin(), text.end()));
        const std::vector<uint8_t> dat = FormatCompanion(m.companion);
        out.Add(CompanionPath(m.path), Bytes(dat.begin(), dat.end()));
    }
}

} // namespace mkdata
