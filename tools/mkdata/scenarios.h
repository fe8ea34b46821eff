// The text part of the demo maps: the three scenarios, the free-play
// default map and the folders of saved games.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkdata/output.h"

namespace mkdata {

struct ScenarioSpec {
    std::string stem;           // "sc1": Scenarios/<stem>.kxs
    int deadline = 0;           // month number, 0 for none
    std::array<int, 8> goals{}; // min cash, cash target, min rating, rating target,
                                // crime target, max crime, min visitors, visitor target
    int startCash = 0;
    int description = 0; // text id
    std::string name;    // shown on its thumbnail and before its description
};

// sc1 is won by 20 visitors before month 4 and lost at the deadline; sc2 is
// won and sc3 lost on the first judged frame.
const std::vector<ScenarioSpec>& DemoScenarios();

// A scenario's thumbnail on the chooser, drawn from (294, 270): as wide
// again as it is off the screen's middle, so the group is centred.
constexpr int kScenarioThumbnailWidth = 212, kScenarioThumbnailHeight = 159;

// The "<CONDITIONS>" section of a scenario: at its start (cash = start
// capital, no months elapsed) unless the cash now and the months elapsed
// are given.
std::string ConditionsSection(const ScenarioSpec& s, int cash = -1, int elapsed = 0);
// A one-storey map with nothing built on the world, with the scenario's
// conditions before "<WORLD>" and again at the end when given.
// `calendar` is the line of start month and year, month and year, base year,
// criminals caught, crimes committed and crime level.
std::string EmptyMapText(const std::string& world, const ScenarioSpec* scenario,
                         const std::string& calendar = "1,1,1,1,2025,0,0,2", int cash = -1,
                         int elapsed = 0);

// What a map's binary companion holds beyond zeros.
struct CompanionState {
    int32_t cash = 0;
    int32_t startCapital = 0;
    std::vector<uint32_t> storeyShops; // ground first; one per storey
    // Shopper types (8), groups (4), arrival kinds (4), each summing to 100,
    // then the crime percent.
    std::array<uint8_t, 17> level{13, 12, 13, 12, 13, 12, 13, 12, 25,
                                  25, 25, 25, 25, 25, 25, 25, 10};
    int16_t upkeepPerCell = 10;
    int16_t litterThreshold = 25;
    int16_t reputationBase = 0;
};

// The mall's shopper capacity for a number of shops.
uint16_t CapacityForShops(uint32_t shops);
// The ".dat" companion: the six state blocks (1076 bytes) and 56 bytes of shop
// statistics per storey, little-endian.
Bytes CompanionBytes(const CompanionState& state);

// Scenarios/sc<n>.kxs, maps/default1.txt and six saved games in maps/ and
// maps/examples/, each with its ".dat" companion.
void WriteScenarioMaps(OutputSet& out);
// The " grab.bmp" thumbnail of every map written, drawn from the map's 3D
// scene; starts its own engine.
void WriteMapThumbnails(OutputSet& out);

} // namespace mkdata
