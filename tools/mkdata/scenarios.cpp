#include "tools/mkdata/scenarios.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "game/mall/capacity.h"
#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/canvas.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/mallsaves.h"
#include "tools/mkdata/mapscene.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

constexpr const char* kLevel1World = "./data/models/world/level1/background.bsp";
constexpr int kGridSide = 50;

} // namespace

const std::vector<ScenarioSpec>& DemoScenarios() {
    static const std::vector<ScenarioSpec> scenarios = {
        // Goals: minimum and target cash, minimum and target rating, target
        // and maximum crime, minimum and target visitors. Each is met by a
        // mall built early (a storey with an entrance, four shops and two
        // amenities; for the rating an entrance and five plants) and missed
        // by doing nothing.
        {"sc1", 3, {1, 0, 0, 0, 0, 0, 0, 15}, 100000, 152, "First Visitors"},
        {"sc2", 3, {0, 0, 0, 250, 0, 0, 0, 0}, 250000, 153, "Rising Star"},
        {"sc3", 4, {60000, 0, 0, 0, 0, 0, 0, 20}, 90000, 154, "Tight Budget"},
    };
    return scenarios;
}

std::string ConditionsSection(const ScenarioSpec& s, int cash, int elapsed) {
    std::string line = "<CONDITIONS>\n1=," + std::to_string(s.deadline);
    for (int g : s.goals) line += "," + std::to_string(g);
    line += "," + std::to_string(s.startCash) + "," +
            std::to_string(cash < 0 ? s.startCash : cash) + "," + std::to_string(elapsed) + "\n";
    line += "2=" + std::to_string(s.description) + "\n";
    return line;
}

std::string EmptyMapText(const std::string& world, const ScenarioSpec* scenario,
                         const std::string& calendar, int cash, int elapsed) {
    std::string t = "Map file for Plazmor II\n.exe Build Dec 14 2026 12:00:00\n";
    t += "Map dimensions - w * d :  " + std::to_string(kGridSide) + " by " +
         std::to_string(kGridSide) + "\nBlock size : 4 m\n";
    t += calendar + "\n";
    if (scenario) t += ConditionsSection(*scenario, cash, elapsed);
    t += "<WORLD>\n" + world + "\n<FLOORS>\n1\n<FLOOR 0>\n<UNITS>\n<OBJECTS>\n<BLOCKS>\n";
    for (int i = 0; i < kGridSide * kGridSide; ++i) t += "-3\n";
    for (const char* people :
         {"<SHOPPERS>", "<MAINT>", "<SECURITY>", "<PERSONEL>", "<CRIMINAL>", "<CELEBRITY>"})
        t += std::string(people) + "\n";
    // No research: the research line is left out.
    t += "<TECHTREE>\n<PROMOTIONS>\n0,0,0,0,0,0,0,0,0,0,0,0\n";
    if (scenario) t += ConditionsSection(*scenario, cash, elapsed);
    return t;
}

uint16_t CapacityForShops(uint32_t shops) { return MallCapacityForShops(shops); }

namespace {

constexpr size_t kMallStatsBytes = 56;

void Zeros(ByteWriter& w, size_t n) { w.b.insert(w.b.end(), n, 0); }

// One storey's (or the mall's) shop statistics: the shop count, then zeros.
void MallStats(ByteWriter& w, uint32_t shops) {
    w.U32(shops);
    Zeros(w, kMallStatsBytes - 4);
}

} // namespace

Bytes CompanionBytes(const CompanionState& state) {
    uint32_t shops = 0;
    for (uint32_t n : state.storeyShops) shops += n;
    ByteWriter w;
    Zeros(w, 24); // rating block
    // Finance: cash, loans received, debt, start capital, built cells, three periods.
    w.U32(static_cast<uint32_t>(state.cash));
    w.U32(0);
    w.U32(0);
    w.U32(static_cast<uint32_t>(state.startCapital));
    w.U32(0);
    Zeros(w, 3 * 52);
    Zeros(w, 160); // loan slots
    // Shop statistics: the storeys' totals, then nine category counters.
    MallStats(w, shops);
    Zeros(w, 9 * 24);
    // Population: capacity, shoppers in the mall, then the counts.
    w.U16(CapacityForShops(shops));
    w.U16(0);
    Zeros(w, 412 - 4);
    // Level parameters, current then initial values.
    for (int i = 0; i < 16; ++i) w.b.push_back(state.level[i]);
    for (int pass = 0; pass < 2; ++pass) {
        w.U16(static_cast<uint16_t>(state.upkeepPerCell));
        w.U16(static_cast<uint16_t>(state.litterThreshold));
        w.U16(state.level[16]);
        w.U16(static_cast<uint16_t>(state.reputationBase));
    }
    for (uint32_t n : state.storeyShops) MallStats(w, n);
    return w.b;
}

