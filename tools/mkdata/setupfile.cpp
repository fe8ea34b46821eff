/*
 * Writes setup.bin, a text of bracketed sections and key=value lines with the game's settings,
 * level worlds and scenarios. Both lists are read from the output set, so the worlds and scenario
 * maps have to be added before WriteSetupFile runs.
 */
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

// Counts up from level1 and stops at the first gap: with level1, level2 and level4 present, only
// the first two are returned.
std::vector<std::string> LevelWorlds(const OutputSet& out) {
    std::vector<std::string> worlds;
    for (int level = 1;; ++level) {
        const std::string path = "models/world/level" + std::to_string(level) + "/background.bsp";
        if (!out.Find(path)) break;
        worlds.push_back(path);
    }
    return worlds;
}

std::vector<std::string> ListedScenarios(const OutputSet& out) {
    // "sc*.kxs" in the scenario folder, in name order; a stem ending in "s"
    // names a scenario's own save and is never listed.
    const std::string folder = "Scenarios/";
    std::vector<std::string> files;
    for (const auto& [path, bytes] : out.Files()) {
        if (path.rfind(folder, 0) != 0) continue;
        const std::string name = path.substr(folder.size());
        if (name.find('/') != std::string::npos || name.rfind("sc", 0) != 0) continue;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".kxs") != 0) continue;
        // The character just before ".kxs": "sc1.kxs" has '1' and is kept, "sc1s.kxs" has 's' and
        // is skipped. The index is in range because a name that starts with "sc" and ends in
        // ".kxs" has at least six characters.
        if (name[name.size() - 5] == 's') continue;
        files.push_back(path);
    }
    return files;
}

void WriteSetupFile(OutputSet& out, SetupSet set) {
    // The free-play level chooser cycles through three levels.
    std::vector<std::string> worlds = LevelWorlds(out);
    // A full set must have its worlds. Any other set gets the three standard paths whether or not
    // the files are in it, which also keeps worlds[0] below valid.
    if (worlds.size() < 3) {
        if (set == SetupSet::Full) throw DataError("setup.bin: fewer than three level worlds");
        worlds.clear();
        for (int level = 1; level <= 3; ++level) {
            worlds.push_back("models/world/level" + std::to_string(level) + "/background.bsp");
        }
    }
    const std::vector<std::string> scenarios = ListedScenarios(out);
    std::string s;
    auto section = [&s](const char* name) { s += std::string("[") + name + "]\n"; };
    // A key belongs to the section opened last, so the order of the calls below is the layout of
    // the file.
    auto key = [&s](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
    section("Debug Data");
    key("DebugFile", "0");
    section("Game Data");
    key("FrontEnd", "1");
    key("Level", "./data/" + worlds[0]);
    key("NearClipPlane", "30");
    key("FarClipPlane", std::to_string(kFarClipPlane));
    key("FogClipPlane", "350");
    key("BGr", "104");
    key("BGg", "104");
    key("BGb", "188");
    key("BGa", "255");
    key("Scenario", scenarios.empty() ? "0" : "1");
    key("Language", "0");
    section("Level Data");
    key("total", std::to_string(worlds.size()));
    // Entries are numbered from 1, so the last number equals the total.
    for (size_t i = 0; i < worlds.size(); ++i) key(std::to_string(i + 1), "./data/" + worlds[i]);
    section("_LOD");
    key("total", "0");
    section("Application Data");
    key("VideoModeWidth", "800");
    key("VideoModeHeight", "600");
    key("VideoModeBits", "32");
    key("ModeIndex", "0");
    key("LOD", "0");
    key("TextureHigh", "1");
    section("Settings");
    for (const char* k : {"RenderFloors", "Details", "Shadows", "SFX", "Music"}) key(k, "1");
    section("Scenarios");
    key("total", std::to_string(scenarios.size()));
    for (size_t i = 0; i < scenarios.size(); ++i)
        key(std::to_string(i + 1), "./data/" + scenarios[i]);
    out.AddText("setup.bin", s);
}

} // namespace mkdata
