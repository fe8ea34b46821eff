#include "tools/mkdata/parts.h"

namespace mkdata {

void WriteSetupFile(OutputSet& out) {
    std::string s;
    auto section = [&s](const char* name) { s += std::string("[") + name + "]\n"; };
    auto key = [&s](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
    section("Debug Data");
    key("DebugFile", "0");
    section("Game Data");
    key("FrontEnd", "1");
    key("Level", "./data/models/world/level1/background.bsp");
    key("NearClipPlane", "30");
    key("FarClipPlane", "400");
    key("FogClipPlane", "350");
    key("BGr", "104");
    key("BGg", "104");
    key("BGb", "188");
    key("BGa", "255");
    key("Scenario", "1");
    key("Language", "0");
    section("Level Data");
    key("total", "3");
    for (int i = 1; i <= 3; ++i) {
        key(std::to_string(i), "./data/models/world/level" + std::to_string(i) + "/background.bsp");
    }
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
    key("total", "2");
    key("1", "./data/Scenarios/sc1.kxs");
    key("2", "./data/Scenarios/sc2.kxs");
    out.AddText("setup.bin", s);
}

} // namespace mkdata