namespace {

// A map text with its companion beside it.
void AddMap(OutputSet& out, const std::string& path, const std::string& text,
            const CompanionState& state) {
    out.AddText(path, text);
    out.Add(path.substr(0, path.rfind('.')) + ".dat", CompanionBytes(state));
}

bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::char_traits<char>::length(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

struct SaveSpec {
    const char* path;
    const char* calendar;
    int32_t cash;
    int scenario; // index into DemoScenarios(), -1 for none
};

} // namespace

void WriteScenarioMaps(OutputSet& out) {
    for (const ScenarioSpec& s : DemoScenarios()) {
        CompanionState state;
        state.cash = state.startCapital = s.startCash;
        state.storeyShops = {0};
        AddMap(out, "Scenarios/" + s.stem + ".kxs", EmptyMapText(kLevel1World, &s), state);
    }
    CompanionState free;
    free.cash = free.startCapital = 250000;
    free.storeyShops = {0};
    AddMap(out, "maps/default1.txt", EmptyMapText(kLevel1World, nullptr), free);
    // Saved games: the calendar moved on, the cash spent or earned; two more
    // with built malls.
    const SaveSpec saves[] = {
        {"maps/first week.kxs", "1,1,1,1,2025,0,0,2", 250000, -1},
        {"maps/scenario goal.kxs", "1,1,2,1,2025,0,0,2", 90000, 0},
        {"maps/examples/second year.kxs", "1,1,3,2,2025,2,3,3", 410000, -1},
        {"maps/examples/low cash.kxs", "1,1,9,1,2025,0,0,2", 1200, -1},
    };
    for (const SaveSpec& save : saves) {
        const ScenarioSpec* scenario =
            save.scenario < 0 ? nullptr : &DemoScenarios()[save.scenario];
        CompanionState state;
        state.cash = save.cash;
        state.startCapital = scenario ? scenario->startCash : 250000;
        state.storeyShops = {0};
        // The months gone since the start of the calendar line.
        int startMonth = 1, startYear = 1, month = 1, year = 1;
        std::sscanf(save.calendar, "%d,%d,%d,%d", &startMonth, &startYear, &month, &year);
        const int elapsed = (year - startYear) * 12 + month - startMonth;
        AddMap(out, save.path,
               EmptyMapText(kLevel1World, scenario, save.calendar, save.cash, elapsed), state);
    }
    WriteBuiltMalls(out);
    out.AddFolder("maps");
}

void WriteMapThumbnails(OutputSet& out) {
    EngineSession engine;
    // The scenes read the worlds and models from disk: the set's models in a
    // folder of their own for the run.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mkdata-scenes-" + std::to_string(::getpid()));
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    std::vector<std::string> maps;
    for (const auto& [path, bytes] : out.Files()) {
        const bool inFolder = path.rfind("Scenarios/", 0) == 0 || path.rfind("maps/", 0) == 0;
        if (inFolder && (EndsWith(path, ".kxs") || EndsWith(path, ".txt"))) maps.push_back(path);
        if (path.rfind("models/", 0) == 0) {
            const std::filesystem::path file = root / path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    MapScene scene(root.string());
    for (const std::string& path : maps) {
        const Bytes& text = *out.Find(path);
        MapFileData map;
        std::string error;
        if (!ParseMapText(reinterpret_cast<const char*>(text.data()), text.size(), map, &error))
            throw DataError(path + ": " + error);
        // A scenario's thumbnail carries its name on a band in the colour
        // of its goal: visitors blue, rating gold, cash green. On the chooser
        // it is drawn from (294, 270): as wide again as it is off the
        // screen's middle, so the group is centred.
        std::string caption;
        Colour band{};
        for (const ScenarioSpec& s : DemoScenarios()) {
            if (path != "Scenarios/" + s.stem + ".kxs") continue;
            caption = s.name;
            band = s.goals[7] || s.goals[6]   ? Colour{50, 90, 190, 235}
                   : s.goals[3] || s.goals[2] ? Colour{190, 140, 30, 235}
                                              : Colour{40, 140, 70, 235};
        }
        const bool scenario = path.rfind("Scenarios/", 0) == 0;
        out.Add(ThumbnailPath(path), scenario
                                         ? scene.Thumbnail(map, kScenarioThumbnailWidth,
                                                           kScenarioThumbnailHeight, caption, band)
                                         : scene.Thumbnail(map));
    }
    out.AddFolder("maps/examples");
}

} // namespace mkdata
