// The map file's text, its companion and its person lines over arbitrary
// bytes: the first byte picks the reader (and the text's grid).
#include <cstdint>
#include <string>

#include "game/mall/mapfile.h"

namespace {

// The low two bits of `which` choose the reader and the higher bits set its parameters, so a
// single byte fixes the whole setup and an input always replays the same way.
void Run(uint8_t which, const std::string& text) {
    std::string error;
    switch (which % 4) {
    case 0: {
        MapFileData data;
        // Bits 2 to 4 give the width and bits 5 to 7 the depth, each from 1 to 8, so the grid is
        // never empty.
        data.gridWidth = 1 + (which >> 2) % 8;
        data.gridDepth = 1 + (which >> 5);
        if (ParseMapText(text.data(), text.size(), data, &error)) {
            const std::string again = FormatMapText(data);
            // Starts as a copy so that the second parse has the same grid. Text formatted from
            // accepted data must be accepted again; a refusal traps. The two results are not
            // compared with each other.
            MapFileData back = data;
            if (!ParseMapText(again.data(), again.size(), back, &error)) __builtin_trap();
        }
        break;
    }
    case 1: {
        MapCompanion companion;
        // From 0 to 10 storeys. A first byte of 9 picks this reader, as 9 % 4 is 1, and gives 9 >>
        // 2 = 2 storeys.
        const size_t storeys = (which >> 2) % 11;
        // An accepted companion must format to exactly as many bytes as were read. Only the length
        // is checked, not the contents.
        if (ParseCompanion(reinterpret_cast<const uint8_t*>(text.data()), text.size(), storeys,
                           companion, &error) &&
            FormatCompanion(companion).size() != text.size())
            __builtin_trap();
        break;
    }
    case 2: {
        ShopperRecord shopper;
        if (ParseShopperRecord(text, shopper, &error)) {
            // The callback returns a constant, so the outcome depends on the input alone and a
            // finding can be repeated.
            ApplyShopperReadRules(
                shopper, which, [](void*) { return 12345; }, nullptr);
            FormatShopperRecord(shopper);
        }
        // The same text is tried as a criminal whether or not it was read as a shopper.
        CriminalRecord criminal;
        if (ParseCriminalRecord(text, criminal, &error)) FormatCriminalRecord(criminal);
        break;
    }
    default: {
        const size_t split = text.find('\n');
        const std::string line = text.substr(0, split);
        // Without a line break the trailer has to be empty. The test is needed because npos + 1
        // wraps to 0, and substr would then return the whole text as the trailer.
        const std::string trailer = split == std::string::npos ? "" : text.substr(split + 1);
        StaffRecord staff;
        if (ParseStaffRecord(static_cast<StaffKind>((which >> 2) % 3), line, trailer, staff,
                             &error))
            FormatStaffRecord(staff);
        break;
    }
    }
}

// A 2 x 2 mall with a unit and shop, objects of each kind and every person.
MapFileData SeedMall() {
    MapFileData d;
    d.buildStamp = "Dec 14 2026 12:00:00";
    d.gridWidth = 2;
    d.gridDepth = 2;
    d.worldPath = kDefaultWorldPath;
    d.hasConditions = true;
    d.conditions1 = "1=,12,0,0,0,0,0,0,0,0,250000,100000,5";
    d.conditions2 = "2=Win";
    MapStorey s;
    MapUnitRecord unit;
    unit.model = "./data/models/units/shop1.dff";
    unit.block = 1;
    MapSlot slot;
    slot.empty = false;
    slot.shop.model = "./data/models/shops/food/pizza.dff";
    // The comma inside the name makes the writer and reader cope with a separator within a field.
    slot.shop.name = "Pizza, hot";
    unit.slots = {slot, MapSlot{}};
    s.units.push_back(unit);
    MapObjectRecord room;
    room.model = "./data/models/rooms/spec_a.dff";
    room.block = 2;
    MapObjectRecord debris;
    debris.kind = MapObjectKind::kDebris;
    debris.model = "./data/models/debris/can.dff";
    MapObjectRecord land;
    land.kind = MapObjectKind::kLand;
    land.model = "./data/models/objects/land1.dff";
    land.block = 3;
    s.objects = {room, debris, land};
    // One entry for each cell of the 2 x 2 grid. Blocks 0 and 2 keep their default form, so the
    // seed holds default, value and land lines together.
    s.blocks.resize(4);
    s.blocks[1].form = MapBlockLine::kValues;
    s.blocks[1].values[0] = 31;
    s.blocks[3].form = MapBlockLine::kLand;
    d.storeys = {s, s};
    d.people.shoppers.push_back({"./data/models/people/shopper1.dff", 2, 1});
    // One record is reused for all three kinds. The number of middle fields differs by kind, 8, 6
    // and 5, so `middle` is resized each time the kind changes.
    StaffRecord staff;
    staff.middle.resize(8);
    staff.name = "Sam";
    d.people.maintenance.push_back(staff);
    staff.kind = StaffKind::kSecurity;
    staff.middle.resize(6);
    d.people.security.push_back(staff);
    staff.kind = StaffKind::kPersonnel;
    staff.middle.resize(5);
    d.people.personnel.push_back(staff);
    d.people.criminals.push_back({"./data/models/people/criminal/c.dff", 1, 2, 3, 4, 5, 0, 0});
    d.people.celebrities.push_back({"./data/models/people/celeb1.dff", 1, 1});
    d.researchLines = {"1001, 10, "};
    d.promotionLines = {"0,0,0,0,0,0,0,0,0,0,0,0"};
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no byte to pick a reader, and size - 1 below would wrap round.
    if (size == 0) return 0;
    Run(data[0], std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const auto seed = [&](const char* name, uint8_t which, const std::string& text) {
        std::string bytes(1, static_cast<char>(which));
        bytes += text;
        emit(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    const MapFileData mall = SeedMall();
    // Grid 2 x 2: width 1 + (which >> 2) % 8 = 2, depth 1 + (which >> 5) = 2.
    seed("text", static_cast<uint8_t>((1 << 2) | (1 << 5)), FormatMapText(mall));
    MapCompanion companion;
    companion.blocks.finance.cash = 5000;
    companion.storeyStats.resize(2);
    const std::vector<uint8_t> dat = FormatCompanion(companion);
    // The byte is 9, which Run turns into the companion reader with 2 storeys, matching the two
    // storey entries set above.
    seed("companion", static_cast<uint8_t>(1 | (2 << 2)), std::string(dat.begin(), dat.end()));
    std::string shopper = FormatShopperRecord(mall.people.shoppers[0]);
    shopper.pop_back();
    seed("shopper", 2, shopper);
    seed("staff", 3, FormatStaffRecord(mall.people.maintenance[0]));
    // The byte is 7: 7 % 4 is 3, the staff reader, and (7 >> 2) % 3 is 1, the kind. The seed
    // before it uses 3 and so gets kind 0.
    seed("guard", 3 | (1 << 2), FormatStaffRecord(mall.people.security[0]));
}
