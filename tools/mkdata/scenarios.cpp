#include "tools/mkdata/scenarios.h"

namespace mkdata {

namespace {

constexpr const char* kLevel1World = "./data/models/world/level1/background.bsp";
constexpr int kGridSide = 50;
// The calendar year game year 0 stands for in the demo maps.
constexpr int kBaseYear = 2025;

} // namespace

const std::vector<ScenarioSpec>& DemoScenarios() {
    static const std::vector<ScenarioSpec> scenarios = {
        {"sc1", 3, {1, 0, 0, 0, 0, 0, 0, 20}, 100000, 152},
        {"sc2", 6, {0, 1000, 0, 0, 0, 0, 0, 0}, 250000, 153},
        {"sc3", 6, {300000, 0, 0, 0, 0, 0, 0, 0}, 250000, 154},
    };
    return scenarios;
}

std::string ConditionsSection(const ScenarioSpec& s) {
    std::string line = "<CONDITIONS>\n1=," + std::to_string(s.deadline);
    for (int g : s.goals) line += "," + std::to_string(g);
    line += "," + std::to_string(s.startCash) + "," + std::to_string(s.startCash) + ",0\n";
    line += "2=" + std::to_string(s.description) + "\n";
    return line;
}

std::string EmptyMapText(const std::string& world, const ScenarioSpec* scenario) {
    std::string t = "Map file for Plazmor II\n.exe Build Dec 14 2026 12:00:00\n";
    t += "Map dimensions - w * d :  " + std::to_string(kGridSide) + " by " +
         std::to_string(kGridSide) + "\nBlock size : 4 m\n";
    // Start month and year, month and year, base year, caught, committed, crime level.
    t += "1,1,1,1," + std::to_string(kBaseYear) + ",0,0,2\n";
    if (scenario) t += ConditionsSection(*scenario);
    t += "<WORLD>\n" + world + "\n<FLOORS>\n1\n<FLOOR 0>\n<UNITS>\n<OBJECTS>\n<BLOCKS>\n";
    for (int i = 0; i < kGridSide * kGridSide; ++i) t += "-3\n";
    for (const char* people :
         {"<SHOPPERS>", "<MAINT>", "<SECURITY>", "<PERSONEL>", "<CRIMINAL>", "<CELEBRITY>"})
        t += std::string(people) + "\n";
    // No research: the research line is left out.
    t += "<TECHTREE>\n<PROMOTIONS>\n0,0,0,0,0,0,0,0,0,0,0,0\n";
    if (scenario) t += ConditionsSection(*scenario);
    return t;
}

void WriteScenarioMaps(OutputSet& out) {
    for (const ScenarioSpec& s : DemoScenarios())
        out.AddText("Scenarios/" + s.stem + ".kxs", EmptyMapText(kLevel1World, &s));
    out.AddText("maps/default1.txt", EmptyMapText(kLevel1World, nullptr));
    out.AddFolder("maps");
    out.AddFolder("maps/examples");
}

} // namespace mkdata
