// The text part of the demo maps: the three scenarios, the free-play
// default map and the folders of saved games.
#pragma once

#include <array>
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
};

// sc1 is won by 20 visitors before month 4 and lost at the deadline; sc2 is
// won and sc3 lost on the first judged frame.
const std::vector<ScenarioSpec>& DemoScenarios();

// The "<CONDITIONS>" section of a scenario at its start (cash = start capital,
// no months elapsed).
std::string ConditionsSection(const ScenarioSpec& s);
// A one-storey map with nothing built on the world, with the scenario's
// conditions before "<WORLD>" and again at the end when given.
std::string EmptyMapText(const std::string& world, const ScenarioSpec* scenario);

// Scenarios/sc<n>.kxs, maps/default1.txt and the folders maps/ and
// maps/examples/. The binary companions and thumbnails come from the map writer.
void WriteScenarioMaps(OutputSet& out);

} // namespace mkdata
